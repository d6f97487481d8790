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
	for (std::size_t i = hex_digits; i-- > 0;)
		name += hex[(random >> (4 * i)) & 0xfU];
	name += suffix;
	return name;
}

bool
is_new_record_name(std::string_view entry, std::string_view record)
{
	if (entry.size() !=
	        record.size() + mark.size() + hex_digits + suffix.size() ||
	    !same_to_dos(entry.substr(0, record.size()), record) ||
	    !entry.ends_with(suffix))
		return false;
	entry.remove_prefix(record.size());
	if (!entry.starts_with(mark))
		return false;
	entry = entry.substr(mark.size(), hex_digits);
	return entry.find_first_not_of(hex) == std::string_view::npos;
}
