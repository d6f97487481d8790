// Windows. Names are UTF-8 inside the program and wide at every call into
// the system, so that any name a Windows folder can hold is found, opened
// and shown as it is.
#include "sys_win32.h"
#include "sys.h"

#include "stamp.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include <conio.h>
#include <windows.h>

#include <shellapi.h>

namespace sys
{

namespace
{

std::wstring
wide(std::string_view utf8)
{
	if (utf8.empty())
		return {};
	int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
	                            static_cast<int>(utf8.size()), nullptr, 0);
	std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
	if (n > 0)
		MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
		                    static_cast<int>(utf8.size()), w.data(), n);
	return w;
}

// What a file or pipe gets for a character that its code page lacks: a
// mark that no file name can hold and no command takes for a wildcard, so
// that a name shown with it never names another file, as a look-alike
// would ("Adam.dbf" for "\u0104dam.dbf", "??.dbf" for a Japanese name).
constexpr char missing_mark[] = "|";

std::string
narrow(std::wstring_view w, UINT codepage)
{
	if (w.empty())
		return {};
	// UTF-8 holds every character. The few code pages that take no
	// flags (ISO-2022 and the like) convert as Windows does.
	bool utf8 = codepage == CP_UTF8;
	const char *mark = utf8 ? nullptr : missing_mark;
	auto size = static_cast<int>(w.size());
	DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
	int n = WideCharToMultiByte(codepage, flags, w.data(), size, nullptr, 0,
	                            mark, nullptr);
	if (n == 0 && flags != 0) {
		flags = 0;
		n = WideCharToMultiByte(codepage, flags, w.data(), size,
		                        nullptr, 0, mark, nullptr);
	}
	std::string s(static_cast<std::size_t>(std::max(n, 0)), '\0');
	if (n > 0)
		WideCharToMultiByte(codepage, flags, w.data(), size, s.data(),
		                    n, mark, nullptr);
	return s;
}

HANDLE
handle_of(Stream s)
{
	return GetStdHandle(s == Stream::out ? STD_OUTPUT_HANDLE
	                                     : STD_ERROR_HANDLE);
}

// A standard handle that the caller did not give: nothing to write to or
// read from.
bool
is_missing(HANDLE h)
{
	return h == nullptr || h == INVALID_HANDLE_VALUE;
}

bool
is_console(HANDLE h)
{
	DWORD mode = 0;
	return h != INVALID_HANDLE_VALUE && h != nullptr &&
	       GetConsoleMode(h, &mode) != 0;
}

// What the program writes reaches the screen or a file as a DOS text
// stream would write it: each line feed as CR LF. A console gets the
// characters themselves, whatever its code page; a file or pipe gets the
// bytes of the console's output code page.
void
put(Stream s, std::wstring_view text)
{
	std::wstring crlf;
	for (wchar_t c : text) {
		if (c == L'\n')
			crlf += L'\r';
		crlf += c;
	}
	HANDLE h = handle_of(s);
	if (is_missing(h))
		return;
	if (is_console(h)) {
		std::wstring_view rest = crlf;
		while (!rest.empty()) {
			DWORD n = 0;
			if (WriteConsoleW(h, rest.data(),
			                  static_cast<DWORD>(rest.size()), &n,
			                  nullptr) == 0 ||
			    n == 0)
				return;
			rest.remove_prefix(n);
		}
		return;
	}
	UINT cp = GetConsoleOutputCP();
	std::string bytes = narrow(crlf, cp != 0 ? cp : GetOEMCP());
	std::string_view rest = bytes;
	while (!rest.empty()) {
		DWORD n = 0;
		if (WriteFile(h, rest.data(), static_cast<DWORD>(rest.size()),
		              &n, nullptr) == 0 ||
		    n == 0)
			return; // an output that cannot be written to
			        // stops nothing
		rest.remove_prefix(n);
	}
}

// One byte of standard input, or false at its end.
bool
read_byte()
{
	char c = 0;
	DWORD n = 0;
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	return !is_missing(in) && ReadFile(in, &c, 1, &n, nullptr) != 0 &&
	       n == 1;
}

