// What the caller of start_process does itself so that a tree which lost its keeper still ends.
//
// A keeper is a process of the same user as the program it keeps, so the program can kill or
// stop it, unless the keeper could put the program into a process-id namespace of its own
// (process_keeper.cpp). Then the program's descendants would be handed to the system's first
// process (or a session manager) and nobody would end them. So the caller makes itself the
// "child subreaper" of everything it starts: a process of its tree whose parent ends is handed
// to the caller instead. When a keeper is lost, everything it held has been handed over by the
// time the keeper's own end can be seen, and the caller ends it (end_adopted).
//
// Which of the caller's children were handed over from a run, and not started by other code of
// the caller (a test's X server, say): every process a program starts lives in a session other
// than the caller's (the keeper starts the program in one of its own, and no process can join
// a session it did not make), and it started after the program's keeper. Any child of the
// caller's that is in the caller's own session, or older than the lost keeper, is left alone.
// A program whose tree may outlive it runs under a keeper that stays until the last of that tree
// has ended, so nothing of it is handed over but when that keeper is killed.
#pragma once
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace kelvane::platform::detail {

// Makes this process the child subreaper of everything it starts from now on; once per process.
void serve_as_subreaper();

// When the process started, in clock ticks after boot (field 22 of /proc/<pid>/stat); none when
// it cannot be read.
std::optional<uint64_t> start_ticks(pid_t pid);

// Whether this child of ours (a keeper) is stopped by a signal now.
bool stopped_by_signal(pid_t child);

// Kills and reaps every child of this process that was handed to it, lives outside its session
// and started no earlier than `since`, then those their end hands over in turn, until none is
// left. One caller at a time: no other code of this process reaps such a child, so a process id
// read here cannot be taken by another process before it is killed.
void end_adopted(uint64_t since);

}  // namespace kelvane::platform::detail
