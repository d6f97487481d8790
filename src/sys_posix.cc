// Linux and other POSIX systems.
#include "sys.h"

#include "stamp.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(time_t) == 8,
              "tables and stamps need 64-bit offsets, inode numbers and "
              "times (_FILE_OFFSET_BITS=64, _TIME_BITS=64)");

namespace sys
{

namespace
{

void
put(int fd, std::string_view bytes)
{
	while (!bytes.empty()) {
		ssize_t n = ::write(fd, bytes.data(), bytes.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return; // a console that cannot be written to stops
			        // nothing
		bytes.remove_prefix(static_cast<std::size_t>(n));
	}
}

int
fd_of(Stream s)
{
	return s == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
}

// The codeset written in the name of the user's locale: "ISO-8859-1"
// of "de_DE.ISO-8859-1@euro".
std::string_view
codeset_in_name()
{
	const char *loc = nullptr;
	for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
		loc = std::getenv(var);
		if (loc != nullptr && *loc != '\0')
			break;
	}
	if (loc == nullptr)
		return {};
	std::string_view name = loc;
	std::size_t dot = name.find('.');
	if (dot == std::string_view::npos)
		return {};
	name.remove_prefix(dot + 1);
	return name.substr(0, name.find('@'));
}

// The codeset of the user's locale, upper case, without '-' and '_', in
// out: as the C library knows it ("de_DE" is ISO-8859-1 without saying
// so), or where that locale is not installed, as its name says. Nothing
// is allocated, so that a text can still be shown when memory has run out.
std::string_view
locale_codeset(std::span<char> out)
{
	std::size_t n = 0;
	auto take = [&](std::string_view named) {
		for (char c : named) {
			if (c == '-' || c == '_')
				continue;
			if (n == out.size())
				return;
			out[n++] = c >= 'a' && c <= 'z'
			               ? static_cast<char>(c - 'a' + 'A')
			               : c;
		}
	};
	if (std::setlocale(LC_CTYPE, "") != nullptr) {
		take(nl_langinfo(CODESET));
		// Nothing else of the run may follow the locale.
		std::setlocale(LC_CTYPE, "C");
	} else {
		take(codeset_in_name());
	}
	return {out.data(), n};
}

// The one non-ASCII character of the texts, "ü", in the user's codeset:
// UTF-8 unless the locale names a single-byte codeset that has it.
std::string_view
umlaut_u()
{
	static const std::string_view u = [] {
		std::array<char, 32> buf{};
		std::string_view cs = locale_codeset(buf);
		if (cs == "ISO88591" || cs == "ISO885915")
			return std::string_view("\xfc");
		if (cs == "CP437" || cs == "IBM437" || cs == "CP850" ||
		    cs == "IBM850")
			return std::string_view("\x81");
		return std::string_view("\xc3\xbc");
	}();
	return u;
}

int
read_byte(char &c)
{
	for (;;) {
		ssize_t n = ::read(STDIN_FILENO, &c, 1);
		if (n < 0 && errno == EINTR)
			continue;
		return static_cast<int>(n);
	}
}

// The terminal's settings while a key is awaited, and the way back: on
// leaving the wait, and when a signal ends the program during it.
struct termios saved_termios;
volatile std::sig_atomic_t raw_active = 0;

extern "C" void
restore_and_die(int sig)
{
	if (raw_active != 0)
		tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
	std::signal(sig, SIG_DFL);
	std::raise(sig);
}

// The signals whose default action does not end the program: those that
// stop it or let it go on, those it takes no notice of, and SIGKILL and
// SIGSTOP, which nothing can catch. Every other signal that the system
// has ends it, the real-time ones included, which the C library numbers
// only at run time.
constexpr int non_ending_signals[] = {SIGKILL, SIGSTOP, SIGTSTP,
                                      SIGTTIN, SIGTTOU, SIGCONT,
                                      SIGCHLD, SIGURG,  SIGWINCH};

bool
ends_the_program(int sig)
{
	return std::ranges::find(non_ending_signals, sig) ==
	       std::end(non_ending_signals);
}

int
highest_signal()
{
#ifdef SIGRTMAX
	return SIGRTMAX;
#else
	return NSIG - 1;
#endif
}

class RawTerminal
{
      public:
	RawTerminal()
	{
		if (tcgetattr(STDIN_FILENO, &saved_termios) != 0)
			return;
		struct sigaction sa {
		};
		sa.sa_handler = restore_and_die;
		sigemptyset(&sa.sa_mask);
		for (int sig = 1; sig <= highest_signal(); sig++) {
			struct sigaction &old = old_actions_.at(sig);
			// A number that the system refuses (the C library
			// keeps a few below the real-time signals for itself)
			// is left be; one that the caller ignores (nohup, or
			// SIGPIPE, which the run ignores) stays ignored.
			if (!ends_the_program(sig) ||
			    sigaction(sig, nullptr, &old) != 0 ||
			    old.sa_handler == SIG_IGN ||
			    sigaction(sig, &sa, nullptr) != 0)
				continue;
			caught_.at(sig) = true;
		}
		struct termios raw = saved_termios;
		raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		raw_active = 1;
		// Refused, the key is read as a line: still a wait, with echo.
		(void)tcsetattr(STDIN_FILENO, TCSANOW, &raw);
	}
	RawTerminal(const RawTerminal &) = delete;
	RawTerminal &operator=(const RawTerminal &) = delete;
	~RawTerminal()
	{
		if (raw_active == 0)
			return;
		// Flushing drops the rest of the key: an arrow or function
		// key sends several bytes, which must not reach the shell
		// after the program ends. Where the terminal refuses that,
		// its settings at least come back.
		if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios) != 0)
			(void)tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
		raw_active = 0;
		for (int sig = 1; sig <= highest_signal(); sig++)
			if (caught_.at(sig))
				sigaction(sig, &old_actions_.at(sig), nullptr);
	}

