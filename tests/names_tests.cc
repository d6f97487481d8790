// The settings file and the record under any spelling of their names, as
// DOS finds them: a folder copied from a FAT stick mounted with
// shortname=lower, or unpacked with unzip -L, holds q84.mem and
// q84os2.dat. These cases hold on every system; where a folder holds two
// spellings of one name, which only Linux can show, the one listed first
// counts.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace fs = std::filesystem;

namespace
{

// The names in the folder, in byte order.
std::vector<std::string>
names_in(const std::string &dir)
{
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator(dir))
		names.push_back(e.path().filename());
	std::ranges::sort(names);
	return names;
}

void
empty_folder(const std::string &dir)
{
	for (const auto &e : fs::directory_iterator(dir))
		fs::remove_all(e.path());
}

// What a run left in a folder: the table's stamp, the record's bytes,
// which names the folder holds.
struct Left {
	Result result;
	std::string table_stamp;
	std::string record;
	std::vector<std::string> names;
};

class Names : public Jahrfix
{
      protected:
	// A data folder under these spellings, with an old record where one
	// is named, and the run in it.
	Left run_in(const std::string &settings_name, const std::string &table,
	            const std::string &record_name)
	{
		empty_folder(dir);
		put(settings_name, winter_1999, "1999-06-30 18:05:47");
		put_table(table);
		if (!record_name.empty())
			put(record_name, "an older and much longer record");
		Left l;
		l.result = run();
		l.table_stamp = stamp(table);
		l.record =
		    bytes(record_name.empty() ? "Q84OS2.DAT" : record_name);
		l.names = names_in(dir);
		EXPECT_EQ(bytes(table), table_bytes(table));
		EXPECT_EQ(stamp(settings_name), "1999-06-30 18:05:47");
		return l;
	}
};

