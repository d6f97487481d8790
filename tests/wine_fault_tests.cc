// jahrfix.exe under wine with every call that it makes on files, the
// console, text and memory made to fail in turn: jahrfix_faults.exe, the
// same program with the wrappers of fail_nth_win32.cc, run again and again
// with the N-th call of one function failing, N = 1, 2, ... until the run
// no longer makes an N-th call, once for each error that its table names
// for the function. After each, the files must be whole and the user must
// have been told: the same three runs and the same checks as on Linux.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "fault_walk.h"

namespace fs = std::filesystem;

namespace
{

// The program's path as jahrfix_faults.exe shows it in its texts.
const std::string faults_prog = windows_path(JAHRFIX_FAULTS);

// A text as jahrfix_faults.exe writes it into a file or pipe.
std::string
by_faults(std::string text)
{
	// The path as the texts show it: a letter beyond ASCII in the
	// console's code page.
	const std::string from = shown(prog);
	const std::string to = shown(faults_prog);
	for (std::size_t at = 0;
	     (at = text.find(from, at)) != std::string::npos; at += to.size())
		text.replace(at, from.size(), to);
	return text;
}

// The program's texts, as written into a file or pipe.
std::vector<std::string>
fatal_texts()
{
	return {by_faults(unreadable_text), by_faults(no_memory_text),
	        by_faults(not_found_text), by_faults(no_record_text)};
}

// What a terminal shows of text that the program writes to wine's
// console: no CR, a tab at a line's start as eight blanks, "ü" (and any
// other German letter) itself.
std::string
on_terminal(const std::string &text)
{
	std::string out;
	for (char c : text) {
		auto letter = std::ranges::find_if(
		    oem_letters, [&](auto &l) { return l.oem == c; });
		if (c == '\r')
			continue;
		if (c == '\t')
			out += "        ";
		else if (letter != oem_letters.end())
			out += letter->utf8;
		else
			out += c;
	}
	return out;
}

// What wine's console host draws on the terminal, as the console cases
// read it (drawn_text), without CR and without what came before the
// cursor's last move home, the cleared screen.
std::string
visible(const std::string &raw)
{
	std::string text = drawn_text(raw);
	std::size_t home = text.rfind("\x1b[H");
	if (home != std::string::npos)
		text.erase(0, home + 3);
	std::erase(text, '\r');
	return text;
}

// Whether text is made of the program's own warnings and pause only.
bool
own_warnings(std::string_view text, const std::vector<std::string> &tables)
{
	std::vector<std::string> pieces = {by_faults(no_tables_text),
	                                   pause_text};
	for (const std::string &t : tables)
		pieces.push_back(by_faults(protected_text(t)));
	return made_of(text, pieces);
}

bool
own_fatal_text(const std::string &text)
{
	auto texts = fatal_texts();
	return text.empty() || std::ranges::find(texts, text) != texts.end();
}

bool
own_fatal_text_on_terminal(const std::string &shown)
{
	if (shown.empty())
		return true;
	return std::ranges::any_of(fatal_texts(), [&](const std::string &t) {
		return shown == on_terminal(t);
	});
}

// Whether text is what is left of full when pieces of it are lost: never
// a byte that full does not have there.
bool
cut_from(std::string_view text, std::string_view full)
{
	std::size_t at = 0;
	for (char c : text) {
		at = full.find(c, at);
		if (at == std::string_view::npos)
			return false;
		at++;
	}
	return true;
}

// Whether text is what is left of one of the fatal texts, as shown.
bool
cut_from_fatal_text(const std::string &text, bool terminal)
{
	return std::ranges::any_of(fatal_texts(), [&](const std::string &t) {
		return cut_from(text, terminal ? on_terminal(t) : t);
	});
}

// The one call that is made to fail.
struct Fault {
	std::string function;
	unsigned long n = 0; // 0: none
	std::string error;
};

// What a run with a failing call left behind.
struct FaultRun {
	Result result;
	Report report;
	bool terminal_as_it_was = true;
	std::string shown; // on a terminal: all that reached it, as it came
};

class WineFaults : public FaultWalk
{
      protected:
	void SetUp() override
	{
		FaultWalk::SetUp();
		report_ = make_scratch() + "/report";
	}

