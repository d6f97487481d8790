// What only Linux and other POSIX systems show: devices, sockets and
// symbolic links among the tables, resource limits, the locale's codeset
// and names that are not UTF-8. The waits on a terminal are in
// console_tests.cc.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace
{

TEST_F(Jahrfix, NotFoundShowsTheProgramPathAndWaitsForAKey)
{
	settings(winter_1999, "2000-01-05 07:05:00");
	put_table("a.dbf");
	Child c;
	c.program = "/opt/logbuch/jahrfix";
	c.input = "x";
	Result r = run_with(c);
	EXPECT_EQ(
	    r.out,
	    std::string(not_found_text).replace(2, prog.size(), c.program));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Jahrfix, NoMemoryForTheSettingsFile)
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
	EXPECT_EQ(r.out, no_memory_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Jahrfix, SettingsFileThatCannotBeReadIsSaidSo)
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
	EXPECT_EQ(r.out, unreadable_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Jahrfix, OnlyRegularFilesAreStampedAndNeverThroughALink)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::string elsewhere = make_scratch();
	put(elsewhere + "/outside.dbf", table_bytes("outside.dbf"));
	put_table("inside.dat");
	put_table("UPPER.DBF");
	put_table("plain.dbf");
	put_table(".hidden.dbf");
	put_table(".dbf");
	put_table("x.dbfold");
	// The memo file that comes with a table keeps its stamp.
	put_table("a.dbt");
	ASSERT_EQ(mkdir(path("dir.dbf").c_str(), 0755), 0);
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0644), 0);
	ASSERT_EQ(symlink("inside.dat", path("link.dbf").c_str()), 0);
	ASSERT_EQ(symlink((elsewhere + "/outside.dbf").c_str(),
	                  path("out.dbf").c_str()),
	          0);
	ASSERT_EQ(symlink("nowhere", path("dangling.dbf").c_str()), 0);
	ASSERT_EQ(symlink("dir.dbf", path("dirlink.dbf").c_str()), 0);

	Result r = run({}, "\n");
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
	     {"inside.dat", ".hidden.dbf", ".dbf", "x.dbfold", "a.dbt"})
		EXPECT_EQ(stamp(untouched), old_stamp) << untouched;
	EXPECT_EQ(stamp(elsewhere + "/outside.dbf"), old_stamp);
	EXPECT_EQ(bytes(elsewhere + "/outside.dbf"),
	          table_bytes("outside.dbf"));
	expect_tables_intact({"inside.dat", "UPPER.DBF", "plain.dbf"});
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

// A socket bound at a path, for as long as it lives.
class Socket
{
      public:
	explicit Socket(const std::string &path)
	    : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
	{
		struct sockaddr_un sa {
		};
		sa.sun_family = AF_UNIX;
		EXPECT_LT(path.size(), sizeof sa.sun_path);
		std::memcpy(sa.sun_path, path.c_str(),
		            std::min(path.size() + 1, sizeof sa.sun_path));
		EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr *>(&sa),
		               sizeof sa),
		          0)
		    << path << ": " << std::strerror(errno);
	}
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;
	~Socket() { close(fd_); }

      private:
	int fd_;
};

TEST_F(Jahrfix, DevicesFifosAndSocketsAreNamedButNeverOpened)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	// Opening a device or a FIFO can have effects of its own: any open
	// of one would show here.
	int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	std::string expected;
	// A device node needs the right to make one (root, outside a
	// restricted container); where it is missing the others run.
	if (mknod(path("dev.dbf").c_str(), S_IFCHR | 0666, makedev(1, 3)) ==
	    0) {
		expected += protected_text("dev.dbf");
		EXPECT_GE(
		    inotify_add_watch(watch, path("dev.dbf").c_str(), IN_OPEN),
		    0);
	} else {
		std::cerr << "no device node here: " << std::strerror(errno)
		          << "\n";
	}
	ASSERT_EQ(mkfifo(path("fifo.dbf").c_str(), 0666), 0);
	EXPECT_GE(inotify_add_watch(watch, path("fifo.dbf").c_str(), IN_OPEN),
	          0);
	expected += protected_text("fifo.dbf");
	Socket sock(path("sock.dbf"));
	expected += protected_text("sock.dbf");
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, expected + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	char event[sizeof(struct inotify_event) + NAME_MAX + 1];
	EXPECT_LT(read(watch, event, sizeof event), 0) << "a node was opened";
	close(watch);
}

