// The real jahrfix, run as a child process in a fresh scratch directory:
// its texts byte for byte, its exit status, the stamps it leaves and the
// record file it writes. All stamps are read in a zone with daylight saving.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace
{

// Central European time, written out so that no zone database is needed.
constexpr const char *zone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Fixes the zone and locale once for the whole test program. The stamps that set_stamp writes and
// stamp reads go through mktime and localtime_r, so without this the expected hours would depend
// on the machine.
class Zone : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		setenv("TZ", zone, 1);
		setenv("LC_ALL", "C.UTF-8", 1);
		unsetenv("TERM");
		// POSIX does not require localtime_r to look at TZ by itself, so the new zone is loaded
		// here.
		tzset();
	}
};
// Registration has to happen before the tests start, hence a namespace-level initializer.
// GoogleTest takes ownership of the object and deletes it.
const auto *const zone_env =
    ::testing::AddGlobalTestEnvironment(new Zone); // NOLINT

// Has to stand above the text constants: globals of one source file are initialized from top to
// bottom, and with_prog reads prog as its default argument while building them.
const std::string prog = JAHRFIX;

// The texts as the user sees them in a UTF-8 locale; %s is the program path.
std::string
with_prog(std::string text, const std::string &p = prog)
{
	// Each search starts again at the front, so p must not contain "%s" itself or the loop would
	// not end. A text without "%s" comes back unchanged.
	for (std::size_t at; (at = text.find("%s")) != std::string::npos;)
		text.replace(at, 2, p);
	return text;
}

// Expected on standard error with status 0, whereas the three texts of a fatal end below are
// expected on standard output with status 1.
const std::string help_text = with_prog(
    "\nDie Syntax ist %s [h] [JJJJ]"
    "\n\nDas Programm setzt das Datum der *.dbf-Dateien auf das Datum in "
    "der\nQ84.MEM. Mit 'JJJJ' kann das Jahr angegeben werden, nach dem in "
    "der\nQ84.MEM gesucht werden soll. Wird kein Jahr angegeben gilt das\n"
    "Jahr des Filedatums der Q84.MEM oder 1996.\nDie Option 'h' gibt "
    "diesen Hilfetext heraus.\n\nVersion 1.1\nWeiter mit <ENTER>\n");
const std::string not_found_text =
    with_prog("\n\t%s:\n\tKann die Zeitangaben in der Q84.MEM nicht finden!"
              "\n\tProgrammabbruch!");
const std::string no_memory_text =
    with_prog("\n\t%s:\n\tQ84.MEM kann nicht gelesen werden!\n\tNicht genügend "
              "Speicherplatz vorhanden!\n\tProgrammabbruch!");
const std::string no_record_text =
    with_prog("\n\t%s:\n\tKann Q84OS2.DAT nicht erstellen! Programmabbruch!"
              "\n\tWeiter mit <ENTER>!");
const std::string no_tables_text =
    with_prog("\n\t%s:\n\tKann die DBF-Dateien nicht finden!");
const std::string pause_text = "\n\tWeiter mit <ENTER>\n";

// Builds the warning for one table that could not be stamped. The table name is added after the
// substitution, so its bytes are kept as they are. u is the encoded umlaut, which depends on the
// locale under test.
std::string
protected_text(const std::string &table, const std::string &u = "ü")
{
	return with_prog("\n\t%s:\n\tKann die Datei ") + table +
	       " nicht neu setzen! Gesch" + u + "tzte Datei?";
}

// A small dBASE III table: header, one field, 0x0D, one record, 0x1A.
std::string
table_bytes(const std::string &name)
{
	// The lengths must agree with the bytes that follow: 32 header bytes, 32 for the field and the
	// 0x0D make 65, and a record is one flag byte plus ten characters, 11. The whole table has 65
	// + 11 + 1 = 77 bytes.
	std::string t(32, '\0');
	t[0] = 0x03;
	t[4] = 1;
	t[8] = 65;
	t[10] = 11;
	// One field descriptor of 32 bytes: 11 for the padded name, 1 for the type, 4 unused here, 1
	// for the field length of ten, 15 of filler.
	t += "NAME"s + std::string(7, '\0') + "C" + std::string(4, '\0') +
	     "\x0a" + std::string(15, '\0');
	// The record holds the table's own name, padded or cut to ten characters, so a mix-up between
	// tables shows in expect_tables_intact.
	t += "\x0d "s + (name + std::string(10, ' ')).substr(0, 10) + "\x1a";
	return t;
}

