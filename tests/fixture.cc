/*
 * Gives the end-to-end tests a scratch folder with files of known bytes and stamps, starts the
 * program under test in it and gathers what it left behind. Two global environments fix the time
 * zone and, under wine, the server before tests run. A test fills the folder through put and its
 * relatives, then run or run_with passes a Child through under_test, which turns it into a native,
 * wine or qemu-user command. outcome_of reads the folder back into an Outcome that can be compared
 * whole. The expected texts are built during static initialisation, so the order of the
 * definitions here matters.
 */
#include "fixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

#ifdef JAHRFIX_WINE
// Stands ahead of the texts below because their initialisers call as_shown, which reads this table
// before main begins. Each letter is two bytes in UTF-8, a length as_shown relies on.
const std::vector<OemLetter> oem_letters = {
    {"ä", '\x84'}, {"ö", '\x94'}, {"ü", '\x81'}, {"Ä", '\x8e'},
    {"Ö", '\x99'}, {"Ü", '\x9a'}, {"ß", '\xe1'}};
#endif

namespace
{

// Central European time, written out so that no zone database is needed.
constexpr const char *zone = "CET-1CEST,M3.5.0,M10.5.0/3";

#ifdef JAHRFIX_WINE
// Windows shows the program path as a DOS path on wine's drive Z:, and
// writes text as a DOS text stream does: CR LF, and "ü" (and any other
// German letter of the path) in the console's code page (437 under wine,
// when the output is not a console).
const std::string shown_umlaut = "\x81";

// Turns UTF-8 with bare line feeds into console bytes: "ü\n", the bytes C3 BC 0A, becomes 81 0D
// 0A.
std::string
as_shown(std::string text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\n')
			out += '\r';
		auto letter = std::ranges::find_if(oem_letters, [&](auto &l) {
			// At the last byte compare sees a single character, which equals no two-byte letter,
			// so the end of the text needs no case of its own.
			return text.compare(i, 2, l.utf8) == 0;
		});
		if (letter != oem_letters.end()) {
			out += letter->oem;
			// Skips the letter's second byte; the loop's own step skips the first.
			i++;
			continue;
		}
		out += text[i];
	}
	return out;
}

// Returns the raw status of std::system, of which the callers use only whether it is 0.
int
wine(const std::string &what)
{
	std::string cmd = WINE_DIR "/" + what + " >/dev/null 2>&1";
	return std::system(cmd.c_str());
}

// One wine server for the whole suite, started here without the limits
// that single tests put on the program; the prefix is made on first use.
class Wine : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		// The final 0 keeps a WINEPREFIX the caller has already set, while the 1 below replaces
		// any WINEDEBUG.
		setenv("WINEPREFIX", WINE_PREFIX, 0);
		setenv("WINEDEBUG", "-all", 1);
		// The server needs the prefix folder; wineboot fills it.
		fs::create_directories(WINE_PREFIX);
		// Ends a server left from an earlier run, which may have
		// been started under a test's limits.
		wine("wineserver -k");
		// Waits until the old server is gone, so that the next line starts a new one instead of
		// meeting one that is still ending.
		wine("wineserver -w");
		if (wine("wineserver -p") != 0 || wine("wine64 wineboot") != 0)
			FAIL() << "wine does not start here";
	}
	void TearDown() override { wine("wineserver -k"); }
};
// GoogleTest takes ownership of the environment and deletes it, hence new without a delete.
const auto *const wine_env =
    ::testing::AddGlobalTestEnvironment(new Wine); // NOLINT
#else
const std::string shown_umlaut = "ü";

std::string
as_shown(std::string text)
{
	return text;
}
#endif

class Zone : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		// set_stamp and stamp convert local time in this process, so the zone must be in force
		// before the first test; tzset makes the C library take up the new TZ.
		setenv("TZ", zone, 1);
		setenv("LC_ALL", "C.UTF-8", 1);
		unsetenv("TERM");
		tzset();
	}
};
const auto *const zone_env =
    ::testing::AddGlobalTestEnvironment(new Zone); // NOLINT

// Fills in the path first and converts afterwards, so that German letters in the path are
// converted along with the text.
std::string
with_prog(std::string text)
{
	for (std::size_t at; (at = text.find("%s")) != std::string::npos;)
		text.replace(at, 2, prog);
	return as_shown(text);
}

} // namespace

std::string
shown(const std::string &text)
{
	return as_shown(text);
}

#ifdef JAHRFIX_WINE
std::string
windows_path(std::string p)
{
	for (char &c : p)
		if (c == '/')
			c = '\\';
	return "Z:" + p;
}
#else
std::string
windows_path(std::string p)
{
	return p;
}
#endif

