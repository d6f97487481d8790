// The texts on standard streams that are no terminal: the help and the
// arguments that show it, the program's name in the texts, the "ü" in the
// locale's codeset, a wait on a pipe or a file, closed streams and a
// reader that has gone. The waits on a terminal are in console_tests.cc.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_walk.h"
#ifdef JAHRFIX_WINE
#include "other_wine.h"
#endif

using namespace std::string_literals;

namespace
{

#ifdef JAHRFIX_WINE
class Streams : public Jahrfix
{
};
#else
// With the preload, for what only a failing call shows.
class Streams : public Preloaded
{
};
#endif

// On every system.

TEST_F(Streams, HelpForLowerHAndEverySwitch)
{
	// A text that begins with "-" or "/" could never be found as a year:
	// a switch or a path given by mistake shows the help.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	const Outcome help = {.err = help_text,
	                      .stamps = {{"a.dbf", old_stamp}},
	                      .intact = {"a.dbf"},
	                      .record = "missing"};
	for (const char *arg :
	     {"h", "hilfe", "h2000", "-h", "--help", "-?", "/?", "/h", "-H",
	      "/H", "-help", "--hilfe", "--version", "-", "/daten/logbuch"}) {
		SCOPED_TRACE(arg);
		Result r = run({arg, "1999"}, "\n");
		expect(r, help);
	}
}

TEST_F(Streams, AWaitOnInputThatIsNoTerminalTakesOneByte)
{
	// From a file: whatever the wait, one byte is read, no more and no
	// less, as a program reading one character of standard input does.
	struct Case {
		const char *name;
		const char *settings_stamp;
		std::vector<std::string> args;
		Outcome want;
	} cases[] = {
	    {"help", "1999-06-30 18:05:47", {"h"}, {.err = help_text}},
	    {"pause",
	     "1999-06-30 18:05:47",
	     {},
	     {.err = protected_text("a.dbf") + pause_text}},
	    {"fatal text",
	     "2000-01-05 07:05:00",
	     {},
	     {.out = not_found_text, .status = 1}},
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
		expect(r, c.want);
		EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1);
		close(fd);
	}
}

TEST_F(Streams, ClosedStandardStreamsNeverReceiveATable)
{
	// A date that names no real day: every table is opened and none can
	// be stamped, so a warning follows each open.
	settings("LETZT 31.02.1999", "1999-07-20 18:05:00");
	put_table("a.dbf");
	put_table("b.dbf");
	const Outcome warned = {.err = protected_text("a.dbf") +
	                               protected_text("b.dbf") + pause_text,
	                        .stamps = {{"a.dbf", old_stamp}},
	                        .intact = {"a.dbf", "b.dbf"},
	                        .record = "31.02.1999 18:05"};
	// With standard error closed, the warnings go nowhere (and the
	// harness hears nothing there, whatever is written); what shows that
	// none reached a table is the tables' bytes.
	Outcome unheard = warned;
	unheard.err = "";
	const struct {
		int closed;
		Outcome want;
	} rows[] = {{-1, warned}, {0, warned}, {1, warned}, {2, unheard}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.closed);
		Child c;
		if (row.closed >= 0)
			c.closed = {row.closed};
		c.input = "\n";
		Result r = run_with(c);
		expect(r, row.want);
	}
}

TEST_F(Streams, AReaderThatHasGoneStopsNothing)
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
	// Nothing is heard of standard error: the row's err says nothing.
	expect(r, {.stamps = {{"a.dbf", old_stamp},
	                      {"b.dbf", "1999-12-24 18:05:00"}},
	           .intact = {"a.dbf", "b.dbf"},
	           .record = "24.12.1999 18:05"});
}

#ifndef JAHRFIX_WINE
// The Linux program only: what only POSIX systems have, and the cases
// that need the preload, which no Windows program loads.

// German locales made for the suite, so that no case depends on what the
// machine has installed: de_DE (ISO-8859-1, not named), de_DE@euro
// (ISO-8859-15, not named) and de_DE.UTF-8.
class Locales
{
      public:
	Locales()
	{
		char tmpl[] = "/tmp/jahrfix-locales.XXXXXX";
		if (mkdtemp(tmpl) == nullptr)
			return;
		dir_ = tmpl;
		struct {
			const char *source, *charmap, *name;
		} const wanted[] = {{"de_DE", "ISO-8859-1", "de_DE"},
		                    {"de_DE@euro", "ISO-8859-15", "de_DE@euro"},
		                    {"de_DE", "UTF-8", "de_DE.UTF-8"}};
		for (const auto &w : wanted) {
			std::ostringstream cmd;
			cmd << "localedef --no-archive -i " << w.source
			    << " -f " << w.charmap << " " << dir_ << "/"
			    << w.name << " >/dev/null 2>&1";
			if (std::system(cmd.str().c_str()) != 0)
				failed_.append(w.name).append(" ");
		}
	}
	Locales(const Locales &) = delete;
	Locales &operator=(const Locales &) = delete;
	~Locales() { std::filesystem::remove_all(dir_); }
	// "LOCPATH=...", or empty when localedef failed.
	[[nodiscard]] std::string locpath() const
	{
		return dir_.empty() || !failed_.empty() ? ""
		                                        : "LOCPATH=" + dir_;
	}
	[[nodiscard]] const std::string &failed() const { return failed_; }

