// The settings file Q84.MEM and the date found in it: the file missing
// or no file, too short, too large to read at once, unreadable, a link, a
// file that shrinks or a read that fails while it is read; which date
// counts and the stamp it gives, at the settings file's hour and minute;
// the years asked for on the command line.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_walk.h"
#ifdef JAHRFIX_WINE
#include "other_wine.h"
#endif

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace
{

#ifdef JAHRFIX_WINE
class Settings : public Jahrfix
{
};
#else
// With the preload, for what only a failing call shows.
class Settings : public Preloaded
{
};
#endif

// On every system.

TEST_F(Settings, CapitalHIsAYearArgumentNotHelp)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Result r = run({"H"}, "x");
	expect(r, {.out = not_found_text, .status = 1});

	r = run({"1999"});
	expect(r, {.stamps = {{"a.dbf", "1999-12-24 07:05:00"}}});
}

TEST_F(Settings, OtherArgumentsAreYears)
{
	// Value 0: the second pass looks for the settings file's own year
	// again, and a run that finds it stamps the tables.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const char *arg : {"?", "Hilfe"}) {
		SCOPED_TRACE(arg);
		set_stamp("a.dbf", old_stamp);
		Result r = run({arg});
		expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
	}
}

TEST_F(Settings, EndsSilentlyWhereThereIsNoSettingsFile)
{
	// Under either spelling (a folder copied from a FAT stick mounted
	// with shortname=lower holds q84.mem): nothing stamped, no record
	// made under any name.
	put_table("a.dbf");
	struct Case {
		const char *name;
		void (*make)(const std::string &path);
	} cases[] = {
	    {"missing", [](const std::string &) {}},
	    {"directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }},
	    {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0644); }},
	    {"dangling link",
	     [](const std::string &p) {
		     EXPECT_EQ(symlink("nowhere", p.c_str()), 0);
	     }},
	};
	for (const char *spelling : {"Q84.MEM", "q84.mem"}) {
		for (const Case &c : cases) {
			SCOPED_TRACE(testing::Message()
			             << spelling << ", " << c.name);
			std::error_code ec;
			fs::remove_all(path("Q84.MEM"), ec);
			fs::remove_all(path("q84.mem"), ec);
			c.make(path(spelling));
			Result r = run({}, "");
			expect(r, {.stamps = {{"a.dbf", old_stamp}}});
			std::vector<std::string> names;
			for (const auto &e : fs::directory_iterator(dir))
				names.push_back(e.path().filename());
			std::ranges::sort(names);
			std::vector<std::string> want = {"a.dbf"};
			if (std::string_view(c.name) != "missing")
				want.emplace_back(spelling);
			std::ranges::sort(want);
			EXPECT_EQ(names, want);
		}
	}
}

TEST_F(Settings, SettingsFileMayBeALink)
{
	std::string elsewhere = make_scratch();
	put(elsewhere + "/real.mem", winter_1999, "1999-06-30 18:05:47");
	ASSERT_EQ(
	    symlink((elsewhere + "/real.mem").c_str(), path("Q84.MEM").c_str()),
	    0);
	put_table("a.dbf");
	Result r = run();
	expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
}

TEST_F(Settings, SettingsFileTooShortForADate)
{
	put_table("a.dbf");
	for (const std::string &content :
	     {""s, "2.2.1999"s, "\0\0\0\0\0\0\0\0"s, "12.1999\x1a"s}) {
		SCOPED_TRACE(testing::PrintToString(content));
		settings(content, "1999-06-30 18:05:47");
		Result r = run({"1999"}, "");
		expect(r, {.out = not_found_text,
		           .status = 1,
		           .stamps = {{"a.dbf", old_stamp}}});
	}
}

