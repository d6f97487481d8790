// The real program, run as a child process in a fresh scratch directory:
// its texts byte for byte, its exit status, the stamps it leaves and the
// record file it writes. These cases hold on every system; the suite runs
// once against the native build and once against jahrfix.exe under wine.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace
{

TEST_F(Jahrfix, HelpForLowerHAndEverySwitch)
{
	// A text that begins with "-" or "/" could never be found as a year:
	// a switch or a path given by mistake shows the help.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const char *arg :
	     {"h", "hilfe", "h2000", "-h", "--help", "-?", "/?", "/h", "-H",
	      "/H", "-help", "--hilfe", "--version", "-", "/daten/logbuch"}) {
		SCOPED_TRACE(arg);
		Result r = run({arg, "1999"}, "\n");
		EXPECT_EQ(r.err, help_text);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
		expect_tables_intact({"a.dbf"});
	}
}

TEST_F(Jahrfix, OtherArgumentsAreYears)
{
	// Value 0: the second pass looks for the settings file's own year
	// again, and a run that finds it stamps the tables.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const char *arg : {"?", "Hilfe"}) {
		SCOPED_TRACE(arg);
		set_stamp("a.dbf", old_stamp);
		Result r = run({arg});
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	}
}

TEST_F(Jahrfix, CompletedRunStampsEveryTableAndSaysNothing)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::vector<std::string> tables = {"LOGBUCH.DBF", "dxcc.dbf",
	                                   "Club.Dbf"};
	for (const std::string &t : tables)
		put_table(t);
	put("notes.txt", "not a table");
	for (int round = 1; round <= 2; round++) {
		SCOPED_TRACE(round);
		Result r = run();
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		for (const std::string &t : tables)
			EXPECT_EQ(stamp(t), "1999-12-24 18:05:00") << t;
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		EXPECT_EQ(stamp("Q84.MEM"), "1999-06-30 18:05:47");
		EXPECT_EQ(stamp("notes.txt"), old_stamp);
		expect_tables_intact(tables);
	}
}

TEST_F(Jahrfix, CapitalHIsAYearArgumentNotHelp)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Result r = run({"H"}, "x");
	EXPECT_EQ(r.out, not_found_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);

	r = run({"1999"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 07:05:00");
}

TEST_F(Jahrfix, EndsSilentlyWhereThereIsNoSettingsFile)
{
	// Under either spelling (a folder copied from a FAT stick mounted
	// with shortname=lower holds q84.mem): nothing stamped, no record
	// made under any name.
	put_table("a.dbf");
	struct Case {
		const char *name;
		void (*make)(const std::string &path);
	} cases[] = {
	    {"missing", [](const std::string &) {}},
	    {"directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }},
	    {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0644); }},
	    {"dangling link",
	     [](const std::string &p) {
		     EXPECT_EQ(symlink("nowhere", p.c_str()), 0);
	     }},
	};
	for (const char *spelling : {"Q84.MEM", "q84.mem"}) {
		for (const Case &c : cases) {
			SCOPED_TRACE(testing::Message()
			             << spelling << ", " << c.name);
			std::error_code ec;
			fs::remove_all(path("Q84.MEM"), ec);
			fs::remove_all(path("q84.mem"), ec);
			c.make(path(spelling));
			Result r = run({}, "");
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(stamp("a.dbf"), old_stamp);
			std::vector<std::string> names;
			for (const auto &e : fs::directory_iterator(dir))
				names.push_back(e.path().filename());
			std::ranges::sort(names);
			std::vector<std::string> want = {"a.dbf"};
			if (std::string_view(c.name) != "missing")
				want.emplace_back(spelling);
			std::ranges::sort(want);
			EXPECT_EQ(names, want);
		}
	}
}

TEST_F(Jahrfix, AWaitOnInputThatIsNoTerminalTakesOneByte)
{
	// From a file: whatever the wait, one byte is read, no more and no
	// less, as a program reading one character of standard input does.
	struct Case {
		const char *name;
		const char *settings_stamp;
		std::vector<std::string> args;
	} cases[] = {
	    {"help", "1999-06-30 18:05:47", {"h"}},
	    {"pause", "1999-06-30 18:05:47", {}},
	    {"fatal text", "2000-01-05 07:05:00", {}},
	};
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	std::string input = make_scratch() + "/input";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		set_stamp("Q84.MEM", c.settings_stamp);
		put(input, "xy\nz");
		int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		Child child;
		child.args = c.args;
		child.stdin_fd = fd;
		Result r = run_with(child);
		EXPECT_NE(r.out + r.err, "");
		EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1);
		close(fd);
	}
}

