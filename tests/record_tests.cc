// The record Q84OS2.DAT: replaced whole, never through a link or a
// second name, written in place where a new file cannot be made like it
// (owner, group, mode, attributes, labels, an append-only folder, a
// folder that takes no new file), what a run cut off left behind, two
// runs and two computers at once, a disk that is full or cannot write out,
// a run killed while the record is written, and another program that
// replaces or takes away the record meanwhile.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
class Record : public Jahrfix
{
};
#else
// With the preload, for what only a failing call shows.
class Record : public Preloaded
{
};
#endif

// On every system.

TEST_F(Record, TwoRunsAtOnceLeaveOneWholeRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	for (const char *t : {"a.dbf", "b.dbf", "c.dbf"})
		put_table(t);
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		Result first;
		std::thread other([&] { first = run(); });
		Result second = run();
		other.join();
		const Outcome want = {.intact = {"a.dbf", "b.dbf", "c.dbf"},
		                      .record = "24.12.1999 18:05"};
		expect(first, want);
		expect(second, want);
	}
}

TEST_F(Record, RecordReplacedWholeButNeverThroughALink)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("Q84OS2.DAT", "an older and much longer record\r\n");
	Result r = run();
	expect(r, {.record = "24.12.1999 18:05"});

	std::string elsewhere = make_scratch();
	put(elsewhere + "/target", "keep");
	for (const NoFile &c : no_files) {
		SCOPED_TRACE(c.name);
		std::error_code ec;
		fs::remove_all(path("Q84OS2.DAT"), ec);
		c.make(path("Q84OS2.DAT"), elsewhere + "/target");
		set_stamp("a.dbf", old_stamp);
		r = run({}, "x");
#ifdef JAHRFIX_WINE
		// Wine shows a host's link that leads nowhere as nothing at
		// all, so the new record takes the link's place (Windows
		// itself sees its own links); nothing goes through it.
		if (std::string_view(c.name) == "dangling link") {
			expect(r, {});
			EXPECT_TRUE(fs::is_regular_file(
			    fs::symlink_status(path("Q84OS2.DAT"))));
			EXPECT_FALSE(fs::exists(elsewhere + "/target.new"));
			continue;
		}
#endif
		expect(r, {.out = no_record_text,
		           .status = 1,
		           .stamps = {{"a.dbf", "1999-12-24 18:05:00"}}});
		EXPECT_EQ(bytes(elsewhere + "/target"), "keep");
		EXPECT_FALSE(fs::exists(elsewhere + "/target.new"));
	}
}

TEST_F(Record, WarningsThenPauseThenNoRecord)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	ASSERT_EQ(chmod(path("a.dbf").c_str(), 0444), 0);
	ASSERT_EQ(mkdir(path("Q84OS2.DAT").c_str(), 0755), 0);
	Result r = run({}, "\nx");
	expect(r, {.out = no_record_text,
	           .err = protected_text("a.dbf") + pause_text,
	           .status = 1});
}

TEST_F(Record, RecordIsReplacedNeverWrittenThroughASecondName)
{
	// A second name (a hard link, as cp -al and backup tools make them)
	// of a table or of the settings file keeps its bytes: the record is
	// a new file that takes the old one's place.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const char *other : {"a.dbf", "Q84.MEM"}) {
		SCOPED_TRACE(other);
		std::string before = bytes(other);
		std::error_code ec;
		fs::remove(path("Q84OS2.DAT"), ec);
		ASSERT_EQ(link(path(other).c_str(), path("Q84OS2.DAT").c_str()),
		          0);
		Result r = run();
		expect(r, {.stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
		           .record = "24.12.1999 18:05"});
		EXPECT_EQ(bytes(other), before);
	}
	// Nothing of the run is left beside the record.
	std::vector<std::string> left;
	for (const auto &e : fs::directory_iterator(dir))
		left.push_back(e.path().filename());
	std::ranges::sort(left);
	EXPECT_EQ(left,
	          (std::vector<std::string>{"Q84.MEM", "Q84OS2.DAT", "a.dbf"}));
}

