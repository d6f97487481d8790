#include "fault_walk.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

Report
read_report(const std::string &file)
{
	Report r;
	std::ifstream in(file);
	for (std::string line; std::getline(in, line);) {
		std::istringstream words(line);
		std::string first;
		words >> first;
		if (first == "started") {
			r.started = true;
		} else if (first == "fired") {
			r.fired = true;
		} else if (first == "unlisted") {
			std::string name;
			if (words >> name)
				r.unlisted.push_back(name);
		} else if (!first.empty()) {
			words >> r.calls[first];
			for (std::string e; words >> e;)
				r.errors[first].push_back(e);
		}
	}
	return r;
}

bool
made_of(std::string_view text, const std::vector<std::string> &pieces)
{
	while (!text.empty()) {
		auto piece = std::ranges::find_if(
		    pieces, [&](const auto &p) { return text.starts_with(p); });
		if (piece == pieces.end())
			return false;
		text.remove_prefix(piece->size());
	}
	return true;
}

TerminalRun
run_to_a_key(const std::string &dir, const Child &c, bool linux)
{
	TerminalRun r;
	PtyRun p(dir, c);
	struct termios before = p.at_start();
	// A key typed before the wait begins would be echoed and kept for a
	// line: the Linux program is watched until it reads the terminal,
	// wine's console host until it takes the terminal for the program's
	// read. Where the program could not have the terminal give each key,
	// it waits for a line; a line's end that it does not read stays in
	// the console's queue and goes with it.
	if (!linux)
		(void)p.press("x\r");
	else if (p.settle() == After::reading &&
	         (p.settings().c_lflag & ICANON) != 0)
		p.type_line("", "x\n");
	else
		(void)p.take("x");
	r.status = p.wait();
	r.shown = p.read_rest();
	r.terminal_as_it_was = same_settings(before, p.settings());
	return r;
}

void
FaultWalk::prepare_folder(Scenario s)
{
	for (const auto &e : fs::directory_iterator(dir))
		fs::remove_all(e.path());
	settings(winter_1999, s == Scenario::fatal_on_terminal
	                          ? "2000-01-05 07:05:00"
	                          : "1999-06-30 18:05:47");
	for (const std::string &t : tables)
		put_table(t);
	if (s == Scenario::warnings) {
		ASSERT_EQ(chmod(path("b.dbf").c_str(), 0444), 0);
	}
	put("Q84OS2.DAT", old_record);
	put(leftover, "24.12.19");
}

bool
FaultWalk::writable(Scenario s, const std::string &table)
{
	return !(s == Scenario::warnings && table == "b.dbf");
}

bool
FaultWalk::expect_files_whole(Scenario s, const Result &res)
{
	expect_tables_intact(tables);
	std::string record = bytes("Q84OS2.DAT");
	// Written in place, a longer record is cut first: where the write
	// then fails, it is the old one cut short, never a mix, and the run
	// says so.
	bool cut = record == old_record.substr(0, new_record.size());
	EXPECT_TRUE(record == old_record || record == new_record ||
	            (cut && res.status == 255))
	    << testing::PrintToString(record);
	bool all_stamped = true;
	for (const std::string &t : tables) {
		std::string st = stamp(t);
		EXPECT_TRUE(st == old_stamp || st == new_stamp) << t;
		if (st != new_stamp && writable(s, t))
			all_stamped = false;
	}
	return all_stamped;
}

void
FaultWalk::expect_unstamped_named(
    Scenario s, const Result &res, const std::string &no_tables,
    const std::function<std::string(const std::string &)> &named,
    bool texts_lost)
{
	for (const std::string &t : tables) {
		if (!writable(s, t) || stamp(t) == new_stamp || texts_lost ||
		    !res.out.empty())
			continue;
		EXPECT_TRUE(res.err.find(named(t)) != std::string::npos ||
		            res.err.find(no_tables) != std::string::npos)
		    << t << " was left unstamped without a word";
	}
}

unsigned long
FaultWalk::each_call(const std::function<bool(unsigned long n)> &run)
{
	unsigned long tried = 0;
	for (unsigned long n = 1;; n++) {
		if (!run(n))
			return tried;
		tried++;
		if (testing::Test::HasFailure())
			return tried;
	}
}

void
FaultWalk::expect_each_tried(const std::vector<std::string> &functions,
                             std::map<std::string, unsigned long> &tried)
{
	std::cerr << "calls made to fail, per function:";
	for (const std::string &function : functions) {
		std::cerr << " " << function << " " << tried[function];
		EXPECT_GT(tried[function], 0U)
		    << function
		    << " was never called: its wrapper proves nothing";
	}
	std::cerr << "\n";
}
