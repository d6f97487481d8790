// What a found date becomes: the stamp for the tables and the bytes of the
// record file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ftime.h"
#include "search.h"

// The stamp that every table gets: the decimal value of each field, cut to
// the width of its place in the stamp; seconds are always 0. Nothing is
// checked for range here (see names_real_time).
Ftime build_filet(const Zeitangabe &z);

// The record file's bytes, "DD.MM.YYYY HH:MM" as a DOS text stream writes
// them: each field ends at its first zero byte, a line feed becomes
// CR LF, and nothing is added.
std::string record_bytes(const Zeitangabe &z);

// The name under which a run makes the new record file before it renames
// it over the old one: the record's name, the run's process number and
// ".tmp" ("Q84OS2.DAT.4711.tmp"); never a table's name.
std::string new_record_name(std::string_view record, unsigned long pid);
// The process number in such a name; none where entry is no such name.
std::optional<unsigned long> new_record_pid(std::string_view entry,
                                            std::string_view record);
