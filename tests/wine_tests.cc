// What only the Windows build shows, under wine: the DOS attributes of
// the tables and the record, files that other programs hold open, links
// that the system underneath follows on its own, the console's code
// pages, and a second computer on the same folder.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <termios.h>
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

// Bytes in a character set, as UTF-8; what went wrong if they are not.
std::string
utf8_from(const std::string &bytes, const char *charset)
{
	iconv_t cd = iconv_open("UTF-8", charset);
	if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT
		return std::string("no converter from ") + charset;
	std::string in = bytes;
	std::string out(4 * bytes.size() + 16, '\0');
	char *from = in.data();
	char *to = out.data();
	std::size_t from_left = in.size();
	std::size_t to_left = out.size();
	std::size_t done = iconv(cd, &from, &from_left, &to, &to_left);
	iconv_close(cd);
	if (done == static_cast<std::size_t>(-1))
		return std::string("not ") + charset + ": " + bytes;
	out.resize(out.size() - to_left);
	return out;
}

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

	// Holds a file of the data folder open as another program may
	// (hold_open.exe), with the access and the sharing given, or
	// reading and sharing nothing, until release() or the test's end,
	// and wine lets go with it.
	std::unique_ptr<PtyRun> hold(const std::string &name,
	                             const std::string &access = "",
	                             const std::string &sharing = "")
	{
		std::string mark = make_scratch() + "/held";
		Child c;
		c.binary = WINE_DIR "/wine64";
		c.args = {HOLD_OPEN, name, "Z:" + mark};
		if (!access.empty())
			c.args.insert(c.args.end(), {access, sharing});
		auto holder = std::make_unique<PtyRun>(dir, c);
		auto deadline = std::chrono::steady_clock::now() +
		                std::chrono::milliseconds(guard_ms);
		while (bytes(mark) == "missing" &&
		       std::chrono::steady_clock::now() < deadline)
			usleep(1000);
		EXPECT_NE(bytes(mark), "missing")
		    << "the helper holds nothing: " << name;
		return holder;
	}

	static void release(std::unique_ptr<PtyRun> holder)
	{
		EXPECT_TRUE(holder->press("\r"));
		EXPECT_EQ(holder->wait(), 0) << "the helper held on";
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

TEST_F(Windows, SettingsFileHeldWithoutSharingIsSaidToBeUnreadable)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	auto holder = hold("Q84.MEM");
	Result r = run({}, "x");
	EXPECT_EQ(r.out, unreadable_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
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

TEST_F(Windows, FilesHeldByAProgramThatSharesThemAreUsed)
{
	// Another program holds the settings file and a table, lets others
	// read, write and delete them, and may delete them itself.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put_table("b.dbf");
	auto settings_holder =
	    hold("Q84.MEM", "read+write+delete", "read+write+delete");
	auto table_holder =
	    hold("a.dbf", "read+write+delete", "read+write+delete");
	Result r = run();
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("b.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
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

TEST_F(Windows, RecordHeldByAProgramThatSharesWritingIsReplaced)
{
	// A virus scanner, an indexer or a backup tool may have the record
	// open while the run writes it, the logbook too; only a program
	// that does not let others write it keeps it as it was.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	struct Case {
		const char *access;
		const char *sharing;
		bool replaced;
	} cases[] = {
	    {"read", "read+write+delete", true},
	    {"read", "read+write", true},
	    {"attributes", "none", true},
	    {"read", "read", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "held for " << c.access
		                                << ", sharing " << c.sharing);
		put("Q84OS2.DAT", "01.01.1990 00:00");
		auto holder = hold("Q84OS2.DAT", c.access, c.sharing);
		Result r = run({}, "x");
		EXPECT_EQ(r.err, "");
		if (c.replaced) {
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		} else {
			EXPECT_EQ(r.out, no_record_text);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(bytes("Q84OS2.DAT"), "01.01.1990 00:00");
		}
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
		release(std::move(holder));
	}
}

TEST_F(Windows, ARecordLockedOrMappedByAnotherProgramIsLeftWhole)
{
	// Another program has the record mapped into its memory, which keeps
	// it from being cut shorter, or locked: written in place (a record
	// only its owner may read, which no new file equals), nothing is
	// written into it while that lasts; once the short wait is over, the
	// user is told, and the record is whole. A mapped record no longer
	// than the new one takes the new bytes.
	struct Case {
		const char *access;
		const char *old;
		bool replaced;
	} const cases[] = {
	    {"read+map", "\r\n1.01.1990 00:00", false},
	    {"read+map", "01.01.1990 00:00", true},
	    {"read+write+lock", "01.01.1990 00:00", false},
	};
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message()
		             << c.access << " "
		             << testing::PrintToString(c.old));
		put("Q84OS2.DAT", c.old);
		ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0600), 0);
		auto holder = hold("Q84OS2.DAT", c.access, "read+write+delete");
		Result r = run({}, "x");
		EXPECT_EQ(r.err, "");
		if (c.replaced) {
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		} else {
			EXPECT_EQ(r.out, no_record_text);
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(bytes("Q84OS2.DAT"), c.old);
		}
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
		release(std::move(holder));
	}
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
			EXPECT_TRUE(r->out + r->err == "" ||
			            r->out + r->err == crossed)
			    << testing::PrintToString(r->out + r->err);
			EXPECT_EQ(r->status, 0);
		}
		std::string record = bytes("Q84OS2.DAT");
		ASSERT_TRUE(std::ranges::find(records, record) != records.end())
		    << record;
	}
}