// Must be defined before the texts that follow: with_prog copies it while they are being
// initialised.
const std::string prog = windows_path(JAHRFIX);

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
const std::string unreadable_text = with_prog(
    "\n\t%s:\n\tQ84.MEM kann nicht gelesen werden!\n\tProgrammabbruch!");
const std::string no_memory_text =
    with_prog("\n\t%s:\n\tQ84.MEM kann nicht gelesen werden!\n\tNicht genügend "
              "Speicherplatz vorhanden!\n\tProgrammabbruch!");
const std::string no_record_text =
    with_prog("\n\t%s:\n\tKann Q84OS2.DAT nicht erstellen! Programmabbruch!"
              "\n\tWeiter mit <ENTER>!");
const std::string no_tables_text =
    with_prog("\n\t%s:\n\tKann die DBF-Dateien nicht finden!");
const std::string pause_text = as_shown("\n\tWeiter mit <ENTER>\n");
const std::string umlaut = shown_umlaut;

// Only the first part goes through with_prog; table and u are appended as they are, so the caller
// gives them in the bytes the program writes.
std::string
protected_text(const std::string &table, const std::string &u)
{
	return with_prog("\n\t%s:\n\tKann die Datei ") + table +
	       " nicht neu setzen! Gesch" + u + "tzte Datei?";
}

// The header's 65 bytes are 32 + 32 for the field + 1 for 0x0D, and a record's 11 are a deletion
// flag + 10 characters. With the final 0x1A the table has 65 + 11 + 1 = 77 bytes.
std::string
table_bytes(const std::string &name)
{
	std::string t(32, '\0');
	t[0] = 0x03;
	t[4] = 1;
	t[8] = 65;
	t[10] = 11;
	t += "NAME"s + std::string(7, '\0') + "C" + std::string(4, '\0') +
	     "\x0a" + std::string(15, '\0');
	// The name is padded or cut to ten characters, so tables differ in content but not in size:
	// "a.dbf" is followed by five blanks.
	t += "\x0d "s + (name + std::string(10, ' ')).substr(0, 10) + "\x1a";
	return t;
}

// The s suffix keeps the zero bytes; as a plain C string the content would end after "MEM".
const std::string winter_1999 = "MEM\0\0\0 01.02.1999 x 24.12.1999\0\x1a"s;

std::string
two_dates(std::size_t size, const char *early, const char *late)
{
	// Leaves ten filler bytes behind the late date: with size 1000 it fills 980 to 989.
	return two_dates(size, early, late, size - 20);
}

// Both dates must be ten characters long, or the replacements change the size and move what
// follows. The content must reach past offset 100 and late_at, as replace throws for a position
// beyond the end.
std::string
two_dates(std::size_t size, const char *early, const char *late,
          std::size_t late_at)
{
	std::string content(size, 'x');
	content.replace(100, 10, early);
	content.replace(late_at, 10, late);
	return content;
}

void
Jahrfix::SetUp()
{
	dir = make_scratch();
}

void
Jahrfix::TearDown()
{
	for (const std::string &d : scratch_) {
		// With an error code remove_all reports failure without throwing, so one stubborn folder
		// does not keep the others from being removed.
		std::error_code ec;
		fs::remove_all(d, ec);
	}
}

const std::vector<NoFile> no_files = {
    {"directory",
     [](const std::string &p, const std::string &) {
	     EXPECT_EQ(mkdir(p.c_str(), 0755), 0);
     }},
    {"link to a file",
     [](const std::string &p, const std::string &t) {
	     EXPECT_EQ(symlink(t.c_str(), p.c_str()), 0);
     }},
    {"dangling link",
     [](const std::string &p, const std::string &t) {
	     EXPECT_EQ(symlink((t + ".new").c_str(), p.c_str()), 0);
     }},
    {"FIFO", [](const std::string &p, const std::string &) {
	     EXPECT_EQ(mkfifo(p.c_str(), 0644), 0);
     }}};

std::set<std::string>
new_record_files(const std::string &dir)
{
	std::set<std::string> names;
	for (const auto &e : fs::directory_iterator(dir)) {
		std::string name = e.path().filename();
		// The final dot leaves out the record itself, Q84OS2.DAT.
		if (name.starts_with("Q84OS2.DAT."))
			names.insert(name);
	}
	return names;
}

