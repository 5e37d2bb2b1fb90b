#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kelvane/platform/files.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using platform::FileError;
using platform::FileOp;

std::span<uint8_t const> bytes_of(std::string_view s) {
  return {reinterpret_cast<uint8_t const*>(s.data()), s.size()};
}

std::string content_of(fs::path const& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return "<unreadable>";
  return std::string(bytes->begin(), bytes->end());
}

void put(fs::path const& path, std::string_view text) {
  auto file = platform::create_file(path, platform::Create::Truncate);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(platform::write_all(*file, bytes_of(text)).has_value());
  ASSERT_TRUE(platform::close_file(*file).has_value());
}

struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
};

TEST(Files, ModesAreExactWhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0077, 0277, 0777}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    ScopedUmask umask(mask);
    ASSERT_TRUE(platform::make_folders(dir / "a/b/c").has_value());
    for (auto const* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;

    for (auto how : {platform::Create::Truncate, platform::Create::Exclusive, platform::Create::Append}) {
      fs::path file = dir / ("f" + std::to_string(static_cast<int>(how)));
      ASSERT_TRUE(platform::create_file(file, how).has_value());
      EXPECT_EQ(mode_of(file), 0600u);
    }
    ASSERT_TRUE(platform::append_file(dir / "log", bytes_of("x")).has_value());
    EXPECT_EQ(mode_of(dir / "log"), 0600u);
  }
}

TEST(Files, ReopeningAWideFileNarrowsIt) {
  TempDir dir;
  put(dir / "f", "old");
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0664), 0);
  ASSERT_TRUE(platform::create_file(dir / "f", platform::Create::Truncate).has_value());
  EXPECT_EQ(mode_of(dir / "f"), 0600u);
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0644), 0);
  ASSERT_TRUE(platform::append_file(dir / "f", bytes_of("x")).has_value());
  EXPECT_EQ(mode_of(dir / "f"), 0600u);
}

TEST(Files, DescriptorsAreCloseOnExec) {
  TempDir dir;
  auto file = platform::create_file(dir / "f", platform::Create::Truncate);
  ASSERT_TRUE(file.has_value());
  EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(Files, AbsentMeansNoSuchFileOnly) {
  TempDir dir;
  put(dir / "file", "x");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);

  struct Case {
    char const* path;
    std::optional<bool> exists;   // nullopt: an error
    std::optional<bool> regular;
  } const cases[] = {
      {"file", true, true},
      {"folder", true, false},
      {"link", true, true},          // the test of a regular file follows links
      {"dangling", true, false},     // the link is there although its target is not
      {"missing", false, false},
      {"file/child", std::nullopt, std::nullopt},  // ENOTDIR is not "absent"
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.path);
    auto there = platform::exists(dir / c.path);
    auto regular = platform::is_regular_file(dir / c.path);
    ASSERT_EQ(there.has_value(), c.exists.has_value());
    ASSERT_EQ(regular.has_value(), c.regular.has_value());
    if (c.exists) {
      EXPECT_EQ(*there, *c.exists);
    } else {
      EXPECT_EQ(there.error(), (FileError{FileOp::Stat, ENOTDIR}));
    }
    if (c.regular) {
      EXPECT_EQ(*regular, *c.regular);
    }
  }
  // Asked not to follow links, a link is no regular file, whatever it leads to.
  EXPECT_TRUE(*platform::is_regular_file(dir / "file", platform::Links::NoFollow));
  EXPECT_FALSE(*platform::is_regular_file(dir / "link", platform::Links::NoFollow));
}

TEST(Files, ReadFile) {
  TempDir dir;
  put(dir / "f", "hello");
  put(dir / "empty", "");
  EXPECT_EQ(content_of(dir / "f"), "hello");
  EXPECT_EQ(content_of(dir / "empty"), "");
  EXPECT_EQ(platform::read_file(dir / "f", 4).error(), (FileError{FileOp::Read, EFBIG}));
  EXPECT_TRUE(platform::read_file(dir / "f", 5).has_value());
  EXPECT_EQ(platform::read_file(dir / "missing").error(), (FileError{FileOp::Open, ENOENT}));
  EXPECT_FALSE(platform::read_file(dir.path).has_value());
}

