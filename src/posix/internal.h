// Linux and other POSIX systems: what the console, the files and the
// record share.
#pragma once

#include <cerrno>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace sys
{

// A file whose owner may not write it is read-only, as DOS sees it, even
// for root.
inline bool
writable(const struct stat &st)
{
	return (st.st_mode & S_IWUSR) != 0;
}

// Writes all the bytes, again where a signal broke the write off; false
// where the system refuses the rest.
inline bool
write_all(int d, std::string_view bytes)
{
	while (!bytes.empty()) {
		ssize_t n = ::write(d, bytes.data(), bytes.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		bytes.remove_prefix(static_cast<std::size_t>(n));
	}
	return true;
}

} // namespace sys
