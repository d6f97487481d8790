// Linux and other POSIX systems: what the console, the files and the
// record share.
#pragma once

#include <sys/stat.h>

namespace sys
{

// A file whose owner may not write it is read-only, as DOS sees it, even
// for root.
inline bool
writable(const struct stat &st)
{
	return (st.st_mode & S_IWUSR) != 0;
}

} // namespace sys