// Differs from every stamp the program is expected to set, so finding it again proves that a file
// was left alone.
const char *const old_stamp = "2001-02-03 04:05:06";

// Gives each test a fresh directory as its working place. A test lays out files with put,
// put_table and settings, starts the program with run, then compares what stamp and bytes report.
// Both answer "missing" instead of failing, so absence can be compared like any other value.
class Jahrfix : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		dir_ = make_scratch();
		dir = dir_;
	}
	void TearDown() override
	{
		// Covers the extra directories a test made as well. The error_code overload does not throw
		// on a failed removal, and remove_all deletes a symbolic link itself, not what it points
		// to.
		for (const std::string &d : scratch_) {
			std::error_code ec;
			fs::remove_all(d, ec);
		}
	}

	std::string make_scratch()
	{
		// mkdtemp overwrites the six X in place, so it needs a writable buffer, and tmpl holds the
		// real name afterwards.
		std::string tmpl = fs::temp_directory_path() / "jahrfix.XXXXXX";
		if (mkdtemp(tmpl.data()) == nullptr)
			throw std::runtime_error("mkdtemp failed");
		// Recorded only once the directory exists, so TearDown removes nothing that was not
		// created here.
		scratch_.push_back(tmpl);
		return tmpl;
	}

	[[nodiscard]] std::string path(const std::string &name) const
	{
		// Absolute names pass through, which lets the same helpers work on files in a second
		// scratch directory.
		return name[0] == '/' ? name : dir + "/" + name;
	}

	void put(const std::string &name, const std::string &bytes,
	         const char *stamp = old_stamp)
	{
		// The temporary stream is closed at the end of this statement. The stamp must come after
		// that, because a later flush would set the modification time to now.
		std::ofstream(path(name), std::ios::binary) << bytes;
		set_stamp(name, stamp);
	}
	void put_table(const std::string &name)
	{
		put(name, table_bytes(name));
	}
	void settings(const std::string &bytes, const char *stamp)
	{
		put("Q84.MEM", bytes, stamp);
	}

	void set_stamp(const std::string &name, const char *stamp)
	{
		struct tm tm {
		};
		std::istringstream(stamp) >>
		    std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
		// Lets mktime work out whether daylight saving applies on that day. "1999-06-30 18:05:47"
		// is then taken as summer time, 16:05:47 UTC.
		tm.tm_isdst = -1;
		// Access and modification time get the same value with zero nanoseconds, which stamp
		// relies on to tell whole seconds from fractions.
		struct timespec ts[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
		// A failed ASSERT leaves only this helper, not the test that called it; the test is still
		// marked as failed.
		ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), ts, 0), 0)
		    << name;
	}

	// Returns the modification time as local text, in the same form that set_stamp takes. stat
	// follows links, so a link reports its target's time and a dangling one "missing".
	[[nodiscard]] std::string stamp(const std::string &name) const
	{
		struct stat st {
		};
		if (stat(path(name).c_str(), &st) != 0)
			return "missing";
		struct tm tm {
		};
		localtime_r(&st.st_mtime, &tm);
		char buf[32];
		std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
		// Makes a leftover fraction of a second visible, so a comparison with a plain stamp fails
		// on it.
		if (st.st_mtim.tv_nsec != 0)
			return buf + ".fraction"s;
		return buf;
	}

	// An empty file gives "", which stays distinct from "missing" for one that cannot be opened.
	[[nodiscard]] std::string bytes(const std::string &name) const
	{
		std::ifstream in(path(name), std::ios::binary);
		if (!in)
			return "missing";
		std::ostringstream s;
		s << in.rdbuf();
		return s.str();
	}

	Result run(std::vector<std::string> args = {}, std::string input = "")
	{
		Child c;
		c.args = std::move(args);
		c.input = std::move(input);
		// The leading :: is needed, since the member of the same name hides the free function.
		return ::run(dir, c);
	}

	// Every table keeps its content and size, whatever the run did.
	void expect_tables_intact(const std::vector<std::string> &names)
	{
		for (const std::string &n : names)
			EXPECT_EQ(bytes(n), table_bytes(n)) << n;
	}

	std::string dir;

      private:
	std::string dir_;
	std::vector<std::string> scratch_;
};

