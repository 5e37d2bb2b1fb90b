#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

#include "kelvane/core/store.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using ui::Prefs;

std::span<uint8_t const> bytes_of(std::string_view s) {
  return {reinterpret_cast<uint8_t const*>(s.data()), s.size()};
}

void put(fs::path const& path, std::string_view text) {
  ASSERT_TRUE(platform::make_folders(path.parent_path()).has_value());
  ASSERT_TRUE(platform::replace_file(path, path.string() + ".put", bytes_of(text), platform::Flush::No).has_value());
}

std::string content_of(fs::path const& path) {
  auto bytes = platform::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

// Every test runs with its own home and no data-folder variables of the machine.
class HostFiles : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
  ScopedEnv kelvane_home{"KELVANE_HOME", std::nullopt};
  ScopedEnv local_app_data{"LOCALAPPDATA", std::nullopt};
};

TEST_F(HostFiles, DataDirRule) {
  struct Case {
    std::optional<std::string> kelvane_home, local_app_data, home;
    fs::path expected;
  } const cases[] = {
      {"/k/data", "/l", "/h", "/k/data"},  // nothing appended
      {"relative/k", std::nullopt, "/h", "relative/k"},
      {std::nullopt, "/l", "/h", "/l/Marloft/Kelvane"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share/Marloft/Kelvane"},
      {std::nullopt, std::nullopt, std::nullopt, "./Marloft/Kelvane"},
      {"", "/l", "/h", "."},  // set though empty: the working folder, never the usual one
      {std::nullopt, "", "/h", "/h/.local/share/Marloft/Kelvane"},  // an empty LOCALAPPDATA is unset
      {std::nullopt, "", "", "./Marloft/Kelvane"},                   // and so is an empty HOME
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.expected.string());
    ScopedEnv k("KELVANE_HOME", c.kelvane_home), l("LOCALAPPDATA", c.local_app_data), h("HOME", c.home);
    EXPECT_EQ(host::data_dir(), c.expected);
  }
}

TEST_F(HostFiles, FindVaultDir) {
  fs::path data = dir / "data";
  EXPECT_EQ(host::find_vault_dir(data), std::nullopt);  // the data folder does not exist

  put(data / "PREFS.BIN", "");
  EXPECT_EQ(host::find_vault_dir(data), std::nullopt);

  ASSERT_TRUE(platform::make_folders(data / "c/CVHEAD.BIN").has_value());  // a folder, not a file
  put(data / "d/CVHEAD.BIN.old", "");
  EXPECT_EQ(host::find_vault_dir(data), std::nullopt);

  put(data / "b/CVHEAD.BIN", "head");
  EXPECT_EQ(host::find_vault_dir(data), data / "b");
  put(data / "a/CVHEAD.BIN", "head");
  EXPECT_EQ(host::find_vault_dir(data), data / "a");
  put(data / "B/CVHEAD.BIN", "head");
  EXPECT_EQ(host::find_vault_dir(data), data / "B");  // byte order: capitals first
}

TEST_F(HostFiles, FindVaultDirTakesALinkedFolderButNoLinkedHeader) {
  fs::path data = dir / "data";
  put(dir / "elsewhere/CVHEAD.BIN", "head");
  put(dir / "head-file", "head");
  ASSERT_TRUE(platform::make_folders(data / "y").has_value());
  // A link at the header's own name is never read through, so it makes no vault.
  fs::create_symlink(dir / "head-file", data / "y/CVHEAD.BIN");
  EXPECT_EQ(host::find_vault_dir(data), std::nullopt);
  fs::create_directory_symlink(dir / "elsewhere", data / "x");
  EXPECT_EQ(host::find_vault_dir(data), data / "x");
  ASSERT_TRUE(platform::make_folders(data / "w").has_value());
  fs::create_symlink(dir / "nowhere", data / "w/CVHEAD.BIN");  // a dangling link is no vault
  EXPECT_EQ(host::find_vault_dir(data), data / "x");
}

