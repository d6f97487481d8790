// A second wine beside the suite's own, for the Windows cases of the
// settings file and the record that another user or another computer
// shows: wine_tests only, which gives it OTHER_PREFIX and SETPRIV.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "child.h"

// A second wine with a prefix and a server of its own, as on another
// computer that shares the data folder. It runs as root without the
// power to write or read where a mode forbids it (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH), as a user does: wine's server makes and opens the
// files, so it must lack it too, and so every start of this wine, the
// server's first among them, goes through setpriv.
inline constexpr const char *as_a_user =
    "--bounding-set=-dac_override,-dac_read_search";

inline Child
other_wine(std::vector<std::string> args)
{
	Child c;
	c.binary = SETPRIV;
	c.args = {as_a_user, "--", WINE_DIR "/wine64"};
	c.args.insert(c.args.end(), args.begin(), args.end());
	c.env = {"WINEPREFIX=" OTHER_PREFIX};
	return c;
}

// A program of that wine (wineserver, wine64), as a shell runs it, its
// output dropped: wineboot leaves programs behind that keep any pipe open.
inline int
other_wine_system(const std::string &what)
{
	// Quoted: the build folder may hold a blank (the test's own paths
	// hold no quote).
	std::string cmd =
	    std::string("WINEPREFIX='" OTHER_PREFIX "' '" SETPRIV "' ") +
	    as_a_user + " -- '" WINE_DIR "'/" + what + " >/dev/null 2>&1";
	return std::system(cmd.c_str());
}

// Its prefix is made on first use, like the suite's own; its server is
// started here and ended with the suite.
class OtherWine : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		other_wine_system("wineserver -k");
		other_wine_system("wineserver -w");
		mkdir(OTHER_PREFIX, 0755);
		// It shows names beginning with "." as Windows does, not
		// as hidden files.
		if (other_wine_system("wineserver -p") != 0 ||
		    other_wine_system("wine64 wineboot") != 0 ||
		    other_wine_system("wine64 reg add 'HKCU\\Software\\Wine' "
		                      "/v ShowDotFiles /d Y /f") != 0)
			FAIL() << "a second wine does not start here";
	}
	void TearDown() override { other_wine_system("wineserver -k"); }
};
inline const auto *const other_wine_env =
    ::testing::AddGlobalTestEnvironment(new OtherWine); // NOLINT