// Two dates of the same year: the tests expect the later one in the file, 24.12.1999, to win. The
// s suffix keeps the zero bytes, at which a plain C string would end.
const std::string winter_1999 = "MEM\0\0\0 01.02.1999 x 24.12.1999\0\x1a"s;

TEST_F(Jahrfix, HelpForAnArgumentBeginningWithLowerH)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	// Only the first letter counts, and it outweighs the valid year given as second argument.
	for (const char *arg : {"h", "hilfe", "h2000"}) {
		SCOPED_TRACE(arg);
		Result r = run({arg, "1999"}, "\n");
		EXPECT_EQ(r.err, help_text);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	}
}

TEST_F(Jahrfix, CompletedRunStampsEveryTableAndSaysNothing)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::vector<std::string> tables = {"LOGBUCH.DBF", "dxcc.dbf",
	                                   "Club.Dbf"};
	for (const std::string &t : tables)
		put_table(t);
	put("notes.txt", "not a table");
	// The second round starts with tables already stamped and a record already present, and must
	// end in the same state.
	for (int round = 1; round <= 2; round++) {
		SCOPED_TRACE(round);
		Result r = run();
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		// The date comes from the contents of Q84.MEM, hour and minute from its own stamp; the 47
		// seconds become 00.
		for (const std::string &t : tables)
			EXPECT_EQ(stamp(t), "1999-12-24 18:05:00") << t;
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		EXPECT_EQ(stamp("Q84.MEM"), "1999-06-30 18:05:47");
		EXPECT_EQ(stamp("notes.txt"), old_stamp);
		expect_tables_intact(tables);
	}
}

