// The record's rules, over a scripted stand-in for the system's steps: each
// row says what every step answers and which steps the rules must take,
// in their order. The same rules run on every system, and so do these
// rows: natively, on ARM and under wine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "sys.h"

using sys::Result;

namespace
{

// What each step answers, call by call; the last answer stands for every
// later call.
struct Script {
	// Each list starts as a single done, so a row names only the steps that go wrong, and a script
	// of {} is a run in which every step succeeds.
	std::vector<Result> look = {Result::done};
	std::vector<Result> make = {Result::done};
	std::vector<Result> write = {Result::done};
	std::vector<Result> put = {Result::done};
	std::vector<Result> in_place = {Result::done};
	std::vector<Result> sync = {Result::done};
	bool append_only = false;
	bool random = true;
	// The record's length when it is read back; none where it cannot be
	// opened.
	std::optional<std::int64_t> length = 16;
};

Script script;
// The steps taken, one word each, and which new files were left and
// which put in place.
std::string steps;

// Takes the answer at the index of this call and counts the call. With {exists, exists, done},
// calls 0 and 1 give exists, call 2 gives done, and call 3 is held to index 2 and gives done
// again. The list must hold at least one answer: for an empty one size() - 1 wraps round and the
// index is out of range.
Result
answer(const std::vector<Result> &answers, int &calls)
{
	auto i = static_cast<std::size_t>(calls++);
	return answers[std::min(i, answers.size() - 1)];
}

// Joins the words with single spaces and puts none before the first, because the test compares the
// whole text with the row's.
void
took(const std::string &step)
{
	steps += steps.empty() ? step : " " + step;
}

// One counter for each scripted step, so that the second answer of look is given at the second
// look, however many other steps came between.
struct Calls {
	int look = 0, make = 0, write = 0, put = 0, in_place = 0, sync = 0;
} calls;

} // namespace

// The stand-in for the system's steps.
namespace sys
{

struct Seen {
};
// placed tells the deleter whether the file has become the record or is still a file to be
// removed.
struct NewFile {
	bool placed = false;
};

void
SeenGone::operator()(Seen *s) const
{
	delete s; // NOLINT(cppcoreguidelines-owning-memory)
}

// The word "remove" comes from here and not from a step that is called: it is logged when the
// rules let go of a new file that was not put in place. A write answered with no_room therefore
// shows as "make write remove".
void
NewFileGone::operator()(NewFile *n) const
{
	if (n != nullptr && !n->placed)
		took("remove");
	delete n; // NOLINT(cppcoreguidelines-owning-memory)
}

// Nothing to close: the stand-in's files are none.
File::~File()
{
	handle_ = -1;
}

// Cannot fail here. A row that needs a failing close scripts it as the not_written answer of put.
bool
File::close()
{
	handle_ = -1;
	return true;
}

Opened
open_to_read(const char * /*name*/)
{
	took("read");
	if (!script.length)
		return {};
	return {File(0), false};
}

// Reads the optional without a check, so it may be called only after open_to_read has found a
// length. It logs no word; "read" stands for the open alone.
std::int64_t
file_length(const File & /*f*/)
{
	return *script.length;
}

// Sets old only when the answer is done. On any other answer old stays as the caller passed it, so
// a second look that finds the record absent does not clear what the first one found.
Result
look_at_record(const char * /*name*/, OldRecord &old)
{
	took("look");
	Result r = answer(script.look, calls.look);
	if (r == Result::done)
		old.reset(new Seen); // NOLINT(cppcoreguidelines-owning-memory)
	return r;
}

void
remove_leftover(const Table & /*t*/)
{
	took("leftover");
}

// Logs nothing, as random_bits does, so the rows do not fix when or how often the rules ask.
bool
append_only_folder()
{
	return script.append_only;
}

std::optional<std::uint64_t>
random_bits()
{
	if (!script.random)
		return std::nullopt;
	// Any fixed value will do, since make_new ignores the name it is given; a taken name is
	// scripted through the answers of make.
	return 0xaa;
}

Result
make_new(const std::string & /*name*/, const Seen * /*old*/, NewRecord &made)
{
	// Dropped before "make" is logged, so that an unplaced file still held here shows as "remove
	// make" and not the other way round.
	made.reset();
	took("make");
	Result r = answer(script.make, calls.make);
	// unsupported also leaves a file behind, one that was made but is not like the record, and so
	// its row expects "make remove in-place". After held, no_room, exists or refused there is no
	// file, and no "remove" may follow.
	if (r == Result::done || r == Result::unsupported)
		made.reset(
		    new NewFile); // NOLINT(cppcoreguidelines-owning-memory)
	return r;
}

// Leaves the new file unplaced whatever the answer, so that giving it up after a failed write logs
// "remove".
Result
write_new(NewRecord & /*made*/, std::string_view /*bytes*/)
{
	took("write");
	return answer(script.write, calls.write);
}

// Needs a made file, as it writes to it without a check for null.
Result
put_in_place(NewRecord &made, const char * /*name*/)
{
	took("put");
	Result r = answer(script.put, calls.put);
	// not_written counts as placed: the rename was done and only the close failed, so the file is
	// now the record and must not be removed. That row ends in "put", while held and refused are
	// followed by "remove".
	made->placed = r == Result::done || r == Result::not_written;
	return r;
}

// The answer moved means that the name no longer leads to the record that was looked at. The rows
// expect one more look after it, and a second moved ends in refused.
Result
write_in_place(const char * /*name*/, const Seen & /*old*/,
               std::string_view /*bytes*/)
{
	took("in-place");
	return answer(script.in_place, calls.in_place);
}

Result
sync_written(const char * /*name*/)
{
	took("sync");
	return answer(script.sync, calls.sync);
}

} // namespace sys

