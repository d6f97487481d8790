// Linux and other POSIX systems: the console. The standard streams, the
// texts in the user's codeset, the two waits and the terminal's raw mode.
#include "sys.h"

#include "posix/internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

namespace sys
{

namespace
{

void
put(int fd, std::string_view bytes)
{
	// A console that cannot be written to stops nothing.
	(void)write_all(fd, bytes);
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

} // namespace sys