TEST_F(Settings, LargeSettingsFileIsSearchedWhole)
{
	// 1 GiB of random bytes without a '9', so that only the dates
	// planted here carry the year 1999.
	constexpr std::size_t size = 1UL << 30;
	constexpr std::size_t chunk = 1UL << 20;
	std::ofstream out(path("Q84.MEM"), std::ios::binary);
	std::string block(chunk, '\0');
	std::uint64_t x = 0x9e3779b97f4a7c15ULL;
	for (std::size_t at = 0; at < size; at += chunk) {
		for (std::size_t i = 0; i < chunk; i += sizeof x) {
			x ^= x << 13U;
			x ^= x >> 7U;
			x ^= x << 17U;
			std::memcpy(&block[i], &x, sizeof x);
		}
		std::replace(block.begin(), block.end(), '9', '8');
		if (at == 0)
			block.replace(100, 10, "01.02.1999");
		if (at == size / 2)
			block.replace(0, 10, "24.12.1999");
		out.write(block.data(), static_cast<std::streamsize>(chunk));
	}
	out.close();
	ASSERT_TRUE(out.good());
	set_stamp("Q84.MEM", "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = run();
	expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
}

TEST_F(Settings, LargeSettingsFileTheSecondYearsLastDateCounts)
{
	// Nothing of the settings file's own year 2000, so that every piece
	// read from the end (256 KiB each) is swept for 1996: the date nearest
	// the end wins over the one near the start, also where it lies across
	// the boundary of two pieces.
	constexpr std::size_t size = (256U << 10U) + (100U << 10U);
	constexpr std::size_t boundary = size - (256U << 10U);
	std::vector<std::pair<std::string, std::size_t>> cases = {
	    {"near the end", size - 20}};
	// 0: wholly in the later piece; 10: wholly in the earlier one.
	for (std::size_t before = 0; before <= 10; before++)
		cases.emplace_back(std::to_string(before) +
		                       " bytes before the boundary",
		                   boundary - before);
	// Wherever the late date lies, it is the one taken.
	const Outcome want = {.stamps = {{"a.dbf", "1996-12-24 07:05:00"}},
	                      .record = "24.12.1996 07:05"};
	put_table("a.dbf");
	for (const auto &[name, at] : cases) {
		SCOPED_TRACE(name);
		settings(two_dates(size, "01.01.1996", "24.12.1996", at),
		         "2000-01-05 07:05:00");
		set_stamp("a.dbf", old_stamp);
		Result r = run();
		expect(r, want);
	}
	// A first piece of a single byte, the date's first digit.
	SCOPED_TRACE("one byte before the boundary, at the start");
	std::string content((256U << 10U) + 1, 'x');
	content.replace(0, 10, "24.12.1996");
	settings(content, "2000-01-05 07:05:00");
	set_stamp("a.dbf", old_stamp);
	Result r = run();
	expect(r, {.stamps = {{"a.dbf", "1996-12-24 07:05:00"}}});
}

TEST_F(Settings, StampIsTheFoundDateAtTheSettingsFilesHourAndMinute)
{
	// Both tables take the date; the record has it as found.
	auto stamped = [](const char *stamp, const char *record) {
		return Outcome{.stamps = {{"a.dbf", stamp}, {"b.dbf", stamp}},
		               .intact = {"a.dbf", "b.dbf"},
		               .record = record};
	};
	// No date a table can take: a warning for each and a pause, the
	// stamps kept, the record written all the same.
	auto refused = [](const char *record) {
		return Outcome{.err = protected_text("a.dbf") +
		                      protected_text("b.dbf") + pause_text,
		               .stamps = {{"a.dbf", old_stamp}},
		               .intact = {"a.dbf", "b.dbf"},
		               .record = record};
	};
	struct Case {
		const char *name;
		std::string content;
		const char *settings_stamp;
		std::vector<std::string> args;
		Outcome want;
	} cases[] = {
	    {"summer date from a winter file",
	     "LETZT 15.07.1999\x1a",
	     "1999-01-10 07:05:12",
	     {},
	     stamped("1999-07-15 07:05:00", "15.07.1999 07:05")},
	    {"winter date from a summer file",
	     "LETZT 24.12.1999\x1a",
	     "1999-07-20 23:59:59",
	     {},
	     stamped("1999-12-24 23:59:00", "24.12.1999 23:59")},
	    {"midnight",
	     "LETZT 24.12.1999",
	     "1999-07-20 00:00:01",
	     {},
	     stamped("1999-12-24 00:00:00", "24.12.1999 00:00")},
	    {"1996 when nothing else hits",
	     "A 01.01.1996 B 24.12.1999",
	     "2000-03-01 12:34:00",
	     {},
	     stamped("1996-01-01 12:34:00", "01.01.1996 12:34")},
	    {"day 33 is cut to day 1",
	     "LETZT 33.12.1999",
	     "1999-07-20 18:05:00",
	     {},
	     stamped("1999-12-01 18:05:00", "33.12.1999 18:05")},
	    {"line feed before the day",
	     "LETZT \n5.12.1999",
	     "1999-07-20 18:05:00",
	     {},
	     stamped("1999-12-05 18:05:00", "\r\n5.12.1999 18:05")},
	    {"after 2038, read and set",
	     "LETZT 24.12.2100",
	     "2100-01-05 07:05:00",
	     {},
	     stamped("2100-12-24 07:05:00", "24.12.2100 07:05")},
	    {"a settings file of 2107",
	     "LETZT 24.12.2107",
	     "2107-06-30 18:05:00",
	     {},
	     stamped("2107-12-24 18:05:00", "24.12.2107 18:05")},
	    {"a settings file after 2107 counts as 31.12.2107 23:59",
	     "LETZT 24.12.2107",
	     "2108-01-01 00:30:00",
	     {},
	     stamped("2107-12-24 23:59:00", "24.12.2107 23:59")},
	    {"so does one later in 2108, at another hour",
	     "LETZT 24.12.2107",
	     "2108-03-01 10:20:00",
	     {},
	     stamped("2107-12-24 23:59:00", "24.12.2107 23:59")},
	    {"month 17 is cut to month 1",
	     "LETZT 07.17.2024",
	     "2024-03-15 18:05:00",
	     {},
	     stamped("2024-01-07 18:05:00", "07.17.2024 18:05")},
	    {"1980, a PC without a clock",
	     "LETZT 24.12.1980",
	     "1980-01-01 09:15:00",
	     {},
	     stamped("1980-12-24 09:15:00", "24.12.1980 09:15")},
	    {"a settings file of 1979 counts as 1.1.1980 00:00",
	     "LETZT 24.12.1980",
	     "1979-12-31 23:30:00",
	     {},
	     stamped("1980-12-24 00:00:00", "24.12.1980 00:00")},
	    {"1979 wraps to 2107",
	     "LETZT 01.01.1979",
	     "2000-01-05 09:15:00",
	     {"1979"},
	     stamped("2107-01-01 09:15:00", "01.01.1979 09:15")},
	    {"31 February is no date",
	     "LETZT 31.02.1999",
	     "1999-07-20 18:05:00",
	     {},
	     refused("31.02.1999 18:05")},
	    {"month 13 is no date",
	     "LETZT 24.13.1999",
	     "1999-07-20 18:05:00",
	     {},
	     refused("24.13.1999 18:05")},
	    {"day bytes ab give day 0",
	     "LETZT ab.cd.1999",
	     "1999-07-20 18:05:00",
	     {},
	     refused("ab.cd.1999 18:05")},
	    {"zero byte in the day",
	     "LETZT \0"
	     "5.12.1999"s,
	     "1999-07-20 18:05:00",
	     {},
	     refused(".12.1999 18:05")},
	    {"hour lost to daylight saving",
	     "LETZT 28.03.1999",
	     "1999-01-05 02:30:00",
	     {},
	     refused("28.03.1999 02:30")},
	};
	put_table("a.dbf");
	put_table("b.dbf");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.content, c.settings_stamp);
		set_stamp("a.dbf", old_stamp);
		set_stamp("b.dbf", old_stamp);
		Result r = run(c.args, "\n");
		expect(r, c.want);
	}
}

