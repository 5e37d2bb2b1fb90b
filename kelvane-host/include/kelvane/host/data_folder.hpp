// Where the desktop keeps its files: the data folder, the vault folder inside it, the atomic
// replacement every file of the storage layer goes through, and the preferences file.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/records/prefs.hpp"

namespace kelvane::host {

inline constexpr char const* PREFS_FILE = "PREFS.BIN";
inline constexpr char const* VAULT_HEAD_FILE = "CVHEAD.BIN";

// KELVANE_HOME exactly as given (an empty one is the working folder "."); else
// LOCALAPPDATA/Marloft/Kelvane; else HOME/.local/share/Marloft/Kelvane; else ./Marloft/Kelvane.
// An empty LOCALAPPDATA or HOME counts as unset.
// Reads the environment only and touches no file. The MCP server program uses the same rule.
std::filesystem::path data_dir();

// A data or vault folder that is not used for the owner's files, and why.
struct [[nodiscard]] FolderRefusal {
  std::filesystem::path folder;
  platform::FolderFault fault;
  friend bool operator==(FolderRefusal const&, FolderRefusal const&) = default;
};

// The sentence the owner sees for a refused folder; it names the folder.
std::string folder_refusal_text(FolderRefusal const& refusal);

// Whether a data or vault folder may hold the owner's files: one that is not a folder, belongs
// to another user (root aside), or that group or others may write is refused, since whoever may
// write it can plant, replace or remove the files in it. A folder that is not there passes (it
// is made 0700 when needed); one that cannot be looked at is refused as not a folder.
std::expected<void, FolderRefusal> check_private_folder(std::filesystem::path const& folder);

// The first sub-folder of the data folder, in byte order of the names, that holds a regular
// file CVHEAD.BIN (a link there does not count). Only one vault folder is ever used; the others
// are ignored. Anything that cannot be read counts as no vault folder. A data folder or a found
// vault folder that check_private_folder refuses is the refusal instead.
std::expected<std::optional<std::filesystem::path>, FolderRefusal> find_vault_dir(
    std::filesystem::path const& data_folder);

// The account e-mail of the vault header, for the unlock screen; none when CVHEAD.BIN cannot
// be read or is not a valid header.
std::optional<FixedText<256>> read_account_name(std::filesystem::path const& vault_folder);

// The target with its extension replaced by TMP (PREFS.BIN gives PREFS.TMP; a name without an
// extension gets .TMP added), in the target's folder.
std::filesystem::path temp_path_for(std::filesystem::path const& target);

// Writes the bytes to the temporary file, flushes it to the disk, renames it over the target and
// flushes the folder. On failure before the rename the target keeps its old content; a stale
// temporary file (or whatever else is at its name) is removed by the next write of the same
// target, never written through. A failure whose op is
// FileOp::SyncDir came after the rename: the target already holds the new bytes, but they may
// not survive a crash. A target whose own extension is TMP is refused (EINVAL). Two writes of
// one target must not run at once, since they share the temporary file.
[[nodiscard]] std::expected<void, platform::FileError> write_atomic(std::filesystem::path const& target,
                                                      std::span<uint8_t const> bytes);

// PREFS.BIN of the data folder; the defaults when it cannot be read or is not a known version,
// or when check_private_folder refuses the data folder.
ui::Prefs load_prefs(std::filesystem::path const& data_folder);

// Creates the data folder with its missing parents, then writes PREFS.BIN (version 4). A data
// folder that check_private_folder refuses is not written: FileOp::MakeDir with EPERM.
[[nodiscard]] std::expected<void, platform::FileError> save_prefs(std::filesystem::path const& data_folder,
                                                    ui::Prefs const& prefs);

}  // namespace kelvane::host
