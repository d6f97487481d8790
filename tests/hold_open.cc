// Holds a file open until it is ended or its input gives a line, as
// another program may, with the access and the sharing it is given: each
// a list of words joined by "+", the access of read, write, delete and
// attributes (only the file's attributes, as a virus scanner, an indexer
// or a backup tool may open it), the sharing "none" or of read, write and
// delete. Without them it reads and shares nothing, as a program that
// locks its files does. The access may end in "+map", to map the file
// into memory to read it, or "+lock", to lock all of it against others,
// as a database does. Makes the file MARK once it holds it:
// hold_open FILE MARK [ACCESS SHARING]
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <windows.h>

namespace
{

struct Word {
	std::string_view word;
	DWORD flag;
};

// The flags that the words of list name; none if one is unknown.
std::optional<DWORD>
flags_of(std::string_view list, std::initializer_list<Word> words)
{
	DWORD flags = 0;
	while (!list.empty()) {
		std::string_view word = list.substr(0, list.find('+'));
		list.remove_prefix(std::min(list.size(), word.size() + 1));
		bool known = false;
		for (const Word &w : words) {
			if (w.word == word) {
				flags |= w.flag;
				known = true;
			}
		}
		if (!known)
			return std::nullopt;
	}
	return flags;
}

// Takes "+word" off the end of the list, if it ends so.
bool
take(std::string_view &list, std::string_view word)
{
	if (list.size() <= word.size() || !list.ends_with(word) ||
	    list[list.size() - word.size() - 1] != '+')
		return false;
	list.remove_suffix(word.size() + 1);
	return true;
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc != 3 && argc != 5)
		return 2;
	std::string_view words = argc == 5 ? argv[3] : "";
	bool map = take(words, "map");
	bool lock = take(words, "lock");
	auto access =
	    argc == 5 ? flags_of(words, {{"read", GENERIC_READ},
	                                 {"write", GENERIC_WRITE},
	                                 {"delete", DELETE},
	                                 {"attributes", FILE_READ_ATTRIBUTES}})
	              : GENERIC_READ;
	auto sharing = argc == 5
	                   ? flags_of(argv[4], {{"none", 0},
	                                        {"read", FILE_SHARE_READ},
	                                        {"write", FILE_SHARE_WRITE},
	                                        {"delete", FILE_SHARE_DELETE}})
	                   : 0;
	if (!access || !sharing)
		return 2;
	HANDLE f = CreateFileA(argv[1], *access, *sharing, nullptr,
	                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (f == INVALID_HANDLE_VALUE)
		return 1;
	HANDLE mapping = nullptr;
	if (map) {
		mapping = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0,
		                             nullptr);
		if (mapping == nullptr ||
		    MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) == nullptr)
			return 1;
	}
	if (lock && LockFile(f, 0, 0, MAXDWORD, MAXDWORD) == 0)
		return 1;
	HANDLE mark = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr,
	                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (mark == INVALID_HANDLE_VALUE)
		return 1;
	CloseHandle(mark);
	char line[64];
	DWORD n = 0;
	ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &n,
	         nullptr);
	CloseHandle(f);
	return 0;
}
