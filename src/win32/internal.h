// Windows: what the console, the files and the record share, and what the
// seam decides without asking the system, here so that the unit tests
// reach it. Names are UTF-8 inside the program and wide at every call into
// the system, so that any name a Windows folder can hold is found, opened
// and shown as it is.
#pragma once

#include "sys.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace sys
{

// UTF-8 to UTF-16 and back; narrow() also to a console's code page.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view w, UINT codepage);

// The entry of that name in the current folder, as a path that Windows
// takes as it stands: "\\?\C:\LOG\COM1.dbf" is a file, where
// "COM1.dbf" alone would open the serial port. Empty if the folder's
// path cannot be had or the name is empty, which no open takes.
std::wstring entry_path(std::wstring_view name);

// True when the open file is the entry of that name in the current folder
// and not what a link leads to. A link that Windows itself makes is a
// reparse point and is never opened as a file; a link that a file server
// or emulator follows on its own side only shows in the resolved path.
bool is_entry_here(const File &f, const std::wstring &name);

// Whether the file is the one seen before, with no other name.
bool only_name_of(const BY_HANDLE_FILE_INFORMATION &now,
                  const BY_HANDLE_FILE_INFORMATION &seen);
// Whether the entry at path is now that file, with no other name.
bool entry_is(const std::wstring &path, const BY_HANDLE_FILE_INFORMATION &seen);

inline HANDLE
h(const File &f)
{
	return reinterpret_cast<HANDLE>(f.handle()); // NOLINT
}

inline std::optional<File>
adopt(HANDLE handle)
{
	if (handle == INVALID_HANDLE_VALUE)
		return std::nullopt;
	return File(reinterpret_cast<std::intptr_t>(handle)); // NOLINT
}

// Every program may go on reading, writing and even renaming or deleting
// a file while this one has it open: only a program that does not share
// it keeps it from being stamped.
constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether attributes name a plain file: no directory, no link; writable
// if asked.
bool plain(DWORD attrs, bool writable);
// A writable plain file on a disk, in the current folder under that name.
bool is_writable_entry(const File &f, const std::wstring &name);

// What the system's LocalAlloc gave, given back with LocalFree.
struct LocalFreed {
	void operator()(void *p) const { LocalFree(p); }
};

// Who may use a file: its DACL, inside the descriptor that holds it, and
// how it inherits from the folder.
struct Dacl {
	std::unique_ptr<void, LocalFreed> descriptor;
	PACL acl = nullptr;
	SECURITY_DESCRIPTOR_CONTROL control = 0;
};
// The open file's DACL (the file opened with READ_CONTROL), or none where
// the system does not say.
std::optional<Dacl> dacl_of(const File &f);
// Whether the two give the same users the same rights in the same way.
bool same_dacl(const Dacl &a, const Dacl &b);
// Whether the new file has the old record's DACL as the folder gave it,
// as it has where the record has nothing but what it inherits from the
// folder.
bool has_dacl(const File &f, const Dacl &old);

// Whether the system refused a step because another program has the file
// open, locked or mapped into its memory (which keeps it from being cut
// shorter), or the user may not take it.
inline bool
held_or_denied(DWORD e)
{
	return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ||
	       e == ERROR_LOCK_VIOLATION || e == ERROR_USER_MAPPED_FILE;
}

// ERROR_DISK_QUOTA_EXCEEDED of the Windows SDK (STATUS_DISK_QUOTA_EXCEEDED
// as Win32 error), which mingw-w64's headers lack.
constexpr DWORD disk_quota_exceeded = 1295;

// Whether the disk or the user's disk quota on NTFS has no room left for a
// new file or its bytes: the old record may still take them in place, in
// the clusters it has, as DOS writes it. (ERROR_NOT_ENOUGH_QUOTA is a
// process's quota of memory, not the disk's.)
inline bool
no_room(DWORD e)
{
	return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL ||
	       e == disk_quota_exceeded;
}

// Runs step again while it fails as it does when another program has the
// file for a moment (a second run replacing the same record, a virus
// scanner, an indexer), for about a second in all.
template <typename Try>
bool
retried(Try step)
{
	for (DWORD wait = 1;; wait *= 2) {
		if (step())
			return true;
		if (!held_or_denied(GetLastError()) || wait > 512)
			return false;
		Sleep(wait);
	}
}

// Renames the open file to name in its own folder, over what has that
// name, even while others hold it open (FileRenameInfoEx with POSIX
// semantics, as Windows 10 (1607) and later do it on NTFS).
bool rename_open(const File &f, const std::wstring &name);
// Whether a failed rename_open() says that the system or the file system
// does not know that rename, so that MoveFileExW may still make it.
bool unknown_rename(DWORD e);

} // namespace sys

namespace sys::win32
{

// Whether an opened file is the entry `name` of the folder, by the paths
// that the system resolves the two to (folder with a final backslash).
// Where it gives no path for either, as for a RAM disk, a mounted image or
// a user-mode file system that the mount manager does not know, the
// reparse-point check made before has to decide alone.
bool same_entry(std::wstring_view folder, std::wstring_view name,
                std::wstring_view file);

// A full path in the form that Windows takes as it stands, without the
// 260-character limit and without taking "COM1" for a device:
// "\\?\C:\LOG", and "\\?\UNC\srv\share\LOG" for a network share.
std::wstring long_path(std::wstring_view full);

// The entry of that name in a folder given by its full path, in the form
// of long_path: "C:\LOG" and "C:\" give "\\?\C:\LOG\Q84.MEM" and
// "\\?\C:\Q84.MEM", one backslash before the name.
std::wstring entry_in(std::wstring_view folder, std::wstring_view name);

// Whether a file with this reparse tag is a plain file that a filter of
// the file system keeps: a cloud file (Files On-Demand), a compressed
// (WOF), a deduplicated or single-instance one, one tiered to the cloud
// by a file sync service or archived by a storage manager (HSM), or a
// placeholder that a provider fills on first read. Every other tag is a
// link, a mount point, an app execution alias, a DFS entry or a special
// file of WSL or NFS, which is never opened as a file.
bool holds_own_data(std::uint32_t tag);

// Whether the bytes are well-formed UTF-8: each lead byte followed by as
// many continuation bytes as it announces, and none of them the longer
// form of a shorter character, a surrogate or a code past U+10FFFF.
bool utf8_form(std::string_view bytes);

// The attributes of an entry, as the listing or an open file gives them
// with its reparse tag, with a reparse point that holds the file's own
// data counted as none: such a file is a plain file like any other.
DWORD own_attributes(DWORD attrs, std::uint32_t tag);

} // namespace sys::win32