void
make_old(const std::string &file, std::time_t seconds)
{
	// The first entry is the access time, left untouched; the second is the modification time.
	struct timespec times[2] = {{0, UTIME_OMIT},
	                            {std::time(nullptr) - seconds, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

bool
set_append_only(const std::string &dir, bool on)
{
	int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (d < 0)
		return false;
	int flags = 0;
	bool done = ioctl(d, FS_IOC_GETFLAGS, &flags) == 0;
	flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
	// Runs only if the flags were read; otherwise the initial 0 would be written and clear the
	// folder's other attributes.
	done = done && ioctl(d, FS_IOC_SETFLAGS, &flags) == 0;
	close(d);
	return done;
}

std::string
Jahrfix::make_scratch()
{
	std::string tmpl = fs::temp_directory_path() / "jahrfix.XXXXXX";
	// mkdtemp writes the chosen name over the X's in tmpl, and the folder is then listed for
	// TearDown.
	if (mkdtemp(tmpl.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	scratch_.push_back(tmpl);
	return tmpl;
}

std::string
Jahrfix::path(const std::string &name) const
{
	// An absolute name passes unchanged, so bytes and stamp also work on files outside dir.
	return name[0] == '/' ? name : dir + "/" + name;
}

void
Jahrfix::put(const std::string &name, const std::string &bytes,
             const char *stamp)
{
	// The temporary stream is closed at the end of this statement. Were it still open, its later
	// flush would overwrite the stamp set next.
	std::ofstream(path(name), std::ios::binary) << bytes;
	set_stamp(name, stamp);
}

void
Jahrfix::put_table(const std::string &name)
{
	put(name, table_bytes(name));
}

void
Jahrfix::settings(const std::string &bytes, const char *stamp)
{
	put("Q84.MEM", bytes, stamp);
}

void
Jahrfix::set_stamp(const std::string &name, const char *stamp)
{
	struct tm tm {
	};
	std::istringstream(stamp) >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
	// Lets mktime decide on daylight saving from the date: 1999-06-30 18:05:47 is taken as summer
	// time, 16:05:47 UTC.
	tm.tm_isdst = -1;
	struct timespec ts[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), ts, 0), 0) << name;
}

std::string
Jahrfix::stamp(const std::string &name) const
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
	// set_stamp writes whole seconds, so a fraction shows that something else set the time; the
	// suffix makes such a stamp unequal to any expected one.
	if (st.st_mtim.tv_nsec != 0)
		return buf + ".fraction"s;
	return buf;
}

std::string
Jahrfix::bytes(const std::string &name) const
{
	std::ifstream in(path(name), std::ios::binary);
	if (!in)
		return "missing";
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

Result
Jahrfix::run(std::vector<std::string> args, std::string input)
{
	Child c;
	c.args = std::move(args);
	c.input = std::move(input);
	return run_with(std::move(c));
}

// Under qemu the arguments become -L sysroot, the optional -cpu and -E pairs, -0 with the shown
// name, the binary, and then the case's own arguments.
Child
under_test(Child c)
{
#if defined(JAHRFIX_WINE)
	c.binary = WINE_DIR "/wine64";
	c.args.insert(c.args.begin(), JAHRFIX);
#elif defined(QEMU)
	// The ARM program under qemu-user, seeing its own path (or the one
	// the case gives) as argv[0].
	std::vector<std::string> emu = {"-L", QEMU_SYSROOT};
	if (!std::string_view(QEMU_CPU).empty())
		emu.insert(emu.end(), {"-cpu", QEMU_CPU});
	// A preload is for the program's loader, not for qemu's own.
	auto preload = std::ranges::find_if(c.env, [](const std::string &e) {
		return e.starts_with("LD_PRELOAD=");
	});
	if (preload != c.env.end()) {
		emu.insert(emu.end(), {"-E", *preload});
		c.env.erase(preload);
	}
	// Reads program and binary before they are overwritten below.
	emu.insert(emu.end(), {"-0", c.program.empty() ? JAHRFIX : c.program,
	                       c.binary.empty() ? JAHRFIX : c.binary});
	c.args.insert(c.args.begin(), emu.begin(), emu.end());
	c.binary = QEMU;
	c.program.clear();
#else
	if (c.binary.empty())
		c.binary = JAHRFIX;
#endif
	return c;
}

#ifdef JAHRFIX_WINE
Result
run_under_wine(const std::string &dir, const Child &c)
{
	// Now and then wine cannot start a program at all: the process ends
	// with status 1 and no word before the program's first step (seen a
	// few times in some thousand starts, more often on a busy machine).
	// Such a run did nothing and is made again. A run that really ends
	// so, a fatal text into a closed output, only takes longer: the last
	// result counts.
	Result r;
	for (int attempt = 0; attempt < 3; attempt++) {
		r = ::run(dir, c);
		if (r.status != 1 || !r.out.empty() || !r.err.empty())
			break;
	}
	return r;
}
#endif

Result
Jahrfix::run_with(Child c)
{
#ifdef JAHRFIX_WINE
	return run_under_wine(dir, under_test(std::move(c)));
#else
	// The :: is needed, as the member run hides the free function of that name.
	return ::run(dir, under_test(std::move(c)));
#endif
}

Child
Jahrfix::as_nobody()
{
	std::string d = make_scratch();
	std::string copy = d + "/jahrfix";
	fs::copy_file(JAHRFIX, copy);
	// mkdtemp creates the folder for its owner alone, so another user could not reach the copy
	// without this.
	if (chmod(d.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0)
		throw std::runtime_error("chmod failed");
	Child c;
	c.binary = copy;
	// Keeps the usual path as the program's name, so that its texts still match those built from
	// prog.
	c.program = JAHRFIX;
	c.user = 65534;
	return c;
}

void
Jahrfix::expect_tables_intact(const std::vector<std::string> &names)
{
	for (const std::string &n : names)
		EXPECT_EQ(bytes(n), table_bytes(n)) << n;
}

// Fills in only what want names, so that fields the case leaves out compare equal. Tables keep the
// order of want.intact, and a changed one is missing from the list, which makes the comparison
// fail.
Outcome
Jahrfix::outcome_of(const Result &r, const Outcome &want) const
{
	Outcome seen{r.out, r.err, r.status, {}, {}, {}};
	for (const auto &[name, unused] : want.stamps)
		seen.stamps[name] = stamp(name);
	for (const std::string &n : want.intact)
		if (bytes(n) == table_bytes(n))
			seen.intact.push_back(n);
	if (want.record)
		seen.record = bytes("Q84OS2.DAT");
	return seen;
}

std::map<std::string, std::string>
each_stamped(const std::vector<std::string> &names, const std::string &stamp)
{
	std::map<std::string, std::string> stamps;
	for (const std::string &n : names)
		stamps[n] = stamp;
	return stamps;
}

std::ostream &
operator<<(std::ostream &os, const Outcome &o)
{
	// PrintToString escapes control bytes, so a difference in CR or LF is visible.
	os << "\n  out: " << testing::PrintToString(o.out)
	   << "\n  err: " << testing::PrintToString(o.err)
	   << "\n  status: " << o.status;
	for (const auto &[name, stamp] : o.stamps)
		os << "\n  stamp of " << name << ": " << stamp;
	if (!o.intact.empty())
		os << "\n  as put: " << testing::PrintToString(o.intact);
	if (o.record)
		os << "\n  record: " << testing::PrintToString(*o.record);
	return os << "\n";
}

#ifdef JAHRFIX_WINE
// Example: "a", ESC[3C, "b" becomes "a", three blanks, "b".
std::string
drawn_text(const std::string &raw)
{
	static const std::regex drawing("\x1b\\[\\?25[lh]|\x1b\\[K");
	static const std::regex right("\x1b\\[([0-9]+)C");
	std::string text = std::regex_replace(raw, drawing, "");
	std::string out;
	std::smatch m;
	while (std::regex_search(text, m, right)) {
		out += m.prefix();
		out.append(std::stoul(m[1]), ' ');
		// Comes last because m points into text, which this assignment replaces.
		text = m.suffix();
	}
	return out + text;
}

// Already names wine64 as its binary, so it goes to run_under_wine; run_with would put jahrfix
// ahead of cmd.exe in the arguments.
Child
Jahrfix::cmd_exe(std::vector<std::string> args)
{
	Child c;
	c.binary = WINE_DIR "/wine64";
	c.args = {R"(C:\windows\system32\cmd.exe)"};
	c.args.insert(c.args.end(), args.begin(), args.end());
	return c;
}

Child
Jahrfix::batch_run(const std::string &lines)
{
	std::string batch = make_scratch() + "/run.cmd";
	std::ofstream(batch, std::ios::binary) << lines;
	// Only after the file is written, since the stream needs the path with its slashes.
	std::ranges::replace(batch, '/', '\\');
	Child c = cmd_exe({"/c", "Z:" + batch});
	c.env = {"JAHRFIX_EXE=" + prog};
	return c;
}

void
Jahrfix::attrib(const std::string &flags, const std::string &name)
{
	Result r = run_under_wine(dir, cmd_exe({"/c", "attrib", flags, name}));
	ASSERT_EQ(r.status, 0) << r.out << r.err;
}

std::string
Jahrfix::attributes(const std::string &name)
{
	Result r = run_under_wine(dir, cmd_exe({"/c", "attrib", name}));
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	std::string letters;
	// Cuts the line before the drive letter, one place ahead of the first colon: in "A  H
	// Z:\a.dbf" the colon is at 7, six characters remain, and without blanks they give "AH".
	for (char ch : r.out.substr(0, r.out.find(':') - 1))
		if (ch != ' ')
			letters += ch;
	return letters;
}
#endif
