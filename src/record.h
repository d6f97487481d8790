// The record file Q84OS2.DAT, replaced as careful editors save a file: the
// rule, the same on every system, over the system's steps (sys.h).
#pragma once

#include <span>
#include <string_view>

#include "sys.h"

enum class Replaced {
	done,
	// The old file is no plain file, is read-only, or has a second name
	// where only an in-place write could replace it; or no new file
	// could be made or put in its place.
	refused,
	// The new bytes, or the run's work, could not be written out to the
	// disk (a disk that reports an error, a share gone, a full disk where
	// the old file takes nothing in place), or the disk does not hold what
	// it said it wrote. Replaced by a new file that was not written, it is
	// gone again and the old one stands; written in place, the old file
	// is the old bytes, cut short or not, or the new ones, never a mix.
	not_written,
};

// Replaces the file `name` in the current directory by one that holds
// bytes. Where a new file can be made exactly what the old one was, it is
// made under a name of its own (new_record_name), written, synced to the
// disk and put in the old one's place in one step: whoever reads it sees
// the old bytes or the new, after a power cut too, and every other name of
// the old file keeps its bytes. Otherwise, and where the folder refuses a
// new file, every name for it is taken, the rename is refused or the disk
// has no room for it, the old file itself is written and synced, never
// mixed, but only while it has no other name, never through a link. Once
// it is in place, the run's work is written out to the disk, and the
// record is read back. Where another run replaced the file meanwhile,
// looks again once. Before that, removes those of the leftovers that are a
// day old.
Replaced replace_record(const char *name, std::string_view bytes,
                        std::span<const sys::Table> leftovers);