// The entry of that name in the current folder, as a path that Windows
// takes as it stands: "\\?\C:\LOG\COM1.dbf" is a file, where
// "COM1.dbf" alone would open the serial port. Empty if the folder's
// path cannot be had, which no open takes.
std::wstring
entry_path(std::wstring_view name)
{
	DWORD n = GetFullPathNameW(L".", 0, nullptr, nullptr);
	std::wstring dir(n, L'\0');
	if (n == 0 || GetFullPathNameW(L".", n, dir.data(), nullptr) + 1 != n)
		return {};
	dir.resize(n - 1);
	dir = win32::long_path(dir);
	if (dir.back() != L'\\')
		dir += L'\\';
	return dir.append(name);
}

HANDLE
h(const File &f)
{
	return reinterpret_cast<HANDLE>(f.handle()); // NOLINT
}

std::optional<File>
adopt(HANDLE handle)
{
	if (handle == INVALID_HANDLE_VALUE)
		return std::nullopt;
	return File(reinterpret_cast<std::intptr_t>(handle)); // NOLINT
}

// The path that the system resolves an open file or folder to, in the NT
// namespace ("\\Device\\HarddiskVolume3\\..."), which also volumes without
// a drive letter or unknown to the mount manager answer; or empty.
std::wstring
final_path(HANDLE handle)
{
	std::wstring p(MAX_PATH, L'\0');
	for (;;) {
		DWORD n = GetFinalPathNameByHandleW(
		    handle, p.data(), static_cast<DWORD>(p.size()),
		    FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
		if (n == 0)
			return {};
		if (n < p.size()) {
			p.resize(n);
			return p;
		}
		p.resize(n);
	}
}

// The current folder as the system resolves it, with a final backslash,
// or empty.
std::wstring
resolved_folder()
{
	HANDLE dir = CreateFileW(
	    L".", FILE_READ_ATTRIBUTES,
	    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (dir == INVALID_HANDLE_VALUE)
		return {};
	std::wstring p = final_path(dir);
	CloseHandle(dir);
	if (!p.empty() && p.back() != L'\\')
		p += L'\\';
	return p;
}

// True when the open file is the entry of that name in the current folder
// and not what a link leads to. A link that Windows itself makes is a
// reparse point and is never opened as a file; a link that a file server
// or emulator follows on its own side only shows in the resolved path.
bool
is_entry_here(const File &f, const std::wstring &name)
{
	// The run never changes folder: resolve it once, not per table.
	static const std::wstring here = resolved_folder();
	return win32::same_entry(here, name, final_path(h(f)));
}

// The attributes of an open file, with a reparse point that only keeps
// the file's own data elsewhere (a cloud file, a compressed or a
// deduplicated one) counted as none; none where the system does not say.
std::optional<DWORD>
attributes_of(HANDLE handle)
{
	FILE_ATTRIBUTE_TAG_INFO info{};
	if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info,
	                                 sizeof info) == 0)
		return std::nullopt;
	DWORD attrs = info.FileAttributes;
	if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
	    win32::holds_own_data(info.ReparseTag))
		attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
	return attrs;
}

// Whether attributes name a plain file: no directory, no link; writable
// if asked.
bool
plain(DWORD attrs, bool writable)
{
	DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
	if (writable)
		refused |= FILE_ATTRIBUTE_READONLY;
	return (attrs & refused) == 0;
}

// A writable plain file on a disk, in the current folder under that name.
bool
is_writable_entry(const File &f, const std::wstring &name)
{
	if (GetFileType(h(f)) != FILE_TYPE_DISK)
		return false;
	auto attrs = attributes_of(h(f));
	return attrs && plain(*attrs, true) && is_entry_here(f, name);
}

