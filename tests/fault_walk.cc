#include "fault_walk.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

#ifndef JAHRFIX_WINE
std::string
linked(const std::string &function)
{
#ifdef JAHRFIX_ARMHF
	static const std::map<std::string, std::string> names = {
	    {"open", "open64"},
	    {"pread", "pread64"},
	    {"fstat", "__fstat64_time64"},
	    {"lstat", "__lstat64_time64"},
	    {"futimens", "__futimens64"},
	    {"ftruncate", "ftruncate64"},
	    {"readdir", "readdir64"},
	    {"fcntl", "__fcntl_time64"}};
	auto n = names.find(function);
	if (n != names.end())
		return n->second;
#endif
	return function;
}

int
error_for(const std::string &function)
{
	if (function == "write")
		return ENOSPC;
	if (function.starts_with("open") && function != "opendir")
		return EACCES;
	if (function == "malloc")
		return ENOMEM;
	return EIO;
}

void
expect_no_new_record_left(const std::string &dir,
                          const std::set<std::string> &before,
                          const std::string &function, bool replaced)
{
	std::set<std::string> left = new_record_files(dir);
	for (const std::string &name : left)
		EXPECT_TRUE(before.contains(name)) << name << " left behind";
	const std::set<std::string> finding = {
	    linked("opendir"), linked("readdir"), linked("lstat"), "unlink"};
	if (replaced && !finding.contains(function)) {
		EXPECT_TRUE(left.empty())
		    << *left.begin() << " of an ended run left";
	}
}

bool
has_unnamed_files(const std::string &dir)
{
	int d = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
	if (d < 0)
		return false;
	close(d);
	return true;
}

void
Preloaded::SetUp()
{
	FaultWalk::SetUp();
	if (std::string_view(FAIL_PRELOAD).empty())
		return;
	// LD_PRELOAD takes blanks and colons as separators: the preload
	// goes where the path holds neither.
	std::string d = make_scratch();
	preload_ = d + "/fail_nth.so";
	fs::copy_file(FAIL_PRELOAD, preload_);
	report_ = d + "/report";
}

Child
Preloaded::failing(Child c, const std::string &function, unsigned long n)
{
	std::error_code ec;
	fs::remove(report_, ec);
	c.env.push_back("LD_PRELOAD=" + preload_);
	c.env.push_back("JAHRFIX_FAIL_REPORT=" + report_);
	c.env.emplace_back("TZ=CET-1CEST,M3.5.0,M10.5.0/3");
	c.env.emplace_back("LC_ALL=C");
	if (n > 0)
		c.env.push_back("JAHRFIX_FAIL=" + function + ":" +
		                std::to_string(n) + ":" +
		                std::to_string(error_for(function)));
	return c;
}

Child
Preloaded::failing_as(Child c, const std::string &function, unsigned long n,
                      const std::string &how)
{
	c = failing(std::move(c), "", 0);
	c.env.push_back("JAHRFIX_FAIL=" + function + ":" + std::to_string(n) +
	                ":" + how);
	return c;
}

Child
Preloaded::replacing(Child c, const std::string &function, unsigned long n,
                     const std::string &from, const std::string &to)
{
	c = failing_as(std::move(c), function, n, "replace");
	c.env.push_back("JAHRFIX_REPLACE_FROM=" + from);
	c.env.push_back("JAHRFIX_REPLACE_TO=" + to);
	return c;
}

Result
Preloaded::run_failing(Child c, const std::string &function, unsigned long n)
{
	return run_with(failing(std::move(c), function, n));
}

Result
Preloaded::run_without_unnamed_files()
{
	Result r = run_with(
	    failing_as(Child{}, "O_TMPFILE", 1, std::to_string(EOPNOTSUPP)));
	EXPECT_TRUE(read_report(report_).fired);
	return r;
}

void
Preloaded::prepare(Scenario s)
{
	prepare_folder(s);
	// Not the mode a new file gets, so that a new record not made like
	// the old one shows.
	ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0640), 0);
	// Where the run may, a new record is made like the old one and
	// renamed over it: here another group's record, which only root may
	// give a new file. With an attribute of the user's that no new file
	// has, the old record is written in place.
	if (s == Scenario::completed && geteuid() == 0) {
		ASSERT_EQ(chown(path("Q84OS2.DAT").c_str(), 0, 1), 0);
	}
	if (s == Scenario::warnings) {
		ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(), "user.note", "x",
		                   1, 0),
		          0);
	}
	ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &record_before_), 0);
}

void
Preloaded::expect_record_kept_as_it_was()
{
	struct stat st {
	};
	ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
	EXPECT_EQ(st.st_uid, record_before_.st_uid);
	EXPECT_EQ(st.st_gid, record_before_.st_gid);
	EXPECT_EQ(st.st_mode, record_before_.st_mode);
}

bool
Preloaded::record_renamed()
{
	struct stat st {
	};
	return stat(path("Q84OS2.DAT").c_str(), &st) == 0 &&
	       st.st_ino != record_before_.st_ino;
}
#endif
