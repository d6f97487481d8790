// What the end-to-end tests share: the program under test (the native
// jahrfix, or jahrfix.exe under wine), a fresh scratch data directory for
// each test, stamps set and read in a zone with daylight saving, and the
// program's texts as the program under test writes them.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.h"

// The program path as the texts show it.
extern const std::string prog;
// The texts, with prog in them, line ends and "ü" as the program under
// test writes them.
extern const std::string help_text;
extern const std::string not_found_text;
extern const std::string unreadable_text;
extern const std::string no_memory_text;
extern const std::string no_record_text;
extern const std::string no_tables_text;
extern const std::string pause_text;
extern const std::string umlaut;
// A path of this machine as the program under test takes and shows it:
// under wine on its drive Z:, with backslashes.
std::string windows_path(std::string p);
// A text as the program under test writes it: its line ends, its "ü".
std::string shown(const std::string &text);
std::string protected_text(const std::string &table,
                           const std::string &u = umlaut);

// How the program under test is started for what c asks: itself, under
// wine or under qemu-user.
Child under_test(Child c);

#ifdef JAHRFIX_WINE
// The German letters, which a folder's path may hold, and their bytes in
// the console's code page (437, as 850 has them too).
struct OemLetter {
	const char *utf8;
	char oem;
};
extern const std::vector<OemLetter> oem_letters;
// Runs c in dir as ::run does, again where wine could not start it.
Result run_under_wine(const std::string &dir, const Child &c);
// What wine's console host draws on a terminal, as text: without the
// cursor hiding and showing and the erasing to the line's end that it
// wraps around its drawing, with a cursor move to the right as the blanks
// it skips.
std::string drawn_text(const std::string &raw);
#endif

// Where qemu-user cannot carry a case, it is skipped there, with why.
#ifdef QEMU
#define SKIP_UNDER_QEMU(why) GTEST_SKIP() << "under qemu-user: " << why
#else
#define SKIP_UNDER_QEMU(why)
#endif

// The files in dir under a name of the new record's pattern: what a run
// writes before it renames it over the record.
std::set<std::string> new_record_files(const std::string &dir);
// Gives the file a stamp that many seconds before now.
void make_old(const std::string &file, std::time_t seconds);
// Sets or clears the folder's append-only attribute (chattr +a); false
// where the file system or the user cannot.
bool set_append_only(const std::string &dir, bool on);
// Clears the folder's append-only attribute again at the end, so that the
// scratch folder can be removed.
struct AppendOnly {
	std::string dir;
	bool set = false;
	~AppendOnly()
	{
		if (set)
			set_append_only(dir, false);
	}
};

// What a record's name may hold that is no file to write: each made at
// path, a link leading to target or beside it.
struct NoFile {
	const char *name;
	void (*make)(const std::string &path, const std::string &target);
};
extern const std::vector<NoFile> no_files;

// A small dBASE III table: header, one field, 0x0D, one record, 0x1A.
std::string table_bytes(const std::string &name);

// Every table starts with this stamp.
inline const char *const old_stamp = "2001-02-03 04:05:06";
// A settings file with two dates of 1999, the last one 24.12.1999.
extern const std::string winter_1999;
// A settings file of size bytes, larger than one piece read, with a date
// near its start and the one that counts near its end, at late_at.
std::string two_dates(std::size_t size, const char *early, const char *late);
std::string two_dates(std::size_t size, const char *early, const char *late,
                      std::size_t late_at);

// A socket bound at a path, for as long as it lives.
class Socket
{
      public:
	explicit Socket(const std::string &path)
	    : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
	{
		struct sockaddr_un sa {
		};
		sa.sun_family = AF_UNIX;
		EXPECT_LT(path.size(), sizeof sa.sun_path);
		std::memcpy(sa.sun_path, path.c_str(),
		            std::min(path.size() + 1, sizeof sa.sun_path));
		EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr *>(&sa),
		               sizeof sa),
		          0)
		    << path << ": " << std::strerror(errno);
	}
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;
	~Socket() { close(fd_); }

      private:
	int fd_;
};

// What a case expects of a run: its texts and exit status, always; the
// stamps of the files it names; the tables whose bytes must be as put; the
// record's bytes where it is given ("missing" for none). A case is a row
// of these, compared whole by Jahrfix::expect.
// Every field has its own default, so that a row names only what it
// expects beyond an empty, silent run with status 0.
struct Outcome {
	std::string out{};
	std::string err{};
	int status = 0;
	std::map<std::string, std::string> stamps{};
	std::vector<std::string> intact{};
	std::optional<std::string> record{};

	bool operator==(const Outcome &) const = default;
};
// The one stamp for each of names, as a row expects it of many tables.
std::map<std::string, std::string>
each_stamped(const std::vector<std::string> &names, const std::string &stamp);

// Each field, as a failing comparison shows it.
std::ostream &operator<<(std::ostream &os, const Outcome &o);

class Jahrfix : public ::testing::Test
{
      protected:
	void SetUp() override;
	void TearDown() override;

	std::string make_scratch();
	[[nodiscard]] std::string path(const std::string &name) const;
	void put(const std::string &name, const std::string &bytes,
	         const char *stamp = old_stamp);
	void put_table(const std::string &name);
	void settings(const std::string &bytes, const char *stamp);
	// Stamps are local time, "YYYY-MM-DD hh:mm:ss".
	void set_stamp(const std::string &name, const char *stamp);
	[[nodiscard]] std::string stamp(const std::string &name) const;
	// The file's bytes, or "missing".
	[[nodiscard]] std::string bytes(const std::string &name) const;

	// Runs the program under test in dir.
	Result run(std::vector<std::string> args = {}, std::string input = "");
	Result run_with(Child c);

#ifdef JAHRFIX_WINE
	// Sets DOS attributes the way a Windows user does.
	void attrib(const std::string &flags, const std::string &name);
	// The DOS attributes of a file of the data folder, as attrib shows
	// them: "A" for archive, "AH" with hidden, "AS" with system.
	std::string attributes(const std::string &name);
	// Wine's cmd.exe with these arguments. By its full path: a bare "cmd"
	// is started through wine's start.exe, which reports a failed start
	// in words of its own.
	static Child cmd_exe(std::vector<std::string> args);
	// cmd.exe running a batch file of these lines (each ending in CR LF),
	// with the program under test's path in JAHRFIX_EXE: cmd takes no
	// quotes that wine passes it on its command line, and the environment
	// holds every letter where the batch file is read in the console's
	// code page.
	Child batch_run(const std::string &lines);
#endif

	// A run as nobody: the program under test copied into a scratch
	// folder that every user may enter, as the build folder need not be.
	Child as_nobody();

	// Every table keeps its content and size, whatever the run did.
	void expect_tables_intact(const std::vector<std::string> &names);

	// What r and the folder show of what want names: its texts and
	// status, the stamps and record, and those tables of want.intact
	// that are as put.
	[[nodiscard]] Outcome outcome_of(const Result &r,
	                                 const Outcome &want) const;
	// The one comparison of a run with what the case expects of it. A
	// failure names the case's line, not this one, so that two runs of a
	// case are told apart.
	void expect(const Result &r, const Outcome &want,
	            const char *file = __builtin_FILE(),
	            int line = __builtin_LINE()) const
	{
		testing::ScopedTrace here(file, line, "the run compared here");
		EXPECT_EQ(outcome_of(r, want), want);
	}

	std::string dir;

      private:
	std::vector<std::string> scratch_;
};
