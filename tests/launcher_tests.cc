// The launcher (jahrfix-start; jahrfix-start.cmd under wine): jahrfix in
// the data folder, then the emulator there with its arguments, and only
// after a run that ended with status 0. A stand-in emulator says
// "Emulator" and records the folder it was started in and its arguments,
// one a line.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace
{

#ifdef JAHRFIX_WINE
const char *const line_end = "\r\n";
#else
const char *const line_end = "\n";
#endif

class Launcher : public Jahrfix
{
      protected:
	void SetUp() override
	{
		Jahrfix::SetUp();
		std::string d = make_scratch();
		log_ = d + "/started";
#ifdef JAHRFIX_WINE
		emulator_ = d + "/emulator.cmd";
		std::ofstream(emulator_, std::ios::binary)
		    << "@echo off\r\necho Emulator\r\ncd >\""
		    << windows_path(log_)
		    << "\"\r\n:next\r\nif \"%~1\"==\"\" goto end\r\necho "
		       "%~1>>\""
		    << windows_path(log_)
		    << "\"\r\nshift\r\ngoto next\r\n:end\r\n";
#else
		emulator_ = d + "/emulator";
		std::ofstream(emulator_)
		    << "#!/bin/sh\necho Emulator\n{ pwd; for a; do printf "
		       "'%s\\n' \"$a\"; done; } >'"
		    << log_ << "'\n";
		ASSERT_EQ(chmod(emulator_.c_str(), 0755), 0);
#endif
	}

	// Starts the launcher from a folder of its own on folder, with the
	// stand-in (or the emulator given) and args.
	Result start(const std::string &folder,
	             const std::vector<std::string> &args, std::string input,
	             Child c = {}, const std::string &launcher = JAHRFIX_START,
	             const std::string &emulator = "")
	{
		c.input = std::move(input);
		c.args = {windows_path(folder), emulator.empty()
		                                    ? windows_path(emulator_)
		                                    : emulator};
		c.args.insert(c.args.end(), args.begin(), args.end());
#ifdef JAHRFIX_WINE
		// Started as Windows starts a .cmd from a shortcut, not by
		// "cmd /c", which drops the outer quotes of a command line
		// that holds more than two (a launcher path with a blank and
		// an argument with one).
		c.binary = WINE_DIR "/wine64";
		c.args.insert(c.args.begin(), windows_path(launcher));
		return run_under_wine(make_scratch(), c);
#else
		c.binary = launcher;
		return ::run(make_scratch(), c);
#endif
	}

	// What the stand-in recorded, or "missing".
	[[nodiscard]] std::string started() const
	{
		return bytes(log_);
	}

	[[nodiscard]] static std::string
	lines(const std::vector<std::string> &each)
	{
		std::string out;
		for (const std::string &l : each)
			out += l + line_end;
		return out;
	}

	std::string emulator_;
	std::string log_;
};

// The launcher's own lines, as the program under test writes line ends.
const std::string date_line = "jahrfix-start: jahrfix hat das Datum der "
                              "Tabellen auf 24.12.1999 18:05 gesetzt; der "
                              "Emulator wird gestartet.";
const std::string status_1_line = "jahrfix-start: jahrfix endete mit Status "
                                  "1; der Emulator wird nicht gestartet.";
const std::string status_255_line =
    "jahrfix-start: jahrfix endete mit Status 255: Die Tabellen haben das "
    "neue Datum, aber Q84OS2.DAT konnte nicht geschrieben werden (kein "
    "Speicherplatz mehr frei?); der Emulator wird nicht gestartet.";
const std::string no_record_line = "jahrfix-start: jahrfix hat keine "
                                   "Q84OS2.DAT geschrieben; der Emulator "
                                   "wird nicht gestartet.";

TEST_F(Launcher, AfterARunWithStatusZeroTheEmulatorStartsInTheDataFolder)
{
	// Also after a warning that the user confirmed with ENTER.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put_table("ro.dbf");
	ASSERT_EQ(chmod(path("ro.dbf").c_str(), 0444), 0);
	std::vector<std::string> args = {"-conf", "C:\\DOS\\logbuch.conf",
	                                 "zwei Worte"};
	Result r = start(dir, args, "\n");
	EXPECT_EQ(r.err, protected_text("ro.dbf") + pause_text);
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	std::vector<std::string> expected = {windows_path(dir)};
	expected.insert(expected.end(), args.begin(), args.end());
	EXPECT_EQ(started(), lines(expected));
}

TEST_F(Launcher, AfterAFatalTextTheEmulatorIsNotStarted)
{
	settings("no date here", "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = start(dir, {"-conf", "x.conf"}, "\n");
	EXPECT_NE(
	    r.out.find("Kann die Zeitangaben in der Q84.MEM nicht finden!"),
	    std::string::npos)
	    << r.out;
	EXPECT_NE(r.err.find("jahrfix-start: jahrfix endete mit Status 1"),
	          std::string::npos)
	    << r.err;
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(started(), "missing");
}

TEST_F(Launcher, AFolderWithoutSettingsFileRunsNothing)
{
	// jahrfix would end silently with status 0 there; a settings file
	// that is a folder is no settings file either.
	put_table("a.dbf");
	for (bool folder_named_so : {false, true}) {
		SCOPED_TRACE(folder_named_so);
		if (folder_named_so) {
			ASSERT_EQ(mkdir(path("Q84.MEM").c_str(), 0755), 0);
		}
		Result r = start(dir, {}, "");
		EXPECT_NE(r.err.find("ist keine Q84.MEM"), std::string::npos)
		    << r.err;
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(started(), "missing");
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	}
}

TEST_F(Launcher, AFolderThatCannotBeEnteredOrReadIsSaidSo)
{
	// It holds a Q84.MEM: "falscher Ordner" would send the user
	// elsewhere. The modes keep out the owner and everyone else; the
	// launcher runs as a user, whom a mode stops, as it does not stop
	// root.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	const std::string read = "jahrfix-start: Kann den Ordner " +
	                         windows_path(dir) +
	                         " nicht lesen; der Emulator wird nicht "
	                         "gestartet.";
	struct Case {
		mode_t mode;
		std::string line;
	};
#ifdef JAHRFIX_WINE
	// Wine looks for a name in any case by listing the folder: a
	// folder it cannot list shows it no Q84.MEM, entered or not.
	const Case cases[] = {{0606, read}, {0303, read}};
#else
	const Case cases[] = {
	    {0606, "jahrfix-start: Kann nicht in den Ordner " + dir +
	               " wechseln; der Emulator wird nicht gestartet."},
	    {0303, read}};
#endif
	for (const Case &k : cases) {
		SCOPED_TRACE(k.mode);
		ASSERT_EQ(chmod(dir.c_str(), k.mode), 0);
		Child c;
		std::string launcher = JAHRFIX_START;
#ifdef JAHRFIX_WINE
		// The second wine, without the power to pass a mode.
		const std::string wine = WINE_DIR "/wine64";
		c.binary = SETPRIV;
		c.args = {"--bounding-set=-dac_override,-dac_read_search",
		          "--",
		          wine,
		          windows_path(launcher),
		          windows_path(dir),
		          windows_path(emulator_)};
		c.env = {"WINEPREFIX=" OTHER_PREFIX};
		Result r = run_under_wine(make_scratch(), c);
#else
		// A copy that every user may read, run as nobody.
		std::string beside = make_scratch();
		launcher = beside + "/jahrfix-start";
		std::filesystem::copy_file(JAHRFIX_START, launcher);
		ASSERT_EQ(chmod(beside.c_str(), 0755), 0);
		c.binary = launcher;
		c.args = {dir, emulator_};
		c.user = 65534;
		Result r = ::run("/", c);
#endif
		ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
		EXPECT_EQ(r.err, k.line + line_end);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(started(), "missing");
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
	}
}

TEST_F(Launcher, WithoutItsEmulatorNothingRuns)
{
	// Looked for before jahrfix runs: by its path, or as a bare name
	// along PATH (where cmd also adds the extensions of PATHEXT). It
	// says so itself, not the shell or cmd after the tables are
	// stamped, and the tables keep their stamps.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	const std::string nowhere = windows_path(make_scratch() + "/emulator");
	for (const std::string &emulator : {nowhere, std::string("nix-da")}) {
		SCOPED_TRACE(emulator);
		Result r = start(dir, {}, "", {}, JAHRFIX_START, emulator);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "jahrfix-start: Kann den Emulator " +
		                     emulator +
		                     " nicht finden; jahrfix wird nicht "
		                     "aufgerufen." +
		                     line_end);
		EXPECT_EQ(r.status, 127);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	}
	// The bare name along PATH is found, and started.
	std::string along = std::filesystem::path(emulator_).parent_path();
	Child c;
#ifdef JAHRFIX_WINE
	c.env = {"WINEPATH=" + windows_path(along)};
#else
	c.env = {"PATH=" + along + ":/usr/bin:/bin"};
#endif
	Result r = start(dir, {"x"}, "", c, JAHRFIX_START, "emulator");
	EXPECT_EQ(r.out, date_line + line_end + "Emulator" + line_end);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(started(), lines({windows_path(dir), "x"}));
}

TEST_F(Launcher,
       TheDateLineShowsEveryOtherByteThanPrintableASCIIAsAQuestionMark)
{
	// Day and month are the settings file's bytes as they are: a line
	// end (in the record CR LF) would split the launcher's line, an ESC
	// or a 0x9B could start a control sequence of the terminal. A
	// character that means something to the shell or to cmd is shown
	// as it is; only cmd cannot carry a quote.
#ifdef JAHRFIX_WINE
	const char *const quoted = "^?.().1999 18:05";
	// for /f passes over empty lines: line ends at the start are not
	// seen, nor all but one of several in a row.
	const char *const leading = "2.12.1999 18:05";
	const char *const in_a_row = "07.??.1999 18:05";
#else
	const char *const quoted = "^\".().1999 18:05";
	const char *const leading = "??2.12.1999 18:05";
	const char *const in_a_row = "07.????.1999 18:05";
#endif
	const struct {
		const char *day_month; // "DD.MM" as the settings file has it
		const char *shown;
	} cases[] = {
	    {"2\n.12", "2??.12.1999 18:05"},
	    {"\n2.12", leading},
	    {"07.\n\n", in_a_row},
	    {"\x1b"
	     "4.12",
	     "?4.12.1999 18:05"},
	    {"24.\x9b"
	     "2",
	     "24.?2.1999 18:05"},
	    {"&|.<>", "&|.<>.1999 18:05"},
	    {"^\".()", quoted},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.shown);
		settings(std::string("LETZTDATUM ") + k.day_month + ".1999",
		         "1999-06-30 18:05:47");
		put_table("a.dbf");
		// No real day: the table gets the warning, and ENTER goes on.
		Result r = start(dir, {}, "\n");
		EXPECT_EQ(r.out, "jahrfix-start: jahrfix hat das Datum der "
		                 "Tabellen auf " +
		                     std::string(k.shown) +
		                     " gesetzt; der Emulator wird gestartet." +
		                     line_end + "Emulator" + line_end);
		EXPECT_EQ(r.status, 0) << r.err;
	}
}

