// A preload that makes the N-th call of one function of the C library fail,
// so that a test can walk every fault path of the real program:
//
//   JAHRFIX_FAIL=name:n:errno   the n-th call of name fails with errno;
//                               with "kill" for errno, the process is
//                               killed (SIGKILL) at that call instead;
//                               with "replace", the file
//                               JAHRFIX_REPLACE_FROM is renamed over
//                               JAHRFIX_REPLACE_TO just before the call,
//                               which then goes on (another run that puts
//                               its record in place at that moment);
//                               with "ignore" (futimens, ftruncate), the
//                               call answers 0 and does nothing, as a
//                               file system that says "done" to a stamp
//                               or a cut it did not make
//   JAHRFIX_FAIL_REPORT=file    the report, in the form that the Windows
//                               wrappers write too (one reader takes
//                               both): "started" at start, "fired" when
//                               the call fails, and at the end a line
//                               "name count" for every function of the
//                               table below
//   JAHRFIX_FAIL_GROW=bytes     fstat tells the first regular file it
//                               looks at (the settings file) longer by
//                               bytes (a file that shrinks while it is
//                               read)
//   JAHRFIX_NO_TYPES=1          readdir tells no entry's type, as on a file
//                               system whose listing lacks them (XFS made
//                               without ftype, some shares)
//
// The name O_TMPFILE counts the opens of a file without a name (open with
// O_TMPFILE), also counted as opens unless it is such an open that fails.
// Only calls made by the program itself count; the statically linked C++
// library is part of it. What the C library does on its own (loading the
// time zone, the locale) stays out. The functions are wrapped under every
// name that a Linux build links against: on 32-bit systems with 64-bit
// offsets and times, open64, pread64, readdir64, __fstat64_time64 and the
// like.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

extern "C" void *__libc_malloc(std::size_t size); // NOLINT

