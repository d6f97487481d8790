// What the entries of the data folder's listing are to the run, the same
// on every system: the settings file, the record, a table, a new record
// that a run cut off midway left behind, or nothing of its business.
#pragma once

#include <string_view>

#include "record_name.h"

enum class Kind { settings, record, table, leftover, other };

// The kind of an entry, by its name (bytes, or on Windows UTF-16 code
// units) and what the listing says of it: a folder, or hidden from DOS
// (on Linux a name that begins with a dot, on Windows the hidden or system
// attribute). Names as DOS takes them, whatever their case (same_to_dos);
// a table is any other entry whose name ends in ".dbf" and has more before
// it, neither a folder nor hidden, whatever else it is: one that cannot be
// stamped is named in a warning.
template <typename Char>
Kind
kind_of(std::basic_string_view<Char> name, bool folder, bool hidden,
        std::string_view settings, std::string_view record)
{
	if (same_to_dos(name, settings))
		return Kind::settings;
	if (same_to_dos(name, record))
		return Kind::record;
	if (is_new_record_name(name, record))
		return Kind::leftover;
	if (folder || hidden || name.size() < 5 ||
	    !same_to_dos(name.substr(name.size() - 4), ".DBF"))
		return Kind::other;
	return Kind::table;
}