TEST_F(Names, EverySpellingGetsWhatTheUpperCaseFolderGets)
{
	const Left upper = run_in("Q84.MEM", "LOGBUCH.DBF", "Q84OS2.DAT");
	expect(upper.result,
	       {.stamps = {{"LOGBUCH.DBF", "1999-12-24 18:05:00"}},
	        .record = "24.12.1999 18:05"});
	struct Case {
		const char *what, *settings, *table, *record;
	} const cases[] = {
	    {"all lower case", "q84.mem", "logbuch.dbf", "q84os2.dat"},
	    {"mixed case", "Q84.Mem", "Logbuch.Dbf", "q84OS2.dAT"},
	    {"a lower-case record beside Q84.MEM", "Q84.MEM", "LOGBUCH.DBF",
	     "q84os2.dat"},
	    {"a lower-case settings file beside Q84OS2.DAT", "q84.mem",
	     "LOGBUCH.DBF", "Q84OS2.DAT"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Left l = run_in(c.settings, c.table, c.record);
		EXPECT_EQ(l.result.out, upper.result.out);
		EXPECT_EQ(l.result.err, upper.result.err);
		EXPECT_EQ(l.result.status, upper.result.status);
		EXPECT_EQ(l.table_stamp, upper.table_stamp);
		EXPECT_EQ(l.record, upper.record);
		// The record replaced under its own name, and no second one.
		std::vector<std::string> want = {c.settings, c.table, c.record};
		std::ranges::sort(want);
		EXPECT_EQ(l.names, want);
	}
	// No record yet: it is made as Q84OS2.DAT.
	Left l = run_in("q84.mem", "logbuch.dbf", "");
	expect(l.result, {.stamps = {{"logbuch.dbf", upper.table_stamp}},
	                  .record = upper.record});
	EXPECT_EQ(l.names, (std::vector<std::string>{
	                       "Q84OS2.DAT", "logbuch.dbf", "q84.mem"}));
}

TEST_F(Names, ALowerCaseRecordThatIsNoFileIsNeverWrittenThrough)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	std::string elsewhere = make_scratch();
	put(elsewhere + "/target", "keep");
	for (const NoFile &c : no_files) {
		SCOPED_TRACE(c.name);
		std::error_code ec;
		fs::remove_all(path("q84os2.dat"), ec);
		fs::remove_all(path("Q84OS2.DAT"), ec);
		c.make(path("q84os2.dat"), elsewhere + "/target");
		set_stamp("a.dbf", old_stamp);
		Result r = run({}, "x");
		EXPECT_EQ(bytes(elsewhere + "/target"), "keep");
		EXPECT_FALSE(fs::exists(elsewhere + "/target.new"));
#ifdef JAHRFIX_WINE
		// Wine shows a host's link that leads nowhere as nothing at
		// all, as it does under the upper-case name: the new record
		// takes the link's place, and nothing goes through it.
		if (std::string_view(c.name) == "dangling link") {
			expect(r,
			       {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
			EXPECT_TRUE(fs::is_regular_file(
			    fs::symlink_status(path("q84os2.dat"))));
			EXPECT_EQ(names_in(dir),
			          (std::vector<std::string>{"Q84.MEM", "a.dbf",
			                                    "q84os2.dat"}));
			continue;
		}
#endif
		expect(r, {.out = no_record_text,
		           .status = 1,
		           .stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
		// Nor is a record made beside it under another spelling.
		EXPECT_EQ(names_in(dir),
		          (std::vector<std::string>{"Q84.MEM", "a.dbf",
		                                    "q84os2.dat"}));
	}
}

TEST_F(Names, WhatARunLeftUnderAnySpellingOfTheRecordIsKnown)
{
	// The new record is made under the record's own spelling, so a run
	// cut off beside q84os2.dat left q84os2.dat.jahrfix-...; only the
	// program's own form counts, whatever the record's spelling.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("q84os2.dat", "01.01.1990 00:00");
	constexpr std::time_t day = 86400;
	const struct {
		const char *name;
		std::time_t age;
		bool removed;
	} cases[] = {
	    {"q84os2.dat.jahrfix-00000000000000aa.tmp", 2 * day, true},
	    {"Q84os2.Dat.jahrfix-00000000000000bb.tmp", 2 * day, true},
	    {"q84os2.dat.jahrfix-00000000000000cc.tmp", 3600, false},
	    {"q84os2.dat.JAHRFIX-00000000000000dd.tmp", 2 * day, false},
	    {"q84os2.dat.jahrfix-00000000000000ee.TMP", 2 * day, false},
	    {"q84os2.dat.jahrfix-00000000000000FF.tmp", 2 * day, false},
	    {"q84os2.dat.2023.tmp", 2 * day, false},
	};
	for (const auto &c : cases) {
		put(c.name, "24.12.19");
		make_old(path(c.name), c.age);
	}
	Result r = run();
	// No record beside it under the upper-case name.
	expect(r, {.record = "missing"});
	EXPECT_EQ(bytes("q84os2.dat"), "24.12.1999 18:05");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(bytes(c.name), c.removed ? "missing" : "24.12.19");
	}
}

#ifndef JAHRFIX_WINE

// The names in the folder, in the order its listing gives them.
std::vector<std::string>
listing_order(const std::string &dir)
{
	std::vector<std::string> names;
	std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
	if (!d)
		return names;
	while (const struct dirent *e = readdir(d.get()))
		names.emplace_back(e->d_name);
	return names;
}

TEST_F(Names, AFolderThatCannotBeListedIsAskedForTheNamesThemselves)
{
	// A folder that the user may enter and write but not list: the
	// settings file is opened as Q84.MEM, and a q84.mem that no listing
	// shows may be there, which the user is told.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as another user";
	ASSERT_EQ(chmod(dir.c_str(), 0733), 0);
	const struct {
		const char *name;
		Outcome want;
	} rows[] = {
	    {"q84.mem",
	     {.out = unreadable_text,
	      .status = 1,
	      .stamps = {{"a.dbf", old_stamp}},
	      .record = "missing"}},
	    {"Q84.MEM",
	     {.err = no_tables_text + pause_text,
	      .stamps = {{"a.dbf", old_stamp}},
	      .record = "24.12.1999 18:05"}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		empty_folder(dir);
		put(row.name, winter_1999, "1999-06-30 18:05:47");
		put_table("a.dbf");
		Child c = as_nobody();
		c.input = "\n";
		Result r = run_with(c);
		expect(r, row.want);
	}
}

TEST_F(Names, AListingThatBreaksOffTellsWhetherItSawTheSettingsFile)
{
	// q84.mem is a directory, no settings file: where the listing broke
	// off before it, a settings file may have gone unseen and the user
	// is told; after it, the run ends silently, as without a failure.
	if (std::string_view(FAIL_PRELOAD).empty())
		GTEST_SKIP() << "no preload beside the sanitizers";
	std::string preload = make_scratch() + "/fail_nth.so";
	fs::copy_file(FAIL_PRELOAD, preload);
#ifdef JAHRFIX_ARMHF
	const std::string readdir_name = "readdir64";
#else
	const std::string readdir_name = "readdir";
#endif
	ASSERT_EQ(mkdir(path("q84.mem").c_str(), 0755), 0);
	put_table("a.dbf");
	std::vector<std::string> order = listing_order(dir);
	auto at = std::ranges::find(order, "q84.mem") - order.begin() + 1;
	const struct {
		bool seen;
		Outcome want;
	} rows[] = {
	    {false,
	     {.out = unreadable_text,
	      .status = 1,
	      .stamps = {{"a.dbf", old_stamp}},
	      .record = "missing"}},
	    {true, {.stamps = {{"a.dbf", old_stamp}}, .record = "missing"}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.seen ? "after q84.mem" : "before q84.mem");
		Child c;
		c.env = {"LD_PRELOAD=" + preload,
		         "JAHRFIX_FAIL=" + readdir_name + ":" +
		             std::to_string(row.seen ? at + 1 : at) + ":5"};
		c.input = "x";
		Result r = run_with(c);
		expect(r, row.want);
	}
}

// A tmpfs on the folder for as long as it lives, where one can be mounted.
class Tmpfs
{
      public:
	explicit Tmpfs(std::string dir) : dir_(std::move(dir))
	{
		mounted_ =
		    mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m") == 0;
	}
	Tmpfs(const Tmpfs &) = delete;
	Tmpfs &operator=(const Tmpfs &) = delete;
	~Tmpfs()
	{
		if (mounted_)
			umount(dir_.c_str());
	}
	[[nodiscard]] bool mounted() const { return mounted_; }

      private:
	std::string dir_;
	bool mounted_ = false;
};

TEST_F(Names, OfTwoSpellingsTheOneListedFirstIsTaken)
{
	// Q84.MEM beside q84.mem, Q84OS2.DAT beside q84os2.dat: the emulator
	// takes the first in the folder's listing, which depends on the file
	// system (ext4 hash order, tmpfs newest first). Each round asks the
	// listing; on tmpfs the two orders of making them give both orders.
	struct Spelling {
		const char *settings, *record;
		std::string content;
		const char *settings_stamp, *table_stamp, *record_bytes;
	} const spellings[] = {
	    {"Q84.MEM", "Q84OS2.DAT", "LETZT 24.12.1999", "1999-06-30 18:05:47",
	     "1999-12-24 18:05:00", "24.12.1999 18:05"},
	    {"q84.mem", "q84os2.dat", "LETZT 15.07.1999", "1999-01-10 07:05:12",
	     "1999-07-15 07:05:00", "15.07.1999 07:05"},
	};
	std::unique_ptr<Tmpfs> tmpfs;
	bool seen_first[2] = {false, false};
	for (bool on_tmpfs : {false, true}) {
		if (on_tmpfs) {
			tmpfs = std::make_unique<Tmpfs>(dir);
			if (!tmpfs->mounted()) {
				std::cerr << "no tmpfs here: one listing order "
				             "only\n";
				break;
			}
		}
		for (int made_first : {0, 1}) {
			SCOPED_TRACE(
			    testing::Message()
			    << (on_tmpfs ? "tmpfs" : "ext4 or the like")
			    << ", made first: "
			    << spellings[made_first].settings);
			empty_folder(dir);
			put_table("a.dbf");
			for (int i : {made_first, 1 - made_first}) {
				const Spelling &s = spellings[i];
				put(s.settings, s.content, s.settings_stamp);
				put(s.record, "01.01.1990 00:00");
			}
			std::vector<std::string> order = listing_order(dir);
			auto first = [&](const char *a, const char *b) {
				return std::ranges::find(order, a) <
				               std::ranges::find(order, b)
				           ? 0
				           : 1;
			};
			const Spelling &read =
			    spellings[first("Q84.MEM", "q84.mem")];
			const Spelling &other =
			    spellings[1 - first("Q84.MEM", "q84.mem")];
			int written = first("Q84OS2.DAT", "q84os2.dat");
			seen_first[first("Q84.MEM", "q84.mem")] = true;
			Result r = run();
			expect(r,
			       {.stamps = {
			            {"a.dbf", read.table_stamp},
			            {spellings[1 - written].record, old_stamp},
			            {other.settings, other.settings_stamp}}});
			// Either spelling may be the record's, so its bytes are
			// read under the one that was written.
			EXPECT_EQ(bytes(spellings[written].record),
			          read.record_bytes);
			EXPECT_EQ(bytes(spellings[1 - written].record),
			          "01.01.1990 00:00");
			EXPECT_EQ(bytes(other.settings), other.content);
			EXPECT_EQ(names_in(dir).size(), 5U);
		}
	}
	// Where a tmpfs could be mounted, both orders were asked.
	if (tmpfs && tmpfs->mounted()) {
		EXPECT_TRUE(seen_first[0] && seen_first[1]);
	}
}

#endif

#ifndef JAHRFIX_WINE
TEST_F(Names, NamesWithOddBytesAreShownAsTheyAre)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::string odd = "b\xff\nq.dbf";
	put_table("a.dbf");
	put_table(odd);
	ASSERT_EQ(chmod(path(odd).c_str(), 0444), 0);
	Result r = run({}, "\n");
	expect(r, {.err = protected_text(odd) + pause_text,
	           .stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
}
#else
TEST_F(Names, NamesTheCodePageLacksShowAMarkNeverALookAlike)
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
	expect(r, {.err = protected_text("|dam.dbf") +
	                  protected_text("|\xa2"
	                                 "d|.dbf") +
	                  protected_text("||.dbf") + pause_text,
	           .stamps = {{"Adam.dbf", "1999-12-24 18:05:00"}}});
}

TEST_F(Names, ADataFolderThatIsADrivesRootIsUsedAsAnyOther)
{
	// A stick or a network drive given over to the logbook: its folder
	// is the drive itself, whose path already ends in a backslash.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	std::string drive = std::string(WINE_PREFIX) + "/dosdevices/j:";
	unlink(drive.c_str());
	ASSERT_EQ(symlink(dir.c_str(), drive.c_str()), 0);
	Result r = run_under_wine(
	    dir, batch_run("@j:\r\n@cd \\\r\n@\"%JAHRFIX_EXE%\" <nul\r\n"));
	unlink(drive.c_str());
	expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	           .intact = {"a.dbf"},
	           .record = "24.12.1999 18:05"});
}
#endif // JAHRFIX_WINE

} // namespace
