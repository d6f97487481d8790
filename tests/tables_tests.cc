// The tables and their stamps: which names are tables, what is stamped
// and what is named as protected, devices, links and files of another
// user, the access time kept, a listing that breaks off or lacks types,
// and a stamp that the file system does not take.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <map>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fault_walk.h"
#ifdef JAHRFIX_WINE
#include "other_wine.h"
#endif

using namespace std::string_literals;

namespace
{

#ifdef JAHRFIX_WINE
class Tables : public Jahrfix
{
};
#else
// With the preload, for what only a failing call shows.
class Tables : public Preloaded
{
};
#endif

// On every system.

TEST_F(Tables, CompletedRunStampsEveryTableAndSaysNothing)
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
		expect(r, {.stamps = {{"LOGBUCH.DBF", "1999-12-24 18:05:00"},
		                      {"dxcc.dbf", "1999-12-24 18:05:00"},
		                      {"Club.Dbf", "1999-12-24 18:05:00"},
		                      {"Q84.MEM", "1999-06-30 18:05:47"},
		                      {"notes.txt", old_stamp}},
		           .intact = tables,
		           .record = "24.12.1999 18:05"});
	}
}

TEST_F(Tables, ReadOnlyTableIsNamedThePauseFollowsTheRestIsStamped)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::vector<std::string> tables = {"a.dbf", "b.dbf", "c.dbf"};
	for (const std::string &t : tables)
		put_table(t);
	ASSERT_EQ(chmod(path("b.dbf").c_str(), 0444), 0);
	Result r = run({}, "\n");
	expect(r, {.err = protected_text("b.dbf") + pause_text,
	           .stamps = {{"a.dbf", "1999-12-24 18:05:00"},
	                      {"b.dbf", old_stamp},
	                      {"c.dbf", "1999-12-24 18:05:00"}},
	           .intact = tables,
	           .record = "24.12.1999 18:05"});
}

TEST_F(Tables, NoTablesWarnsPausesAndStillWritesTheRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	Result r = run({}, "");
	expect(r, {.err = no_tables_text + pause_text,
	           .record = "24.12.1999 18:05"});
}

#ifndef JAHRFIX_WINE
// The Linux program only: what only POSIX systems have, and the cases
// that need the preload, which no Windows program loads.

TEST_F(Tables, OnlyRegularFilesAreStampedAndNeverThroughALink)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::string elsewhere = make_scratch();
	put(elsewhere + "/outside.dbf", table_bytes("outside.dbf"));
	put_table("inside.dat");
	put_table("UPPER.DBF");
	put_table("plain.dbf");
	put_table(".hidden.dbf");
	put_table(".dbf");
	put_table("x.dbfold");
	// The memo file that comes with a table keeps its stamp.
	put_table("a.dbt");
	ASSERT_EQ(mkdir(path("dir.dbf").c_str(), 0755), 0);
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0644), 0);
	ASSERT_EQ(symlink("inside.dat", path("link.dbf").c_str()), 0);
	ASSERT_EQ(symlink((elsewhere + "/outside.dbf").c_str(),
	                  path("out.dbf").c_str()),
	          0);
	ASSERT_EQ(symlink("nowhere", path("dangling.dbf").c_str()), 0);
	ASSERT_EQ(symlink("dir.dbf", path("dirlink.dbf").c_str()), 0);

	Result r = run({}, "\n");
	expect(r,
	       {.err = protected_text("dangling.dbf") +
	               protected_text("dirlink.dbf") +
	               protected_text("fifo.dbf") + protected_text("link.dbf") +
	               protected_text("out.dbf") + pause_text,
	        .stamps = {{"UPPER.DBF", "1999-12-24 18:05:00"},
	                   {"plain.dbf", "1999-12-24 18:05:00"},
	                   {"inside.dat", old_stamp},
	                   {".hidden.dbf", old_stamp},
	                   {".dbf", old_stamp},
	                   {"x.dbfold", old_stamp},
	                   {"a.dbt", old_stamp},
	                   {elsewhere + "/outside.dbf", old_stamp}},
	        .intact = {"inside.dat", "UPPER.DBF", "plain.dbf"},
	        .record = "24.12.1999 18:05"});
	// Not in the row: this table was put under its short name, not
	// under the path that finds it.
	EXPECT_EQ(bytes(elsewhere + "/outside.dbf"),
	          table_bytes("outside.dbf"));
}

