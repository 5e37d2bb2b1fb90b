// Where the desktop keeps its files: the data folder, the vault folder inside it, the atomic
// replacement every file of the storage layer goes through, and the preferences file.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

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

// The first sub-folder of the data folder, in byte order of the names, that holds a regular
// file CVHEAD.BIN (links followed). Only one vault folder is ever used; the others are ignored.
// Anything that cannot be read counts as no vault folder.
std::optional<std::filesystem::path> find_vault_dir(std::filesystem::path const& data_folder);

// The account e-mail of the vault header, for the unlock screen; none when CVHEAD.BIN cannot
// be read or is not a valid header.
std::optional<FixedText<256>> read_account_name(std::filesystem::path const& vault_folder);

// The target with its extension replaced by TMP (PREFS.BIN gives PREFS.TMP; a name without an
// extension gets .TMP added), in the target's folder.
std::filesystem::path temp_path_for(std::filesystem::path const& target);

// Writes the bytes to the temporary file, flushes it to the disk, renames it over the target and
// flushes the folder. On failure before the rename the target keeps its old content; a stale
// temporary file is truncated by the next write of the same target. A failure whose op is
// FileOp::SyncDir came after the rename: the target already holds the new bytes, but they may
// not survive a crash. A target whose own extension is TMP is refused (EINVAL). Two writes of
// one target must not run at once, since they share the temporary file.
[[nodiscard]] std::expected<void, platform::FileError> write_atomic(std::filesystem::path const& target,
                                                      std::span<uint8_t const> bytes);

// PREFS.BIN of the data folder; the defaults when it cannot be read or is not a known version.
ui::Prefs load_prefs(std::filesystem::path const& data_folder);

// Creates the data folder with its missing parents, then writes PREFS.BIN (version 4).
[[nodiscard]] std::expected<void, platform::FileError> save_prefs(std::filesystem::path const& data_folder,
                                                    ui::Prefs const& prefs);

}  // namespace kelvane::host
