#include "search.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace
{

// The last position in [from, to) that holds c with b just before it, or
// nullptr; from must not be the first byte of the content. Two bytes of
// the year at once are rare enough in a settings file that candidates
// seldom stop the scan.
const unsigned char *
last_pair(const unsigned char *from, const unsigned char *to, unsigned char b,
          unsigned char c)
{
#if defined(__SSE2__)
	// Thirty-two positions at a time with SSE2, which every x86-64 has;
	// elsewhere, and for the last few bytes, the loop below.
	const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
	const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
	// Bit i of the mask: at[i] is c and at[i - 1] is b.
	auto pairs = [&](const unsigned char *at) {
		auto load = [](const unsigned char *p) {
			return _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(p)); // NOLINT
		};
		return static_cast<unsigned>(_mm_movemask_epi8(
		    _mm_and_si128(_mm_cmpeq_epi8(load(at), vc),
		                  _mm_cmpeq_epi8(load(at - 1), vb))));
	};
	while (to - from >= 32) {
		const unsigned char *at = to - 32;
		unsigned mask = pairs(at + 16) << 16U | pairs(at);
		if (mask != 0)
			return at + (31 - __builtin_clz(mask));
		to = at;
	}
#endif
	while (to != from) {
		--to;
		if (*to == c && to[-1] == b)
			return to;
	}
	return nullptr;
}

} // namespace

std::optional<Treffer>
scan_year(std::span<const unsigned char> q84mem, std::string_view jahr)
{
	if (jahr.size() != 4)
		return std::nullopt;
	if (q84mem.size() <= 9)
		return std::nullopt;
	const auto last = static_cast<unsigned char>(jahr[3]);
	// A date text DD.MM.YYYY whose last digit lies before position 9
	// would begin before the file does.
	const unsigned char *from = q84mem.data() + 9;
	const unsigned char *to = q84mem.data() + q84mem.size();
	const auto third = static_cast<unsigned char>(jahr[2]);
	while (const unsigned char *hit = last_pair(from, to, third, last)) {
		to = hit;
		if (std::memcmp(hit - 3, jahr.data(), 4) != 0)
			continue;
		auto p = static_cast<std::size_t>(hit - q84mem.data());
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