TEST_F(Jahrfix, CapitalHIsAYearArgumentNotHelp)
{
	// With a file stamp in 2000 neither that year nor 1996 occurs in the contents, so only an
	// explicit 1999 can find a date.
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Result r = run({"H"}, "x");
	EXPECT_EQ(r.out, not_found_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);

	// The same files with a proper year succeed, which shows that the failure above came from the
	// argument.
	r = run({"1999"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 07:05:00");
}

TEST_F(Jahrfix, EndsSilentlyWithoutAReadableSettingsFile)
{
	put_table("a.dbf");
	struct Case {
		const char *name;
		void (*make)(const std::string &path);
	} cases[] = {
	    {"missing", [](const std::string &) {}},
	    {"directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }},
	    {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0644); }},
	    {"dangling link",
	     [](const std::string &p) { symlink("nowhere", p.c_str()); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::error_code ec;
		// Clears what the case before left behind, since mkdir, mkfifo and symlink fail on a name
		// that exists.
		fs::remove_all(path("Q84.MEM"), ec);
		c.make(path("Q84.MEM"));
		// Input is empty because no text and no wait are expected. For the FIFO this also demands
		// that the program does not block on opening it, as nobody ever writes to it.
		Result r = run({}, "");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	}
}

TEST_F(Jahrfix, SettingsFileMayBeALink)
{
	std::string elsewhere = make_scratch();
	// Only the target carries 18:05; the link itself has the time of its creation. The expected
	// table stamp therefore shows that the time is taken through the link.
	put(elsewhere + "/real.mem", winter_1999, "1999-06-30 18:05:47");
	ASSERT_EQ(
	    symlink((elsewhere + "/real.mem").c_str(), path("Q84.MEM").c_str()),
	    0);
	put_table("a.dbf");
	Result r = run();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Jahrfix, NotFoundShowsTheProgramPathAndWaitsForAKey)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Child c;
	// The fatal text has to show this path in place of prog. Position 2 in the replacement below
	// skips the leading line feed and tab.
	c.program = "/opt/logbuch/jahrfix";
	c.input = "x";
	Result r = ::run(dir, c);
	EXPECT_EQ(
	    r.out,
	    with_prog(not_found_text, prog).replace(2, prog.size(), c.program));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Jahrfix, SettingsFileTooShortForADate)
{
	// Each content below is shorter than the ten bytes of a DD.MM.YYYY date. Two of them do
	// contain the year asked for, so finding the year alone must not be enough.
	put_table("a.dbf");
	for (const std::string &content :
	     {""s, "2.2.1999"s, "\0\0\0\0\0\0\0\0"s, "12.1999\x1a"s}) {
		SCOPED_TRACE(testing::PrintToString(content));
		settings(content, "1999-06-30 18:05:47");
		Result r = run({"1999"}, "");
		EXPECT_EQ(r.out, not_found_text);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(stamp("a.dbf"), old_stamp);
	}
}

TEST_F(Jahrfix, LargeSettingsFileIsSearchedWhole)
{
	// 1 GiB of random bytes without a '9', so that only the dates
	// planted here carry the year 1999.
	constexpr std::size_t size = 1UL << 30;
	constexpr std::size_t chunk = 1UL << 20;
	std::ofstream out(path("Q84.MEM"), std::ios::binary);
	std::string block(chunk, '\0');
	// A fixed seed gives the same bytes in each run. It must not be zero, because the shifts and
	// XORs below would then yield nothing but zeros.
	std::uint64_t x = 0x9e3779b97f4a7c15ULL;
	for (std::size_t at = 0; at < size; at += chunk) {
		for (std::size_t i = 0; i < chunk; i += sizeof x) {
			x ^= x << 13U;
			x ^= x >> 7U;
			x ^= x << 17U;
			std::memcpy(&block[i], &x, sizeof x);
		}
		// Has to come before the dates are planted, or their own digits would be changed too.
		std::replace(block.begin(), block.end(), '9', '8');
		if (at == 0)
			block.replace(100, 10, "01.02.1999");
		// The date that must win sits 512 MiB into the file. A search that stopped early would
		// return 01.02.1999 from the first block.
		if (at == size / 2)
			block.replace(0, 10, "24.12.1999");
		out.write(block.data(), static_cast<std::streamsize>(chunk));
	}
	out.close();
	ASSERT_TRUE(out.good());
	// Set only after closing, since writing moves the modification time.
	set_stamp("Q84.MEM", "1999-06-30 18:05:47");
	put_table("a.dbf");
	Result r = run();
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Jahrfix, NoMemoryForTheSettingsFile)
{
	// A sparse settings file larger than the address space allowed.
	settings("", "1999-06-30 18:05:47");
	// Growing the file with truncate takes hardly any disk space, yet its 3 GiB are far above the
	// 512 MiB allowed in either branch below.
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
	Result r = ::run(dir, c);
	EXPECT_EQ(r.out, no_memory_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Jahrfix, ReadOnlyTableIsNamedThePauseFollowsTheRestIsStamped)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::vector<std::string> tables = {"a.dbf", "b.dbf", "c.dbf"};
	for (const std::string &t : tables)
		put_table(t);
	// The protected table is the middle one by name, so the stamp on c.dbf shows that the run goes
	// on after a warning.
	ASSERT_EQ(chmod(path("b.dbf").c_str(), 0444), 0);
	// The line feed answers the pause after the warnings. The status stays 0, as a table that
	// could not be stamped is not fatal.
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text("b.dbf") + pause_text);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("b.dbf"), old_stamp);
	EXPECT_EQ(stamp("c.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	expect_tables_intact(tables);
}

TEST_F(Jahrfix, OnlyRegularFilesAreStampedAndNeverThroughALink)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::string elsewhere = make_scratch();
	put(elsewhere + "/outside.dbf", table_bytes("outside.dbf"));
	// Target of link.dbf below. Its name does not end in .dbf, so a changed stamp could only have
	// come through the link.
	put_table("inside.dat");
	put_table("UPPER.DBF");
	put_table("plain.dbf");
	put_table(".hidden.dbf");
	put_table(".dbf");
	put_table("x.dbfold");
	// A real directory is passed over without a word, while dirlink.dbf, a link to it, is expected
	// among the warnings.
	ASSERT_EQ(mkdir(path("dir.dbf").c_str(), 0755), 0);
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0644), 0);
	ASSERT_EQ(symlink("inside.dat", path("link.dbf").c_str()), 0);
	ASSERT_EQ(symlink((elsewhere + "/outside.dbf").c_str(),
	                  path("out.dbf").c_str()),
	          0);
	ASSERT_EQ(symlink("nowhere", path("dangling.dbf").c_str()), 0);
	ASSERT_EQ(symlink("dir.dbf", path("dirlink.dbf").c_str()), 0);

	Result r = run({}, "\n");
	// Warnings are expected in order of name, whatever order the files were created in, and one
	// single pause follows them all.
	EXPECT_EQ(r.err, protected_text("dangling.dbf") +
	                     protected_text("dirlink.dbf") +
	                     protected_text("fifo.dbf") +
	                     protected_text("link.dbf") +
	                     protected_text("out.dbf") + pause_text);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("UPPER.DBF"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("plain.dbf"), "1999-12-24 18:05:00");
	for (const char *untouched :
	     {"inside.dat", ".hidden.dbf", ".dbf", "x.dbfold"})
		EXPECT_EQ(stamp(untouched), old_stamp) << untouched;
	EXPECT_EQ(stamp(elsewhere + "/outside.dbf"), old_stamp);
	EXPECT_EQ(bytes(elsewhere + "/outside.dbf"),
	          table_bytes("outside.dbf"));
	expect_tables_intact({"inside.dat", "UPPER.DBF", "plain.dbf"});
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Jahrfix, DevicesAndSocketsAreNamedButNeverOpened)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	// Collected in name order, dev.dbf before sock.dbf, to match the order of the warnings.
	std::string expected;
	// A device node needs the right to make one (root, outside a
	// restricted container); where it is missing only the socket runs.
	if (mknod(path("dev.dbf").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
		expected += protected_text("dev.dbf");
	else
		std::cerr << "no device node here: " << std::strerror(errno)
		          << "\n";
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(s, 0);
	struct sockaddr_un sa {
	};
	sa.sun_family = AF_UNIX;
	std::string sock = path("sock.dbf");
	// sun_path is a short fixed array, and the terminating zero must fit as well, hence less than
	// and not equal.
	ASSERT_LT(sock.size(), sizeof sa.sun_path);
	std::memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
	// It is bind that creates the socket's entry in the directory; closing the descriptor later
	// does not remove it.
	ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa),
	          0);
	expected += protected_text("sock.dbf");
	Result r = run({}, "\n");
	close(s);
	EXPECT_EQ(r.err, expected + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Jahrfix, TwoRunsAtOnceLeaveOneWholeRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	for (const char *t : {"a.dbf", "b.dbf", "c.dbf"})
		put_table(t);
	// Repeated because a clash depends on timing, and one pair of runs might simply not overlap.
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		Result first;
		std::thread other([&] { first = run(); });
		Result second = run();
		// The other thread writes first, so nothing may read it before the join.
		other.join();
		EXPECT_EQ(first.status, 0);
		EXPECT_EQ(second.status, 0);
		EXPECT_EQ(first.out + first.err + second.out + second.err, "");
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	}
	expect_tables_intact({"a.dbf", "b.dbf", "c.dbf"});
}

