// What the Windows seam decides on its own: whether an opened table is the
// entry of the folder, by the paths that the system resolves them to; the
// form of a path that Windows takes as it stands, also of an entry's at a
// drive's or a share's root; which reparse points are files, by their tag
// and with the attributes; which names are UTF-8; and what the program's
// manifest tells Windows.
#include <string>

#include <gtest/gtest.h>

#include "win32/internal.h"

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

TEST(LongPath, TakesEveryFullPathAsItStands)
{
	struct Case {
		std::wstring_view full;
		std::wstring_view taken;
	} cases[] = {
	    {L"C:\\LOG", L"\\\\?\\C:\\LOG"},
	    {L"C:\\", L"\\\\?\\C:\\"},
	    {L"\\\\srv\\share\\LOG", L"\\\\?\\UNC\\srv\\share\\LOG"},
	    {L"\\\\?\\C:\\LOG", L"\\\\?\\C:\\LOG"},
	    {L"\\\\.\\C:\\LOG", L"\\\\?\\C:\\LOG"},
	    {L"\\\\?\\UNC\\srv\\share", L"\\\\?\\UNC\\srv\\share"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::wstring(c.full)));
		EXPECT_EQ(sys::win32::long_path(c.full), c.taken);
	}
}

TEST(EntryIn, NamesTheEntryWithOneBackslashAlsoAtARoot)
{
	// A logbook on a stick's or a floppy's root, or a share's: Windows
	// does not normalise a "\\?\" path, and a doubled backslash names no
	// file there (wine forgives it; Windows does not).
	struct Case {
		std::wstring_view folder;
		std::wstring_view path;
	} cases[] = {
	    {L"C:\\", L"\\\\?\\C:\\Q84.MEM"},
	    {L"A:\\", L"\\\\?\\A:\\Q84.MEM"},
	    {L"C:\\LOG", L"\\\\?\\C:\\LOG\\Q84.MEM"},
	    {L"\\\\srv\\share\\", L"\\\\?\\UNC\\srv\\share\\Q84.MEM"},
	    {L"\\\\srv\\share\\LOG", L"\\\\?\\UNC\\srv\\share\\LOG\\Q84.MEM"},
	    {L"\\\\?\\D:\\", L"\\\\?\\D:\\Q84.MEM"},
	    {L"\\\\?\\D:\\LOG", L"\\\\?\\D:\\LOG\\Q84.MEM"},
	    {L"\\\\?\\UNC\\srv\\share\\", L"\\\\?\\UNC\\srv\\share\\Q84.MEM"},
	    {L"\\\\.\\D:\\", L"\\\\?\\D:\\Q84.MEM"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(std::wstring(c.folder)));
		EXPECT_EQ(sys::win32::entry_in(c.folder, L"Q84.MEM"), c.path);
	}
}

TEST(EntryPath, AtADrivesRootNamesTheEntryWithOneBackslash)
{
	// The current folder as the program finds it: a drive's root, whose
	// full path already ends in a backslash.
	std::wstring was(MAX_PATH, L'\0');
	was.resize(GetCurrentDirectoryW(MAX_PATH, was.data()));
	ASSERT_FALSE(was.empty());
	ASSERT_NE(SetCurrentDirectoryW(L"Z:\\"), 0);
	std::wstring path = sys::entry_path(L"Q84.MEM");
	ASSERT_NE(SetCurrentDirectoryW(was.c_str()), 0);
	EXPECT_EQ(path, L"\\\\?\\Z:\\Q84.MEM");
}

