#include "child.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

int
decode(int wstatus)
{
	if (WIFEXITED(wstatus))
		return WEXITSTATUS(wstatus);
	return 128 + WTERMSIG(wstatus);
}

// Everything the child needs, made before the fork: a child of a process
// with threads must not allocate.
struct Exec {
	std::string binary;
	std::string dir;
	std::vector<std::pair<int, rlim_t>> limits;
	std::vector<int> closed;
	uid_t user;
	std::vector<gid_t> groups;
	std::vector<int> ignored;
	std::vector<std::string> strings;
	std::vector<char *> argv;
	std::vector<char *> envp;

	Exec(std::string d, const Child &c)
	    : binary(c.binary), dir(std::move(d)), limits(c.limits),
	      closed(c.closed), user(c.user), groups(c.groups),
	      ignored(c.ignored)
	{
		strings.push_back(c.program.empty() ? c.binary : c.program);
		strings.insert(strings.end(), c.args.begin(), c.args.end());
		std::size_t nargs = strings.size();
		for (char **e = environ; *e != nullptr; e++) {
			std::string_view var(*e);
			bool replaced = false;
			for (const std::string &add : c.env)
				replaced |= var.substr(0, var.find('=') + 1) ==
				            add.substr(0, add.find('=') + 1);
			if (!replaced)
				strings.emplace_back(var);
		}
		strings.insert(strings.end(), c.env.begin(), c.env.end());
		for (std::size_t i = 0; i < strings.size(); i++)
			(i < nargs ? argv : envp).push_back(strings[i].data());
		argv.push_back(nullptr);
		envp.push_back(nullptr);
	}

	[[noreturn]] void run() const
	{
		for (int fd : closed)
			close(fd);
		if (user != 0 && geteuid() == 0 &&
		    (setgroups(groups.size(), groups.data()) != 0 ||
		     setgid(user) != 0 || setuid(user) != 0))
			_exit(126);
		for (const auto &[resource, value] : limits) {
			struct rlimit rl = {value, value};
			if (setrlimit(resource, &rl) != 0)
				_exit(126);
			// A file-size limit must make the write fail, not
			// end the program.
			if (resource == RLIMIT_FSIZE)
				std::signal(SIGXFSZ, SIG_IGN);
		}
		// The harness ignores SIGPIPE for itself (see run()); the
		// program starts with it at its default, as from a shell,
		// unless the case ignores it.
		std::signal(SIGPIPE, SIG_DFL);
		for (int sig : ignored)
			std::signal(sig, SIG_IGN);
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		execve(binary.c_str(), argv.data(), envp.data());
		_exit(127);
	}
};

} // namespace

Result
run(const std::string &dir, const Child &c)
{
	int in[2];
	int out[2];
	int err[2];
	if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
	    pipe2(err, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe: " << std::strerror(errno);
		return {};
	}
	// A reader that has gone before the program writes: nobody holds
	// the pipe's other end, neither here nor in the child.
	if (c.err_unread) {
		close(err[0]);
		err[0] = -1;
	}
	Exec e(dir, c);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(c.stdin_fd >= 0 ? c.stdin_fd : in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		e.run();
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	// Small inputs only: they fit in the pipe at once. A program that
	// ends without reading its input may be gone before the write,
	// which then fails with EPIPE instead of ending the harness.
	std::signal(SIGPIPE, SIG_IGN);
	if (!c.input.empty() &&
	    write(in[1], c.input.data(), c.input.size()) < 0 && errno != EPIPE)
		ADD_FAILURE() << "write to child: " << std::strerror(errno);
	close(in[1]);

	Result r;
	struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *into[2] = {&r.out, &r.err};
	auto deadline = std::chrono::steady_clock::now() +
	                std::chrono::milliseconds(guard_ms);
	int open = err[0] >= 0 ? 2 : 1;
	while (open > 0) {
		auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(
		        deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0 ||
		    poll(fds, 2, static_cast<int>(left.count())) == 0) {
			ADD_FAILURE() << c.binary << " did not end; killed";
			kill(pid, SIGKILL);
			break;
		}
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[4096];
			ssize_t n = read(fds[i].fd, buf, sizeof buf);
			if (n > 0) {
				into[i]->append(buf,
				                static_cast<std::size_t>(n));
				continue;
			}
			close(fds[i].fd);
			fds[i].fd = -1;
			open--;
		}
	}
	for (auto &f : fds)
		if (f.fd >= 0)
			close(f.fd);
	int wstatus = 0;
	waitpid(pid, &wstatus, 0);
	r.status = decode(wstatus);
	return r;
}