      private:
	std::string dir_;
	std::string failed_;
};

TEST_F(Streams, NotFoundShowsTheProgramPathAndWaitsForAKey)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Child c;
	c.program = "/opt/logbuch/jahrfix";
	c.input = "x";
	Result r = run_with(c);
	expect(
	    r,
	    {.out =
	         std::string(not_found_text).replace(2, prog.size(), c.program),
	     .status = 1,
	     .stamps = {{"a.dbf", old_stamp}},
	     .record = "missing"});
}

TEST_F(Streams, UmlautFollowsTheLocalesCodeset)
{
	static const Locales locales;
	ASSERT_NE(locales.locpath(), "")
	    << "localedef (Debian: locales) could not make "
	    << locales.failed();
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	const std::vector<std::pair<std::vector<std::string>, std::string>>
	    cases = {
	        {{"LC_ALL=C.UTF-8"}, "\xc3\xbc"},
	        {{"LC_ALL=C"}, "\xc3\xbc"},
	        // The codeset is the locale's, not written in its name.
	        {{"LC_ALL=", "LANG=de_DE"}, "\xfc"},
	        {{"LC_ALL=", "LANG=de_DE@euro"}, "\xfc"},
	        {{"LC_ALL=", "LANG=de_DE.UTF-8"}, "\xc3\xbc"},
	        {{"LC_ALL=de_DE.ISO-8859-1"}, "\xfc"},
	        // Locales that are not installed: the name decides.
	        {{"LC_ALL=de_DE.CP850"}, "\x81"},
	        {{"LC_ALL=de_DE.cp437"}, "\x81"},
	        {{"LC_ALL=de_AT.iso885915@euro"}, "\xfc"},
	        {{"LC_ALL=qq_QQ"}, "\xc3\xbc"},
	        // LC_ALL empty: LC_CTYPE decides before LANG.
	        {{"LC_ALL=", "LC_CTYPE=de_DE", "LANG=de_DE.UTF-8"}, "\xfc"},
	        {{"LC_ALL=", "LC_CTYPE=de_DE.CP850", "LANG=de_DE.UTF-8"},
	         "\x81"},
	        // Only LANG, or only LC_CTYPE, names the locale.
	        {{"LC_ALL=", "LC_CTYPE=", "LANG=de_DE.CP850"}, "\x81"},
	        {{"LC_ALL=", "LC_CTYPE=de_DE.cp437", "LANG="}, "\x81"},
	        // A name without a dot names no codeset, even one that
	        // looks like a codeset's.
	        {{"LC_ALL=CP850"}, "\xc3\xbc"},
	        // A codeset longer than any known one is none of them.
	        {{"LC_ALL=de_DE.ISO-8859-1" + std::string(200, 'x')},
	         "\xc3\xbc"},
	    };
	for (const auto &[env, u] : cases) {
		SCOPED_TRACE(testing::PrintToString(env));
		Child c;
		c.env = env;
		c.env.push_back(locales.locpath());
		c.input = "\n";
		Result r = run_with(c);
		expect(r, {.err = protected_text("a.dbf", u) + pause_text});
	}
}

TEST_F(Streams, ClosedStandardErrorWithoutANullDeviceEndsTheRunAtOnce)
{
	NEED_PRELOAD();
	// Standard error closed, and /dev/null cannot be opened in its
	// place: a table would take descriptor 2 and receive the warnings.
	settings("LETZT 31.02.1999", "1999-07-20 18:05:00");
	put_table("a.dbf");
	Child c;
	c.closed = {2};
	c.input = "\n";
	Result r = run_failing(c, linked("open"), 1);
	EXPECT_TRUE(read_report(report_).fired);
	// Standard error is closed: the row's err says nothing.
	expect(r, {.status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .intact = {"a.dbf"},
	           .record = "missing"});
}

#endif // JAHRFIX_WINE

#ifdef JAHRFIX_WINE
// jahrfix.exe only, under wine.

TEST_F(Streams, TextsNameTheProgramAsItWasStartedEvenByOneLetter)
{
	// A copy named j.exe, started from cmd as "j": the texts show "j".
	put("j.exe", bytes(JAHRFIX));
	Child cmd = cmd_exe({"/c", "j", "h"});
	cmd.input = "\n";
	Result r = run_under_wine(dir, cmd);
	std::string want = help_text;
	want.replace(want.find(shown(prog)), shown(prog).size(), "j");
	expect(r, {.err = want});
}

#endif // JAHRFIX_WINE

} // namespace