#ifndef JAHRFIX_WINE
// The Linux program only: what only POSIX systems have, and the cases
// that need the preload, which no Windows program loads.

TEST_F(Settings, NoMemoryForTheSettingsFile)
{
	SKIP_UNDER_QEMU("the emulator itself needs more address space than "
	                "the limit leaves the program");
	// A sparse settings file larger than the address space allowed.
	settings("", "1999-06-30 18:05:47");
	ASSERT_EQ(truncate(path("Q84.MEM").c_str(), 3LL << 30), 0);
	put_table("a.dbf");
	Child c;
	if (JAHRFIX_SANITIZED) {
		// AddressSanitizer reserves far more address space than any
		// limit would allow; it has a limit of its own. Its note on
		// the refused block goes to a file, and a real error of its
		// would end the run with status 99.
		c.env = {"ASAN_OPTIONS=max_allocation_size_mb=512:"
		         "allocator_may_return_null=1:exitcode=99:log_path=" +
		         make_scratch() + "/asan"};
	} else {
		c.limits = {{RLIMIT_AS, 512UL << 20}};
	}
	Result r = run_with(c);
	expect(r, {.out = no_memory_text,
	           .status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .record = "missing"});
}

TEST_F(Settings, SettingsFileThatCannotBeReadIsSaidSo)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("Q84.MEM").c_str(), 0), 0);
	// Root reads any file: run as nobody, who must reach the folder and
	// the program.
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	Child c = as_nobody();
	c.input = "x";
	Result r = run_with(c);
	expect(r, {.out = unreadable_text,
	           .status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .record = "missing"});
}

