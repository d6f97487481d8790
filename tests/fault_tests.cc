// Every call that the program makes on files, folders, the terminal and
// memory, made to fail in turn: the same run again and again with the
// N-th call of one function failing (the preload fail_nth.so), N = 1, 2,
// ... until the run no longer makes an N-th call. After each, the files
// must be whole and the user must have been told. And the cases that only
// a failing call can show.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fault_walk.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace
{

// The name that the build links against for a function of the C library:
// on 32-bit armhf with 64-bit offsets and times, most have another.
std::string
linked(const std::string &function)
{
#ifdef JAHRFIX_ARMHF
	static const std::map<std::string, std::string> names = {
	    {"open", "open64"},
	    {"pread", "pread64"},
	    {"fstat", "__fstat64_time64"},
	    {"lstat", "__lstat64_time64"},
	    {"futimens", "__futimens64"},
	    {"ftruncate", "ftruncate64"},
	    {"readdir", "readdir64"},
	    {"fcntl", "__fcntl_time64"}};
	auto n = names.find(function);
	if (n != names.end())
		return n->second;
#endif
	return function;
}

// The functions that the program calls on files, folders, the terminal
// and memory.
std::vector<std::string>
listed_functions(bool as_root, bool unnamed_files)
{
	std::vector<std::string> f;
	for (const char *name :
	     {"open",      "read",       "pread",      "write",     "close",
	      "fstat",     "lstat",      "futimens",   "fchmod",    "fsync",
	      "ftruncate", "llistxattr", "flistxattr", "getrandom", "rename",
	      "unlink",    "opendir",    "readdir",    "closedir",  "fcntl",
	      "isatty",    "tcgetattr",  "tcsetattr",  "malloc",    "lgetxattr",
	      "fgetxattr", "statx",      "syncfs"})
		f.push_back(linked(name));
	// Only root gives the new record another user's group; only a file
	// system with unnamed files links one.
	if (as_root)
		f.emplace_back("fchown");
	if (unnamed_files)
		f.emplace_back("linkat");
	return f;
}

// The error a failing call gets: what the system gives such a call.
int
error_for(const std::string &function)
{
	if (function == "write")
		return ENOSPC;
	if (function.starts_with("open") && function != "opendir")
		return EACCES;
	if (function == "malloc")
		return ENOMEM;
	return EIO;
}

// Whether text is made of the program's own warnings and pause only.
bool
own_warnings(std::string_view text, const std::vector<std::string> &tables)
{
	std::vector<std::string> pieces = {no_tables_text, pause_text};
	for (const std::string &t : tables)
		pieces.push_back(protected_text(t));
	return made_of(text, pieces);
}

bool
own_fatal_text(const std::string &text)
{
	return text.empty() || text == unreadable_text ||
	       text == no_memory_text || text == not_found_text ||
	       text == no_record_text;
}

// What a run with a failing call left behind.
struct Outcome {
	Result result;
	Report report;
	bool terminal_as_it_was = true;
};

class Faults : public FaultWalk
{
      protected:
	void SetUp() override
	{
		FaultWalk::SetUp();
		if (std::string_view(FAIL_PRELOAD).empty())
			GTEST_SKIP() << "no preload for this build (beside "
			                "the sanitizers, whose runtime must "
			                "be loaded first)";
		// LD_PRELOAD takes blanks and colons as separators: the
		// preload goes where the path holds neither.
		std::string d = make_scratch();
		preload_ = d + "/fail_nth.so";
		fs::copy_file(FAIL_PRELOAD, preload_);
		report_ = d + "/report";
	}

	// The program under test with the n-th call of function failing (n 0:
	// none), in a zone of its own and the C locale.
	Child failing(Child c, const std::string &function, unsigned long n)
	{
		std::error_code ec;
		fs::remove(report_, ec);
		c.env.push_back("LD_PRELOAD=" + preload_);
		c.env.push_back("JAHRFIX_FAIL_REPORT=" + report_);
		c.env.emplace_back("TZ=CET-1CEST,M3.5.0,M10.5.0/3");
		c.env.emplace_back("LC_ALL=C");
		if (n > 0)
			c.env.push_back("JAHRFIX_FAIL=" + function + ":" +
			                std::to_string(n) + ":" +
			                std::to_string(error_for(function)));
		return c;
	}

	Result run_failing(Child c, const std::string &function,
	                   unsigned long n)
	{
		return run_with(failing(std::move(c), function, n));
	}

	// A run on a file system that refuses files without a name (a FAT
	// stick, an SMB or NFS share): the first such open fails.
	Result run_without_unnamed_files()
	{
		Child c = failing(Child{}, "", 0);
		c.env.push_back("JAHRFIX_FAIL=O_TMPFILE:1:" +
		                std::to_string(EOPNOTSUPP));
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		return r;
	}

	// A data directory for the scenario: three tables, an old record and
	// what a run cut off long ago left behind.
	void prepare(Scenario s)
	{
		prepare_folder(s);
		// Not the mode a new file gets, so that a new record not made
		// like the old one shows.
		ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0640), 0);
		// Where the run may, a new record is made like the old one and
		// renamed over it: here another group's record, which only
		// root may give a new file. With an attribute of the user's
		// that no new file has, the old record is written in place.
		if (s == Scenario::completed && geteuid() == 0) {
			ASSERT_EQ(chown(path("Q84OS2.DAT").c_str(), 0, 1), 0);
		}
		if (s == Scenario::warnings) {
			ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(),
			                   "user.note", "x", 1, 0),
			          0);
		}
		ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &record_before_), 0);
	}

	// Whether the record still has the owner, group and mode it had:
	// whoever could read or replace it still can.
	void expect_record_kept_as_it_was()
	{
		struct stat st {
		};
		ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, record_before_.st_uid);
		EXPECT_EQ(st.st_gid, record_before_.st_gid);
		EXPECT_EQ(st.st_mode, record_before_.st_mode);
	}

	// Whether the record now is another file than before: renamed over
	// the old one, not written into it.
	bool record_renamed()
	{
		struct stat st {
		};
		return stat(path("Q84OS2.DAT").c_str(), &st) == 0 &&
		       st.st_ino != record_before_.st_ino;
	}

	Outcome run_scenario(Scenario s, const std::string &function,
	                     unsigned long n)
	{
		Outcome r;
		if (s != Scenario::fatal_on_terminal) {
			Child c;
			c.input = s == Scenario::warnings ? "\n" : "";
			r.result = run_failing(c, function, n);
			r.report = read_report(report_);
			return r;
		}
		TerminalRun t = run_to_a_key(
		    dir, under_test(failing(Child{}, function, n)), true);
		r.result.status = t.status;
		r.terminal_as_it_was = t.terminal_as_it_was;
		std::string shown = t.shown;
		// What the terminal shows, as the program wrote it.
		for (std::size_t at;
		     (at = shown.find("\r\n")) != std::string::npos;)
			shown.replace(at, 2, "\n");
		if (shown.starts_with("\x1b[H\x1b[2J"))
			shown.erase(0, 7);
		if (shown.ends_with("x") || shown.ends_with("x\n"))
			shown.erase(shown.rfind('x'));
		r.result.out = shown;
		r.report = read_report(report_);
		return r;
	}

	// The files after a run with a failing call: every table whole and
	// either stamped or not, the old record or the new one; a run that
	// ends with status 0 has done its whole job or said what it could
	// not do; everything said is the program's own.
	void check(Scenario s, const std::string &function, const Outcome &r)
	{
		const Result &res = r.result;
		bool all_stamped = expect_files_whole(s, res);
		std::string record = bytes("Q84OS2.DAT");
		expect_record_kept_as_it_was();
		if (s == Scenario::fatal_on_terminal) {
			// The fatal text's status, never a crash's.
			EXPECT_EQ(res.status, 1);
			EXPECT_TRUE(r.terminal_as_it_was);
			EXPECT_EQ(record, old_record);
			// A failing write can take away a piece of any text.
			if (function != "write") {
				EXPECT_TRUE(own_fatal_text(res.out))
				    << testing::PrintToString(res.out);
			}
			return;
		}
		if (res.status == 0) {
			EXPECT_EQ(record, new_record);
		}
		// A write that fails can take away any text.
		expect_unstamped_named(
		    s, res, no_tables_text,
		    [](const std::string &t) { return protected_text(t); },
		    function == "write");
		// Memory that runs out ends the run with the program's own
		// text; only one that it can do without (the C++ library's
		// reserve, taken before the program starts) changes nothing.
		if (function == "malloc") {
			std::string usual =
			    s == Scenario::warnings
			        ? protected_text("b.dbf") + pause_text
			        : "";
			EXPECT_TRUE(res.status == 0
			                ? all_stamped && res.err == usual
			                : res.out == no_memory_text)
			    << testing::PrintToString(res.out);
		}
		// A failing write can take away a piece of any text.
		if (function != "write") {
			EXPECT_TRUE(own_fatal_text(res.out))
			    << testing::PrintToString(res.out);
			EXPECT_TRUE(own_warnings(res.err, tables))
			    << testing::PrintToString(res.err);
		}
	}

	std::string preload_;
	std::string report_;
	struct stat record_before_ {
	};
};

