// Windows: the files. The settings file, the listing of the tables, and
// their stamps in the system's time.
#include "win32/internal.h"

#include "listing.h"
#include "stamp.h"

#include <algorithm>
#include <cwctype>

namespace sys
{

namespace
{

// The attributes of an open file, with a reparse point that holds the
// file's own data counted as none; none where the system does not say.
std::optional<DWORD>
attributes_of(HANDLE handle)
{
	FILE_ATTRIBUTE_TAG_INFO info{};
	if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info,
	                                 sizeof info) == 0)
		return std::nullopt;
	return win32::own_attributes(info.FileAttributes, info.ReparseTag);
}

} // namespace

bool
plain(DWORD attrs, bool writable)
{
	DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
	if (writable)
		refused |= FILE_ATTRIBUTE_READONLY;
	return (attrs & refused) == 0;
}

bool
is_writable_entry(const File &f, const std::wstring &name)
{
	if (GetFileType(h(f)) != FILE_TYPE_DISK)
		return false;
	auto attrs = attributes_of(h(f));
	return attrs && plain(*attrs, true) && is_entry_here(f, name);
}

namespace
{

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
win32::holds_own_data(std::uint32_t tag)
{
	// The cloud tags carry their number (IO_REPARSE_TAG_CLOUD_1 to _F)
	// in bits 12 to 15.
	constexpr std::uint32_t cloud = 0x9000001aU; // IO_REPARSE_TAG_CLOUD
	constexpr std::uint32_t cloud_number = 0x0000f000U;
	// IO_REPARSE_TAG_ WOF, DEDUP, SIS, HSM, HSM2, STORAGE_SYNC (which
	// older headers lack) and FILE_PLACEHOLDER.
	constexpr std::uint32_t data_tags[] = {
	    0x80000017U, 0x80000013U, 0x80000007U, 0xc0000004U,
	    0x80000006U, 0x8000001eU, 0x80000015U,
	};
	return (tag & ~cloud_number) == cloud ||
	       std::ranges::find(data_tags, tag) != std::end(data_tags);
}

DWORD
win32::own_attributes(DWORD attrs, std::uint32_t tag)
{
	// The tag means something only where the attributes name a reparse
	// point.
	if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && holds_own_data(tag))
		attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
	return attrs;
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
	// A path that cannot be had says nothing of the file.
	if (p.empty())
		return {};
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
	// A type that cannot be had is no file of another kind.
	SetLastError(NO_ERROR);
	DWORD type = GetFileType(h(*f));
	if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
		return {};
	if (type != FILE_TYPE_DISK)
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
list_folder(std::string_view settings, std::string_view record)
{
	Listing l;
	// Windows opens a name whatever the case it is spelled in.
	l.settings = std::string(settings);
	l.record = std::string(record);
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
	constexpr DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
	do {
		// The listing gives a reparse point's tag in dwReserved0.
		DWORD attrs =
		    win32::own_attributes(e.dwFileAttributes, e.dwReserved0);
		std::wstring_view name = e.cFileName;
		switch (kind_of(name, (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0,
		                (attrs & hidden) != 0, settings, record)) {
		case Kind::leftover:
			l.leftovers.push_back({e.cFileName, attrs});
			break;
		case Kind::table:
			l.tables.push_back({e.cFileName, attrs});
			break;
		default:
			// The settings file and the record are opened by
			// their own names, which Windows finds in any case.
			break;
		}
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
	// The access time given as it is, never left out: exfat-fuse and
	// fusefat under wine answer "done" to a write time set without one
	// and keep the old.
	auto ticks = static_cast<std::uint64_t>(t.value);
	FILETIME write{static_cast<DWORD>(ticks),
	               static_cast<DWORD>(ticks >> 32U)};
	FILETIME access{};
	FILETIME back{};
	if (GetFileTime(h(f), nullptr, &access, nullptr) == 0 ||
	    SetFileTime(h(f), nullptr, &access, &write) == 0 ||
	    GetFileTime(h(f), nullptr, nullptr, &back) == 0)
		return false;
	// Whole seconds: a file system may keep less than the ticks.
	constexpr std::uint64_t second = 10000000;
	std::uint64_t got =
	    (std::uint64_t{back.dwHighDateTime} << 32U) | back.dwLowDateTime;
	return got / second == ticks / second;
}

} // namespace sys
