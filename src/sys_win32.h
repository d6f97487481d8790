// What the Windows seam decides without asking the system, apart so that
// the unit tests reach it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Whether a file with this reparse tag is a plain file that a filter of
// the file system keeps: a cloud file (Files On-Demand), a compressed
// (WOF) or a deduplicated one. Every other tag is a link, a mount point,
// or a special file of WSL or NFS, which is never opened as a file.
bool holds_own_data(std::uint32_t tag);

} // namespace sys::win32
