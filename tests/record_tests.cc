// The record file where the folder or the record itself keeps a new file
// from taking its place: a SELinux label, an append-only folder.
#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fixture.h"

namespace
{

const std::string new_record = "24.12.1999 18:05";
const std::string new_stamp = "1999-12-24 18:05:00";

ino_t
inode(const std::string &path)
{
	struct stat st {
	};
	return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Jahrfix, ALabelledRecordKeepsItsLabel)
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
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
	EXPECT_EQ(stamp("a.dbf"), new_stamp);
	std::string now(256, '\0');
	ssize_t n = getxattr(path("Q84OS2.DAT").c_str(), selinux, now.data(),
	                     now.size());
	ASSERT_GE(n, 0) << "the label is gone";
	now.resize(static_cast<std::size_t>(n));
	EXPECT_EQ(now, label + '\0');
	EXPECT_EQ(inode(path("Q84OS2.DAT")), before);
	EXPECT_EQ(new_record_files(dir), std::set<std::string>{});
}

TEST_F(Jahrfix, AnAppendOnlyFolderCollectsNoNewRecordFiles)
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
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
		EXPECT_EQ(new_record_files(dir), std::set<std::string>{});
		if (round == 1)
			first = inode(path("Q84OS2.DAT"));
		EXPECT_EQ(inode(path("Q84OS2.DAT")), first);
	}
	EXPECT_EQ(stamp("a.dbf"), new_stamp);
}

TEST_F(Jahrfix, ARecordThatCanBeWrittenButNotReadIsWrittenAndLookedAt)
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
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(bytes("Q84OS2.DAT"), new_record);
	EXPECT_EQ(stamp("a.dbf"), new_stamp);
}

} // namespace
