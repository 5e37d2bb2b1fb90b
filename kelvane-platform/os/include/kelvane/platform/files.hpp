// Files and folders over POSIX calls, with failures as values that keep errno.
//
// Every file this layer creates is 0600 and every folder 0700, set explicitly rather than left
// to the umask. "Absent" is ENOENT and nothing else: a folder we may not read is an error, never
// a missing file. Every descriptor is opened close-on-exec, because the desktop starts programs.
//
// A file is never opened through a link at its own name (ELOOP), so a link planted where one of
// our files belongs can neither redirect a write nor feed a read; and only a regular file is
// read or written: a FIFO, socket or device at the name is refused (EINVAL) without waiting for
// a writer or reader on its other end.
//
// Crash tests use the fault seam at the end: once armed, the k-th write, fsync, rename, link or
// unlink fails, so a test can stop a multi-step write at every step in turn.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kelvane::platform {

enum class FileOp : uint8_t {
  Stat,
  Open,
  Read,
  Write,
  Sync,
  Close,
  Rename,
  Link,
  Unlink,
  MakeDir,
  List,
  SyncDir,
  Lock,
};

struct [[nodiscard]] FileError {
  FileOp op;
  int code;  // errno of the call that failed
  friend bool operator==(FileError const&, FileError const&) = default;
};

template <class T>
using FileResult = std::expected<T, FileError>;

inline constexpr unsigned FILE_MODE = 0600;
inline constexpr unsigned FOLDER_MODE = 0700;

// An open descriptor that is closed when it goes away. close_file() reports the close's error;
// the destructor can only drop it.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(File const&) = delete;
  File& operator=(File const&) = delete;
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// True when something (of any type, a dangling link too) is at the path; false only for ENOENT.
FileResult<bool> exists(std::filesystem::path const& path);

enum class Links : uint8_t { Follow, NoFollow };

// True for a regular file; false when nothing is there or it is something else. With
// Links::NoFollow a link is something else, whatever it leads to.
FileResult<bool> is_regular_file(std::filesystem::path const& path, Links links = Links::Follow);

// Opens an existing regular file for reading (no link at its name, nothing but a regular file).
FileResult<File> open_regular_file(std::filesystem::path const& path);

// Why a folder that holds private files is refused; None when it may be used.
enum class FolderFault : uint8_t {
  None,
  NotAFolder,      // something else has the folder's name
  OtherOwner,      // owned by a user that is neither us nor root
  OthersMayWrite,  // group or others may add, rename or remove its files
};

// Looks at an existing folder. A link to a folder counts as the folder it leads to, since an
// owner may keep a data folder elsewhere; the owner and mode checked are the folder's own.
// ENOENT (FileOp::Stat) when nothing is there.
FileResult<FolderFault> folder_fault(std::filesystem::path const& path);

// The whole content of a file; a file longer than max_bytes is an error (EFBIG). The bytes pass
// through ordinary buffers: secrets are read with read_file_into.
FileResult<std::vector<uint8_t>> read_file(std::filesystem::path const& path,
                                           std::size_t max_bytes = std::size_t{1} << 30);

// Reads a whole file into a caller's fixed buffer (for secrets) and answers its length. A file
// longer than the buffer is an error (EFBIG) and leaves the buffer zeroed.
FileResult<std::size_t> read_file_into(std::filesystem::path const& path, std::span<uint8_t> out);

// The names in a folder, without "." and "..", in the order the system gives them.
FileResult<std::vector<std::string>> list_folder(std::filesystem::path const& path);

// Creates one folder 0700; an existing folder is an error (EEXIST).
FileResult<void> make_folder(std::filesystem::path const& path);

// Creates a folder and every missing parent, each 0700. Folders that exist are left as they are.
FileResult<void> make_folders(std::filesystem::path const& path);

enum class Create : uint8_t {
  Truncate,        // create or empty an existing file
  Exclusive,       // create; a file already there is an error (EEXIST)
  Append,          // create or open at its end; every write lands at the end
  AppendReadable,  // as Append, and the descriptor reads too (what the file ends with); a file
                   // that has another name as well is refused (EMLINK) before anything of it changes
};

