// How many files the desktop may hold open. Linux starts a program with a soft limit of 1,024
// open files, far below the hard limit it may raise that to itself, and the desktop holds many
// at once: each agent call waiting on the socket, each command it runs for an agent (its keeper
// and output pipes) and each HTTPS request. So the desktop raises its soft limit to the hard
// limit at its start.
//
// The programs it starts get back the soft limit it started with: some programs still watch
// their descriptors with select(), which cannot take one numbered 1,024 or above, and some close
// every descriptor up to the limit before they start another program.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>

namespace kelvane::platform {

struct OpenFileLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;
  friend bool operator==(OpenFileLimit const&, OpenFileLimit const&) = default;
};

// This process's limits of open files now; the errno when they cannot be read.
[[nodiscard]] std::expected<OpenFileLimit, int> open_file_limit();

// Raises this process's soft limit of open files to its hard limit and remembers the soft limit
// it had, for the programs it starts. The limits afterwards; the errno when they could not be
// read or raised (nothing changed then). A second call changes nothing and remembers nothing new.
[[nodiscard]] std::expected<OpenFileLimit, int> raise_open_file_limit();

// The soft limit this process had before raise_open_file_limit raised it; none when it was never
// raised. What the programs it starts are given.
std::optional<uint64_t> starting_open_file_limit();

}  // namespace kelvane::platform