TEST_F(Windows, RedirectedTextsAreInTheConsolesCodePage)
{
	// A file gets the texts in the console's output code page, also in
	// one that has no character for what it lacks: UTF-8 and UTF-7.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	struct Case {
		const char *codepage;
		const char *charset;
	} cases[] = {
	    {"437", "IBM437"},
	    {"65001", "UTF-8"},
	    {"65000", "UTF-7"},
	};
	// Read back as UTF-8: the program path's letters too.
	std::string want = protected_text("a.dbf", "\u00fc") + pause_text;
	want.replace(want.find(shown(prog)), shown(prog).size(), prog);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.codepage);
		unlink(path("Q84OS2.DAT").c_str());
		unlink(path("err.txt").c_str());
		// On a pseudo-terminal, so that there is a console whose code
		// page chcp sets.
		// The program's path in quotes, in a batch file: cmd takes no
		// quotes that wine passes it on the command line; and from the
		// environment, which holds every letter, where the batch file
		// is read in the console's code page.
		std::string batch = make_scratch() + "/run.cmd";
		std::ofstream(batch, std::ios::binary)
		    << "@chcp " << c.codepage
		    << " >nul\r\n@\"%JAHRFIX_EXE%\" 2>err.txt <nul\r\n";
		std::ranges::replace(batch, '/', '\\');
		Child cmd;
		cmd.env = {"JAHRFIX_EXE=" + prog};
		cmd.binary = WINE_DIR "/wine64";
		cmd.args = {R"(C:\windows\system32\cmd.exe)", "/c",
		            "Z:" + batch};
		PtyRun p(dir, cmd);
		EXPECT_EQ(p.wait(), 0);
		EXPECT_EQ(utf8_from(bytes("err.txt"), c.charset), want);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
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

// On a pseudo-terminal wine's console host draws the Windows console, so
// jahrfix.exe sees a real console there.

Child
on_console(std::vector<std::string> args)
{
	Child c;
	c.binary = WINE_DIR "/wine64";
	c.args = {JAHRFIX};
	c.args.insert(c.args.end(), args.begin(), args.end());
	return c;
}

