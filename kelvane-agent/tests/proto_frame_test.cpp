#include "kelvane/agent/proto_frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "socket_time_out.hpp"

namespace {
// The largest single allocation since the test reset it, counted by the replaced operator new.
std::atomic<std::size_t> largest_allocation{0};
}  // namespace

void* operator new(std::size_t size) {
  std::size_t seen = largest_allocation.load();
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

using proto::FrameError;
using proto::FrameFault;

// Both ends of a local stream connection, closed when the test is done with them. No wait on
// either end outlasts the time-out.
struct Connection {
  int reader = -1;
  int writer = -1;
  Connection() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      reader = ends[0];
      writer = ends[1];
      bound_socket_waits(reader);
      bound_socket_waits(writer);
    }
  }
  ~Connection() {
    close_reader();
    close_writer();
  }
  void close_reader() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }
  void close_writer() {
    if (writer >= 0) ::close(writer);
    writer = -1;
  }
  void send_raw(std::string_view bytes) const {
    ASSERT_EQ(::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
};

std::string header(uint32_t length) {
  return {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
          static_cast<char>(length >> 24)};
}

TEST(Frame, RoundTripsAtEverySizeUpToTheLimit) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, proto::MAX_FRAME}) {
    SCOPED_TRACE(size);
    Connection c;
    std::string sent(size, '\0');
    for (std::size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 7);
    std::thread writer([&] { EXPECT_TRUE(proto::write_frame(c.writer, sent)); });
    auto got = proto::read_frame(c.reader);
    writer.join();
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, sent);
  }
}

TEST(Frame, WhatTheReaderMakesOfEachEnding) {
  struct Case {
    std::string_view why;
    std::string bytes;  // then the writer closes
    std::optional<FrameError> error;
    std::optional<std::string> frame;  // when no error
  } const cases[] = {
      {"closed at once: no frame", "", std::nullopt, std::nullopt},
      {"closed within the length: no frame", std::string("\x05\x00", 2), std::nullopt, std::nullopt},
      {"closed after three length bytes: no frame", std::string("\x05\x00\x00", 3), std::nullopt, std::nullopt},
      {"an empty frame", header(0), std::nullopt, std::string()},
      {"little-endian length", header(3) + "abc", std::nullopt, std::string("abc")},
      {"closed within the body", header(5) + "abc", FrameError{FrameFault::CutShort}, std::nullopt},
      {"closed before the body", header(5), FrameError{FrameFault::CutShort}, std::nullopt},
      {"one byte above the limit", header(proto::MAX_FRAME + 1) + "body", FrameError{FrameFault::TooLarge},
       std::nullopt},
      {"the largest length field", header(0xFFFFFFFF), FrameError{FrameFault::TooLarge}, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Connection conn;
    conn.send_raw(c.bytes);
    conn.close_writer();
    auto got = proto::read_frame(conn.reader);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.frame);
    }
  }
}

TEST(Frame, TooLargeLengthLeavesTheBodyUnread) {
  Connection c;
  c.send_raw(header(proto::MAX_FRAME + 1) + "rest");
  auto got = proto::read_frame(c.reader);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), FrameError{FrameFault::TooLarge});
  char rest[8] = {};
  EXPECT_EQ(::recv(c.reader, rest, sizeof rest, MSG_DONTWAIT), 4);
  EXPECT_EQ(std::string(rest, 4), "rest");
}

TEST(Frame, BufferGrowsWithTheBytesThatCameNotWithTheAnnouncedLength) {
  // A peer that announces the largest frame and sends a little of it holds little memory.
  Connection c;
  c.send_raw(header(proto::MAX_FRAME) + std::string(1000, 'b'));
  c.close_writer();
  largest_allocation = 0;
  auto got = proto::read_frame(c.reader);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), FrameError{FrameFault::CutShort});
  EXPECT_LT(largest_allocation.load(), std::size_t{64 * 1024});
}

