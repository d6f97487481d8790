// Linux and other POSIX systems: the files. The settings file, the listing
// of the tables, and their stamps in the system's time.
#include "sys.h"

#include "listing.h"
#include "posix/internal.h"
#include "stamp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(time_t) == 8,
              "tables and stamps need 64-bit offsets, inode numbers and "
              "times (_FILE_OFFSET_BITS=64, _TIME_BITS=64)");

namespace sys
{

File::~File()
{
	if (handle_ >= 0)
		::close(static_cast<int>(handle_));
}

bool
File::close()
{
	int fd = static_cast<int>(handle_);
	handle_ = -1;
	return ::close(fd) == 0;
}

namespace
{

struct CloseDir {
	void operator()(DIR *d) const { closedir(d); }
};

int
fd(const File &f)
{
	return static_cast<int>(f.handle());
}

int
open_flags(const char *name, int flags)
{
	return ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
}

// Opens name and keeps it only if it is a regular file for which want()
// holds.
template <typename Want>
std::optional<File>
open_regular(const char *name, int flags, Want want)
{
	int d = open_flags(name, flags);
	if (d < 0)
		return std::nullopt;
	File f(d);
	struct stat st {
	};
	if (fstat(d, &st) != 0 || !S_ISREG(st.st_mode) || !want(st))
		return std::nullopt;
	return f;
}

// Takes name as the one found where none was found before: of two
// spellings of a name, the emulator takes the one listed first, and so
// does the logbook in it.
void
take_first(std::string_view name, std::optional<std::string> &found)
{
	if (!found)
		found = name;
}

// What the entry is (DT_REG, DT_DIR, ...): as the listing says, or where
// it does not say, as the entry itself shows; DT_UNKNOWN if it is gone.
unsigned char
entry_type(DIR *dir, const struct dirent *e)
{
	if (e->d_type != DT_UNKNOWN)
		return e->d_type;
	struct stat st {
	};
	if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return DT_UNKNOWN;
	return IFTODT(st.st_mode);
}

// A DOS stamp holds 1980 to 2107; a file outside that range shows as the
// nearest end, as on a DOS disk.
Ftime
ftime_from(const struct tm &tm)
{
	int year = tm.tm_year + 1900;
	if (year < 1980)
		return pack_ftime(0, 0, 0, 1, 1, 0);
	if (year > 2107)
		return pack_ftime(29, 59, 23, 31, 12, 127);
	return pack_ftime(tm.tm_sec / 2, tm.tm_min, tm.tm_hour, tm.tm_mday,
	                  tm.tm_mon + 1, year - 1980);
}

} // namespace

Opened
open_settings(const char *name)
{
	int d = open_flags(name, O_RDONLY);
	if (d < 0) {
		// Nothing there, or a socket or a device without a driver:
		// no settings file. Anything else is one that cannot be read.
		return {std::nullopt,
		        errno == ENOENT || errno == ENOTDIR || errno == ENXIO};
	}
	File f(d);
	struct stat st {
	};
	if (fstat(d, &st) != 0)
		return {};
	if (!S_ISREG(st.st_mode))
		return {std::nullopt, true};
	return {std::move(f), false};
}

std::optional<Ftime>
get_stamp(const File &f)
{
	struct stat st {
	};
	struct tm tm {
	};
	if (fstat(fd(f), &st) != 0 || localtime_r(&st.st_mtime, &tm) == nullptr)
		return std::nullopt;
	return ftime_from(tm);
}

std::int64_t
file_length(const File &f)
{
	struct stat st {
	};
	if (fstat(fd(f), &st) != 0)
		return -1;
	return st.st_size;
}

std::optional<std::size_t>
read_at(const File &f, std::uint64_t offset, std::span<unsigned char> block)
{
	std::size_t got = 0;
	while (got < block.size()) {
		ssize_t n =
		    ::pread(fd(f), block.data() + got, block.size() - got,
		            static_cast<off_t>(offset + got));
		if (n < 0 && errno == EINTR)
			continue;
		// Only a read of nothing is the end; a bad sector or a
		// share that went away is an error.
		if (n < 0)
			return std::nullopt;
		if (n == 0)
			break;
		got += static_cast<std::size_t>(n);
	}
	return got;
}

Listing
list_folder(std::string_view settings, std::string_view record)
{
	Listing l;
	std::unique_ptr<DIR, CloseDir> dir(opendir("."));
	if (!dir) {
		l.complete = false;
		return l;
	}
	for (;;) {
		// Only errno tells the end of the listing from a failure.
		errno = 0;
		const struct dirent *e = readdir(dir.get());
		if (e == nullptr) {
			l.complete = errno == 0;
			break;
		}
		std::string_view name = e->d_name;
		unsigned char type = e->d_type;
		switch (kind_of(name, type == DT_DIR, name.starts_with('.'),
		                settings, record)) {
		case Kind::settings:
			take_first(name, l.settings);
			break;
		case Kind::record:
			take_first(name, l.record);
			break;
		case Kind::leftover:
			l.leftovers.push_back({e->d_name, type});
			break;
		case Kind::table:
			// Where the listing does not say what an entry is
			// (XFS without ftype, some shares), a look at it.
			if (type == DT_UNKNOWN)
				type = entry_type(dir.get(), e);
			if (type != DT_DIR)
				l.tables.push_back({e->d_name, type});
			break;
		case Kind::other:
			break;
		}
	}
	return l;
}

std::string
shown_name(const Table &t)
{
	return t.name;
}

std::optional<File>
open_table(const Table &t)
{
	// Never open what is not a regular file: opening a device or a FIFO
	// can have effects of its own. The check after the open is the one
	// that counts.
	if (t.listed != DT_REG)
		return std::nullopt;
	return open_regular(t.name.c_str(), O_RDWR | O_NOFOLLOW, writable);
}

std::optional<Stamp>
system_stamp(const Ftime &ft)
{
	struct tm want {
	};
	want.tm_year = static_cast<int>(ft.ft_year()) + 80;
	want.tm_mon = static_cast<int>(ft.ft_month()) - 1;
	want.tm_mday = static_cast<int>(ft.ft_day());
	want.tm_hour = static_cast<int>(ft.ft_hour());
	want.tm_min = static_cast<int>(ft.ft_min());
	want.tm_sec = static_cast<int>(ft.ft_tsec() * 2);
	want.tm_isdst = -1;
	struct tm norm = want;
	time_t t = mktime(&norm);
	// mktime moves a time that the clock skips (the hour lost to
	// daylight saving) or a day that the month lacks; never stamp a
	// time other than the one asked for.
	if (t == static_cast<time_t>(-1) || norm.tm_year != want.tm_year ||
	    norm.tm_mon != want.tm_mon || norm.tm_mday != want.tm_mday ||
	    norm.tm_hour != want.tm_hour || norm.tm_min != want.tm_min ||
	    norm.tm_sec != want.tm_sec)
		return std::nullopt;
	return Stamp{t};
}

bool
set_stamp(const File &f, Stamp t)
{
	// The access time given as it is, never left out: exfat-fuse on a
	// stick and fusefat answer "done" to a write time set without one
	// and keep the old.
	struct stat st {
	};
	if (fstat(fd(f), &st) != 0)
		return false;
	struct timespec times[2] = {st.st_atim,
	                            {static_cast<time_t>(t.value), 0}};
	if (futimens(fd(f), times) != 0 || fstat(fd(f), &st) != 0)
		return false;
	return st.st_mtim.tv_sec == static_cast<time_t>(t.value);
}

} // namespace sys
