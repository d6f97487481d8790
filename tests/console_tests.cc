// The console and its waits: on a pseudo-terminal, the cleared screen,
// the key wait that one key ends without echo, the help and the pause that
// only ENTER ends, the terminal's settings as they were after every end
// and every signal; under wine on the console that wine's console host
// draws there, also its code pages. Every case here runs the program on a
// terminal, and so each runner of this file carries the label "terminal"
// (tools/stress-terminal).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef JAHRFIX_WINE
#include <iconv.h>
#endif

#include "fault_walk.h"

namespace
{

// The suite is the file's; on Linux with the preload, for a wait at
// which one call fails.
#ifdef JAHRFIX_WINE
class Console : public Jahrfix
{
};
#else
class Console : public Preloaded
{
};
#endif

#ifndef JAHRFIX_WINE
// The Linux program on a pseudo-terminal: the screen, the two waits, the
// terminal's settings.

Child
on_terminal(std::vector<std::string> args)
{
	Child c;
	c.args = std::move(args);
	return under_test(c);
}

TEST_F(Console, OnATerminalHelpClearsTheScreenAndOnlyEnterEndsIt)
{
	PtyRun p(dir, on_terminal({"h"}));
	struct termios before = p.at_start();
	// The terminal echoes the key on the line it gathers; the program
	// goes on waiting for the line's end.
	std::string shown = p.type_line("Weiter mit <ENTER>\r\n", "x");
	EXPECT_EQ(shown.rfind("\x1b[H\x1b[2J", 0), 0U) << shown;
	EXPECT_NE(shown.find("\r\nDie Syntax ist "), std::string::npos);
	EXPECT_EQ(p.settle(), After::reading)
	    << "a key other than ENTER ended the wait";
	// More keys on the line before ENTER: its end is found all the same.
	p.type_line("", "yz 73 de DL0ABC\n");
	EXPECT_EQ(p.wait(), 0);
	EXPECT_TRUE(same_settings(before, p.settings()));
}

TEST_F(Console, OnADumbTerminalTheScreenIsNotCleared)
{
	// Editor shells and IDE consoles: TERM=dumb, and an escape sequence
	// would show as garbage before the text.
	Child c;
	c.args = {"h"};
	c.env = {"TERM=dumb"};
	PtyRun p(dir, under_test(c));
	std::string shown = p.type_line("Weiter mit <ENTER>\r\n", "\n");
	EXPECT_EQ(shown.find('\x1b'), std::string::npos)
	    << testing::PrintToString(shown);
	EXPECT_EQ(shown.rfind("\r\nDie Syntax ist ", 0), 0U) << shown;
	EXPECT_EQ(p.wait(), 0);
}

TEST_F(Console, OnATerminalCtrlDEndsTheHelpAndThePause)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	for (const char *arg : {"h", "1999"}) {
		SCOPED_TRACE(arg);
		PtyRun p(dir, on_terminal({arg}));
		struct termios before = p.at_start();
		p.type_line("Weiter mit <ENTER>\r\n", "\x04");
		EXPECT_EQ(p.wait(), 0) << "Ctrl+D did not end the wait";
		EXPECT_TRUE(same_settings(before, p.settings()));
	}
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Console, OnATerminalAnyKeyEndsAFatalTextWithoutEcho)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	// Ctrl+C too: the key wait takes it as a key, not as a signal.
	for (const char *key : {"x", "\x1b[A", "\n", "\x03"}) {
		SCOPED_TRACE(testing::PrintToString(std::string(key)));
		PtyRun p(dir, on_terminal({}));
		struct termios before = p.at_start();
		std::string shown = p.read_until("Programmabbruch!");
		EXPECT_NE(shown.find("Kann die Zeitangaben"),
		          std::string::npos);
		ASSERT_TRUE(p.press(key));
		EXPECT_EQ(p.wait(), 1);
		EXPECT_EQ(p.read_rest(), "");
		EXPECT_TRUE(same_settings(before, p.settings()));
		EXPECT_EQ(p.pending_input(), 0)
		    << "key bytes left for the shell";
	}
}