TEST_F(Jahrfix, ClosedStandardStreamsNeverReceiveATable)
{
	// A date that names no real day: every table is opened and none can
	// be stamped, so a warning follows each open.
	settings("LETZT 31.02.1999", "1999-07-20 18:05:00");
	put_table("a.dbf");
	put_table("b.dbf");
	const std::string warnings =
	    protected_text("a.dbf") + protected_text("b.dbf") + pause_text;
	for (int closed : {-1, 0, 1, 2}) {
		SCOPED_TRACE(closed);
		Child c;
		if (closed >= 0)
			c.closed = {closed};
		c.input = "\n";
		Result r = run_with(c);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		// With standard error closed, the warnings go nowhere; what
		// shows that none reached a table is the tables' bytes.
		if (closed != 2) {
			EXPECT_EQ(r.err, warnings);
		}
		expect_tables_intact({"a.dbf", "b.dbf"});
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "31.02.1999 18:05");
	}
}

TEST_F(Jahrfix, SettingsFileMayBeALink)
{
	std::string elsewhere = make_scratch();
	put(elsewhere + "/real.mem", winter_1999, "1999-06-30 18:05:47");
	ASSERT_EQ(
	    symlink((elsewhere + "/real.mem").c_str(), path("Q84.MEM").c_str()),
	    0);
	put_table("a.dbf");
	Result r = run();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Jahrfix, SettingsFileTooShortForADate)
{
	put_table("a.dbf");
	for (const std::string &content :
	     {""s, "2.2.1999"s, "\0\0\0\0\0\0\0\0"s, "12.1999\x1a"s}) {
		SCOPED_TRACE(testing::PrintToString(content));
		settings(content, "1999-06-30 18:05:47");
		Result r = run({"1999"}, "");
		EXPECT_EQ(r.out, not_found_text);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
	}
}

TEST_F(Jahrfix, LargeSettingsFileIsSearchedWhole)
{
	// 1 GiB of random bytes without a '9', so that only the dates
	// planted here carry the year 1999.
	constexpr std::size_t size = 1UL << 30;
	constexpr std::size_t chunk = 1UL << 20;
	std::ofstream out(path("Q84.MEM"), std::ios::binary);
	std::string block(chunk, '\0');
	std::uint64_t x = 0x9e3779b97f4a7c15ULL;
	for (std::size_t at = 0; at < size; at += chunk) {
		for (std::size_t i = 0; i < chunk; i += sizeof x) {
			x ^= x << 13U;
			x ^= x >> 7U;
			x ^= x << 17U;
			std::memcpy(&block[i], &x, sizeof x);
		}
		std::replace(block.begin(), block.end(), '9', '8');
		if (at == 0)
			block.replace(100, 10, "01.02.1999");
		if (at == size / 2)
			block.replace(0, 10, "24.12.1999");
		out.write(block.data(), static_cast<std::streamsize>(chunk));
	}
	out.close();
	ASSERT_TRUE(out.good());
	set_stamp("Q84.MEM", "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = run();
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Jahrfix, LargeSettingsFileTheSecondYearsLastDateCounts)
{
	// Nothing of the settings file's own year 2000, so that every piece
	// read from the end (256 KiB each) is swept for 1996: the date nearest
	// the end wins over the one near the start, also where it lies across
	// the boundary of two pieces.
	constexpr std::size_t size = (256U << 10U) + (100U << 10U);
	constexpr std::size_t boundary = size - (256U << 10U);
	std::vector<std::pair<std::string, std::size_t>> cases = {
	    {"near the end", size - 20}};
	// 0: wholly in the later piece; 10: wholly in the earlier one.
	for (std::size_t before = 0; before <= 10; before++)
		cases.emplace_back(std::to_string(before) +
		                       " bytes before the boundary",
		                   boundary - before);
	put_table("a.dbf");
	for (const auto &[name, at] : cases) {
		SCOPED_TRACE(name);
		settings(two_dates(size, "01.01.1996", "24.12.1996", at),
		         "2000-01-05 07:05:00");
		set_stamp("a.dbf", old_stamp);
		Result r = run();
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(stamp("a.dbf"), "1996-12-24 07:05:00");
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1996 07:05");
	}
	// A first piece of a single byte, the date's first digit.
	SCOPED_TRACE("one byte before the boundary, at the start");
	std::string content((256U << 10U) + 1, 'x');
	content.replace(0, 10, "24.12.1996");
	settings(content, "2000-01-05 07:05:00");
	set_stamp("a.dbf", old_stamp);
	Result r = run();
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1996-12-24 07:05:00");
}

TEST_F(Jahrfix, ReadOnlyTableIsNamedThePauseFollowsTheRestIsStamped)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::vector<std::string> tables = {"a.dbf", "b.dbf", "c.dbf"};
	for (const std::string &t : tables)
		put_table(t);
	ASSERT_EQ(chmod(path("b.dbf").c_str(), 0444), 0);
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text("b.dbf") + pause_text);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("b.dbf"), old_stamp);
	EXPECT_EQ(stamp("c.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	expect_tables_intact(tables);
}

TEST_F(Jahrfix, TwoRunsAtOnceLeaveOneWholeRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	for (const char *t : {"a.dbf", "b.dbf", "c.dbf"})
		put_table(t);
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		Result first;
		std::thread other([&] { first = run(); });
		Result second = run();
		other.join();
		EXPECT_EQ(first.status, 0);
		EXPECT_EQ(second.status, 0);
		EXPECT_EQ(first.out + first.err + second.out + second.err, "");
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	}
	expect_tables_intact({"a.dbf", "b.dbf", "c.dbf"});
}

