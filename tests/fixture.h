// What the end-to-end tests share: the program under test (the native
// jahrfix, or jahrfix.exe under wine), a fresh scratch data directory for
// each test, stamps set and read in a zone with daylight saving, and the
// program's texts as the program under test writes them.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <vector>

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

	// A run as nobody: the program under test copied into a scratch
	// folder that every user may enter, as the build folder need not be.
	Child as_nobody();

	// Every table keeps its content and size, whatever the run did.
	void expect_tables_intact(const std::vector<std::string> &names);

	std::string dir;

      private:
	std::vector<std::string> scratch_;
};