TEST_F(Record, WhatARunCutOffLeftBehindIsRemovedOnceADayOld)
{
	// A new record left by a run that was cut off, here or on another
	// computer that shares the folder, is removed once it is over a day
	// old; one of a run that may still be going is left alone, and so is
	// every file of the user's that merely looks alike.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	struct Case {
		const char *name;
		std::time_t age;
		bool removed;
	};
	constexpr std::time_t day = 86400;
	const Case cases[] = {
	    {"Q84OS2.DAT.jahrfix-00000000000000aa.tmp", 2 * day, true},
	    {"Q84OS2.DAT.jahrfix-00000000000000bb.tmp", day + 600, true},
	    {"Q84OS2.DAT.jahrfix-00000000000000cc.tmp", 3600, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000c0.tmp", day - 3600, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000c1.tmp", day - 600, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000dd.tmp", 0, false},
	    // Runs going on under the names that a run choosing no random
	    // name would take: this run takes another.
	    {"Q84OS2.DAT.jahrfix-0000000000000000.tmp", 0, false},
	    {"Q84OS2.DAT.jahrfix-0000000000000001.tmp", 0, false},
	    {"Q84OS2.DAT.2023.tmp", 2 * day, false},
	    {"Q84OS2.DAT.0.tmp", 2 * day, false},
	    {"Q84OS2.DAT.099997.tmp", 2 * day, false},
	    {"Q84OS2.DAT.jahrfix-00000000000000ee.tmp.dbf", 2 * day, false},
	};
	for (const Case &c : cases) {
		put(c.name, "24.12.19");
		make_old(path(c.name), c.age);
	}
	// A link of that name leads elsewhere, to a file that is old: the
	// link is no new record, and what it leads to is never removed.
	const std::string link = "Q84OS2.DAT.jahrfix-00000000000000ff.tmp";
	put("elsewhere", "24.12.19");
	ASSERT_EQ(symlink("elsewhere", path(link).c_str()), 0);
	make_old(path("elsewhere"), 2 * day);
	// The link itself as old as what it leads to.
	struct timespec two_days[2] = {{0, UTIME_OMIT},
	                               {std::time(nullptr) - 2 * day, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path(link).c_str(), two_days,
	                    AT_SYMLINK_NOFOLLOW),
	          0);
	Result r = run({}, "");
	expect(r, {.record = "24.12.1999 18:05"});
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(bytes(c.name), c.removed ? "missing" : "24.12.19");
	}
	EXPECT_EQ(bytes("elsewhere"), "24.12.19");
	EXPECT_TRUE(fs::is_symlink(path(link)));
}

TEST_F(Record, ReadOnlyRecordIsLeftAsItIsEvenByRoot)
{
	if (geteuid() != 0)
		GTEST_SKIP()
		    << "needs root, whom the system lets write any file";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("Q84OS2.DAT", "01.01.1990 00:00");
	ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0444), 0);
	Result r = run({}, "x");
	expect(r, {.out = no_record_text,
	           .status = 1,
	           .stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	           .record = "01.01.1990 00:00"});
}

TEST_F(Record, RecordThatCannotBeWrittenOutGivesStatus255)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	Child c;
	c.limits = {{RLIMIT_FSIZE, 0}};
	// The record that stood is never emptied for a new one that cannot
	// be written, and the new one is gone again.
	struct Case {
		std::string old;
		Outcome want;
	} const cases[] = {
	    {"missing",
	     {.status = 255,
	      .stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	      .intact = {"a.dbf"},
	      .record = "missing"}},
	    {"01.01.1990 00:00",
	     {.status = 255,
	      .stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	      .intact = {"a.dbf"},
	      .record = "01.01.1990 00:00"}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.old);
		std::error_code ec;
		fs::remove(path("Q84OS2.DAT"), ec);
		if (k.old != "missing")
			put("Q84OS2.DAT", k.old);
		set_stamp("a.dbf", old_stamp);
		Result r = run_with(c);
		expect(r, k.want);
		EXPECT_EQ(std::distance(fs::directory_iterator(dir),
		                        fs::directory_iterator()),
		          k.old == "missing" ? 2 : 3);
	}
}

#ifndef JAHRFIX_WINE
// The Linux program only: what only POSIX systems have, and the cases
// that need the preload, which no Windows program loads.

ino_t
inode(const std::string &path)
{
	struct stat st {
	};
	return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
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

TEST_F(Record, AFolderThatRefusesANewRecordIsSaid)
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
	expect(r, {.out = no_record_text,
	           .status = 1,
	           .stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	           .record = "missing"});
}

TEST_F(Record, ARecordThatCannotBeReplacedAlikeIsWrittenInPlace)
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
		expect(r, {.record = "24.12.1999 18:05"});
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

TEST_F(Record, ASecondNameOfTheRecordIsNeverWrittenThrough)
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
	expect(r, {.out = no_record_text,
	           .status = 1,
	           .stamps = {{"a.dbf", "1999-12-24 18:05:00"}},
	           .record = "01.01.1990 00:00"});
	EXPECT_EQ(bytes("other"), "01.01.1990 00:00");
}

