// Threads as the rest of the system starts them: a thread that nobody joins, started without an
// exception (the failure is the system's error number), and the signal one thread gives to wake
// another that waits in poll().
#pragma once
#include <cstddef>
#include <expected>
#include <functional>

#include "kelvane/platform/files.hpp"

namespace kelvane::platform {

// Runs `body` on a new thread that nobody joins; with `stack_bytes` above zero the thread gets a
// stack of that size instead of the system's default. The error is the thread start's error
// number; `body` has then not run and is gone, so a caller that must still answer for the work
// keeps what it needs outside the body (a shared record, say).
[[nodiscard]] std::expected<void, int> start_detached(std::move_only_function<void()> body,
                                                      std::size_t stack_bytes = 0);

// A counter that a poll() can wait on: ring() from any thread makes its descriptor readable until
// clear() takes the rings back. Rings that come before the waiter looks are not lost, and many
// rings before one clear() wake it once.
class WakeSignal {
 public:
  [[nodiscard]] static std::expected<WakeSignal, int> make();
  WakeSignal() = default;

  void ring() const;
  void clear() const;
  int fd() const { return counter_.fd(); }

 private:
  explicit WakeSignal(File counter) : counter_(std::move(counter)) {}
  File counter_;
};

}  // namespace kelvane::platform
