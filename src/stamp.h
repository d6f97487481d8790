// What a found date becomes: the stamp for the tables and the bytes of the
// record file.
#pragma once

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
