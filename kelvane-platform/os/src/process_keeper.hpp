// The keeper a program runs under (see process.hpp). It is this same program started afresh
// (its file through /proc/self/exe, with one of the keeper's arguments as its only argument),
// never a fork of the caller: a fork would carry a copy of everything the caller holds (an open
// vault among it) for as long as the program runs. The fresh process takes its plan over a
// socket (the program, its arguments and its environment, which may hold a credential and so
// never goes into an argument list, readable by every user in /proc), starts the program, wipes
// the plan, and then either ends the program's whole tree when the program exits or when it is
// told to (KEEPER_ARGUMENT), or reaps what the program started until the last of it has ended
// by itself (LETTING_GO_ARGUMENT).
//
// Every program that links the process routines becomes a keeper when started that way: a
// constructor of this file looks at the arguments before main() and anything of the program
// runs (start_as_keeper below).
#pragma once
#include <cstdint>
#include <span>
#include <spawn.h>
#include <string>
#include <string_view>

#include "kelvane/platform/process.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform::detail {

// What the keeper writes on its report pipe: first Started (with the program's id) or
// NotStarted (with the errno of the start), then, after a start, Ended (with the program's wait
// status). Each report is one write of eight bytes, never split.
struct KeeperReport {
  enum Kind : int32_t { Started = 1, NotStarted = 2, Ended = 3 };
  int32_t kind;
  int32_t value;
};

// The keeper's only argument: for a tree that ends with its program (in a namespace of its own
// where one can be made, or in place), and for one that outlives it.
extern char const KEEPER_ARGUMENT[];
extern char const IN_PLACE_ARGUMENT[];
extern char const LETTING_GO_ARGUMENT[];

// The keeper's descriptors as it starts. 0 to 2 are the null device; the program's own
// standard descriptors wait at PROGRAM_OUT, PROGRAM_ERR and (when the caller gives one)
// PROGRAM_IN until the program takes them over.
inline constexpr int PLAN_FD = 3;     // a socket: the plan comes in, then it is closed
inline constexpr int REPORTS_FD = 4;  // write end
inline constexpr int ORDERS_FD = 5;   // read end: a byte, or the caller's end closing, means "end the tree now"
inline constexpr int PROGRAM_OUT = 6;
inline constexpr int PROGRAM_ERR = 7;
inline constexpr int PROGRAM_IN = 8;
inline constexpr int KEEPER_FDS = 9;  // no descriptor of the caller's from here on reaches the keeper

// Far more than the system lets a program's arguments and environment take at its start (a
// quarter of the stack limit, 2 MiB by default): a larger plan is refused with E2BIG before it
// is sent, and by the keeper should one come.
inline constexpr uint32_t MOST_PLAN_BYTES = 16u << 20;

// The plan as it travels: a header of five 32-bit numbers in this machine's order (the size of
// the texts that follow, the number of arguments after the program, the number of environment
// entries, 1 when the program's standard input is the caller's, and the soft limit of open files
// the program starts with, 0 for the keeper's own), then the program, the working folder, the
// arguments and the "NAME=value" entries, each ended by a zero byte. The caller has checked that
// no text holds one.
struct PlanHeader {
  uint32_t text_bytes;
  uint32_t arguments;
  uint32_t variables;
  uint32_t caller_input;
  uint32_t open_files;
};

// The plan of `request`, in a buffer wiped when it goes: the environment is in it.
WipedString encode_plan(StartRequest const& request, std::string const& program);

// Signal dispositions back at their defaults, nothing blocked, and (for the program itself, not
// its keeper) a session of its own.
[[nodiscard]] int set_start_attributes(posix_spawnattr_t& attributes, bool own_session);

}  // namespace kelvane::platform::detail
