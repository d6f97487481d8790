// What the Windows seam decides without asking the system, apart so that
// the unit tests reach it.
#pragma once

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

} // namespace sys::win32
