#include "kelvane/platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform {

namespace {

std::atomic<bool> fault_armed{false};
std::atomic<uint32_t> fault_at{0};
std::atomic<uint32_t> fault_count{0};
std::atomic<int> fault_errno{EIO};

// Counts one call that can be made to fail; true when this is the one.
bool fault_hits() {
  if (!fault_armed.load()) return false;
  uint32_t number = fault_count.fetch_add(1) + 1;
  uint32_t at = fault_at.load();
  return at != 0 && number == at;
}

// What a crash in the middle of a write leaves: the first half of the bytes.
void torn_write(int fd, std::span<uint8_t const> bytes) {
  if (bytes.size() < 2) return;
  ssize_t put = ::write(fd, bytes.data(), bytes.size() / 2);
  static_cast<void>(put);
}

std::unexpected<FileError> fail(FileOp op, int code) { return std::unexpected(FileError{op, code}); }
std::unexpected<FileError> fail_errno(FileOp op) { return fail(op, errno); }

// Opens without following a link at the name and without waiting on a FIFO (O_NONBLOCK, which
// changes nothing for a regular file), then refuses what is not a regular file (or a folder,
// where the caller allows one). What fstat(2) said is left in *seen for a caller that needs it.
FileResult<File> open_checked(std::filesystem::path const& path, int flags, bool folder_allowed,
                              struct stat* seen = nullptr) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, FILE_MODE);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno(FileOp::Open);
  File file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail_errno(FileOp::Stat);
  if (!S_ISREG(st.st_mode) && !(folder_allowed && S_ISDIR(st.st_mode))) return fail(FileOp::Open, EINVAL);
  if (seen != nullptr) *seen = st;
  return file;
}

FileResult<File> open_for_reading(std::filesystem::path const& path) {
  return open_checked(path, O_RDONLY, true);
}

// read(2) that retries after a signal; answers the count or -1 with errno set.
ssize_t read_some(int fd, uint8_t* into, std::size_t room) {
  ssize_t got;
  do got = ::read(fd, into, room);
  while (got < 0 && errno == EINTR);
  return got;
}

// mkdir with 0700 made exact: the umask may only have narrowed it, and chmod widens it back.
int make_one_folder(std::filesystem::path const& path) {
  if (::mkdir(path.c_str(), FOLDER_MODE) != 0) return errno;
  if (::chmod(path.c_str(), FOLDER_MODE) != 0) return errno;
  return 0;
}

FileResult<void> existing_folder(std::filesystem::path const& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail_errno(FileOp::Stat);
  if (!S_ISDIR(st.st_mode)) return fail(FileOp::MakeDir, ENOTDIR);
  return {};
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

FileResult<bool> exists(std::filesystem::path const& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail_errno(FileOp::Stat);
}

FileResult<bool> is_regular_file(std::filesystem::path const& path, Links links) {
  struct stat st{};
  int looked = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (looked == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT) return false;
  return fail_errno(FileOp::Stat);
}

FileResult<File> open_regular_file(std::filesystem::path const& path) { return open_checked(path, O_RDONLY, false); }

FileResult<FolderFault> folder_fault(std::filesystem::path const& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail_errno(FileOp::Stat);
  if (!S_ISDIR(st.st_mode)) return FolderFault::NotAFolder;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return FolderFault::OtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderFault::OthersMayWrite;
  return FolderFault::None;
}

namespace {

// The rest of a file, a piece at a time, up to max_bytes in all. Apart from read_file so that
// the piece's stack pages are touched only when a file needs it.
[[gnu::noinline]] FileResult<void> read_rest(int fd, std::vector<uint8_t>& out, std::size_t max_bytes) {
  uint8_t chunk[16384];
  for (;;) {
    ssize_t got = read_some(fd, chunk, sizeof chunk);
    if (got < 0) return fail_errno(FileOp::Read);
    if (got == 0) return {};
    if (static_cast<std::size_t>(got) > max_bytes - out.size()) return fail(FileOp::Read, EFBIG);
    out.insert(out.end(), chunk, chunk + got);
  }
}

}  // namespace

FileResult<std::vector<uint8_t>> read_file(std::filesystem::path const& path, std::size_t max_bytes) {
  struct stat st{};
  auto file = open_checked(path, O_RDONLY, true, &st);
  if (!file) return std::unexpected(file.error());
  if (S_ISDIR(st.st_mode)) return fail(FileOp::Read, EISDIR);
  std::vector<uint8_t> out;
  // What the file says it holds is read straight into the result, and one byte more shows its
  // end; only a file without a size (procfs) or one that grew takes the pieces of read_rest.
  // The common case so touches no piece-sized buffer on the stack, which costs a page fault per
  // page, a price the console programs pay on every start.
  if (st.st_size > 0) {
    std::size_t const said = std::min(static_cast<std::size_t>(st.st_size), max_bytes);
    out.resize(said);
    std::size_t filled = 0;
    while (filled < said) {
      ssize_t got = read_some(file->fd(), out.data() + filled, said - filled);
      if (got < 0) return fail_errno(FileOp::Read);
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
    if (filled < said) return out;  // the end came before the size said
    uint8_t extra = 0;
    ssize_t got = read_some(file->fd(), &extra, 1);
    if (got < 0) return fail_errno(FileOp::Read);
    if (got == 0) return out;
    if (out.size() == max_bytes) return fail(FileOp::Read, EFBIG);
    out.push_back(extra);
  }
  if (auto rest = read_rest(file->fd(), out, max_bytes); !rest) return std::unexpected(rest.error());
  return out;
}

FileResult<std::size_t> read_file_into(std::filesystem::path const& path, std::span<uint8_t> out) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      uint8_t extra;
      ssize_t got = read_some(file->fd(), &extra, 1);
      if (got == 0) return filled;
      secure_zero(out);
      secure_zero(&extra, 1);
      return got < 0 ? fail_errno(FileOp::Read) : fail(FileOp::Read, EFBIG);
    }
    ssize_t got = read_some(file->fd(), out.data() + filled, out.size() - filled);
    if (got < 0) {
      secure_zero(out);
      return fail_errno(FileOp::Read);
    }
    if (got == 0) return filled;
    filled += static_cast<std::size_t>(got);
  }
}

