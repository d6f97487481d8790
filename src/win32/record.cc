// Windows: the record's steps. What sets them apart from other systems'
// is named where it is done: a step that another program's hold on the
// record refuses is tried again for about a second (a second run, a virus
// scanner, an indexer has it for a moment); the rename is made by the open
// new file, with MoveFileExW once it is closed where the system lacks that
// rename, so that putting it in place is one step that owns the close; a
// record written in place is locked while it is written. Nothing syncs the
// file system as a whole: each file is flushed on its own.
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

} // namespace

// The old record as the look saw it: which file it is, its attributes and
// how many names it has, and who may use it, where that could be read;
// and its name and path.
struct Seen {
	BY_HANDLE_FILE_INFORMATION info{};
	std::optional<Dacl> dacl;
	std::wstring name;
	std::wstring path;
};

// A new file for the record, made under a name of this run's own. The
// logbook may read it, but nothing write it or take it away before it is
// the record.
struct NewFile {
	std::optional<File> file;
	std::wstring path;
	bool made = false;   // there under `path`
	bool placed = false; // the record now
};

void
SeenGone::operator()(Seen *s) const
{
	delete s; // NOLINT(cppcoreguidelines-owning-memory)
}

void
NewFileGone::operator()(NewFile *n) const
{
	if (n == nullptr)
		return;
	n->file.reset();
	if (n->made && !n->placed)
		DeleteFileW(n->path.c_str());
	delete n; // NOLINT(cppcoreguidelines-owning-memory)
}

namespace
{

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
Result
in_place(const Seen &seen, std::string_view bytes)
{
	const std::wstring &path = seen.path;
	HANDLE handle = INVALID_HANDLE_VALUE;
	if (!retried([&] {
		    handle = CreateFileW(path.c_str(),
		                         GENERIC_WRITE | FILE_READ_ATTRIBUTES,
		                         share, nullptr, OPEN_EXISTING,
		                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
		    return handle != INVALID_HANDLE_VALUE;
	    }))
		return GetLastError() == ERROR_FILE_NOT_FOUND ? Result::moved
		                                              : Result::refused;
	auto f = adopt(handle);
	BY_HANDLE_FILE_INFORMATION now{};
	if (!is_writable_entry(*f, seen.name) ||
	    GetFileInformationByHandle(h(*f), &now) == 0)
		return Result::refused;
	// Another run may have put its new record in its place meanwhile.
	if (!only_name_of(now, seen.info) || !entry_is(path, seen.info))
		return Result::moved;
	OVERLAPPED whole{};
	if (!retried([&] {
		    return LockFileEx(h(*f),
		                      LOCKFILE_EXCLUSIVE_LOCK |
		                          LOCKFILE_FAIL_IMMEDIATELY,
		                      0, MAXDWORD, MAXDWORD, &whole) != 0;
	    }) &&
	    held_or_denied(GetLastError()))
		return Result::refused;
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
		return held_or_denied(GetLastError()) ? Result::refused
		                                      : Result::not_written;
	if (FlushFileBuffers(h(*f)) == 0 || !f->close())
		return Result::not_written;
	return Result::done;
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

} // namespace

Result
look_at_record(const char *name, OldRecord &old)
{
	// NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
	OldRecord seen(new Seen);
	seen->name = wide(name);
	seen->path = entry_path(seen->name);
	switch (check(seen->path, seen->name, *seen)) {
	case Entry::none:
		return Result::absent;
	case Entry::refused:
		return Result::refused;
	case Entry::record:
		break;
	}
	old = std::move(seen);
	return Result::done;
}

// Only a plain file here under that name: what a link that the system
// underneath follows on its own leads to (a host's symbolic link under
// wine) shows as a file elsewhere, and stays. It is removed through the
// open file, so that it is the one looked at.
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

// Windows has no folder that takes new files but no renames.
bool
append_only_folder()
{
	return false;
}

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

Result
make_new(const std::string &name, const Seen *old, NewRecord &made)
{
	made.reset();
	// Hidden and system as the old record was; archive as after every
	// change, so that a backup takes it.
	DWORD attrs = FILE_ATTRIBUTE_ARCHIVE;
	if (old != nullptr)
		attrs |= old->info.dwFileAttributes &
		         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
	// Ready before the file is made, so that running out of memory
	// cannot leave it behind.
	// NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
	NewRecord m(new NewFile);
	m->path = entry_path(wide(name));
	// Delete access for the rename, read access to its DACL.
	auto f = adopt(
	    CreateFileW(m->path.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL,
	                FILE_SHARE_READ, nullptr, CREATE_NEW, attrs, nullptr));
	if (!f) {
		DWORD e = GetLastError();
		if (e == ERROR_FILE_EXISTS)
			return Result::exists;
		if (no_room(e))
			return Result::no_room;
		return e == ERROR_ACCESS_DENIED ? Result::held
		                                : Result::refused;
	}
	m->file.emplace(std::move(*f));
	m->made = true;
	made = std::move(m);
	// A new file without the old record's DACL would change who may use
	// it.
	if (old != nullptr &&
	    (!old->dacl || !has_dacl(*made->file, *old->dacl)))
		return Result::unsupported;
	return Result::done;
}

Result
write_new(NewRecord &made, std::string_view bytes)
{
	const File &f = *made->file;
	if (write_all(f, bytes) && FlushFileBuffers(h(f)) != 0)
		return Result::done;
	return no_room(GetLastError()) ? Result::no_room : Result::not_written;
}

Result
put_in_place(NewRecord &made, const char *name)
{
	std::wstring w = wide(name);
	switch (rename_over(*made, w, entry_path(w))) {
	case Renamed::done:
		made->placed = true;
		return flushed(*made) ? Result::done : Result::not_written;
	case Renamed::held:
		return Result::held;
	case Renamed::failed:
		break;
	}
	return Result::refused;
}

// By the name and path that the look used.
Result
write_in_place(const char * /*name*/, const Seen &old, std::string_view bytes)
{
	return in_place(old, bytes);
}

// Each file is flushed as it is written; the tables' stamps are left to
// the system.
Result
sync_written(const char * /*name*/)
{
	return Result::done;
}

} // namespace sys
