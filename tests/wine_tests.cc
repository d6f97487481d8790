// What only the Windows build shows, under wine: the DOS attributes of
// the tables and the record, links that the system underneath follows on
// its own, names as the program was started, and a second computer on the
// same folder. Files that other programs hold open are in
// held_files_tests.cc, the console and its code pages in console_tests.cc.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

using namespace std::string_literals;

namespace
{

// A second wine with a prefix and a server of its own, as on another
// computer that shares the data folder. It runs as root without the
// power to write or read where a mode forbids it (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH), as a user does: wine's server makes and opens the
// files, so it must lack it too, and so every start of this wine, the
// server's first among them, goes through setpriv.
constexpr const char *as_a_user =
    "--bounding-set=-dac_override,-dac_read_search";

Child
other_wine(std::vector<std::string> args)
{
	Child c;
	c.binary = SETPRIV;
	c.args = {as_a_user, "--", WINE_DIR "/wine64"};
	c.args.insert(c.args.end(), args.begin(), args.end());
	c.env = {"WINEPREFIX=" OTHER_PREFIX};
	return c;
}

// A program of that wine (wineserver, wine64), as a shell runs it, its
// output dropped: wineboot leaves programs behind that keep any pipe open.
int
other_wine_system(const std::string &what)
{
	// Quoted: the build folder may hold a blank (the test's own paths
	// hold no quote).
	std::string cmd = "WINEPREFIX='" OTHER_PREFIX "' '" SETPRIV "' "s +
	                  as_a_user + " -- '" WINE_DIR "'/" + what +
	                  " >/dev/null 2>&1";
	return std::system(cmd.c_str());
}

// Its prefix is made on first use, like the suite's own; its server is
// started here and ended with the suite.
class OtherWine : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		other_wine_system("wineserver -k");
		other_wine_system("wineserver -w");
		mkdir(OTHER_PREFIX, 0755);
		// It shows names beginning with "." as Windows does, not
		// as hidden files.
		if (other_wine_system("wineserver -p") != 0 ||
		    other_wine_system("wine64 wineboot") != 0 ||
		    other_wine_system("wine64 reg add 'HKCU\\Software\\Wine' "
		                      "/v ShowDotFiles /d Y /f") != 0)
			FAIL() << "a second wine does not start here";
	}
	void TearDown() override { other_wine_system("wineserver -k"); }
};
const auto *const other_wine_env =
    ::testing::AddGlobalTestEnvironment(new OtherWine); // NOLINT

class Windows : public Jahrfix
{
      protected:
	// Sets DOS attributes the way a Windows user does.
	void attrib(const std::string &flags, const std::string &name)
	{
		Child c;
		c.binary = WINE_DIR "/wine64";
		// By its full path: a bare "cmd" is started through wine's
		// start.exe, which reports a failed start in words of its own.
		c.args = {R"(C:\windows\system32\cmd.exe)", "/c", "attrib",
		          flags, name};
		Result r = run_under_wine(dir, c);
		ASSERT_EQ(r.status, 0) << r.out << r.err;
	}

	// The DOS attributes of a file of the data folder, as attrib shows
	// them: "A" for archive, "AH" with hidden, "AS" with system.
	std::string attributes(const std::string &name)
	{
		Child c;
		c.binary = WINE_DIR "/wine64";
		c.args = {R"(C:\windows\system32\cmd.exe)", "/c", "attrib",
		          name};
		Result r = run_under_wine(dir, c);
		EXPECT_EQ(r.status, 0) << r.out << r.err;
		std::string letters;
		for (char ch : r.out.substr(0, r.out.find(':') - 1))
			if (ch != ' ')
				letters += ch;
		return letters;
	}
};

TEST_F(Windows, AttributesDecideWhatIsATableAndWhatIsProtected)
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
	EXPECT_EQ(r.err, protected_text("ro.dbf") + pause_text);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("plain.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("Upper.DBF"), "1999-12-24 18:05:00");
	// Hidden and system files are not found, as on DOS; wine counts a
	// name beginning with "." as hidden. Names shorter than ".dbf" with
	// one letter before it, or that only come near a table's, are no
	// tables either, nor the tables' memos.
	for (const char *t :
	     {"ro.dbf", "hidden.dbf", "system.dbf", ".dot.dbf", "notes.dbfold",
	      "dbf", "a.db", "LOGBUCH.DBT", "brief.pdf"})
		EXPECT_EQ(stamp(t), old_stamp) << t;
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	expect_tables_intact(
	    {"plain.dbf", "ro.dbf", "hidden.dbf", "Upper.DBF"});
}