FileResult<std::vector<std::string>> list_folder(std::filesystem::path const& path) {
  DIR* folder = ::opendir(path.c_str());  // glibc opens it close-on-exec
  if (folder == nullptr) return fail_errno(FileOp::List);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int error = errno;
  ::closedir(folder);
  if (error != 0) return fail(FileOp::List, error);
  return names;
}

FileResult<void> make_folder(std::filesystem::path const& path) {
  if (int error = make_one_folder(path); error != 0) return fail(FileOp::MakeDir, error);
  return {};
}

FileResult<void> make_folders(std::filesystem::path const& path) {
  std::filesystem::path folder = path.lexically_normal();
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
    folder = folder.parent_path();  // "a/b/" names the folder "a/b"
  if (folder.empty()) return fail(FileOp::MakeDir, ENOENT);

  int error = make_one_folder(folder);
  if (error == 0) return {};
  if (error == EEXIST) return existing_folder(folder);
  if (error != ENOENT) return fail(FileOp::MakeDir, error);

  std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return fail(FileOp::MakeDir, ENOENT);
  if (auto made = make_folders(parent); !made) return made;
  error = make_one_folder(folder);
  if (error == 0) return {};
  if (error == EEXIST) return existing_folder(folder);  // another process made it meanwhile
  return fail(FileOp::MakeDir, error);
}

FileResult<File> create_file(std::filesystem::path const& path, Create how) {
  int flags = O_WRONLY | O_CREAT;
  switch (how) {
    case Create::Truncate: flags |= O_TRUNC; break;
    case Create::Exclusive: flags |= O_EXCL; break;
    case Create::Append: flags |= O_APPEND; break;
    case Create::AppendReadable: flags = O_RDWR | O_CREAT | O_APPEND; break;
  }
  struct stat st{};
  auto file = open_checked(path, flags, false, &st);
  if (!file) return file;
  // A hard link planted at a queue's name would have the lines appended to whatever file it is
  // another name of (an audit log, a vault file): neither its bytes nor its mode are ours to change.
  if (how == Create::AppendReadable && st.st_nlink > 1) return fail(FileOp::Open, EMLINK);
  // A new file may have been narrowed by the umask, an old one may be wider: make it exact.
  if ((st.st_mode & 07777) != FILE_MODE && ::fchmod(file->fd(), FILE_MODE) != 0) return fail_errno(FileOp::Open);
  return file;
}

FileResult<void> touch_file(std::filesystem::path const& path) {
  auto file = create_file(path, Create::Truncate);
  if (!file) return std::unexpected(file.error());
  if (::futimens(file->fd(), nullptr) != 0) return fail_errno(FileOp::Write);
  return close_file(*file);
}

FileResult<int64_t> modified_ms(std::filesystem::path const& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail_errno(FileOp::Stat);
  return int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

FileResult<void> write_all(File& file, std::span<uint8_t const> bytes) {
  if (fault_hits()) {
    torn_write(file.fd(), bytes);
    return fail(FileOp::Write, fault_errno.load());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail_errno(FileOp::Write);
    }
    if (put == 0) return fail(FileOp::Write, EIO);
    done += static_cast<std::size_t>(put);
  }
  return {};
}

FileResult<void> sync_file(File& file) {
  if (fault_hits()) return fail(FileOp::Sync, fault_errno.load());
  if (::fsync(file.fd()) != 0) return fail_errno(FileOp::Sync);
  return {};
}

