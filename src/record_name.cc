/*
 * Makes the name of a new record file and recognises such names again. Both ways work from the
 * same four constants, so changing one changes what is made and what is recognised together, and
 * names made before no longer match.
 */
#include "record_name.h"

namespace
{

constexpr std::string_view mark = ".jahrfix-";
constexpr std::string_view suffix = ".tmp";
constexpr std::size_t hex_digits = 16;
constexpr std::string_view hex = "0123456789abcdef";

} // namespace

std::string
new_record_name(std::string_view record, std::uint64_t random)
{
	std::string name(record);
	name += mark;
	// Highest digit first, leading zeros kept, so the length is fixed: 0x1f gives fourteen zeros,
	// then "1f".
	for (std::size_t i = hex_digits; i-- > 0;)
		name += hex[(random >> (4 * i)) & 0xfU];
	name += suffix;
	return name;
}

namespace
{

// A character's code, for bytes as for UTF-16 code units.
std::uint32_t
code(char c)
{
	return static_cast<unsigned char>(c);
}

std::uint32_t
code(wchar_t c)
{
	return static_cast<std::uint32_t>(c);
}

// Whether entry holds want from at on, each character the ASCII one.
template <typename Char>
bool
holds(std::basic_string_view<Char> entry, std::size_t at, std::string_view want)
{
	for (std::size_t i = 0; i < want.size(); i++)
		if (entry[at + i] != static_cast<Char>(want[i]))
			return false;
	return true;
}

template <typename Char>
bool
new_record_name_of(std::basic_string_view<Char> entry, std::string_view record)
{
	// The length comes first, as it keeps every index below in range: for "Q84OS2.DAT", 10 + 9 +
	// 16 + 4 = 39.
	if (entry.size() !=
	        record.size() + mark.size() + hex_digits + suffix.size() ||
	    !same_to_dos(entry.substr(0, record.size()), record) ||
	    !holds(entry, record.size(), mark) ||
	    !holds(entry, entry.size() - suffix.size(), suffix))
		return false;
	for (std::size_t i = 0; i < hex_digits; i++) {
		std::uint32_t c = code(entry[record.size() + mark.size() + i]);
		// Tested before the cast, which could cut a UTF-16 unit such as 0x0130 down to 0x30, the
		// digit "0".
		if (c > 0x7f ||
		    hex.find(static_cast<char>(c)) == std::string_view::npos)
			return false;
	}
	return true;
}

} // namespace

bool
is_new_record_name(std::string_view entry, std::string_view record)
{
	return new_record_name_of(entry, record);
}

bool
is_new_record_name(std::wstring_view entry, std::string_view record)
{
	return new_record_name_of(entry, record);
}