	// jahrfix_faults.exe under wine with the fault, reporting into a
	// file of its own.
	Child failing(Child c, const Fault &f)
	{
		std::error_code ec;
		fs::remove(report_, ec);
		c.binary = WINE_DIR "/wine64";
		c.args.insert(c.args.begin(), JAHRFIX_FAULTS);
		c.env.push_back("JAHRFIX_FAIL_REPORT=Z:" + report_);
		if (f.n > 0)
			c.env.push_back("JAHRFIX_FAIL=" + f.function + ":" +
			                std::to_string(f.n) + ":" + f.error);
		return c;
	}

	// A data directory for the scenario: three tables, an old record and
	// what a run cut off long ago left behind.
	void prepare(Scenario s)
	{
		prepare_folder(s);
		// A record that only its owner may read is no new file's
		// equal: where the run warns, it is written in place.
		if (s == Scenario::warnings) {
			ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0600), 0);
		}
		struct stat st {
		};
		ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
		record_inode_ = st.st_ino;
	}

	// Whether the record now is another file than the one prepared:
	// renamed over it, not written into it.
	bool record_renamed()
	{
		struct stat st {
		};
		return stat(path("Q84OS2.DAT").c_str(), &st) == 0 &&
		       st.st_ino != record_inode_;
	}

	FaultRun run_scenario(Scenario s, const Fault &f)
	{
		// Now and then wine cannot start a program at all; such a
		// run never reached the wrappers, did nothing and is made
		// again.
		FaultRun r;
		for (int attempt = 0; attempt < 3 && !r.report.started;
		     attempt++) {
			r = run_once(s, f);
			r.report = read_report(report_);
		}
		EXPECT_TRUE(r.report.started) << "wine did not start it";
		return r;
	}

	FaultRun run_once(Scenario s, const Fault &f)
	{
		FaultRun r;
		if (s != Scenario::fatal_on_terminal) {
			Child c;
			c.input = s == Scenario::warnings ? "\n" : "";
			r.result = ::run(dir, failing(c, f));
			return r;
		}
		TerminalRun t = run_to_a_key(dir, failing(Child{}, f), false);
		r.result.status = t.status;
		r.terminal_as_it_was = t.terminal_as_it_was;
		r.shown = t.shown;
		std::string shown = t.shown;
		// Without the keys typed, where a line wait echoes them.
		r.result.out = visible(shown);
		while (r.result.out.ends_with("x") ||
		       r.result.out.ends_with("\n"))
			r.result.out.pop_back();
		return r;
	}

	// The entries of the new record's pattern, other than the one left
	// long ago.
	std::vector<std::string> new_record_files()
	{
		std::vector<std::string> found;
		for (const auto &e : fs::directory_iterator(dir)) {
			std::string name = e.path().filename().string();
			if (name.starts_with("Q84OS2.DAT.") && name != leftover)
				found.push_back(name);
		}
		return found;
	}

	// The files after a run with a failing call: every table whole and
	// either stamped or not, the old record or the new one, no new
	// record of its own left; a run that ends with status 0 has done its
	// whole job or said what it could not do; everything said is the
	// program's own, and what failed is named.
	void check(Scenario s, const Fault &f, const FaultRun &r)
	{
		const Result &res = r.result;
		bool all_stamped = expect_files_whole(s, res);
		std::string record = bytes("Q84OS2.DAT");
		// Only where removing it is what failed may one stay.
		std::vector<std::string> left = new_record_files();
		EXPECT_LE(left.size(), f.function == "DeleteFileW" ? 1U : 0U)
		    << testing::PrintToString(left);
		// The settings file is opened and read before anything
		// else but the listing (which takes the first two calls for
		// the folder's path): a fault there (access refused, a region
		// the logbook keeps locked, a bad sector, a kind, stamp or
		// length that cannot be had, the folder's path) is said,
		// never taken for a file that is not there, ends early or
		// holds no date.
		const std::vector<std::string> first_on_settings = {
		    "CreateFileW",   "ReadFile",
		    "GetFileType",   "GetFileTime",
		    "GetFileSizeEx", "GetFileInformationByHandleEx"};
		bool settings_fault =
		    (std::ranges::find(first_on_settings, f.function) !=
		         first_on_settings.end() &&
		     f.n == 1) ||
		    (f.function == "GetFullPathNameW" && f.n >= 3 && f.n <= 4);
		std::string shown_unreadable =
		    s == Scenario::fatal_on_terminal
		        ? on_terminal(by_faults(unreadable_text))
		        : by_faults(unreadable_text);
		if (settings_fault) {
			EXPECT_EQ(res.out, shown_unreadable)
			    << "as it came: "
			    << testing::PrintToString(r.shown);
			EXPECT_EQ(res.status, 1);
		}
		bool terminal = s == Scenario::fatal_on_terminal;
		check_texts(s, f, res);
		if (terminal) {
			EXPECT_NE(res.status, 0);
			EXPECT_TRUE(r.terminal_as_it_was);
			EXPECT_EQ(record, old_record);
			return;
		}
		if (res.status == 0) {
			EXPECT_EQ(record, new_record);
		}
		// A record that could not be cut to its length or written out
		// to the disk is never taken for written.
		if ((f.function == "SetEndOfFile" &&
		     f.error == "ERROR_DISK_FULL") ||
		    (f.function == "FlushFileBuffers" &&
		     f.error == "ERROR_IO_DEVICE")) {
			EXPECT_EQ(res.status, 255);
		}
		// Another program that has the record locked or mapped for a
		// moment holds up the write in place only for that moment; a
		// disk without room for the rename takes the bytes in place.
		if ((f.function == "LockFileEx" &&
		     f.error == "ERROR_LOCK_VIOLATION") ||
		    (f.function == "SetEndOfFile" &&
		     f.error != "ERROR_DISK_FULL") ||
		    (f.function == "MoveFileExW" &&
		     f.error == "ERROR_DISK_FULL")) {
			EXPECT_EQ(record, new_record);
			EXPECT_EQ(res.status, 0);
		}
		// Another program that has the old record for a moment (a
		// second run, a virus scanner) holds up its replacing only
		// for that moment.
		if ((f.function == "MoveFileExW" ||
		     f.function == "SetFileInformationByHandle") &&
		    (f.error == "ERROR_ACCESS_DENIED" ||
		     f.error == "ERROR_SHARING_VIOLATION")) {
			EXPECT_EQ(record, new_record);
			EXPECT_EQ(res.status, 0);
			// Renamed into place once the other program let go,
			// so that a power cut cannot leave it mixed.
			if (s == Scenario::completed) {
				EXPECT_TRUE(record_renamed());
			}
		}
		expect_unstamped_named(
		    s, res, by_faults(no_tables_text),
		    [](const std::string &t) {
			    return by_faults(protected_text(t));
		    },
		    loses_text(f.function));
		// Memory that runs out ends the run with the program's own
		// text; only one that it can do without (the C++ library's
		// reserve, taken before the program starts) changes nothing.
		if (f.function == "malloc" && res.status == 0) {
			EXPECT_TRUE(all_stamped);
			EXPECT_EQ(res.err, usual_warnings(s));
		}
	}

	// Everything said is the program's own: whole, but for a fault that
	// loses a piece of a text, and memory that runs out while a text is
	// written, which cuts it off before the text for that.
	void check_texts(Scenario s, const Fault &f, const Result &res)
	{
		bool terminal = s == Scenario::fatal_on_terminal;
		std::string out = res.out;
		bool whole = terminal ? own_fatal_text_on_terminal(out)
		                      : own_fatal_text(out) &&
		                            own_warnings(res.err, tables);
		if (f.function == "malloc" && res.status != 0 &&
		    !(terminal && whole)) {
			std::string no_memory = by_faults(no_memory_text);
			if (terminal)
				no_memory = on_terminal(no_memory);
			EXPECT_TRUE(out.ends_with(no_memory))
			    << testing::PrintToString(out);
			if (out.ends_with(no_memory))
				out.resize(out.size() - no_memory.size());
			EXPECT_TRUE(cut_from_fatal_text(out, terminal))
			    << testing::PrintToString(out);
			EXPECT_TRUE(cut_from(res.err, usual_warnings(s)))
			    << testing::PrintToString(res.err);
			return;
		}
		if (loses_text(f.function)) {
			EXPECT_TRUE(cut_from_fatal_text(out, terminal))
			    << testing::PrintToString(out);
			EXPECT_TRUE(cut_from(res.err, usual_warnings(s)))
			    << testing::PrintToString(res.err);
			return;
		}
		EXPECT_TRUE(whole) << testing::PrintToString(out)
		                   << testing::PrintToString(res.err);
	}

	// What a run without a fault warns of.
	static std::string usual_warnings(Scenario s)
	{
		return s == Scenario::warnings
		           ? by_faults(protected_text("b.dbf")) + pause_text
		           : "";
	}

	// A text that cannot be written, whose output cannot be had or that
	// cannot be converted stops nothing, and loses a piece of the text.
	static bool loses_text(const std::string &function)
	{
		return function == "WriteFile" || function == "WriteConsoleW" ||
		       function == "GetStdHandle" ||
		       function == "WideCharToMultiByte" ||
		       function == "MultiByteToWideChar";
	}

	std::string report_;
	ino_t record_inode_ = 0;
};

