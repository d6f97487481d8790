// jahrfix: gives every table of the logbook's data directory the date
// that the settings file Q84.MEM holds, and records it in Q84OS2.DAT.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>

#include "record.h"
#include "search.h"
#include "stamp.h"
#include "sys.h"
#include "texts.h"

namespace
{

constexpr const char *settings_name = "Q84.MEM";
constexpr const char *record_name = "Q84OS2.DAT";
// What is read of the settings file at a time: small enough to stay in the
// cache while it is swept.
constexpr std::size_t piece = std::size_t{256} << 10U;

// Writes a text, each "%s" in it replaced by the next of args.
void
say(sys::Stream s, std::string_view text,
    std::initializer_list<std::string_view> args)
{
	const std::string_view *arg = args.begin();
	for (;;) {
		std::size_t mark = text.find("%s");
		sys::write_text(s, text.substr(0, mark));
		if (mark == std::string_view::npos || arg == args.end())
			return;
		sys::write_name(s, *arg++);
		text.remove_prefix(mark + 2);
	}
}

enum class Outcome { no_settings, unreadable, no_memory, not_found, found };

struct FreeBlock {
	void operator()(unsigned char *p) const { std::free(p); }
};

// What sweeping the settings file gave: the hit, if any; or a read that
// failed, which is no end of the file and leaves nothing to go by.
struct Swept {
	bool read = true;
	std::optional<Treffer> hit;
};

// Reads the settings file into the block from its end, a piece at a time
// into its place, and sweeps each piece while it is still in the cache;
// reading stops at the first year's hit.
Swept
read_and_sweep(const sys::File &f, std::span<unsigned char> block,
               std::string_view jahr, std::string_view zweitjahr)
{
	Sweep sweep(block, jahr, zweitjahr);
	for (std::size_t to = block.size();;) {
		std::size_t from = to > piece ? to - piece : 0;
		auto got =
		    sys::read_at(f, from, block.subspan(from, to - from));
		if (!got)
			return {false, std::nullopt};
		// The file has shrunk since its length was taken: only what
		// was really read is searched.
		if (*got < to - from)
			sweep =
			    Sweep(block.first(from + *got), jahr, zweitjahr);
		if (sweep.feed(from))
			return {true, sweep.result()};
		to = from;
	}
}

Outcome
find_zeitangabe(const char *settings, const char *argument, Zeitangabe &z)
{
	sys::Opened opened = sys::open_settings(settings);
	if (!opened.file)
		return opened.absent ? Outcome::no_settings
		                     : Outcome::unreadable;
	auto &stream = opened.file;
	auto ft = sys::get_stamp(*stream);
	std::int64_t laenge = sys::file_length(*stream);
	if (!ft || laenge < 0)
		return Outcome::unreadable;
	if (static_cast<std::uint64_t>(laenge) >= SIZE_MAX)
		return Outcome::no_memory;
	auto size = static_cast<std::size_t>(laenge);
	std::unique_ptr<unsigned char, FreeBlock> block(
	    static_cast<unsigned char *>(std::malloc(size + 1)));
	if (!block)
		return Outcome::no_memory;

	std::array<char, 5> jahr{};
	std::snprintf(jahr.data(), jahr.size(), "%04u", ft->ft_year() + 1980);
	Swept swept = read_and_sweep(*stream, {block.get(), size}, jahr.data(),
	                             second_year(jahr.data(), argument));
	stream.reset();
	if (!swept.read)
		return Outcome::unreadable;
	auto &t = swept.hit;
	if (!t)
		return Outcome::not_found;
	z.tagpuffer = t->tagpuffer;
	z.monatpuffer = t->monatpuffer;
	z.jahrpuffer = t->jahrpuffer;
	std::snprintf(z.stunde.data(), z.stunde.size(), "%02u", ft->ft_hour());
	std::snprintf(z.minute.data(), z.minute.size(), "%02u", ft->ft_min());
	return Outcome::found;
}

// The logbook's own "h..." (a capital H is a year), and every switch that
// Linux, DOS and Windows users type ("-h", "--version", "/?", and also a
// path such as "/daten/logbuch"): a text that begins with "-" or "/" has
// a value of 0 or below, so it could never be found as a year, and taken
// for one it would only lose the 1996 of a run without an argument.
bool
asks_for_help(std::string_view arg)
{
	return arg.starts_with('h') || arg.starts_with('-') ||
	       arg.starts_with('/');
}

int
fatal(std::string_view text, const char *prog)
{
	say(sys::Stream::out, text, {prog});
	sys::key_wait();
	return 1;
}

// Stamps the tables; whether anything was warned of.
bool
stamp_tables(const Zeitangabe &z, sys::Listing &listing, const char *prog)
{
	bool error = false;
	// In the order of their names (bytes; on Windows UTF-16 code units),
	// whatever order the directory keeps.
	std::ranges::sort(listing.tables, {}, &sys::Table::name);
	// One stamp for every table, converted once; a date or time that the
	// calendar or the clock lacks is none.
	Ftime filet = build_filet(z);
	std::optional<sys::Stamp> stamp;
	if (names_real_time(filet))
		stamp = sys::system_stamp(filet);
	for (const sys::Table &t : listing.tables) {
		auto fz = sys::open_table(t);
		bool stamped = fz && stamp && sys::set_stamp(*fz, *stamp);
		// Closed before anything is said, whatever the console is.
		fz.reset();
		if (stamped)
			continue;
		say(sys::Stream::err, text::protected_file,
		    {prog, sys::shown_name(t)});
		error = true;
	}
	// A listing that broke off leaves tables unstamped: the user is told
	// as if there were none, and the record is still written.
	if (listing.tables.empty() || !listing.complete) {
		say(sys::Stream::err, text::no_tables, {prog});
		error = true;
	}
	return error;
}

// How the run ends once the record is written: the exit status.
int
end_with(Replaced record, const char *prog)
{
	switch (record) {
	case Replaced::done:
		return 0;
	case Replaced::refused:
		return fatal(text::no_record, prog);
	case Replaced::not_written:
		break;
	}
	// The new record could not be written out (a full disk), or the disk
	// does not hold what it said it wrote: no text, as none came from
	// DOS. The old record stands, or where it was written in place, the
	// status tells that it may be mixed.
	return 255;
}

// The run from the help text on; the exit status.
int
run(const std::vector<std::string> &args)
{
	const char *prog = !args.empty() ? args[0].c_str() : "jahrfix";
	const char *argument = args.size() > 1 ? args[1].c_str() : nullptr;

	sys::clear_screen();
	if (argument != nullptr && asks_for_help(argument)) {
		say(sys::Stream::err, text::help, {prog});
		sys::line_wait();
		return 0;
	}

	// One listing for the names and the tables, before anything is read:
	// the names as the folder spells them, so that the settings are read
	// and the record written where the logbook in the emulator finds
	// them. Where the listing broke off before the settings file, it is
	// looked for under its own name.
	sys::Listing listing = sys::list_folder(settings_name, record_name);
	std::string settings = listing.settings.value_or(settings_name);
	Zeitangabe z;
	switch (find_zeitangabe(settings.c_str(), argument, z)) {
	case Outcome::no_settings:
		// Nor under that name: one of another spelling may have gone
		// unseen, and the user learns that it could not be read.
		if (listing.settings || listing.complete)
			return 0;
		return fatal(text::unreadable, prog);
	case Outcome::unreadable:
		return fatal(text::unreadable, prog);
	case Outcome::no_memory:
		return fatal(text::no_memory, prog);
	case Outcome::not_found:
		return fatal(text::not_found, prog);
	case Outcome::found:
		break;
	}

	if (stamp_tables(z, listing, prog)) {
		say(sys::Stream::err, text::pause, {});
		sys::line_wait();
	}
	// No record yet: it is made under its own name.
	std::string record = listing.record.value_or(record_name);
	return end_with(
	    replace_record(record.c_str(), record_bytes(z), listing.leftovers),
	    prog);
}

} // namespace

int
main(int argc, char *argv[])
{
	if (!sys::guard_standard_streams())
		return 1;
	std::vector<std::string> args;
	try {
		args = sys::arguments(argc, argv);
		return run(args);
	} catch (const std::bad_alloc &) {
		// Memory ran out for a name or the list of tables: the run
		// ends as it does where the settings file does not fit.
		const char *prog = !args.empty() ? args[0].c_str()
		                   : argc > 0    ? argv[0]
		                                 : "jahrfix";
		return fatal(text::no_memory, prog);
	}
}
