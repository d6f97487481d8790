// The launcher (jahrfix-start; jahrfix-start.cmd under wine): jahrfix in
// the data folder, then the emulator there with its arguments, and only
// after a run that ended with status 0. A stand-in emulator records the
// folder it was started in and its arguments, one a line.
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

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
		    << "@echo off\r\ncd >\"" << windows_path(log_)
		    << "\"\r\n:next\r\nif \"%~1\"==\"\" goto end\r\necho "
		       "%~1>>\""
		    << windows_path(log_)
		    << "\"\r\nshift\r\ngoto next\r\n:end\r\n";
#else
		emulator_ = d + "/emulator";
		std::ofstream(emulator_)
		    << "#!/bin/sh\n{ pwd; for a; do printf "
		       "'%s\\n' \"$a\"; done; } >'"
		    << log_ << "'\n";
		ASSERT_EQ(chmod(emulator_.c_str(), 0755), 0);
#endif
	}

	// Starts the launcher from a folder of its own on folder, with the
	// stand-in and args.
	Result start(const std::string &folder,
	             const std::vector<std::string> &args, std::string input)
	{
		Child c;
		c.input = std::move(input);
		c.args = {windows_path(folder), windows_path(emulator_)};
		c.args.insert(c.args.end(), args.begin(), args.end());
#ifdef JAHRFIX_WINE
		// Started as Windows starts a .cmd from a shortcut, not by
		// "cmd /c", which drops the outer quotes of a command line
		// that holds more than two (a launcher path with a blank and
		// an argument with one).
		c.binary = WINE_DIR "/wine64";
		c.args.insert(c.args.begin(), windows_path(JAHRFIX_START));
		return run_under_wine(make_scratch(), c);
#else
		c.binary = JAHRFIX_START;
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
#endif

} // namespace