TEST(Frame, ReaderTakesWhatIsThereWithoutWaiting) {
  Connection c;
  proto::FrameReader reader;
  using Progress = proto::FrameReader::Progress;
  auto step = [&] { return reader.read_once(c.reader, false); };
  EXPECT_EQ(step(), Progress::Partial);  // nothing yet
  c.send_raw(std::string("\x05\x00", 2));
  EXPECT_EQ(step(), Progress::Partial);
  c.send_raw(std::string("\x00\x00", 2) + "ab");
  EXPECT_EQ(step(), Progress::Partial);  // the length is whole
  EXPECT_EQ(step(), Progress::Partial);  // two bytes of five
  c.send_raw("cde" + header(1) + "z");
  EXPECT_EQ(step(), Progress::Whole);  // stops at the frame's end
  EXPECT_EQ(reader.take(), "abcde");
  EXPECT_EQ(step(), Progress::Partial);
  EXPECT_EQ(step(), Progress::Whole);
  EXPECT_EQ(reader.take(), "z");
  c.close_writer();
  EXPECT_EQ(step(), Progress::Ended);
}

TEST(Frame, DeadlinesForTheWholeFrame) {
  using proto::Deadline;
  auto const soon = [] { return std::chrono::steady_clock::now() + 100ms; };
  {
    SCOPED_TRACE("a peer that trickles its frame");
    Connection c;
    c.send_raw(header(5) + "ab");
    auto got = proto::read_frame(c.reader, soon());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), FrameError{FrameFault::TimedOut});
  }
  {
    SCOPED_TRACE("a whole frame in time, then a close");
    Connection c;
    c.send_raw(header(2) + "ok");
    auto got = proto::read_frame(c.reader, soon());
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, "ok");
    c.close_writer();
    got = proto::read_frame(c.reader, soon());
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
  {
    SCOPED_TRACE("a peer that reads nothing of a large frame");
    Connection c;
    auto written = proto::write_frame(c.writer, std::string(proto::MAX_FRAME, 'w'), soon());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), FrameError{FrameFault::TimedOut});
  }
  EXPECT_EQ(proto::frame_error_text({FrameFault::TimedOut}), "timed out");
}

TEST(Frame, ReplyBrokenOffByThePeerIsNoFrame) {
  // A peer that closes with bytes of ours unread resets the connection; during the length
  // that counts like a close.
  Connection c;
  ASSERT_EQ(::send(c.reader, "?", 1, MSG_NOSIGNAL), 1);
  c.send_raw("\x01");
  c.close_writer();
  auto got = proto::read_frame(c.reader);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST(Frame, ReadFailureIsAnError) {
  auto got = proto::read_frame(-1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (FrameError{FrameFault::Os, EBADF}));
}

TEST(Frame, WriterRefusesAnOversizedFrameBeforeWritingAnything) {
  Connection c;
  std::string too_large(proto::MAX_FRAME + 1, 'x');
  auto written = proto::write_frame(c.writer, too_large);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), FrameError{FrameFault::TooLarge});
  c.close_writer();
  char byte;
  EXPECT_EQ(::read(c.reader, &byte, 1), 0);
}

TEST(Frame, WritingToAVanishedPeerFailsWithoutTheSignal) {
  Connection c;
  c.close_reader();
  auto written = proto::write_frame(c.writer, "reply");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), (FrameError{FrameFault::Os, EPIPE}));
}

TEST(Frame, WritesToAPlainPipeToo) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_TRUE(proto::write_frame(ends[1], "ok"));
  ::close(ends[1]);
  auto got = proto::read_frame(ends[0]);
  ::close(ends[0]);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "ok");
}

TEST(Frame, ErrorTexts) {
  EXPECT_EQ(proto::frame_error_text({FrameFault::TooLarge}), "frame too large");
  EXPECT_EQ(proto::frame_error_text({FrameFault::CutShort}), "failed to fill whole buffer");
  EXPECT_EQ(proto::frame_error_text({FrameFault::WriteZero}), "failed to write whole buffer");
  EXPECT_EQ(proto::frame_error_text({FrameFault::Os, EPIPE}), "Broken pipe (os error 32)");
}

TEST(UnixNow, ReadsTheSystemClockInWholeSeconds) {
  // Read through the same clock: time() reads a coarser one that can trail it by a tick.
  auto seconds = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  uint64_t before = seconds();
  uint64_t now = proto::unix_now();
  uint64_t after = seconds();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace kelvane::support