namespace
{

// The functions that can be made to fail, in the order of the report.
constexpr const char *names[] = {
    "open",
    "open64",
    "openat",
    "O_TMPFILE", // the opens of a file without a name
    "read",
    "pread",
    "pread64",
    "write",
    "close",
    "fstat",
    "fstat64",
    "__fstat64_time64",
    "lstat",
    "lstat64",
    "__lstat64_time64",
    "fstatat",
    "fstatat64",
    "__fstatat64_time64",
    "futimens",
    "__futimens64",
    "fchmod",
    "fchown",
    "fsync",
    "ftruncate",
    "ftruncate64",
    "llistxattr",
    "flistxattr",
    "lgetxattr",
    "fgetxattr",
    "statx",
    "syncfs",
    "getrandom",
    "linkat",
    "rename",
    "unlink",
    "opendir",
    "readdir",
    "readdir64",
    "closedir",
    "fcntl",
    "fcntl64",
    "__fcntl_time64",
    "isatty",
    "tcgetattr",
    "tcsetattr",
    "malloc",
};
constexpr std::size_t count = std::size(names);

std::atomic<unsigned long> calls[count];
bool ready = false;
std::size_t fail_index = count;
unsigned long fail_at = 0;
int fail_errno = EIO;
bool kill_instead = false;
bool replace_instead = false;
bool ignore_instead = false;
const char *replace_from = nullptr;
const char *replace_to = nullptr;
long long grow = 0;
bool no_types = false;
const char *report = nullptr;

// The program's own code: the address ranges of its loaded segments.
struct Range {
	std::uintptr_t from, to;
};
Range program[8];
int ranges = 0;

int
find_program(struct dl_phdr_info *info, std::size_t /*size*/, void * /*data*/)
{
	// The first object is the program itself.
	for (int i = 0; i < info->dlpi_phnum && ranges < 8; i++) {
		const auto &ph = info->dlpi_phdr[i];
		if (ph.p_type != PT_LOAD)
			continue;
		std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
		program[ranges++] = {from, from + ph.p_memsz};
	}
	return 1;
}

bool
from_program(const void *caller)
{
	auto at = reinterpret_cast<std::uintptr_t>(caller);
	for (int i = 0; i < ranges; i++)
		if (at >= program[i].from && at < program[i].to)
			return true;
	return false;
}

std::size_t
index_of(const char *name)
{
	for (std::size_t i = 0; i < count; i++)
		if (std::strcmp(names[i], name) == 0)
			return i;
	return count;
}

// Writes straight to the system: the wrapped functions must not see it.
void
append(const char *text)
{
	if (report == nullptr)
		return;
	int fd = static_cast<int>(
	    syscall(SYS_openat, AT_FDCWD, report,
	            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
	if (fd < 0)
		return;
	syscall(SYS_write, fd, text, std::strlen(text));
	syscall(SYS_close, fd);
}

__attribute__((constructor)) void
start()
{
	dl_iterate_phdr(find_program, nullptr);
	report = std::getenv("JAHRFIX_FAIL_REPORT");
	if (const char *g = std::getenv("JAHRFIX_FAIL_GROW"))
		grow = std::atoll(g);
	no_types = std::getenv("JAHRFIX_NO_TYPES") != nullptr;
	replace_from = std::getenv("JAHRFIX_REPLACE_FROM");
	replace_to = std::getenv("JAHRFIX_REPLACE_TO");
	// name:n:errno, parsed without allocating.
	static char wanted[64];
	if (const char *f = std::getenv("JAHRFIX_FAIL")) {
		std::strncpy(wanted, f, sizeof wanted - 1);
		char *n = std::strchr(wanted, ':');
		char *e = n != nullptr ? std::strchr(n + 1, ':') : nullptr;
		if (e != nullptr) {
			*n = *e = '\0';
			fail_index = index_of(wanted);
			fail_at = std::strtoul(n + 1, nullptr, 10);
			fail_errno = std::atoi(e + 1);
			kill_instead = std::strcmp(e + 1, "kill") == 0;
			replace_instead = std::strcmp(e + 1, "replace") == 0;
			ignore_instead = std::strcmp(e + 1, "ignore") == 0;
		}
	}
	append("started\n");
	ready = true;
}

__attribute__((destructor)) void
finish()
{
	for (std::size_t i = 0; i < count; i++) {
		unsigned long n = calls[i].load();
		char line[64];
		char digits[24];
		int d = 0;
		do
			digits[d++] = static_cast<char>('0' + n % 10);
		while ((n /= 10) != 0);
		std::size_t at = 0;
		for (const char *c = names[i]; *c != '\0'; c++)
			line[at++] = *c;
		line[at++] = ' ';
		while (d > 0)
			line[at++] = digits[--d];
		line[at++] = '\n';
		line[at] = '\0';
		append(line);
	}
}

// Counts a call of function i from caller; true when it is the one to
// fail, with errno set.
bool
fails(std::size_t i, const void *caller)
{
	if (!ready || !from_program(caller))
		return false;
	unsigned long n = ++calls[i];
	if (i != fail_index || n != fail_at)
		return false;
	append("fired\n");
	// A run killed at that point: the power cut, the emulator closed.
	if (kill_instead)
		syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
	if (replace_instead) {
		syscall(SYS_renameat2, AT_FDCWD, replace_from, AT_FDCWD,
		        replace_to, 0);
		return false;
	}
	errno = fail_errno;
	return true;
}

template <typename F>
F
next(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void
grown(int result, struct stat *st)
{
	static dev_t dev = 0;
	static ino_t ino = 0;
	if (result != 0 || grow == 0 || !S_ISREG(st->st_mode))
		return;
	if (ino == 0) {
		dev = st->st_dev;
		ino = st->st_ino;
	}
	if (st->st_dev == dev && st->st_ino == ino)
		st->st_size += grow;
}

} // namespace

// Each wrapper is defined under its C library name by an asm label, so
// that what the headers make of the name (fstat as __fstat64_time64 on
// armhf) does not get in the way.
#define WRAP(ret, name, params)                                                \
	extern "C" ret name##_wrapped params __asm__(#name);                   \
	extern "C" ret name##_wrapped params

#define FAIL_OR(name, fallback)                                                \
	do {                                                                   \
		static const std::size_t i = index_of(#name);                  \
		if (fails(i, __builtin_return_address(0)))                     \
			return fallback;                                       \
	} while (0)

// For the calls that a file system may answer with "done" and not make.
#define FAIL_OR_IGNORE(name)                                                   \
	do {                                                                   \
		static const std::size_t i = index_of(#name);                  \
		if (fails(i, __builtin_return_address(0)))                     \
			return ignore_instead ? 0 : -1;                        \
	} while (0)

#define OPEN_LIKE(name)                                                        \
	WRAP(int, name, (const char *path, int flags, ...))                    \
	{                                                                      \
		mode_t mode = 0;                                               \
		if ((flags & O_CREAT) != 0 ||                                  \
		    (flags & O_TMPFILE) == O_TMPFILE) {                        \
			va_list ap;                                            \
			va_start(ap, flags);                                   \
			mode = va_arg(ap, mode_t);                             \
			va_end(ap);                                            \
		}                                                              \
		if ((flags & O_TMPFILE) == O_TMPFILE)                          \
			FAIL_OR(O_TMPFILE, -1);                                \
		FAIL_OR(name, -1);                                             \
		static auto real =                                             \
		    next<int (*)(const char *, int, ...)>(#name);              \
		return real(path, flags, mode);                                \
	}
OPEN_LIKE(open)
OPEN_LIKE(open64)

WRAP(int, openat, (int dir, const char *path, int flags, ...))
{
	mode_t mode = 0;
	if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
		va_list ap;
		va_start(ap, flags);
		mode = va_arg(ap, mode_t);
		va_end(ap);
	}
	if ((flags & O_TMPFILE) == O_TMPFILE)
		FAIL_OR(O_TMPFILE, -1);
	FAIL_OR(openat, -1);
	static auto real = next<int (*)(int, const char *, int, ...)>("openat");
	return real(dir, path, flags, mode);
}

WRAP(ssize_t, read, (int fd, void *buf, std::size_t n))
{
	FAIL_OR(read, -1);
	static auto real = next<ssize_t (*)(int, void *, std::size_t)>("read");
	return real(fd, buf, n);
}

#define PREAD_LIKE(name)                                                       \
	WRAP(ssize_t, name, (int fd, void *buf, std::size_t n, off_t at))      \
	{                                                                      \
		FAIL_OR(name, -1);                                             \
		static auto real =                                             \
		    next<ssize_t (*)(int, void *, std::size_t, off_t)>(#name); \
		return real(fd, buf, n, at);                                   \
	}
PREAD_LIKE(pread)
PREAD_LIKE(pread64)

WRAP(ssize_t, write, (int fd, const void *buf, std::size_t n))
{
	FAIL_OR(write, -1);
	static auto real =
	    next<ssize_t (*)(int, const void *, std::size_t)>("write");
	return real(fd, buf, n);
}

WRAP(int, close, (int fd))
{
	FAIL_OR(close, -1);
	static auto real = next<int (*)(int)>("close");
	return real(fd);
}

// The struct stat of this build is the one that each of these names
// fills where the program calls it.
#define FSTAT_LIKE(name)                                                       \
	WRAP(int, name, (int fd, struct stat *st))                             \
	{                                                                      \
		FAIL_OR(name, -1);                                             \
		static auto real = next<int (*)(int, struct stat *)>(#name);   \
		int r = real(fd, st);                                          \
		grown(r, st);                                                  \
		return r;                                                      \
	}
FSTAT_LIKE(fstat)
FSTAT_LIKE(fstat64)
FSTAT_LIKE(__fstat64_time64)

#define LSTAT_LIKE(name)                                                       \
	WRAP(int, name, (const char *path, struct stat *st))                   \
	{                                                                      \
		FAIL_OR(name, -1);                                             \
		static auto real =                                             \
		    next<int (*)(const char *, struct stat *)>(#name);         \
		return real(path, st);                                         \
	}
LSTAT_LIKE(lstat)
LSTAT_LIKE(lstat64)
LSTAT_LIKE(__lstat64_time64)

#define FSTATAT_LIKE(name)                                                     \
	WRAP(int, name, (int dir, const char *path, struct stat *st, int f))   \
	{                                                                      \
		FAIL_OR(name, -1);                                             \
		static auto real =                                             \
		    next<int (*)(int, const char *, struct stat *, int)>(      \
		        #name);                                                \
		return real(dir, path, st, f);                                 \
	}
FSTATAT_LIKE(fstatat)
FSTATAT_LIKE(fstatat64)
FSTATAT_LIKE(__fstatat64_time64)

#define FUTIMENS_LIKE(name)                                                    \
	WRAP(int, name, (int fd, const struct timespec *times))                \
	{                                                                      \
		FAIL_OR_IGNORE(name);                                          \
		static auto real =                                             \
		    next<int (*)(int, const struct timespec *)>(#name);        \
		return real(fd, times);                                        \
	}
FUTIMENS_LIKE(futimens)
FUTIMENS_LIKE(__futimens64)

WRAP(int, fchmod, (int fd, mode_t mode))
{
	FAIL_OR(fchmod, -1);
	static auto real = next<int (*)(int, mode_t)>("fchmod");
	return real(fd, mode);
}

WRAP(int, fchown, (int fd, uid_t uid, gid_t gid))
{
	FAIL_OR(fchown, -1);
	static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
	return real(fd, uid, gid);
}

WRAP(int, fsync, (int fd))
{
	FAIL_OR(fsync, -1);
	static auto real = next<int (*)(int)>("fsync");
	return real(fd);
}

#define FTRUNCATE_LIKE(name)                                                   \
	WRAP(int, name, (int fd, off_t length))                                \
	{                                                                      \
		FAIL_OR_IGNORE(name);                                          \
		static auto real = next<int (*)(int, off_t)>(#name);           \
		return real(fd, length);                                       \
	}
FTRUNCATE_LIKE(ftruncate)
FTRUNCATE_LIKE(ftruncate64)

WRAP(ssize_t, llistxattr, (const char *path, char *list, std::size_t size))
{
	FAIL_OR(llistxattr, -1);
	static auto real =
	    next<ssize_t (*)(const char *, char *, std::size_t)>("llistxattr");
	return real(path, list, size);
}

WRAP(ssize_t, flistxattr, (int fd, char *list, std::size_t size))
{
	FAIL_OR(flistxattr, -1);
	static auto real =
	    next<ssize_t (*)(int, char *, std::size_t)>("flistxattr");
	return real(fd, list, size);
}

WRAP(ssize_t, lgetxattr,
     (const char *path, const char *name, void *value, std::size_t size))
{
	FAIL_OR(lgetxattr, -1);
	static auto real =
	    next<ssize_t (*)(const char *, const char *, void *, std::size_t)>(
	        "lgetxattr");
	return real(path, name, value, size);
}

WRAP(ssize_t, fgetxattr,
     (int fd, const char *name, void *value, std::size_t size))
{
	FAIL_OR(fgetxattr, -1);
	static auto real =
	    next<ssize_t (*)(int, const char *, void *, std::size_t)>(
	        "fgetxattr");
	return real(fd, name, value, size);
}

WRAP(int, statx,
     (int dir, const char *path, int flags, unsigned int mask,
      struct statx *st))
{
	FAIL_OR(statx, -1);
	static auto real =
	    next<int (*)(int, const char *, int, unsigned int, struct statx *)>(
	        "statx");
	return real(dir, path, flags, mask, st);
}

WRAP(int, syncfs, (int fd))
{
	FAIL_OR(syncfs, -1);
	static auto real = next<int (*)(int)>("syncfs");
	return real(fd);
}

WRAP(ssize_t, getrandom, (void *buf, std::size_t n, unsigned int flags))
{
	FAIL_OR(getrandom, -1);
	static auto real =
	    next<ssize_t (*)(void *, std::size_t, unsigned int)>("getrandom");
	return real(buf, n, flags);
}

WRAP(int, linkat,
     (int from_dir, const char *from, int to_dir, const char *to, int flags))
{
	FAIL_OR(linkat, -1);
	static auto real =
	    next<int (*)(int, const char *, int, const char *, int)>("linkat");
	return real(from_dir, from, to_dir, to, flags);
}

WRAP(int, rename, (const char *from, const char *to))
{
	FAIL_OR(rename, -1);
	static auto real = next<int (*)(const char *, const char *)>("rename");
	return real(from, to);
}

WRAP(int, unlink, (const char *path))
{
	FAIL_OR(unlink, -1);
	static auto real = next<int (*)(const char *)>("unlink");
	return real(path);
}

WRAP(DIR *, opendir, (const char *path))
{
	FAIL_OR(opendir, nullptr);
	static auto real = next<DIR *(*)(const char *)>("opendir");
	return real(path);
}

#define READDIR_LIKE(name)                                                     \
	WRAP(struct dirent *, name, (DIR * dir))                               \
	{                                                                      \
		FAIL_OR(name, nullptr);                                        \
		static auto real = next<struct dirent *(*)(DIR *)>(#name);     \
		struct dirent *e = real(dir);                                  \
		if (e != nullptr && no_types)                                  \
			e->d_type = DT_UNKNOWN;                                \
		return e;                                                      \
	}
READDIR_LIKE(readdir)
READDIR_LIKE(readdir64)

WRAP(int, closedir, (DIR * dir))
{
	FAIL_OR(closedir, -1);
	static auto real = next<int (*)(DIR *)>("closedir");
	return real(dir);
}

#define FCNTL_LIKE(name)                                                       \
	WRAP(int, name, (int fd, int cmd, ...))                                \
	{                                                                      \
		va_list ap;                                                    \
		va_start(ap, cmd);                                             \
		void *arg = va_arg(ap, void *);                                \
		va_end(ap);                                                    \
		FAIL_OR(name, -1);                                             \
		static auto real = next<int (*)(int, int, ...)>(#name);        \
		return real(fd, cmd, arg);                                     \
	}
FCNTL_LIKE(fcntl)
FCNTL_LIKE(fcntl64)
FCNTL_LIKE(__fcntl_time64)

WRAP(int, isatty, (int fd))
{
	FAIL_OR(isatty, 0);
	static auto real = next<int (*)(int)>("isatty");
	return real(fd);
}

WRAP(int, tcgetattr, (int fd, struct termios *t))
{
	FAIL_OR(tcgetattr, -1);
	static auto real = next<int (*)(int, struct termios *)>("tcgetattr");
	return real(fd, t);
}

WRAP(int, tcsetattr, (int fd, int when, const struct termios *t))
{
	FAIL_OR(tcsetattr, -1);
	static auto real =
	    next<int (*)(int, int, const struct termios *)>("tcsetattr");
	return real(fd, when, t);
}

WRAP(void *, malloc, (std::size_t size))
{
	FAIL_OR(malloc, nullptr);
	return __libc_malloc(size);
}
