// The names of the record file's new files, the same on every system: a
// run writes the new record under a name of its own beside the old one
// before it puts it in its place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The name under which a run makes the new record file before it renames
// it over the old one: the record's name, this program's mark, 64 random
// bits as 16 lower-case hex digits and ".tmp"
// ("Q84OS2.DAT.jahrfix-0123456789abcdef.tmp"); never a table's name. Not
// the process number: runs on other computers or in containers that share
// the folder count their processes on their own.
std::string new_record_name(std::string_view record, std::uint64_t random);
// Whether entry is a name that new_record_name() makes for record: a file
// of the user's that merely looks alike ("Q84OS2.DAT.2023.tmp") is not.
bool is_new_record_name(std::string_view entry, std::string_view record);

// How old a new record file left behind must be before a run removes it. A
// run takes milliseconds, but the clocks of computers that share a folder,
// and the local stamps of FAT, may be hours apart.
constexpr std::int64_t leftover_age_seconds = std::int64_t{24} * 60 * 60;