// After a run with a failing call: none of the run's own new files is
// left, and the one that a run cut off long ago left (before) is gone
// once the record is replaced, unless the call that failed is one that
// finds it (the listing), looks at it or removes it.
void
expect_no_new_record_left(const std::string &dir,
                          const std::set<std::string> &before,
                          const std::string &function, bool replaced)
{
	std::set<std::string> left = new_record_files(dir);
	for (const std::string &name : left)
		EXPECT_TRUE(before.contains(name)) << name << " left behind";
	const std::set<std::string> finding = {
	    linked("opendir"), linked("readdir"), linked("lstat"), "unlink"};
	if (replaced && !finding.contains(function)) {
		EXPECT_TRUE(left.empty())
		    << *left.begin() << " of an ended run left";
	}
}

bool
has_unnamed_files(const std::string &dir)
{
	int d = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
	if (d < 0)
		return false;
	close(d);
	return true;
}

TEST_F(Faults, EveryCallThatFailsLeavesTheFilesWholeAndTheUserTold)
{
	std::vector<std::string> listed =
	    listed_functions(geteuid() == 0, has_unnamed_files(dir));
	std::map<std::string, unsigned long> tried;
	for (const NamedScenario &each : scenarios) {
		Scenario s = each.scenario;
		const char *name = each.name;
		for (const std::string &function : listed) {
			tried[function] += each_call([&](unsigned long n) {
				SCOPED_TRACE(testing::Message()
				             << name << ", call " << n << " of "
				             << function << " fails");
				prepare(s);
				std::set<std::string> before =
				    new_record_files(dir);
				Outcome r = run_scenario(s, function, n);
				if (!r.report.fired)
					return false;
				check(s, function, r);
				expect_no_new_record_left(dir, before, function,
				                          bytes("Q84OS2.DAT") ==
				                              new_record);
				return true;
			});
			ASSERT_FALSE(HasFailure());
		}
	}
	expect_each_tried(listed, tried);
}

