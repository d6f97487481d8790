// The console and file services that jahrfix needs from the operating
// system. The program's own logic sees only this header; each system has
// a folder behind it (posix/, win32/) with one file per concern: the
// console (console.cc), the settings file, the listing and the stamps
// (files.cc), and the record file (record.cc); on Windows also the paths
// that name a folder's entries (paths.cc) and who may use a file
// (security.cc).
//
// Texts of the program are written in code page 437, as the logbook's
// own DOS programs write them; write_text() shows them so that they read
// right on this system. Names (the program path, a table's name) are the
// system's own bytes and are shown as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ftime.h"

namespace sys
{

// Makes sure that standard input, output and error are open, on the null
// device where the caller closed them, so that no file of the run can take
// their place and receive a text or be read as the keyboard; and that a
// text written to a reader that has gone (a closed pipe) fails as a
// console that cannot be written to, and ends nothing. False when that
// cannot be done.
bool guard_standard_streams();

// The program path and the arguments, as write_name() shows them and the
// file functions take them.
std::vector<std::string> arguments(int argc, char *argv[]);

enum class Stream { out, err };

void write_text(Stream s, std::string_view cp437);
void write_name(Stream s, std::string_view name);

// Blanks the screen and homes the cursor; nothing when the output is not
// a screen.
void clear_screen();
// One key, without echo and without ENTER.
void key_wait();
// One character of standard input: on a console, the line up to ENTER.
void line_wait();

// An open file, closed when it goes out of scope.
class File
{
      public:
	explicit File(std::intptr_t handle) : handle_(handle) {}
	File(const File &) = delete;
	File &operator=(const File &) = delete;
	File(File &&other) noexcept : handle_(other.handle_)
	{
		other.handle_ = -1;
	}
	File &operator=(File &&) = delete;
	~File();

	[[nodiscard]] std::intptr_t handle() const { return handle_; }
	// Closes now; false when the system reports that the file's data
	// could not be written out.
	bool close();

      private:
	std::intptr_t handle_;
};

// A file, the settings file or the record as written, opened for
// reading, or why not: absent when there is no such file at all (nothing
// of that name, or something that is no file: a directory, a FIFO, a
// device), else it is there but cannot be read. Never blocks.
struct Opened {
	std::optional<File> file;
	bool absent = false;
};
Opened open_to_read(const char *name);
// The file's own stamp, in local time.
std::optional<Ftime> get_stamp(const File &f);
// Length in bytes, or -1.
std::int64_t file_length(const File &f);
// Reads the bytes from offset on into the block, until it is full or the
// file ends; the count read, fewer only at the file's end. None when the
// system reports an error: a read that fails is no end of the file.
std::optional<std::size_t> read_at(const File &f, std::uint64_t offset,
                                   std::span<unsigned char> block);

// A table's name as the directory listed it, in the system's own form,
// and what the listing said of the entry, so that opening it needs no
// second look.
struct Table {
	std::filesystem::path::string_type name;
	std::uint32_t listed = 0;
};
// The table's name as write_name() takes it.
std::string shown_name(const Table &t);
// The current directory, listed once before anything is read. The names
// of the settings file and the record as the folder spells them: the
// first entry in the listing's order whose name DOS takes for `settings`
// or `record` (same_to_dos), as the emulator finds them; none where the
// listing holds none. Windows finds a name whatever its case, and gives
// each as it is asked for. The tables ("*.dbf"), in the listing's order:
// no directories and no hidden files, everything else. Not complete when
// the listing failed partway: the entries before the failure are there.
// Beside them, the new files for the record that runs cut off midway left
// behind (see replace_file), on whatever computer they ran.
struct Listing {
	std::optional<std::string> settings;
	std::optional<std::string> record;
	std::vector<Table> tables;
	std::vector<Table> leftovers;
	bool complete = true;
};
Listing list_folder(std::string_view settings, std::string_view record);
// A table, for reading and writing: only a writable regular file, never
// through a link.
std::optional<File> open_table(const Table &t);
// A file's last write time as the system keeps it.
struct Stamp {
	std::int64_t value = 0;
};
// The local time ft as the system's stamp; none where that local time
// does not exist (the hour that the clock skips for daylight saving).
std::optional<Stamp> system_stamp(const Ftime &ft);
// Sets the file's last write time, its access time kept, and reads it
// back: false when the system refuses, or answers "done" and the file
// does not have it to the second.
bool set_stamp(const File &f, Stamp t);

enum class Replaced {
	done,
	// The old file is no plain file, is read-only, or has a second name
	// where only an in-place write could replace it; or no new file
	// could be made or put in its place.
	refused,
	// The new bytes, or the run's work, could not be written out to the
	// disk (a disk that reports an error, a share gone, a full disk where
	// the old file takes nothing in place). Replaced by a new file that
	// was not written, it is gone again and the old one stands; written
	// in place, the old file is the old bytes, cut short or not, or the
	// new ones, never a mix.
	not_written,
};
// Replaces the file `name` in the current directory by one that holds
// bytes, as careful editors save a file. Where a new file can be made
// exactly what the old one was (its owner, group, mode and attributes),
// it is made under a name of its own (new_record_name), written, synced to
// the disk and renamed over the old one in one step: whoever reads it sees
// the old bytes or the new, after a power cut too, and every other name of
// the old file keeps its bytes. Otherwise, and where the folder refuses a
// new file or the rename or the disk has no room for it, the old file
// itself is written and synced, never mixed, but only while it has no
// other name, never through a link. Once it is in place, the file system's
// pending changes (the tables' stamps) are written out to the disk where
// the system can. Where another run replaced the file meanwhile, looks
// again once. Before that, removes those of the leftovers that are a day
// old.
Replaced replace_file(const char *name, std::string_view bytes,
                      std::span<const Table> leftovers);

} // namespace sys