// What the terminal shows: without the cursor hiding and showing and the
// erasing to the line's end that wine's console host wraps around its
// drawing, with a cursor move to the right as the blanks it skips.
std::string
visible(const std::string &raw)
{
	static const std::regex drawing("\x1b\\[\\?25[lh]|\x1b\\[K");
	static const std::regex right("\x1b\\[([0-9]+)C");
	std::string text = std::regex_replace(raw, drawing, "");
	std::string out;
	std::smatch m;
	while (std::regex_search(text, m, right)) {
		out += m.prefix();
		out.append(std::stoul(m[1]), ' ');
		text = m.suffix();
	}
	return out + text;
}

// The rows that the terminal shows once it has drawn what wine's console
// host sent: its text, line ends, moves of the cursor and erasing to a
// line's end. A letter beyond ASCII takes one column.
std::vector<std::string>
screen_of(const std::string &raw)
{
	std::vector<std::vector<std::string>> cells;
	std::size_t row = 0;
	std::size_t col = 0;
	auto at = [&](std::size_t r) -> std::vector<std::string> & {
		if (cells.size() <= r)
			cells.resize(r + 1);
		return cells[r];
	};
	for (std::size_t i = 0; i < raw.size(); i++) {
		auto c = static_cast<unsigned char>(raw[i]);
		if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
			std::size_t end =
			    raw.find_first_not_of("0123456789;?", i + 2);
			if (end == std::string::npos)
				break;
			std::string params = raw.substr(i + 2, end - i - 2);
			std::size_t first =
			    std::strtoul(params.c_str(), nullptr, 10);
			std::size_t semi = params.find(';');
			std::size_t second =
			    semi == std::string::npos
			        ? 0
			        : std::strtoul(params.c_str() + semi + 1,
			                       nullptr, 10);
			switch (raw[end]) {
			case 'H':
				row = first > 0 ? first - 1 : 0;
				col = second > 0 ? second - 1 : 0;
				break;
			case 'K':
				if (at(row).size() > col)
					at(row).resize(col);
				break;
			case 'C':
				col += first > 0 ? first : 1;
				break;
			default:
				break;
			}
			i = end;
		} else if (c == '\r') {
			col = 0;
		} else if (c == '\n') {
			row++;
		} else if ((c & 0xc0) == 0x80 && col > 0 &&
		           at(row).size() >= col) {
			at(row)[col - 1] += raw[i];
		} else {
			if (at(row).size() <= col)
				at(row).resize(col + 1, " ");
			at(row)[col++] = raw[i];
		}
	}
	std::vector<std::string> rows;
	for (const auto &r : cells) {
		std::string text;
		for (const std::string &cell : r)
			text += cell;
		rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
	}
	return rows;
}

TEST_F(Windows, OnTheConsoleTheScreenIsWipedBeforeTheFirstText)
{
	// What was on the screen before (here from cmd) is gone, and the
	// text begins at the top.
	std::string batch = make_scratch() + "/run.cmd";
	std::ofstream(batch, std::ios::binary)
	    << "@echo VORHER " << std::string(60, '=') << "\r\n@echo VORHER\r\n"
	    << "@\"%JAHRFIX_EXE%\" h\r\n";
	std::ranges::replace(batch, '/', '\\');
	Child cmd;
	cmd.env = {"JAHRFIX_EXE=" + prog};
	cmd.binary = WINE_DIR "/wine64";
	cmd.args = {R"(C:\windows\system32\cmd.exe)", "/c", "Z:" + batch};
	PtyRun p(dir, cmd);
	std::string shown = p.read_until("Weiter mit <ENTER>");
	std::vector<std::string> rows = screen_of(shown);
	for (const std::string &r : rows)
		EXPECT_EQ(r.find("VORHER"), std::string::npos)
		    << testing::PrintToString(rows);
	ASSERT_GE(rows.size(), 2U) << testing::PrintToString(rows);
	EXPECT_EQ(rows[0], "");
	EXPECT_EQ(rows[1], "Die Syntax ist " + prog + " [h] [JJJJ]")
	    << testing::PrintToString(rows);
	// Wine's console host draws the cleared screen as an erase to the
	// end of each of its lines (ESC [ K, then CR LF), and then homes the
	// cursor (ESC [ H); the text comes after.
	std::string before = shown.substr(0, shown.find("Die Syntax ist"));
	std::size_t erased = 0;
	for (std::size_t at = 0;
	     (at = before.find("\x1b[K\r\r\n", at)) != std::string::npos; at++)
		erased++;
	EXPECT_GE(erased, 25U) << testing::PrintToString(before);
	EXPECT_NE(before.find("\x1b[H", before.rfind("\x1b[K")),
	          std::string::npos)
	    << "the cursor was not homed after the wipe";
	ASSERT_TRUE(p.press("\r"));
	EXPECT_EQ(p.wait(), 0);
}