TEST_F(Record, ANewRecordGetsTheModeOfAnyNewFile)
{
	// Where there is no record yet, it is a file like any other the user
	// makes: readable and writable as the umask leaves it, run by no one.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	mode_t mask = umask(022);
	umask(mask);
	Result r = run();
	expect(r, {});
	struct stat st {
	};
	ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_F(Record, RootsRunKeepsTheRecordsOwnerGroupAndMode)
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
		expect(r, {.record = "24.12.1999 18:05"});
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

TEST_F(Record, ALabelledRecordKeepsItsLabel)
{
	// A record labelled for a Samba share: a new file would get the
	// folder's label (here none), so the record is written in place.
	constexpr const char *selinux = "security.selinux";
	const std::string label = "system_u:object_r:samba_share_t:s0";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("Q84OS2.DAT", "01.01.1990 00:00");
	if (setxattr(path("Q84OS2.DAT").c_str(), selinux, label.c_str(),
	             label.size() + 1, 0) != 0)
		GTEST_SKIP() << "no SELinux label can be set here: "
		             << std::strerror(errno);
	ino_t before = inode(path("Q84OS2.DAT"));
	Result r = run();
	expect(r, {.stamps = {{"a.dbf", new_stamp}}, .record = new_record});
	std::string now(256, '\0');
	ssize_t n = getxattr(path("Q84OS2.DAT").c_str(), selinux, now.data(),
	                     now.size());
	ASSERT_GE(n, 0) << "the label is gone";
	now.resize(static_cast<std::size_t>(n));
	EXPECT_EQ(now, label + '\0');
	EXPECT_EQ(inode(path("Q84OS2.DAT")), before);
	EXPECT_EQ(new_record_files(dir), std::set<std::string>{});
}

TEST_F(Record, AnAppendOnlyFolderCollectsNoNewRecordFiles)
{
	// The folder takes a new file but neither a rename over the record
	// nor the removal of what it took: the first run makes the record
	// under its own name, every later one writes it in place, and no
	// run leaves a file behind that no run could remove.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	AppendOnly guard{dir};
	guard.set = set_append_only(dir, true);
	if (!guard.set)
		GTEST_SKIP() << "the folder cannot be made append-only here "
		                "(needs root and ext4, XFS or btrfs)";
	ino_t first = 0;
	for (int round = 1; round <= 3; round++) {
		SCOPED_TRACE(round);
		Result r = run();
		expect(r, {.stamps = {{"a.dbf", new_stamp}},
		           .record = new_record});
		EXPECT_EQ(new_record_files(dir), std::set<std::string>{});
		if (round == 1)
			first = inode(path("Q84OS2.DAT"));
		EXPECT_EQ(inode(path("Q84OS2.DAT")), first);
	}
}

TEST_F(Record, ARecordThatCanBeWrittenButNotReadIsWrittenAndLookedAt)
{
	// A record of mode 200 in a folder of nobody's, run as nobody: the
	// run may write it, and reads back its length by its name, which
	// needs no right to read it.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as nobody";
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	put("Q84OS2.DAT", "01.01.1990 00:00");
	for (const char *p : {"Q84.MEM", "a.dbf", "Q84OS2.DAT", "."})
		ASSERT_EQ(chown(path(p).c_str(), 65534, 65534), 0) << p;
	ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), 0200), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	Result r = run_with(as_nobody());
	expect(r, {.stamps = {{"a.dbf", new_stamp}}, .record = new_record});
}

TEST_F(Record, WithoutUnnamedFilesTheRecordIsWrittenUnderItsNewName)
{
	NEED_PRELOAD();
	// A FAT stick, an SMB or NFS share: the file system refuses a file
	// without a name, and the new record gets its name at once. Renamed
	// over the old record, it takes its place as a new file; where there
	// was none, it is a file like any other the user makes.
	mode_t mask = umask(022);
	umask(mask);
	for (bool had_record : {true, false}) {
		SCOPED_TRACE(had_record ? "an old record" : "no record yet");
		prepare(Scenario::completed);
		struct stat old {
		};
		ASSERT_EQ(lstat(path("Q84OS2.DAT").c_str(), &old), 0);
		if (!had_record) {
			ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
		}
		std::set<std::string> before = new_record_files(dir);
		Result r = run_without_unnamed_files();
		expect(r, {.stamps = each_stamped(tables, new_stamp),
		           .intact = tables,
		           .record = new_record});
		expect_no_new_record_left(dir, before, "", true);
		struct stat st {
		};
		ASSERT_EQ(lstat(path("Q84OS2.DAT").c_str(), &st), 0);
		if (had_record) {
			EXPECT_NE(st.st_ino, old.st_ino) << "written in place";
			EXPECT_EQ(st.st_mode & 07777, 0640);
		} else {
			EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
		}
	}
}

TEST_F(Record, WithoutUnnamedFilesANewFileUnlikeTheRecordIsNotLeft)
{
	NEED_PRELOAD();
	// The folder hands down an ACL that the record lacks: the new file,
	// made under its name at once, is given up and removed, and the old
	// record is written in place.
	prepare(Scenario::completed);
	if (std::system(("setfacl -d -m u:65534:--- '" + dir + "'").c_str()) !=
	    0)
		GTEST_SKIP() << "no default ACL can be set here (acl)";
	std::set<std::string> before = new_record_files(dir);
	Result r = run_without_unnamed_files();
	expect(r, {.record = new_record});
	expect_no_new_record_left(dir, before, "", true);
}