// Every program may go on reading, writing and even renaming or deleting
// a file while this one has it open: only a program that does not share
// it keeps it from being stamped.
constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool
is_table_name(std::wstring_view name)
{
	if (name.size() < 5)
		return false;
	std::wstring_view ext = name.substr(name.size() - 4);
	return ext[0] == L'.' && std::towlower(ext[1]) == L'd' &&
	       std::towlower(ext[2]) == L'b' && std::towlower(ext[3]) == L'f';
}

// A DOS stamp holds 1980 to 2107; a file outside that range shows as the
// nearest end, as on a DOS disk.
Ftime
ftime_from(const SYSTEMTIME &t)
{
	if (t.wYear < 1980)
		return pack_ftime(0, 0, 0, 1, 1, 0);
	if (t.wYear > 2107)
		return pack_ftime(29, 59, 23, 31, 12, 127);
	return pack_ftime(t.wSecond / 2U, t.wMinute, t.wHour, t.wDay, t.wMonth,
	                  t.wYear - 1980U);
}

// Local time under the zone's rules for that date, not today's offset.
bool
local_from_filetime(const FILETIME &ft, SYSTEMTIME &local)
{
	SYSTEMTIME utc{};
	return FileTimeToSystemTime(&ft, &utc) != 0 &&
	       SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) != 0;
}

bool
same_time(const SYSTEMTIME &a, const SYSTEMTIME &b)
{
	return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
	       a.wHour == b.wHour && a.wMinute == b.wMinute &&
	       a.wSecond == b.wSecond;
}

} // namespace

bool
win32::same_entry(std::wstring_view folder, std::wstring_view name,
                  std::wstring_view file)
{
	if (folder.empty() || file.empty())
		return true;
	std::wstring want(folder);
	want.append(name);
	return CompareStringOrdinal(want.data(), static_cast<int>(want.size()),
	                            file.data(), static_cast<int>(file.size()),
	                            TRUE) == CSTR_EQUAL;
}

std::wstring
win32::long_path(std::wstring_view full)
{
	std::wstring p(full);
	if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\"))
		p[2] = L'?';
	else if (p.starts_with(L"\\\\"))
		p.replace(0, 2, L"\\\\?\\UNC\\");
	else
		p.insert(0, L"\\\\?\\");
	return p;
}

bool
win32::holds_own_data(std::uint32_t tag)
{
	// The cloud tags carry their number (IO_REPARSE_TAG_CLOUD_1 to _F)
	// in bits 12 to 15.
	constexpr std::uint32_t cloud = 0x9000001aU; // IO_REPARSE_TAG_CLOUD
	constexpr std::uint32_t cloud_number = 0x0000f000U;
	constexpr std::uint32_t wof = 0x80000017U;   // IO_REPARSE_TAG_WOF
	constexpr std::uint32_t dedup = 0x80000013U; // IO_REPARSE_TAG_DEDUP
	return (tag & ~cloud_number) == cloud || tag == wof || tag == dedup;
}

bool
guard_standard_streams()
{
	// A standard handle that the caller named but that is not open
	// here could be given to a file of the run; it is dropped, and its
	// texts go nowhere.
	for (DWORD id :
	     {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
		HANDLE h = GetStdHandle(id);
		DWORD flags = 0;
		if (!is_missing(h) && GetHandleInformation(h, &flags) == 0 &&
		    SetStdHandle(id, nullptr) == 0)
			return false;
	}
	return true;
}

std::vector<std::string>
arguments(int /*argc*/, char * /*argv*/[])
{
	// The C runtime's argv is in the ANSI code page, which cannot hold
	// every name; the wide command line can.
	std::vector<std::string> args;
	int n = 0;
	LPWSTR *w = CommandLineToArgvW(GetCommandLineW(), &n);
	if (w == nullptr)
		return args;
	for (int i = 0; i < n; i++)
		args.push_back(narrow(w[i], CP_UTF8)); // NOLINT
	LocalFree(static_cast<HLOCAL>(w));
	return args;
}

void
write_text(Stream s, std::string_view cp437)
{
	std::wstring w;
	for (char c : cp437)
		w += c == '\x81'
		         ? L'\u00fc'
		         : static_cast<wchar_t>(static_cast<unsigned char>(c));
	put(s, w);
}

void
write_name(Stream s, std::string_view name)
{
	put(s, wide(name));
}

void
clear_screen()
{
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	CONSOLE_SCREEN_BUFFER_INFO info{};
	if (!is_console(out) || GetConsoleScreenBufferInfo(out, &info) == 0)
		return;
	COORD home = {0, 0};
	DWORD cells = static_cast<DWORD>(info.dwSize.X) *
	              static_cast<DWORD>(info.dwSize.Y);
	DWORD n = 0;
	FillConsoleOutputCharacterW(out, L' ', cells, home, &n);
	FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &n);
	SetConsoleCursorPosition(out, home);
}