TEST_F(Windows, OnTheConsoleALongPathReadsWholeOnItsRow)
{
	// A logbook deep in a user's folders, the program copied beside it:
	// every text names the program by its path, which stands whole on
	// its row of the console, as wide as the terminal.
	std::string deep = make_scratch() + "/Logbuch Pr\u00fcfung/" +
	                   std::string(100, 'A') + "/" + std::string(80, 'B');
	std::string data = deep + "/Daten";
	std::string exe = deep + "/jahrfix.exe";
	std::filesystem::create_directories(data);
	std::filesystem::copy_file(JAHRFIX, exe);
	ASSERT_GT(windows_path(data).size(), 200U);
	ASSERT_GT(windows_path(exe).size(), 200U);
	put(data + "/Q84.MEM", winter_1999, "2000-01-05 07:05:00");
	for (const char *arg : {"", "h"}) {
		SCOPED_TRACE(arg);
		Child c;
		c.binary = WINE_DIR "/wine64";
		c.args = {exe};
		if (*arg != '\0')
			c.args.emplace_back(arg);
		PtyRun p(data, c);
		std::string shown = p.read_until(
		    *arg == '\0' ? "Programmabbruch!" : "Weiter mit <ENTER>");
		std::vector<std::string> rows = screen_of(shown);
		std::vector<std::string> want =
		    *arg == '\0'
		        ? std::vector<std::string>{"",
		                                   "        " +
		                                       windows_path(exe) + ":",
		                                   "        Kann die "
		                                   "Zeitangaben in der "
		                                   "Q84.MEM nicht finden!"}
		        : std::vector<std::string>{"", "Die Syntax ist " +
		                                           windows_path(exe) +
		                                           " [h] [JJJJ]"};
		ASSERT_GE(rows.size(), want.size())
		    << testing::PrintToString(rows);
		rows.resize(want.size());
		EXPECT_EQ(rows, want);
		ASSERT_TRUE(p.press(*arg == '\0' ? "x" : "\r"));
		EXPECT_EQ(p.wait(), *arg == '\0' ? 1 : 0);
	}
}

TEST_F(Windows, OnTheConsoleAnyKeyEndsAFatalTextWithoutEcho)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	// Also Ctrl+A, whose code 1 lies next to the 0 that announces a
	// second code for the same key (a function key).
	for (const char *key : {"x", "\x01"}) {
		SCOPED_TRACE(testing::PrintToString(std::string(key)));
		PtyRun p(dir, on_console({}));
		std::string shown = p.read_until("Programmabbruch!");
		// Each line end (CR LF) reaches the terminal as CR, CR LF; the
		// tab as a move of eight columns.
		EXPECT_NE(visible(shown).find(
		              prog + ":\r\r\n        Kann die "
		                     "Zeitangaben in der Q84.MEM nicht "
		                     "finden!\r\r\n        "
		                     "Programmabbruch!"),
		          std::string::npos)
		    << testing::PrintToString(visible(shown));
		ASSERT_TRUE(p.press(key));
		EXPECT_EQ(p.wait(), 1);
		EXPECT_EQ(visible(p.read_rest()).find(key), std::string::npos)
		    << "the key was echoed";
	}
}