TEST_F(Record, TheRecordIsRenamedWhereTheFolderAllowsAndWrittenInPlaceElse)
{
	NEED_PRELOAD();
	// Renamed, a record is never mixed after a power cut; so it is
	// renamed wherever a new file can be had and be like the old one.
	// A disk or quota without room for one more file, or a record whose
	// attributes cannot be read, leaves only the old file to write into;
	// so does a rename refused as a busy or protected name is. A link of
	// the unnamed new file refused, it is made under its name instead.
	struct Case {
		std::string function;
		int error;
		bool renamed;
	} const cases[] = {
	    {"rename", EBUSY, false},
	    {"rename", EPERM, false},
	    {"linkat", EIO, true},
	    {"O_TMPFILE", EIO, true}, // made under its name instead
	    {"O_TMPFILE", ENOSPC, false},
	    {"O_TMPFILE", EDQUOT, false},
	    {"llistxattr", ENOTSUP, true}, // a FAT stick: no attributes
	    {"llistxattr", EIO, false},
	    // A full disk or quota at any step of the new file: given up,
	    // and the old record takes the bytes in the blocks it has.
	    {"write", ENOSPC, false},
	    {"write", EDQUOT, false},
	    {"fsync", ENOSPC, false},
	    {"fsync", EDQUOT, false},
	    {"linkat", ENOSPC, true}, // made under its name instead
	    {"rename", ENOSPC, false},
	    // A label that cannot be compared keeps the record where it is;
	    // a file system without labels has none to lose.
	    {"lgetxattr", EIO, false},
	    {"fgetxattr", EIO, false},
	    {"fgetxattr", ENOTSUP, true},
	    // Whether the folder is append-only cannot be had: tried as
	    // any other.
	    {"statx", ENOSYS, true},
	    // A file system that cannot sync itself as a whole (a share):
	    // what it synced of the record stands.
	    {"syncfs", EINVAL, true},
	    {"syncfs", ENOTSUP, true},
	    {"syncfs", ENOSYS, true},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.function + " " + std::to_string(k.error));
		prepare(Scenario::completed);
		std::set<std::string> before = new_record_files(dir);
		Result r = run_with(failing_as(Child{}, k.function, 1,
		                               std::to_string(k.error)));
		EXPECT_TRUE(read_report(report_).fired);
		expect(r, {.record = new_record});
		EXPECT_EQ(record_renamed(), k.renamed);
		expect_record_kept_as_it_was();
		expect_no_new_record_left(dir, before, "", true);
	}
}

TEST_F(Record, ARunKilledWhileTheRecordIsWrittenLeavesItOldOrNewAndWhole)
{
	NEED_PRELOAD();
	// Killed at each call of the functions that write the record (and
	// so also at their calls before it): the record is the old one or
	// the new one, and beside it at most the new one under its own name,
	// whole wherever it was written without a name first.
	bool unnamed = has_unnamed_files(dir);
	std::vector<std::string> functions = {
	    linked("lstat"), linked("open"), "O_TMPFILE", "fchmod",
	    "write",         "close",        "rename",    "unlink"};
	if (geteuid() == 0)
		functions.emplace_back("fchown");
	if (unnamed)
		functions.emplace_back("linkat");
	std::map<std::string, unsigned long> tried;
	for (const std::string &function : functions) {
		for (unsigned long n = 1;; n++) {
			SCOPED_TRACE(testing::Message()
			             << "killed at call " << n << " of "
			             << function);
			prepare(Scenario::completed);
			std::set<std::string> before = new_record_files(dir);
			Result r =
			    run_with(failing_as(Child{}, function, n, "kill"));
			if (!read_report(report_).fired)
				break;
			tried[function]++;
			EXPECT_EQ(r.status, 128 + SIGKILL);
			expect_tables_intact(tables);
			for (const std::string &t : tables) {
				std::string st = stamp(t);
				EXPECT_TRUE(st == old_stamp || st == new_stamp)
				    << t;
			}
			std::string record = bytes("Q84OS2.DAT");
			EXPECT_TRUE(record == old_record ||
			            record == new_record)
			    << testing::PrintToString(record);
			std::vector<std::string> left;
			for (const std::string &name : new_record_files(dir))
				if (!before.contains(name))
					left.push_back(name);
			EXPECT_LE(left.size(), 1U);
			if (unnamed && !left.empty()) {
				EXPECT_EQ(bytes(left[0]), new_record)
				    << left[0] << " is not whole";
			}
			ASSERT_FALSE(HasFailure());
		}
	}
	std::cerr << "calls killed at, per function:";
	for (const std::string &function : functions) {
		std::cerr << " " << function << " " << tried[function];
		EXPECT_GT(tried[function], 0U) << function << " never reached";
	}
	std::cerr << "\n";
}

TEST_F(Record, ARecordNotOnTheDiskIsNeverPutInPlace)
{
	NEED_PRELOAD();
	// The new record cannot be written out to the disk: were it renamed
	// over the old one first, a power cut would leave an empty record.
	// In place, the old record is all there is, and the status says
	// that it may be mixed.
	struct Case {
		bool in_place;
		Outcome want;
	} const cases[] = {
	    {false,
	     {.status = 255,
	      .stamps = {{"a.dbf", new_stamp}},
	      .record = "01.01.1990 00:00"}},
	    // Which of the two the mixed record is, no row can say.
	    {true, {.status = 255, .stamps = {{"a.dbf", new_stamp}}}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.in_place ? "in place" : "renamed");
		for (const auto &e : fs::directory_iterator(dir))
			fs::remove_all(e.path());
		settings(winter_1999, "1999-06-30 18:05:47");
		put_table("a.dbf");
		put("Q84OS2.DAT", "01.01.1990 00:00");
		if (k.in_place) {
			ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(),
			                   "user.note", "x", 1, 0),
			          0);
		}
		Result r = run_failing({}, "fsync", 1);
		EXPECT_TRUE(read_report(report_).fired);
		expect(r, k.want);
		EXPECT_EQ(new_record_files(dir), std::set<std::string>{});
	}
}

