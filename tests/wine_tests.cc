// What only the Windows build shows, under wine: the DOS attributes of
// the tables, and links that the system underneath follows on its own.
#include <unistd.h>

#include "fixture.h"

namespace
{

class Windows : public Jahrfix
{
      protected:
	// Sets DOS attributes the way a Windows user does.
	void attrib(const std::string &flags, const std::string &name)
	{
		Child c;
		c.binary = WINE_DIR "/wine64";
		c.args = {"cmd", "/c", "attrib", flags, name};
		Result r = ::run(dir, c);
		ASSERT_EQ(r.status, 0) << r.out << r.err;
	}
};

TEST_F(Windows, AttributesDecideWhatIsATableAndWhatIsProtected)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	for (const char *t : {"plain.dbf", "ro.dbf", "hidden.dbf", "system.dbf",
	                      ".dot.dbf", "notes.dbfold", "Upper.DBF"})
		put_table(t);
	attrib("+r", "ro.dbf");
	attrib("+h", "hidden.dbf");
	attrib("+s", "system.dbf");
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text("ro.dbf") + pause_text);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("plain.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("Upper.DBF"), "1999-12-24 18:05:00");
	// Hidden and system files are not found, as on DOS; wine counts a
	// name beginning with "." as hidden.
	for (const char *t :
	     {"ro.dbf", "hidden.dbf", "system.dbf", ".dot.dbf", "notes.dbfold"})
		EXPECT_EQ(stamp(t), old_stamp) << t;
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
	expect_tables_intact(
	    {"plain.dbf", "ro.dbf", "hidden.dbf", "Upper.DBF"});
}

TEST_F(Windows, SettingsFileHeldWithoutSharingIsSaidToBeUnreadable)
{
	settings(winter_1999, "1999-06-30 18:05:47");
	put_table("a.dbf");
	std::string mark = make_scratch() + "/held";
	Child c;
	c.binary = WINE_DIR "/wine64";
	c.args = {HOLD_OPEN, "Q84.MEM", "Z:" + mark};
	PtyRun holder(dir, c);
	for (int i = 0; i < 500 && bytes(mark) == "missing"; i++)
		usleep(10000);
	ASSERT_NE(bytes(mark), "missing") << "the helper holds nothing";
	Result r = run({}, "x");
	EXPECT_EQ(r.out, unreadable_text);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(stamp("a.dbf"), old_stamp);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "missing");
	// The holder ends with the test (killed), and wine lets go of the
	// file with it.
}

TEST_F(Windows, TablesNamedLikeDevicesAreFilesHere)
{
	// Names that a folder filled from Linux or a file server can hold;
	// opened by their short name, Windows would open the devices.
	settings(winter_1999, "1999-06-30 18:05:47");
	const std::vector<std::string> tables = {"AUX.dbf", "COM1.dbf",
	                                         "NUL.dbf", "lpt1.DBF"};
	for (const std::string &t : tables)
		put_table(t);
	Result r = run();
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 0);
	for (const std::string &t : tables)
		EXPECT_EQ(stamp(t), "1999-12-24 18:05:00") << t;
	expect_tables_intact(tables);
	EXPECT_EQ(bytes("Q84OS2.DAT"), "24.12.1999 18:05");
}

TEST_F(Windows, LinksFollowedBeneathWindowsAreNeverStamped)
{
	// Wine shows a host's symbolic link as the file it leads to, as a
	// file server may; the program still never stamps through it.
	settings(winter_1999, "1999-06-30 18:05:47");
	std::string elsewhere = make_scratch();
	put(elsewhere + "/outside.dbf", table_bytes("outside.dbf"));
	put_table("inside.dat");
	put_table("plain.dbf");
	ASSERT_EQ(symlink("inside.dat", path("link.dbf").c_str()), 0);
	ASSERT_EQ(symlink((elsewhere + "/outside.dbf").c_str(),
	                  path("out.dbf").c_str()),
	          0);
	Result r = run({}, "\n");
	EXPECT_EQ(r.err, protected_text("link.dbf") +
	                     protected_text("out.dbf") + pause_text);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(stamp("plain.dbf"), "1999-12-24 18:05:00");
	EXPECT_EQ(stamp("inside.dat"), old_stamp);
	EXPECT_EQ(stamp(elsewhere + "/outside.dbf"), old_stamp);
	EXPECT_EQ(bytes(elsewhere + "/outside.dbf"),
	          table_bytes("outside.dbf"));
}

} // namespace
