// Linux and other POSIX systems: the record file, replaced by a new file
// renamed over it or written in place, the run's work synced to the disk,
// and the new files that runs cut off midway left behind.
#include "sys.h"

#include "posix/internal.h"
#include "record_name.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace sys
{

namespace
{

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

// Whether the disk or the quota has no room left for a new file, its
// bytes or its name: the old record may still take the new bytes in place,
// in the blocks it has, as DOS writes it.
bool
no_room(int err)
{
	return err == ENOSPC || err == EDQUOT;
}

// Whether the folder or the system refuses this user a new file or a
// rename there, or has no room for one more: the old record may still take
// the new bytes in place.
bool
refused_here(int err)
{
	return err == EACCES || err == EPERM || no_room(err);
}

// Whether a list of extended attribute names, as llistxattr() gives it,
// holds nothing but the SELinux label, which the system gives every new
// file from its folder. Any other (an ACL among them) a new file would
// lack or have anew.
bool
only_label(const char *names, ssize_t n)
{
	if (n < 0)
		return errno == ENOTSUP;
	std::string_view rest(names, static_cast<std::size_t>(n));
	while (!rest.empty()) {
		std::string_view one = rest.substr(0, rest.find('\0'));
		if (one != "security.selinux")
			return false;
		rest.remove_prefix(std::min(rest.size(), one.size() + 1));
	}
	return true;
}

// Whether a new file can be made exactly what the old record is: its
// owner, group and mode, which only root or the record's owner may give
// it, and no ACL or extended attribute.
bool
can_be_made_alike(const char *name, const struct stat &old)
{
	if (geteuid() != 0 && geteuid() != old.st_uid)
		return false;
	std::array<char, 1024> names{};
	return only_label(names.data(),
	                  llistxattr(name, names.data(), names.size()));
}

// Gives the new file the old record's owner, group and mode, so that
// whoever could read or replace the record still can; false where the
// system gives it something else.
bool
made_alike(int d, const struct stat &old)
{
	struct stat st {
	};
	if (fstat(d, &st) != 0)
		return false;
	// The owner first: a change of owner clears the set-id bits.
	if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
	    fchown(d, old.st_uid, old.st_gid) != 0)
		return false;
	if (fchmod(d, old.st_mode & 07777) != 0 || fstat(d, &st) != 0)
		return false;
	// Nor an ACL that the folder hands down to every new file.
	std::array<char, 1024> names{};
	return st.st_uid == old.st_uid && st.st_gid == old.st_gid &&
	       (st.st_mode & 07777) == (old.st_mode & 07777) &&
	       only_label(names.data(),
	                  flistxattr(d, names.data(), names.size()));
}

// A file's SELinux label: empty where it has none or the file system
// keeps none, none where it cannot be read.
std::optional<std::string>
label_of(ssize_t n, const char *value)
{
	if (n >= 0)
		return std::string(value, static_cast<std::size_t>(n));
	if (errno == ENODATA || errno == ENOTSUP)
		return std::string();
	return std::nullopt;
}

// Whether the new file has the label of the old record: a new file gets
// the folder's (a Samba share's record labelled for the share would lose
// its label), where the old file written in place keeps its own.
bool
same_label(const char *record, int d)
{
	constexpr const char *selinux = "security.selinux";
	std::array<char, 256> old{};
	std::array<char, 256> now{};
	auto a = label_of(lgetxattr(record, selinux, old.data(), old.size()),
	                  old.data());
	auto b =
	    label_of(fgetxattr(d, selinux, now.data(), now.size()), now.data());
	return a && b && *a == *b;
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

// What became of the new record file: written and named temp, refused,
// not written, or to be written in place of the old one instead.
enum class Made { done, refused, not_written, in_place };

// Writes bytes into a new file, made like the old record `name` where
// there is one, syncs and closes it and leaves it under the name temp.
// Where the file system can, the file is made without a name and linked
// only once it is written, so that a run killed before leaves nothing
// behind; elsewhere (FAT, shares, no /proc) it is made under temp at once,
// never over anything that is there. Where the disk or the quota has no
// room for it, it is given up for the write in place.
Made
write_new(const std::string &temp, std::string_view bytes, const char *name,
          const struct stat *old)
{
	for (bool unnamed : {true, false}) {
		int d = unnamed ? ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
		                         0666)
		                : ::open(temp.c_str(),
		                         O_WRONLY | O_CREAT | O_EXCL |
		                             O_NOFOLLOW | O_CLOEXEC,
		                         0666);
		if (d < 0 && unnamed && !refused_here(errno))
			continue;
		if (d < 0)
			return refused_here(errno) ? Made::in_place
			                           : Made::refused;
		File f(d);
		if (old != nullptr &&
		    (!made_alike(d, *old) || !same_label(name, d))) {
			if (!unnamed)
				(void)unlink(temp.c_str());
			return Made::in_place;
		}
		// On the disk before the rename makes it the record: XFS and
		// others put the rename in their journal first, and a power
		// cut would leave an empty record.
		bool written = write_all(d, bytes) && fsync(d) == 0;
		int err = written ? 0 : errno;
		bool named = !unnamed || (written && link_as(d, temp));
		if (written && !named)
			continue;
		bool closed = f.close();
		if (closed && written)
			return Made::done;
		if (!closed && written)
			err = errno;
		if (named)
			(void)unlink(temp.c_str());
		// Without an old record there is nothing to write into.
		return no_room(err) && old != nullptr ? Made::in_place
		                                      : Made::not_written;
	}
	return Made::refused;
}

// Whether the open file d is the old record, a plain file, and has no
// name but name: looked at on the open file (opened), then once more by
// the name, so that a second name given to it and taken away again while
// it was opened (another program that renames files here) cannot slip
// through.
bool
still_the_record(int d, const char *name, const struct stat &old,
                 struct stat &opened)
{
	auto same = [&](const struct stat &st) {
		return st.st_dev == old.st_dev && st.st_ino == old.st_ino &&
		       S_ISREG(st.st_mode) && st.st_nlink == 1;
	};
	struct stat named {
	};
	return fstat(d, &opened) == 0 && same(opened) &&
	       lstat(name, &named) == 0 && same(named);
}

// Whether the record is no longer the file looked at before: another run
// has put its new record in its place meanwhile, or it is gone.
bool
replaced_meanwhile(const char *name, const struct stat &old)
{
	struct stat now {
	};
	if (lstat(name, &now) != 0)
		return errno == ENOENT;
	return now.st_dev != old.st_dev || now.st_ino != old.st_ino;
}

// What became of the record: as Replaced, or found replaced by another
// run before anything was written.
enum class Step { done, refused, not_written, moved };

// Writes bytes over the old record itself, where no new file can take its
// place: opened without creating or following anything, and only while it
// is still the plain file checked before with no other name, which could
// be a table's. Never a mix of the new bytes and the old record's tail,
// wherever the run stops: a longer record is cut to the new length first
// and written only once the cut held, any other only written; never made
// longer by setting its length, which would fill it with zeros, nor cut
// to the length it has, which fusefat refuses.
Step
write_in_place(const char *name, std::string_view bytes, const struct stat &old)
{
	int d = ::open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
	                         O_CLOEXEC);
	if (d < 0)
		return errno == ENOENT ? Step::moved : Step::refused;
	File f(d);
	struct stat opened {
	};
	if (!still_the_record(d, name, old, opened))
		return replaced_meanwhile(name, old) ? Step::moved
		                                     : Step::refused;
	auto size = static_cast<off_t>(bytes.size());
	bool written = (opened.st_size <= size || ftruncate(d, size) == 0) &&
	               write_all(d, bytes) && fsync(d) == 0;
	return f.close() && written ? Step::done : Step::not_written;
}