TEST_F(Record, ARecordWhoseCloseFailsIsNotWritten)
{
	NEED_PRELOAD();
	// A share reports at the close that the bytes did not reach the
	// disk: the new record is not put in place, and the status says so.
	prepare(Scenario::completed);
	std::set<std::string> before = new_record_files(dir);
	Result ok = run_failing({}, "", 0);
	ASSERT_EQ(ok.status, 0);
	// The record's close is the last one of the run but the folder's,
	// opened to sync the disk once the record is in place.
	unsigned long closes = read_report(report_).calls["close"];
	ASSERT_GT(closes, 1U);
	prepare(Scenario::completed);
	Result r = run_failing({}, "close", closes - 1);
	EXPECT_TRUE(read_report(report_).fired);
	expect(r, {.status = 255, .record = old_record});
	expect_no_new_record_left(dir, before, "", false);
}

TEST_F(Record, ARecordThatCannotBeLookedAtIsLeftAsItIs)
{
	NEED_PRELOAD();
	// What the record is cannot be found out: it might be a link or
	// another user's file, so nothing takes its place, and the user is
	// told.
	prepare(Scenario::completed);
	Child c;
	c.input = "x";
	Result r = run_failing(c, linked("lstat"), 1);
	EXPECT_TRUE(read_report(report_).fired);
	expect(r, {.out = no_record_text,
	           .status = 1,
	           .stamps = each_stamped(tables, new_stamp),
	           .record = old_record});
}

TEST_F(Record, AFullDiskWithoutAnOldRecordEndsAsBefore)
{
	NEED_PRELOAD();
	// Nothing to write into: no room for the new file's entry is the
	// no-record text, no room for its bytes status 255 without a text,
	// and no file is left.
	const auto stamped = each_stamped(tables, new_stamp);
	struct Case {
		const char *function;
		int error;
		Outcome want;
	} const cases[] = {
	    {"O_TMPFILE",
	     ENOSPC,
	     {.out = no_record_text,
	      .status = 1,
	      .stamps = stamped,
	      .record = "missing"}},
	    {"write",
	     ENOSPC,
	     {.status = 255, .stamps = stamped, .record = "missing"}},
	    {"fsync",
	     EDQUOT,
	     {.status = 255, .stamps = stamped, .record = "missing"}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(std::string(k.function) + " " +
		             std::to_string(k.error));
		prepare(Scenario::completed);
		ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
		std::set<std::string> before = new_record_files(dir);
		Child c =
		    failing_as(Child{}, k.function, 1, std::to_string(k.error));
		c.input = "x";
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		expect(r, k.want);
		expect_no_new_record_left(dir, before, "", false);
	}
}

TEST_F(Record, ADiskThatCannotWriteOutTheRunGivesStatus255)
{
	NEED_PRELOAD();
	// The record is in place, but the file system reports that it could
	// not write everything out: after a power cut the stamps or the
	// record may be the old ones, and the status says so.
	prepare(Scenario::completed);
	Result r = run_failing({}, "syncfs", 1);
	EXPECT_TRUE(read_report(report_).fired);
	expect(r, {.status = 255, .record = new_record});
}

TEST_F(Record, ARecordWrittenInPlaceIsReadBack)
{
	NEED_PRELOAD();
	// Written in place (an attribute that no new file has). A cut that
	// the file system says it made and did not (fusefat) leaves the old
	// tail: status 255, never 0. A record as long as the new one is not
	// cut at all, which fusefat refuses for a file's own length.
	struct Case {
		const char *name;
		std::string old;
		const char *fault;
		Outcome want;
	} cases[] = {
	    {"a longer record whose cut is not made",
	     old_record,
	     ":1:ignore",
	     {.status = 255, .record = new_record + old_record.substr(16)}},
	    {"one as long, where a cut would be refused",
	     "01.01.1990 00:00",
	     ":1:1",
	     {.record = new_record}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		prepare(Scenario::completed);
		put("Q84OS2.DAT", k.old);
		ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(), "user.note", "x",
		                   1, 0),
		          0);
		Child c = failing(Child{}, "", 0);
		c.env.push_back("JAHRFIX_FAIL=" + linked("ftruncate") +
		                k.fault);
		Result r = run_with(c);
		expect(r, k.want);
		EXPECT_FALSE(record_renamed());
	}
}