TEST_F(Faults, WithoutUnnamedFilesTheRecordIsWrittenUnderItsNewName)
{
	// A FAT stick, an SMB or NFS share: the file system refuses a file
	// without a name, and the new record gets its name at once. Renamed
	// over the old record, it takes its place as a new file; where there
	// was none, it is a file like any other the user makes.
	mode_t mask = umask(022);
	umask(mask);
	for (bool had_record : {true, false}) {
		SCOPED_TRACE(had_record ? "an old record" : "no record yet");
		prepare(Scenario::completed);
		struct stat old {
		};
		ASSERT_EQ(lstat(path("Q84OS2.DAT").c_str(), &old), 0);
		if (!had_record) {
			ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
		}
		std::set<std::string> before = new_record_files(dir);
		Result r = run_without_unnamed_files();
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		for (const std::string &t : tables)
			EXPECT_EQ(stamp(t), new_stamp) << t;
		expect_tables_intact(tables);
		expect_no_new_record_left(dir, before, "", true);
		struct stat st {
		};
		ASSERT_EQ(lstat(path("Q84OS2.DAT").c_str(), &st), 0);
		if (had_record) {
			EXPECT_NE(st.st_ino, old.st_ino) << "written in place";
			EXPECT_EQ(st.st_mode & 07777, 0640);
		} else {
			EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
		}
	}
}

TEST_F(Faults, WithoutUnnamedFilesANewFileUnlikeTheRecordIsNotLeft)
{
	// The folder hands down an ACL that the record lacks: the new file,
	// made under its name at once, is given up and removed, and the old
	// record is written in place.
	prepare(Scenario::completed);
	if (std::system(("setfacl -d -m u:65534:--- '" + dir + "'").c_str()) !=
	    0)
		GTEST_SKIP() << "no default ACL can be set here (acl)";
	std::set<std::string> before = new_record_files(dir);
	Result r = run_without_unnamed_files();
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
	expect_no_new_record_left(dir, before, "", true);
}

TEST_F(Faults, TheRecordIsRenamedWhereTheFolderAllowsAndWrittenInPlaceElse)
{
	// Renamed, a record is never mixed after a power cut; so it is
	// renamed wherever a new file can be had and be like the old one.
	// A disk or quota without room for one more file, or a record whose
	// attributes cannot be read, leaves only the old file to write into;
	// so does a rename refused as a busy or protected name is. A link of
	// the unnamed new file refused, it is made under its name instead.
	struct Case {
		std::string function;
		int error;
		bool renamed;
	} const cases[] = {
	    {"rename", EBUSY, false},
	    {"rename", EPERM, false},
	    {"linkat", EIO, true},
	    {"O_TMPFILE", EIO, true}, // made under its name instead
	    {"O_TMPFILE", ENOSPC, false},
	    {"O_TMPFILE", EDQUOT, false},
	    {"llistxattr", ENOTSUP, true}, // a FAT stick: no attributes
	    {"llistxattr", EIO, false},
	    // A full disk or quota at any step of the new file: given up,
	    // and the old record takes the bytes in the blocks it has.
	    {"write", ENOSPC, false},
	    {"write", EDQUOT, false},
	    {"fsync", ENOSPC, false},
	    {"fsync", EDQUOT, false},
	    {"linkat", ENOSPC, true}, // made under its name instead
	    {"rename", ENOSPC, false},
	    // A label that cannot be compared keeps the record where it is;
	    // a file system without labels has none to lose.
	    {"lgetxattr", EIO, false},
	    {"fgetxattr", EIO, false},
	    {"fgetxattr", ENOTSUP, true},
	    // Whether the folder is append-only cannot be had: tried as
	    // any other.
	    {"statx", ENOSYS, true},
	    // A file system that cannot sync itself as a whole (a share):
	    // what it synced of the record stands.
	    {"syncfs", EINVAL, true},
	    {"syncfs", ENOTSUP, true},
	    {"syncfs", ENOSYS, true},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.function + " " + std::to_string(k.error));
		prepare(Scenario::completed);
		std::set<std::string> before = new_record_files(dir);
		Child c = failing(Child{}, "", 0);
		c.env.push_back("JAHRFIX_FAIL=" + k.function +
		                ":1:" + std::to_string(k.error));
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		EXPECT_EQ(record_renamed(), k.renamed);
		expect_record_kept_as_it_was();
		expect_no_new_record_left(dir, before, "", true);
	}
}

