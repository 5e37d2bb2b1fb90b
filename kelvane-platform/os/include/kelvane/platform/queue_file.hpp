// A queue file: lines that several processes append while one reader, from time to time,
// renames the file away and reads what it holds. Renaming alone does not keep a line from
// being lost, since an appender that opened the file just before the rename writes into the
// renamed file, perhaps after the reader has read it. So every append holds an exclusive
// lock (flock) on the file while it writes, and checks, once it holds the lock, that the path
// still names the file it opened, opening the new one otherwise; the reader, after its
// rename, takes the same lock on the renamed file before reading, which waits for every
// append already under way, and holds it until it has removed the file.
//
// Every program that appends to a queue file must append through append_locked. A file of lines
// that one process alone writes, and reads only where its own writes cannot come between, is
// appended to through append_unlocked instead, with the same care for its lines and its names:
// no other program's hold of the lock can then keep a line out of it.
//
// A queue file has one name. Another name for the same file (a hard link a program of the user
// planted at the queue's name, to the audit log or a vault file) would have the queue's raw
// lines written into that other file, and read back out of it as queued lines: neither an
// append nor a reader goes on with a file that has more than one name (EMLINK). Its reader
// removes the queue's name, which leaves the other name's file as it was.
//
// Any program of the user can take the lock too, and keep it (a hook stopped in its terminal
// while it held it, a debugger, or a program that means to hold Kelvane up). So no taker waits
// for it without bound: each passes a deadline, and a lock not had by then fails with
// ETIMEDOUT, as a queue that cannot be written or read does, leaving the file as it was.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <thread>

#include "kelvane/platform/files.hpp"

namespace kelvane::platform {

// How long a taker waits for the lock: until the deadline, trying again every few milliseconds.
using LockDeadline = std::chrono::steady_clock::time_point;

// The one way a lock is waited for until a deadline, the queue file's and any lock of a
// process's own that a thread must not wait for without end: `attempt` is tried without waiting,
// and again `pause` later, until it answers true or the deadline has passed (the last pause ends
// at the deadline); whether it answered true. It is tried at least once, however late the call.
// A blocking wait cannot be given a time (flock), or goes through a call ThreadSanitizer does not
// follow (a mutex's timed lock), and a signal to cut it short would reach other threads' calls.
template <class Attempt>
bool try_until(LockDeadline deadline, std::chrono::milliseconds pause, Attempt attempt) {
  for (;;) {
    if (attempt()) return true;
    auto const now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  }
}

// Appends the bytes in one write under the file's lock (created 0600), into the file the path
// names at the time of the write; a lock not had by the deadline fails with ETIMEDOUT. A write that does not go whole (the file-size limit, a full
// disk) is cut back to where it began and reported; the limit's signal does not end the process
// meanwhile. After a fragment that a writer killed part way through its line left, the bytes are
// written after a line feed of their own, so that only the fragment is lost.
FileResult<void> append_locked(std::filesystem::path const& path, std::span<uint8_t const> bytes,
                               LockDeadline deadline);

// Appends the bytes as append_locked does, without taking the lock: for a file that only this
// process writes, and that it keeps its own reads and writes of apart by a lock of its own, so
// that another program holding the file's lock cannot keep the bytes out of it. A link at the
// path, and a file with another name as well, are refused as there.
FileResult<void> append_unlocked(std::filesystem::path const& path, std::span<uint8_t const> bytes);

// Opens the file (never through a link: the lines read are sent on) and takes its lock, which
// the returned descriptor holds until it is closed: by then every append that had taken the
// lock has finished. Read and remove the file while holding it. A lock not had by the deadline
// fails with ETIMEDOUT, and the file is left where it is for a later reader.
FileResult<File> lock_for_reading(std::filesystem::path const& path, LockDeadline deadline);

// Opens the file for reading as lock_for_reading does, without taking the lock: for a file
// append_unlocked writes.
FileResult<File> open_unlocked_for_reading(std::filesystem::path const& path);

// Where each line read_lines finds goes.
struct LineSink {
  void (*line)(void* context, std::string_view line);
  void* context;
};

// Every line of the file from where its descriptor stands to its end, read a piece of
// `piece_bytes` at a time, so that a queue of any length is read in bounded memory. A line is
// handed over without its line feed, a last line without one too; a line that runs across
// pieces is handed over whole. A line longer than `longest_line` is no line a writer queues: it
// is passed over alone, never held whole, and the lines after it are read.
FileResult<void> read_lines(File& file, std::size_t piece_bytes, std::size_t longest_line, LineSink sink);

// Test seam: from now on every append of this process (and of the children it forks) pauses
// this long right after opening the file, as an appender the system sets aside at the worst
// moment would. Zero, the default, never pauses.
void set_append_pause(std::chrono::microseconds pause);

}  // namespace kelvane::platform
