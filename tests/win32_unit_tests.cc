// What the Windows seam decides on its own: whether an opened table is the
// entry of the folder, by the paths that the system resolves them to.
#include <gtest/gtest.h>

#include "sys_win32.h"

namespace
{

TEST(SameEntry, ComparesResolvedPathsAndTrustsTheRestWhereThereAreNone)
{
	const std::wstring_view here = L"\\Device\\HarddiskVolume3\\LOG\\";
	struct Case {
		const char *name;
		std::wstring_view folder;
		std::wstring_view file;
		bool same;
	} cases[] = {
	    {"same folder", here, L"\\Device\\HarddiskVolume3\\LOG\\A.DBF",
	     true},
	    {"other case", here, L"\\Device\\HarddiskVolume3\\log\\a.dbf",
	     true},
	    {"other folder", here, L"\\Device\\HarddiskVolume3\\ALT\\A.DBF",
	     false},
	    {"other volume", here, L"\\Device\\HarddiskVolume4\\LOG\\A.DBF",
	     false},
	    {"other file of the folder", here,
	     L"\\Device\\HarddiskVolume3\\LOG\\B.DBF", false},
	    {"a longer name", here, L"\\Device\\HarddiskVolume3\\LOG\\A.DBFX",
	     false},
	    {"no path for the file", here, L"", true},
	    {"no path for the folder", L"", L"\\Device\\Ramdisk\\LOG\\A.DBF",
	     true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(sys::win32::same_entry(c.folder, L"A.DBF", c.file),
		          c.same);
	}
}

} // namespace