TEST_F(Windows, OnTheConsoleOnlyEnterEndsTheHelpAndThePause)
{
	// Also on a console that another program left without line input,
	// which gives each key at once, and ENTER as a bare carriage return.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	for (bool line_input : {true, false}) {
		unlink(path("Q84OS2.DAT").c_str());
		for (const char *arg : {"h", "1999"}) {
			SCOPED_TRACE(testing::Message()
			             << arg
			             << (line_input ? "" : ", raw console"));
			Child c = on_console({arg});
			if (!line_input)
				c.args.insert(c.args.begin(), NO_LINE_INPUT);
			PtyRun p(dir, c);
			std::string shown = p.read_until("Weiter mit <ENTER>");
			if (std::string(arg) == "1999") {
				// The umlaut as the character itself: the
				// terminal gets UTF-8 under LC_ALL=C.UTF-8.
				EXPECT_NE(
				    visible(shown).find(
				        "Kann die Datei a.dbf nicht neu "
				        "setzen! Gesch\xc3\xbctzte Datei?"),
				    std::string::npos)
				    << testing::PrintToString(visible(shown));
			}
			ASSERT_TRUE(p.press("x"));
			// The console draws the key on the line it gathers;
			// without line input the program takes it itself, and
			// nothing shows when it has.
			if (line_input)
				p.read_until("x");
			EXPECT_EQ(p.wait(500), -1)
			    << "a key other than ENTER ended it";
			EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
			ASSERT_TRUE(p.press("\r"));
			EXPECT_EQ(p.wait(), 0);
		}
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	}
}

TEST_F(Windows, OnTheConsoleANameShowsEveryLetterNotOnlyTheCodePages)
{
	// The console gets the characters themselves: letters that its code
	// page (437 here) lacks are shown, not marked.
	settings(winter_1999, "1999-06-30 18:05:47");
	const std::string table = "\u0141\u00f3d\u017a.dbf";
	put_table(table);
	ASSERT_EQ(chmod(path(table).c_str(), 0444), 0);
	PtyRun p(dir, on_console({}));
	std::string shown = p.read_until("Weiter mit <ENTER>");
	EXPECT_NE(visible(shown).find("Kann die Datei " + table +
	                              " nicht neu setzen!"),
	          std::string::npos)
	    << testing::PrintToString(visible(shown));
	ASSERT_TRUE(p.press("\r"));
	EXPECT_EQ(p.wait(), 0);
}

TEST_F(Windows, OnTheConsoleCtrlCEndsTheKeyWaitAndTheTerminalIsAsItWas)
{
	// Wine's console host takes the terminal raw while it runs; Ctrl+C
	// reaches the program as the console's Ctrl+C event, whose default
	// handler ends it (under wine with status 0), not as a key.
	settings(winter_1999, "2000-01-05 07:05:00");
	PtyRun p(dir, on_console({}));
	struct termios before = p.at_start();
	p.read_until("Programmabbruch!");
	ASSERT_TRUE(p.press("\x03"));
	int status = p.wait();
	EXPECT_NE(status, -1) << "Ctrl+C did not end the run";
	EXPECT_NE(status, 1) << "Ctrl+C was taken as a key";
	// The console host gives the terminal back as it ends, after the
	// program: once nobody holds the terminal.
	p.read_rest();
	EXPECT_TRUE(same_settings(before, p.settings()));
}

TEST_F(Windows, OnTheConsoleCtrlCInThePauseEndsTheRunBeforeTheRecord)
{
	// Ctrl+C ends the console's read of the line before the console's
	// handler ends the program: nothing more is done in between.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	PtyRun p(dir, on_console({}));
	struct termios before = p.at_start();
	p.read_until("Weiter mit <ENTER>");
	ASSERT_TRUE(p.press("\x03"));
	EXPECT_NE(p.wait(), -1) << "Ctrl+C did not end the run";
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	p.read_rest();
	EXPECT_TRUE(same_settings(before, p.settings()));
}

} // namespace
