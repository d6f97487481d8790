// The console and file services that jahrfix needs from the operating
// system. The program's own logic sees only this header; each system has
// a folder behind it (posix/, win32/) with one file per concern: the
// console (console.cc), the settings file, the listing and the stamps
// (files.cc), the record's steps (record.cc) and who may use a file, so
// that a new record is made what the old one is (security.cc); on
// Windows also the paths that name a folder's entries (paths.cc) and the
// rename by an open file (rename.cc).
//
// Texts of the program are written in code page 437, as the logbook's
// own DOS programs write them; write_text() shows them so that they read
// right on this system. Names (the program path, a table's name) are the
// system's own bytes and are shown as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// The settings file, opened for reading, or why not: absent when there is
// no settings file at all (nothing of that name, or something that is no
// file: a directory, a FIFO, a device), else it is there but cannot be
// read. Never blocks.
struct Opened {
	std::optional<File> file;
	bool absent = false;
};
Opened open_settings(const char *name);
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
// behind (see new_record_name), on whatever computer they ran.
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

// The record's steps. How they make up the record's replacement is the
// program's own rule (record.h); each step here does one thing the
// system's way and says how it went, in the one result type below.
enum class Result {
	done,
	// Not to be done here, and no other way left (a folder, a link, a
	// read-only record; an error that says nothing more).
	refused,
	// Refused to this user, or while another program holds the file: the
	// old record may still take the bytes in place.
	held,
	// The disk or the quota has no room for a new file or its bytes.
	no_room,
	// The name is taken.
	exists,
	// A new file cannot be made what the old record is.
	unsupported,
	// The bytes, or the run's work, could not be written out to the disk.
	not_written,
	// The record is not the file looked at before: another run has put
	// its own in its place, or it is gone.
	moved,
	// There is no record.
	absent,
};

// What a look at the old record saw, and a new file for the record, as
// the system keeps them: made and read only by the system's own steps. A
// new file that has not taken the record's place is removed with it.
struct Seen;
struct NewFile;
struct SeenGone {
	void operator()(Seen *s) const;
};
struct NewFileGone {
	void operator()(NewFile *n) const;
};
using OldRecord = std::unique_ptr<Seen, SeenGone>;
using NewRecord = std::unique_ptr<NewFile, NewFileGone>;

// Looks at the record `name` in the current directory: done, with what it
// is, for a plain writable file under that name; absent; refused for
// anything else (a folder, a link, a FIFO, a read-only record, even for
// root, as DOS leaves a read-only file).
Result look_at_record(const char *name, OldRecord &old);
// Removes a new record file that a run cut off midway left behind, on
// this computer or another that shares the folder, once it is a day old:
// no run takes that long. Nothing said where it stays.
void remove_leftover(const Table &t);
// Whether the folder takes a new file but neither a rename over the record
// nor the removal of what it took (an append-only folder on Linux).
bool append_only_folder();
// 64 bits from the system's random source, for the new file's name.
std::optional<std::uint64_t> random_bits();
// Makes a new file under `name`, never over anything that is there, made
// exactly what the old record is (its owner, group, mode, attributes and
// rights) where there is one: done; exists; held, no_room or refused where
// the folder takes no new file; unsupported where it cannot be made alike.
Result make_new(const std::string &name, const Seen *old, NewRecord &made);
// Writes the bytes into the new file and syncs them to the disk, so that
// no power cut after the rename leaves an empty record: done, no_room,
// not_written; or, where the system could only name the file now, what
// make_new() says.
Result write_new(NewRecord &made, std::string_view bytes);
// Puts the new file in the record's place in one step: whoever reads the
// record sees the old one or the new one, and every other name of the old
// file keeps its bytes. done; held where this user, another program's
// hold or the disk's room keeps it from the rename; not_written; refused.
Result put_in_place(NewRecord &made, const char *name);
// Writes the bytes over the old record itself, opened without creating or
// following anything, and only while it is still the plain file looked at
// with no other name, which could be a table's; synced. Never a mix of the
// new bytes and the old record's tail: a longer record is cut to the new
// length first and written only once the cut held, any other only
// written. done, refused, not_written; moved where it is not the file
// looked at any more.
Result write_in_place(const char *name, const Seen &old,
                      std::string_view bytes);
// The length of the file `name` in the current directory as the folder
// holds it now; none where it is no plain file or cannot be looked at.
std::optional<std::int64_t> length_of(const char *name);
// Once the record is in place: what the run changed (the tables' stamps
// too) written out to the disk where the system can, so that after status
// 0 a power cut leaves them new. done or not_written.
Result sync_written(const char *name);

} // namespace sys
