#include "kelvane/platform/queue_file.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/support/lock_holder.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;

std::span<uint8_t const> bytes_of(std::string_view s) {
  return {reinterpret_cast<uint8_t const*>(s.data()), s.size()};
}

// A deadline no take of a free lock comes near: these tests are about what is in the file.
platform::LockDeadline a_minute() { return std::chrono::steady_clock::now() + std::chrono::minutes(1); }

std::string text_of(fs::path const& path) {
  auto bytes = platform::read_file(path);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Takes the queue away and reads it the way a draining reader does; the lines it held.
std::vector<std::string> take_queue(fs::path const& queue, fs::path const& taken) {
  std::vector<std::string> lines;
  if (!platform::rename_file(queue, taken)) return lines;
  auto lock = platform::lock_for_reading(taken, a_minute());
  EXPECT_TRUE(lock.has_value());
  auto bytes = platform::read_file(taken);
  EXPECT_TRUE(bytes.has_value());
  std::string text(bytes->begin(), bytes->end());
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a line without its end";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_TRUE(platform::remove_file(taken).has_value());
  return lines;
}

TEST(QueueFile, AppendsOfSeveralProcessesDuringReadsAreNeitherLostNorDoubled) {
  TempDir dir;
  fs::path const queue = dir / "QUEUE.JSONL";
  fs::path const taken = dir / "QUEUE.TAKEN";
  constexpr int WRITERS = 4;
  constexpr int LINES = 200;

  // Each appender is set aside between opening the file and writing to it, so that renames
  // fall into that moment again and again.
  platform::set_append_pause(std::chrono::microseconds(300));
  std::vector<pid_t> writers;
  for (int w = 0; w < WRITERS; ++w) {
    pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0; i < LINES; ++i) {
        std::string line = std::to_string(w) + ":" + std::to_string(i) + "\n";
        if (!platform::append_locked(queue, bytes_of(line), a_minute())) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    writers.push_back(child);
  }

  std::map<std::string, int> seen;
  auto take = [&] {
    for (auto const& line : take_queue(queue, taken)) ++seen[line];
  };
  int running = WRITERS;
  while (running > 0) {
    take();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    running = 0;
    for (pid_t& child : writers) {
      if (child == 0) continue;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
      } else {
        ++running;
      }
    }
  }
  take();
  platform::set_append_pause(std::chrono::microseconds(0));

  EXPECT_EQ(seen.size(), std::size_t{WRITERS * LINES});
  for (auto const& [line, count] : seen) EXPECT_EQ(count, 1) << line;
}

TEST(QueueFile, AppendCreatesTheFilePrivate) {
  TempDir dir;
  fs::path const queue = dir / "QUEUE.JSONL";
  ASSERT_TRUE(platform::append_locked(queue, bytes_of("a\n"), a_minute()).has_value());
  ASSERT_TRUE(platform::append_locked(queue, bytes_of("b\n"), a_minute()).has_value());
  EXPECT_EQ(mode_of(queue), 0600u);
  auto bytes = platform::read_file(queue);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "a\nb\n");
}

