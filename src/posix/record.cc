// Linux and other POSIX systems: the record's steps. A new file made
// without a name where the file system can and linked once written, the
// rename, the write in place, the leftovers, and the run's work synced to
// the disk. No step waits for another program or takes a lock: a file
// another program has open is no hindrance here.
#include "sys.h"

#include "posix/internal.h"
#include "record_name.h"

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
#include <unistd.h>

namespace sys
{

// The old record as the look saw it, and its name, by which a new file's
// extended attributes and label are compared with its own.
struct Seen {
	struct stat st;
	std::string name;
};

// A new file for the record. Made without a name where the file system
// can, so that a run killed before it is written leaves nothing behind;
// elsewhere (FAT, shares, no /proc) under its name at once.
struct NewFile {
	std::optional<File> file;
	std::string name;
	const Seen *old = nullptr;
	bool unnamed = false;
	bool named = false;  // there under `name`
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
	// Gone meanwhile, or not ours to remove: it stays, harmless.
	if (n->named && !n->placed)
		(void)unlink(n->name.c_str());
	delete n; // NOLINT(cppcoreguidelines-owning-memory)
}

namespace
{

// Whether the disk or the quota has no room left for a new file, its
// bytes or its name.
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

// What a failed open of a new file says.
Result
not_made(int err)
{
	if (err == EEXIST)
		return Result::exists;
	if (no_room(err))
		return Result::no_room;
	return refused_here(err) ? Result::held : Result::refused;
}

// Gives an unnamed file the name in the current directory.
bool
link_as(int d, const std::string &name)
{
	std::array<char, 32> proc{};
	std::snprintf(proc.data(), proc.size(), "/proc/self/fd/%d", d);
	return linkat(AT_FDCWD, proc.data(), AT_FDCWD, name.c_str(),
	              AT_SYMLINK_FOLLOW) == 0;
}

// Opens the new file, without a name where asked and the file system
// can, else under its name, never over anything there; and makes it like
// the old record.
Result
create(NewFile &m, bool unnamed)
{
	int d = -1;
	if (unnamed) {
		d = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
		if (d < 0 && refused_here(errno))
			return not_made(errno);
		unnamed = d >= 0;
	}
	if (d < 0)
		d = ::open(m.name.c_str(),
		           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
		           0666);
	if (d < 0)
		return not_made(errno);
	m.file.emplace(d);
	m.unnamed = unnamed;
	m.named = !unnamed;
	if (m.old != nullptr &&
	    (!made_alike(d, m.old->st) || !same_label(m.old->name.c_str(), d)))
		return Result::unsupported;
	return Result::done;
}

// Writes the bytes into the new file and syncs them: on the disk before
// the rename makes it the record, as XFS and others put the rename in
// their journal first, and a power cut would leave an empty record.
Result
written(NewFile &m, std::string_view bytes)
{
	int d = static_cast<int>(m.file->handle());
	if (!write_all(d, bytes) || fsync(d) != 0)
		return no_room(errno) ? Result::no_room : Result::not_written;
	return Result::done;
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

// Whether a sync that failed with err failed because the file system
// cannot sync that way (a share, FUSE, a folder opened only by its path):
// the syncs before it stand. Any other error is data not written.
bool
cannot_sync(int err)
{
	return err == EINVAL || err == ENOTSUP || err == ENOSYS ||
	       err == EROFS || err == EBADF;
}

} // namespace

Result
look_at_record(const char *name, OldRecord &old)
{
	struct stat st {
	};
	if (lstat(name, &st) != 0)
		return errno == ENOENT ? Result::absent : Result::refused;
	// A file whose owner may not write it is read-only, even for root.
	if (!S_ISREG(st.st_mode) || !writable(st))
		return Result::refused;
	old.reset(
	    new Seen{st, name}); // NOLINT(cppcoreguidelines-owning-memory)
	return Result::done;
}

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

bool
append_only_folder()
{
	struct statx st {
	};
	return statx(AT_FDCWD, ".", 0, STATX_TYPE, &st) == 0 &&
	       (st.stx_attributes & STATX_ATTR_APPEND) != 0;
}

std::optional<std::uint64_t>
random_bits()
{
	std::uint64_t r = 0;
	if (getrandom(&r, sizeof r, 0) == sizeof r)
		return r;
	// Without a random source, the clock: with the exclusive create it
	// still never takes another run's file.
	struct timespec now {
	};
	clock_gettime(CLOCK_REALTIME, &now);
	return (static_cast<std::uint64_t>(now.tv_sec) << 30U) ^
	       static_cast<std::uint64_t>(now.tv_nsec) ^
	       (static_cast<std::uint64_t>(getpid()) << 48U);
}

Result
make_new(const std::string &name, const Seen *old, NewRecord &made)
{
	made.reset();
	if (old != nullptr && !can_be_made_alike(old->name.c_str(), old->st))
		return Result::unsupported;
	// NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
	made.reset(new NewFile{std::nullopt, name, old});
	return create(*made, true);
}

Result
write_new(NewRecord &made, std::string_view bytes)
{
	NewFile &m = *made;
	Result r = written(m, bytes);
	if (r == Result::done && m.unnamed &&
	    !link_as(static_cast<int>(m.file->handle()), m.name)) {
		// No name to be had for it (no /proc): made anew under it.
		m.file.reset();
		r = create(m, false);
		if (r == Result::done)
			r = written(m, bytes);
	}
	if (r != Result::done)
		return r;
	m.named = true;
	if (!m.file->close())
		return no_room(errno) ? Result::no_room : Result::not_written;
	m.file.reset();
	return Result::done;
}

Result
put_in_place(NewRecord &made, const char *name)
{
	NewFile &m = *made;
	// Made under the record's own name (an append-only folder).
	if (m.name == name) {
		m.placed = true;
		return Result::done;
	}
	if (rename(m.name.c_str(), name) == 0) {
		m.placed = true;
		return Result::done;
	}
	return refused_here(errno) || errno == EBUSY ? Result::held
	                                             : Result::refused;
}

Result
write_in_place(const char *name, const Seen &old, std::string_view bytes)
{
	int d = ::open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
	                         O_CLOEXEC);
	if (d < 0)
		return errno == ENOENT ? Result::moved : Result::refused;
	File f(d);
	struct stat opened {
	};
	if (!still_the_record(d, name, old.st, opened))
		return replaced_meanwhile(name, old.st) ? Result::moved
		                                        : Result::refused;
	// Never cut to the length it has, which fusefat refuses, nor made
	// longer by setting its length, which would fill it with zeros.
	auto size = static_cast<off_t>(bytes.size());
	bool written = (opened.st_size <= size || ftruncate(d, size) == 0) &&
	               write_all(d, bytes) && fsync(d) == 0;
	return f.close() && written ? Result::done : Result::not_written;
}

// One sync of the whole file system, as btrfs writes a table's stamp out
// only with its own sync or the file system's; then the folder's own, as
// on vfat and ntfs3 the first writes without the disk's cache flush, and
// only a file's or a folder's sync sends it. Through the folder or, where
// this user may not read it, through the record.
Result
sync_written(const char *name)
{
	int d = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (d < 0)
		d = ::open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
		                     O_CLOEXEC);
	// Nothing left to sync through: the record itself is synced.
	if (d < 0)
		return Result::done;
	File f(d);
	if (syncfs(d) != 0 && !cannot_sync(errno))
		return Result::not_written;
	return fsync(d) == 0 || cannot_sync(errno) ? Result::done
	                                           : Result::not_written;
}

} // namespace sys