TEST_F(Record, TheFoldersSyncDecidesOnlyWhereItCouldNotWrite)
{
	NEED_PRELOAD();
	// After the file system's sync, the folder's own, which sends the
	// disk's cache flush on vfat and ntfs3: where it fails, the error
	// tells a disk that could not write (status 255) from a file system
	// that cannot sync a folder, whose earlier syncs stand (status 0).
	prepare(Scenario::completed);
	ASSERT_EQ(run_failing({}, "", 0).status, 0);
	unsigned long fsyncs = read_report(report_).calls["fsync"];
	ASSERT_GT(fsyncs, 1U);
	const auto stamped = each_stamped(tables, new_stamp);
	const Outcome could_not_write = {
	    .status = 255, .stamps = stamped, .record = new_record};
	const Outcome stands = {.stamps = stamped, .record = new_record};
	const std::pair<int, Outcome> cases[] = {
	    {EIO, could_not_write}, {ENOSPC, could_not_write}, {EINVAL, stands},
	    {ENOTSUP, stands},      {ENOSYS, stands},          {EROFS, stands},
	    {EBADF, stands},
	};
	for (const auto &[err, want] : cases) {
		SCOPED_TRACE(strerror(err));
		prepare(Scenario::completed);
		Result r = run_with(
		    failing_as(Child{}, "fsync", fsyncs, std::to_string(err)));
		EXPECT_TRUE(read_report(report_).fired);
		expect(r, want);
	}
}

TEST_F(Record, ARunKilledWhileTheRecordIsWrittenInPlaceNeverLeavesAMix)
{
	NEED_PRELOAD();
	// Written in place (the record has an attribute that no new file
	// has), killed at each call on the way: a record longer than the new
	// one is cut first, so it is the old one, the old one cut to the new
	// length, or the new one; a shorter one or one as long is written
	// first and never lengthened by setting its length, so it is the old
	// one or the new one, never with zeros.
	const std::string records[] = {old_record, "01.01.1990 00:00",
	                               "1.1.1990 0:0", ""};
	std::vector<std::string> functions = {
	    linked("open"), linked("fstat"),     linked("lstat"), "write",
	    "fsync",        linked("ftruncate"), "close",         "syncfs"};
	for (const std::string &old : records) {
		std::map<std::string, unsigned long> tried;
		for (const std::string &function : functions) {
			for (unsigned long n = 1;; n++) {
				SCOPED_TRACE(testing::Message()
				             << testing::PrintToString(old)
				             << ", killed at call " << n
				             << " of " << function);
				prepare(Scenario::completed);
				put("Q84OS2.DAT", old);
				ASSERT_EQ(setxattr(path("Q84OS2.DAT").c_str(),
				                   "user.note", "x", 1, 0),
				          0);
				Result r = run_with(
				    failing_as(Child{}, function, n, "kill"));
				if (!read_report(report_).fired)
					break;
				tried[function]++;
				EXPECT_EQ(r.status, 128 + SIGKILL);
				std::string record = bytes("Q84OS2.DAT");
				bool cut =
				    old.size() > new_record.size() &&
				    record == old.substr(0, new_record.size());
				EXPECT_TRUE(record == old ||
				            record == new_record || cut)
				    << testing::PrintToString(record);
				expect_tables_intact(tables);
				ASSERT_FALSE(HasFailure());
			}
		}
		for (const std::string &function : functions) {
			// Only a longer record is cut.
			if (function == linked("ftruncate") &&
			    old.size() <= new_record.size())
				continue;
			EXPECT_GT(tried[function], 0U)
			    << function << " never reached";
		}
	}
}

TEST_F(Record, ARecordThatAnotherRunReplacesMeanwhileIsLookedAtAgain)
{
	NEED_PRELOAD();
	// Another run (another user's, say) renames its new record over the
	// old one just before this run opens the old one to write it in
	// place, or just after, before the look by its name that follows;
	// or so once the old one is cut, at its second open: this run looks
	// at the record again, writes that one, and ends as if nothing had
	// happened. Never into the old file, which no name leads to any
	// more.
	prepare(Scenario::warnings);
	Child plain = failing(Child{}, "", 0);
	plain.input = "\n";
	ASSERT_EQ(run_with(plain).status, 0);
	// The old record, longer than the new one, is opened to be cut and
	// once more to be written; then the folder, for the sync. The looks
	// by name after the two opens come before the look at the record
	// once written.
	Report calls = read_report(report_);
	const std::pair<std::string, unsigned long> moments[] = {
	    {linked("open"), calls.calls[linked("open")] - 2},
	    {linked("lstat"), calls.calls[linked("lstat")] - 2},
	    {linked("open"), calls.calls[linked("open")] - 1},
	    {linked("lstat"), calls.calls[linked("lstat")] - 1}};
	for (const auto &[function, call] : moments) {
		SCOPED_TRACE(testing::Message() << function << " " << call);
		ASSERT_GT(call, 0U);
		prepare(Scenario::warnings);
		put("other", "07.03.2024 18:05");
		ASSERT_EQ(
		    setxattr(path("other").c_str(), "user.note", "x", 1, 0), 0);
		Child c =
		    replacing(Child{}, function, call, "other", "Q84OS2.DAT");
		c.input = "\n";
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		expect(r, {.err = protected_text("b.dbf") + pause_text,
		           .record = new_record});
		EXPECT_EQ(bytes("other"), "missing");
	}
}

