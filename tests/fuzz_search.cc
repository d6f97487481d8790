// Fuzzes the date search. An input is
//   byte 0        the settings file's year, 1980 + (byte % 128)
//   byte 1        the argument's length (0-15), or 0xff for no argument
//   next bytes    the argument (it ends at a zero byte, as a C string does)
//   the rest      the settings file's content
// and the checks are properties of the result, not a second search.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Where the last date text with year lies, as a plain string search would
// find it: the first occurrence that starts after `after`.
bool
occurs_after(std::string_view content, std::string_view year, std::size_t after)
{
	return year.size() == 4 &&
	       content.find(year, after) != std::string_view::npos;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 2)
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
	// A buffer of its own, exactly as long as the content, so that a
	// read before or after it is caught.
	std::vector<unsigned char> q84mem(data + at, data + size);
	std::string_view content(reinterpret_cast<const char *>(q84mem.data()),
	                         q84mem.size());

	std::string_view second = second_year(dateijahr, argument);
	if (argument == nullptr)
		check(second == "1996", "no argument gives 1996");
	else if (dezimalwert(argument) > 1900)
		check(second == argument,
		      "an argument above 1900 is taken as it is");
	else
		check(second == dateijahr, "else the first year again");

	auto t = find_date(q84mem, dateijahr, argument);
	// A date text DD.MM.YYYY lies wholly in the content when its year
	// starts at position 6 or later.
	if (!t) {
		check(!occurs_after(content, dateijahr, 6), "missed own year");
		check(!occurs_after(content, second, 6), "missed second year");
		return 0;
	}
	std::size_t p = t->position;
	std::string_view year(t->jahrpuffer.data());
	check(p >= 9 && p < content.size(), "hit inside the content");
	check(content.substr(p - 3, 4) == year, "the year stands at the hit");
	check(year == dateijahr ||
	          (year == second && !occurs_after(content, dateijahr, 6)),
	      "own year first, the second only after it missed");
	check(!occurs_after(content, year, p - 2), "the hit is the last one");
	check(t->tagpuffer[0] == content[p - 9] &&
	          t->tagpuffer[1] == content[p - 8] && t->tagpuffer[2] == '\0',
	      "day bytes 9 and 8 before the last digit");
	check(t->monatpuffer[0] == content[p - 6] &&
	          t->monatpuffer[1] == content[p - 5] &&
	          t->monatpuffer[2] == '\0',
	      "month bytes 6 and 5 before the last digit");
	return 0;
}
