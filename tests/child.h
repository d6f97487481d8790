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

// Runs the child in dir; fails the test (and kills the child) when it takes
// longer than a few seconds, so a hang never stops the suite.
Result run(const std::string &dir, const Child &c);

// Whether two terminal settings are the same, flags and control keys.
bool same_settings(const struct termios &a, const struct termios &b);

class PtyRun
{
      public:
	// raw: the terminal as a program that crashed may leave it, without
	// line editing, CR-to-LF translation or signals.
	PtyRun(const std::string &dir, Child c, bool raw = false);
	PtyRun(const PtyRun &) = delete;
	PtyRun &operator=(const PtyRun &) = delete;
	~PtyRun();

	// What the program wrote until marker appeared (or ms passed).
	std::string read_until(std::string_view marker, int ms = 5000);
	// What the program writes within ms.
	std::string read_for(int ms);
	void type(std::string_view keys) const;
	void signal(int sig) const;
	// The exit status, or -1 while it is still running after ms.
	int wait(int ms);
	// Whether the program is stopped (a job stopped) within ms.
	[[nodiscard]] bool stopped(int ms) const;
	// The terminal's settings as the program sees them.
	[[nodiscard]] struct termios settings() const;
	// Bytes typed but not read by anyone.
	[[nodiscard]] int pending_input() const;

      private:
	int master_ = -1;
	int slave_ = -1;
	pid_t pid_ = -1;
	int status_ = -1;
};
