// Linux and other POSIX systems: who may use a file, as its owner, group,
// mode, ACL and label say, so that a new record takes the old one's place
// only where it can be made exactly what the old one is.
#include "posix/internal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <sys/xattr.h>

namespace sys
{

namespace
{

// Whether a list of extended attribute names, as llistxattr() gives it,
// holds nothing but the SELinux label, which the system gives every new
// file from its folder. Any other (an ACL among them) a new file would
// lack or have anew.
bool
only_label(const char *names, ssize_t n)
{
	if (n < 0)
		return errno == ENOTSUP;
	std::string_view rest(names, static_cast<std::size_t>(n));
	while (!rest.empty()) {
		std::string_view one = rest.substr(0, rest.find('\0'));
		if (one != "security.selinux")
			return false;
		rest.remove_prefix(std::min(rest.size(), one.size() + 1));
	}
	return true;
}

// A file's SELinux label: empty where it has none or the file system
// keeps none, none where it cannot be read.
std::optional<std::string>
label_of(ssize_t n, const char *value)
{
	if (n >= 0)
		return std::string(value, static_cast<std::size_t>(n));
	if (errno == ENODATA || errno == ENOTSUP)
		return std::string();
	return std::nullopt;
}

} // namespace

bool
can_be_made_alike(const char *name, const struct stat &old)
{
	if (geteuid() != 0 && geteuid() != old.st_uid)
		return false;
	std::array<char, 1024> names{};
	return only_label(names.data(),
	                  llistxattr(name, names.data(), names.size()));
}

bool
made_alike(int d, const struct stat &old)
{
	struct stat st {
	};
	if (fstat(d, &st) != 0)
		return false;
	// The owner first: a change of owner clears the set-id bits.
	if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
	    fchown(d, old.st_uid, old.st_gid) != 0)
		return false;
	if (fchmod(d, old.st_mode & 07777) != 0 || fstat(d, &st) != 0)
		return false;
	// Nor an ACL that the folder hands down to every new file.
	std::array<char, 1024> names{};
	return st.st_uid == old.st_uid && st.st_gid == old.st_gid &&
	       (st.st_mode & 07777) == (old.st_mode & 07777) &&
	       only_label(names.data(),
	                  flistxattr(d, names.data(), names.size()));
}

bool
same_label(const char *record, int d)
{
	constexpr const char *selinux = "security.selinux";
	std::array<char, 256> old{};
	std::array<char, 256> now{};
	auto a = label_of(lgetxattr(record, selinux, old.data(), old.size()),
	                  old.data());
	auto b =
	    label_of(fgetxattr(d, selinux, now.data(), now.size()), now.data());
	return a && b && *a == *b;
}

} // namespace sys
