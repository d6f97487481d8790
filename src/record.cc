// The record file: which of the system's steps replace it, in which order,
// and what each result leads to.
#include "record.h"

#include <string>

#include "record_name.h"

namespace
{

using sys::Result;

// New names to try for the new file: another run's new file of the same
// name, however unlikely, is never touched; but not for ever, where a file
// system cuts names to 8.3 and makes them all one.
constexpr int name_tries = 16;

// Whether the record is a file of as many bytes as were written: a file
// system can answer "done" to a cut it did not make (fusefat keeps a
// longer record's old tail). Its bytes are not compared: another run on
// the folder (another computer's) may have put its own in place since.
bool
reads_back(const char *name, std::string_view bytes)
{
	sys::Opened opened = sys::open_to_read(name);
	return opened.file && sys::file_length(*opened.file) ==
	                          static_cast<std::int64_t>(bytes.size());
}

// A new file under `name`, made alike and written; what the step that
// stopped said.
Result
new_file(const std::string &name, const sys::Seen *old, std::string_view bytes,
         sys::NewRecord &made)
{
	Result r = sys::make_new(name, old, made);
	if (r != Result::done)
		return r;
	r = sys::write_new(made, bytes);
	// Bytes that found no room: without an old record there is nothing
	// to take them in place.
	return r == Result::no_room && old == nullptr ? Result::not_written : r;
}

// The new record under a name of its own, written, synced and put in the
// record's place; what the last step said.
Result
by_new_file(const char *name, std::string_view bytes, const sys::Seen *old)
{
	sys::NewRecord made;
	Result r = Result::exists;
	for (int tries = 0; tries < name_tries && r == Result::exists;
	     tries++) {
		auto bits = sys::random_bits();
		if (!bits)
			return Result::refused;
		r = new_file(new_record_name(name, *bits), old, bytes, made);
	}
	return r == Result::done ? sys::put_in_place(made, name) : r;
}

// Where the folder takes a new file but no rename or removal: the old
// record is written, and where there is none, a new one made under its
// own name, never over another run's record made meanwhile.
Result
in_append_only_folder(const char *name, std::string_view bytes,
                      const sys::Seen *old)
{
	if (old != nullptr)
		return sys::write_in_place(name, *old, bytes);
	sys::NewRecord made;
	Result r = new_file(name, nullptr, bytes, made);
	if (r == Result::done)
		r = sys::put_in_place(made, name);
	switch (r) {
	case Result::done:
	case Result::not_written:
		return r;
	case Result::exists:
		return Result::moved;
	default:
		return Result::refused;
	}
}

// Puts the record in place, from a look at what it is now; before that,
// removes those of the leftovers that are a day old.
Result
replace_once(const char *name, std::string_view bytes,
             std::span<const sys::Table> leftovers)
{
	sys::OldRecord old;
	if (sys::look_at_record(name, old) == Result::refused)
		return Result::refused;
	for (const sys::Table &t : leftovers)
		sys::remove_leftover(t);
	if (sys::append_only_folder())
		return in_append_only_folder(name, bytes, old.get());
	Result r = by_new_file(name, bytes, old.get());
	switch (r) {
	case Result::done:
	case Result::not_written:
	case Result::refused:
		return r;
	default:
		// Held, no room, every name taken, no new file alike: the old
		// record takes the bytes in its own blocks, as DOS writes it.
		return old ? sys::write_in_place(name, *old, bytes)
		           : Result::refused;
	}
}

} // namespace

Replaced
replace_record(const char *name, std::string_view bytes,
               std::span<const sys::Table> leftovers)
{
	Result r = replace_once(name, bytes, leftovers);
	// Another run (another user's, which may not make the new file)
	// replaced the record between the look and the write: a look at the
	// record it made, once, decides.
	if (r == Result::moved)
		r = replace_once(name, bytes, {});
	if (r == Result::done)
		r = sys::sync_written(name);
	if (r == Result::done && !reads_back(name, bytes))
		r = Result::not_written;
	switch (r) {
	case Result::done:
		return Replaced::done;
	case Result::not_written:
		return Replaced::not_written;
	default:
		return Replaced::refused;
	}
}