TEST_F(Settings, ASocketIsNoSettingsFileALoopOfLinksCannotBeRead)
{
	put_table("a.dbf");
	{
		Socket sock(path("Q84.MEM"));
		Result r = run({}, "x");
		expect(r, {});
	}
	ASSERT_EQ(unlink(path("Q84.MEM").c_str()), 0);
	ASSERT_EQ(symlink("Q84.MEM", path("Q84.MEM").c_str()), 0);
	Result r = run({}, "x");
	expect(r, {.out = unreadable_text,
	           .status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .record = "missing"});
}

TEST_F(Settings, AReadThatFailsIsNoEndOfTheSettingsFile)
{
	NEED_PRELOAD();
	// The last piece read first fails (a bad sector, a share gone):
	// the date near the start must not be taken for the last one.
	settings(two_dates(600 << 10, "01.01.2024", "07.03.2024"),
	         "2024-03-15 18:05:33");
	put_table("a.dbf");
	Child c;
	c.input = "x";
	Result r = run_failing(c, linked("pread"), 1);
	EXPECT_TRUE(read_report(report_).fired);
	expect(r, {.out = unreadable_text,
	           .status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .record = "missing"});
}

TEST_F(Settings, ASettingsFileThatShrinksIsSearchedAsFarAsItReaches)
{
	NEED_PRELOAD();
	// The length taken is 100 KiB more than the content still holds, as
	// when the logbook shortens the file meanwhile: the read from the
	// end comes short, and what was read must be the part searched, with
	// the file's own year first and 1996 after it, as ever.
	struct Case {
		const char *name;
		const char *early;
		const char *late;
		Outcome want;
	} cases[] = {
	    {"the date nearest the end",
	     "01.01.1999",
	     "24.12.1999",
	     {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	      .record = "24.12.1999 18:05"}},
	    {"the own year before a later 1996",
	     "24.12.1999",
	     "01.01.1996",
	     {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	      .record = "24.12.1999 18:05"}},
	    {"1996 where the own year misses",
	     "01.01.1996",
	     "03.03.1996",
	     {.stamps = {{"a.dbf", "1996-03-03 18:05:00"}},
	      .record = "03.03.1996 18:05"}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		settings(two_dates(300 << 10, k.early, k.late),
		         "1999-06-30 18:05:47");
		put_table("a.dbf");
		Child c;
		c.env = {"JAHRFIX_FAIL_GROW=102400"};
		Result r = run_failing(c, "", 0);
		expect(r, k.want);
	}
}

TEST_F(Settings, NothingPastWhatWasReadOfAShrunkSettingsFileIsSearched)
{
	NEED_PRELOAD();
	// The memory for the 100 KiB that the file no longer holds comes
	// filled with the digit 2 (glibc's perturb byte 205 gives 0x32),
	// and 2222 is asked for: a sweep over it would find 22.22.2222.
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Child c;
	c.args = {"2222"};
	c.input = "x";
	c.env = {"JAHRFIX_FAIL_GROW=102400",
	         "GLIBC_TUNABLES=glibc.malloc.perturb=205"};
	Result r = run_failing(c, "", 0);
	expect(r, {.out = not_found_text,
	           .status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .record = "missing"});
}

TEST_F(Settings, ASettingsFileThatCannotBeLookedAtCannotBeRead)
{
	NEED_PRELOAD();
	// Each look at the open settings file that fails: what it is (the
	// open's own look at what it opened), its stamp (whose year is
	// searched for) or its length. Nothing to go by: it is unreadable,
	// not short of memory, no year is made up, and the user is told so.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	const struct {
		unsigned long fstat;
		const char *look;
	} rows[] = {{1, "what it is"}, {2, "its stamp"}, {3, "its length"}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.look);
		Child c;
		c.input = "x";
		Result r = run_failing(c, linked("fstat"), row.fstat);
		EXPECT_TRUE(read_report(report_).fired);
		expect(r, {.out = unreadable_text,
		           .status = 1,
		           .stamps = {{"a.dbf", old_stamp}},
		           .record = "missing"});
	}
}