TEST_F(Windows, ADataFolderThatIsADrivesRootIsUsedAsAnyOther)
{
	// A stick or a network drive given over to the logbook: its folder
	// is the drive itself, whose path already ends in a backslash.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	std::string drive = std::string(WINE_PREFIX) + "/dosdevices/j:";
	unlink(drive.c_str());
	ASSERT_EQ(symlink(dir.c_str(), drive.c_str()), 0);
	std::string batch = make_scratch() + "/run.cmd";
	std::ofstream(batch, std::ios::binary)
	    << "@j:\r\n@cd \\\r\n@\"%JAHRFIX_EXE%\" <nul\r\n";
	std::ranges::replace(batch, '/', '\\');
	Child cmd;
	cmd.env = {"JAHRFIX_EXE=" + prog};
	cmd.binary = WINE_DIR "/wine64";
	cmd.args = {R"(C:\windows\system32\cmd.exe)", "/c", "Z:" + batch};
	Result r = run_under_wine(dir, cmd);
	unlink(drive.c_str());
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	expect_tables_intact({"a.dbf"});
}

TEST_F(Windows, SettingsFileBeyondFourGiBIsReadWhereItsDatesAre)
{
	// A read past 4 GiB gives the system its offset in two halves. The
	// file is sparse, with the date that counts in its last piece, and
	// earlier dates of the year near its start and just below 2 GiB,
	// where a read at a wrong offset would find one at once.
	constexpr off_t gib = off_t{1} << 30;
	constexpr off_t size = 4 * gib + (off_t{256} << 10);
	settings("", "1999-06-30 18:05:47");
	int fd = open(path("Q84.MEM").c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	const std::pair<const char *, off_t> dates[] = {
	    {"01.02.1999", 100},
	    {"01.03.1999", 2 * gib - 1000},
	    {"24.12.1999", 4 * gib + 100},
	};
	for (const auto &[date, at] : dates)
		EXPECT_EQ(pwrite(fd, date, 10, at), 10);
	EXPECT_EQ(ftruncate(fd, size), 0);
	close(fd);
	set_stamp("Q84.MEM", "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = run();
	// The program holds the whole file in memory, untouched but for
	// its last piece; a machine with less memory and swap than that
	// refuses it, as the program then says.
	if (r.out == no_memory_text)
		GTEST_SKIP() << "no room for a settings file of 4 GiB here";
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Windows, SettingsFileThatTheUserMayNotReadIsSaidToBeUnreadable)
{
	// Access denied to a file, not to a folder: the file is there (here
	// of mode 000, to the second wine's root).
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("Q84.MEM").c_str(), 0), 0);
	Child c = other_wine({JAHRFIX});
	c.input = "x";
	Result r = run_under_wine(dir, c);
	EXPECT_EQ(r.out, unreadable_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Windows, NamesTheCodePageLacksShowAMarkNeverALookAlike)
{
	// Into a file, text is in the console's code page (437 here): a
	// letter it lacks is never shown as another (Adam.dbf for
	// \u0104dam.dbf) nor as a wildcard, which would name other tables.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("Adam.dbf");
	for (const char *t :
	     {"\u0104dam.dbf", "\u0141\u00f3d\u017a.dbf", "\u65e5\u672c.dbf"}) {
		put_table(t);
		ASSERT_EQ(chmod(path(t).c_str(), 0444), 0);
	}
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text("|dam.dbf") +
	                     protected_text("|\xa2"
	                                    "d|.dbf") +
	                     protected_text("||.dbf") + pause_text);
	EXPECT_EQ(stamp("Adam.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Windows, TablesNamedLikeDevicesAreFilesHere)
{
	// Names that a folder filled from Linux or a file server can hold;
	// opened by their short name, Windows would open the devices.
	settings(winter_1999, "1999-06-30 18:05:47");
	const std::vector<std::string> tables = {"AUX.dbf", "COM1.dbf",
	                                         "NUL.dbf", "lpt1.DBF"};
	for (const std::string &t : tables)
		put_table(t);
	Result r = run();
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	for (const std::string &t : tables)
		EXPECT_EQ(stamp(t), "1999-12-24 18:05:00") << t;
	expect_tables_intact(tables);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Windows, LinksFollowedBeneathWindowsAreNeverStamped)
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
	EXPECT_EQ(r.err, protected_text("link.dbf") +
	                     protected_text("out.dbf") + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("plain.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("inside.dat"), old_stamp);
	EXPECT_EQ(stamp(elsewhere + "/outside.dbf"), old_stamp);
	EXPECT_EQ(bytes(elsewhere + "/outside.dbf"),
	          table_bytes("outside.dbf"));
}

TEST_F(Windows, ANameOfNothingButTheDotAndDbfIsNoTable)
{
	// Where names beginning with "." are not hidden, as on Windows (the
	// other wine), one with a name before the ".dbf" is a table.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table(".x.dbf");
	put_table(".dbf");
	Result r = run_under_wine(dir, other_wine({JAHRFIX}));
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp(".x.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp(".dbf"), old_stamp);
}

TEST_F(Windows, AFifoNamedLikeATableIsNamedNeverStamped)
{
	// Wine lists a FIFO as a file and opens it; it is no table.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0644), 0);
	set_stamp("fifo.dbf", old_stamp);
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text("fifo.dbf") + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("fifo.dbf"), old_stamp);
}

TEST_F(Windows, RecordKeepsItsHiddenAndSystemAttributes)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const char *flag : {"+h", "+s"}) {
		SCOPED_TRACE(flag);
		unlink(path("Q84OS2.DAT").c_str());
		put("Q84OS2.DAT", "01.01.1990 00:00");
		attrib(flag, "Q84OS2.DAT");
		std::string before = attributes("Q84OS2.DAT");
		ASSERT_EQ(before, flag[1] == 'h' ? "AH" : "AS");
		Result r = run();
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		EXPECT_EQ(attributes("Q84OS2.DAT"), before);
	}
}

TEST_F(Windows, RecordKeepsWhoMayUseIt)
{
	// Wine keeps a file's rights as its mode. A record whose rights are
	// not those that a new file of the folder gets is written in place,
	// and keeps them.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (mode_t mode : {0600, 0644, 0666}) {
		SCOPED_TRACE(testing::Message() << std::oct << mode);
		unlink(path("Q84OS2.DAT").c_str());
		put("Q84OS2.DAT", "01.01.1990 00:00");
		ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), mode), 0);
		Result r = run();
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		struct stat st {
		};
		ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, mode);
	}
}