TEST_F(WineFaults, EveryCallThatFailsLeavesTheFilesWholeAndTheUserTold)
{
	std::map<std::string, unsigned long> tried;
	std::vector<std::string> listed;
	for (const NamedScenario &each : scenarios) {
		Scenario s = each.scenario;
		// The run on a terminal is walked by a runner of its own,
		// which the stress of the terminal cases repeats.
		if ((s == Scenario::fatal_on_terminal) != WALK_ON_TERMINAL)
			continue;
		SCOPED_TRACE(each.name);
		// Without a fault: the run as it goes, and the functions of
		// the table with their errors.
		prepare(s);
		FaultRun plain = run_scenario(s, {});
		ASSERT_FALSE(plain.report.calls.empty());
		EXPECT_EQ(plain.report.unlisted, std::vector<std::string>{})
		    << "jahrfix.exe imports these: give each its line in "
		       "the table of fail_nth_win32.cc, or name it there "
		       "as one that touches no file, console or memory";
		if (s != Scenario::fatal_on_terminal) {
			EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
			EXPECT_EQ(bytes(leftover), "missing")
			    << "the new record of a run long ended stays";
		}
		check(s, {}, plain);
		ASSERT_FALSE(HasFailure());
		for (const auto &called : plain.report.calls) {
			// Named, as a lambda below takes it.
			const std::string &function = called.first;
			unsigned long calls = called.second;
			// Each function that a run of this runner calls.
			if (calls > 0 &&
			    std::ranges::find(listed, function) == listed.end())
				listed.push_back(function);
			for (const std::string &error :
			     plain.report.errors[function]) {
				tried[function] +=
				    each_call([&](unsigned long n) {
					    Fault f{function, n, error};
					    SCOPED_TRACE(testing::Message()
					                 << "call " << n
					                 << " of " << f.function
					                 << " fails with "
					                 << error);
					    prepare(s);
					    FaultRun r = run_scenario(s, f);
					    if (!r.report.fired)
						    return false;
					    check(s, f, r);
					    return true;
				    });
				ASSERT_FALSE(HasFailure());
			}
		}
	}
	expect_each_tried(listed, tried);
}