TEST(Files, ReadFileIntoFixedBuffer) {
  TempDir dir;
  put(dir / "f", "hello");
  std::array<uint8_t, 5> exact{};
  EXPECT_EQ(platform::read_file_into(dir / "f", exact), 5u);
  EXPECT_EQ(std::string(exact.begin(), exact.end()), "hello");

  std::array<uint8_t, 8> roomy{};
  EXPECT_EQ(platform::read_file_into(dir / "f", roomy), 5u);

  std::array<uint8_t, 4> small{};
  EXPECT_EQ(platform::read_file_into(dir / "f", small).error(), (FileError{FileOp::Read, EFBIG}));
  EXPECT_EQ(small, (std::array<uint8_t, 4>{}));  // nothing of a refused secret stays behind
}

TEST(Files, ListFolder) {
  TempDir dir;
  put(dir / "one", "");
  ASSERT_TRUE(platform::make_folder(dir / "two").has_value());
  auto names = platform::list_folder(dir.path);
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(platform::list_folder(dir / "missing").error(), (FileError{FileOp::List, ENOENT}));
}

TEST(Files, MakeFolders) {
  TempDir dir;
  put(dir / "file", "");
  EXPECT_TRUE(platform::make_folders(dir / "x/y/").has_value());
  EXPECT_TRUE(platform::make_folders(dir / "x/y").has_value());  // already there
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_EQ(platform::make_folders(dir / "file").error(), (FileError{FileOp::MakeDir, ENOTDIR}));
  EXPECT_FALSE(platform::make_folders(dir / "file/sub").has_value());
  EXPECT_EQ(platform::make_folder(dir / "x").error(), (FileError{FileOp::MakeDir, EEXIST}));
}

TEST(Files, ExclusiveCreateAndLinkRefuseAnExistingName) {
  TempDir dir;
  put(dir / "f", "first");
  EXPECT_EQ(platform::create_file(dir / "f", platform::Create::Exclusive).error(),
            (FileError{FileOp::Open, EEXIST}));
  put(dir / "g", "second");
  EXPECT_EQ(platform::link_file(dir / "g", dir / "f").error(), (FileError{FileOp::Link, EEXIST}));
  EXPECT_EQ(content_of(dir / "f"), "first");
}

TEST(Files, RemoveAndRename) {
  TempDir dir;
  put(dir / "a", "A");
  put(dir / "b", "B");
  EXPECT_TRUE(platform::rename_file(dir / "a", dir / "b").has_value());
  EXPECT_EQ(content_of(dir / "b"), "A");
  EXPECT_TRUE(platform::remove_file(dir / "b").has_value());
  EXPECT_EQ(platform::remove_file(dir / "b").error(), (FileError{FileOp::Unlink, ENOENT}));
  EXPECT_TRUE(platform::sync_folder(dir.path).has_value());
}

TEST(Files, AppendAddsAtTheEnd) {
  TempDir dir;
  ASSERT_TRUE(platform::append_file(dir / "log", bytes_of("one\n")).has_value());
  ASSERT_TRUE(platform::append_file(dir / "log", bytes_of("two\n")).has_value());
  EXPECT_EQ(content_of(dir / "log"), "one\ntwo\n");
  platform::ScopedFault fault(1, ENOSPC);
  EXPECT_EQ(platform::append_file(dir / "log", bytes_of("three\n")).error(), (FileError{FileOp::Write, ENOSPC}));
}

// A link where one of our files should be, to a file of someone's or to nowhere: every way of
// writing is refused with ELOOP, and the link's target is neither written, narrowed nor created.
TEST(Files, NoWriteGoesThroughALink) {
  using Write = std::function<platform::FileResult<void>(fs::path const&)>;
  auto open_as = [](platform::Create how) -> Write {
    return [how](fs::path const& path) -> platform::FileResult<void> {
      auto file = platform::create_file(path, how);
      if (!file) return std::unexpected(file.error());
      return platform::write_all(*file, bytes_of("written"));
    };
  };
  struct Case { std::string name; Write write; } const cases[] = {
      {"create, emptying", open_as(platform::Create::Truncate)},
      {"create, appending", open_as(platform::Create::Append)},
      {"create, appending and reading", open_as(platform::Create::AppendReadable)},
      {"append a line", [](fs::path const& path) { return platform::append_file(path, bytes_of("line\n")); }},
      {"touch", [](fs::path const& path) { return platform::touch_file(path); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path const victim = dir / "victim";
    put(victim, "theirs");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "created").c_str(), (dir / "dangling").c_str()), 0);
    timespec const old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, victim.c_str(), old_times, 0), 0);

    for (char const* name : {"link", "dangling"}) {
      auto written = c.write(dir / name);
      ASSERT_FALSE(written.has_value()) << name;
      EXPECT_EQ(written.error(), (FileError{FileOp::Open, ELOOP})) << name;
    }
    EXPECT_EQ(content_of(victim), "theirs");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_EQ(platform::modified_ms(victim).value(), 1'000'000'000);
    EXPECT_FALSE(fs::exists(dir / "created"));
    EXPECT_FALSE(fs::exists(dir / "TARGET"));
  }
}