TEST_F(Windows, RecordIsWrittenInPlaceWhereTheFolderTakesNoNewFile)
{
	// The user may change the record but not make a file in its folder
	// (here a folder of mode 555 to a root without CAP_DAC_OVERRIDE):
	// the record is written where it is; where the system refuses the
	// write (a limit on the file's size), that is said (status 255).
	// Never one with a second name, here the settings
	// file's: that name keeps its bytes.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	const std::string longer = "an older and much longer record";
	struct Case {
		const char *name;
		const char *second_name;
		bool disk_full;
		int status;
		std::string text;
	} cases[] = {
	    {"the record alone", nullptr, false, 0, ""},
	    {"a full disk", nullptr, true, 255, ""},
	    {"a second name of the settings file", "Q84.MEM", false, 1,
	     no_record_text},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
		unlink(path("Q84OS2.DAT").c_str());
		if (c.second_name != nullptr)
			ASSERT_EQ(link(path(c.second_name).c_str(),
			               path("Q84OS2.DAT").c_str()),
			          0);
		else
			put("Q84OS2.DAT", longer);
		std::string before = bytes("Q84OS2.DAT");
		set_stamp("a.dbf", old_stamp);
		ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
		Child run_there = other_wine({JAHRFIX});
		if (c.disk_full)
			run_there.limits = {{RLIMIT_FSIZE, 0}};
		Result r = run_under_wine(dir, run_there);
		EXPECT_EQ(r.out, c.text);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
		// The longer record is cut to the new length before it is
		// written: where the write is refused, it is the old one cut
		// short, never a mix.
		std::string left = c.disk_full ? before.substr(0, 16) : before;
		EXPECT_EQ(bytes("Q84OS2.DAT"),
		          c.status == 0 ? "24.12.1999 18:05" : left);
		if (c.second_name != nullptr) {
			EXPECT_EQ(bytes(c.second_name), before);
		}
	}
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
}

TEST_F(Windows, TwoComputersOnOneFolderNeverLoseTheRecord)
{
	// Two runs at once on one folder, from two wine prefixes as from two
	// computers: each run writes its record, and the record is always
	// one of the two, whole. Where the other run's date comes onto the
	// table between this run's stamp and its look back at it, this run
	// says that the table does not have its date, which is true.
	settings("MEM\0\0\0 01.02.1998 x 24.12.1999\0\x1a"s,
	         "2000-01-05 07:05:00");
	put_table("a.dbf");
	const std::vector<std::string> records = {"01.02.1998 07:05",
	                                          "24.12.1999 07:05"};
	constexpr int rounds = 100;
	for (int round = 0; round < rounds; round++) {
		SCOPED_TRACE(round);
		Result here;
		std::thread t([&] { here = run({"1998"}); });
		Result there =
		    run_under_wine(dir, other_wine({JAHRFIX, "1999"}));
		t.join();
		const std::string crossed =
		    protected_text("a.dbf") + pause_text;
		for (const Result *r : {&here, &there}) {
			std::string said = r->out + r->err;
			EXPECT_TRUE(said.empty() || said == crossed)
			    << testing::PrintToString(said);
			EXPECT_EQ(r->status, 0);
		}
		std::string record = bytes("Q84OS2.DAT");
		ASSERT_TRUE(std::ranges::find(records, record) != records.end())
		    << record;
	}
}

TEST_F(Windows, TextsNameTheProgramAsItWasStartedEvenByOneLetter)
{
	// A copy named j.exe, started from cmd as "j": the texts show "j".
	put("j.exe", bytes(JAHRFIX));
	Child cmd;
	cmd.binary = WINE_DIR "/wine64";
	cmd.args = {R"(C:\windows\system32\cmd.exe)", "/c", "j", "h"};
	cmd.input = "\n";
	Result r = run_under_wine(dir, cmd);
	std::string want = help_text;
	want.replace(want.find(shown(prog)), shown(prog).size(), "j");
	EXPECT_EQ(r.err, want);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
}

} // namespace