TEST_F(Record, ARecordWhoseCloseFindsTheDiskFullIsWrittenInPlace)
{
	NEED_PRELOAD();
	// A share reports at the close of the new file that it had no room
	// for the bytes: the new file is given up, and the old record takes
	// them in place.
	prepare(Scenario::completed);
	std::set<std::string> before = new_record_files(dir);
	Result ok = run_failing({}, "", 0);
	ASSERT_EQ(ok.status, 0);
	// The new file's close is the last one but the folder's, opened to
	// sync the disk once the record is in place.
	unsigned long closes = read_report(report_).calls["close"];
	ASSERT_GT(closes, 1U);
	prepare(Scenario::completed);
	Result r = run_with(
	    failing_as(Child{}, "close", closes - 1, std::to_string(ENOSPC)));
	EXPECT_TRUE(read_report(report_).fired);
	expect(r, {.record = new_record});
	EXPECT_FALSE(record_renamed());
	expect_no_new_record_left(dir, before, "", true);
}

TEST_F(Record, ARecordThatAnotherProgramTakesAwayMeanwhileIsMadeAnew)
{
	NEED_PRELOAD();
	// Another program renames the record away just before this run
	// opens it to write it in place, or just after: this run looks
	// again, finds no record, and makes a new one.
	prepare(Scenario::warnings);
	Child plain = failing(Child{}, "", 0);
	plain.input = "\n";
	ASSERT_EQ(run_with(plain).status, 0);
	Report calls = read_report(report_);
	// The old record, longer than the new one, is opened to be cut and
	// once more to be written; then the folder, for the sync. The looks
	// by name after the two opens come before the look at the record
	// once written.
	struct Moment {
		const char *when;
		std::string function;
		unsigned long call;
	};
	const std::vector<Moment> moments = {
	    {"before the open", linked("open"),
	     calls.calls[linked("open")] - 2},
	    {"after the open", linked("lstat"),
	     calls.calls[linked("lstat")] - 2}};
	for (const Moment &m : moments) {
		SCOPED_TRACE(m.when);
		ASSERT_GT(m.call, 0U);
		prepare(Scenario::warnings);
		Child c = replacing(Child{}, m.function, m.call, "Q84OS2.DAT",
		                    "taken");
		c.input = "\n";
		Result r = run_with(c);
		EXPECT_TRUE(read_report(report_).fired);
		expect(r, {.err = protected_text("b.dbf") + pause_text,
		           .record = new_record});
		EXPECT_EQ(bytes("taken"), old_record);
	}
}

TEST_F(Record, InAnAppendOnlyFolderARecordMadeMeanwhileIsWrittenInPlace)
{
	NEED_PRELOAD();
	// An append-only folder without a record: this run makes it under
	// its own name, and another run makes it just before: this run
	// looks again and writes the other's record in place.
	prepare(Scenario::completed);
	ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
	AppendOnly guard{dir};
	guard.set = set_append_only(dir, true);
	if (!guard.set)
		GTEST_SKIP() << "the folder cannot be made append-only here";
	ASSERT_EQ(run_failing({}, "", 0).status, 0);
	// The record's open is the last but the folder's, for the sync.
	unsigned long opens = read_report(report_).calls[linked("open")];
	ASSERT_GT(opens, 1U);
	ASSERT_TRUE(set_append_only(dir, false));
	prepare(Scenario::completed);
	ASSERT_EQ(unlink(path("Q84OS2.DAT").c_str()), 0);
	ASSERT_TRUE(set_append_only(dir, true));
	std::string other = make_scratch() + "/other";
	std::ofstream(other) << "07.03.2024 18:05";
	struct stat st {
	};
	ASSERT_EQ(stat(other.c_str(), &st), 0);
	ino_t others = st.st_ino;
	Child c =
	    replacing(Child{}, linked("open"), opens - 1, other, "Q84OS2.DAT");
	Result r = run_with(c);
	EXPECT_TRUE(read_report(report_).fired);
	expect(r, {.record = new_record});
	ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
	EXPECT_EQ(st.st_ino, others);
}

TEST_F(Record, AFolderThatCannotBeOpenedIsSyncedThroughTheRecord)
{
	NEED_PRELOAD();
	// Once the record stands, the file system is synced through the
	// folder; where this user may not read the folder (a folder of mode
	// 0300 that a run by root cannot show), through the record: the run
	// still ends well.
	prepare(Scenario::completed);
	ASSERT_EQ(run_failing({}, "", 0).status, 0);
	// The folder's open is the last.
	unsigned long opens = read_report(report_).calls[linked("open")];
	ASSERT_GT(opens, 0U);
	prepare(Scenario::completed);
	Result r = run_with(
	    failing_as(Child{}, linked("open"), opens, std::to_string(EACCES)));
	Report report = read_report(report_);
	EXPECT_TRUE(report.fired);
	// Through the record, which the run opened once more for it, and
	// then its own sync, for the disk's cache: after the new file's.
	EXPECT_EQ(report.calls["syncfs"], 1U);
	EXPECT_EQ(report.calls["fsync"], 2U);
	EXPECT_EQ(report.calls[linked("open")], opens + 1);
	expect(r, {.record = new_record});
}

