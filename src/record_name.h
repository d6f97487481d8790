// The names of the record file's new files, the same on every system: a
// run writes the new record under a name of its own beside the old one
// before it puts it in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whether DOS takes name for want: ASCII letters compared without regard
// to case, as DOS folds them, every other byte (on Windows, UTF-16 code
// unit) as it is. want is ASCII.
template <typename Char>
constexpr bool
same_to_dos(std::basic_string_view<Char> name, std::string_view want)
{
	auto fold = [](Char c) -> Char {
		return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A')
		                            : c;
	};
	if (name.size() != want.size())
		return false;
	for (std::size_t i = 0; i < name.size(); i++)
		if (fold(name[i]) != fold(static_cast<Char>(want[i])))
			return false;
	return true;
}

// The name under which a run makes the new record file before it renames
// it over the old one: the record's name, this program's mark, 64 random
// bits as 16 lower-case hex digits and ".tmp"
// ("Q84OS2.DAT.jahrfix-0123456789abcdef.tmp"); never a table's name. Not
// the process number: runs on other computers or in containers that share
// the folder count their processes on their own.
std::string new_record_name(std::string_view record, std::uint64_t random);
// Whether entry is a name that new_record_name() makes for record, under
// any spelling of record that DOS takes for it ("q84os2.dat.jahrfix-..."),
// since the run makes it from the record's name as the folder spells it;
// a file of the user's that merely looks alike ("Q84OS2.DAT.2023.tmp") is
// not, nor is another spelling of the rest of the name.
bool is_new_record_name(std::string_view entry, std::string_view record);
// The same for a name as Windows lists it, in UTF-16.
bool is_new_record_name(std::wstring_view entry, std::string_view record);

// How old a new record file left behind must be before a run removes it. A
// run takes milliseconds, but the clocks of computers that share a folder,
// and the local stamps of FAT, may be hours apart.
constexpr std::int64_t leftover_age_seconds = std::int64_t{24} * 60 * 60;
