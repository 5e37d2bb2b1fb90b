// Keeping a process's memory to itself.
//
// Any program of the same user may otherwise trace a process, read its memory through
// /proc/<pid>/mem, its environment through /proc/<pid>/environ, and find its secrets in a core
// dump; the commands an AI agent runs are such programs. A process marked not dumpable is closed
// to all of that for every process of its user but root, and writes no core dump. A debugger
// that starts the program itself still traces it, since it is its tracer before the mark is
// set. The mark lasts for the process's life and is not inherited across exec: a program it
// starts begins without it.
//
// The mark also hides the process's program (/proc/<pid>/exe) from the other programs of the
// user; the name the kernel shows every user (/proc/<pid>/comm) stays readable.
#pragma once
#include <expected>

namespace kelvane::platform {

// Marks this process not dumpable. Called first thing in main(), before any secret is read and
// before any thread starts. The error is the errno of the call.
[[nodiscard]] std::expected<void, int> close_memory_to_other_programs();

}  // namespace kelvane::platform
