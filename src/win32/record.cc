// Windows: the record file, replaced by a new file renamed over it where
// the new file can be what the old one was, written where it is
// otherwise, and flushed to the disk; and the new files that runs cut off
// midway left behind.
#include "win32/internal.h"

#include "record_name.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include <bcrypt.h>

namespace sys
{

namespace
{

// A file time in 100-nanosecond ticks.
std::int64_t
ticks(const FILETIME &t)
{
	return static_cast<std::int64_t>(
	    (static_cast<std::uint64_t>(t.dwHighDateTime) << 32U) |
	    t.dwLowDateTime);
}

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

// Whether the system refused a step because another program has the file
// open, locked or mapped into its memory (which keeps it from being cut
// shorter), or the user may not take it.
bool
held_or_denied(DWORD e)
{
	return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ||
	       e == ERROR_LOCK_VIOLATION || e == ERROR_USER_MAPPED_FILE;
}

// Whether the disk or the quota has no room left for a new file or its
// bytes: the old record may still take them in place, in the clusters it
// has, as DOS writes it.
bool
no_room(DWORD e)
{
	return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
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
		if (!held_or_denied(GetLastError()) || wait > 512)
			return false;
		Sleep(wait);
	}
}

// The old record as the check before the replacement saw it: which file
// it is, its attributes and how many names it has, and who may use it,
// where that could be read.
struct Seen {
	BY_HANDLE_FILE_INFORMATION info{};
	std::optional<Dacl> dacl;
};

enum class Entry { none, record, refused };

// Whether the entry at path may be replaced: nothing there, or a writable
// plain file in this folder under that name, not what a link leads to;
// and what it is.
Entry
check(const std::wstring &path, const std::wstring &name, Seen &seen)
{
	HANDLE handle = INVALID_HANDLE_VALUE;
	if (!retried([&] {
		    handle = CreateFileW(path.c_str(),
		                         FILE_READ_ATTRIBUTES | READ_CONTROL,
		                         share, nullptr, OPEN_EXISTING,
		                         FILE_FLAG_OPEN_REPARSE_POINT |
		                             FILE_FLAG_BACKUP_SEMANTICS,
		                         nullptr);
		    return handle != INVALID_HANDLE_VALUE;
	    }))
		return GetLastError() == ERROR_FILE_NOT_FOUND ? Entry::none
		                                              : Entry::refused;
	auto f = adopt(handle);
	if (!is_writable_entry(*f, name) ||
	    GetFileInformationByHandle(h(*f), &seen.info) == 0)
		return Entry::refused;
	seen.dacl = dacl_of(*f);
	return Entry::record;
}

// The rename that replaces a file which other programs hold open with
// delete sharing, as Windows 10 (1607) and later do it on NTFS:
// FileRenameInfoEx and its flags FILE_RENAME_FLAG_REPLACE_IF_EXISTS and
// FILE_RENAME_FLAG_POSIX_SEMANTICS, which mingw-w64's headers give only
// for a later _WIN32_WINNT or not at all; the values are the Windows
// SDK's. Its FILE_RENAME_INFO has the flags where FileRenameInfo has
// ReplaceIfExists.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;
struct RenameInfoEx {
	DWORD flags;
	HANDLE root;
	DWORD length;
	WCHAR name[1];
};

// Renames the open file to name in its own folder, over what has that
// name, even while others hold it open. A bare name, which is documented
// as relative to the current folder (the record's) and which the layer
// below takes as a rename within the file's own folder: no path, so no
// form of the folder's path can go wrong.
bool
rename_open(const File &f, const std::wstring &name)
{
	std::size_t size =
	    offsetof(RenameInfoEx, name) + (name.size() + 1) * sizeof(WCHAR);
	// Zeroed, so the name ends in a null as the system wants it.
	std::vector<std::uint64_t> buffer((size + 7) / 8);
	auto *info = reinterpret_cast<RenameInfoEx *>(buffer.data()); // NOLINT
	info->flags = rename_replace_if_exists | rename_posix_semantics;
	info->root = nullptr;
	info->length = static_cast<DWORD>(name.size() * sizeof(WCHAR));
	std::memcpy(reinterpret_cast<char *>(buffer.data()) + // NOLINT
	                offsetof(RenameInfoEx, name),
	            name.data(), name.size() * sizeof(WCHAR));
	return SetFileInformationByHandle(h(f), file_rename_info_ex, info,
	                                  static_cast<DWORD>(size)) != 0;
}

// Where a system older than Windows 10 (1607) or a file system other than
// NTFS does not know that rename, as documented; wine 8 gives the first.
bool
unknown_rename(DWORD e)
{
	return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED ||
	       e == ERROR_INVALID_FUNCTION;
}

// What became of the record: as Replaced, or found replaced by another
// run before anything was written.
enum class Step { done, refused, not_written, moved };

// Moves the file's position to at.
bool
seek(const File &f, std::size_t at)
{
	LARGE_INTEGER to{};
	to.QuadPart = static_cast<LONGLONG>(at);
	return SetFilePointerEx(h(f), to, nullptr, FILE_BEGIN) != 0;
}

// Writes the record into the old file where it is, when that is still the
// file that check() saw, a plain file here with no other name: a second
// name may be a table's. Looked at on the open file, then once more by
// the name, so that a second name given to it and taken away again while
// it was opened (another program that renames files here) cannot slip
// through. Locked whole while it is written, so that no other program
// writes into it meanwhile. Never a mix of the new bytes and the old
// record's tail: a longer record is cut to the new length first and
// written only once the cut held, any other only written (a cut to the
// length it has is refused by some file systems). Where another
// program keeps it locked or mapped into its memory, nothing is written.
Step
write_in_place(const std::wstring &path, const std::wstring &name,
               const Seen &seen, std::string_view bytes)
{
	HANDLE handle = INVALID_HANDLE_VALUE;
	if (!retried([&] {
		    handle = CreateFileW(path.c_str(),
		                         GENERIC_WRITE | FILE_READ_ATTRIBUTES,
		                         share, nullptr, OPEN_EXISTING,
		                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
		    return handle != INVALID_HANDLE_VALUE;
	    }))
		return GetLastError() == ERROR_FILE_NOT_FOUND ? Step::moved
		                                              : Step::refused;
	auto f = adopt(handle);
	BY_HANDLE_FILE_INFORMATION now{};
	if (!is_writable_entry(*f, name) ||
	    GetFileInformationByHandle(h(*f), &now) == 0)
		return Step::refused;
	// Another run may have put its new record in its place meanwhile.
	if (!only_name_of(now, seen.info) || !entry_is(path, seen.info))
		return Step::moved;
	OVERLAPPED whole{};
	if (!retried([&] {
		    return LockFileEx(h(*f),
		                      LOCKFILE_EXCLUSIVE_LOCK |
		                          LOCKFILE_FAIL_IMMEDIATELY,
		                      0, MAXDWORD, MAXDWORD, &whole) != 0;
	    }) &&
	    held_or_denied(GetLastError()))
		return Step::refused;
	// A file system without locks (some shares) is written all the same.
	std::uint64_t length =
	    (static_cast<std::uint64_t>(now.nFileSizeHigh) << 32U) |
	    now.nFileSizeLow;
	auto cut = [&] {
		return seek(*f, bytes.size()) && SetEndOfFile(h(*f));
	};
	auto write = [&] { return seek(*f, 0) && write_all(*f, bytes); };
	bool cut_first = length > bytes.size();
	if ((cut_first && !retried(cut)) || !retried(write))
		return held_or_denied(GetLastError()) ? Step::refused
		                                      : Step::not_written;
	if (FlushFileBuffers(h(*f)) == 0 || !f->close())
		return Step::not_written;
	return Step::done;
}

// A new record file that a run cut off midway left behind, on this
// computer or another that shares the folder, is removed once it is a day
// old: no run takes that long. Only a plain file here under that name:
// what a link that the system underneath follows on its own leads to
// (a host's symbolic link under wine) shows as a file elsewhere, and
// stays. It is removed through the open file, so that it is the one
// looked at.
void
remove_leftover(const Table &t)
{
	if (!plain(t.listed, false))
		return;
	auto f = adopt(CreateFileW(
	    entry_path(t.name).c_str(), DELETE | FILE_READ_ATTRIBUTES, share,
	    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
	FILETIME write{};
	FILETIME now{};
	GetSystemTimeAsFileTime(&now);
	if (!f || !is_writable_entry(*f, t.name) ||
	    GetFileTime(h(*f), nullptr, nullptr, &write) == 0 ||
	    ticks(now) - ticks(write) <= leftover_age_seconds * 10'000'000)
		return;
	// One that is not ours to remove stays, harmless.
	FILE_DISPOSITION_INFO gone{TRUE};
	SetFileInformationByHandle(h(*f), FileDispositionInfo, &gone,
	                           sizeof gone);
}

// 64 bits from the system's random source.
std::optional<std::uint64_t>
random_bits()
{
	std::uint64_t r = 0;
	if (!BCRYPT_SUCCESS(
	        BCryptGenRandom(nullptr,
	                        reinterpret_cast<PUCHAR>(&r), // NOLINT
	                        sizeof r, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
		return std::nullopt;
	return r;
}

// The new file, made under a name of this run's own, or why not. Unless
// it has taken the record's place, it is removed again when the run is
// done with it, also where memory runs out on the way.
struct NewFile {
	std::optional<File> file;
	std::wstring path;
	DWORD error = ERROR_SUCCESS;
	bool made = false;
	bool placed = false;

	NewFile(std::optional<File> f, std::wstring p, DWORD e)
	    : file(std::move(f)), path(std::move(p)), error(e),
	      made(file.has_value())
	{
	}
	NewFile(const NewFile &) = delete;
	NewFile &operator=(const NewFile &) = delete;
	~NewFile() { drop(); }

	// Closes the new file, and removes it unless it is the record now.
	void drop()
	{
		file.reset();
		if (made && !placed)
			DeleteFileW(path.c_str());
		made = false;
	}
};

// Makes the new file with the attributes given. Another run's new file of
// the same name, however unlikely, is never touched: a new name instead.
NewFile
make_new(const char *name, DWORD attrs)
{
	std::wstring path;
	HANDLE made = INVALID_HANDLE_VALUE;
	int tries = 0;
	do {
		auto r = random_bits();
		if (!r)
			return {std::nullopt, {}, ERROR_GEN_FAILURE};
		path = entry_path(wide(new_record_name(name, *r)));
		// Delete access for the rename, read access to its DACL;
		// the logbook may read it, but nothing write it or take it
		// away before it is the record.
		made = CreateFileW(
		    path.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL,
		    FILE_SHARE_READ, nullptr, CREATE_NEW, attrs, nullptr);
		// Not for ever, where a file system cuts names short and
		// makes them all one.
	} while (made == INVALID_HANDLE_VALUE &&
	         GetLastError() == ERROR_FILE_EXISTS && ++tries < 16);
	DWORD error = GetLastError();
	return {adopt(made), std::move(path), error};
}

enum class Renamed { done, held, failed };

// The new record, renamed into place, flushed to the disk with the
// record's entry and closed at once, so that the logbook starting now
// finds it free.
bool
flushed(NewFile &m)
{
	if (!m.file)
		return true;
	bool flushed = FlushFileBuffers(h(*m.file)) != 0;
	return m.file->close() && flushed;
}

// Renames the new file over the record in one step: whoever reads the
// record sees the old one or the new one, and every other name of the old
// file keeps its bytes. First by the open file with POSIX semantics,
// which Windows carries out while other programs have the record open
// and share deleting it; where the system or the file system does not
// know that rename, with MoveFileExW once the new file is closed, which
// fails while any other program has the record open, and returns once
// the rename is on the disk. Held: refused, once the short retry is over,
// for another program's hold on the record, for this user's rights or for
// want of room.
Renamed
rename_over(NewFile &m, const std::wstring &name, const std::wstring &path)
{
	bool moved = retried([&] { return rename_open(*m.file, name); });
	DWORD e = GetLastError();
	if (!moved && unknown_rename(e)) {
		m.file.reset();
		moved = retried([&] {
			return MoveFileExW(m.path.c_str(), path.c_str(),
			                   MOVEFILE_REPLACE_EXISTING |
			                       MOVEFILE_WRITE_THROUGH) != 0;
		});
		e = GetLastError();
	}
	if (moved)
		return Renamed::done;
	return held_or_denied(e) || no_room(e) ? Renamed::held
	                                       : Renamed::failed;
}

// Puts the record in place, from a look at what it is now; before that,
// removes those of the leftovers that are a day old.
Step
replace_once(const char *name, std::string_view bytes,
             std::span<const Table> leftovers)
{
	std::wstring w = wide(name);
	std::wstring path = entry_path(w);
	// Never a folder or a link; a read-only record is left as it is.
	Seen seen;
	Entry old = check(path, w, seen);
	if (old == Entry::refused)
		return Step::refused;
	for (const Table &t : leftovers)
		remove_leftover(t);
	// Hidden and system as the old record was; archive as after every
	// change, so that a backup takes it.
	DWORD attrs = FILE_ATTRIBUTE_ARCHIVE;
	if (old == Entry::record)
		attrs |= seen.info.dwFileAttributes &
		         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
	NewFile m = make_new(name, attrs);
	bool had_old = old == Entry::record;
	if (!m.file) {
		// The user may change the record but not add a file here, or
		// the disk has no room for one more.
		if (had_old &&
		    (m.error == ERROR_ACCESS_DENIED || no_room(m.error)))
			return write_in_place(path, w, seen, bytes);
		return Step::refused;
	}
	// A new file without the old record's DACL would change who may
	// use it: the old file is written instead.
	if (had_old && (!seen.dacl || !has_dacl(*m.file, *seen.dacl))) {
		m.drop();
		return write_in_place(path, w, seen, bytes);
	}
	// On the disk before the rename, so that after a power cut the
	// record is the old one or the new one, never an empty file.
	if (!write_all(*m.file, bytes) || FlushFileBuffers(h(*m.file)) == 0) {
		bool room = !no_room(GetLastError());
		m.drop();
		if (had_old && !room)
			return write_in_place(path, w, seen, bytes);
		return Step::not_written;
	}
	Renamed r = rename_over(m, w, path);
	m.placed = r == Renamed::done;
	if (m.placed)
		return flushed(m) ? Step::done : Step::not_written;
	m.drop();
	if (r == Renamed::held && had_old)
		return write_in_place(path, w, seen, bytes);
	return Step::refused;
}

} // namespace

Replaced
replace_file(const char *name, std::string_view bytes,
             std::span<const Table> leftovers)
{
	Step step = replace_once(name, bytes, leftovers);
	// Another run replaced the record between the look and the write: a
	// look at the record it made, once, decides.
	if (step == Step::moved)
		step = replace_once(name, bytes, {});
	switch (step) {
	case Step::done:
		return Replaced::done;
	case Step::not_written:
		return Replaced::not_written;
	default:
		return Replaced::refused;
	}
}

} // namespace sys