TEST(Files, TouchAndModifiedTime) {
  TempDir dir;
  fs::path const file = dir / "marker";
  auto const before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  auto to_ms = [](auto at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  };
  EXPECT_EQ(platform::modified_ms(file).error(), (FileError{FileOp::Stat, ENOENT}));

  // Created empty and stamped now; an old one with content emptied and stamped again.
  ASSERT_TRUE(platform::touch_file(file).has_value());
  EXPECT_EQ(content_of(file), "");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_GE(platform::modified_ms(file).value(), to_ms(before));
  put(file, "left over");
  timespec const old_times[2] = {{5, 0}, {5, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  EXPECT_EQ(platform::modified_ms(file).value(), 5'250);
  ASSERT_TRUE(platform::touch_file(file).has_value());
  EXPECT_EQ(content_of(file), "");
  EXPECT_GE(platform::modified_ms(file).value(), to_ms(before));

  // A link answers its own time, not its target's.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  ASSERT_EQ(::symlink(file.c_str(), (dir / "link").c_str()), 0);
  EXPECT_GE(platform::modified_ms(dir / "link").value(), to_ms(before));
}

TEST(Files, FaultCountsOnlyTheArmedCalls) {
  TempDir dir;
  {
    platform::ScopedFault count_only(0);
    put(dir / "f", "x");
    EXPECT_EQ(platform::fault_calls_counted(), 1u);  // the write; open and close are not counted
  }
  put(dir / "g", "y");  // disarmed: nothing fails
  EXPECT_EQ(content_of(dir / "g"), "y");
}

// Flushing files together: each counts as one step, in file order; the first failure in file
// order is the one reported, whether the seam made it or the system did.
TEST(Files, SyncFilesReportsTheFirstFailureInFileOrder) {
  TempDir dir;
  struct Case {
    char const* why;
    uint32_t fault_at;     // 0: the seam only counts
    int closed_file;       // -1: every file is open
    std::optional<FileError> error;
  } const cases[] = {
      {"all flushed", 0, -1, std::nullopt},
      {"the seam fails the third", 3, -1, FileError{FileOp::Sync, EIO}},
      {"a closed second file", 0, 1, FileError{FileOp::Sync, EBADF}},
      {"the seam's failure comes after a closed file", 4, 1, FileError{FileOp::Sync, EBADF}},
      {"the seam's failure comes before a closed file", 1, 3, FileError{FileOp::Sync, EIO}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<platform::File> files;
    for (int i = 0; i < 5; ++i) {
      auto file = platform::create_file(dir / ("f" + std::to_string(i)), platform::Create::Truncate);
      ASSERT_TRUE(file.has_value());
      files.push_back(std::move(*file));
    }
    if (c.closed_file >= 0) {
      ASSERT_TRUE(platform::close_file(files[std::size_t(c.closed_file)]).has_value());
    }
    std::vector<platform::File*> pointers;
    for (auto& file : files) pointers.push_back(&file);
    platform::ScopedFault fault(c.fault_at);
    auto synced = platform::sync_files(pointers);
    EXPECT_EQ(platform::fault_calls_counted(), 5u);
    if (c.error) {
      ASSERT_FALSE(synced.has_value());
      EXPECT_EQ(synced.error(), *c.error);
    } else {
      EXPECT_TRUE(synced.has_value());
    }
  }
  EXPECT_TRUE(platform::sync_files({}).has_value());
}

TEST(Files, RemoveFilesRemovesTheRestAndReportsTheFirstFailureInListOrder) {
  TempDir dir;
  struct Case {
    char const* why;
    uint32_t fault_at;  // 0: the seam only counts
    int missing_file;   // -1: every file is there
    std::optional<FileError> error;
  } const cases[] = {
      {"all removed", 0, -1, std::nullopt},
      {"the seam fails the second", 2, -1, FileError{FileOp::Unlink, EIO}},
      {"a missing fourth file", 0, 3, FileError{FileOp::Unlink, ENOENT}},
      {"the seam's failure comes before a missing file", 1, 3, FileError{FileOp::Unlink, EIO}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<fs::path> paths;
    for (int i = 0; i < 5; ++i) {
      paths.push_back(dir / ("f" + std::to_string(i)));
      if (i != c.missing_file) put(paths.back(), "x");
    }
    platform::ScopedFault fault(c.fault_at);
    auto removed = platform::remove_files(paths);
    EXPECT_EQ(platform::fault_calls_counted(), 5u);
    if (c.error) {
      ASSERT_FALSE(removed.has_value());
      EXPECT_EQ(removed.error(), *c.error);
    } else {
      EXPECT_TRUE(removed.has_value());
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(fs::exists(paths[i]), c.fault_at == i + 1) << paths[i];
    for (auto const& path : paths) fs::remove(path);
  }
}

TEST(Files, SyncFoldersCountsEachFolderAndReportsAMissingOne) {
  TempDir dir;
  std::vector<fs::path> const folders{dir.path, dir / "missing", dir.path};
  platform::ScopedFault fault(0);
  auto synced = platform::sync_folders(folders);
  EXPECT_EQ(platform::fault_calls_counted(), 3u);
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error(), (FileError{FileOp::SyncDir, ENOENT}));
  EXPECT_TRUE(platform::sync_folders(std::vector<fs::path>(4, dir.path)).has_value());
}

TEST(ReplaceFile, FailureAtEachStepLeavesOldOrNewWhole) {
  TempDir dir;
  fs::path target = dir / "DATA.BIN", temp = dir / "DATA.TMP";
  std::string const old_content(1000, 'o'), new_content(1500, 'n');

  uint32_t steps;
  {
    put(target, old_content);
    platform::ScopedFault count_only(0);
    ASSERT_TRUE(platform::replace_file(target, temp, bytes_of(new_content), platform::Flush::Yes).has_value());
    steps = platform::fault_calls_counted();
  }
  ASSERT_EQ(steps, 4u);  // write, sync, rename, folder sync

  struct Case {
    uint32_t k;
    FileOp failed;
    bool target_is_new;
  } const cases[] = {
      {1, FileOp::Write, false},   // half of the bytes reached the temporary file only
      {2, FileOp::Sync, false},
      {3, FileOp::Rename, false},
      {4, FileOp::SyncDir, true},  // reported, although the rename had already happened
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.k);
    put(target, old_content);
    {
      platform::ScopedFault fault(c.k);
      auto result = platform::replace_file(target, temp, bytes_of(new_content), platform::Flush::Yes);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), (FileError{c.failed, EIO}));
    }
    EXPECT_EQ(content_of(target), c.target_is_new ? new_content : old_content);
    // The stale temporary file does not disturb the next write.
    ASSERT_TRUE(platform::replace_file(target, temp, bytes_of("third"), platform::Flush::Yes).has_value());
    EXPECT_EQ(content_of(target), "third");
    EXPECT_FALSE(*platform::exists(temp));
  }
}

TEST(ReplaceFile, WithoutFlushSkipsBothSyncs) {
  TempDir dir;
  platform::ScopedFault count_only(0);
  ASSERT_TRUE(platform::replace_file(dir / "Q.BIN", dir / "Q.BIN.TMP", bytes_of("q"), platform::Flush::No).has_value());
  EXPECT_EQ(platform::fault_calls_counted(), 2u);  // write, rename
  EXPECT_EQ(content_of(dir / "Q.BIN"), "q");
  EXPECT_EQ(mode_of(dir / "Q.BIN"), 0600u);
}

TEST(ReplaceFile, RefusesATemporaryFileThatIsTheTarget) {
  TempDir dir;
  EXPECT_EQ(platform::replace_file(dir / "X.TMP", dir / "X.TMP", bytes_of("x"), platform::Flush::Yes).error(),
            (FileError{FileOp::Open, EINVAL}));
}

// A link planted where one of our files belongs leads to a file of the owner's (the victim): no
// operation writes through it or reads through it, and the victim keeps its bytes. A stale
// temporary file that is a link is removed and the write goes on in a new file of its own.
TEST(FilesAtPlantedNames, ALinkIsNeverFollowed) {
  struct Case {
    std::string_view why;
    std::function<bool(fs::path const& name)> operation;  // true when it succeeded
    bool succeeds;
  } const cases[] = {
      {"create, emptying", [](fs::path const& n) { return platform::create_file(n, platform::Create::Truncate).has_value(); }, false},
      {"create, appending", [](fs::path const& n) { return platform::create_file(n, platform::Create::Append).has_value(); }, false},
      {"create, exclusive", [](fs::path const& n) { return platform::create_file(n, platform::Create::Exclusive).has_value(); }, false},
      {"append a log line", [](fs::path const& n) { return platform::append_file(n, bytes_of("line\n")).has_value(); }, false},
      {"read", [](fs::path const& n) { return platform::read_file(n).has_value(); }, false},
      {"read into a fixed buffer", [](fs::path const& n) {
         std::array<uint8_t, 64> out{};
         return platform::read_file_into(n, out).has_value();
       }, false},
      {"open for reading", [](fs::path const& n) { return platform::open_regular_file(n).has_value(); }, false},
      {"replace through a stale temporary link", [](fs::path const& n) {
         return platform::replace_file(n.parent_path() / "TARGET.BIN", n, bytes_of("new"), platform::Flush::Yes).has_value();
       }, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    put(dir / "victim", "the owner's own bytes");
    fs::path const name = dir / "PLANTED.TMP";
    ASSERT_EQ(::symlink((dir / "victim").c_str(), name.c_str()), 0);
    EXPECT_EQ(c.operation(name), c.succeeds);
    EXPECT_EQ(content_of(dir / "victim"), "the owner's own bytes");
    if (c.succeeds) {
      EXPECT_EQ(content_of(dir / "TARGET.BIN"), "new");
      EXPECT_FALSE(*platform::exists(name));  // the stale link went, the temporary was renamed
    }
  }
  TempDir dir;
  put(dir / "victim", "v");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "LOG").c_str()), 0);
  EXPECT_EQ(platform::append_file(dir / "LOG", bytes_of("x")).error(), (FileError{FileOp::Open, ELOOP}));
}