TEST_F(Console, OnARawTerminalACarriageReturnIsEnter)
{
	// A terminal left raw by another program: ENTER arrives as CR, and
	// no signal key could end the wait instead.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	for (const char *arg : {"h", "1999"}) {
		SCOPED_TRACE(arg);
		PtyRun p(dir, on_terminal({arg}), true);
		p.read_until("Weiter mit <ENTER>\n");
		EXPECT_EQ(p.take("x"), After::reading)
		    << "a key other than ENTER ended it";
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
		// The rest of the line may come to more than one read: only
		// the end of the run tells that its CR ended the wait.
		(void)p.take("yz 73 de DL0ABC\r");
		EXPECT_EQ(p.wait(), 0);
	}
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Console, OnATerminalTheSettingsSurviveEveryEndingSignal)
{
	// Every signal whose default ends the program, sent by another
	// process during the key wait; SIGPIPE is ignored for the whole run.
	settings(winter_1999, "2000-01-05 07:05:00");
	std::vector<int> signals = {
	    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
	    SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
	    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
#ifndef QEMU
	// qemu-user cannot carry the real-time signals to the program.
	signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 5, SIGRTMAX});
#endif
	// The sanitizers' runtime keeps these for itself.
	if (JAHRFIX_SANITIZED)
		std::erase_if(signals, [](int sig) {
			return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
		});
	Child c = on_terminal({});
	c.limits = {{RLIMIT_CORE, 0}};
	for (int sig : signals) {
		SCOPED_TRACE(strsignal(sig));
		PtyRun p(dir, c);
		struct termios before = p.at_start();
		p.read_until("Programmabbruch!");
		ASSERT_TRUE(p.reads_each_key());
		p.signal(sig);
		EXPECT_EQ(p.wait(), 128 + sig);
		EXPECT_TRUE(same_settings(before, p.settings()));
	}
}

TEST_F(Console, OnATerminalSignalsThatEndNothingLeaveTheKeyWaitAsItWas)
{
	// A window resized, a child's end, a job continued, urgent data, a
	// job stopped (Ctrl+Z on the shell's side, a read or a write from
	// the background) and then continued: the key wait goes on as it
	// was, one key without echo ends it.
	settings(winter_1999, "2000-01-05 07:05:00");
	for (int sig :
	     {SIGWINCH, SIGCHLD, SIGCONT, SIGURG, SIGTSTP, SIGTTIN, SIGTTOU}) {
		SCOPED_TRACE(strsignal(sig));
		PtyRun p(dir, on_terminal({}));
		struct termios before = p.at_start();
		p.read_until("Programmabbruch!");
		ASSERT_TRUE(p.reads_each_key());
		p.signal(sig);
		// A stop signal stops a job that a shell can continue; the
		// run here is a group of its own that no shell looks after,
		// and the system drops it (qemu-user stops all the same).
		// Caught, either would take the terminal out of the key wait.
		After after = p.settle();
		if (after == After::stopped) {
			p.signal(SIGCONT);
			after = p.settle();
		}
		EXPECT_EQ(after, After::reading) << "the signal ended the run";
		EXPECT_EQ(p.settings().c_lflag & (ICANON | ECHO), 0U)
		    << "the signal took the terminal out of the key wait";
		ASSERT_TRUE(p.press("x"));
		EXPECT_EQ(p.wait(), 1);
		EXPECT_EQ(p.read_rest(), "");
		EXPECT_TRUE(same_settings(before, p.settings()));
	}
}

TEST_F(Console, OnATerminalAnIgnoredSignalStaysIgnored)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	Child c = on_terminal({});
	c.ignored = {SIGHUP};
	PtyRun p(dir, c);
	struct termios before = p.at_start();
	p.read_until("Programmabbruch!");
	ASSERT_TRUE(p.reads_each_key());
	p.signal(SIGHUP);
	EXPECT_EQ(p.settle(), After::reading)
	    << "an ignored SIGHUP ended the run";
	ASSERT_TRUE(p.press("x"));
	EXPECT_EQ(p.wait(), 1);
	EXPECT_TRUE(same_settings(before, p.settings()));
}

