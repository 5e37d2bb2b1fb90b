#include "kelvane/platform/threads.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <future>
#include <memory>
#include <pthread.h>

namespace kelvane::support {
namespace {

bool readable(platform::WakeSignal const& signal) {
  pollfd watched{signal.fd(), POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

TEST(WakeSignal, RingsStayUntilCleared) {
  auto signal = platform::WakeSignal::make();
  ASSERT_TRUE(signal);
  EXPECT_FALSE(readable(*signal));
  signal->ring();
  signal->ring();  // two rings before the waiter looks wake it once
  EXPECT_TRUE(readable(*signal));
  signal->clear();
  EXPECT_FALSE(readable(*signal));
  signal->clear();  // clearing with nothing rung is harmless
  EXPECT_FALSE(readable(*signal));
}

TEST(StartDetached, RunsTheBodyOnAnotherThreadWithItsOwnStack) {
  std::promise<std::pair<bool, std::size_t>> seen;
  auto answer = seen.get_future();
  pthread_t const starter = ::pthread_self();
  // A move-only capture: the body is carried over, never copied.
  auto token = std::make_unique<int>(7);
  auto started = platform::start_detached(
      [&seen, starter, token = std::move(token)] {
        pthread_attr_t attributes;
        std::size_t stack = 0;
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
          ::pthread_attr_getstacksize(&attributes, &stack);
          ::pthread_attr_destroy(&attributes);
        }
        seen.set_value({::pthread_equal(starter, ::pthread_self()) == 0 && *token == 7, stack});
      },
      1 << 20);
  ASSERT_TRUE(started);
  auto [elsewhere, stack] = answer.get();
  EXPECT_TRUE(elsewhere);
  EXPECT_GE(stack, std::size_t{1} << 20);
}

TEST(StartDetached, AStackTooSmallIsRefusedAndTheBodyDropped) {
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  auto started = platform::start_detached([held = std::move(dropped)] { *held = 1; }, 1);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), EINVAL);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kelvane::support