TEST_F(Tables, DevicesFifosAndSocketsAreNamedButNeverOpened)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	// Opening a device or a FIFO can have effects of its own: any open
	// of one would show here.
	int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	std::string expected;
	// A device node needs the right to make one (root, outside a
	// restricted container); where it is missing the others run.
	if (mknod(path("dev.dbf").c_str(), S_IFCHR | 0666, makedev(1, 3)) ==
	    0) {
		expected += protected_text("dev.dbf");
		EXPECT_GE(
		    inotify_add_watch(watch, path("dev.dbf").c_str(), IN_OPEN),
		    0);
	} else {
		std::cerr << "no device node here: " << std::strerror(errno)
		          << "\n";
	}
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0666), 0);
	EXPECT_GE(inotify_add_watch(watch, path("fifo.dbf").c_str(), IN_OPEN),
	          0);
	expected += protected_text("fifo.dbf");
	Socket sock(path("sock.dbf"));
	expected += protected_text("sock.dbf");
	Result r = run({}, "\n");
	expect(r, {.err = expected + pause_text,
	           .stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
	char event[sizeof(struct inotify_event) + NAME_MAX + 1];
	EXPECT_LT(read(watch, event, sizeof event), 0) << "a node was opened";
	close(watch);
}

TEST_F(Tables, ATableThatIsNotYoursIsNamed)
{
	// Writable by everyone, but only its owner may set its stamp.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give a table to another user";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("mine.dbf");
	put_table("root.dbf");
	ASSERT_EQ(chown(path("mine.dbf").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chmod(path("root.dbf").c_str(), 0666), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	Child c = as_nobody();
	c.input = "\n";
	Result r = run_with(c);
	expect(r, {.err = protected_text("root.dbf") + pause_text,
	           .stamps = {{"mine.dbf", "1999-12-24 18:05:00"},
	                      {"root.dbf", old_stamp}},
	           .record = "24.12.1999 18:05"});
}

TEST_F(Tables, AStampedTableKeepsItsAccessTime)
{
	// The stamp is the time of the last change; when the table was last
	// read is not the run's to set.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	struct stat before {
	};
	ASSERT_EQ(stat(path("a.dbf").c_str(), &before), 0);
	Result r = run();
	expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
	struct stat after {
	};
	ASSERT_EQ(stat(path("a.dbf").c_str(), &after), 0);
	EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
	EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

TEST_F(Tables, ManyTablesNeedOnlyAFewOpenFiles)
{
	// A logbook with more tables than the run may have files open at
	// once: each table is closed before the next is opened.
	SKIP_UNDER_QEMU("the emulator itself needs more open files");
	settings(winter_1999, "1999-06-30 18:05:47");
	std::vector<std::string> names;
	for (int i = 0; i < 40; i++) {
		names.push_back("t" + std::to_string(i) + ".dbf");
		put_table(names.back());
	}
	Child c;
	c.limits = {{RLIMIT_NOFILE, 16}};
	Result r = run_with(c);
	expect(r, {.stamps = each_stamped(names, "1999-12-24 18:05:00"),
	           .record = "24.12.1999 18:05"});
}

TEST_F(Tables, AListingThatBreaksOffIsSaid)
{
	NEED_PRELOAD();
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
	expect(r, {.err = no_tables_text + pause_text,
	           .intact = tables,
	           .record = new_record});
	// Which table the listing had not reached depends on its order.
	EXPECT_EQ(
	    std::ranges::count_if(
	        tables, [&](const auto &t) { return stamp(t) == new_stamp; }),
	    2);
}

TEST_F(Tables, AListingWithoutTypesStillTellsTablesFromTheRest)
{
	NEED_PRELOAD();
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
	expect(r, {.err = protected_text("fifo.dbf") +
	                  protected_text("link.dbf") + pause_text,
	           .stamps = each_stamped(tables, new_stamp),
	           .intact = tables,
	           .record = new_record});
}

TEST_F(Tables, AStampThatTheFileSystemDoesNotTakeIsWarnedOf)
{
	NEED_PRELOAD();
	// exfat-fuse and fusefat answer "done" to a stamp they do not set:
	// the stamp is read back, and a table without it is named as one
	// that cannot be set; the others are stamped and the record written.
	prepare(Scenario::completed);
	Child c = failing_as(Child{}, linked("futimens"), 2, "ignore");
	c.input = "\n";
	Result r = run_with(c);
	EXPECT_TRUE(read_report(report_).fired);
	expect(r, {.err = protected_text("b.dbf") + pause_text,
	           .stamps = {{"a.dbf", new_stamp},
	                      {"b.dbf", old_stamp},
	                      {"c.dbf", new_stamp}},
	           .intact = tables,
	           .record = new_record});
}

#endif // JAHRFIX_WINE

#ifdef JAHRFIX_WINE
// jahrfix.exe only, under wine.

TEST_F(Tables, AttributesDecideWhatIsATableAndWhatIsProtected)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	for (const char *t : {"plain.dbf", "ro.dbf", "hidden.dbf", "system.dbf",
	                      ".dot.dbf", "notes.dbfold", "Upper.DBF", "dbf",
	                      "a.db", "LOGBUCH.DBT", "brief.pdf"})
		put_table(t);
	attrib("+r", "ro.dbf");
	attrib("+h", "hidden.dbf");
	attrib("+s", "system.dbf");
	// The settings file is only read: read-only, it counts all the same.
	attrib("+r", "Q84.MEM");
	Result r = run({}, "\n");
	// Hidden and system files are not found, as on DOS; wine counts a
	// name beginning with "." as hidden. Names shorter than ".dbf" with
	// one letter before it, or that only come near a table's, are no
	// tables either, nor the tables' memos.
	expect(r, {.err = protected_text("ro.dbf") + pause_text,
	           .stamps = {{"plain.dbf", "1999-12-24 18:05:00"},
	                      {"Upper.DBF", "1999-12-24 18:05:00"},
	                      {"ro.dbf", old_stamp},
	                      {"hidden.dbf", old_stamp},
	                      {"system.dbf", old_stamp},
	                      {".dot.dbf", old_stamp},
	                      {"notes.dbfold", old_stamp},
	                      {"dbf", old_stamp},
	                      {"a.db", old_stamp},
	                      {"LOGBUCH.DBT", old_stamp},
	                      {"brief.pdf", old_stamp}},
	           .intact = {"plain.dbf", "ro.dbf", "hidden.dbf", "Upper.DBF"},
	           .record = "24.12.1999 18:05"});
}

TEST_F(Tables, TablesNamedLikeDevicesAreFilesHere)
{
	// Names that a folder filled from Linux or a file server can hold;
	// opened by their short name, Windows would open the devices.
	settings(winter_1999, "1999-06-30 18:05:47");
	const std::vector<std::string> tables = {"AUX.dbf", "COM1.dbf",
	                                         "NUL.dbf", "lpt1.DBF"};
	for (const std::string &t : tables)
		put_table(t);
	Result r = run();
	expect(r, {.stamps = each_stamped(tables, "1999-12-24 18:05:00"),
	           .intact = tables,
	           .record = "24.12.1999 18:05"});
}

TEST_F(Tables, LinksFollowedBeneathWindowsAreNeverStamped)
{
	// Wine shows a host's symbolic link as the file it leads to, as a
	// file server may; the program still never stamps through it.
	settings(winter_1999, "1999-06-30 18:05:47");
	std::string elsewhere = make_scratch();
	put(elsewhere + "/outside.dbf", table_bytes("outside.dbf"));
	put_table("inside.dat");
	put_table("plain.dbf");
	ASSERT_EQ(symlink("inside.dat", path("link.dbf").c_str()), 0);
	ASSERT_EQ(symlink((elsewhere + "/outside.dbf").c_str(),
	                  path("out.dbf").c_str()),
	          0);
	Result r = run({}, "\n");
	expect(r, {.err = protected_text("link.dbf") +
	                  protected_text("out.dbf") + pause_text,
	           .stamps = {{"plain.dbf", "1999-12-24 18:05:00"},
	                      {"inside.dat", old_stamp},
	                      {elsewhere + "/outside.dbf", old_stamp}}});
	// Not in the row: this table was put under its short name, not
	// under the path that finds it.
	EXPECT_EQ(bytes(elsewhere + "/outside.dbf"),
	          table_bytes("outside.dbf"));
}

TEST_F(Tables, ANameOfNothingButTheDotAndDbfIsNoTable)
{
	// Where names beginning with "." are not hidden, as on Windows (the
	// other wine), one with a name before the ".dbf" is a table.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table(".x.dbf");
	put_table(".dbf");
	Result r = run_under_wine(dir, other_wine({JAHRFIX}));
	expect(r, {.stamps = {{".x.dbf", "1999-12-24 18:05:00"},
	                      {".dbf", old_stamp}}});
}

TEST_F(Tables, AFifoNamedLikeATableIsNamedNeverStamped)
{
	// Wine lists a FIFO as a file and opens it; it is no table.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0644), 0);
	set_stamp("fifo.dbf", old_stamp);
	Result r = run({}, "\n");
	expect(r, {.err = protected_text("fifo.dbf") + pause_text,
	           .stamps = {{"a.dbf", "1999-12-24 18:05:00"},
	                      {"fifo.dbf", old_stamp}}});
}

#endif // JAHRFIX_WINE

} // namespace
