// The packed date and time stamp that DOS keeps for every file, and that
// the logbook reads back from its tables.
#pragma once

#include <cstdint>

struct Ftime {
	std::uint16_t time = 0; // bits 0-4 seconds / 2, 5-10 minute, 11-15 hour
	std::uint16_t date =
	    0; // bits 0-4 day, 5-8 month, 9-15 years since 1980

	[[nodiscard]] unsigned ft_tsec() const { return time & 0x1fU; }
	[[nodiscard]] unsigned ft_min() const { return (time >> 5U) & 0x3fU; }
	[[nodiscard]] unsigned ft_hour() const { return (time >> 11U) & 0x1fU; }
	[[nodiscard]] unsigned ft_day() const { return date & 0x1fU; }
	[[nodiscard]] unsigned ft_month() const { return (date >> 5U) & 0x0fU; }
	[[nodiscard]] unsigned ft_year() const { return (date >> 9U) & 0x7fU; }
};

// Packs each value into its field, keeping only the field's low bits:
// a negative or too large value wraps, as it does on DOS.
Ftime pack_ftime(int tsec, int min, int hour, int day, int month, int year80);

// Whether the stamp names a date and time that the calendar has:
// no day 0, no month 13, no 31 February, no hour 24 or minute 60.
bool names_real_time(const Ftime &ft);