TEST_F(Jahrfix, NoTablesWarnsPausesAndStillWritesTheRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	// With no input at all the pause meets the end of the input, and the run must still go on to
	// write the record.
	Result r = run({}, "");
	EXPECT_EQ(r.err, no_tables_text + pause_text);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Jahrfix, RecordReplacedWholeButNeverThroughALink)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	// Longer than the 16 bytes of the new record, so overwriting without cutting the old content
	// would leave a visible tail.
	put("Q84OS2.DAT", "an older and much longer record\r\n");
	Result r = run();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");

	std::string elsewhere = make_scratch();
	put(elsewhere + "/target", "keep");
	struct Case {
		const char *name;
		void (*make)(const std::string &path,
		             const std::string &target);
	} cases[] = {
	    {"directory", [](const std::string &p,
	                     const std::string &) { mkdir(p.c_str(), 0755); }},
	    {"link to a file",
	     [](const std::string &p, const std::string &t) {
		     symlink(t.c_str(), p.c_str());
	     }},
	    {"dangling link",
	     [](const std::string &p, const std::string &t) {
		     symlink((t + ".new").c_str(), p.c_str());
	     }},
	    {"FIFO", [](const std::string &p,
	                const std::string &) { mkfifo(p.c_str(), 0644); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::error_code ec;
		// Removes only the entry itself; behind a link the target survives and is still needed for
		// the comparison with "keep".
		fs::remove_all(path("Q84OS2.DAT"), ec);
		c.make(path("Q84OS2.DAT"), elsewhere + "/target");
		// Undoes the stamp of the run before. Otherwise the check below would pass even if this
		// run had stamped nothing.
		set_stamp("a.dbf", old_stamp);
		r = run({}, "x");
		EXPECT_EQ(r.out, no_record_text);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 1);
		// The tables are stamped even though the record fails, so the record comes after them.
		EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
		EXPECT_EQ(bytes(elsewhere + "/target"), "keep");
		// Creating a file through the dangling link would make its target appear here.
		EXPECT_FALSE(fs::exists(elsewhere + "/target.new"));
	}
}

