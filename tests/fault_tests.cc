// Every call that the program makes on files, folders, the terminal and
// memory, made to fail in turn: the same run again and again with the
// N-th call of one function failing (the preload fail_nth.so), N = 1, 2,
// ... until the run no longer makes an N-th call. After each, the files
// must be whole and the user must have been told. The cases that one
// failing call shows stand with their behaviour (settings_tests.cc,
// tables_tests.cc, record_tests.cc, streams_tests.cc, console_tests.cc).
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

using namespace std::string_literals;

namespace
{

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
struct FaultRun {
	Result result;
	Report report;
	bool terminal_as_it_was = true;
};

class Faults : public Preloaded
{
      protected:
	void SetUp() override
	{
		Preloaded::SetUp();
		NEED_PRELOAD();
	}

	FaultRun run_scenario(Scenario s, const std::string &function,
	                      unsigned long n)
	{
		FaultRun r;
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
	void check(Scenario s, const std::string &function, const FaultRun &r)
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
};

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
				FaultRun r = run_scenario(s, function, n);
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

} // namespace

namespace
{

} // namespace

namespace
{

} // namespace