void
key_wait()
{
	if (!is_console(GetStdHandle(STD_INPUT_HANDLE))) {
		read_byte();
		return;
	}
	// An arrow or function key comes as two codes; both belong to the
	// one key.
	int c = _getch();
	if (c == 0 || c == 0xe0)
		_getch();
}

void
line_wait()
{
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	if (!is_console(in)) {
		read_byte();
		return;
	}
	// The console hands over the line at ENTER; take all of it, so that
	// nothing the user typed is left for the shell afterwards.
	char line[512];
	for (;;) {
		DWORD n = 0;
		SetLastError(ERROR_SUCCESS);
		bool read = ReadFile(in, line, sizeof line, &n, nullptr) != 0;
		// Ctrl+C or closing the window ends the read before the
		// console's handler ends the program: the wait goes on until
		// it has, so that nothing more is done, no record written.
		if ((!read || n == 0) &&
		    GetLastError() == ERROR_OPERATION_ABORTED)
			continue;
		// A console without line input delivers ENTER as a bare
		// carriage return.
		if (!read || n == 0 || std::memchr(line, '\n', n) != nullptr ||
		    std::memchr(line, '\r', n) != nullptr)
			return;
	}
}

File::~File()
{
	if (handle_ != -1)
		CloseHandle(reinterpret_cast<HANDLE>(handle_)); // NOLINT
}

bool
File::close()
{
	HANDLE handle = reinterpret_cast<HANDLE>(handle_); // NOLINT
	handle_ = -1;
	return CloseHandle(handle) != 0;
}