// Whoever may write a data or vault folder may plant, replace or remove the owner's files in
// it, so such a folder is refused with a sentence that names it, and nothing is read from it or
// written to it.
TEST_F(HostFiles, AFolderOthersCanChangeIsRefusedWithASentence) {
  struct Case {
    std::string_view why;
    bool vault_folder;  // the mode or owner is the vault folder's (else the data folder's)
    mode_t mode;
    bool other_owner;
    std::string_view sentence_end;  // after "Kelvane can't use the folder <path>"; empty: used
  } const cases[] = {
      {"private", false, 0700, false, ""},
      {"others may read it", false, 0755, false, ""},
      {"group may write the data folder", false, 0770, false, ": other users can change it. Only you should be able to write to it."},
      {"anyone may write the data folder", false, 0777, false, ": other users can change it. Only you should be able to write to it."},
      {"another user's data folder", false, 0700, true, ": it belongs to another user."},
      {"anyone may write the vault folder", true, 0777, false, ": other users can change it. Only you should be able to write to it."},
      {"another user's vault folder", true, 0700, true, ": it belongs to another user."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir case_dir;
    fs::path const data = case_dir / "data";
    put(data / "v" / host::VAULT_HEAD_FILE, "head");
    put(data / host::PREFS_FILE, "not a prefs file");
    fs::path const judged = c.vault_folder ? data / "v" : data;
    ASSERT_EQ(::chmod(judged.c_str(), c.mode), 0);
    if (c.other_owner && ::chown(judged.c_str(), 65534, 65534) != 0) {
      std::cout << "[ note ] another user's folder needs root to make; that row is left out\n";
      continue;
    }
    auto found = host::find_vault_dir(data);
    Prefs changed;
    changed.idle_lock = false;
    auto saved = host::save_prefs(data, changed);
    if (c.sentence_end.empty()) {
      EXPECT_EQ(found, data / "v");
      EXPECT_TRUE(saved.has_value());
      continue;
    }
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().folder, judged);
    EXPECT_EQ(host::folder_refusal_text(found.error()),
              "Kelvane can't use the folder " + judged.string() + std::string(c.sentence_end));
    if (!c.vault_folder) {
      EXPECT_EQ(saved.error(), (platform::FileError{platform::FileOp::MakeDir, EPERM}));
      EXPECT_EQ(content_of(data / host::PREFS_FILE), "not a prefs file");
    }
    ::chmod(judged.c_str(), 0700);
    if (::chown(judged.c_str(), ::geteuid(), ::getegid()) != 0) ADD_FAILURE() << "could not take the folder back";
  }
}

// A link planted at PREFS.TMP leads to another of the owner's files: saving removes the link
// and writes a temporary file of its own, and the other file keeps its bytes.
TEST_F(HostFiles, SavePrefsDoesNotWriteThroughALinkAtItsTemporaryFile) {
  fs::path const data = dir / "data";
  put(dir / "victim", "the owner's own bytes");
  ASSERT_TRUE(platform::make_folders(data).has_value());
  fs::create_symlink(dir / "victim", data / "PREFS.TMP");
  Prefs changed;
  changed.idle_lock = false;
  ASSERT_TRUE(host::save_prefs(data, changed).has_value());
  EXPECT_EQ(content_of(dir / "victim"), "the owner's own bytes");
  EXPECT_EQ(host::load_prefs(data), changed);
  EXPECT_FALSE(*platform::exists(data / "PREFS.TMP"));
}

TEST_F(HostFiles, ReadAccountName) {
  fs::path vault = dir / "data/0123456789";
  store::VaultHeader header;
  header.account_id.fill(1);
  header.kdf_salt.fill(2);
  header.account_email.set("owner@example.com");
  header.memory_kib = 65536;
  header.passes = 3;
  header.lanes = 1;
  std::array<uint8_t, store::HEADER_SIZE> file{};
  ASSERT_TRUE(store::write_header(header, file));

  EXPECT_EQ(host::read_account_name(vault), std::nullopt);  // no header yet
  ASSERT_TRUE(platform::make_folders(vault).has_value());
  ASSERT_TRUE(host::write_atomic(vault / "CVHEAD.BIN", file).has_value());
  auto name = host::read_account_name(vault);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->as_str(), "owner@example.com");

  file[0] ^= 1;  // not a header any more
  ASSERT_TRUE(host::write_atomic(vault / "CVHEAD.BIN", file).has_value());
  EXPECT_EQ(host::read_account_name(vault), std::nullopt);
  std::vector<uint8_t> longer(file.begin(), file.end());
  longer[0] ^= 1;
  longer.push_back(0);
  ASSERT_TRUE(host::write_atomic(vault / "CVHEAD.BIN", longer).has_value());
  EXPECT_EQ(host::read_account_name(vault), std::nullopt);
}

TEST_F(HostFiles, TemporaryName) {
  struct Case {
    fs::path target, temp;
  } const cases[] = {
      {"/d/PREFS.BIN", "/d/PREFS.TMP"},
      {"/d/v/CVMANIA.BIN", "/d/v/CVMANIA.TMP"},
      {"/d/v/CVSEG0001.BIN", "/d/v/CVSEG0001.TMP"},
      {"/d/v/NAME", "/d/v/NAME.TMP"},          // no extension: one is added
      {"/d/v/A.B.BIN", "/d/v/A.B.TMP"},        // only the last extension is replaced
      {"PREFS.BIN", "PREFS.TMP"},
  };
  for (auto const& c : cases) EXPECT_EQ(host::temp_path_for(c.target), c.temp) << c.target;
}

