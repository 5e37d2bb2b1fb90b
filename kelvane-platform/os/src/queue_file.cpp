#include "kelvane/platform/queue_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane::platform {

namespace {

// A reader that renames the file again and again could in theory keep an appender going round;
// after this many turns the append gives up.
constexpr int MAX_REOPENS = 1000;

std::atomic<int64_t> append_pause_us{0};

std::unexpected<FileError> fail(FileOp op, int code) { return std::unexpected(FileError{op, code}); }

// Between tries for a lock another holds: short, since an append holds it for a single write
// and a reader on the UI thread has about a frame to get it.
constexpr auto LOCK_RETRY = std::chrono::milliseconds(2);

// What lock_exclusive answers when `moved` said the file is no longer at its path.
constexpr int RENAMED_AWAY = -1;

// Takes the lock by the deadline or gives up with ETIMEDOUT, tried without waiting again and
// again (try_until). Between tries `moved` is asked whether the file has been renamed away, and
// the wait ends then (RENAMED_AWAY): an appender has no use for the lock of a file a reader took
// away, which the reader holds while it reads.
template <class Moved>
int lock_exclusive(int fd, LockDeadline deadline, Moved moved) {
  int code = ETIMEDOUT;
  static_cast<void>(try_until(deadline, LOCK_RETRY, [&] {
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) code = 0;
    else if (errno != EWOULDBLOCK) code = errno;
    else if (moved()) code = RENAMED_AWAY;
    else return false;
    return true;
  }));
  return code;
}

// Whether the path still names the open file: not renamed away or replaced since it was opened.
FileResult<bool> path_names(std::filesystem::path const& path, File const& file) {
  struct stat opened{};
  if (::fstat(file.fd(), &opened) != 0) return fail(FileOp::Stat, errno);
  struct stat named{};
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return fail(FileOp::Stat, errno);
  }
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether the file, `size` bytes long, ends part way through a line: what a writer killed in
// the middle of its line leaves, since a kill can be neither caught nor undone.
FileResult<bool> ends_inside_a_line(File const& file, off_t size) {
  if (size == 0) return false;
  uint8_t last = 0;
  ssize_t got;
  do got = ::pread(file.fd(), &last, 1, size - 1);
  while (got < 0 && errno == EINTR);
  if (got < 0) return fail(FileOp::Read, errno);
  return got == 1 && last != '\n';
}

