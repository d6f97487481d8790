// What the fault walks of the Linux and the Windows program share: the
// data folder of each of their three runs, the run on a terminal that a
// key ends, the checks that the files are whole and that a table left
// unstamped was named, the walk over the calls of a function and the
// wrappers' report. And, for the Linux program, the runs with one call
// made to fail that the cases of each behaviour use (Preloaded).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "fixture.h"

// What a run under the fault wrappers (fail_nth.so for the Linux program,
// jahrfix_faults.exe for the Windows one) wrote to the report file named
// by JAHRFIX_FAIL_REPORT. Both write the same lines: "started" once the
// wrappers are in place, "fired" when the call asked for fails, at the end
// "name count errors..." for every function of their table (the errors
// only on Windows, whose table names them), and on Windows "unlisted name"
// for every function it imports that the table does not name.
struct Report {
	bool started = false;
	bool fired = false;
	std::map<std::string, unsigned long> calls;
	std::map<std::string, std::vector<std::string>> errors;
	std::vector<std::string> unlisted;
};
Report read_report(const std::string &file);

enum class Scenario { completed, warnings, fatal_on_terminal };

// Each run with its name, in the order of the walk.
struct NamedScenario {
	Scenario scenario;
	const char *name;
};

// Whether text is made of the pieces alone, each as often as it comes.
bool made_of(std::string_view text, const std::vector<std::string> &pieces);

// A run on a terminal that a key ends.
struct TerminalRun {
	int status = -1;
	std::string shown; // all that reached the terminal, as it came
	bool terminal_as_it_was = true;
};

// Runs c on a terminal in dir and ends its wait with a key, or with a
// line where the program could not make the terminal give each key.
// linux: the Linux program, whose read of the terminal is watched for;
// else wine's console host, which keeps keys until the program reads.
TerminalRun run_to_a_key(const std::string &dir, const Child &c, bool linux);

class FaultWalk : public Jahrfix
{
      protected:
	// A data directory for the scenario: the settings, three tables
	// (b.dbf read-only where the run warns), the old record and a new
	// record that a run cut off long ago left behind. What each system
	// gives the old record beside, it adds itself.
	void prepare_folder(Scenario s);

	// Whether the table is one the run may stamp.
	static bool writable(Scenario s, const std::string &table);

	// Every table whole and either stamped or not, the record the old
	// one or the new one (or, written in place and not cut to its
	// length, the new one with the old one's tail, said by status 255).
	// Whether every table that the run may stamp was stamped.
	bool expect_files_whole(Scenario s, const Result &res);

	// A table left unstamped is named (named: the text that names it),
	// or the user learns that the listing broke off, or a fatal text
	// ended the run first; a fault that loses texts may take away any.
	void expect_unstamped_named(
	    Scenario s, const Result &res, const std::string &no_tables,
	    const std::function<std::string(const std::string &)> &named,
	    bool texts_lost);

	// Runs the case with call n failing, n = 1, 2, ..., until run says
	// that the run made no n-th call; one broken run says enough. The
	// number of calls made to fail.
	static unsigned long
	each_call(const std::function<bool(unsigned long n)> &run);

	// Every function of the list had a call made to fail.
	static void
	expect_each_tried(const std::vector<std::string> &functions,
	                  std::map<std::string, unsigned long> &tried);

	const std::vector<NamedScenario> scenarios = {
	    {Scenario::completed, "a completed run"},
	    {Scenario::warnings, "a run with warnings"},
	    {Scenario::fatal_on_terminal, "a fatal text on a terminal"}};
	const std::vector<std::string> tables = {"a.dbf", "b.dbf", "c.dbf"};
	// Longer than the new one, as a run whose day held a line feed
	// left it: written in place, its end must be cut.
	const std::string old_record = "\r\n1.01.1990 00:00";
	const std::string new_record = "24.12.1999 18:05";
	const std::string new_stamp = "1999-12-24 18:05:00";
	// The new record of a run cut off long ago.
	const std::string leftover = "Q84OS2.DAT.jahrfix-00000000000000aa.tmp";
};

#ifndef JAHRFIX_WINE
// The name that the build links against for a function of the C library:
// on 32-bit armhf with 64-bit offsets and times, most have another.
std::string linked(const std::string &function);

// The error a failing call gets: what the system gives such a call.
int error_for(const std::string &function);

// After a run with a failing call: none of the run's own new files is
// left, and the one that a run cut off long ago left (before) is gone
// once the record is replaced, unless the call that failed is one that
// finds it (the listing), looks at it or removes it.
void expect_no_new_record_left(const std::string &dir,
                               const std::set<std::string> &before,
                               const std::string &function, bool replaced);

// Whether the file system of dir makes files without a name.
bool has_unnamed_files(const std::string &dir);

// The Linux program with the preload fail_nth.so, for what only a failing
// call shows: on the walk's data folder, with the old record made unlike
// a new file. A case that needs the preload starts with NEED_PRELOAD().
class Preloaded : public FaultWalk
{
      protected:
	void SetUp() override;

	// Whether this build has the preload: not beside the sanitizers,
	// whose runtime must be loaded first.
	[[nodiscard]] bool preloaded() const { return !preload_.empty(); }

	// The program under test with the n-th call of function failing (n 0:
	// none), in a zone of its own and the C locale.
	Child failing(Child c, const std::string &function, unsigned long n);
	// The same with the n-th call answered as how says (fail_nth.cc): an
	// errno value, or "kill", "ignore".
	Child failing_as(Child c, const std::string &function, unsigned long n,
	                 const std::string &how);
	// The same with the file from renamed over the file to just before the
	// n-th call of function, which then goes on: another program at work
	// in the folder meanwhile.
	Child replacing(Child c, const std::string &function, unsigned long n,
	                const std::string &from, const std::string &to);
	Result run_failing(Child c, const std::string &function,
	                   unsigned long n);

	// A run on a file system that refuses files without a name (a FAT
	// stick, an SMB or NFS share): the first such open fails.
	Result run_without_unnamed_files();

	// A data directory for the scenario: three tables, an old record and
	// what a run cut off long ago left behind.
	void prepare(Scenario s);

	// Whether the record still has the owner, group and mode it had:
	// whoever could read or replace it still can.
	void expect_record_kept_as_it_was();

	// Whether the record now is another file than before: renamed over
	// the old one, not written into it.
	bool record_renamed();

	std::string preload_;
	std::string report_;
	struct stat record_before_ {
	};
};

#define NEED_PRELOAD()                                                         \
	if (!preloaded())                                                      \
	GTEST_SKIP() << "no preload for this build (beside the sanitizers, "   \
	                "whose runtime must be loaded first)"
#endif