TEST_F(HostFiles, WriteAtomicReplacesTheTarget) {
  fs::path target = dir / "v/CVMANIA.BIN";
  put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(host::write_atomic(target, bytes_of("new")).has_value());
  EXPECT_EQ(content_of(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(dir / "v/CVMANIA.TMP"));
  EXPECT_TRUE(host::write_atomic(dir / "v/FRESH.BIN", bytes_of("x")).has_value());
  EXPECT_FALSE(host::write_atomic(dir / "missing/X.BIN", bytes_of("x")).has_value());
  // Its temporary file would be the target itself: truncated, then renamed onto itself.
  put(dir / "v/OLD.TMP", "kept");
  EXPECT_FALSE(host::write_atomic(dir / "v/OLD.TMP", bytes_of("x")).has_value());
  EXPECT_EQ(content_of(dir / "v/OLD.TMP"), "kept");
}

TEST_F(HostFiles, WriteAtomicInterruptedAtEveryStep) {
  fs::path target = dir / "v/CVMANIA.BIN";
  std::string const old_content(700, 'o'), new_content(900, 'n');
  for (uint32_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    put(target, old_content);
    std::expected<void, platform::FileError> result;
    {
      platform::ScopedFault fault(k);
      result = host::write_atomic(target, bytes_of(new_content));
      if (result) {
        EXPECT_LT(platform::fault_calls_counted(), k);
      }
    }
    if (result) break;
    std::string now = content_of(target);
    // A failure before the rename (write, flush, rename: steps 1-3) keeps the old content; only
    // the folder flush after it fails with the new content in place, and says so by its op,
    // which the vault writer relies on to take a renamed manifest back out.
    bool const after_rename = result.error().op == platform::FileOp::SyncDir;
    EXPECT_EQ(after_rename, k == 4);
    EXPECT_EQ(now, after_rename ? new_content : old_content);
    ASSERT_TRUE(host::write_atomic(target, bytes_of("next")).has_value());  // despite the stale TMP
    EXPECT_EQ(content_of(target), "next");
    ASSERT_LT(k, 10u);
  }
}

TEST_F(HostFiles, PrefsRoundTripAndFileShape) {
  fs::path data = dir / "home/.local/share/Marloft/Kelvane";
  EXPECT_EQ(host::load_prefs(data), Prefs{});  // nothing there yet

  Prefs changed;
  changed.idle_lock = false;
  changed.hello_on_open = false;
  changed.appearance = ui::Appearance::Dark;
  changed.on_close = ui::OnClose::KeepRunning;
  ASSERT_TRUE(host::save_prefs(data, changed).has_value());
  EXPECT_EQ(host::load_prefs(data), changed);
  EXPECT_EQ(fs::file_size(data / "PREFS.BIN"), 13u);
  EXPECT_EQ(mode_of(data / "PREFS.BIN"), 0600u);
  for (fs::path folder = data; folder != dir / "home"; folder = folder.parent_path())
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
}

TEST_F(HostFiles, LoadPrefsOfEveryFileShape) {
  fs::path data = dir / "data";
  Prefs v3_read;  // "KP3": all eight values of version 3 off or 1; hello_on_open stays on
  v3_read.hide_from_capture = v3_read.clear_clipboard = v3_read.idle_lock = false;
  v3_read.start_at_sign_in = v3_read.notice_sign_in_screens = v3_read.read_pixel_windows = false;
  v3_read.appearance = ui::Appearance::Light;
  v3_read.on_close = ui::OnClose::KeepRunning;

  struct Case {
    char const* why;
    std::string content;
    Prefs expected;
  } const cases[] = {
      {"version 3", std::string("KP3\0\0\0\0\1\1\0\0\0", 12), v3_read},
      {"13 bytes with digit 3", std::string("KP3\0\0\0\0\1\1\0\0\0\0", 13), Prefs{}},
      {"a long file", std::string(100000, 'K'), Prefs{}},
      {"empty", "", Prefs{}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    put(data / "PREFS.BIN", c.content);
    EXPECT_EQ(host::load_prefs(data), c.expected);
  }
  fs::remove(data / "PREFS.BIN");
  fs::create_directory(data / "PREFS.BIN");
  EXPECT_EQ(host::load_prefs(data), Prefs{});  // unreadable: defaults
}

TEST_F(HostFiles, SavePrefsFailsWhenTheFolderCannotBeMade) {
  put(dir / "file", "");
  EXPECT_FALSE(host::save_prefs(dir / "file/data", Prefs{}).has_value());
  platform::ScopedFault fault(1);
  EXPECT_FALSE(host::save_prefs(dir / "data", Prefs{}).has_value());
  EXPECT_FALSE(fs::exists(dir / "data/PREFS.BIN"));
}

}  // namespace
}  // namespace kelvane::support