// Whether the folder is append-only (chattr +a): it takes a new file but
// neither a rename over the record nor the removal of what it took.
bool
append_only_folder()
{
	struct statx st {
	};
	return statx(AT_FDCWD, ".", 0, STATX_TYPE, &st) == 0 &&
	       (st.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// Whether a sync that failed with err failed because the file system
// cannot sync that way (a share, FUSE, a folder opened only by its path):
// the syncs before it stand. Any other error is data not written.
bool
cannot_sync(int err)
{
	return err == EINVAL || err == ENOTSUP || err == ENOSYS ||
	       err == EROFS || err == EBADF;
}

// Once the record is in place: the whole file system written out to the
// disk, so that after status 0 a power cut leaves the tables' stamps and
// the record new. One sync of everything, as btrfs writes a table's stamp
// out only with its own sync or the file system's; then the folder's own
// sync, since on vfat and ntfs3 the first writes without the disk's cache
// flush, and only a file's or a folder's sync sends it. Through the folder
// or, where this user may not read it, through the record; false where
// the file system reports that it could not write.
bool
synced(const char *name)
{
	int d = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (d < 0)
		d = ::open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
		                     O_CLOEXEC);
	// Nothing left to sync through: the record itself is synced.
	if (d < 0)
		return true;
	File f(d);
	if (syncfs(d) != 0 && !cannot_sync(errno))
		return false;
	return fsync(d) == 0 || cannot_sync(errno);
}

// Puts the record in place, from a look at what it is now; before that,
// removes those of the leftovers that are a day old.
Step
replace_once(const char *name, std::string_view bytes,
             std::span<const Table> leftovers)
{
	struct stat old {
	};
	bool had_old = lstat(name, &old) == 0;
	if (!had_old && errno != ENOENT)
		return Step::refused;
	// Never a directory, a link or a FIFO; and a read-only record is
	// left as it is, even by root, as DOS leaves a read-only file.
	if (had_old && (!S_ISREG(old.st_mode) || !writable(old)))
		return Step::refused;
	for (const Table &t : leftovers)
		remove_leftover(t);
	bool append_only = append_only_folder();
	if (append_only && had_old)
		return write_in_place(name, bytes, old);
	if (append_only) {
		// Made under the record's name at once, never over another
		// run's record made meanwhile.
		switch (write_new(name, bytes, name, nullptr)) {
		case Made::done:
			return Step::done;
		case Made::not_written:
			return Step::not_written;
		default:
			return errno == EEXIST ? Step::moved : Step::refused;
		}
	}
	Made made = Made::in_place;
	std::string temp;
	if (!had_old || can_be_made_alike(name, old)) {
		// Another run's new file of the same name, however unlikely,
		// is never touched: a new name instead; but not for ever, where
		// a file system cuts names short and makes them all one.
		for (int tries = 0; tries < 16; tries++) {
			temp = new_record_name(name, random_bits());
			made = write_new(temp, bytes, name,
			                 had_old ? &old : nullptr);
			if (made != Made::refused || errno != EEXIST)
				break;
			// Every name taken, as where names are cut to 8.3.
			if (tries == 15)
				made = Made::in_place;
		}
	}
	if (made == Made::done) {
		// One step: whoever reads the record sees the old one or the
		// new one, and every other name of the old file keeps its
		// bytes.
		if (rename(temp.c_str(), name) == 0)
			return Step::done;
		int err = errno;
		(void)unlink(temp.c_str());
		if (!refused_here(err) && err != EBUSY)
			return Step::refused;
		made = Made::in_place;
	}
	switch (made) {
	case Made::in_place:
		return had_old ? write_in_place(name, bytes, old)
		               : Step::refused;
	case Made::not_written:
		return Step::not_written;
	default:
		return Step::refused;
	}
}

} // namespace

Replaced
replace_file(const char *name, std::string_view bytes,
             std::span<const Table> leftovers)
{
	Step step = replace_once(name, bytes, leftovers);
	// Another run (another user's, which may not make the new file)
	// replaced the record between the look and the write: a look at the
	// record it made, once, decides.
	if (step == Step::moved)
		step = replace_once(name, bytes, {});
	switch (step) {
	case Step::done:
		return synced(name) ? Replaced::done : Replaced::not_written;
	case Step::not_written:
		return Replaced::not_written;
	default:
		return Replaced::refused;
	}
}

} // namespace sys