// Writes with SIGXFSZ held back from this thread. A write that would take the file past the
// process's file-size limit raises it, and its default action ends the process there and then,
// with part of the line written and nothing left to take it back. Held back, the write fails
// with EFBIG instead, and the signal it raised is taken off the thread before the mask is put
// back, where it would end the process all the same. The kernel sends it to the thread whose
// write raised it, so the thread's own mask suffices and no other thread's writes change.
FileResult<void> write_holding_size_signal(File& file, std::span<uint8_t const> bytes) {
  sigset_t size_signal;
  sigemptyset(&size_signal);
  sigaddset(&size_signal, SIGXFSZ);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &size_signal, &before);
  auto written = write_all(file, bytes);
  // A caller that held the signal back itself gets it as it left it.
  if (!written && written.error().code == EFBIG && !sigismember(&before, SIGXFSZ)) {
    timespec const no_wait{};
    while (::sigtimedwait(&size_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

// Appends the bytes where the open file ends, and closes it; no other appender writes meanwhile
// (the lock is the caller's, or the file only the caller's to write). A second name made since
// the open is looked for again here, just before the write.
FileResult<void> append_at_end(File& file, std::span<uint8_t const> bytes) {
  struct stat opened{};
  if (::fstat(file.fd(), &opened) != 0) return fail(FileOp::Stat, errno);
  if (opened.st_nlink > 1) return fail(FileOp::Open, EMLINK);
  off_t const start = opened.st_size;
  auto after_fragment = ends_inside_a_line(file, start);
  if (!after_fragment) return std::unexpected(after_fragment.error());
  // After a fragment the bytes begin with a line feed, in the same write, so that they form
  // a line of their own: joined to the fragment they would be one bad line, and the reader
  // would lose the whole line written after the fault with the part written before it. The
  // copy is an ordinary buffer, as the callers' own lines are.
  std::vector<uint8_t> own_line;
  if (*after_fragment && !bytes.empty()) {
    own_line.reserve(bytes.size() + 1);
    own_line.push_back('\n');
    own_line.insert(own_line.end(), bytes.begin(), bytes.end());
  }
  auto written = write_holding_size_signal(file, own_line.empty() ? bytes : std::span<uint8_t const>(own_line));
  if (!written) {
    // Part of it may be in the file (the file-size limit, a full disk): cut back to where it
    // began, so that no fragment of ours is left for the next line to meet.
    int cut;
    do cut = ::ftruncate(file.fd(), start);
    while (cut != 0 && errno == EINTR);
    return written;
  }
  return close_file(file);  // closing releases the lock, where one is held
}

}  // namespace

FileResult<void> append_locked(std::filesystem::path const& path, std::span<uint8_t const> bytes,
                               LockDeadline deadline) {
  for (int turn = 0; turn < MAX_REOPENS; ++turn) {
    auto file = create_file(path, Create::AppendReadable);
    if (!file) return std::unexpected(file.error());
    if (int64_t pause = append_pause_us.load(); pause > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause));
    int const code = lock_exclusive(file->fd(), deadline, [&] {
      auto same = path_names(path, *file);
      return same && !*same;
    });
    if (code == RENAMED_AWAY) continue;  // its reader may be done with it by the time it is free
    if (code != 0) return fail(FileOp::Lock, code);
    auto same = path_names(path, *file);
    if (!same) return std::unexpected(same.error());
    if (!*same) continue;  // renamed away before the lock was ours: its reader may be done with it
    return append_at_end(*file, bytes);
  }
  return fail(FileOp::Lock, EAGAIN);
}

FileResult<void> append_unlocked(std::filesystem::path const& path, std::span<uint8_t const> bytes) {
  auto file = create_file(path, Create::AppendReadable);
  if (!file) return std::unexpected(file.error());
  return append_at_end(*file, bytes);
}

namespace {

// The file opened for reading, once it is known to have no other name; `lock_by` says whether
// its lock is taken first, and by when.
FileResult<File> open_alone(std::filesystem::path const& path, std::optional<LockDeadline> lock_by) {
  auto opened = open_regular_file(path);
  if (!opened) return opened;
  File file = std::move(*opened);
  if (lock_by) {
    int const code = lock_exclusive(file.fd(), *lock_by, [] { return false; });
    if (code != 0) return fail(FileOp::Lock, code);
  }
  struct stat st{};
  if (::fstat(file.fd(), &st) != 0) return fail(FileOp::Stat, errno);
  if (st.st_nlink > 1) return fail(FileOp::Open, EMLINK);
  return file;
}

}  // namespace

FileResult<File> lock_for_reading(std::filesystem::path const& path, LockDeadline deadline) {
  return open_alone(path, deadline);
}

FileResult<File> open_unlocked_for_reading(std::filesystem::path const& path) { return open_alone(path, std::nullopt); }

FileResult<void> read_lines(File& file, std::size_t piece_bytes, std::size_t longest_line, LineSink sink) {
  // Not zeroed: only what a read filled is looked at.
  std::unique_ptr<char[]> const piece(new char[piece_bytes]);
  std::string line;        // the start of a line that runs on past the piece it began in
  bool passing = false;    // inside a line longer than longest_line
  for (;;) {
    ssize_t got;
    do got = ::read(file.fd(), piece.get(), piece_bytes);
    while (got < 0 && errno == EINTR);
    if (got < 0) return fail(FileOp::Read, errno);
    if (got == 0) break;
    std::string_view rest(piece.get(), static_cast<std::size_t>(got));
    for (;;) {
      std::size_t const end = rest.find('\n');
      bool const ends = end != std::string_view::npos;
      std::string_view const part = rest.substr(0, end);
      if (!passing && line.size() + part.size() > longest_line) {
        passing = true;
        line.clear();
      }
      if (!passing) {
        if (ends && line.empty()) {
          sink.line(sink.context, part);  // the common case: handed over where it lies
        } else {
          line.append(part);
          if (ends) {
            sink.line(sink.context, line);
            line.clear();
          }
        }
      }
      if (!ends) break;
      passing = false;
      rest.remove_prefix(end + 1);
    }
  }
  if (!passing && !line.empty()) sink.line(sink.context, line);
  return {};
}

void set_append_pause(std::chrono::microseconds pause) { append_pause_us.store(pause.count()); }

}  // namespace kelvane::platform