TEST_F(Faults, ARunKilledWhileTheRecordIsWrittenLeavesItOldOrNewAndWhole)
{
	// Killed at each call of the functions that write the record (and
	// so also at their calls before it): the record is the old one or
	// the new one, and beside it at most the new one under its own name,
	// whole wherever it was written without a name first.
	bool unnamed = has_unnamed_files(dir);
	std::vector<std::string> functions = {
	    linked("lstat"), linked("open"), "O_TMPFILE", "fchmod",
	    "write",         "close",        "rename",    "unlink"};
	if (geteuid() == 0)
		functions.emplace_back("fchown");
	if (unnamed)
		functions.emplace_back("linkat");
	std::map<std::string, unsigned long> tried;
	for (const std::string &function : functions) {
		for (unsigned long n = 1;; n++) {
			SCOPED_TRACE(testing::Message()
			             << "killed at call " << n << " of "
			             << function);
			prepare(Scenario::completed);
			std::set<std::string> before = new_record_files(dir);
			Child c = failing(Child{}, "", 0);
			c.env.push_back("JAHRFIX_FAIL=" + function + ":" +
			                std::to_string(n) + ":kill");
			Result r = run_with(c);
			if (!read_report(report_).fired)
				break;
			tried[function]++;
			EXPECT_EQ(r.status, 128 + SIGKILL);
			expect_tables_intact(tables);
			for (const std::string &t : tables) {
				std::string st = stamp(t);
				EXPECT_TRUE(st == old_stamp || st == new_stamp)
				    << t;
			}
			std::string record = bytes("Q84OS2.DAT");
			EXPECT_TRUE(record == old_record ||
			            record == new_record)
			    << testing::PrintToString(record);
			std::vector<std::string> left;
			for (const std::string &name : new_record_files(dir))
				if (!before.contains(name))
					left.push_back(name);
			EXPECT_LE(left.size(), 1U);
			if (unnamed && !left.empty()) {
				EXPECT_EQ(bytes(left[0]), new_record)
				    << left[0] << " is not whole";
			}
			ASSERT_FALSE(HasFailure());
		}
	}
	std::cerr << "calls killed at, per function:";
	for (const std::string &function : functions) {
		std::cerr << " " << function << " " << tried[function];
		EXPECT_GT(tried[function], 0U) << function << " never reached";
	}
	std::cerr << "\n";
}

TEST_F(Faults, AReadThatFailsIsNoEndOfTheSettingsFile)
{
	// The last piece read first fails (a bad sector, a share gone):
	// the date near the start must not be taken for the last one.
	settings(two_dates(600 << 10, "01.01.2024", "07.03.2024"),
	         "2024-03-15 18:05:33");
	put_table("a.dbf");
	Child c;
	c.input = "x";
	Result r = run_failing(c, linked("pread"), 1);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.out, unreadable_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Faults, ARecordNotOnTheDiskIsNeverPutInPlace)
{
	// The new record cannot be written out to the disk: were it renamed
	// over the old one first, a power cut would leave an empty record.
	// In place, the old record is all there is, and the status says
	// that it may be mixed.
	for (bool in_place : {false, true}) {
		SCOPED_TRACE(in_place ? "in place" : "renamed");
		for (const auto &e : fs::directory_iterator(dir))
			fs::remove_all(e.path());
		settings(winter_1999, "1999-06-30 18:05:47");
		put_table("a.dbf");
		put("Q84OS2.DAT", "01.01.1990 00:00");
		if (in_place) {
			ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(),
			                   "user.note", "x", 1, 0),
			          0);
		}
		Result r = run_failing({}, "fsync", 1);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 255);
		if (!in_place) {
			EXPECT_EQ(bytes("Q84OS2.DAT"), "01.01.1990 00:00");
		}
		EXPECT_EQ(new_record_files(dir), std::set<std::string>{});
		EXPECT_EQ(stamp("a.dbf"), new_stamp);
	}
}

TEST_F(Faults, AListingThatBreaksOffIsSaid)
{
	// The listing fails at its last entry (".", "..", the settings file
	// and three tables come before): the tables listed are stamped, and
	// the user learns that there may be more.
	settings(winter_1999, "1999-06-30 18:05:47");
	for (const std::string &t : tables)
		put_table(t);
	Child c;
	c.input = "\n";
	Result r = run_failing(c, linked("readdir"), 6);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.err, no_tables_text + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(
	    std::ranges::count_if(
	        tables, [&](const auto &t) { return stamp(t) == new_stamp; }),
	    2);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
	expect_tables_intact(tables);
}

TEST_F(Faults, ClosedStandardErrorWithoutANullDeviceEndsTheRunAtOnce)
{
	// Standard error closed, and /dev/null cannot be opened in its
	// place: a table would take descriptor 2 and receive the warnings.
	settings("LETZT 31.02.1999", "1999-07-20 18:05:00");
	put_table("a.dbf");
	Child c;
	c.closed = {2};
	c.input = "\n";
	Result r = run_failing(c, linked("open"), 1);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	expect_tables_intact({"a.dbf"});
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Faults, ASettingsFileThatShrinksIsSearchedAsFarAsItReaches)
{
	// The length taken is 100 KiB more than the content still holds, as
	// when the logbook shortens the file meanwhile: the read from the
	// end comes short, and what was read must be the part searched, with
	// the file's own year first and 1996 after it, as ever.
	struct Case {
		const char *name;
		const char *early;
		const char *late;
		const char *record;
		const char *stamp;
	} cases[] = {
	    {"the date nearest the end", "01.01.1999", "24.12.1999",
	     "24.12.1999 18:05", "1999-12-24 18:05:00"},
	    {"the own year before a later 1996", "24.12.1999", "01.01.1996",
	     "24.12.1999 18:05", "1999-12-24 18:05:00"},
	    {"1996 where the own year misses", "01.01.1996", "03.03.1996",
	     "03.03.1996 18:05", "1996-03-03 18:05:00"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		settings(two_dates(300 << 10, k.early, k.late),
		         "1999-06-30 18:05:47");
		put_table("a.dbf");
		Child c;
		c.env = {"JAHRFIX_FAIL_GROW=102400"};
		Result r = run_failing(c, "", 0);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(stamp("a.dbf"), k.stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), k.record);
	}
}