namespace {

// Runs op(i) for every i in [0, count) on a few threads side by side, so the file system sees the
// calls together; the calling thread takes part and does the rest when no thread is to be had.
template <typename Op>
void side_by_side(std::size_t count, Op const& op) {
  std::atomic<std::size_t> next{0};
  auto run_some = [&] {
    for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) op(k);
  };
  constexpr std::size_t most_threads = 8;
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < std::min(most_threads, count); ++t) {
    try {
      threads.emplace_back(run_some);
    } catch (std::system_error const&) {
      break;
    }
  }
  run_some();
  for (auto& thread : threads) thread.join();
}

// The seam decides first, in list order, which call fails; the rest run side by side. Reports
// the first failure in list order.
template <typename Op>
FileResult<void> each_side_by_side(std::size_t count, FileOp seam_op, Op const& op) {
  std::vector<FileResult<void>> results(count);
  std::vector<std::size_t> to_run;
  for (std::size_t i = 0; i < count; ++i) {
    if (fault_hits()) results[i] = fail(seam_op, fault_errno.load());
    else to_run.push_back(i);
  }
  side_by_side(to_run.size(), [&](std::size_t k) { results[to_run[k]] = op(to_run[k]); });
  for (auto& result : results)
    if (!result) return result;
  return {};
}

FileResult<void> flush_folder(std::filesystem::path const& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno(FileOp::SyncDir);
  File folder(fd);
  // Some file systems cannot sync a folder at all and say EINVAL; there is nothing more to do.
  if (::fsync(fd) != 0 && errno != EINVAL) return fail_errno(FileOp::SyncDir);
  return {};
}

}  // namespace

FileResult<void> sync_files(std::span<File* const> files) {
  return each_side_by_side(files.size(), FileOp::Sync, [&](std::size_t i) -> FileResult<void> {
    if (::fsync(files[i]->fd()) != 0) return fail_errno(FileOp::Sync);
    return {};
  });
}

FileResult<void> close_file(File& file) {
  int fd = file.release();
  if (fd < 0) return {};
  // On Linux the descriptor is gone even when close reports EINTR; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) return fail_errno(FileOp::Close);
  return {};
}

FileResult<void> rename_file(std::filesystem::path const& from, std::filesystem::path const& to) {
  if (fault_hits()) return fail(FileOp::Rename, fault_errno.load());
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno(FileOp::Rename);
  return {};
}

FileResult<void> link_file(std::filesystem::path const& from, std::filesystem::path const& to) {
  if (fault_hits()) return fail(FileOp::Link, fault_errno.load());
  if (::link(from.c_str(), to.c_str()) != 0) return fail_errno(FileOp::Link);
  return {};
}

FileResult<void> remove_file(std::filesystem::path const& path) {
  if (fault_hits()) return fail(FileOp::Unlink, fault_errno.load());
  if (::unlink(path.c_str()) != 0) return fail_errno(FileOp::Unlink);
  return {};
}

FileResult<void> remove_files(std::span<std::filesystem::path const> paths) {
  return each_side_by_side(paths.size(), FileOp::Unlink, [&](std::size_t i) -> FileResult<void> {
    if (::unlink(paths[i].c_str()) != 0) return fail_errno(FileOp::Unlink);
    return {};
  });
}

FileResult<void> sync_folder(std::filesystem::path const& path) {
  if (fault_hits()) return fail(FileOp::SyncDir, fault_errno.load());
  return flush_folder(path);
}

FileResult<void> sync_folders(std::span<std::filesystem::path const> folders) {
  return each_side_by_side(folders.size(), FileOp::SyncDir,
                           [&](std::size_t i) { return flush_folder(folders[i]); });
}

FileResult<void> append_file(std::filesystem::path const& path, std::span<uint8_t const> bytes) {
  auto file = create_file(path, Create::Append);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_all(*file, bytes); !written) return written;
  return close_file(*file);
}

FileResult<void> replace_file(std::filesystem::path const& target, std::filesystem::path const& temp,
                              std::span<uint8_t const> bytes, Flush flush) {
  if (temp == target) return fail(FileOp::Open, EINVAL);
  // A stale temp is removed rather than truncated, so whatever was planted at its name (a link
  // to another file above all) is never opened; the new one is then ours alone.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail_errno(FileOp::Unlink);
  auto file = create_file(temp, Create::Exclusive);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_all(*file, bytes); !written) return written;
  if (flush == Flush::Yes)
    if (auto synced = sync_file(*file); !synced) return synced;
  if (auto closed = close_file(*file); !closed) return closed;
  if (auto renamed = rename_file(temp, target); !renamed) return renamed;
  if (flush == Flush::Yes) return sync_folder(parent_folder(target));
  return {};
}

std::filesystem::path parent_folder(std::filesystem::path const& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

void arm_fault(uint32_t k, int error) {
  fault_armed.store(false);
  fault_count.store(0);
  fault_at.store(k);
  fault_errno.store(error);
  fault_armed.store(true);
}

void disarm_fault() {
  fault_armed.store(false);
  fault_at.store(0);
}

uint32_t fault_calls_counted() { return fault_count.load(); }

}  // namespace kelvane::platform
