// The least that a careful run must do to the disk, for bench/replace-cost
// to measure jahrfix against: each table's stamp set through a handle
// opened for writing, then the record replaced as a careful save does it:
// a new file written and synced, renamed over the record, and the folder
// synced so that the rename is on the disk too. No listing, no settings
// file, no look at the old record, no sync of the file system.
//
// usage: replace_floor SECONDS RECORD TEXT TABLE...
//   (in the data folder; SECONDS: the stamp, seconds since 1970)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool
fail(const char *what, const std::string &name)
{
	std::fprintf(stderr, "replace_floor: %s %s: %s\n", what, name.c_str(),
	             std::strerror(errno));
	return false;
}

bool
stamp(const char *table, time_t seconds)
{
	int d = open(table, O_RDWR | O_CLOEXEC);
	if (d < 0)
		return fail("open", table);
	struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
	bool set = futimens(d, times) == 0;
	if (!set)
		fail("futimens", table);
	return close(d) == 0 && set;
}

bool
write_synced(const std::string &name, const char *text)
{
	int d =
	    open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (d < 0)
		return fail("create", name);
	size_t size = std::strlen(text);
	bool written =
	    write(d, text, size) == static_cast<ssize_t>(size) && fsync(d) == 0;
	if (!written)
		fail("write", name);
	return close(d) == 0 && written;
}

bool
folder_synced()
{
	int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (d < 0)
		return fail("open", ".");
	bool synced = fsync(d) == 0;
	if (!synced)
		fail("fsync", ".");
	return close(d) == 0 && synced;
}

bool
replace(const char *record, const char *text)
{
	std::string fresh = std::string(record) + ".new";
	if (!write_synced(fresh, text))
		return false;
	if (rename(fresh.c_str(), record) != 0)
		return fail("rename", fresh);
	return folder_synced();
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc < 4) {
		std::fprintf(
		    stderr,
		    "usage: replace_floor SECONDS RECORD TEXT TABLE...\n");
		return 2;
	}
	char *end = nullptr;
	time_t seconds = std::strtoll(argv[1], &end, 10);
	if (*end != '\0') {
		std::fprintf(stderr, "replace_floor: bad stamp %s\n", argv[1]);
		return 2;
	}
	for (int i = 4; i < argc; i++)
		if (!stamp(argv[i], seconds))
			return 1;
	return replace(argv[2], argv[3]) ? 0 : 1;
}
