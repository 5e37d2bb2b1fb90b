#include "kelvane/host/data_folder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelvane/core/store.hpp"

namespace kelvane::host {

namespace {

namespace fs = std::filesystem;

// An empty LOCALAPPDATA or HOME names no folder, so it counts as unset.
char const* env_value(char const* name) {
  char const* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

fs::path data_dir() {
  // KELVANE_HOME redirects every file of all three programs, so once it is set, even to an empty
  // value, the owner's usual data folder is never used. An empty path names the working folder;
  // "." says so in a form that can be listed and created.
  if (char const* home = std::getenv("KELVANE_HOME")) return home[0] == '\0' ? fs::path(".") : fs::path(home);
  if (char const* local = env_value("LOCALAPPDATA")) return fs::path(local) / "Marloft" / "Kelvane";
  if (char const* home = env_value("HOME")) return fs::path(home) / ".local" / "share" / "Marloft" / "Kelvane";
  return fs::path(".") / "Marloft" / "Kelvane";
}

std::string folder_refusal_text(FolderRefusal const& refusal) {
  std::string const folder = refusal.folder.string();
  switch (refusal.fault) {
    case platform::FolderFault::OtherOwner:
      return "Kelvane can't use the folder " + folder + ": it belongs to another user.";
    case platform::FolderFault::OthersMayWrite:
      return "Kelvane can't use the folder " + folder + ": other users can change it. Only you should be able "
             "to write to it.";
    case platform::FolderFault::NotAFolder:
    case platform::FolderFault::None:
      break;
  }
  return "Kelvane can't use the folder " + folder + ": it is not a folder it can read.";
}

std::expected<void, FolderRefusal> check_private_folder(fs::path const& folder) {
  auto fault = platform::folder_fault(folder);
  if (!fault) {
    if (fault.error().code == ENOENT) return {};
    return std::unexpected(FolderRefusal{folder, platform::FolderFault::NotAFolder});
  }
  if (*fault != platform::FolderFault::None) return std::unexpected(FolderRefusal{folder, *fault});
  return {};
}

std::expected<std::optional<fs::path>, FolderRefusal> find_vault_dir(fs::path const& data_folder) {
  if (auto checked = check_private_folder(data_folder); !checked) return std::unexpected(checked.error());
  auto names = platform::list_folder(data_folder);
  if (!names) return std::nullopt;
  std::vector<std::string> kept;
  for (auto const& name : *names) {
    auto regular = platform::is_regular_file(data_folder / name / VAULT_HEAD_FILE, platform::Links::NoFollow);
    if (regular && *regular) kept.push_back(name);
  }
  if (kept.empty()) return std::nullopt;
  // std::string compares as unsigned bytes, case-sensitive.
  fs::path found = data_folder / *std::min_element(kept.begin(), kept.end());
  if (auto checked = check_private_folder(found); !checked) return std::unexpected(checked.error());
  return found;
}

std::optional<FixedText<256>> read_account_name(fs::path const& vault_folder) {
  std::array<uint8_t, store::HEADER_SIZE> file{};
  auto size = platform::read_file_into(vault_folder / VAULT_HEAD_FILE, file);
  if (!size) return std::nullopt;
  // The parsed header's texts wipe themselves when it goes away.
  auto header = store::read_header(std::span<uint8_t const>(file.data(), *size));
  if (!header) return std::nullopt;
  return header->account_email;
}

fs::path temp_path_for(fs::path const& target) {
  fs::path temp = target;
  return temp.replace_extension("TMP");
}

std::expected<void, platform::FileError> write_atomic(fs::path const& target, std::span<uint8_t const> bytes) {
  return platform::replace_file(target, temp_path_for(target), bytes, platform::Flush::Yes);
}

ui::Prefs load_prefs(fs::path const& data_folder) {
  if (!check_private_folder(data_folder)) return ui::Prefs{};
  // Any file longer than the newest version is not one, so there is no need to read it all.
  auto bytes = platform::read_file(data_folder / PREFS_FILE, 64);
  if (!bytes) return ui::Prefs{};
  return ui::Prefs::parse(*bytes);
}

std::expected<void, platform::FileError> save_prefs(fs::path const& data_folder, ui::Prefs const& prefs) {
  if (auto made = platform::make_folders(data_folder); !made) return made;
  if (!check_private_folder(data_folder))
    return std::unexpected(platform::FileError{platform::FileOp::MakeDir, EPERM});
  auto bytes = prefs.encode();
  return write_atomic(data_folder / PREFS_FILE, bytes);
}

}  // namespace kelvane::host