#endif // JAHRFIX_WINE

#ifdef JAHRFIX_WINE
// jahrfix.exe only, under wine.

TEST_F(Settings, SettingsFileBeyondFourGiBIsReadWhereItsDatesAre)
{
	// A read past 4 GiB gives the system its offset in two halves. The
	// file is sparse, with the date that counts in its last piece, and
	// earlier dates of the year near its start and just below 2 GiB,
	// where a read at a wrong offset would find one at once.
	constexpr off_t gib = off_t{1} << 30;
	constexpr off_t size = 4 * gib + (off_t{256} << 10);
	settings("", "1999-06-30 18:05:47");
	int fd = open(path("Q84.MEM").c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	const std::pair<const char *, off_t> dates[] = {
	    {"01.02.1999", 100},
	    {"01.03.1999", 2 * gib - 1000},
	    {"24.12.1999", 4 * gib + 100},
	};
	for (const auto &[date, at] : dates)
		EXPECT_EQ(pwrite(fd, date, 10, at), 10);
	EXPECT_EQ(ftruncate(fd, size), 0);
	close(fd);
	set_stamp("Q84.MEM", "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = run();
	// The program holds the whole file in memory, untouched but for
	// its last piece; a machine with less memory and swap than that
	// refuses it, as the program then says.
	if (r.out == no_memory_text)
		GTEST_SKIP() << "no room for a settings file of 4 GiB here";
	expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
}

TEST_F(Settings, SettingsFileThatTheUserMayNotReadIsSaidToBeUnreadable)
{
	// Access denied to a file, not to a folder: the file is there (here
	// of mode 000, to the second wine's root).
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("Q84.MEM").c_str(), 0), 0);
	Child c = other_wine({JAHRFIX});
	c.input = "x";
	Result r = run_under_wine(dir, c);
	expect(r, {.out = unreadable_text,
	           .status = 1,
	           .stamps = {{"a.dbf", old_stamp}},
	           .record = "missing"});
}

#endif // JAHRFIX_WINE

} // namespace
