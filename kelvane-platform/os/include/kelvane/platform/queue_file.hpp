// A queue file: lines that several processes append while one reader, from time to time,
// renames the file away and reads what it holds. Renaming alone does not keep a line from
// being lost, since an appender that opened the file just before the rename writes into the
// renamed file, perhaps after the reader has read it. So every append holds an exclusive
// lock (flock) on the file while it writes, and checks, once it holds the lock, that the path
// still names the file it opened, opening the new one otherwise; the reader, after its
// rename, takes the same lock on the renamed file before reading, which waits for every
// append already under way, and holds it until it has removed the file.
//
// Every program that appends to a queue file must append through append_locked.
#pragma once
#include <chrono>
#include <filesystem>
#include <span>

#include "kelvane/platform/files.hpp"

namespace kelvane::platform {

// Appends the bytes in one write under the file's lock (created 0600), into the file the path
// names at the time of the write. A write that does not go whole (the file-size limit, a full
// disk) is cut back to where it began and reported; the limit's signal does not end the process
// meanwhile. After a fragment that a writer killed part way through its line left, the bytes are
// written after a line feed of their own, so that only the fragment is lost.
FileResult<void> append_locked(std::filesystem::path const& path, std::span<uint8_t const> bytes);

// Opens the file (never through a link: the lines read are sent on) and takes its lock, which the returned descriptor holds until it is closed:
// by then every append that had taken the lock has finished. Read and remove the file while
// holding it.
FileResult<File> lock_for_reading(std::filesystem::path const& path);

// Test seam: from now on every append of this process (and of the children it forks) pauses
// this long right after opening the file, as an appender the system sets aside at the worst
// moment would. Zero, the default, never pauses.
void set_append_pause(std::chrono::microseconds pause);

}  // namespace kelvane::platform
