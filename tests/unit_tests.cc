// The pure parts: the decimal value of a text, the date search, the stamp
// and the record's bytes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftime.h"
#include "listing.h"
#include "record_name.h"
#include "search.h"
#include "stamp.h"
#include "texts.h"

namespace
{

std::span<const unsigned char>
bytes(const std::string &s)
{
	return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

TEST(Dezimalwert, TakesTheTextAsAtoiOnASixteenBitMachine)
{
	struct Case {
		const char *text;
		int value;
	} cases[] = {
	    {"", 0},
	    {"ab", 0},
	    {"24", 24},
	    {"05", 5},
	    {" \t\n\v\f\r7", 7},
	    {"+5", 5},
	    {"-5", -5},
	    {"- 5", 0},
	    {"1999x", 1999},
	    {"12 3", 12},
	    {"32767", 32767},
	    {"40000", -25536},
	    {"65537", 1},
	    {"67536", 2000},
	    {"4294969296", 2000},
	    {"\x81"
	     "5",
	     0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(dezimalwert(c.text), c.value);
	}
}

struct SearchCase {
	const char *name;
	std::string content;
	const char *dateijahr;
	const char *argument; // nullptr: none given
	const char *tag;      // nullptr: no hit expected
	const char *monat;
	const char *jahr;
};

using namespace std::string_literals;
const SearchCase search_cases[] = {
    {"nearest the end wins", "01.02.1999 x 24.12.1999 y", "1999", nullptr, "24",
     "12", "1999"},
    {"year at the very end", "abc24.12.1999", "1999", nullptr, "24", "12",
     "1999"},
    {"last digit at position 8 is too early", "2.12.1999", "1999", nullptr,
     nullptr, nullptr, nullptr},
    {"last digit at position 9 is inside", "x2.12.1999", "1999", nullptr, "x2",
     "12", "1999"},
    {"separators are not looked at", "24-12/1999", "1999", nullptr, "24", "12",
     "1999"},
    {"day and month bytes as they are", "ab.cd.1999", "1999", nullptr, "ab",
     "cd", "1999"},
    {"zero byte in the day ends it",
     "\0"
     "5.12.1999"s,
     "1999", nullptr, "", "12", "1999"},
    {"zero byte inside the year is no hit",
     "24.12.1999 01.01.19\0"
     "99"s,
     "1999", nullptr, "24", "12", "1999"},
    {"NUL and 0x1A around the date",
     "\0\x1a"
     "\0\x1a"
     "07.03.2024\0\x1a"s,
     "2024", nullptr, "07", "03", "2024"},
    {"empty file", "", "1999", nullptr, nullptr, nullptr, nullptr},
    {"fewer than nine bytes", "12.1999", "1999", nullptr, nullptr, nullptr,
     nullptr},
    {"no argument: 1996", "01.01.1996 24.12.1999", "2000", nullptr, "01", "01",
     "1996"},
    {"own year misses, 1996 misses", "24.12.1999", "2000", nullptr, nullptr,
     nullptr, nullptr},
    {"a 1996 is no 1999: all four digits count", "01.01.1996", "1999", nullptr,
     "01", "01", "1996"},
    {"argument year hits in pass 2", "24.12.1999", "2000", "1999", "24", "12",
     "1999"},
    {"pass 1 wins over a later pass-2 year", "24.12.2000 01.01.1999", "2000",
     "1999", "24", "12", "2000"},
    {"argument 99 repeats pass 1", "24.12.1999 01.01.1996", "2000", "99",
     nullptr, nullptr, nullptr},
    {"argument H has value 0", "24.12.1999 01.01.1996", "2000", "H", nullptr,
     nullptr, nullptr},
    {"argument 1900 is not above 1900", "24.12.1900", "2000", "1900", nullptr,
     nullptr, nullptr},
    {"argument 1901 is", "24.12.1901", "2000", "1901", "24", "12", "1901"},
    {"argument longer than four: 19991", "24.12.1999 1.1.19991", "2000",
     "19991", nullptr, nullptr, nullptr},
    {"argument 1999x", "24.12.1999x", "2000", "1999x", nullptr, nullptr,
     nullptr},
    {"argument 02000", "24.12.2000 02000", "1999", "02000", nullptr, nullptr,
     nullptr},
    {"argument with a blank in front", "24.12.1999", "2000", " 1999", nullptr,
     nullptr, nullptr},
    {"both years the same", "24.12.1999 01.01.1999", "1999", "1999", "01", "01",
     "1999"},
    {"second year nearer the end, first earlier",
     "24.12.2000 01.01.1999 02.02.1999", "2000", "1999", "24", "12", "2000"},
    {"two of the second year, the last wins", "24.12.1999 x 01.01.1999 y",
     "2000", "1999", "01", "01", "1999"},
    {"second year ends like the first", "01.01.2100 x 24.12.2100", "2000",
     "2100", "24", "12", "2100"},
    {"second year would begin before the file", "1.01.1999 24.12.1998", "2000",
     "1999", nullptr, nullptr, nullptr},
};

TEST(FindDate, FollowsBothPassesOverTheBytes)
{
	for (const SearchCase &c : search_cases) {
		SCOPED_TRACE(c.name);
		auto t = find_date(bytes(c.content), c.dateijahr, c.argument);
		if (c.tag == nullptr) {
			EXPECT_FALSE(t.has_value());
			continue;
		}
		ASSERT_TRUE(t.has_value());
		EXPECT_STREQ(t->tagpuffer.data(), c.tag);
		EXPECT_STREQ(t->monatpuffer.data(), c.monat);
		EXPECT_STREQ(t->jahrpuffer.data(), c.jahr);
	}
}

TEST(Sweep, GivesTheSameHitWhenTheContentComesInPiecesFromTheEnd)
{
	// A date text may lie across any boundary between two pieces.
	for (const SearchCase &c : search_cases) {
		auto whole =
		    find_date(bytes(c.content), c.dateijahr, c.argument);
		for (std::size_t piece : {1U, 3U, 9U, 10U, 11U, 17U, 32U}) {
			SCOPED_TRACE(testing::Message()
			             << c.name << ", pieces of " << piece);
			Sweep sweep(bytes(c.content), c.dateijahr,
			            second_year(c.dateijahr, c.argument));
			std::size_t to = c.content.size();
			std::size_t from = to > piece ? to - piece : 0;
			while (!sweep.feed(from)) {
				ASSERT_NE(from, 0U) << "not done at the start";
				to = from;
				from = to > piece ? to - piece : 0;
			}
			auto t = sweep.result();
			ASSERT_EQ(t.has_value(), whole.has_value());
			if (t) {
				EXPECT_EQ(t->position, whole->position);
			}
		}
	}
}

TEST(FindDate, ReportsWhereTheYearEnds)
{
	std::string content = "ABCDEFGH 24.12.1999 tail";
	auto t = find_date(bytes(content), "1999", nullptr);
	ASSERT_TRUE(t.has_value());
	EXPECT_EQ(t->position, content.find("1999") + 3);
}

TEST(FindDate, FindsTheYearAtEveryPlaceInALongContent)
{
	// The scan takes many bytes at a time: a year at any offset from
	// either end, across any boundary, with decoys of its digits and of
	// half of it around, must still be the one found.
	std::string filler;
	while (filler.size() < 100)
		filler += std::string("9x19 99.199-\0", 13);
	ASSERT_EQ(filler.find("1999"), std::string::npos);
	for (std::size_t size : {10U, 31U, 32U, 33U, 64U, 100U}) {
		for (std::size_t end = 9; end < size; end++) {
			std::string content = filler.substr(0, size);
			content.replace(end - 9, 10, "24.12.1999");
			SCOPED_TRACE(testing::Message()
			             << "size " << size << ", year ends at "
			             << end);
			auto t = find_date(bytes(content), "1999", nullptr);
			ASSERT_TRUE(t.has_value());
			EXPECT_EQ(t->position, end);
		}
	}
}

Zeitangabe
zeit(std::string tag, std::string monat, const char *jahr, const char *stunde,
     const char *minute)
{
	Zeitangabe z;
	std::copy(tag.begin(), tag.end(), z.tagpuffer.begin());
	std::copy(monat.begin(), monat.end(), z.monatpuffer.begin());
	std::strncpy(z.jahrpuffer.data(), jahr, 4);
	std::strncpy(z.stunde.data(), stunde, 2);
	std::strncpy(z.minute.data(), minute, 2);
	return z;
}

TEST(BuildFiletAndRecord, CutEachFieldAndKeepTheBytes)
{
	using namespace std::string_literals;
	struct Case {
		const char *name;
		Zeitangabe z;
		unsigned day, month, year80, hour, min;
		std::string record;
	} cases[] = {
	    {"ordinary", zeit("24", "12", "1999", "18", "05"), 24, 12, 19, 18,
	     5, "24.12.1999 18:05"},
	    {"1996 packs as 16", zeit("01", "01", "1996", "00", "00"), 1, 1, 16,
	     0, 0, "01.01.1996 00:00"},
	    {"2000 packs as 20", zeit("29", "02", "2000", "07", "05"), 29, 2,
	     20, 7, 5, "29.02.2000 07:05"},
	    {"1979 wraps to 127", zeit("01", "01", "1979", "12", "00"), 1, 1,
	     127, 12, 0, "01.01.1979 12:00"},
	    {"day bytes ab give day 0", zeit("ab", "12", "1999", "18", "05"), 0,
	     12, 19, 18, 5, "ab.12.1999 18:05"},
	    {"day 33 is cut to 1", zeit("33", "12", "1999", "18", "05"), 1, 12,
	     19, 18, 5, "33.12.1999 18:05"},
	    {"month -1 is cut to 15", zeit("01", "-1", "1999", "18", "05"), 1,
	     15, 19, 18, 5, "01.-1.1999 18:05"},
	    {"zero byte in the day: 14 bytes",
	     zeit("\0"
	          "5"s,
	          "12", "1999", "18", "05"),
	     0, 12, 19, 18, 5, ".12.1999 18:05"},
	    {"month 17 is cut to 1, the year stays even",
	     zeit("24", "17", "1998", "18", "05"), 24, 1, 18, 18, 5,
	     "24.17.1998 18:05"},
	    {"line feed becomes CR LF", zeit("\n5", "12", "1999", "18", "05"),
	     5, 12, 19, 18, 5, "\r\n5.12.1999 18:05"},
	    // Day bytes beyond the day's five bits must not reach the
	    // month's: a month of 13 would leave the tables unstamped.
	    {"day 40 is cut to 8, the month stays",
	     zeit("40", "12", "1999", "18", "05"), 8, 12, 19, 18, 5,
	     "40.12.1999 18:05"},
	    {"day -5 wraps to 27, the month stays",
	     zeit("-5", "12", "1999", "18", "05"), 27, 12, 19, 18, 5,
	     "-5.12.1999 18:05"},
	    {"2015 packs as 35", zeit("14", "07", "2015", "18", "05"), 14, 7,
	     35, 18, 5, "14.07.2015 18:05"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Ftime f = build_filet(c.z);
		EXPECT_EQ(f.ft_day(), c.day);
		EXPECT_EQ(f.ft_month(), c.month);
		EXPECT_EQ(f.ft_year(), c.year80);
		EXPECT_EQ(f.ft_hour(), c.hour);
		EXPECT_EQ(f.ft_min(), c.min);
		EXPECT_EQ(f.ft_tsec(), 0U);
		EXPECT_EQ(record_bytes(c.z), c.record);
	}
}

TEST(NewRecordName, IsTheRunsOwnAndKnownAgain)
{
	EXPECT_EQ(new_record_name("Q84OS2.DAT", 0x0123456789abcdefULL),
	          "Q84OS2.DAT.jahrfix-0123456789abcdef.tmp");
	EXPECT_EQ(new_record_name("Q84OS2.DAT", 0),
	          "Q84OS2.DAT.jahrfix-0000000000000000.tmp");
	for (std::uint64_t r :
	     {0ULL, 0xffffffffffffffffULL, 0x8000000000000001ULL})
		EXPECT_TRUE(is_new_record_name(new_record_name("Q84OS2.DAT", r),
		                               "Q84OS2.DAT"));
	// Names the program never makes: the user's own files, and the old
	// process-number names, are never taken for its leftovers.
	const char *others[] = {
	    "Q84OS2.DAT",
	    "Q84OS2.DAT.tmp",
	    "Q84OS2.DAT.2023.tmp",
	    "Q84OS2.DAT.0.tmp",
	    "Q84OS2.DAT.099997.tmp",
	    "Q84OS2.DAT.jahrfix-.tmp",
	    "Q84OS2.DAT.jahrfix-0123456789abcde.tmp",
	    "Q84OS2.DAT.jahrfix-0123456789abcdef0.tmp",
	    "Q84OS2.DAT.jahrfix-0123456789ABCDEF.tmp",
	    "Q84OS2.DAT.jahrfix-0123456789abcdeg.tmp",
	    "Q84OS2.DAT.jahrfix-g123456789abcdef.tmp",
	    "Q84OS2.DAT.jahrfix-0123456789abcdef.tmp.dbf",
	    "Q84OS2.DAT.jahrfiX-0123456789abcdef.tmp",
	    "X84OS2.DAT.jahrfix-0123456789abcdef.tmp",
	};
	for (const char *entry : others) {
		SCOPED_TRACE(entry);
		EXPECT_FALSE(is_new_record_name(entry, "Q84OS2.DAT"));
	}
}

TEST(NewRecordName, IsKnownUnderEverySpellingOfTheRecord)
{
	// The new record is made under the record's name as the folder
	// spells it; only that part of the name may be in any case.
	for (const char *record : {"Q84OS2.DAT", "q84os2.dat", "Q84os2.Dat"}) {
		SCOPED_TRACE(record);
		EXPECT_TRUE(is_new_record_name(new_record_name(record, 0xab),
		                               "Q84OS2.DAT"));
	}
	for (const char *entry : {"Q84OS2.DAT.JAHRFIX-00000000000000ab.tmp",
	                          "q84os2.dat.jahrfix-00000000000000ab.TMP",
	                          "Q84OS2.DA_.jahrfix-00000000000000ab.tmp",
	                          "Q84OS2-DAT.jahrfix-00000000000000ab.tmp",
	                          "184OS2.DAT.jahrfix-00000000000000ab.tmp"}) {
		SCOPED_TRACE(entry);
		EXPECT_FALSE(is_new_record_name(entry, "Q84OS2.DAT"));
	}
}

TEST(SameToDos, FoldsOnlyTheLettersOfAscii)
{
	using std::string_view;
	EXPECT_TRUE(same_to_dos(string_view("q84.mem"), "Q84.MEM"));
	EXPECT_TRUE(same_to_dos(string_view("Q84.mEm"), "Q84.MEM"));
	EXPECT_TRUE(same_to_dos(string_view("Q84.MEM"), "Q84.MEM"));
	EXPECT_TRUE(
	    same_to_dos(std::wstring_view(L"q84os2.dat"), "Q84OS2.DAT"));
	// Every letter, at both ends of the alphabet; nothing else folds.
	EXPECT_TRUE(same_to_dos(string_view("azAZ"), "AZaz"));
	for (const char *other :
	     {"Q84.ME", "Q84.MEMO", "Q84.MEN", "Q84,MEM", "Q84.ME-", "Q84.ME`",
	      "Q84.ME{", "Q84.ME@", "Q84.ME["}) {
		SCOPED_TRACE(other);
		EXPECT_FALSE(same_to_dos(string_view(other), "Q84.MEM"));
	}
	// Nor a letter beyond ASCII that Unicode folds to one of ASCII: the
	// long s is an S to towupper().
	EXPECT_FALSE(
	    same_to_dos(std::wstring_view(L"Q84O\u017f2.DAT"), "Q84OS2.DAT"));
}

TEST(KindOf, EachEntryOfTheListingIsOneThingToTheRun)
{
	// Names as the listing gives them, with what it says: a folder,
	// hidden from DOS (a dot file on Linux, the hidden or system
	// attribute on Windows).
	struct Row {
		const char *name;
		bool folder;
		bool hidden;
		Kind kind;
	} rows[] = {
	    {"Q84.MEM", false, false, Kind::settings},
	    {"q84.mem", false, false, Kind::settings},
	    {"Q84.MEM", true, false, Kind::settings}, // opened, then none
	    {"Q84OS2.DAT", false, false, Kind::record},
	    {"q84os2.dat", false, true, Kind::record},
	    {"Q84OS2.DAT.jahrfix-00000000000000ab.tmp", false, false,
	     Kind::leftover},
	    {"q84os2.dat.jahrfix-00000000000000ab.tmp", false, false,
	     Kind::leftover},
	    {"Q84OS2.DAT.jahrfix-00000000000000AB.tmp", false, false,
	     Kind::other},
	    // A user's file of almost that form is not the run's to remove.
	    {"Q84OS2.DAT_jahrfix-00000000000000ab.tmp", false, false,
	     Kind::other},
	    {"Q84OS2.DAT.jahrfix-00000000000000ab_tmp", false, false,
	     Kind::other},
	    {"LOGBUCH.DBF", false, false, Kind::table},
	    {"qso.dbf", false, false, Kind::table},
	    {"Mixed.DbF", false, false, Kind::table},
	    {"a.dbf", false, false, Kind::table},
	    {".dbf", false, false, Kind::other},
	    {"dbf", false, false, Kind::other},
	    {"a.dbfx", false, false, Kind::other},
	    {"a.db", false, false, Kind::other},
	    {"a_dbf", false, false, Kind::other},
	    {"LOGBUCH.DBT", false, false, Kind::other},
	    {"tables.dbf", true, false, Kind::other},
	    {"hidden.dbf", false, true, Kind::other},
	    {"Q84.MEM.dbf", false, false, Kind::table},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(testing::Message()
		             << r.name << (r.folder ? ", a folder" : "")
		             << (r.hidden ? ", hidden" : ""));
		EXPECT_EQ(kind_of(std::string_view(r.name), r.folder, r.hidden,
		                  "Q84.MEM", "Q84OS2.DAT"),
		          r.kind);
		// And as Windows lists it, in UTF-16.
		std::string n = r.name;
		std::wstring wide(n.begin(), n.end());
		EXPECT_EQ(kind_of(std::wstring_view(wide), r.folder, r.hidden,
		                  "Q84.MEM", "Q84OS2.DAT"),
		          r.kind);
	}
	// A letter beyond ASCII that folds to one of ASCII is none of them.
	EXPECT_EQ(kind_of(std::wstring_view(L"a.db\u017f"), false, false,
	                  "Q84.MEM", "Q84OS2.DAT"),
	          Kind::other);
	EXPECT_EQ(kind_of(std::wstring_view(
	                      L"Q84OS2.DAT.jahrfix-00000000000000\u0661b.tmp"),
	                  false, false, "Q84.MEM", "Q84OS2.DAT"),
	          Kind::other);
}

TEST(PackFtime, PlacesEachFieldAsDosDoes)
{
	Ftime f = pack_ftime(29, 59, 23, 31, 12, 127);
	EXPECT_EQ(f.time, 0xbf7dU);
	EXPECT_EQ(f.date, 0xff9fU);
	// And each field reads back whole, each of its bits.
	EXPECT_EQ(f.ft_tsec(), 29U);
	EXPECT_EQ(f.ft_min(), 59U);
	EXPECT_EQ(f.ft_hour(), 23U);
	EXPECT_EQ(f.ft_day(), 31U);
	EXPECT_EQ(f.ft_month(), 12U);
	EXPECT_EQ(f.ft_year(), 127U);
	Ftime g = pack_ftime(0, 5, 18, 24, 12, 19);
	EXPECT_EQ(g.time, (18U << 11U) | (5U << 5U));
	EXPECT_EQ(g.date, (19U << 9U) | (12U << 5U) | 24U);
}

TEST(NamesRealTime, RefusesWhatTheCalendarLacks)
{
	struct Case {
		const char *name;
		int tsec, min, hour, day, month, year;
		bool real;
	} cases[] = {
	    {"ordinary", 0, 5, 18, 24, 12, 1999, true},
	    {"day 0", 0, 5, 18, 0, 12, 1999, false},
	    {"month 0", 0, 5, 18, 24, 0, 1999, false},
	    {"month 13", 0, 5, 18, 24, 13, 1999, false},
	    {"31 February", 0, 5, 18, 31, 2, 1999, false},
	    {"31 April", 0, 5, 18, 31, 4, 1999, false},
	    {"29 February 1999", 0, 5, 18, 29, 2, 1999, false},
	    {"29 February 1996", 0, 5, 18, 29, 2, 1996, true},
	    {"29 February 2000", 0, 5, 18, 29, 2, 2000, true},
	    {"29 February 2100", 0, 5, 18, 29, 2, 2100, false},
	    {"hour 24", 0, 0, 24, 1, 1, 1999, false},
	    {"minute 60", 0, 60, 23, 1, 1, 1999, false},
	    {"second 60", 30, 59, 23, 1, 1, 1999, false},
	    {"last moment", 29, 59, 23, 31, 12, 2107, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(
		    names_real_time(pack_ftime(c.tsec, c.min, c.hour, c.day,
		                               c.month, c.year - 1980)),
		    c.real);
	}
}

TEST(NamesRealTime, KnowsTheLastDayOfEveryMonth)
{
	// A log kept up to the end of a month is stamped with its last day;
	// the day after it is no date (a 32nd has no room in the stamp).
	struct Month {
		int month, year;
		int last;
	} months[] = {
	    {1, 1999, 31}, {2, 1999, 28},  {3, 1999, 31},  {4, 1999, 30},
	    {5, 1999, 31}, {6, 1999, 30},  {7, 1999, 31},  {8, 1999, 31},
	    {9, 1999, 30}, {10, 1999, 31}, {11, 1999, 30}, {12, 1999, 31},
	    {2, 1996, 29}, {2, 2000, 29},  {2, 2100, 28},
	};
	for (const Month &m : months) {
		SCOPED_TRACE(testing::Message() << m.month << "/" << m.year);
		auto on = [&](int day) {
			return names_real_time(
			    pack_ftime(0, 5, 18, day, m.month, m.year - 1980));
		};
		EXPECT_TRUE(on(m.last));
		if (m.last < 31) {
			EXPECT_FALSE(on(m.last + 1));
		}
	}
}

// The README's message table quotes each warning and fatal text as the
// program writes it, without its path line, its lines joined by single
// spaces, "X" for the table's name.
std::string
as_quoted(std::string_view text)
{
	std::string out;
	while (!text.empty()) {
		std::string_view line = text.substr(0, text.find('\n'));
		text.remove_prefix(std::min(text.size(), line.size() + 1));
		while (line.starts_with('\t'))
			line.remove_prefix(1);
		if (line.empty() || line == "%s:")
			continue;
		if (!out.empty())
			out += ' ';
		out += line;
	}
	for (std::size_t at; (at = out.find("%s")) != std::string::npos;)
		out.replace(at, 2, "X");
	for (std::size_t at; (at = out.find('\x81')) != std::string::npos;)
		out.replace(at, 1, "\xc3\xbc");
	return out;
}

// The README's lines, by a path that any letter in it survives: on Windows
// a wide one, not one in the ANSI code page.
std::vector<std::string>
readme_lines()
{
	std::ifstream readme(std::filesystem::path(u8"" JAHRFIX_README));
	std::vector<std::string> lines;
	for (std::string line; std::getline(readme, line);)
		lines.push_back(line);
	return lines;
}

std::set<std::string>
texts_as_quoted()
{
	std::set<std::string> written;
	for (std::string_view t :
	     {text::no_tables, text::protected_file, text::pause,
	      text::unreadable, text::no_memory, text::not_found,
	      text::no_record})
		written.insert(as_quoted(t));
	return written;
}

TEST(Readme, MessageTableQuotesEveryTextAsTheProgramWritesIt)
{
	std::vector<std::string> lines = readme_lines();
	ASSERT_FALSE(lines.empty()) << JAHRFIX_README;
	// The full table, in its section: each row's first cell.
	std::set<std::string> quoted;
	bool in_section = false;
	for (const std::string &line : lines) {
		if (line.starts_with("## "))
			in_section = line == "## What it says";
		if (!in_section || !line.starts_with("| `"))
			continue;
		std::size_t end = line.find('`', 3);
		ASSERT_NE(end, std::string::npos) << line;
		quoted.insert(line.substr(3, end - 3));
	}
	EXPECT_EQ(quoted, texts_as_quoted());
}

TEST(Readme, QuickStartQuotesTheStartOfRealTexts)
{
	// The short table before the first section names a text by its
	// first line, which must stay the first words of one the program
	// writes, or all of it; and it names the four that users meet most.
	std::vector<std::string> lines = readme_lines();
	ASSERT_FALSE(lines.empty()) << JAHRFIX_README;
	std::set<std::string> written = texts_as_quoted();
	auto starts_a_text = [&](const std::string &cell) {
		return std::ranges::any_of(written, [&](const std::string &t) {
			return t == cell || t.starts_with(cell + " ");
		});
	};
	int rows = 0;
	for (const std::string &line : lines) {
		if (line.starts_with("## "))
			break;
		if (!line.starts_with("| ") || line.starts_with("| Meldung") ||
		    line.starts_with("|---"))
			continue;
		std::string cell = line.substr(2, line.find(" |", 2) - 2);
		rows++;
		EXPECT_TRUE(starts_a_text(cell)) << cell;
	}
	EXPECT_EQ(rows, 4);
}

} // namespace
