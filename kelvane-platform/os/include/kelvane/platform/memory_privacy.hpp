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
//
// The earlier the mark, the shorter the time in which another program can attach (and, once
// attached, stay attached whatever the mark says). Each program sets it from its .preinit_array,
// which the dynamic loader runs before the initialisers of every library the program loads,
// those named in LD_PRELOAD among them, and before the program's own; only a program's array is
// run, never a library's, so each program names close_memory_at_load there itself:
//
//   [[gnu::used, gnu::section(".preinit_array")]] static auto* const close_memory_first =
//       &kelvane::platform::close_memory_at_load;
//
// What the loader does before that (mapping and relocating the libraries) still happens while
// the process can be traced; only the kernel's Yama setting ptrace_scope = 1 closes that gap.
// tests/architecture/early_mark_test.cpp preloads a probe into each program to see the mark set
// before any library's initialiser runs.
#pragma once
#include <expected>

namespace kelvane::platform {

// Marks this process not dumpable. Called first thing in main(), which reports a failure (the
// mark from the .preinit_array cannot); the error is the errno of the call.
[[nodiscard]] std::expected<void, int> close_memory_to_other_programs();

// The same mark, for a program's .preinit_array: it runs before anything is set up, so it makes
// the system call directly and touches no memory.
void close_memory_at_load(int argc, char** argv, char** envp);

}  // namespace kelvane::platform