TEST_F(Faults, NothingPastWhatWasReadOfAShrunkSettingsFileIsSearched)
{
	// The memory for the 100 KiB that the file no longer holds comes
	// filled with the digit 2 (glibc's perturb byte 205 gives 0x32),
	// and 2222 is asked for: a sweep over it would find 22.22.2222.
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Child c;
	c.args = {"2222"};
	c.input = "x";
	c.env = {"JAHRFIX_FAIL_GROW=102400",
	         "GLIBC_TUNABLES=glibc.malloc.perturb=205"};
	Result r = run_failing(c, "", 0);
	EXPECT_EQ(r.out, not_found_text);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Faults, AStampOrLengthThatCannotBeTakenLeavesNothingToGoBy)
{
	// The settings file opens, but its stamp (whose year is searched
	// for) or its length cannot be taken: it is unreadable, not short
	// of memory, and no year is made up. The first fstat is the open's
	// own look at what it opened.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (unsigned long n : {2UL, 3UL}) {
		SCOPED_TRACE(n == 2 ? "the stamp" : "the length");
		Child c;
		c.input = "x";
		Result r = run_failing(c, linked("fstat"), n);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.out, unreadable_text);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	}
}

TEST_F(Faults, OnATerminalAFailingReadEndsTheWait)
{
	// The terminal cannot be read (it went away, or the job reads from
	// the background): the wait ends at once, with no key to wait for,
	// the fatal text's, the pause's and the help's alike.
	struct Case {
		const char *what;
		const char *settings_stamp;
		std::vector<std::string> args;
		const char *shown;
		int status;
	} const cases[] = {
	    {"fatal text", "2000-01-05 07:05:00", {}, "Programmabbruch!", 1},
	    {"pause", "1999-06-30 18:05:47", {}, "Weiter mit <ENTER>", 0},
	    {"help", "1999-06-30 18:05:47", {"h"}, "Weiter mit <ENTER>", 0},
	};
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		settings(winter_1999, k.settings_stamp);
		Child c;
		c.args = k.args;
		PtyRun p(dir, under_test(failing(c, "read", 1)));
		struct termios before = p.at_start();
		p.read_until(k.shown);
		EXPECT_EQ(p.wait(), k.status) << "the wait went on";
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_TRUE(same_settings(before, p.settings()));
	}
}

TEST_F(Faults, OnATerminalARecordThatCannotBeReplacedWaitsForAKey)
{
	// The rename fails as on a share that went away: the old record
	// stands, and the user is told and has the time to read it.
	prepare(Scenario::completed);
	std::set<std::string> files_before = new_record_files(dir);
	Child c = failing(Child{}, "", 0);
	c.env.push_back("JAHRFIX_FAIL=rename:1:" + std::to_string(EIO));
	PtyRun p(dir, under_test(c));
	struct termios before = p.at_start();
	std::string shown = p.read_until("Programmabbruch!");
	EXPECT_NE(shown.find("Kann Q84OS2.DAT nicht erstellen!"),
	          std::string::npos)
	    << shown;
	ASSERT_TRUE(p.reads_each_key());
	EXPECT_EQ(p.settle(), After::reading)
	    << "the key wait ended without a key";
	ASSERT_TRUE(p.press("x"));
	EXPECT_EQ(p.wait(), 1);
	EXPECT_TRUE(same_settings(before, p.settings()));
	EXPECT_EQ(bytes("Q84OS2.DAT"), old_record);
	EXPECT_FALSE(record_renamed());
	expect_no_new_record_left(dir, files_before, "", true);
	for (const std::string &t : tables)
		EXPECT_EQ(stamp(t), new_stamp) << t;
}

TEST_F(Faults, ARecordWhoseCloseFailsIsNotWritten)
{
	// A share reports at the close that the bytes did not reach the
	// disk: the new record is not put in place, and the status says so.
	prepare(Scenario::completed);
	std::set<std::string> before = new_record_files(dir);
	Result ok = run_failing({}, "", 0);
	ASSERT_EQ(ok.status, 0);
	// The record's close is the last one of the run but the folder's,
	// opened to sync the disk once the record is in place.
	unsigned long closes = read_report(report_).calls["close"];
	ASSERT_GT(closes, 1U);
	prepare(Scenario::completed);
	Result r = run_failing({}, "close", closes - 1);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(bytes("Q84OS2.DAT"), old_record);
	expect_no_new_record_left(dir, before, "", false);
}