namespace
{

// Both the result and the steps must match: many rows share a result and differ only in the way to
// it.
struct Row {
	const char *name;
	Script script;
	Replaced want;
	const char *steps;
};

// Members left out of a script keep their defaults. Where make answers exists each time, the rows
// expect exactly 16 tries before the rules turn to the old record or, without one, refuse. In an
// append-only folder a single exists leads to a new look instead, as the record is made under its
// own name there.
const std::vector<Row> rows = {
    {"a new file alike, renamed over the record",
     {},
     Replaced::done,
     "look leftover make write put sync read"},
    {"no record yet: a new file",
     {.look = {Result::absent}},
     Replaced::done,
     "look leftover make write put sync read"},
    {"the record is no plain writable file",
     {.look = {Result::refused}},
     Replaced::refused,
     "look"},

    // The new file cannot be made.
    {"no new file for this user: in place",
     {.make = {Result::held}},
     Replaced::done,
     "look leftover make in-place sync read"},
    {"no new file for this user and no record",
     {.look = {Result::absent}, .make = {Result::held}},
     Replaced::refused,
     "look leftover make"},
    {"a full disk at the new file: in place",
     {.make = {Result::no_room}},
     Replaced::done,
     "look leftover make in-place sync read"},
    {"a full disk at the new file and no record",
     {.look = {Result::absent}, .make = {Result::no_room}},
     Replaced::refused,
     "look leftover make"},
    {"no new file alike: it goes, the record is written in place",
     {.make = {Result::unsupported}},
     Replaced::done,
     "look leftover make remove in-place sync read"},
    {"a name taken: the next",
     {.make = {Result::exists, Result::exists, Result::done}},
     Replaced::done,
     "look leftover make make make write put sync read"},
    {"every name taken, as where names are cut to 8.3: in place",
     {.make = {Result::exists}},
     Replaced::done,
     "look leftover make make make make make make make make make make "
     "make make make make make make in-place sync read"},
    {"every name taken and no record",
     {.look = {Result::absent}, .make = {Result::exists}},
     Replaced::refused,
     "look leftover make make make make make make make make make make "
     "make make make make make make"},
    {"an error that says nothing more",
     {.make = {Result::refused}},
     Replaced::refused,
     "look leftover make"},
    {"no random source", {.random = false}, Replaced::refused, "look leftover"},

    // The new file cannot be written.
    {"a full disk for the new bytes: in place",
     {.write = {Result::no_room}},
     Replaced::done,
     "look leftover make write remove in-place sync read"},
    {"a full disk for the new bytes and no record",
     {.look = {Result::absent}, .write = {Result::no_room}},
     Replaced::not_written,
     "look leftover make write remove"},
    {"the new bytes not written: the old record stands",
     {.write = {Result::not_written}},
     Replaced::not_written,
     "look leftover make write remove"},
    {"its name taken once it is written: the next",
     {.write = {Result::exists, Result::done}},
     Replaced::done,
     "look leftover make write remove make write put sync read"},

    // The new file cannot be put in place.
    {"the rename refused to this user or held: in place",
     {.put = {Result::held}},
     Replaced::done,
     "look leftover make write put remove in-place sync read"},
    {"the rename held and no record",
     {.look = {Result::absent}, .put = {Result::held}},
     Replaced::refused,
     "look leftover make write put remove"},
    {"the rename refused for good",
     {.put = {Result::refused}},
     Replaced::refused,
     "look leftover make write put remove"},
    {"renamed, but its close finds it not written",
     {.put = {Result::not_written}},
     Replaced::not_written,
     "look leftover make write put"},

    // Written in place.
    {"in place, not written",
     {.make = {Result::held}, .in_place = {Result::not_written}},
     Replaced::not_written,
     "look leftover make in-place"},
    {"in place, refused (locked, a second name)",
     {.make = {Result::held}, .in_place = {Result::refused}},
     Replaced::refused,
     "look leftover make in-place"},
    {"another run's record put in place meanwhile: looked at once more",
     {.make = {Result::held}, .in_place = {Result::moved, Result::done}},
     Replaced::done,
     "look leftover make in-place look make in-place sync read"},
    {"replaced meanwhile once more: refused",
     {.make = {Result::held}, .in_place = {Result::moved}},
     Replaced::refused,
     "look leftover make in-place look make in-place"},
    {"taken away before the in-place write: made anew",
     {.look = {Result::done, Result::absent},
      .make = {Result::held, Result::done},
      .in_place = {Result::moved}},
     Replaced::done,
     "look leftover make in-place look make write put sync read"},

    // Once it is in place.
    {"the run's work not written out",
     {.sync = {Result::not_written}},
     Replaced::not_written,
     "look leftover make write put sync"},
    {"a record that reads back longer than written",
     {.length = 21},
     Replaced::not_written,
     "look leftover make write put sync read"},
    {"a record that cannot be read back",
     {.length = std::nullopt},
     Replaced::not_written,
     "look leftover make write put sync read"},

    // A folder that takes new files but no rename.
    {"append-only, with a record: in place",
     {.append_only = true},
     Replaced::done,
     "look leftover in-place sync read"},
    {"append-only, no record: made under its own name",
     {.look = {Result::absent}, .append_only = true},
     Replaced::done,
     "look leftover make write put sync read"},
    {"append-only, made by another run meanwhile: written in place",
     {.look = {Result::absent, Result::done},
      .make = {Result::exists},
      .append_only = true},
     Replaced::done,
     "look leftover make look in-place sync read"},
    {"append-only, no room for the new record",
     {.look = {Result::absent}, .make = {Result::no_room}, .append_only = true},
     Replaced::refused,
     "look leftover make"},
    {"append-only, its bytes not written for want of room",
     {.look = {Result::absent},
      .write = {Result::no_room},
      .append_only = true},
     Replaced::not_written,
     "look leftover make write remove"},
};

TEST(RecordRules, EachAnswerOfTheSystemLeadsToItsSteps)
{
	// Its content does not matter, since remove_leftover ignores the table; one table gives one
	// "leftover" in the log.
	const sys::Table leftover{};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		// Script, log and counters are shared by all rows and must be set anew before each call.
		// With old counters, a row scripted {exists, exists, done} could begin at done and never
		// see a taken name.
		script = row.script;
		steps.clear();
		calls = {};
		// The text is 16 characters long, which is the default length read back; the row with 21
		// thus stands for a record with a tail left on it.
		Replaced got = replace_record("Q84OS2.DAT", "24.12.1999 18:05",
		                              {&leftover, 1});
		// Both checks are EXPECT and not ASSERT, so a wrong result still shows the steps taken and
		// the later rows still run.
		EXPECT_EQ(got, row.want);
		EXPECT_EQ(steps, row.steps);
	}
}

} // namespace
