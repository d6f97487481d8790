// Windows: the rename by the open file, which mingw-w64's headers lack,
// and the errors that say a system does not know it.
#include "win32/internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sys
{

namespace
{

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

} // namespace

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

// Each error, as Windows gives the file system's status:
// - ERROR_INVALID_PARAMETER, from STATUS_INVALID_INFO_CLASS: a system
//   older than Windows 10 (1607), a file system or an SMB server that
//   lacks the information class; wine 8 gives it too.
// - ERROR_NOT_SUPPORTED, from STATUS_NOT_SUPPORTED: one that has the
//   class but not those flags.
// - ERROR_INVALID_FUNCTION, from STATUS_INVALID_DEVICE_REQUEST or
//   STATUS_NOT_IMPLEMENTED: a driver that takes no such request at all.
bool
unknown_rename(DWORD e)
{
	return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED ||
	       e == ERROR_INVALID_FUNCTION;
}

} // namespace sys
