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

// Whether a new file can be made exactly what the old record `name` is:
// its owner, group and mode, which only root or the record's owner may
// give it, and no ACL or extended attribute but the SELinux label.
bool can_be_made_alike(const char *name, const struct stat &old);
// Gives the new file d the old record's owner, group and mode, so that
// whoever could read or replace the record still can; false where the
// system gives it something else (an ACL that the folder hands down).
bool made_alike(int d, const struct stat &old);
// Whether the new file d has the label of the old record: a new file gets
// the folder's (a Samba share's record labelled for the share would lose
// its label), where the old file written in place keeps its own.
bool same_label(const char *record, int d);

} // namespace sys