TEST_F(Jahrfix, WarningsThenPauseThenNoRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	ASSERT_EQ(mkdir(path("Q84OS2.DAT").c_str(), 0755), 0);
	// Two waits in one run: the line feed ends the pause after the warnings, the x ends the wait
	// after the fatal text.
	Result r = run({}, "\nx");
	EXPECT_EQ(r.err, protected_text("a.dbf") + pause_text);
	EXPECT_EQ(r.out, no_record_text);
	EXPECT_EQ(r.status, 1);
}

TEST_F(Jahrfix, RecordThatCannotBeWrittenOutGivesStatus255)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	Child c;
	// With a limit of zero no regular file can grow, so the record cannot receive a byte. Setting
	// a stamp writes no data and still works.
	c.limits = {{RLIMIT_FSIZE, 0}};
	Result r = ::run(dir, c);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	expect_tables_intact({"a.dbf"});
}

TEST_F(Jahrfix, StampIsTheFoundDateAtTheSettingsFilesHourAndMinute)
{
	// Each case pairs contents and stamp of Q84.MEM with the expected table stamp and record. The
	// record keeps the day as found, 33 for instance, even where the stamp differs. Day 33 turning
	// into 1 fits a day held in five bits (33 - 32), and 1979 turning into 2107 fits seven bits
	// counted from 1980 (-1 becomes 127). On 28.03.1999 clocks jump from 02:00 to 03:00, so 02:30
	// does not exist.
	struct Case {
		const char *name;
		std::string content;
		const char *settings_stamp;
		std::vector<std::string> args;
		const char *table_stamp; // nullptr: not set, a warning
		std::string record;
	} cases[] = {
	    {"summer date from a winter file",
	     "LETZT 15.07.1999\x1a",
	     "1999-01-10 07:05:12",
	     {},
	     "1999-07-15 07:05:00",
	     "15.07.1999 07:05"},
	    {"winter date from a summer file",
	     "LETZT 24.12.1999\x1a",
	     "1999-07-20 23:59:59",
	     {},
	     "1999-12-24 23:59:00",
	     "24.12.1999 23:59"},
	    {"midnight",
	     "LETZT 24.12.1999",
	     "1999-07-20 00:00:01",
	     {},
	     "1999-12-24 00:00:00",
	     "24.12.1999 00:00"},
	    {"1996 when nothing else hits",
	     "A 01.01.1996 B 24.12.1999",
	     "2000-03-01 12:34:00",
	     {},
	     "1996-01-01 12:34:00",
	     "01.01.1996 12:34"},
	    {"day 33 is cut to day 1",
	     "LETZT 33.12.1999",
	     "1999-07-20 18:05:00",
	     {},
	     "1999-12-01 18:05:00",
	     "33.12.1999 18:05"},
	    {"line feed before the day",
	     "LETZT \n5.12.1999",
	     "1999-07-20 18:05:00",
	     {},
	     "1999-12-05 18:05:00",
	     "\r\n5.12.1999 18:05"},
	    {"1979 wraps to 2107",
	     "LETZT 01.01.1979",
	     "2000-01-05 09:15:00",
	     {"1979"},
	     "2107-01-01 09:15:00",
	     "01.01.1979 09:15"},
	    {"31 February is no date",
	     "LETZT 31.02.1999",
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     "31.02.1999 18:05"},
	    {"month 13 is no date",
	     "LETZT 24.13.1999",
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     "24.13.1999 18:05"},
	    {"day bytes ab give day 0",
	     "LETZT ab.cd.1999",
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     "ab.cd.1999 18:05"},
	    {"zero byte in the day",
	     "LETZT \0"
	     "5.12.1999"s,
	     "1999-07-20 18:05:00",
	     {},
	     nullptr,
	     ".12.1999 18:05"},
	    {"hour lost to daylight saving",
	     "LETZT 28.03.1999",
	     "1999-01-05 02:30:00",
	     {},
	     nullptr,
	     "28.03.1999 02:30"},
	};
	put_table("a.dbf");
	put_table("b.dbf");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.content, c.settings_stamp);
		// Both tables still carry the stamp of the case before, which could hide a run that set
		// nothing.
		set_stamp("a.dbf", old_stamp);
		set_stamp("b.dbf", old_stamp);
		Result r = run(c.args, "\n");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		if (c.table_stamp == nullptr) {
			EXPECT_EQ(r.err, protected_text("a.dbf") +
			                     protected_text("b.dbf") +
			                     pause_text);
			EXPECT_EQ(stamp("a.dbf"), old_stamp);
		} else {
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(stamp("a.dbf"), c.table_stamp);
			EXPECT_EQ(stamp("b.dbf"), c.table_stamp);
		}
		// Checked for the warning cases too: the record is written even when no table could be
		// stamped.
		EXPECT_EQ(bytes("Q84OS2.DAT"), c.record);
	}
	expect_tables_intact({"a.dbf", "b.dbf"});
}

