// The names of the record file's new files, the same on every system: a
// run writes the new record under a name of its own beside the old one
// before it puts it in its place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The name under which a run makes the new record file before it renames
// it over the old one: the record's name, the run's process number and
// ".tmp" ("Q84OS2.DAT.4711.tmp"); never a table's name.
std::string new_record_name(std::string_view record, unsigned long pid);
// The process number in such a name; none where entry is no such name.
std::optional<unsigned long> new_record_pid(std::string_view entry,
                                            std::string_view record);
