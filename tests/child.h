// Running the real jahrfix as a child process: on pipes, or on a
// pseudo-terminal for the waits.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

struct Result {
	int status = -1; // exit status, or 128 + signal
	std::string out;
	std::string err;
};

struct Child {
	std::string binary;            // the file to run
	std::vector<std::string> args; // after the program path
	std::string input;             // standard input, then its end
	std::vector<std::string> env;  // "NAME=value", added
	std::vector<std::pair<int, rlim_t>> limits; // setrlimit in the child
	std::string program;       // argv[0]; the binary's path if empty
	std::vector<int> closed;   // standard streams closed before exec
	uid_t user = 0;            // run as this user when started as root
	std::vector<gid_t> groups; // and with these groups beside its own
	std::vector<int> ignored;  // signals ignored, as nohup leaves them
	bool err_unread = false;   // standard error a pipe without a reader
	int stdin_fd = -1;         // standard input from this file, not input
};

// How long a case waits at the most for what the program must do: only a
// guard that fails a case that would hang, never a time the program is
// given. A busy machine with two cores stays well within it.
constexpr int guard_ms = 60000;

// Runs the child in dir; fails the test (and kills the child) when it does
// not end within the guard, so a hang never stops the suite.
Result run(const std::string &dir, const Child &c);

// Whether two terminal settings are the same, flags and control keys.
bool same_settings(const struct termios &a, const struct termios &b);

// What the program does with a key or a signal, once it has done it.
enum class After {
	reading, // waits for the terminal again
	stopped, // stopped as a job
	ended,
};

class PtyRun
{
      public:
	// raw: the terminal as a program that crashed may leave it, without
	// line editing, CR-to-LF translation or signals. The terminal is as
	// wide as any text of the cases: wine's console takes its width.
	PtyRun(const std::string &dir, Child c, bool raw = false);
	PtyRun(const PtyRun &) = delete;
	PtyRun &operator=(const PtyRun &) = delete;
	~PtyRun();

	// What the program wrote until marker appeared; all it wrote if
	// marker did not come within ms.
	std::string read_until(std::string_view marker, int ms = guard_ms);
	// Everything the program (and under wine its console host) wrote
	// that is not read yet, once each of them has let go of the terminal.
	std::string read_rest();
	// The only ways to type: each waits for the program's read first, so
	// that no key reaches a terminal that would echo it or keep it for
	// a line the program does not wait for.
	//
	// A key wait: types keys once the terminal gives each key at once
	// and without echo, as the key wait (or wine's console host, for
	// the program's read) sets it. False, and nothing typed, if the
	// program ended first.
	[[nodiscard]] bool press(std::string_view keys);
	// A line wait, which changes no setting of the terminal: types keys
	// only once text, the whole of what comes before the wait, has come,
	// and reads the echo of their printable start. All it read.
	std::string type_line(std::string_view text, std::string_view keys);
	void signal(int sig) const;
	// The exit status, or -1 while it is still running after ms.
	int wait(int ms = guard_ms);
	// Waits until the program has taken what it was given (a key, a
	// signal) and is back at a read of the terminal, stopped or ended;
	// for the Linux program, native or under qemu-user. With reads: only
	// once it has made that many reads to their end, all told.
	[[nodiscard]] After settle(unsigned long reads = 0) const;
	// For the Linux program on a terminal that gives each key at once
	// (raw): types keys once it reads the terminal and settles once it
	// has read them.
	[[nodiscard]] After take(std::string_view keys) const;
	// Waits until the terminal gives each key at once and echoes none:
	// the Linux program's key wait, or wine's console host, which takes
	// the terminal so for the program's first read (before, a key typed
	// is echoed and kept for a line). False if the program ended first.
	bool reads_each_key();
	// The terminal's settings as the program sees them.
	[[nodiscard]] struct termios settings() const;
	// The terminal's settings as they were before the program started:
	// a look after the start could already see the program's own.
	[[nodiscard]] const struct termios &at_start() const
	{
		return at_start_;
	}
	// Bytes typed but not read by anyone.
	[[nodiscard]] int pending_input() const;

      private:
	// The terminal's other side, opened anew: the harness keeps it
	// closed, so that the end of everyone who writes to it shows.
	[[nodiscard]] int open_terminal() const;
	[[nodiscard]] bool ended();
	void type(std::string_view keys) const;

	int master_ = -1;
	std::string terminal_;
	pid_t pid_ = -1;
	int status_ = -1;
	struct termios at_start_ {
	};
};