TEST_F(Jahrfix, UmlautFollowsTheLocalesCodeset)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	// Maps a locale setting to the bytes expected for the umlaut: two in UTF-8 and for the plain C
	// locale, 0xFC for the ISO 8859 sets, 0x81 for the two code pages.
	const std::map<std::string, std::string> cases = {
	    {"LC_ALL=C.UTF-8", "\xc3\xbc"},
	    {"LC_ALL=C", "\xc3\xbc"},
	    {"LC_ALL=de_DE.ISO-8859-1", "\xfc"},
	    {"LC_ALL=de_DE.iso885915@euro", "\xfc"},
	    {"LC_ALL=de_DE.CP850", "\x81"},
	    {"LC_ALL=de_DE.cp437", "\x81"},
	    {"LC_ALL=de_DE.UTF-8", "\xc3\xbc"},
	    // LC_ALL empty: LC_CTYPE decides before LANG.
	    {"LC_ALL=", "\xfc"},
	};
	for (const auto &[env, u] : cases) {
		SCOPED_TRACE(env);
		Child c;
		c.env = {env, "LC_CTYPE=de_DE.ISO8859-1", "LANG=de_DE.UTF-8"};
		// Keeps just the LC_ALL entry. Only the case with an empty LC_ALL needs the other two,
		// which disagree, so that 0xFC shows LC_CTYPE winning over LANG.
		if (env != "LC_ALL=")
			c.env.resize(1);
		c.input = "\n";
		Result r = ::run(dir, c);
		EXPECT_EQ(r.err, protected_text("a.dbf", u) + pause_text);
	}
}

TEST_F(Jahrfix, NamesWithOddBytesAreShownAsTheyAre)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	// 0xFF cannot occur in UTF-8 and the line feed would break a line, so any escaping or
	// conversion of the name would show in the warning.
	std::string odd = "b\xff\nq.dbf";
	put_table("a.dbf");
	put_table(odd);
	ASSERT_EQ(chmod(path(odd).c_str(), 0444), 0);
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text(odd) + pause_text);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

// On a pseudo-terminal: the screen, the two waits, the terminal's settings.