TEST(HoldsOwnData, OnlyFilesThatAFilterKeepsAreFiles)
{
	struct Case {
		const char *name;
		std::uint32_t tag;
		bool file;
	} cases[] = {
	    {"cloud file", 0x9000001aU, true},
	    {"cloud file 1", 0x9000101aU, true},
	    {"cloud file F", 0x9000f01aU, true},
	    {"compressed (WOF)", 0x80000017U, true},
	    {"deduplicated", 0x80000013U, true},
	    {"single-instance (SIS)", 0x80000007U, true},
	    {"tiered by a file sync service", 0x8000001eU, true},
	    {"archived by a storage manager (HSM)", 0xc0000004U, true},
	    {"archived by a storage manager (HSM2)", 0x80000006U, true},
	    {"placeholder filled on first read", 0x80000015U, true},
	    {"symbolic link", 0xa000000cU, false},
	    {"junction or mount point", 0xa0000003U, false},
	    {"WSL link", 0xa000001dU, false},
	    {"WSL FIFO", 0x80000024U, false},
	    {"WSL character device", 0x80000025U, false},
	    {"WSL block device", 0x80000026U, false},
	    {"Unix socket", 0x80000023U, false},
	    {"NFS special file", 0x80000014U, false},
	    {"app execution alias", 0x8000001bU, false},
	    {"DFS entry", 0x8000000aU, false},
	    {"no tag", 0U, false},
	    {"not a cloud tag", 0x9000001bU, false},
	    {"a cloud tag of another kind", 0x9001001aU, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(sys::win32::holds_own_data(c.tag), c.file);
	}
}

TEST(OwnAttributes, AReparsePointCountsAsNoneOnlyWhereItHoldsTheData)
{
	constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
	constexpr DWORD archive = FILE_ATTRIBUTE_ARCHIVE;
	constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
	struct Case {
		const char *name;
		DWORD attrs;
		std::uint32_t tag;
		DWORD own;
	} cases[] = {
	    {"plain file", archive, 0U, archive},
	    {"cloud file", archive | reparse, 0x9000001aU, archive},
	    {"tiered file, read-only",
	     archive | reparse | FILE_ATTRIBUTE_READONLY, 0x8000001eU,
	     archive | FILE_ATTRIBUTE_READONLY},
	    {"symbolic link", archive | reparse, 0xa000000cU,
	     archive | reparse},
	    {"junction", folder | reparse, 0xa0000003U, folder | reparse},
	    // A cloud folder stays a folder.
	    {"cloud folder", folder | reparse, 0x9000001aU, folder},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(sys::win32::own_attributes(c.attrs, c.tag), c.own);
	}
}

TEST(Utf8Form, TellsUtf8FromTheAnsiCodePage)
{
	// Every name of the run is UTF-8 but the C runtime's argv[0], in the
	// ANSI code page (1252 here): each is shown with its own letters.
	struct Case {
		const char *name;
		std::string_view bytes;
		bool utf8;
	} cases[] = {
	    {"nothing", "", true},
	    {"ASCII with DEL", "Z:\\LOG\\a\x7f.exe", true},
	    {"u umlaut", "Pr\xc3\xbc", true},
	    {"lowest of two bytes", "\xc2\x80", true},
	    {"highest of two bytes", "\xdf\xbf", true},
	    {"lowest of three bytes", "\xe0\xa0\x80", true},
	    {"highest lead of three bytes", "\xef\xbf\xbd", true},
	    {"lowest of four bytes", "\xf0\x90\x80\x80", true},
	    {"highest of four bytes", "\xf4\x8f\xbf\xbf", true},
	    {"u umlaut in 1252", "Pr\xfc", false},
	    {"euro sign in 1252", "\x80", false},
	    {"overlong lead", "\xc1\xbf", false},
	    {"lead beyond U+10FFFF", "\xf5\x80\x80\x80", false},
	    {"lead at the end", "Pr\xc3", false},
	    {"three bytes cut short", "\xe2\x82", false},
	    {"lead before a letter", "\xc3(", false},
	    {"three bytes, the longer form of two", "\xe0\x80\x80", false},
	    {"three bytes, the highest below surrogates", "\xed\x9f\xbf", true},
	    {"three bytes, the highest longer form", "\xe0\x9f\xbf", false},
	    {"three bytes, the lowest surrogate", "\xed\xa0\x80", false},
	    {"three bytes, a surrogate", "\xed\xa1\xa1", false},
	    {"1251's small en and yi", "\xed\xb3\xbf", false},
	    {"four bytes, the longer form of three", "\xf0\x80\x80\x80", false},
	    {"four bytes, the highest longer form", "\xf0\x8f\xbf\xbf", false},
	    {"four bytes, past U+10FFFF", "\xf4\x91\x91\x91", false},
	    {"a byte below the continuations after a lead", "\xc3\x7f", false},
	    {"a byte above them", "\xc3\xc0", false},
	    {"the same as a third byte", "\xe2\x82\x7f", false},
	    {"and above", "\xe2\x82\xc0", false},
	    {"1252 capital A acute before nine of 0x80 to 0xbf",
	     "\xc1\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0\xb0", false},
	    // The name ends where its view does, whatever follows.
	    {"lead at the end of the name", std::string_view("\xc3\xbc", 1),
	     false},
	    {"name that ends before a lead", std::string_view("a\xc3(", 1),
	     true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(sys::win32::utf8_form(c.bytes), c.utf8);
	}
}

TEST(Manifest, TellsWindowsTheProgramTakesLongPaths)
{
	// Resource 1 of type RT_MANIFEST, which Windows reads at the start:
	// without it, a data folder deeper than 260 characters cannot be the
	// current folder, and the program starts elsewhere.
	std::wstring exe = sys::wide(JAHRFIX_EXE);
	HMODULE m = LoadLibraryExW(exe.c_str(), nullptr,
	                           LOAD_LIBRARY_AS_DATAFILE |
	                               LOAD_LIBRARY_AS_IMAGE_RESOURCE);
	ASSERT_NE(m, nullptr) << JAHRFIX_EXE;
	HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
	ASSERT_NE(r, nullptr) << "no manifest";
	HGLOBAL loaded = LoadResource(m, r);
	ASSERT_NE(loaded, nullptr);
	std::string manifest(static_cast<const char *>(LockResource(loaded)),
	                     SizeofResource(m, r));
	FreeLibrary(m);
	EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos)
	    << manifest;
	// Windows 10 and 11, which alone take long paths.
	EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
	          std::string::npos)
	    << manifest;
	EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos)
	    << manifest;
}

} // namespace