Opened
open_settings(const char *name)
{
	// The logbook may hold its settings open while this runs. The open
	// follows what Windows' filters keep (a cloud file is fetched).
	std::wstring p = entry_path(wide(name));
	auto f =
	    adopt(CreateFileW(p.c_str(), GENERIC_READ, share, nullptr,
	                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
	if (!f) {
		DWORD e = GetLastError();
		// A folder is refused as access denied; it is no settings
		// file, nor is nothing at all.
		DWORD attrs = GetFileAttributesW(p.c_str());
		bool folder = attrs != INVALID_FILE_ATTRIBUTES &&
		              (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
		return {std::nullopt, e == ERROR_FILE_NOT_FOUND ||
		                          e == ERROR_PATH_NOT_FOUND ||
		                          (e == ERROR_ACCESS_DENIED && folder)};
	}
	if (GetFileType(h(*f)) != FILE_TYPE_DISK)
		return {std::nullopt, true};
	auto attrs = attributes_of(h(*f));
	if (!attrs)
		return {};
	if (!plain(*attrs, false))
		return {std::nullopt, true};
	return {std::move(f), false};
}

std::optional<Ftime>
get_stamp(const File &f)
{
	FILETIME write{};
	SYSTEMTIME local{};
	if (GetFileTime(h(f), nullptr, nullptr, &write) == 0 ||
	    !local_from_filetime(write, local))
		return std::nullopt;
	return ftime_from(local);
}

std::int64_t
file_length(const File &f)
{
	LARGE_INTEGER size{};
	if (GetFileSizeEx(h(f), &size) == 0)
		return -1;
	return size.QuadPart;
}

std::optional<std::size_t>
read_at(const File &f, std::uint64_t offset, std::span<unsigned char> block)
{
	std::size_t got = 0;
	while (got < block.size()) {
		DWORD want = static_cast<DWORD>(
		    std::min<std::size_t>(block.size() - got, 1U << 30U));
		DWORD n = 0;
		OVERLAPPED at{};
		at.Offset = static_cast<DWORD>(offset + got);
		at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32U);
		// Only the end is the end: a region that the logbook keeps
		// locked, a cloud file that cannot be fetched or a share that
		// went away is an error.
		if (ReadFile(h(f), block.data() + got, want, &n, &at) == 0) {
			if (GetLastError() == ERROR_HANDLE_EOF)
				break;
			return std::nullopt;
		}
		if (n == 0)
			break;
		got += n;
	}
	return got;
}

Listing
find_tables(std::string_view record)
{
	Listing l;
	WIN32_FIND_DATAW e{};
	// Every entry, by the folder's full path like every open; basic info
	// only: the 8.3 aliases are neither fetched nor shown.
	HANDLE dir = FindFirstFileExW(entry_path(L"*").c_str(), FindExInfoBasic,
	                              &e, FindExSearchNameMatch, nullptr,
	                              FIND_FIRST_EX_LARGE_FETCH);
	if (dir == INVALID_HANDLE_VALUE) {
		l.complete = GetLastError() == ERROR_FILE_NOT_FOUND;
		return l;
	}
	std::wstring leftover_start = wide(record);
	constexpr DWORD skipped = FILE_ATTRIBUTE_DIRECTORY |
	                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
	do {
		DWORD attrs = e.dwFileAttributes;
		// The listing gives a reparse point's tag here.
		if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
		    win32::holds_own_data(e.dwReserved0))
			attrs &=
			    ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
		std::wstring_view name = e.cFileName;
		if (name.starts_with(leftover_start) &&
		    new_record_pid(narrow(name, CP_UTF8), record))
			l.leftovers.push_back({e.cFileName, attrs});
		else if ((attrs & skipped) == 0 && is_table_name(name))
			l.tables.push_back({e.cFileName, attrs});
	} while (FindNextFileW(dir, &e) != 0);
	l.complete = GetLastError() == ERROR_NO_MORE_FILES;
	FindClose(dir);
	return l;
}

std::string
shown_name(const Table &t)
{
	return narrow(t.name, CP_UTF8);
}

std::optional<File>
open_table(const Table &t)
{
	// Windows refuses to open a read-only file for writing, but not
	// every system that runs this program does (wine as root opens
	// it); the listing's attributes say it before opening, the open
	// file's again after.
	if ((t.listed & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
	                 FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
		return std::nullopt;
	// A table that another program holds open without sharing is in
	// use and gets the warning; one open with sharing is stamped, as
	// a second run of this program at the same time does it.
	auto f = adopt(CreateFileW(
	    entry_path(t.name).c_str(), GENERIC_READ | GENERIC_WRITE, share,
	    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
	if (!f || !is_writable_entry(*f, t.name))
		return std::nullopt;
	return f;
}

std::optional<Stamp>
system_stamp(const Ftime &ft)
{
	SYSTEMTIME local{};
	local.wYear = static_cast<WORD>(ft.ft_year() + 1980);
	local.wMonth = static_cast<WORD>(ft.ft_month());
	local.wDay = static_cast<WORD>(ft.ft_day());
	local.wHour = static_cast<WORD>(ft.ft_hour());
	local.wMinute = static_cast<WORD>(ft.ft_min());
	local.wSecond = static_cast<WORD>(ft.ft_tsec() * 2);
	SYSTEMTIME utc{};
	SYSTEMTIME back{};
	FILETIME write{};
	if (TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) == 0 ||
	    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &back) == 0)
		return std::nullopt;
	// The hour that the clock skips when daylight saving begins has no
	// such time; never stamp a time other than the one asked for.
	if (!same_time(local, back) || SystemTimeToFileTime(&utc, &write) == 0)
		return std::nullopt;
	return Stamp{static_cast<std::int64_t>(
	    (static_cast<std::uint64_t>(write.dwHighDateTime) << 32U) |
	    write.dwLowDateTime)};
}

bool
set_stamp(const File &f, Stamp t)
{
	auto ticks = static_cast<std::uint64_t>(t.value);
	FILETIME write{static_cast<DWORD>(ticks),
	               static_cast<DWORD>(ticks >> 32U)};
	return SetFileTime(h(f), nullptr, nullptr, &write) != 0;
}

namespace
{

bool
write_all(const File &f, std::string_view bytes)
{
	while (!bytes.empty()) {
		DWORD n = 0;
		if (WriteFile(h(f), bytes.data(),
		              static_cast<DWORD>(bytes.size()), &n,
		              nullptr) == 0 ||
		    n == 0)
			return false;
		bytes.remove_prefix(n);
	}
	return true;
}

// Runs step again while it fails as it does when another program has the
// file for a moment (a second run replacing the same record, a virus
// scanner, an indexer), for about a second in all.
template <typename Step>
bool
retried(Step step)
{
	for (DWORD wait = 1;; wait *= 2) {
		if (step())
			return true;
		DWORD e = GetLastError();
		if ((e != ERROR_ACCESS_DENIED &&
		     e != ERROR_SHARING_VIOLATION) ||
		    wait > 512)
			return false;
		Sleep(wait);
	}
}

// Whether the entry at path may be replaced: nothing there, or a writable
// plain file in this folder under that name, not what a link leads to.
bool
replaceable(const std::wstring &path, const std::wstring &name)
{
	HANDLE handle = INVALID_HANDLE_VALUE;
	if (!retried([&] {
		    handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
		                         share, nullptr, OPEN_EXISTING,
		                         FILE_FLAG_OPEN_REPARSE_POINT |
		                             FILE_FLAG_BACKUP_SEMANTICS,
		                         nullptr);
		    return handle != INVALID_HANDLE_VALUE;
	    }))
		return GetLastError() == ERROR_FILE_NOT_FOUND;
	return is_writable_entry(*adopt(handle), name);
}

// Whether the run with that process number has ended, or is this one.
bool
run_has_ended(unsigned long pid)
{
	if (pid == GetCurrentProcessId())
		return true;
	HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
	if (p == nullptr)
		return GetLastError() == ERROR_INVALID_PARAMETER;
	bool ended = WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
	CloseHandle(p);
	return ended;
}

void
remove_leftover(const Table &t, std::string_view record)
{
	auto pid = new_record_pid(narrow(t.name, CP_UTF8), record);
	if (!pid || !run_has_ended(*pid) || !plain(t.listed, false))
		return;
	// A link is removed itself, never what it leads to; one that is
	// gone meanwhile or not ours to remove stays, harmless.
	DeleteFileW(entry_path(t.name).c_str());
}

} // namespace

Replaced
replace_file(const char *name, std::string_view bytes,
             std::span<const Table> leftovers)
{
	std::wstring w = wide(name);
	std::wstring path = entry_path(w);
	std::wstring temp =
	    entry_path(wide(new_record_name(name, GetCurrentProcessId())));
	// Never a folder or a link; a read-only record is left as it is.
	if (!replaceable(path, w))
		return Replaced::refused;
	for (const Table &t : leftovers)
		remove_leftover(t, name);
	auto f = adopt(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr,
	                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
	if (!f)
		return Replaced::refused;
	bool written = write_all(*f, bytes);
	if (!f->close() || !written) {
		DeleteFileW(temp.c_str());
		return Replaced::not_written;
	}
	// One step, after the new file is closed: whoever reads the record
	// sees the old one or the new one, and every other name of the old
	// file keeps its bytes. Windows refuses it while another program has
	// the old record open; one that holds it for good keeps it from being
	// replaced.
	if (!retried([&] {
		    return MoveFileExW(temp.c_str(), path.c_str(),
		                       MOVEFILE_REPLACE_EXISTING) != 0;
	    })) {
		DeleteFileW(temp.c_str());
		return Replaced::refused;
	}
	return Replaced::done;
}

} // namespace sys
