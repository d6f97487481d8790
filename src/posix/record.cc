// Linux and other POSIX systems: the record file, replaced by a new file
// renamed over it, and the new files that runs cut off midway left behind.
#include "sys.h"

#include "posix/internal.h"
#include "record_name.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys
{

namespace
{

bool
write_all(int d, std::string_view bytes)
{
	while (!bytes.empty()) {
		ssize_t n = ::write(d, bytes.data(), bytes.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		bytes.remove_prefix(static_cast<std::size_t>(n));
	}
	return true;
}

// A new record file that a run cut off midway left behind, on this
// computer or another that shares the folder, is removed once it is a day
// old: no run takes that long.
void
remove_leftover(const Table &t)
{
	struct stat st {
	};
	if (lstat(t.name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
	    std::time(nullptr) - st.st_mtime <= leftover_age_seconds)
		return;
	// Gone meanwhile, or not ours to remove: it stays, harmless.
	(void)unlink(t.name.c_str());
}

// 64 bits from the system's random source; where it has none, from the
// clock, which with the exclusive create still never takes another run's
// file.
std::uint64_t
random_bits()
{
	std::uint64_t r = 0;
	if (getrandom(&r, sizeof r, 0) == sizeof r)
		return r;
	struct timespec now {
	};
	clock_gettime(CLOCK_REALTIME, &now);
	return (static_cast<std::uint64_t>(now.tv_sec) << 30U) ^
	       static_cast<std::uint64_t>(now.tv_nsec) ^
	       (static_cast<std::uint64_t>(getpid()) << 48U);
}

// The new record gets the old one's mode and, where root runs this, its
// owner and group, so that the logbook's user can still replace it; false
// where the file system refuses. Those without owners or modes (FAT, many
// shares) do, and the record holds the same bytes all the same.
bool
keep_owner_and_mode(int d, const struct stat *old)
{
	if (old == nullptr)
		return true;
	bool owner = geteuid() != 0 || fchown(d, old->st_uid, old->st_gid) == 0;
	return fchmod(d, old->st_mode & 07777) == 0 && owner;
}

// Gives an unnamed file the name temp in the current directory.
bool
link_as(int d, const std::string &temp)
{
	std::array<char, 32> proc{};
	std::snprintf(proc.data(), proc.size(), "/proc/self/fd/%d", d);
	return linkat(AT_FDCWD, proc.data(), AT_FDCWD, temp.c_str(),
	              AT_SYMLINK_FOLLOW) == 0;
}

// Writes bytes into a new file, closes it and leaves it under the name
// temp. Where the file system can, the file is made without a name and
// linked only once it is written, so that a run killed before leaves
// nothing behind; elsewhere (FAT, shares, no /proc) it is made under temp
// at once, never over anything that is there.
Replaced
write_new(const std::string &temp, std::string_view bytes,
          const struct stat *old)
{
	for (bool unnamed : {true, false}) {
		int d = unnamed ? ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
		                         0666)
		                : ::open(temp.c_str(),
		                         O_WRONLY | O_CREAT | O_EXCL |
		                             O_NOFOLLOW | O_CLOEXEC,
		                         0666);
		if (d < 0 && unnamed)
			continue;
		if (d < 0)
			return Replaced::refused;
		File f(d);
		keep_owner_and_mode(d, old);
		bool written = write_all(d, bytes);
		if (written && unnamed && !link_as(d, temp))
			continue;
		if (f.close() && written)
			return Replaced::done;
		(void)unlink(temp.c_str());
		return Replaced::not_written;
	}
	return Replaced::refused;
}

} // namespace

Replaced
replace_file(const char *name, std::string_view bytes,
             std::span<const Table> leftovers)
{
	struct stat old {
	};
	bool had_old = lstat(name, &old) == 0;
	if (!had_old && errno != ENOENT)
		return Replaced::refused;
	// Never a directory, a link or a FIFO; and a read-only record is
	// left as it is, even by root, as DOS leaves a read-only file.
	if (had_old && (!S_ISREG(old.st_mode) || !writable(old)))
		return Replaced::refused;
	for (const Table &t : leftovers)
		remove_leftover(t);
	std::string temp;
	Replaced r = Replaced::refused;
	// Another run's new file of the same name, however unlikely, is
	// never touched: a new name instead.
	do {
		temp = new_record_name(name, random_bits());
		r = write_new(temp, bytes, had_old ? &old : nullptr);
	} while (r == Replaced::refused && errno == EEXIST);
	if (r != Replaced::done)
		return r;
	// One step: whoever reads the record sees the old one or the new
	// one, and every other name of the old file keeps its bytes. The
	// common Linux file systems keep a rename over an old file in order
	// with the data written before it, so there is no sync.
	if (rename(temp.c_str(), name) != 0) {
		(void)unlink(temp.c_str());
		return Replaced::refused;
	}
	return Replaced::done;
}

} // namespace sys
