/*
 * Turns the same text fields into a packed numeric stamp and, separately, into the record's text,
 * which keeps their characters unparsed.
 */
#include "stamp.h"

#include <cstdint>

Ftime
build_filet(const Zeitangabe &z)
{
	// Years count from 1980: "1996" goes in as 16, an empty year as -1980.
	return pack_ftime(
	    0, dezimalwert(z.minute.data()), dezimalwert(z.stunde.data()),
	    dezimalwert(z.tagpuffer.data()), dezimalwert(z.monatpuffer.data()),
	    dezimalwert(z.jahrpuffer.data()) - 1980);
}

template <std::size_t N>
static void
put_field(std::string &out, const std::array<char, N> &field)
{
	for (char c : field) {
		if (c == '\0')
			return;
		if (c == '\n')
			out += '\r';
		out += c;
	}
}

std::string
record_bytes(const Zeitangabe &z)
{
	// The separators are added even around an empty field.
	std::string out;
	put_field(out, z.tagpuffer);
	out += '.';
	put_field(out, z.monatpuffer);
	out += '.';
	put_field(out, z.jahrpuffer);
	out += ' ';
	put_field(out, z.stunde);
	out += ':';
	put_field(out, z.minute);
	return out;
}