TEST_F(Jahrfix, NoTablesWarnsPausesAndStillWritesTheRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	Result r = run({}, "");
	EXPECT_EQ(r.err, no_tables_text + pause_text);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Jahrfix, RecordReplacedWholeButNeverThroughALink)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("Q84OS2.DAT", "an older and much longer record\r\n");
	Result r = run();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");

	std::string elsewhere = make_scratch();
	put(elsewhere + "/target", "keep");
	for (const NoFile &c : no_files) {
		SCOPED_TRACE(c.name);
		std::error_code ec;
		fs::remove_all(path("Q84OS2.DAT"), ec);
		c.make(path("Q84OS2.DAT"), elsewhere + "/target");
		set_stamp("a.dbf", old_stamp);
		r = run({}, "x");
#ifdef JAHRFIX_WINE
		// Wine shows a host's link that leads nowhere as nothing at
		// all, so the new record takes the link's place (Windows
		// itself sees its own links); nothing goes through it.
		if (std::string_view(c.name) == "dangling link") {
			EXPECT_EQ(r.out + r.err, "");
			EXPECT_EQ(r.status, 0);
			EXPECT_TRUE(fs::is_regular_file(
			    fs::symlink_status(path("Q84OS2.DAT"))));
			EXPECT_FALSE(fs::exists(elsewhere + "/target.new"));
			continue;
		}
#endif
		EXPECT_EQ(r.out, no_record_text);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
		EXPECT_EQ(bytes(elsewhere + "/target"), "keep");
		EXPECT_FALSE(fs::exists(elsewhere + "/target.new"));
	}
}

TEST_F(Jahrfix, WarningsThenPauseThenNoRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	ASSERT_EQ(mkdir(path("Q84OS2.DAT").c_str(), 0755), 0);
	Result r = run({}, "\nx");
	EXPECT_EQ(r.err, protected_text("a.dbf") + pause_text);
	EXPECT_EQ(r.out, no_record_text);
	EXPECT_EQ(r.status, 1);
}

TEST_F(Jahrfix, RecordIsReplacedNeverWrittenThroughASecondName)
{
	// A second name (a hard link, as cp -al and backup tools make them)
	// of a table or of the settings file keeps its bytes: the record is
	// a new file that takes the old one's place.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const char *other : {"a.dbf", "Q84.MEM"}) {
		SCOPED_TRACE(other);
		std::string before = bytes(other);
		std::error_code ec;
		fs::remove(path("Q84OS2.DAT"), ec);
		ASSERT_EQ(link(path(other).c_str(), path("Q84OS2.DAT").c_str()),
		          0);
		Result r = run();
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes(other), before);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	}
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	// Nothing of the run is left beside the record.
	std::vector<std::string> left;
	for (const auto &e : fs::directory_iterator(dir))
		left.push_back(e.path().filename());
	std::ranges::sort(left);
	EXPECT_EQ(left,
	          (std::vector<std::string>{"Q84.MEM", "Q84OS2.DAT", "a.dbf"}));
}