// Opens a file for writing, 0600 whether it was new or not; a link at the path is refused.
FileResult<File> create_file(std::filesystem::path const& path, Create how);

// Creates or empties a file and sets its modification time to now, through its descriptor.
FileResult<void> touch_file(std::filesystem::path const& path);

// The modification time of what is at the path, in Unix milliseconds; a link's own time, its
// target's never.
FileResult<int64_t> modified_ms(std::filesystem::path const& path);

// Writes all bytes, continuing after short writes.
FileResult<void> write_all(File& file, std::span<uint8_t const> bytes);
FileResult<void> sync_file(File& file);
// Flushes several files together: the flushes run side by side on a few threads, so the file
// system can take them in one commit instead of one after another. Reports the first failure
// in file order; every flush is counted by the fault seam, in file order, before any runs.
FileResult<void> sync_files(std::span<File* const> files);
FileResult<void> close_file(File& file);

// Replaces `to` if it exists.
FileResult<void> rename_file(std::filesystem::path const& from, std::filesystem::path const& to);

// A second name for a file; fails with EEXIST when `to` exists, which makes it the way to
// publish a fully written file under a name that only one writer may win.
FileResult<void> link_file(std::filesystem::path const& from, std::filesystem::path const& to);

// Removes a file; a missing file is an error (ENOENT) the caller may choose to ignore.
FileResult<void> remove_file(std::filesystem::path const& path);
// Removes several files side by side, as sync_files flushes them: every removal is counted by
// the fault seam, in list order, before any runs; reports the first failure in list order and
// still tries the rest.
FileResult<void> remove_files(std::span<std::filesystem::path const> paths);

// Flushes a folder's entries (the names created, renamed or removed in it) to the disk.
FileResult<void> sync_folder(std::filesystem::path const& path);
// Flushes each listed folder, side by side and counted by the fault seam as sync_files is. A
// folder listed again after its first flush finds its entries on the disk already.
FileResult<void> sync_folders(std::span<std::filesystem::path const> folders);

// Appends bytes to a file (created 0600). The whole buffer goes to one write call, so lines
// written by several processes do not interleave; only when the system takes part of it (a
// nearly full disk) is the rest written after it, so no line is left without its end.
FileResult<void> append_file(std::filesystem::path const& path, std::span<uint8_t const> bytes);

enum class Flush : uint8_t { No, Yes };

// Replaces target without ever leaving it half-written: removes a stale temp (a link there is
// removed, never followed), creates temp anew (exclusively), with Flush::Yes syncs it, closes it, renames it over target and then syncs the folder. A
// failure before the rename leaves target as it was and temp where it is; a failure of the
// final folder sync is reported although target already holds the new bytes.
FileResult<void> replace_file(std::filesystem::path const& target, std::filesystem::path const& temp,
                              std::span<uint8_t const> bytes, Flush flush);

// The folder a path lies in, "." for a bare name.
std::filesystem::path parent_folder(std::filesystem::path const& path);

// Fault seam for crash tests. Once armed, every write (write_all, append_file), fsync (sync_file,
// each file of sync_files, sync_folder, each folder of sync_folders), rename, link and unlink
// (each file of remove_files) is counted; call number k fails
// with `error` without reaching the disk, except that a failing write first writes half of its
// bytes, as a crash in the middle of it would. arm_fault(0) only counts, so a test can learn how many steps an
// operation takes. One process-wide counter; tests arm it from one thread.
void arm_fault(uint32_t k, int error = EIO);
void disarm_fault();
uint32_t fault_calls_counted();

struct ScopedFault {
  explicit ScopedFault(uint32_t k, int error = EIO) { arm_fault(k, error); }
  ~ScopedFault() { disarm_fault(); }
  ScopedFault(ScopedFault const&) = delete;
  ScopedFault& operator=(ScopedFault const&) = delete;
};

}  // namespace kelvane::platform
