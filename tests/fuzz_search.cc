// Fuzzes the date search. An input is
//   byte 0        the settings file's year, 1980 + (byte % 128)
//   byte 1        the argument's length (0-15), or 0xff for no argument
//   next bytes    the argument (it ends at a zero byte, as a C string does)
//   next byte     the size of the pieces the content comes in, 1 to 256
//   the rest      the settings file's content, where a byte 0xf0 stands
//                 for the first year's text and 0xf1 for the second's, so
//                 that both years occur often
// The property: one sweep, whole or in pieces, finds what two plain scans
// find, one for each year in turn.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search.h"

namespace
{

void
check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "property broken: %s\n", what);
	std::abort();
}

// The position of the year's last digit in the last date text that
// carries it and lies wholly in the content, found the plain way.
std::optional<std::size_t>
plain_scan(std::string_view content, std::string_view year)
{
	if (year.size() != 4)
		return std::nullopt;
	for (std::size_t p = content.size(); p-- > 9;)
		if (content.substr(p - 3, 4) == year)
			return p;
	return std::nullopt;
}

void
check_hit(const std::optional<Treffer> &t, std::string_view content,
          std::optional<std::size_t> want, std::string_view year)
{
	check(t.has_value() == want.has_value(), "hit or no hit as two scans");
	if (!t)
		return;
	std::size_t p = *want;
	check(t->position == p, "the hit where two scans find it");
	check(std::string_view(t->jahrpuffer.data()) == year, "its year");
	check(t->tagpuffer[0] == content[p - 9] &&
	          t->tagpuffer[1] == content[p - 8] && t->tagpuffer[2] == '\0',
	      "day bytes 9 and 8 before the last digit");
	check(t->monatpuffer[0] == content[p - 6] &&
	          t->monatpuffer[1] == content[p - 5] &&
	          t->monatpuffer[2] == '\0',
	      "month bytes 6 and 5 before the last digit");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 3)
		return 0;
	char dateijahr[5];
	std::snprintf(dateijahr, sizeof dateijahr, "%04d",
	              1980 + data[0] % 128);
	std::string arg_text;
	const char *argument = nullptr;
	std::size_t at = 2;
	if (data[1] != 0xff) {
		std::size_t n = std::min<std::size_t>(data[1] % 16, size - at);
		arg_text.assign(reinterpret_cast<const char *>(data + at), n);
		arg_text.resize(std::strlen(arg_text.c_str()));
		argument = arg_text.c_str();
		at += n;
	}
	if (at >= size)
		return 0;
	std::size_t piece = 1 + data[at++];

	std::string_view second = second_year(dateijahr, argument);
	if (argument == nullptr)
		check(second == "1996", "no argument gives 1996");
	else if (dezimalwert(argument) > 1900)
		check(second == argument,
		      "an argument above 1900 is taken as it is");
	else
		check(second == dateijahr, "else the first year again");

	std::string text;
	for (; at < size; at++) {
		if (data[at] == 0xf0)
			text += dateijahr;
		else if (data[at] == 0xf1)
			text += second;
		else
			text += static_cast<char>(data[at]);
	}
	// A buffer of its own, exactly as long as the content, so that a
	// read before or after it is caught.
	std::vector<unsigned char> q84mem(text.begin(), text.end());

	std::optional<std::size_t> want = plain_scan(text, dateijahr);
	std::string_view year = dateijahr;
	if (!want) {
		want = plain_scan(text, second);
		year = second;
	}
	check_hit(find_date(q84mem, dateijahr, argument), text, want, year);

	Sweep sweep(q84mem, dateijahr, second);
	std::size_t to = q84mem.size();
	std::size_t from = to > piece ? to - piece : 0;
	while (!sweep.feed(from)) {
		check(from != 0, "done at the start");
		to = from;
		from = to > piece ? to - piece : 0;
	}
	check_hit(sweep.result(), text, want, year);
	return 0;
}
