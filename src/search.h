// Finding the logbook's date text DD.MM.YYYY in the bytes of its settings
// file. Pure functions over bytes: nothing here touches a file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// Every field is a zero-terminated byte string: a zero byte among the
// bytes copied from the settings file ends the field there.
struct Zeitangabe {
	std::array<char, 3> tagpuffer{};
	std::array<char, 3> monatpuffer{};
	std::array<char, 5> jahrpuffer{};
	std::array<char, 3> stunde{};
	std::array<char, 3> minute{};
};

// The decimal value of a text, as the C library's atoi takes it on a
// 16-bit machine: leading white space, a sign, digits up to the first other
// character; gathered in 32 bits, then the low 16 bits read as signed.
int dezimalwert(const char *text);

// The date bytes of a hit; the year is the one searched for.
struct Treffer {
	std::size_t position = 0; // of the year's last digit
	std::array<char, 3> tagpuffer{};
	std::array<char, 3> monatpuffer{};
	std::array<char, 5> jahrpuffer{};
};

// The year that the second pass looks for: the argument's own text when
// its value is above 1900, the first pass's year again when it is not, and
// 1996 when there is no argument (argument == nullptr).
std::string_view second_year(std::string_view first, const char *argument);

// One backward sweep over the settings file's content for both years at
// once: the date text nearest the end that carries the first year (the
// settings file's own) wins; where there is none, the one nearest the end
// that carries the second. Only a year of exactly four characters can
// hit, and only where all of its date text lies inside the content (the
// last digit at position 9 or later).
//
// The content may come in pieces from its end, as it is read: feed(from)
// says that the bytes from `from` to the end are in place, and sweeps
// every position whose date text now lies wholly among them. The pieces
// come in falling order; feed(0) sweeps what is left.
class Sweep
{
      public:
	Sweep(std::span<const unsigned char> q84mem, std::string_view first,
	      std::string_view second);

	// True once the result is known: the first year's hit, or the start
	// of the content reached. Sweeps nothing more after that.
	bool feed(std::size_t from);
	// The hit, once feed() has returned true.
	[[nodiscard]] std::optional<Treffer> result() const;

      private:
	std::span<const unsigned char> q84mem_;
	std::string_view first_;
	std::string_view second_;
	std::size_t unswept_; // the positions below it are not swept yet
	std::optional<Treffer> first_hit_;
	std::optional<Treffer> second_hit_;
};

// The whole sweep over a content that is all in place, for the settings
// file's own year (dateijahr, four digits) and second_year().
std::optional<Treffer> find_date(std::span<const unsigned char> q84mem,
                                 std::string_view dateijahr,
                                 const char *argument);
