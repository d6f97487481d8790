/*
 * Packs date and time values into a DOS stamp unchecked; a separate test tells whether a stamp
 * names a real moment.
 */
#include "ftime.h"

Ftime
pack_ftime(int tsec, int min, int hour, int day, int month, int year80)
{
	// Going through unsigned, a negative value wraps: -1 in 5 bits gives 31.
	auto bits = [](int v, unsigned width) {
		return static_cast<unsigned>(v) & ((1U << width) - 1U);
	};
	Ftime ft;
	ft.time = static_cast<std::uint16_t>(
	    bits(tsec, 5) | bits(min, 6) << 5U | bits(hour, 5) << 11U);
	ft.date = static_cast<std::uint16_t>(
	    bits(day, 5) | bits(month, 4) << 5U | bits(year80, 7) << 9U);
	return ft;
}

static unsigned
days_in_month(unsigned year, unsigned month)
{
	static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30,
	                                    31, 31, 30, 31, 30, 31};
	bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
	if (month == 2 && leap)
		return 29;
	return days[month - 1];
}

bool
names_real_time(const Ftime &ft)
{
	// Must come first: days_in_month indexes its table by month - 1, so 0 or 13 would read outside
	// it.
	if (ft.ft_month() < 1 || ft.ft_month() > 12)
		return false;
	if (ft.ft_day() < 1 ||
	    ft.ft_day() > days_in_month(ft.ft_year() + 1980, ft.ft_month()))
		return false;
	// Seconds count in twos: 29 means 58, though the field holds up to 31.
	return ft.ft_hour() < 24 && ft.ft_min() < 60 && ft.ft_tsec() < 30;
}