// A FIFO, a socket or a device where a file belongs is refused at once: opening a FIFO would
// otherwise wait for a writer (or a reader) for ever.
TEST(FilesAtPlantedNames, OnlyARegularFileIsOpened) {
  struct Case {
    std::string_view why;
    std::function<platform::FileResult<void>(fs::path const& name)> operation;
  } const cases[] = {
      {"read", [](fs::path const& n) -> platform::FileResult<void> {
         auto r = platform::read_file(n);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"read into a fixed buffer", [](fs::path const& n) -> platform::FileResult<void> {
         std::array<uint8_t, 64> out{};
         auto r = platform::read_file_into(n, out);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"create, emptying", [](fs::path const& n) -> platform::FileResult<void> {
         auto r = platform::create_file(n, platform::Create::Truncate);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"append a log line", [](fs::path const& n) { return platform::append_file(n, bytes_of("line\n")); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    fs::path const fifo = dir / "CVHEAD.BIN";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading too, so that a writer would not be refused for want of a reader.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto done = std::async(std::launch::async, c.operation, fifo);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets a blocked read end
      ADD_FAILURE() << "the operation waited on the FIFO";
      if (writer >= 0) ::close(writer);
    }
    auto result = done.get();
    ::close(reader);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (FileError{FileOp::Open, EINVAL}));
  }
}

TEST(FolderFault, OwnerAndWritersOfAFolder) {
  struct Case {
    std::string_view why;
    mode_t mode;
    bool other_owner;
    platform::FolderFault fault;
  } const cases[] = {
      {"private", 0700, false, platform::FolderFault::None},
      {"others may read and enter", 0755, false, platform::FolderFault::None},
      {"group may write", 0770, false, platform::FolderFault::OthersMayWrite},
      {"others may write", 0707, false, platform::FolderFault::OthersMayWrite},
      {"everyone may write, sticky", 01777, false, platform::FolderFault::OthersMayWrite},
      {"another user's", 0700, true, platform::FolderFault::OtherOwner},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    fs::path const folder = dir / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.other_owner && ::chown(folder.c_str(), 65534, 65534) != 0) {
      std::cout << "[ note ] another user's folder needs root to make; that row is left out\n";
      continue;
    }
    EXPECT_EQ(platform::folder_fault(folder), c.fault);
    // A link to the folder is judged by the folder it leads to.
    ASSERT_EQ(::symlink(folder.c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(platform::folder_fault(dir / "link"), c.fault);
  }
  TempDir dir;
  put(dir / "file", "x");
  EXPECT_EQ(platform::folder_fault(dir / "file"), platform::FolderFault::NotAFolder);
  EXPECT_EQ(platform::folder_fault(dir / "missing").error(), (FileError{FileOp::Stat, ENOENT}));
}

TEST(ParentFolder, BareNameIsTheWorkingFolder) {
  EXPECT_EQ(platform::parent_folder("PREFS.BIN"), fs::path("."));
  EXPECT_EQ(platform::parent_folder("/a/PREFS.BIN"), fs::path("/a"));
}

}  // namespace
}  // namespace kelvane::support