TEST_F(Faults, ASettingsFileThatCannotBeLookedAtCannotBeRead)
{
	// Each look at the open settings file (what it is, its stamp, its
	// length) that fails: nothing to go by, and the user is told so.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (unsigned long n = 1; n <= 3; n++) {
		SCOPED_TRACE(n);
		Child c;
		c.input = "x";
		Result r = run_failing(c, linked("fstat"), n);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.out, unreadable_text);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	}
}

TEST_F(Faults, ARecordThatCannotBeLookedAtIsLeftAsItIs)
{
	// What the record is cannot be found out: it might be a link or
	// another user's file, so nothing takes its place, and the user is
	// told.
	prepare(Scenario::completed);
	Child c;
	c.input = "x";
	Result r = run_failing(c, linked("lstat"), 1);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.out, no_record_text);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(bytes("Q84OS2.DAT"), old_record);
	for (const std::string &t : tables)
		EXPECT_EQ(stamp(t), new_stamp) << t;
}

TEST_F(Faults, AListingWithoutTypesStillTellsTablesFromTheRest)
{
	// A file system whose listing tells no entry's type: each entry is
	// looked at itself. The tables are stamped, a folder is passed over,
	// a FIFO and a link are named, as anywhere else.
	settings(winter_1999, "1999-06-30 18:05:47");
	for (const std::string &t : tables)
		put_table(t);
	ASSERT_EQ(mkdir(path("dir.dbf").c_str(), 0755), 0);
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0644), 0);
	ASSERT_EQ(symlink("a.dbf", path("link.dbf").c_str()), 0);
	Child c = failing(Child{}, "", 0);
	c.env.emplace_back("JAHRFIX_NO_TYPES=1");
	c.input = "\n";
	Result r = run_with(c);
	EXPECT_EQ(r.err, protected_text("fifo.dbf") +
	                     protected_text("link.dbf") + pause_text);
	EXPECT_EQ(r.status, 0);
	for (const std::string &t : tables)
		EXPECT_EQ(stamp(t), new_stamp) << t;
	expect_tables_intact(tables);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
}

} // namespace

namespace
{

TEST_F(Faults, AFullDiskWithoutAnOldRecordEndsAsBefore)
{
	// Nothing to write into: no room for the new file's entry is the
	// no-record text, no room for its bytes status 255 without a text,
	// and no file is left.
	struct Case {
		const char *function;
		int error;
		int status;
	} const cases[] = {
	    {"O_TMPFILE", ENOSPC, 1},
	    {"write", ENOSPC, 255},
	    {"fsync", EDQUOT, 255},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(std::string(k.function) + " " +
		             std::to_string(k.error));
		prepare(Scenario::completed);
		ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
		std::set<std::string> before = new_record_files(dir);
		Child c = failing(Child{}, "", 0);
		c.input = "x";
		c.env.push_back("JAHRFIX_FAIL=" + std::string(k.function) +
		                ":1:" + std::to_string(k.error));
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.status, k.status);
		EXPECT_EQ(r.out, k.status == 1 ? no_record_text : "");
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
		expect_no_new_record_left(dir, before, "", false);
		for (const std::string &t : tables)
			EXPECT_EQ(stamp(t), new_stamp) << t;
	}
}

TEST_F(Faults, ADiskThatCannotWriteOutTheRunGivesStatus255)
{
	// The record is in place, but the file system reports that it could
	// not write everything out: after a power cut the stamps or the
	// record may be the old ones, and the status says so.
	prepare(Scenario::completed);
	Result r = run_failing({}, "syncfs", 1);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
}

TEST_F(Faults, AStampThatTheFileSystemDoesNotTakeIsWarnedOf)
{
	// exfat-fuse and fusefat answer "done" to a stamp they do not set:
	// the stamp is read back, and a table without it is named as one
	// that cannot be set; the others are stamped and the record written.
	prepare(Scenario::completed);
	Child c = failing(Child{}, "", 0);
	c.input = "\n";
	c.env.push_back("JAHRFIX_FAIL=" + linked("futimens") + ":2:ignore");
	Result r = run_with(c);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, protected_text("b.dbf") + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), new_stamp);
	EXPECT_EQ(stamp("b.dbf"), old_stamp);
	EXPECT_EQ(stamp("c.dbf"), new_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
	expect_tables_intact(tables);
}

TEST_F(Faults, ARecordWrittenInPlaceIsReadBack)
{
	// Written in place (an attribute that no new file has). A cut that
	// the file system says it made and did not (fusefat) leaves the old
	// tail: status 255, never 0. A record as long as the new one is not
	// cut at all, which fusefat refuses for a file's own length.
	struct Case {
		const char *name;
		std::string old;
		const char *fault;
		int status;
		std::string left;
	} cases[] = {
	    {"a longer record whose cut is not made", old_record, ":1:ignore",
	     255, new_record + old_record.substr(16)},
	    {"one as long, where a cut would be refused", "01.01.1990 00:00",
	     ":1:1", 0, new_record},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		prepare(Scenario::completed);
		put("Q84OS2.DAT", k.old);
		ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(), "user.note", "x",
		                   1, 0),
		          0);
		Child c = failing(Child{}, "", 0);
		c.env.push_back("JAHRFIX_FAIL=" + linked("ftruncate") +
		                k.fault);
		Result r = run_with(c);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, k.status);
		EXPECT_EQ(bytes("Q84OS2.DAT"), k.left);
		EXPECT_FALSE(record_renamed());
	}
}