bool
same_settings(const struct termios &a, const struct termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
	       a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
	       std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

namespace
{

// One look at what the program does: its state letter (R running, S
// asleep, T stopped, Z ended), whether it is asleep in a read of the
// terminal with no signal left for it to take, and how many reads it has
// made to their end.
struct Look {
	char state = '?';
	bool reading = false;
	unsigned long reads = 0;
};

Look
look_at(pid_t pid)
{
	Look l;
	std::string proc = "/proc/" + std::to_string(pid);
	std::ifstream stat(proc + "/stat");
	std::string line;
	std::getline(stat, line);
	// The name in parentheses may hold blanks; the state follows it.
	std::size_t close = line.rfind(')');
	if (close == std::string::npos || close + 2 >= line.size())
		return l;
	l.state = line[close + 2];
	bool pending = false;
	std::ifstream status(proc + "/status");
	while (std::getline(status, line))
		if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
			pending |= line.find_first_not_of("0\t ", 7) !=
			           std::string::npos;
	// Asleep in a system call: its number and arguments; read(0, ...).
	std::ifstream call(proc + "/syscall");
	long number = -1;
	std::string fd;
	call >> number >> fd;
	l.reading =
	    !pending && l.state == 'S' && number == SYS_read && fd == "0x0";
	std::ifstream io(proc + "/io");
	while (std::getline(io, line))
		if (line.starts_with("syscr: "))
			l.reads = std::stoul(line.substr(7));
	return l;
}

} // namespace

PtyRun::PtyRun(const std::string &dir, Child c, bool raw)
{
	// Wider than the longest text with a long program path; on a
	// terminal without a size, wine's console would be 80 columns wide.
	struct winsize size = {};
	size.ws_row = 25;
	size.ws_col = 400;
	int slave = -1;
	if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
		ADD_FAILURE() << "openpty: " << std::strerror(errno);
		return;
	}
	terminal_ = ttyname(slave) != nullptr ? ttyname(slave) : "";
	if (raw) {
		struct termios t {
		};
		if (tcgetattr(slave, &t) == 0)
			cfmakeraw(&t);
		if (tcsetattr(slave, TCSANOW, &t) != 0)
			ADD_FAILURE()
			    << "raw terminal: " << std::strerror(errno);
	}
	if (tcgetattr(slave, &at_start_) != 0)
		ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
	fcntl(master_, F_SETFD, FD_CLOEXEC);
	fcntl(slave, F_SETFD, FD_CLOEXEC);
	// A terminal that can clear its screen, unless the case gives one.
	if (std::ranges::none_of(c.env, [](const std::string &e) {
		    return e.starts_with("TERM=");
	    }))
		c.env.emplace_back("TERM=xterm");
	Exec e(dir, c);
	pid_ = fork();
	if (pid_ == 0) {
		setsid();
		ioctl(slave, TIOCSCTTY, 0);
		dup2(slave, 0);
		dup2(slave, 1);
		dup2(slave, 2);
		e.run();
	}
	close(slave);
}