#ifndef JAHRFIX_WINE
TEST_F(Launcher, AFolderNamedLikeAnOptionIsTheFolderChecked)
{
	// Given relative to where it starts, the folder is the one beside it,
	// even when its name reads as an option of cd ("-P", "-") or CDPATH
	// names a folder of the same name elsewhere: the folder checked is
	// the folder stamped and the one the emulator starts in.
	std::string here = make_scratch();
	std::string elsewhere = make_scratch();
	for (const char *name : {"-P", "-"}) {
		SCOPED_TRACE(name);
		std::string data = here + "/" + name;
		ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((elsewhere + "/" + name).c_str(), 0755), 0);
		dir = data;
		settings(winter_1999, "1999-06-30 18:05:47");
		put_table("a.dbf");
		Child c;
		c.binary = JAHRFIX_START;
		c.args = {name, emulator_};
		c.env = {"CDPATH=" + elsewhere, "OLDPWD=" + elsewhere};
		Result r = ::run(here, c);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
		EXPECT_EQ(started(), lines({data}));
	}
}

TEST_F(Launcher, WithoutJahrfixNeitherRuns)
{
	// The launcher copied alone, with no jahrfix beside it or on PATH:
	// it says so itself, before the shell's text could pass for
	// jahrfix's status, and the emulator does not start.
	if (access("/usr/bin/jahrfix", F_OK) == 0 ||
	    access("/bin/jahrfix", F_OK) == 0)
		GTEST_SKIP() << "a jahrfix is installed on this machine";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	std::string alone = make_scratch() + "/jahrfix-start";
	std::filesystem::copy_file(JAHRFIX_START, alone);
	Child c;
	c.binary = alone;
	c.args = {dir, emulator_};
	c.env = {"PATH=/usr/bin:/bin"};
	Result r = ::run(make_scratch(), c);
	EXPECT_EQ(r.err, "jahrfix-start: Kann jahrfix nicht finden; der "
	                 "Emulator wird nicht gestartet.\n");
	EXPECT_EQ(r.status, 127);
	EXPECT_EQ(started(), "missing");
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
}
#endif