// The record's ways that only a fault at one moment shows: in the runner
// of the runs without a terminal.
#if !WALK_ON_TERMINAL
TEST_F(WineFaults, EachWayToTheRecordEndsAsItShould)
{
	// The record's ways that only a fault shows, each with its error as
	// Windows gives it, at the call of the run that it stands for. In a
	// completed run the record is renamed over, and its creates are the
	// settings file's, the tables', the record's look, the leftover's and,
	// last, the new file's; its only write is the new file's, and its
	// first flush too. With warnings,
	// the record (of mode 600, which no new file is) is written in place.
	prepare(Scenario::completed);
	FaultRun plain = run_scenario(Scenario::completed, {});
	ASSERT_EQ(plain.result.status, 0);
	auto calls = [&](const std::string &name) {
		return plain.report.calls[name];
	};
	unsigned long new_file = calls("CreateFileW");
	ASSERT_EQ(calls("WriteFile"), 1U);
	std::string at_new_file = "CreateFileW:" + std::to_string(new_file);
	struct Case {
		const char *name;
		std::string fault;
		Scenario scenario;
		bool renamed;
		int status = 0;
	} cases[] = {
	    {"a full disk at the new file: in place",
	     at_new_file + ":ERROR_DISK_FULL", Scenario::completed, false},
	    {"a name taken: the next", at_new_file + ":ERROR_FILE_EXISTS",
	     Scenario::completed, true},
	    {"every name taken, as where names are cut to 8.3: in place",
	     at_new_file + ":ERROR_FILE_EXISTS:16", Scenario::completed, false},
	    {"a full disk said as ERROR_HANDLE_DISK_FULL: in place",
	     "WriteFile:1:ERROR_HANDLE_DISK_FULL", Scenario::completed, false},
	    {"the user's disk quota at the new file's flush: in place",
	     "FlushFileBuffers:1:ERROR_DISK_QUOTA_EXCEEDED",
	     Scenario::completed, false},
	    {"a share without locks: written in place all the same",
	     "LockFileEx:1:ERROR_NOT_SUPPORTED", Scenario::warnings, false},
	    // Written, but not on the disk: never taken for written.
	    {"the record written in place, its flush failing",
	     "FlushFileBuffers:1:ERROR_IO_DEVICE", Scenario::warnings, false,
	     255},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		prepare(k.scenario);
		Child c;
		c.input = k.scenario == Scenario::warnings ? "\n" : "";
		c.env.push_back("JAHRFIX_FAIL=" + k.fault);
		FaultRun r;
		r.result = ::run(dir, failing(c, {}));
		r.report = read_report(report_);
		EXPECT_TRUE(r.report.fired);
		EXPECT_EQ(r.result.out, "");
		EXPECT_EQ(r.result.err, usual_warnings(k.scenario));
		EXPECT_EQ(r.result.status, k.status);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		EXPECT_EQ(record_renamed(), k.renamed);
		EXPECT_EQ(new_record_files(), std::vector<std::string>{});
		for (const std::string &t : tables)
			EXPECT_EQ(stamp(t), k.scenario == Scenario::warnings &&
			                            t == "b.dbf"
			                        ? old_stamp
			                        : new_stamp)
			    << t;
	}
}