// An appender stopped by the file-size limit part way through its line (a hook run under a
// limit): the part it wrote is taken back, so the next line cannot land on it, and the limit's
// signal, whose default action would end the process before anything could be taken back, does
// not end it. The child sets no signal disposition of its own: the append must see to it.
TEST(QueueFile, AWriteCutShortLeavesTheFileAsItWas) {
  TempDir dir;
  std::string const line = "{\"report\":\"" + std::string(200, 'r') + "\"}\n";
  struct Case {
    std::string_view why;
    std::string before;  // empty: no queue yet
    std::size_t room;    // how many bytes past `before` the limit lets the append write
  } const cases[] = {
      {"no room at all", "{\"old\":1}\n", 0},
      {"cut after one byte", "{\"old\":1}\n", 1},
      {"cut in the middle", "{\"old\":1}\n", line.size() / 2},
      {"cut just before the line feed", "{\"old\":1}\n", line.size() - 1},
      // The line feed put before the line after a fragment is taken back with the rest.
      {"after a fragment, cut after the line feed before the line", "{\"fragm", 1},
      {"a new queue", "", line.size() / 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path const queue = dir / (std::string(c.why) + ".JSONL");
    if (!c.before.empty()) {
      ASSERT_TRUE(platform::append_file(queue, bytes_of(c.before)).has_value());
    }
    pid_t child = ::fork();
    if (child == 0) {
      rlimit limit{};
      if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
      limit.rlim_cur = c.before.size() + c.room;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
      auto appended = platform::append_locked(queue, bytes_of(line), a_minute());
      ::_exit(!appended && appended.error() == platform::FileError{platform::FileOp::Write, EFBIG} ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text_of(queue), c.before);
  }
}

// A writer killed in the middle of its line leaves a fragment without a line feed. The next
// line starts after one of its own, so that only the fragment is lost and not the line after it.
TEST(QueueFile, ALineAfterOneCutShortStartsALineOfItsOwn) {
  TempDir dir;
  struct Case {
    std::string_view why;
    std::string before;
    std::string after;
  } const cases[] = {
      {"an empty queue", "", "{\"new\":1}\n"},  // no line to end: no empty line before ours
      {"a whole line", "{\"old\":1}\n", "{\"old\":1}\n{\"new\":1}\n"},
      {"a line cut short", "{\"old\":", "{\"old\":\n{\"new\":1}\n"},
      {"a line cut just before its line feed", "{\"old\":1}", "{\"old\":1}\n{\"new\":1}\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path const queue = dir / (std::string(c.why) + ".JSONL");
    ASSERT_TRUE(platform::touch_file(queue).has_value());
    ASSERT_TRUE(platform::append_file(queue, bytes_of(c.before)).has_value());
    ASSERT_TRUE(platform::append_locked(queue, bytes_of("{\"new\":1}\n"), a_minute()).has_value());
    EXPECT_EQ(text_of(queue), c.after);
  }
}

// Another program holds the file's lock and keeps it: neither an append nor a reader waits for it
// past its deadline. Each gives up with ETIMEDOUT and leaves the file as it was, and takes the
// lock as usual once it is free. Each returns while the other program still holds the lock, so
// neither waited for it to end.
TEST(QueueFile, ALockAnotherProgramKeepsIsWaitedForUntilTheDeadline) {
  struct Case {
    std::string_view why;
    platform::FileResult<void> (*take)(fs::path const& queue, platform::LockDeadline deadline);
  } const cases[] = {
      {"an append",
       [](fs::path const& queue, platform::LockDeadline deadline) {
         return platform::append_locked(queue, bytes_of("{\"new\":1}\n"), deadline);
       }},
      {"a reader",
       [](fs::path const& queue, platform::LockDeadline deadline) -> platform::FileResult<void> {
         auto file = platform::lock_for_reading(queue, deadline);
         if (!file) return std::unexpected(file.error());
         return {};
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    fs::path const queue = dir / "QUEUE.JSONL";
    ASSERT_TRUE(platform::append_file(queue, bytes_of("{\"old\":1}\n")).has_value());
    LockHolder holder(queue);
    ASSERT_TRUE(holder.holding());
    for (auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
      auto const taken = c.take(queue, std::chrono::steady_clock::now() + wait);
      ASSERT_FALSE(taken.has_value());
      EXPECT_EQ(taken.error(), (platform::FileError{platform::FileOp::Lock, ETIMEDOUT}));
    }
    EXPECT_TRUE(holder.still_holding());
    EXPECT_EQ(text_of(queue), "{\"old\":1}\n");
    holder.let_go();
    EXPECT_TRUE(c.take(queue, a_minute()).has_value());
  }
}

// A file one process alone writes is appended to without its lock: another program that holds
// the lock keeps no line out of it, and a line after a fragment still starts a line of its own.
TEST(QueueFile, AnUnlockedAppendIsNotKeptOutByALockAnotherProgramHolds) {
  TempDir dir;
  fs::path const own = dir / "OWN.JSONL";
  ASSERT_TRUE(platform::append_file(own, bytes_of("{\"old\":")).has_value());
  LockHolder holder(own);
  ASSERT_TRUE(holder.holding());
  EXPECT_TRUE(platform::append_unlocked(own, bytes_of("{\"new\":1}\n")).has_value());
  EXPECT_TRUE(holder.still_holding());
  EXPECT_EQ(text_of(own), "{\"old\":\n{\"new\":1}\n");
  auto opened = platform::open_unlocked_for_reading(own);
  EXPECT_TRUE(opened.has_value());
}

// A reader renamed the queue away and holds the lock of what it took for as long as it reads.
// An appender that opened the queue just before the rename has no use for that lock: it goes
// on to the new queue at once, whatever its deadline, and its line is there, not in what the
// reader took. (The appender is set aside after its open so that the rename falls after it.)
TEST(QueueFile, AnAppendWhoseFileWasTakenAwayDoesNotWaitForItsReader) {
  TempDir dir;
  fs::path const queue = dir / "QUEUE.JSONL";
  fs::path const taken = dir / "QUEUE.TAKEN";
  ASSERT_TRUE(platform::append_file(queue, bytes_of("{\"old\":1}\n")).has_value());
  LockHolder reader(queue);
  ASSERT_TRUE(reader.holding());
  platform::set_append_pause(std::chrono::milliseconds(300));
  std::thread appender([&] { EXPECT_TRUE(platform::append_locked(queue, bytes_of("{\"new\":1}\n"), a_minute())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(platform::rename_file(queue, taken).has_value());
  appender.join();
  platform::set_append_pause(std::chrono::microseconds(0));
  EXPECT_TRUE(reader.still_holding());
  EXPECT_EQ(text_of(queue), "{\"new\":1}\n");
  EXPECT_EQ(text_of(taken), "{\"old\":1}\n");
}

TEST(QueueFile, LockingAMissingFileFails) {
  TempDir dir;
  auto lock = platform::lock_for_reading(dir / "nothing", a_minute());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), (platform::FileError{platform::FileOp::Open, ENOENT}));
}

// A link renamed in as the taken queue would hand its target's lines on as ours: it is refused,
// and so is an append to a link where the queue should be. A hard link is another name of the
// same file, which O_NOFOLLOW does not stop: the file is refused for having a second name, before
// its bytes or its mode change.
TEST(QueueFile, LinksAreNeitherReadNorAppendedTo) {
  struct Case {
    std::string_view why;
    void (*link)(fs::path const& to, fs::path const& at);
    int refused_with;
  } const cases[] = {
      {"a symbolic link", [](fs::path const& to, fs::path const& at) { fs::create_symlink(to, at); }, ELOOP},
      {"a hard link", [](fs::path const& to, fs::path const& at) { fs::create_hard_link(to, at); }, EMLINK},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    fs::path const other = dir / "other.jsonl";
    ASSERT_TRUE(platform::append_file(other, bytes_of("{\"theirs\":1}\n")).has_value());
    fs::permissions(other, fs::perms(0644));
    c.link(other, dir / "TAKEN.JSONL");
    c.link(other, dir / "QUEUE.JSONL");
    auto lock = platform::lock_for_reading(dir / "TAKEN.JSONL", a_minute());
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), (platform::FileError{platform::FileOp::Open, c.refused_with}));
    auto appended = platform::append_locked(dir / "QUEUE.JSONL", bytes_of("ours\n"), a_minute());
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), (platform::FileError{platform::FileOp::Open, c.refused_with}));
    // The same for a file of one process's own, which is read and appended to without the lock.
    auto opened = platform::open_unlocked_for_reading(dir / "TAKEN.JSONL");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), (platform::FileError{platform::FileOp::Open, c.refused_with}));
    appended = platform::append_unlocked(dir / "QUEUE.JSONL", bytes_of("ours\n"));
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), (platform::FileError{platform::FileOp::Open, c.refused_with}));
    EXPECT_EQ(text_of(other), "{\"theirs\":1}\n");
    EXPECT_EQ(fs::status(other).permissions(), fs::perms(0644));
  }
}