PtyRun::~PtyRun()
{
	if (pid_ > 0 && status_ < 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	close(master_);
}

int
PtyRun::open_terminal() const
{
	int fd = open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		ADD_FAILURE() << terminal_ << ": " << std::strerror(errno);
	return fd;
}

std::string
PtyRun::read_until(std::string_view marker, int ms)
{
	std::string got;
	auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (got.find(marker) == std::string::npos) {
		auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(
		        deadline - std::chrono::steady_clock::now());
		struct pollfd p = {master_, POLLIN, 0};
		if (left.count() <= 0 ||
		    poll(&p, 1, static_cast<int>(left.count())) <= 0)
			break;
		char buf[4096];
		ssize_t n = read(master_, buf, sizeof buf);
		if (n <= 0)
			break;
		got.append(buf, static_cast<std::size_t>(n));
	}
	return got;
}

std::string
PtyRun::read_rest()
{
	// Once nobody holds the terminal's other side, a read gives what is
	// left and then fails (EIO): that is the end of the output.
	std::string got = read_until("\x01\x02never\x03");
	struct pollfd p = {master_, POLLIN, 0};
	if (poll(&p, 1, 0) == 0)
		ADD_FAILURE()
		    << "the terminal is still held after " << guard_ms << " ms";
	return got;
}

void
PtyRun::type(std::string_view keys) const
{
	if (write(master_, keys.data(), keys.size()) < 0)
		ADD_FAILURE() << "typing: " << std::strerror(errno);
}

bool
PtyRun::press(std::string_view keys)
{
	if (!reads_each_key())
		return false;
	type(keys);
	return true;
}

std::string
PtyRun::type_line(std::string_view text, std::string_view keys)
{
	std::string shown = read_until(text);
	if (shown.find(text) == std::string::npos) {
		ADD_FAILURE() << "the text before the wait did not come: "
		              << testing::PrintToString(shown);
		return shown;
	}
	type(keys);
	// The terminal echoes what it gathers for the line; a control key
	// (the line's end, Ctrl+D) shows as something else or not at all.
	const auto *control = std::ranges::find_if(
	    keys, [](char k) { return k >= 0 && k < 0x20; });
	std::string_view echo =
	    keys.substr(0, static_cast<std::size_t>(control - keys.begin()));
	if ((settings().c_lflag & ECHO) != 0 && !echo.empty()) {
		std::string more = read_until(echo);
		if (more.find(echo) == std::string::npos)
			ADD_FAILURE() << "no echo of the keys: "
			              << testing::PrintToString(more);
		shown += more;
	}
	return shown;
}

void
PtyRun::signal(int sig) const
{
	kill(pid_, sig);
}

bool
PtyRun::ended()
{
	int wstatus = 0;
	if (status_ < 0 && waitpid(pid_, &wstatus, WNOHANG) == pid_)
		status_ = decode(wstatus);
	return status_ >= 0;
}

int
PtyRun::wait(int ms)
{
	auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (!ended()) {
		if (std::chrono::steady_clock::now() > deadline)
			return -1;
		usleep(1000);
	}
	return status_;
}

After
PtyRun::take(std::string_view keys) const
{
	// A read ends only once the keys are there: the count of reads
	// tells the program's next read from the one that waited for them.
	if (settle() != After::reading)
		return After::ended;
	unsigned long before = look_at(pid_).reads;
	type(keys);
	return settle(before + 1);
}

After
PtyRun::settle(unsigned long reads) const
{
	auto deadline = std::chrono::steady_clock::now() +
	                std::chrono::milliseconds(guard_ms);
	for (;;) {
		// Only looked at, not reaped: an ended program is a zombie
		// until wait() takes its status.
		Look l = look_at(pid_);
		if (status_ >= 0 || l.state == 'Z' || l.state == '?')
			return After::ended;
		if (l.state == 'T')
			return After::stopped;
		if (l.reading && l.reads >= reads)
			return After::reading;
		if (std::chrono::steady_clock::now() > deadline) {
			ADD_FAILURE() << "the program neither reads the "
			                 "terminal nor ends (state "
			              << l.state << ")";
			return After::reading;
		}
		usleep(1000);
	}
}

bool
PtyRun::reads_each_key()
{
	auto deadline = std::chrono::steady_clock::now() +
	                std::chrono::milliseconds(guard_ms);
	while ((settings().c_lflag & (ICANON | ECHO)) != 0) {
		if (ended())
			return false;
		if (std::chrono::steady_clock::now() > deadline) {
			ADD_FAILURE() << "the terminal still waits for lines";
			return false;
		}
		usleep(1000);
	}
	return true;
}

struct termios
PtyRun::settings() const
{
	struct termios t {
	};
	int fd = open_terminal();
	if (fd >= 0 && tcgetattr(fd, &t) != 0)
		ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
	if (fd >= 0)
		close(fd);
	return t;
}

int
PtyRun::pending_input() const
{
	int n = 0;
	int fd = open_terminal();
	if (fd >= 0 && ioctl(fd, FIONREAD, &n) != 0)
		ADD_FAILURE() << "FIONREAD: " << std::strerror(errno);
	if (fd >= 0)
		close(fd);
	return n;
}
