// Files that another Windows program holds open while jahrfix runs, under
// wine: the settings file, a table and the record, each with the access
// and the sharing that program asks for (hold_open.exe). The holder runs
// on a pseudo-terminal, where wine's console host gives it the console
// whose line lets it go, so this file's runner carries the label
// "terminal" (tools/stress-terminal).
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace
{

class HeldFiles : public Jahrfix
{
      protected:
	// Holds a file of the data folder open as another program may
	// (hold_open.exe), with the access and the sharing given, or
	// reading and sharing nothing, until release() or the test's end,
	// and wine lets go with it.
	std::unique_ptr<PtyRun> hold(const std::string &name,
	                             const std::string &access = "",
	                             const std::string &sharing = "")
	{
		std::string mark = make_scratch() + "/held";
		Child c;
		c.binary = WINE_DIR "/wine64";
		c.args = {HOLD_OPEN, name, "Z:" + mark};
		if (!access.empty())
			c.args.insert(c.args.end(), {access, sharing});
		auto holder = std::make_unique<PtyRun>(dir, c);
		auto deadline = std::chrono::steady_clock::now() +
		                std::chrono::milliseconds(guard_ms);
		while (bytes(mark) == "missing" &&
		       std::chrono::steady_clock::now() < deadline)
			usleep(1000);
		EXPECT_NE(bytes(mark), "missing")
		    << "the helper holds nothing: " << name;
		return holder;
	}

	static void release(std::unique_ptr<PtyRun> holder)
	{
		EXPECT_TRUE(holder->press("\r"));
		EXPECT_EQ(holder->wait(), 0) << "the helper held on";
	}
};

// A run past a held record: the record replaced, or the user told that
// it could not be, and old left as it was; the table stamped either way.
Outcome
past_held_record(bool replaced, const std::string &old)
{
	const std::map<std::string, std::string> stamped = {
	    {"a.dbf", "1999-12-24 18:05:00"}};
	if (replaced)
		return {.stamps = stamped, .record = "24.12.1999 18:05"};
	return {.out = no_record_text,
	        .status = 1,
	        .stamps = stamped,
	        .record = old};
}

TEST_F(HeldFiles, SettingsFileHeldWithoutSharingIsSaidToBeUnreadable)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	auto holder = hold("Q84.MEM");
	Result r = run({}, "x");
	expect(r, {.out = unreadable_text,
	           .status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .record = "missing"});
}

TEST_F(HeldFiles, FilesHeldByAProgramThatSharesThemAreUsed)
{
	// Another program holds the settings file and a table, lets others
	// read, write and delete them, and may delete them itself.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put_table("b.dbf");
	auto settings_holder =
	    hold("Q84.MEM", "read+write+delete", "read+write+delete");
	auto table_holder =
	    hold("a.dbf", "read+write+delete", "read+write+delete");
	Result r = run();
	expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"},
	                      {"b.dbf", "1999-12-24 18:05:00"}},
	           .record = "24.12.1999 18:05"});
}

TEST_F(HeldFiles, RecordHeldByAProgramThatSharesWritingIsReplaced)
{
	// A virus scanner, an indexer or a backup tool may have the record
	// open while the run writes it, the logbook too; only a program
	// that does not let others write it keeps it as it was.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	struct Case {
		const char *access;
		const char *sharing;
		bool replaced;
	} cases[] = {
	    {"read", "read+write+delete", true},
	    {"read", "read+write", true},
	    {"attributes", "none", true},
	    {"read", "read", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "held for " << c.access
		                                << ", sharing " << c.sharing);
		put("Q84OS2.DAT", "01.01.1990 00:00");
		auto holder = hold("Q84OS2.DAT", c.access, c.sharing);
		Result r = run({}, "x");
		expect(r, past_held_record(c.replaced, "01.01.1990 00:00"));
		release(std::move(holder));
	}
}

TEST_F(HeldFiles, ARecordLockedOrMappedByAnotherProgramIsLeftWhole)
{
	// Another program has the record mapped into its memory, which keeps
	// it from being cut shorter, or locked: written in place (a record
	// only its owner may read, which no new file equals), nothing is
	// written into it while that lasts; once the short wait is over, the
	// user is told, and the record is whole. A mapped record no longer
	// than the new one takes the new bytes.
	struct Case {
		const char *access;
		const char *old;
		bool replaced;
	} const cases[] = {
	    {"read+map", "\r\n1.01.1990 00:00", false},
	    {"read+map", "01.01.1990 00:00", true},
	    {"read+write+lock", "01.01.1990 00:00", false},
	};
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message()
		             << c.access << " "
		             << testing::PrintToString(c.old));
		put("Q84OS2.DAT", c.old);
		ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0600), 0);
		auto holder = hold("Q84OS2.DAT", c.access, "read+write+delete");
		Result r = run({}, "x");
		expect(r, past_held_record(c.replaced, c.old));
		release(std::move(holder));
	}
}

} // namespace