#endif // JAHRFIX_WINE

#ifdef JAHRFIX_WINE
// jahrfix.exe only, under wine.

TEST_F(Record, RecordKeepsItsHiddenAndSystemAttributes)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (const char *flag : {"+h", "+s"}) {
		SCOPED_TRACE(flag);
		unlink(path("Q84OS2.DAT").c_str());
		put("Q84OS2.DAT", "01.01.1990 00:00");
		attrib(flag, "Q84OS2.DAT");
		std::string before = attributes("Q84OS2.DAT");
		ASSERT_EQ(before, flag[1] == 'h' ? "AH" : "AS");
		Result r = run();
		expect(r, {.record = "24.12.1999 18:05"});
		EXPECT_EQ(attributes("Q84OS2.DAT"), before);
	}
}

TEST_F(Record, RecordKeepsWhoMayUseIt)
{
	// Wine keeps a file's rights as its mode. A record whose rights are
	// not those that a new file of the folder gets is written in place,
	// and keeps them.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	for (mode_t mode : {0600, 0644, 0666}) {
		SCOPED_TRACE(testing::Message() << std::oct << mode);
		unlink(path("Q84OS2.DAT").c_str());
		put("Q84OS2.DAT", "01.01.1990 00:00");
		ASSERT_EQ(chmod(path("Q84OS2.DAT").c_str(), mode), 0);
		Result r = run();
		expect(r, {.record = "24.12.1999 18:05"});
		struct stat st {
		};
		ASSERT_EQ(stat(path("Q84OS2.DAT").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, mode);
	}
}

TEST_F(Record, RecordIsWrittenInPlaceWhereTheFolderTakesNoNewFile)
{
	// The user may change the record but not make a file in its folder
	// (here a folder of mode 555 to a root without CAP_DAC_OVERRIDE):
	// the record is written where it is; where the system refuses the
	// write (a limit on the file's size), that is said (status 255).
	// Never one with a second name, here the settings
	// file's: that name keeps its bytes.
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	const std::string longer = "an older and much longer record";
	const std::map<std::string, std::string> stamped = {
	    {"a.dbf", "1999-12-24 18:05:00"}};
	// The longer record is cut to the new length before it is written:
	// where the write is refused, it is the old one cut short, never a
	// mix.
	struct Case {
		const char *name;
		const char *second_name;
		bool disk_full;
		Outcome want;
	} cases[] = {
	    {"the record alone",
	     nullptr,
	     false,
	     {.stamps = stamped, .record = "24.12.1999 18:05"}},
	    {"a full disk",
	     nullptr,
	     true,
	     {.status = 255,
	      .stamps = stamped,
	      .record = longer.substr(0, 16)}},
	    {"a second name of the settings file",
	     "Q84.MEM",
	     false,
	     {.out = no_record_text,
	      .status = 1,
	      .stamps = stamped,
	      .record = winter_1999}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
		unlink(path("Q84OS2.DAT").c_str());
		if (c.second_name != nullptr)
			ASSERT_EQ(link(path(c.second_name).c_str(),
			               path("Q84OS2.DAT").c_str()),
			          0);
		else
			put("Q84OS2.DAT", longer);
		std::string before = bytes("Q84OS2.DAT");
		set_stamp("a.dbf", old_stamp);
		ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
		Child run_there = other_wine({JAHRFIX});
		if (c.disk_full)
			run_there.limits = {{RLIMIT_FSIZE, 0}};
		Result r = run_under_wine(dir, run_there);
		expect(r, c.want);
		if (c.second_name != nullptr) {
			EXPECT_EQ(bytes(c.second_name), before);
		}
	}
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
}

TEST_F(Record, TwoComputersOnOneFolderNeverLoseTheRecord)
{
	// Two runs at once on one folder, from two wine prefixes as from two
	// computers: each run writes its record, and the record is always
	// one of the two, whole. Where the other run's date comes onto the
	// table between this run's stamp and its look back at it, this run
	// says that the table does not have its date, which is true.
	settings("MEM\0\0\0 01.02.1998 x 24.12.1999\0\x1a"s,
	         "2000-01-05 07:05:00");
	put_table("a.dbf");
	const std::vector<std::string> records = {"01.02.1998 07:05",
	                                          "24.12.1999 07:05"};
	constexpr int rounds = 100;
	for (int round = 0; round < rounds; round++) {
		SCOPED_TRACE(round);
		Result here;
		std::thread t([&] { here = run({"1998"}); });
		Result there =
		    run_under_wine(dir, other_wine({JAHRFIX, "1999"}));
		t.join();
		const std::string crossed =
		    protected_text("a.dbf") + pause_text;
		for (const Result *r : {&here, &there}) {
			std::string said = r->out + r->err;
			EXPECT_TRUE(said.empty() || said == crossed)
			    << testing::PrintToString(said);
			EXPECT_EQ(r->status, 0);
		}
		std::string record = bytes("Q84OS2.DAT");
		ASSERT_TRUE(std::ranges::find(records, record) != records.end())
		    << record;
	}
}

#endif // JAHRFIX_WINE

} // namespace