// Every line reaches the reader whole, however the pieces it is read in cut the text: lines that
// run across one or many pieces, an empty line, a carriage return (the caller's to read), a last
// line without its line feed. A line past the longest is passed over alone.
TEST(QueueFile, ReadLinesGivesEveryLineWholeWhateverThePieces) {
  struct Case {
    std::string_view why;
    std::string_view text;
    std::vector<std::string> lines;
  } const cases[] = {
      {"lines of every length", "ab\n\ncdefgh\r\nx\n", {"ab", "", "cdefgh\r", "x"}},
      {"a last line without its line feed", "ab\ncdefgh", {"ab", "cdefgh"}},
      {"a line past the longest, between two", "ab\nthis-one-is-far-too-long\ncd\n", {"ab", "cd"}},
      {"a line past the longest at the end", "ab\nthis-one-is-far-too-long", {"ab"}},
      {"a line past the longest at the start", "this-one-is-far-too-long\n\nab", {"", "ab"}},
      {"nothing", "", {}},
  };
  constexpr std::size_t LONGEST = 8;
  for (auto const& c : cases) {
    for (std::size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
      SCOPED_TRACE(std::string(c.why) + ", pieces of " + std::to_string(piece));
      TempDir dir;
      ASSERT_TRUE(platform::append_file(dir / "QUEUE.JSONL", bytes_of(c.text)).has_value());
      auto file = platform::lock_for_reading(dir / "QUEUE.JSONL", a_minute());
      ASSERT_TRUE(file.has_value());
      std::vector<std::string> lines;
      platform::LineSink const sink{[](void* context, std::string_view line) {
                                      static_cast<std::vector<std::string>*>(context)->emplace_back(line);
                                    },
                                    &lines};
      ASSERT_TRUE(platform::read_lines(*file, piece, LONGEST, sink).has_value());
      EXPECT_EQ(lines, c.lines);
    }
  }
}

}  // namespace
}  // namespace kelvane::support