TEST_F(Jahrfix, ASocketIsNoSettingsFileALoopOfLinksCannotBeRead)
{
	put_table("a.dbf");
	{
		Socket sock(path("Q84.MEM"));
		Result r = run({}, "x");
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
	}
	ASSERT_EQ(unlink(path("Q84.MEM").c_str()), 0);
	ASSERT_EQ(symlink("Q84.MEM", path("Q84.MEM").c_str()), 0);
	Result r = run({}, "x");
	EXPECT_EQ(r.out, unreadable_text);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

TEST_F(Jahrfix, ATableThatIsNotYoursIsNamed)
{
	// Writable by everyone, but only its owner may set its stamp.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give a table to another user";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("mine.dbf");
	put_table("root.dbf");
	ASSERT_EQ(chown(path("mine.dbf").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chmod(path("root.dbf").c_str(), 0666), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
	Child c = as_nobody();
	c.input = "\n";
	Result r = run_with(c);
	EXPECT_EQ(r.err, protected_text("root.dbf") + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("mine.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("root.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Jahrfix, AStampedTableKeepsItsAccessTime)
{
	// The stamp is the time of the last change; when the table was last
	// read is not the run's to set.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	struct stat before {
	};
	ASSERT_EQ(stat(path("a.dbf").c_str(), &before), 0);
	Result r = run();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	struct stat after {
	};
	ASSERT_EQ(stat(path("a.dbf").c_str(), &after), 0);
	EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
	EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

TEST_F(Jahrfix, ManyTablesNeedOnlyAFewOpenFiles)
{
	// A logbook with more tables than the run may have files open at
	// once: each table is closed before the next is opened.
	SKIP_UNDER_QEMU("the emulator itself needs more open files");
	settings(winter_1999, "1999-06-30 18:05:47");
	std::vector<std::string> names;
	for (int i = 0; i < 40; i++) {
		names.push_back("t" + std::to_string(i) + ".dbf");
		put_table(names.back());
	}
	Child c;
	c.limits = {{RLIMIT_NOFILE, 16}};
	Result r = run_with(c);
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	for (const std::string &t : names)
		EXPECT_EQ(stamp(t), "1999-12-24 18:05:00") << t;
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Jahrfix, AFolderThatRefusesANewRecordIsSaid)
{
	// No record yet, and the user may not make one in the folder: the
	// tables are stamped, and the user learns that the record is not.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as another user";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chown(path("a.dbf").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	Child c = as_nobody();
	c.input = "x";
	Result r = run_with(c);
	EXPECT_EQ(r.out, no_record_text);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
}

struct Owner {
	uid_t uid;
	gid_t gid;
	mode_t mode;
};

Owner
owner_of(const std::string &file)
{
	struct stat st {
	};
	if (stat(file.c_str(), &st) != 0)
		return {};
	return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

bool
operator==(const Owner &a, const Owner &b)
{
	return a.uid == b.uid && a.gid == b.gid && a.mode == b.mode;
}

// What a case of the record written in place has beside its owners.
enum class Extra { none, note, many_notes, folder_acl, no_inodes };

TEST_F(Jahrfix, ARecordThatCannotBeReplacedAlikeIsWrittenInPlace)
{
	// Where no new file can take the record's place as what it was, the
	// record the user may write is written itself: its owner, group,
	// mode and attributes stay, and whoever could read it still can.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give files to other users";
	const uid_t nobody = 65534;
	struct Case {
		const char *what;
		mode_t folder;
		uid_t folder_group;
		Owner record;
		uid_t runner;
		std::vector<gid_t> groups;
		Extra extra;
	} cases[] = {
	    {"a folder you may not write, a record that is yours",
	     0755,
	     0,
	     {nobody, nobody, 0644},
	     nobody,
	     {},
	     Extra::none},
	    {"a shared sticky folder, another user's record for all",
	     01777,
	     0,
	     {1000, 1000, 0666},
	     nobody,
	     {},
	     Extra::none},
	    {"a group's folder, another member's record",
	     0775,
	     2000,
	     {1001, 2000, 0660},
	     1002,
	     {2000},
	     Extra::none},
	    {"a record with an attribute of its own, run by root",
	     0755,
	     0,
	     {0, 0, 0644},
	     0,
	     {},
	     Extra::note},
	    {"a record with more attributes than one look lists, run by root",
	     0755,
	     0,
	     {0, 0, 0644},
	     0,
	     {},
	     Extra::many_notes},
	    {"a folder that hands down an ACL, run by root",
	     0755,
	     0,
	     {0, 0, 0644},
	     0,
	     {},
	     Extra::folder_acl},
	    {"a disk with no inode left for a new file, run by root",
	     0755,
	     0,
	     {0, 0, 0644},
	     0,
	     {},
	     Extra::no_inodes},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		for (const auto &e : fs::directory_iterator(dir))
			fs::remove_all(e.path());
		// Room for the folder and its three files, and no more.
		if (c.extra == Extra::no_inodes &&
		    mount("tmpfs", dir.c_str(), "tmpfs", 0,
		          "size=1m,nr_inodes=4") != 0)
			GTEST_SKIP() << "no tmpfs can be mounted here";
		settings(winter_1999, "1999-06-30 18:05:47");
		put_table("a.dbf");
		put("Q84OS2.DAT", "01.01.1990 00:00");
		std::string record = path("Q84OS2.DAT");
		ASSERT_EQ(chown(path("a.dbf").c_str(), c.runner, c.runner), 0);
		ASSERT_EQ(chown(record.c_str(), c.record.uid, c.record.gid), 0);
		ASSERT_EQ(chmod(record.c_str(), c.record.mode), 0);
		if (c.extra == Extra::note &&
		    setxattr(record.c_str(), "user.note", "QSL", 3, 0) != 0)
			GTEST_SKIP()
			    << "the file system keeps no user attributes";
		// Their names take more room than the run looks at.
		const std::string long_name = "user." + std::string(60, 'n');
		for (int i = 0; c.extra == Extra::many_notes && i < 20; i++)
			if (setxattr(record.c_str(),
			             (long_name + std::to_string(i)).c_str(),
			             "QSL", 3, 0) != 0)
				GTEST_SKIP() << "the file system keeps too few "
				                "user attributes";
		if (c.extra == Extra::folder_acl &&
		    std::system(
		        ("setfacl -d -m u:65534:--- '" + dir + "'").c_str()) !=
		        0)
			GTEST_SKIP() << "no default ACL can be set here (acl)";
		ASSERT_EQ(chown(dir.c_str(), 0, c.folder_group), 0);
		ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
		struct stat before {
		};
		ASSERT_EQ(stat(record.c_str(), &before), 0);
		Child child = as_nobody();
		child.user = c.runner;
		child.groups = c.groups;
		Result r = run_with(child);
		ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		EXPECT_TRUE(owner_of(record) == c.record);
		struct stat after {
		};
		ASSERT_EQ(stat(record.c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		// Nobody is left out who could read the record before.
		EXPECT_LT(getxattr(record.c_str(), "system.posix_acl_access",
		                   nullptr, 0),
		          0);
		if (c.extra == Extra::no_inodes) {
			EXPECT_EQ(umount(dir.c_str()), 0);
		}
		if (c.extra == Extra::many_notes) {
			EXPECT_EQ(getxattr(record.c_str(),
			                   (long_name + "19").c_str(), nullptr,
			                   0),
			          3);
		}
		if (c.extra == Extra::note) {
			std::array<char, 8> note{};
			EXPECT_EQ(getxattr(record.c_str(), "user.note",
			                   note.data(), note.size()),
			          3);
			EXPECT_STREQ(note.data(), "QSL");
		}
	}
}

TEST_F(Jahrfix, ASecondNameOfTheRecordIsNeverWrittenThrough)
{
	// The folder refuses a new file, and the record has a second name,
	// which could be a table's: it cannot be written in place either.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as another user";
	const uid_t nobody = 65534;
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("Q84OS2.DAT", "01.01.1990 00:00");
	ASSERT_EQ(link(path("Q84OS2.DAT").c_str(), path("other").c_str()), 0);
	for (const char *f : {"a.dbf", "Q84OS2.DAT"})
		ASSERT_EQ(chown(path(f).c_str(), nobody, nobody), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	Child child = as_nobody();
	child.input = "x";
	Result r = run_with(child);
	EXPECT_EQ(r.out, no_record_text);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "01.01.1990 00:00");
	EXPECT_EQ(bytes("other"), "01.01.1990 00:00");
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

TEST_F(Jahrfix, ANewRecordGetsTheModeOfAnyNewFile)
{
	// Where there is no record yet, it is a file like any other the user
	// makes: readable and writable as the umask leaves it, run by no one.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	mode_t mask = umask(022);
	umask(mask);
	Result r = run();
	EXPECT_EQ(r.status, 0);
	struct stat st {
	};
	ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_F(Jahrfix, RootsRunKeepsTheRecordsOwnerGroupAndMode)
{
	// The logbook's user must still be able to replace the record that
	// a run as root (sudo, a system service) wrote.
	if (geteuid() != 0)
		GTEST_SKIP()
		    << "needs root, to give the record to another user";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	// Another user and group; another user in root's own group.
	for (gid_t group : {2000U, 0U}) {
		SCOPED_TRACE(group);
		put("Q84OS2.DAT", "01.01.1990 00:00");
		ASSERT_EQ(chown(path("Q84OS2.DAT").c_str(), 1000, group), 0);
		ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0640), 0);
		struct stat st {
		};
		ASSERT_EQ(lstat(path("Q84OS2.DAT").c_str(), &st), 0);
		ino_t old_file = st.st_ino;
		Result r = run();
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
		ASSERT_EQ(lstat(path("Q84OS2.DAT").c_str(), &st), 0);
		// Root can make a new file just like it: renamed over the old
		// one, which no power cut can leave mixed, not written in
		// place.
		EXPECT_NE(st.st_ino, old_file);
		EXPECT_EQ(st.st_uid, 1000U);
		EXPECT_EQ(st.st_gid, group);
		EXPECT_EQ(st.st_mode & 07777, 0640U);
	}
}

// German locales made for the suite, so that no case depends on what the
// machine has installed: de_DE (ISO-8859-1, not named), de_DE@euro
// (ISO-8859-15, not named) and de_DE.UTF-8.
class Locales
{
      public:
	Locales()
	{
		char tmpl[] = "/tmp/jahrfix-locales.XXXXXX";
		if (mkdtemp(tmpl) == nullptr)
			return;
		dir_ = tmpl;
		struct {
			const char *source, *charmap, *name;
		} const wanted[] = {{"de_DE", "ISO-8859-1", "de_DE"},
		                    {"de_DE@euro", "ISO-8859-15", "de_DE@euro"},
		                    {"de_DE", "UTF-8", "de_DE.UTF-8"}};
		for (const auto &w : wanted) {
			std::ostringstream cmd;
			cmd << "localedef --no-archive -i " << w.source
			    << " -f " << w.charmap << " " << dir_ << "/"
			    << w.name << " >/dev/null 2>&1";
			if (std::system(cmd.str().c_str()) != 0)
				failed_.append(w.name).append(" ");
		}
	}
	Locales(const Locales &) = delete;
	Locales &operator=(const Locales &) = delete;
	~Locales() { std::filesystem::remove_all(dir_); }
	// "LOCPATH=...", or empty when localedef failed.
	[[nodiscard]] std::string locpath() const
	{
		return dir_.empty() || !failed_.empty() ? ""
		                                        : "LOCPATH=" + dir_;
	}
	[[nodiscard]] const std::string &failed() const { return failed_; }

      private:
	std::string dir_;
	std::string failed_;
};

TEST_F(Jahrfix, UmlautFollowsTheLocalesCodeset)
{
	static const Locales locales;
	ASSERT_NE(locales.locpath(), "")
	    << "localedef (Debian: locales) could not make "
	    << locales.failed();
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	const std::vector<std::pair<std::vector<std::string>, std::string>>
	    cases = {
	        {{"LC_ALL=C.UTF-8"}, "\xc3\xbc"},
	        {{"LC_ALL=C"}, "\xc3\xbc"},
	        // The codeset is the locale's, not written in its name.
	        {{"LC_ALL=", "LANG=de_DE"}, "\xfc"},
	        {{"LC_ALL=", "LANG=de_DE@euro"}, "\xfc"},
	        {{"LC_ALL=", "LANG=de_DE.UTF-8"}, "\xc3\xbc"},
	        {{"LC_ALL=de_DE.ISO-8859-1"}, "\xfc"},
	        // Locales that are not installed: the name decides.
	        {{"LC_ALL=de_DE.CP850"}, "\x81"},
	        {{"LC_ALL=de_DE.cp437"}, "\x81"},
	        {{"LC_ALL=de_AT.iso885915@euro"}, "\xfc"},
	        {{"LC_ALL=qq_QQ"}, "\xc3\xbc"},
	        // LC_ALL empty: LC_CTYPE decides before LANG.
	        {{"LC_ALL=", "LC_CTYPE=de_DE", "LANG=de_DE.UTF-8"}, "\xfc"},
	        {{"LC_ALL=", "LC_CTYPE=de_DE.CP850", "LANG=de_DE.UTF-8"},
	         "\x81"},
	        // Only LANG, or only LC_CTYPE, names the locale.
	        {{"LC_ALL=", "LC_CTYPE=", "LANG=de_DE.CP850"}, "\x81"},
	        {{"LC_ALL=", "LC_CTYPE=de_DE.cp437", "LANG="}, "\x81"},
	        // A name without a dot names no codeset, even one that
	        // looks like a codeset's.
	        {{"LC_ALL=CP850"}, "\xc3\xbc"},
	        // A codeset longer than any known one is none of them.
	        {{"LC_ALL=de_DE.ISO-8859-1" + std::string(200, 'x')},
	         "\xc3\xbc"},
	    };
	for (const auto &[env, u] : cases) {
		SCOPED_TRACE(testing::PrintToString(env));
		Child c;
		c.env = env;
		c.env.push_back(locales.locpath());
		c.input = "\n";
		Result r = run_with(c);
		EXPECT_EQ(r.err, protected_text("a.dbf", u) + pause_text);
	}
}

TEST_F(Jahrfix, NamesWithOddBytesAreShownAsTheyAre)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	std::string odd = "b\xff\nq.dbf";
	put_table("a.dbf");
	put_table(odd);
	ASSERT_EQ(chmod(path(odd).c_str(), 0444), 0);
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text(odd) + pause_text);
	EXPECT_EQ(stamp("a.dbf"), "1999-12-24 18:05:00");
}

} // namespace