      private:
	std::array<struct sigaction, NSIG> old_actions_{};
	std::array<bool, NSIG> caught_{};
};

} // namespace

bool
guard_standard_streams()
{
	for (int d = STDIN_FILENO; d <= STDERR_FILENO; d++) {
		if (fcntl(d, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free number is d itself: the ones below are open.
		if (::open("/dev/null", O_RDWR | O_NOCTTY) != d)
			return false;
	}
	// A reader that has gone (jahrfix 2>&1 | head -n 3) must not end
	// the run halfway: the write fails with EPIPE instead, and the
	// tables after it are still stamped and the record written.
	return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

std::vector<std::string>
arguments(int argc, char *argv[])
{
	return {argv, argv + argc};
}

void
write_text(Stream s, std::string_view cp437)
{
	for (;;) {
		std::size_t u = cp437.find('\x81');
		put(fd_of(s), cp437.substr(0, u));
		if (u == std::string_view::npos)
			return;
		put(fd_of(s), umlaut_u());
		cp437.remove_prefix(u + 1);
	}
}

void
write_name(Stream s, std::string_view name)
{
	put(fd_of(s), name);
}

void
clear_screen()
{
	if (isatty(STDOUT_FILENO) == 0)
		return;
	const char *term = std::getenv("TERM");
	if (term != nullptr && std::strcmp(term, "dumb") == 0)
		return;
	put(STDOUT_FILENO, "\x1b[H\x1b[2J");
}

void
key_wait()
{
	char c = 0;
	if (isatty(STDIN_FILENO) == 0) {
		read_byte(c);
		return;
	}
	RawTerminal raw;
	read_byte(c);
}

namespace
{

bool
has_enter(const char *bytes, std::size_t n)
{
	return std::memchr(bytes, '\n', n) != nullptr ||
	       std::memchr(bytes, '\r', n) != nullptr;
}

} // namespace

void
line_wait()
{
	char c = 0;
	if (isatty(STDIN_FILENO) == 0) {
		read_byte(c);
		return;
	}
	// The terminal hands over the line at ENTER; take all of it, so
	// that nothing the user typed is left for the shell afterwards.
	char line[512];
	for (;;) {
		ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
		if (n < 0 && errno == EINTR)
			continue;
		// A terminal left without CR-to-LF translation delivers
		// ENTER as a carriage return.
		if (n <= 0 || has_enter(line, static_cast<std::size_t>(n)))
			return;
	}
}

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

bool
writable(const struct stat &st)
{
	// A table whose owner may not write it is read-only, as DOS
	// sees it, even for root.
	return (st.st_mode & S_IWUSR) != 0;
}

bool
is_table_name(const char *name)
{
	std::size_t len = std::strlen(name);
	if (len < 5 || name[0] == '.')
		return false;
	const char *ext = name + len - 4;
	return ext[0] == '.' && std::tolower(ext[1]) == 'd' &&
	       std::tolower(ext[2]) == 'b' && std::tolower(ext[3]) == 'f';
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
find_tables(std::string_view record)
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
		if (new_record_pid(e->d_name, record)) {
			l.leftovers.push_back({e->d_name, e->d_type});
			continue;
		}
		if (!is_table_name(e->d_name))
			continue;
		unsigned char type = entry_type(dir.get(), e);
		if (type != DT_DIR)
			l.tables.push_back({e->d_name, type});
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
	struct timespec times[2] = {{0, UTIME_OMIT},
	                            {static_cast<time_t>(t.value), 0}};
	return futimens(fd(f), times) == 0;
}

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

// Whether the run that left a new record behind has ended: no process
// has its number now, or this run has it (the number came round again).
bool
run_has_ended(unsigned long pid)
{
	if (pid == static_cast<unsigned long>(getpid()))
		return true;
	// No process of this system has such a number.
	if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX))
		return true;
	return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void
remove_leftover(const Table &t, std::string_view record)
{
	auto pid = new_record_pid(t.name, record);
	struct stat st {
	};
	if (!pid || !run_has_ended(*pid) || lstat(t.name.c_str(), &st) != 0 ||
	    !S_ISREG(st.st_mode))
		return;
	// Gone meanwhile, or not ours to remove: it stays, harmless.
	(void)unlink(t.name.c_str());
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
		remove_leftover(t, name);
	std::string temp =
	    new_record_name(name, static_cast<unsigned long>(getpid()));
	Replaced r = write_new(temp, bytes, had_old ? &old : nullptr);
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
