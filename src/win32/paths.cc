// Windows: the paths that name the entries of the current folder, and how
// an open file is known to be the entry it was opened by, not what a link
// leads to.
#include "win32/internal.h"

namespace sys
{

std::wstring
entry_path(std::wstring_view name)
{
	// The folder itself is no entry of it.
	if (name.empty())
		return {};
	DWORD n = GetFullPathNameW(L".", 0, nullptr, nullptr);
	std::wstring dir(n, L'\0');
	if (n == 0 || GetFullPathNameW(L".", n, dir.data(), nullptr) + 1 != n)
		return {};
	dir.resize(n - 1);
	return win32::entry_in(dir, name);
}

namespace
{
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

// The run never changes folder: it is resolved once, not per table. Not
// by a static in the function, whose guard takes a lock that Windows'
// threads library allocates: memory running out there made the program
// crash instead of saying so.
std::wstring here;
bool here_resolved = false;
} // namespace

bool
is_entry_here(const File &f, const std::wstring &name)
{
	if (!here_resolved) {
		here = resolved_folder();
		here_resolved = true;
	}
	return win32::same_entry(here, name, final_path(h(f)));
}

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

std::wstring
win32::entry_in(std::wstring_view folder, std::wstring_view name)
{
	// Windows takes a "\\?\" path as it stands: a doubled backslash at
	// a drive's or a share's root would name no file there.
	std::wstring p = long_path(folder);
	if (!p.ends_with(L'\\'))
		p += L'\\';
	return p.append(name);
}

bool
only_name_of(const BY_HANDLE_FILE_INFORMATION &now,
             const BY_HANDLE_FILE_INFORMATION &seen)
{
	return now.dwVolumeSerialNumber == seen.dwVolumeSerialNumber &&
	       now.nFileIndexHigh == seen.nFileIndexHigh &&
	       now.nFileIndexLow == seen.nFileIndexLow &&
	       now.nNumberOfLinks == 1;
}

bool
entry_is(const std::wstring &path, const BY_HANDLE_FILE_INFORMATION &seen)
{
	auto f = adopt(CreateFileW(
	    path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
	    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
	    nullptr));
	BY_HANDLE_FILE_INFORMATION now{};
	return f && GetFileInformationByHandle(h(*f), &now) != 0 &&
	       only_name_of(now, seen);
}

} // namespace sys