TEST_F(Faults, TheFoldersSyncDecidesOnlyWhereItCouldNotWrite)
{
	// After the file system's sync, the folder's own, which sends the
	// disk's cache flush on vfat and ntfs3: where it fails, the error
	// tells a disk that could not write (status 255) from a file system
	// that cannot sync a folder, whose earlier syncs stand (status 0).
	prepare(Scenario::completed);
	ASSERT_EQ(run_failing({}, "", 0).status, 0);
	unsigned long fsyncs = read_report(report_).calls["fsync"];
	ASSERT_GT(fsyncs, 1U);
	const std::pair<int, int> cases[] = {
	    {EIO, 255},  {ENOSPC, 255}, {EINVAL, 0}, {ENOTSUP, 0},
	    {ENOSYS, 0}, {EROFS, 0},    {EBADF, 0},
	};
	for (auto [err, status] : cases) {
		SCOPED_TRACE(strerror(err));
		prepare(Scenario::completed);
		Child c = failing(Child{}, "", 0);
		c.env.push_back("JAHRFIX_FAIL=fsync:" + std::to_string(fsyncs) +
		                ":" + std::to_string(err));
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, status);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		for (const std::string &t : tables)
			EXPECT_EQ(stamp(t), new_stamp) << t;
	}
}

TEST_F(Faults, ARunKilledWhileTheRecordIsWrittenInPlaceNeverLeavesAMix)
{
	// Written in place (the record has an attribute that no new file
	// has), killed at each call on the way: a record longer than the new
	// one is cut first, so it is the old one, the old one cut to the new
	// length, or the new one; a shorter one or one as long is written
	// first and never lengthened by setting its length, so it is the old
	// one or the new one, never with zeros.
	const std::string records[] = {old_record, "01.01.1990 00:00",
	                               "1.1.1990 0:0", ""};
	std::vector<std::string> functions = {
	    linked("open"), linked("fstat"),     linked("lstat"), "write",
	    "fsync",        linked("ftruncate"), "close",         "syncfs"};
	for (const std::string &old : records) {
		std::map<std::string, unsigned long> tried;
		for (const std::string &function : functions) {
			for (unsigned long n = 1;; n++) {
				SCOPED_TRACE(testing::Message()
				             << testing::PrintToString(old)
				             << ", killed at call " << n
				             << " of " << function);
				prepare(Scenario::completed);
				put("Q84OS2.DAT", old);
				ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(),
				                   "user.note", "x", 1, 0),
				          0);
				Child c = failing(Child{}, "", 0);
				c.env.push_back("JAHRFIX_FAIL=" + function +
				                ":" + std::to_string(n) +
				                ":kill");
				Result r = run_with(c);
				if (!read_report(report_).fired)
					break;
				tried[function]++;
				EXPECT_EQ(r.status, 128 + SIGKILL);
				std::string record = bytes("Q84OS2.DAT");
				bool cut =
				    old.size() > new_record.size() &&
				    record == old.substr(0, new_record.size());
				EXPECT_TRUE(record == old ||
				            record == new_record || cut)
				    << testing::PrintToString(record);
				expect_tables_intact(tables);
				ASSERT_FALSE(HasFailure());
			}
		}
		for (const std::string &function : functions) {
			// Only a longer record is cut.
			if (function == linked("ftruncate") &&
			    old.size() <= new_record.size())
				continue;
			EXPECT_GT(tried[function], 0U)
			    << function << " never reached";
		}
	}
}

TEST_F(Faults, ARecordThatAnotherRunReplacesMeanwhileIsLookedAtAgain)
{
	// Another run (another user's, say) renames its new record over the
	// old one just before this run opens the old one to write it in
	// place, or just after, before the look by its name that follows:
	// this run looks at the record again, writes that one, and ends as
	// if nothing had happened. Never into the old file, which no name
	// leads to any more.
	prepare(Scenario::warnings);
	Child plain = failing(Child{}, "", 0);
	plain.input = "\n";
	ASSERT_EQ(run_with(plain).status, 0);
	// The old record, longer than the new one, is opened to be cut and
	// once more to be written; then the folder, for the sync. The looks
	// by name after the two opens come before the look at the record
	// once written.
	Report calls = read_report(report_);
	const std::pair<std::string, unsigned long> moments[] = {
	    {linked("open"), calls.calls[linked("open")] - 2},
	    {linked("lstat"), calls.calls[linked("lstat")] - 2}};
	for (const auto &[function, call] : moments) {
		SCOPED_TRACE(function);
		ASSERT_GT(call, 0U);
		prepare(Scenario::warnings);
		put("other", "07.03.2024 18:05");
		ASSERT_EQ(
		    setxattr(path("other").c_str(), "user.note", "x", 1, 0), 0);
		Child c = failing(Child{}, "", 0);
		c.input = "\n";
		c.env.push_back("JAHRFIX_FAIL=" + function + ":" +
		                std::to_string(call) + ":replace");
		c.env.emplace_back("JAHRFIX_REPLACE_FROM=other");
		c.env.emplace_back("JAHRFIX_REPLACE_TO=Q84OS2.DAT");
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, protected_text("b.dbf") + pause_text);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		EXPECT_EQ(bytes("other"), "missing");
	}
}

} // namespace