TEST_F(Jahrfix, WhatARunCutOffLeftBehindIsRemovedOnceADayOld)
{
	// A new record left by a run that was cut off, here or on another
	// computer that shares the folder, is removed once it is over a day
	// old; one of a run that may still be going is left alone, and so is
	// every file of the user's that merely looks alike.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	struct Case {
		const char *name;
		std::time_t age;
		bool removed;
	};
	constexpr std::time_t day = 86400;
	const Case cases[] = {
	    {"Q84OS2.DAT.jahrfix-00000000000000aa.tmp", 2 * day, true},
	    {"Q84OS2.DAT.jahrfix-00000000000000bb.tmp", day + 600, true},
	    {"Q84OS2.DAT.jahrfix-00000000000000cc.tmp", 3600, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000c0.tmp", day - 3600, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000c1.tmp", day - 600, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000dd.tmp", 0, false},
	    // Runs going on under the names that a run choosing no random
	    // name would take: this run takes another.
	    {"Q84OS2.DAT.jahrfix-0000000000000000.tmp", 0, false},
	    {"Q84OS2.DAT.jahrfix-0000000000000001.tmp", 0, false},
	    {"Q84OS2.DAT.2023.tmp", 2 * day, false},
	    {"Q84OS2.DAT.0.tmp", 2 * day, false},
	    {"Q84OS2.DAT.099997.tmp", 2 * day, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000ee.tmp.dbf", 2 * day, false},
	};
	for (const Case &c : cases) {
		put(c.name, "24.12.19");
		make_old(path(c.name), c.age);
	}
	// A link of that name leads elsewhere, to a file that is old: the
	// link is no new record, and what it leads to is never removed.
	const std::string link = "Q84OS2.DAT.jahrfix-00000000000000ff.tmp";
	put("elsewhere", "24.12.19");
	ASSERT_EQ(symlink("elsewhere", path(link).c_str()), 0);
	make_old(path("elsewhere"), 2 * day);
	// The link itself as old as what it leads to.
	struct timespec two_days[2] = {{0, UTIME_OMIT},
	                               {std::time(nullptr) - 2 * day, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path(link).c_str(), two_days,
	                    AT_SYMLINK_NOFOLLOW),
	          0);
	Result r = run({}, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(bytes(c.name), c.removed ? "missing" : "24.12.19");
	}
	EXPECT_EQ(bytes("elsewhere"), "24.12.19");
	EXPECT_TRUE(fs::is_symlink(path(link)));
}

TEST_F(Jahrfix, ReadOnlyRecordIsLeftAsItIsEvenByRoot)
{
	if (geteuid() != 0)
		GTEST_SKIP()
		    << "needs root, whom the system lets write any file";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("Q84OS2.DAT", "01.01.1990 00:00");
	ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0444), 0);
	Result r = run({}, "x");
	EXPECT_EQ(r.out, no_record_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "01.01.1990 00:00");
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Jahrfix, AReaderThatHasGoneStopsNothing)
{
	// jahrfix 2>&1 | head -n 3: the reader of standard error has gone
	// before the first warning.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put_table("b.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	Child c;
	c.err_unread = true;
	c.input = "\n";
	Result r = run_with(c);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(stamp("b.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	expect_tables_intact({"a.dbf", "b.dbf"});
}

TEST_F(Jahrfix, RecordThatCannotBeWrittenOutGivesStatus255)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	Child c;
	c.limits = {{RLIMIT_FSIZE, 0}};
	for (const char *old : {"missing", "01.01.1990 00:00"}) {
		SCOPED_TRACE(old);
		std::error_code ec;
		fs::remove(path("Q84OS2.DAT"), ec);
		if (std::string(old) != "missing")
			put("Q84OS2.DAT", old);
		set_stamp("a.dbf", old_stamp);
		Result r = run_with(c);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
		// The record that stood is never emptied for a new one that
		// cannot be written, and the new one is gone again.
		EXPECT_EQ(bytes("Q84OS2.DAT"), old);
		EXPECT_EQ(std::distance(fs::directory_iterator(dir),
		                        fs::directory_iterator()),
		          std::string(old) == "missing" ? 2 : 3);
	}
	expect_tables_intact({"a.dbf"});
}

TEST_F(Jahrfix, StampIsTheFoundDateAtTheSettingsFilesHourAndMinute)
{
	struct Case {
		const char *name;
		std::string content;
		const char *settings_stamp;
		std::vector<std::string> args;
		const char *table_stamp; // nullptr: not set, a warning
		std::string record;
	} cases[] = {
	    {"summer date from a winter file",
	     "LETZT 15.07.1999\x1a",
	     "1999-01-10 07:05:12",
	     {},
	     "1999-07-15 07:05:00",
	     "15.07.1999 07:05"},
	    {"winter date from a summer file",
	     "LETZT 24.12.1999\x1a",
	     "1999-07-20 23:59:59",
	     {},
	     "1999-12-24 23:59:00",
	     "24.12.1999 23:59"},
	    {"midnight",
	     "LETZT 24.12.1999",
	     "1999-07-20 00:00:01",
	     {},
	     "1999-12-24 00:00:00",
	     "24.12.1999 00:00"},
	    {"1996 when nothing else hits",
	     "A 01.01.1996 B 24.12.1999",
	     "2000-03-01 12:34:00",
	     {},
	     "1996-01-01 12:34:00",
	     "01.01.1996 12:34"},
	    {"day 33 is cut to day 1",
	     "LETZT 33.12.1999",
	     "1999-07-20 18:05:00",
	     {},
	     "1999-12-01 18:05:00",
	     "33.12.1999 18:05"},
	    {"line feed before the day",
	     "LETZT \n5.12.1999",
	     "1999-07-20 18:05:00",
	     {},
	     "1999-12-05 18:05:00",
	     "\r\n5.12.1999 18:05"},
	    {"after 2038, read and set",
	     "LETZT 24.12.2100",
	     "2100-01-05 07:05:00",
	     {},
	     "2100-12-24 07:05:00",
	     "24.12.2100 07:05"},
	    {"a settings file of 2107",
	     "LETZT 24.12.2107",
	     "2107-06-30 18:05:00",
	     {},
	     "2107-12-24 18:05:00",
	     "24.12.2107 18:05"},
	    {"a settings file after 2107 counts as 31.12.2107 23:59",
	     "LETZT 24.12.2107",
	     "2108-01-01 00:30:00",
	     {},
	     "2107-12-24 23:59:00",
	     "24.12.2107 23:59"},
	    {"so does one later in 2108, at another hour",
	     "LETZT 24.12.2107",
	     "2108-03-01 10:20:00",
	     {},
	     "2107-12-24 23:59:00",
	     "24.12.2107 23:59"},
	    {"month 17 is cut to month 1",
	     "LETZT 07.17.2024",
	     "2024-03-15 18:05:00",
	     {},
	     "2024-01-07 18:05:00",
	     "07.17.2024 18:05"},
	    {"1980, a PC without a clock",
	     "LETZT 24.12.1980",
	     "1980-01-01 09:15:00",
	     {},
	     "1980-12-24 09:15:00",
	     "24.12.1980 09:15"},
	    {"a settings file of 1979 counts as 1.1.1980 00:00",
	     "LETZT 24.12.1980",
	     "1979-12-31 23:30:00",
	     {},
	     "1980-12-24 00:00:00",
	     "24.12.1980 00:00"},
	    {"1979 wraps to 2107",
	     "LETZT 01.01.1979",
	     "2000-01-05 09:15:00",
	     {"1979"},
	     "2107-01-01 09:15:00",
	     "01.01.1979 09:15"},
	    {"31 February is no date",
	     "LETZT 31.02.1999",
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     "31.02.1999 18:05"},
	    {"month 13 is no date",
	     "LETZT 24.13.1999",
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     "24.13.1999 18:05"},
	    {"day bytes ab give day 0",
	     "LETZT ab.cd.1999",
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     "ab.cd.1999 18:05"},
	    {"zero byte in the day",
	     "LETZT \0"
	     "5.12.1999"s,
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     ".12.1999 18:05"},
	    {"hour lost to daylight saving",
	     "LETZT 28.03.1999",
	     "1999-01-05 02:30:00",
	     {},
	     nullptr,
	     "28.03.1999 02:30"},
	};
	put_table("a.dbf");
	put_table("b.dbf");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.content, c.settings_stamp);
		set_stamp("a.dbf", old_stamp);
		set_stamp("b.dbf", old_stamp);
		Result r = run(c.args, "\n");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		if (c.table_stamp == nullptr) {
			EXPECT_EQ(r.err, protected_text("a.dbf") +
			                     protected_text("b.dbf") +
			                     pause_text);
			EXPECT_EQ(stamp("a.dbf"), old_stamp);
		} else {
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(stamp("a.dbf"), c.table_stamp);
			EXPECT_EQ(stamp("b.dbf"), c.table_stamp);
		}
		EXPECT_EQ(bytes("Q84OS2.DAT"), c.record);
	}
	expect_tables_intact({"a.dbf", "b.dbf"});
}

} // namespace