TEST_F(Launcher, AfterStatusZeroItSaysTheDateBeforeTheEmulatorStarts)
{
	// From the record, so that a date gone wrong (a settings file copied
	// without its stamp) is seen before the logbook starts.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = start(dir, {}, "");
	EXPECT_EQ(r.out, date_line + line_end + "Emulator" + line_end);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(started(), lines({windows_path(dir)}));
}

TEST_F(Launcher, AfterAFatalTextItsLineStartsALineOfItsOwn)
{
	// The fatal text ends without a line end.
	settings("no date here", "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = start(dir, {}, "\n");
	EXPECT_EQ(r.out, not_found_text);
	EXPECT_EQ(r.err, line_end + status_1_line + line_end);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(started(), "missing");
#ifndef JAHRFIX_WINE
	// On a terminal, where the text and the line meet.
	Child c;
	c.binary = JAHRFIX_START;
	c.args = {dir, emulator_};
	PtyRun p(make_scratch(), c);
	// The key only once jahrfix waits for it: typed before, the
	// terminal would echo it after the text.
	std::string shown = p.read_until("Programmabbruch!");
	ASSERT_TRUE(p.press("x"));
	shown += p.read_until(status_1_line + "\r\n");
	EXPECT_NE(shown.find("Programmabbruch!\r\n" + status_1_line + "\r\n"),
	          std::string::npos)
	    << shown;
	EXPECT_EQ(p.wait(5000), 1);
	EXPECT_EQ(started(), "missing");
#endif
}

TEST_F(Launcher, ARecordThatCannotBeWrittenIsSaidWithTheStampedTables)
{
	// jahrfix writes no text then: status 255 alone.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	Child c;
	std::string launcher = JAHRFIX_START;
#ifdef JAHRFIX_WINE
	// jahrfix_faults.exe beside a copy of the launcher, as its jahrfix,
	// with the record's write to the disk failing.
	std::string beside = make_scratch();
	launcher = beside + "/jahrfix-start.cmd";
	std::filesystem::copy_file(JAHRFIX_START, launcher);
	std::filesystem::copy_file(JAHRFIX_FAULTS, beside + "/jahrfix.exe");
	c.env = {"JAHRFIX_FAIL=FlushFileBuffers:1:ERROR_DISK_FULL"};
#else
	// No file may grow: neither the new record nor the old one in place.
	put("Q84OS2.DAT", "01.01.1990 00:00");
	c.limits = {{RLIMIT_FSIZE, 0}};
#endif
	Result r = start(dir, {}, "", c, launcher);
	EXPECT_EQ(r.out, "");
	// No empty line before it: jahrfix wrote nothing.
	EXPECT_EQ(r.err, status_255_line + line_end);
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(started(), "missing");
}

#ifdef JAHRFIX_WINE
TEST_F(Launcher, WithoutJahrfixBesideItNeitherRuns)
{
	// The .cmd copied alone: it says so itself, with the Linux
	// launcher's status, before cmd's own text could pass for
	// jahrfix's status.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	std::string alone = make_scratch() + "/jahrfix-start.cmd";
	std::filesystem::copy_file(JAHRFIX_START, alone);
	Result r = start(dir, {}, "", {}, alone);
	EXPECT_EQ(r.err, "jahrfix-start: Kann jahrfix nicht finden; der "
	                 "Emulator wird nicht gestartet.\r\n");
	EXPECT_EQ(r.status, 127);
	EXPECT_EQ(started(), "missing");
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
}

TEST_F(Launcher, ALowerCaseFolderIsStampedAndStarted)
{
	// Windows finds the names in any case: the launcher's check as
	// jahrfix.exe's own.
	put("q84.mem", winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("q84os2.dat", "01.01.1990 00:00");
	Result r = start(dir, {}, "");
	EXPECT_EQ(r.out, date_line + line_end + "Emulator" + line_end);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("q84os2.dat"), "24.12.1999 18:05");
	EXPECT_EQ(started(), lines({windows_path(dir)}));
}
#else
// A copy of the launcher with a stand-in jahrfix beside it, which writes
// the record under the name in RECORD (none if empty), as jahrfix writes
// the one it finds, and ends with STATUS: the launcher's own decisions,
// for every spelling.
class LauncherStandIn : public Launcher
{
      protected:
	void SetUp() override
	{
		Launcher::SetUp();
		std::string beside = make_scratch();
		launcher_ = beside + "/jahrfix-start";
		std::filesystem::copy_file(JAHRFIX_START, launcher_);
		std::ofstream(beside + "/jahrfix")
		    << "#!/bin/sh\n[ -z \"$RECORD\" ] || printf '24.12.1999 "
		       "18:05' >\"$RECORD\"\nexit \"$STATUS\"\n";
		ASSERT_EQ(chmod((beside + "/jahrfix").c_str(), 0755), 0);
	}

	Result start_with(const std::string &record, int status)
	{
		Child c;
		c.env = {"RECORD=" + record,
		         "STATUS=" + std::to_string(status)};
		return start(dir, {}, "", c, launcher_);
	}

	void empty_folder()
	{
		for (const auto &e : std::filesystem::directory_iterator(dir))
			std::filesystem::remove_all(e.path());
		std::filesystem::remove(log_);
	}

	[[nodiscard]] std::string refused() const
	{
		return "jahrfix-start: In " + dir +
		       " ist keine Q84.MEM (falscher Ordner?); der Emulator "
		       "wird nicht gestartet.\n";
	}

	std::string launcher_;
};

TEST_F(LauncherStandIn, NamesInAnyCaseAreTheSettingsFileAndTheRecord)
{
	struct Case {
		const char *settings; // the settings file's name
		bool plain;           // a plain file, else a folder
		const char *record;   // what the stand-in writes, or ""
		int status;           // the stand-in's
		int want;             // the launcher's
		std::string out;
		std::string err; // "refused": the launcher's own refusal
	};
	const Case cases[] = {
	    {"q84.mem", true, "q84os2.dat", 0, 0, date_line + "\nEmulator\n",
	     ""},
	    {"Q84.Mem", true, "Q84os2.Dat", 0, 0, date_line + "\nEmulator\n",
	     ""},
	    {"Q84.MEM", true, "", 0, 1, "", no_record_line + "\n"},
	    {"q84.MEM", true, "Q84OS2.DAT", 255, 255, "",
	     status_255_line + "\n"},
	    {"q84.mem", false, "q84os2.dat", 0, 1, "", "refused"},
	    {"Q84.MEMO", true, "q84os2.dat", 0, 1, "", "refused"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(std::string(k.settings) + " " + k.record + " " +
		             std::to_string(k.status));
		empty_folder();
		if (k.plain)
			put(k.settings, winter_1999);
		else
			ASSERT_EQ(mkdir(path(k.settings).c_str(), 0755), 0);
		Result r = start_with(k.record, k.status);
		EXPECT_EQ(r.out, k.out);
		EXPECT_EQ(r.err, k.err == "refused" ? refused() : k.err);
		EXPECT_EQ(r.status, k.want);
		EXPECT_EQ(started(),
		          k.want == 0 ? lines({dir}) : std::string("missing"));
	}
}

TEST_F(LauncherStandIn, TheFirstSpellingInTheListingDecides)
{
	// As jahrfix takes it: the first entry of the folder's listing in
	// its own order, not sorted; a folder of that name is no settings
	// file even beside a file spelt otherwise. Made in both orders, so
	// that on a file system that lists in the order of making (tmpfs)
	// each comes first once.
	for (bool folder_first : {false, true}) {
		SCOPED_TRACE(folder_first);
		empty_folder();
		for (int i = 0; i < 2; i++) {
			if ((i == 0) == folder_first) {
				ASSERT_EQ(mkdir(path("Q84.MEM").c_str(), 0755),
				          0);
			} else {
				put("q84.mem", winter_1999);
			}
		}
		std::string first;
		DIR *d = opendir(dir.c_str());
		ASSERT_NE(d, nullptr);
		while (const struct dirent *e = readdir(d)) {
			std::string n = e->d_name;
			if (n == "q84.mem" || n == "Q84.MEM") {
				first = n;
				break;
			}
		}
		closedir(d);
		Result r = start_with("q84os2.dat", 0);
		if (first == "Q84.MEM") {
			EXPECT_EQ(r.err, refused());
			EXPECT_EQ(r.status, 1);
		} else {
			EXPECT_EQ(r.out, date_line + "\nEmulator\n");
			EXPECT_EQ(r.status, 0);
		}
	}
}
#endif

} // namespace
