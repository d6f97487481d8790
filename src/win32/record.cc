// Windows: the record file, replaced by a new file renamed over it, and
// the new files that runs cut off midway left behind.
#include "win32/internal.h"

#include "record_name.h"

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

// A new record file that a run cut off midway left behind, on this
// computer or another that shares the folder, is removed once it is a day
// old: no run takes that long.
void
remove_leftover(const Table &t)
{
	if (!plain(t.listed, false))
		return;
	std::wstring path = entry_path(t.name);
	WIN32_FILE_ATTRIBUTE_DATA info{};
	FILETIME now{};
	GetSystemTimeAsFileTime(&now);
	if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) ==
	        0 ||
	    ticks(now) - ticks(info.ftLastWriteTime) <=
	        leftover_age_seconds * 10'000'000)
		return;
	// A link is removed itself, never what it leads to; one that is
	// gone meanwhile or not ours to remove stays, harmless.
	DeleteFileW(path.c_str());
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

} // namespace

Replaced
replace_file(const char *name, std::string_view bytes,
             std::span<const Table> leftovers)
{
	std::wstring w = wide(name);
	std::wstring path = entry_path(w);
	// Never a folder or a link; a read-only record is left as it is.
	if (!replaceable(path, w))
		return Replaced::refused;
	for (const Table &t : leftovers)
		remove_leftover(t);
	std::wstring temp;
	HANDLE made = INVALID_HANDLE_VALUE;
	// Another run's new file of the same name, however unlikely, is
	// never touched: a new name instead.
	do {
		auto r = random_bits();
		if (!r)
			return Replaced::refused;
		temp = entry_path(wide(new_record_name(name, *r)));
		made = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr,
		                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	} while (made == INVALID_HANDLE_VALUE &&
	         GetLastError() == ERROR_FILE_EXISTS);
	auto f = adopt(made);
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
