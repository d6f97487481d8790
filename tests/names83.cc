// A folder seen through a file system that keeps names only as DOS does,
// the way the kernel's msdos driver takes them: every name given is made
// upper case, its part before the first dot cut to 8 characters, the part
// after it to 3, anything after a second dot dropped. So every name that
// a run makes for its new record ("Q84OS2.DAT.jahrfix-....tmp") is the
// record itself, and is taken. The files live in the folder BACKING,
// under the names so cut; everything else is passed through to them.
//
// names83 BACKING MOUNTPOINT [FUSE OPTIONS]   (-f keeps it in the
// foreground)
#define FUSE_USE_VERSION 31
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

int root = -1; // the folder BACKING

// One name as DOS keeps it.
std::string
dos_name(std::string_view name)
{
	if (name == "." || name == "..")
		return std::string(name);
	std::string_view base = name.substr(0, name.find('.'));
	std::string_view ext;
	if (base.size() < name.size()) {
		ext = name.substr(base.size() + 1);
		ext = ext.substr(0, ext.find('.'));
	}
	std::string out(base.substr(0, 8));
	if (!ext.empty()) {
		out += '.';
		out += ext.substr(0, 3);
	}
	for (char &c : out)
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
	return out;
}

// A path below the mount point as a path below BACKING, every name cut.
std::string
backing(const char *path)
{
	std::string out = ".";
	std::string_view rest(path);
	while (!rest.empty()) {
		std::string_view name = rest.substr(0, rest.find('/'));
		rest.remove_prefix(std::min(rest.size(), name.size() + 1));
		if (!name.empty())
			out += "/" + dos_name(name);
	}
	return out;
}

int
result(int r)
{
	return r < 0 ? -errno : r;
}

// The bytes read or written, at most a request's (which fits an int).
int
bytes(ssize_t n)
{
	return n < 0 ? -errno : static_cast<int>(n);
}

int
do_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
	if (fi != nullptr)
		return result(fstat(static_cast<int>(fi->fh), st));
	return result(
	    fstatat(root, backing(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int
do_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t /*offset*/,
           struct fuse_file_info * /*fi*/, enum fuse_readdir_flags /*flags*/)
{
	int d = openat(root, backing(path).c_str(), O_RDONLY | O_DIRECTORY);
	if (d < 0)
		return -errno;
	DIR *dir = fdopendir(d);
	if (dir == nullptr) {
		close(d);
		return -errno;
	}
	while (const struct dirent *e = readdir(dir))
		fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
	closedir(dir);
	return 0;
}

int
do_open(const char *path, struct fuse_file_info *fi)
{
	int d = openat(root, backing(path).c_str(), fi->flags);
	if (d < 0)
		return -errno;
	fi->fh = static_cast<uint64_t>(d);
	return 0;
}

int
do_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
	int d = openat(root, backing(path).c_str(), fi->flags | O_CREAT, mode);
	if (d < 0)
		return -errno;
	fi->fh = static_cast<uint64_t>(d);
	return 0;
}

int
do_read(const char * /*path*/, char *buf, size_t size, off_t at,
        struct fuse_file_info *fi)
{
	return bytes(pread(static_cast<int>(fi->fh), buf, size, at));
}

int
do_write(const char * /*path*/, const char *buf, size_t size, off_t at,
         struct fuse_file_info *fi)
{
	return bytes(pwrite(static_cast<int>(fi->fh), buf, size, at));
}

int
do_release(const char * /*path*/, struct fuse_file_info *fi)
{
	return result(close(static_cast<int>(fi->fh)));
}

int
do_fsync(const char * /*path*/, int /*datasync*/, struct fuse_file_info *fi)
{
	return result(fsync(static_cast<int>(fi->fh)));
}

int
do_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
	if (fi != nullptr)
		return result(ftruncate(static_cast<int>(fi->fh), size));
	int d = openat(root, backing(path).c_str(), O_WRONLY);
	if (d < 0)
		return -errno;
	int r = result(ftruncate(d, size));
	close(d);
	return r;
}

int
do_utimens(const char *path, const struct timespec tv[2],
           struct fuse_file_info *fi)
{
	if (fi != nullptr)
		return result(futimens(static_cast<int>(fi->fh), tv));
	return result(
	    utimensat(root, backing(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int
do_chmod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
	if (fi != nullptr)
		return result(fchmod(static_cast<int>(fi->fh), mode));
	return result(fchmodat(root, backing(path).c_str(), mode, 0));
}

int
do_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
	if (fi != nullptr)
		return result(fchown(static_cast<int>(fi->fh), uid, gid));
	return result(fchownat(root, backing(path).c_str(), uid, gid,
	                       AT_SYMLINK_NOFOLLOW));
}

int
do_unlink(const char *path)
{
	return result(unlinkat(root, backing(path).c_str(), 0));
}

int
do_mkdir(const char *path, mode_t mode)
{
	return result(mkdirat(root, backing(path).c_str(), mode));
}

int
do_rmdir(const char *path)
{
	return result(unlinkat(root, backing(path).c_str(), AT_REMOVEDIR));
}

int
do_rename(const char *from, const char *to, unsigned int flags)
{
	if (flags != 0)
		return -EINVAL;
	return result(
	    renameat(root, backing(from).c_str(), root, backing(to).c_str()));
}

int
do_statfs(const char * /*path*/, struct statvfs *st)
{
	return result(fstatvfs(root, st));
}

void *
do_init(struct fuse_conn_info * /*conn*/, struct fuse_config *cfg)
{
	// Every look at a name asks again: two names that are one file
	// here are never two in the kernel's cache.
	cfg->entry_timeout = 0;
	cfg->negative_timeout = 0;
	cfg->attr_timeout = 0;
	return nullptr;
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc < 3) {
		std::fprintf(stderr,
		             "usage: names83 BACKING MOUNTPOINT [OPTIONS]\n");
		return 2;
	}
	root = open(argv[1], O_RDONLY | O_DIRECTORY);
	if (root < 0) {
		std::perror(argv[1]);
		return 1;
	}
	struct fuse_operations ops {
	};
	ops.getattr = do_getattr;
	ops.readdir = do_readdir;
	ops.open = do_open;
	ops.create = do_create;
	ops.read = do_read;
	ops.write = do_write;
	ops.release = do_release;
	ops.fsync = do_fsync;
	ops.truncate = do_truncate;
	ops.utimens = do_utimens;
	ops.chmod = do_chmod;
	ops.chown = do_chown;
	ops.unlink = do_unlink;
	ops.mkdir = do_mkdir;
	ops.rmdir = do_rmdir;
	ops.rename = do_rename;
	ops.statfs = do_statfs;
	ops.init = do_init;
	// FUSE takes the arguments from the mount point on.
	argv[1] = argv[0];
	return fuse_main(argc - 1, argv + 1, &ops, nullptr);
}
