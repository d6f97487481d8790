#include "search.h"

#include <cstdint>
#include <cstring>

int
dezimalwert(const char *text)
{
	const char *s = text;
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	bool negative = *s == '-';
	if (*s == '-' || *s == '+')
		s++;
	std::uint32_t value = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		value = value * 10U + static_cast<std::uint32_t>(*s - '0');
	if (negative)
		value = 0U - value;
	return static_cast<std::int16_t>(value & 0xffffU);
}

std::string_view
second_year(std::string_view first, const char *argument)
{
	if (argument == nullptr)
		return "1996";
	if (dezimalwert(argument) > 1900)
		return argument;
	return first;
}

std::optional<Treffer>
scan_year(std::span<const unsigned char> q84mem, std::string_view jahr)
{
	if (jahr.size() != 4)
		return std::nullopt;
	const auto last = static_cast<unsigned char>(jahr[3]);
	// A date text DD.MM.YYYY whose last digit lies before position 9
	// would begin before the file does.
	for (std::size_t p = q84mem.size(); p-- > 9;) {
		if (q84mem[p] != last ||
		    std::memcmp(&q84mem[p - 3], jahr.data(), 4) != 0)
			continue;
		Treffer t;
		t.position = p;
		t.tagpuffer = {static_cast<char>(q84mem[p - 9]),
		               static_cast<char>(q84mem[p - 8]), '\0'};
		t.monatpuffer = {static_cast<char>(q84mem[p - 6]),
		                 static_cast<char>(q84mem[p - 5]), '\0'};
		std::memcpy(t.jahrpuffer.data(), jahr.data(), 4);
		return t;
	}
	return std::nullopt;
}

std::optional<Treffer>
find_date(std::span<const unsigned char> q84mem, std::string_view dateijahr,
          const char *argument)
{
	if (auto t = scan_year(q84mem, dateijahr))
		return t;
	return scan_year(q84mem, second_year(dateijahr, argument));
}