TEST_F(WineFaults, ARecordReplacedOrTakenAwayMeanwhileIsLookedAtAgain)
{
	// Written in place (with warnings: a record of mode 600, which no
	// new file is), and just before its open another run renames its
	// record over it (two computers on one share), or another program
	// takes it away: the run looks at the record once more, writes the
	// other's or makes a new one (the other's, of mode 644, a new file
	// is), and ends as if nothing had happened.
	// The new file's create, given up for a record that no new file can
	// be, is the last but the in-place open.
	prepare(Scenario::warnings);
	Child plain;
	plain.input = "\n";
	FaultRun r;
	r.result = ::run(dir, failing(plain, {}));
	r.report = read_report(report_);
	ASSERT_EQ(r.result.status, 0);
	unsigned long creates = r.report.calls["CreateFileW"];
	ASSERT_GT(creates, 1U);
	struct Case {
		const char *name;
		unsigned long at; // the create before which it happens
		const char *from;
		const char *to;
		const char *gone;
	} cases[] = {
	    {"another run's record put in place at the new file", creates - 1,
	     "other", "Q84OS2.DAT", "other"},
	    {"the record taken away before its in-place open", creates,
	     "Q84OS2.DAT", "taken", nullptr},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		prepare(Scenario::warnings);
		put("other", "07.03.2024 18:05");
		Child c;
		c.input = "\n";
		c.env = {"JAHRFIX_FAIL=CreateFileW:" + std::to_string(k.at) +
		             ":replace",
		         std::string("JAHRFIX_REPLACE_FROM=") + k.from,
		         std::string("JAHRFIX_REPLACE_TO=") + k.to};
		Result res = ::run(dir, failing(c, {}));
		EXPECT_TRUE(read_report(report_).fired);
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(res.err, usual_warnings(Scenario::warnings));
		EXPECT_EQ(res.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		if (k.gone != nullptr) {
			EXPECT_EQ(bytes(k.gone), "missing");
		} else {
			EXPECT_EQ(bytes(k.to), old_record);
		}
		EXPECT_EQ(new_record_files(), std::vector<std::string>{});
	}
}

#endif

} // namespace