TEST_F(Console, OnATerminalASignalInThePauseEndsTheRun)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	PtyRun p(dir, on_terminal({}));
	struct termios before = p.at_start();
	p.read_until("Weiter mit <ENTER>\r\n");
	p.signal(SIGTERM);
	EXPECT_EQ(p.wait(), 128 + SIGTERM);
	EXPECT_TRUE(same_settings(before, p.settings()));
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

// One failing call at the wait (the preload).

TEST_F(Console, OnATerminalAFailingReadEndsTheWait)
{
	NEED_PRELOAD();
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

TEST_F(Console, OnATerminalARecordThatCannotBeReplacedWaitsForAKey)
{
	NEED_PRELOAD();
	// The rename fails as on a share that went away: the old record
	// stands, and the user is told and has the time to read it.
	prepare(Scenario::completed);
	std::set<std::string> files_before = new_record_files(dir);
	Child c = failing_as(Child{}, "rename", 1, std::to_string(EIO));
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

#else // JAHRFIX_WINE: jahrfix.exe on wine's console.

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

TEST_F(Console, RedirectedTextsAreInTheConsolesCodePage)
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
		PtyRun p(dir, batch_run(std::string("@chcp ") + c.codepage +
		                        " >nul\r\n@\"%JAHRFIX_EXE%\" 2>err.txt "
		                        "<nul\r\n"));
		EXPECT_EQ(p.wait(), 0);
		EXPECT_EQ(utf8_from(bytes("err.txt"), c.charset), want);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	}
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

TEST_F(Console, OnTheConsoleTheScreenIsWipedBeforeTheFirstText)
{
	// What was on the screen before (here from cmd) is gone, and the
	// text begins at the top.
	PtyRun p(dir,
	         batch_run("@echo VORHER " + std::string(60, '=') +
	                   "\r\n@echo VORHER\r\n@\"%JAHRFIX_EXE%\" h\r\n"));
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

TEST_F(Console, OnTheConsoleALongPathReadsWholeOnItsRow)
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

TEST_F(Console, OnTheConsoleAnyKeyEndsAFatalTextWithoutEcho)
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
		EXPECT_NE(drawn_text(shown).find(
		              prog + ":\r\r\n        Kann die "
		                     "Zeitangaben in der Q84.MEM nicht "
		                     "finden!\r\r\n        "
		                     "Programmabbruch!"),
		          std::string::npos)
		    << testing::PrintToString(drawn_text(shown));
		ASSERT_TRUE(p.press(key));
		EXPECT_EQ(p.wait(), 1);
		EXPECT_EQ(drawn_text(p.read_rest()).find(key),
		          std::string::npos)
		    << "the key was echoed";
	}
}

TEST_F(Console, OnTheConsoleOnlyEnterEndsTheHelpAndThePause)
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
				    drawn_text(shown).find(
				        "Kann die Datei a.dbf nicht neu "
				        "setzen! Gesch\xc3\xbctzte Datei?"),
				    std::string::npos)
				    << testing::PrintToString(
				           drawn_text(shown));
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

TEST_F(Console, OnTheConsoleANameShowsEveryLetterNotOnlyTheCodePages)
{
	// The console gets the characters themselves: letters that its code
	// page (437 here) lacks are shown, not marked.
	settings(winter_1999, "1999-06-30 18:05:47");
	const std::string table = "\u0141\u00f3d\u017a.dbf";
	put_table(table);
	ASSERT_EQ(chmod(path(table).c_str(), 0444), 0);
	PtyRun p(dir, on_console({}));
	std::string shown = p.read_until("Weiter mit <ENTER>");
	EXPECT_NE(drawn_text(shown).find("Kann die Datei " + table +
	                                 " nicht neu setzen!"),
	          std::string::npos)
	    << testing::PrintToString(drawn_text(shown));
	ASSERT_TRUE(p.press("\r"));
	EXPECT_EQ(p.wait(), 0);
}

TEST_F(Console, OnTheConsoleCtrlCEndsTheKeyWaitAndTheTerminalIsAsItWas)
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

TEST_F(Console, OnTheConsoleCtrlCInThePauseEndsTheRunBeforeTheRecord)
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

#endif // JAHRFIX_WINE

} // namespace
