// Replays a device-mapper write log (the log-writes target's) onto a copy
// of the disk as it was before the log began, for the crash cases of the
// virtual machine. The log: its first sector a header (magic, version,
// number of entries, sector size), then one entry after another, each a
// sector of its own (where it is, how many sectors, its flags and, for a
// mark, the mark's text after it) and the sectors written, in the order
// in which they reached the disk rather than its cache.
//
//   replay states LOG [writes]
//     one line for each state a power cut can leave: after each entry
//     that is a cache flush or a write past the cache, the entry's number
//     (the first entry is 1), and a mark's own line, "mark N TEXT"; with
//     "writes", after every write too (the cache written out in the
//     order the log holds, and cut anywhere)
//   replay apply LOG DEVICE FROM TO
//     writes entries FROM+1 to TO onto DEVICE (a discarded range as
//     zeros), so that DEVICE goes from the state after FROM to that
//     after TO
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr std::uint64_t log_magic = 0x6a736677736872;
constexpr std::uint64_t flush_flag = 1U << 0;
constexpr std::uint64_t fua_flag = 1U << 1;
constexpr std::uint64_t discard_flag = 1U << 2;
constexpr std::uint64_t mark_flag = 1U << 3;
// Positions in the log are counted in these, whatever the disk's sector.
constexpr std::uint64_t unit = 512;

struct Entry {
	std::uint64_t sector;
	std::uint64_t count;
	std::uint64_t flags;
	std::uint64_t data_len;
	std::uint64_t at; // the entry's own sector, in bytes into the log
};

struct Log {
	int fd = -1;
	std::uint32_t sector_size = 0;
	std::uint64_t entries = 0;
};

// The little-endian number of n bytes at p.
std::uint64_t
le(const unsigned char *p, int n)
{
	std::uint64_t v = 0;
	for (int i = n; i-- > 0;)
		v = v << 8 | p[i];
	return v;
}

bool
read_at(int fd, void *buf, std::size_t n, std::uint64_t at)
{
	auto *p = static_cast<char *>(buf);
	while (n > 0) {
		ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
		if (got <= 0)
			return false;
		p += got;
		n -= static_cast<std::size_t>(got);
		at += static_cast<std::uint64_t>(got);
	}
	return true;
}

bool
write_at(int fd, const void *buf, std::size_t n, std::uint64_t at)
{
	const auto *p = static_cast<const char *>(buf);
	while (n > 0) {
		ssize_t put = pwrite(fd, p, n, static_cast<off_t>(at));
		if (put <= 0)
			return false;
		p += put;
		n -= static_cast<std::size_t>(put);
		at += static_cast<std::uint64_t>(put);
	}
	return true;
}

bool
open_log(const char *path, Log &log)
{
	log.fd = open(path, O_RDONLY | O_CLOEXEC);
	unsigned char head[28];
	if (log.fd < 0 || !read_at(log.fd, head, sizeof head, 0))
		return false;
	if (le(head, 8) != log_magic || le(head + 8, 8) != 1) {
		std::fprintf(stderr, "replay: %s is no write log\n", path);
		return false;
	}
	log.entries = le(head + 16, 8);
	log.sector_size = static_cast<std::uint32_t>(le(head + 24, 4));
	if (log.sector_size < unit || log.sector_size % unit != 0) {
		std::fprintf(stderr, "replay: sector size %u\n",
		             log.sector_size);
		return false;
	}
	return true;
}

// Every entry's head; the data stays in the log until it is written.
bool
read_entries(const Log &log, std::vector<Entry> &out)
{
	std::uint64_t at = log.sector_size;
	for (std::uint64_t i = 0; i < log.entries; i++) {
		unsigned char head[32];
		if (!read_at(log.fd, head, sizeof head, at))
			return false;
		Entry e{le(head, 8), le(head + 8, 8), le(head + 16, 8),
		        le(head + 24, 8), at};
		out.push_back(e);
		at += log.sector_size;
		// A discard and a mark have no sectors of data in the log.
		if ((e.flags & (discard_flag | mark_flag)) == 0)
			at += e.count * log.sector_size;
	}
	return true;
}

std::string
mark_text(const Log &log, const Entry &e)
{
	std::string text(
	    std::min<std::uint64_t>(e.data_len, log.sector_size - 32), '\0');
	if (!read_at(log.fd, text.data(), text.size(), e.at + 32))
		return "?";
	return text;
}

int
list_states(const Log &log, const std::vector<Entry> &entries, bool writes)
{
	for (std::size_t i = 0; i < entries.size(); i++) {
		const Entry &e = entries[i];
		if (e.flags & mark_flag)
			std::printf("mark %zu %s\n", i + 1,
			            mark_text(log, e).c_str());
		else if (e.flags & (flush_flag | fua_flag) ||
		         (writes && e.count > 0))
			std::printf("%zu\n", i + 1);
	}
	return std::fflush(stdout) == 0 ? 0 : 1;
}

bool
apply_one(const Log &log, const Entry &e, int dev)
{
	if (e.flags & mark_flag || e.count == 0)
		return true;
	std::vector<char> data(e.count * log.sector_size);
	std::uint64_t to = e.sector * log.sector_size;
	if ((e.flags & discard_flag) == 0 &&
	    !read_at(log.fd, data.data(), data.size(), e.at + log.sector_size))
		return false;
	return write_at(dev, data.data(), data.size(), to);
}

int
apply(const Log &log, const std::vector<Entry> &entries, const char *device,
      std::uint64_t from, std::uint64_t to)
{
	if (from > to || to > entries.size()) {
		std::fprintf(stderr, "replay: the log has %zu entries\n",
		             entries.size());
		return 2;
	}
	int dev = open(device, O_WRONLY | O_CLOEXEC);
	if (dev < 0) {
		std::perror(device);
		return 1;
	}
	for (std::uint64_t i = from; i < to; i++) {
		if (!apply_one(log, entries[i], dev)) {
			std::fprintf(stderr, "replay: entry %llu: %s\n",
			             static_cast<unsigned long long>(i) + 1,
			             std::strerror(errno));
			return 1;
		}
	}
	// On the device before the state is looked at through it.
	if (fsync(dev) != 0 || close(dev) != 0) {
		std::perror(device);
		return 1;
	}
	return 0;
}

} // namespace

int
main(int argc, char **argv)
{
	std::string_view what = argc > 1 ? argv[1] : "";
	bool writes = argc == 4 && std::string_view(argv[3]) == "writes";
	bool states = what == "states" && (argc == 3 || writes);
	if (!states && (what != "apply" || argc != 6)) {
		std::fprintf(stderr,
		             "usage: replay states LOG [writes]\n"
		             "       replay apply LOG DEVICE FROM TO\n");
		return 2;
	}
	Log log;
	std::vector<Entry> entries;
	if (!open_log(argv[2], log) || !read_entries(log, entries)) {
		std::fprintf(stderr, "replay: cannot read the log %s\n",
		             argv[2]);
		return 1;
	}
	if (states)
		return list_states(log, entries, writes);
	return apply(log, entries, argv[3], std::strtoull(argv[4], nullptr, 10),
	             std::strtoull(argv[5], nullptr, 10));
}
