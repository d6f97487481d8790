#include "record_name.h"

#include <cstdint>

namespace
{
constexpr std::string_view new_suffix = ".tmp";
}

std::string
new_record_name(std::string_view record, unsigned long pid)
{
	std::string name(record);
	name += '.';
	name += std::to_string(pid);
	name += new_suffix;
	return name;
}

std::optional<unsigned long>
new_record_pid(std::string_view entry, std::string_view record)
{
	if (!entry.starts_with(record) || !entry.ends_with(new_suffix))
		return std::nullopt;
	entry.remove_prefix(record.size());
	entry.remove_suffix(new_suffix.size());
	// Process numbers have 32 bits on every system this runs on.
	if (entry.size() < 2 || entry.size() > 11 || entry[0] != '.')
		return std::nullopt;
	std::uint64_t pid = 0;
	for (char c : entry.substr(1)) {
		if (c < '0' || c > '9')
			return std::nullopt;
		pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
	}
	if (pid > UINT32_MAX)
		return std::nullopt;
	return static_cast<unsigned long>(pid);
}