namespace
{

TEST_F(Faults, ARecordWhoseCloseFindsTheDiskFullIsWrittenInPlace)
{
	// A share reports at the close of the new file that it had no room
	// for the bytes: the new file is given up, and the old record takes
	// them in place.
	prepare(Scenario::completed);
	std::set<std::string> before = new_record_files(dir);
	Result ok = run_failing({}, "", 0);
	ASSERT_EQ(ok.status, 0);
	// The new file's close is the last one but the folder's, opened to
	// sync the disk once the record is in place.
	unsigned long closes = read_report(report_).calls["close"];
	ASSERT_GT(closes, 1U);
	prepare(Scenario::completed);
	Child c = failing(Child{}, "", 0);
	c.env.push_back("JAHRFIX_FAIL=close:" + std::to_string(closes - 1) +
	                ":" + std::to_string(ENOSPC));
	Result r = run_with(c);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
	EXPECT_FALSE(record_renamed());
	expect_no_new_record_left(dir, before, "", true);
}

TEST_F(Faults, ARecordThatAnotherProgramTakesAwayMeanwhileIsMadeAnew)
{
	// Another program renames the record away just before this run
	// opens it to write it in place, or just after: this run looks
	// again, finds no record, and makes a new one.
	prepare(Scenario::warnings);
	Child plain = failing(Child{}, "", 0);
	plain.input = "\n";
	ASSERT_EQ(run_with(plain).status, 0);
	Report calls = read_report(report_);
	// The old record, longer than the new one, is opened to be cut and
	// once more to be written; then the folder, for the sync. The looks
	// by name after the two opens come before the look at the record
	// once written.
	struct Moment {
		const char *when;
		std::string function;
		unsigned long call;
	};
	const std::vector<Moment> moments = {
	    {"before the open", linked("open"),
	     calls.calls[linked("open")] - 2},
	    {"after the open", linked("lstat"),
	     calls.calls[linked("lstat")] - 2}};
	for (const Moment &m : moments) {
		SCOPED_TRACE(m.when);
		ASSERT_GT(m.call, 0U);
		prepare(Scenario::warnings);
		Child c = failing(Child{}, "", 0);
		c.input = "\n";
		c.env.push_back("JAHRFIX_FAIL=" + m.function + ":" +
		                std::to_string(m.call) + ":replace");
		c.env.emplace_back("JAHRFIX_REPLACE_FROM=Q84OS2.DAT");
		c.env.emplace_back("JAHRFIX_REPLACE_TO=taken");
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		EXPECT_EQ(bytes("taken"), old_record);
	}
}

TEST_F(Faults, InAnAppendOnlyFolderARecordMadeMeanwhileIsWrittenInPlace)
{
	// An append-only folder without a record: this run makes it under
	// its own name, and another run makes it just before: this run
	// looks again and writes the other's record in place.
	prepare(Scenario::completed);
	ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
	AppendOnly guard{dir};
	guard.set = set_append_only(dir, true);
	if (!guard.set)
		GTEST_SKIP() << "the folder cannot be made append-only here";
	ASSERT_EQ(run_failing({}, "", 0).status, 0);
	// The record's open is the last but the folder's, for the sync.
	unsigned long opens = read_report(report_).calls[linked("open")];
	ASSERT_GT(opens, 1U);
	ASSERT_TRUE(set_append_only(dir, false));
	prepare(Scenario::completed);
	ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
	ASSERT_TRUE(set_append_only(dir, true));
	std::string other = make_scratch() + "/other";
	std::ofstream(other) << "07.03.2024 18:05";
	struct stat st {
	};
	ASSERT_EQ(stat(other.c_str(), &st), 0);
	ino_t others = st.st_ino;
	Child c = failing(Child{}, "", 0);
	c.env.push_back("JAHRFIX_FAIL=" + linked("open") + ":" +
	                std::to_string(opens - 1) + ":replace");
	c.env.push_back("JAHRFIX_REPLACE_FROM=" + other);
	c.env.emplace_back("JAHRFIX_REPLACE_TO=Q84OS2.DAT");
	Result r = run_with(c);
	EXPECT_TRUE(read_report(report_).fired);
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
	ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
	EXPECT_EQ(st.st_ino, others);
}

TEST_F(Faults, AFolderThatCannotBeOpenedIsSyncedThroughTheRecord)
{
	// Once the record stands, the file system is synced through the
	// folder; where this user may not read the folder (a folder of mode
	// 0300 that a run by root cannot show), through the record: the run
	// still ends well.
	prepare(Scenario::completed);
	ASSERT_EQ(run_failing({}, "", 0).status, 0);
	// The folder's open is the last.
	unsigned long opens = read_report(report_).calls[linked("open")];
	ASSERT_GT(opens, 0U);
	prepare(Scenario::completed);
	Child c = failing(Child{}, "", 0);
	c.env.push_back("JAHRFIX_FAIL=" + linked("open") + ":" +
	                std::to_string(opens) + ":" + std::to_string(EACCES));
	Result r = run_with(c);
	Report report = read_report(report_);
	EXPECT_TRUE(report.fired);
	// Through the record, which the run opened once more for it, and
	// then its own sync, for the disk's cache: after the new file's.
	EXPECT_EQ(report.calls["syncfs"], 1U);
	EXPECT_EQ(report.calls["fsync"], 2U);
	EXPECT_EQ(report.calls[linked("open")], opens + 1);
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
}

} // namespace