bool
same_settings(const struct termios &a, const struct termios &b)
{
	// Compares the mode flags and control characters one by one. A memcmp of the whole structure
	// would also take in padding and fields that do not matter here.
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
	       a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
	       std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Waits until the program has the terminal in its key-wait mode, so that
// a key typed now is not echoed by the line discipline before it gets
// there.
bool
in_key_wait(const PtyRun &p)
{
	// Polls every 10 ms, 500 times, so it gives up after about five seconds. Cleared ICANON is the
	// sign that keys are read one at a time.
	for (int i = 0; i < 500; i++) {
		if ((p.settings().c_lflag & ICANON) == 0)
			return true;
		usleep(10000);
	}
	return false;
}

TEST_F(Jahrfix, OnATerminalHelpClearsTheScreenAndOnlyEnterEndsIt)
{
	PtyRun p(dir, {"h"});
	struct termios before = p.settings();
	// The terminal turns each line feed on output into CR LF, hence the \r that the plain text
	// lacks.
	std::string shown = p.read_until("Weiter mit <ENTER>\r\n");
	// rfind with start 0 can match only at the very front, so this checks that cursor home and
	// screen clearing come before anything else.
	EXPECT_EQ(shown.rfind("\x1b[H\x1b[2J", 0), 0U) << shown;
	EXPECT_NE(shown.find("\r\nDie Syntax ist "), std::string::npos);
	p.type("x");
	// Here -1 means that the program was still running when the 300 ms were over.
	EXPECT_EQ(p.wait(300), -1) << "a key other than ENTER ended the wait";
	p.type("\n");
	EXPECT_EQ(p.wait(5000), 0);
	EXPECT_TRUE(same_settings(before, p.settings()));
}

TEST_F(Jahrfix, OnATerminalAnyKeyEndsAFatalTextWithoutEcho)
{
	// The stamp in 2000 makes the search fail, which leads to the fatal text and its key wait.
	settings(winter_1999, "2000-01-05 07:05:00");
	// The cursor key sends three bytes for one press. All of them must be consumed, which the
	// check for pending input at the end covers.
	for (const char *key : {"x", "\x1b[A", "\n"}) {
		SCOPED_TRACE(testing::PrintToString(std::string(key)));
		PtyRun p(dir, {});
		struct termios before = p.settings();
		std::string shown = p.read_until("Programmabbruch!");
		EXPECT_NE(shown.find("Kann die Zeitangaben"),
		          std::string::npos);
		ASSERT_TRUE(in_key_wait(p));
		p.type(key);
		EXPECT_EQ(p.wait(5000), 1);
		// Nothing may appear after the key, neither its echo nor further text.
		EXPECT_EQ(p.read_for(100), "");
		EXPECT_TRUE(same_settings(before, p.settings()));
		EXPECT_EQ(p.pending_input(), 0)
		    << "key bytes left for the shell";
	}
}

TEST_F(Jahrfix, OnATerminalTheSettingsSurviveASignalDuringAWait)
{
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	// The settings stamp picks the wait: with 2000 no date is found and the fatal text waits for a
	// key, with 1999 the run reaches the read-only table and its pause.
	struct Case {
		const char *name;
		const char *settings_stamp;
		const char *shown_last;
		int sig;
	} cases[] = {
	    {"SIGTERM in the key wait", "2000-01-05 07:05:00",
	     "Programmabbruch!", SIGTERM},
	    {"SIGHUP in the key wait", "2000-01-05 07:05:00",
	     "Programmabbruch!", SIGHUP},
	    {"SIGINT in the key wait", "2000-01-05 07:05:00",
	     "Programmabbruch!", SIGINT},
	    {"SIGTERM in the pause", "1999-06-30 18:05:47",
	     "Weiter mit <ENTER>\r\n", SIGTERM},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		settings(winter_1999, c.settings_stamp);
		PtyRun p(dir, {});
		struct termios before = p.settings();
		p.read_until(c.shown_last);
		// Only the fatal text is followed by the key-wait mode. There the signal must arrive after
		// the mode has changed, or restoring it would not be tested.
		if (std::strcmp(c.shown_last, "Programmabbruch!") == 0) {
			ASSERT_TRUE(in_key_wait(p));
		}
		p.signal(c.sig);
		// A run ended by a signal has to report 128 plus its number, 143 for SIGTERM.
		EXPECT_EQ(p.wait(5000), 128 + c.sig);
		EXPECT_TRUE(same_settings(before, p.settings()));
	}
}

} // namespace
