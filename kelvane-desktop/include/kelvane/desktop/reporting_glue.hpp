// The desktop's side of Vetora reporting: VETORA.JSON (which item holds the reporting settings,
// and whether reporting is on), the check of the settings item, the candidates offered to the
// owner, and the messages the App sends the reporter thread (reporter_thread.hpp).
//
// The service's address, source key and pinned device keys live in one ordinary vault item, so
// they are sealed and synced like every other secret; outside the vault only the two settings
// of VETORA.JSON are kept. The configuration is rebuilt from the vault at each unlock, pick of
// the settings item and flip of the reporting switch, and at no other time.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/core/item.hpp"
#include "kelvane/vetora/transport.hpp"

namespace kelvane::vetora {

inline constexpr std::string_view SETTINGS_FILE = "VETORA.JSON";
inline constexpr std::string_view SETTINGS_TEMP_FILE = "VETORA.TMP";
inline constexpr std::string_view LOCKED_TEXT = "Kelvane is locked.";
inline constexpr std::string_view DEFAULT_SOURCE = "kelvane";
inline constexpr std::size_t MAX_CANDIDATES = 6;

struct Settings {
  bool on = false;
  std::string item;  // the settings item's id text; empty: none chosen
  friend bool operator==(Settings const&, Settings const&) = default;
};

// A missing, unreadable or malformed file (a member missing, of the wrong type or given twice)
// gives the defaults: off, no item.
Settings load_settings(std::filesystem::path const& data_folder);
// {"on", "item"} pretty with a two-space indent and no final line feed, written to VETORA.TMP
// and renamed over VETORA.JSON; a failure of either step is ignored.
void save_settings(std::filesystem::path const& data_folder, Settings const& settings);
std::string settings_text(Settings const& settings);

// The text trimmed of Unicode white space, its ASCII letters lower-cased, begins with the
// prefix (given in lower case); an empty trimmed text never does.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);

// An item that can hold the settings: one of its extra fields is labelled "device key…".
bool is_candidate(item::Item const& item);

// The settings item turned into the reporter's configuration, or the sentence that tells the
// owner what is wrong with it.
[[nodiscard]] std::expected<reporter::ReporterConfig, std::string> validate_item(item::Item const& item);

// What the vault offers: the first six candidates in display order (title and id text), which
// of them is the settings item, and the check of the settings item when the vault holds it
// (whether or not it is listed).
struct Candidates {
  std::vector<std::string> titles;
  std::vector<std::string> ids;
  uint8_t selected = 255;  // none
  std::optional<std::expected<reporter::ReporterConfig, std::string>> chosen;
};
Candidates find_candidates(std::span<item::Item const> items, std::string_view settings_item);

}  // namespace kelvane::vetora

namespace kelvane::vetora {
class ReporterChannel;
}

namespace kelvane::main {

struct App;
class UiNotifier;

inline constexpr std::string_view REPORTER_LOCKED_TEXT = vetora::LOCKED_TEXT;

using VetoraSettings = vetora::Settings;

// The App's sending end of the reporter channel; the channel closes when it goes, and the
// reporter thread then ends.
struct ReporterLink {
  vetora::ReporterChannel* channel = nullptr;
  ReporterLink() = default;
  ReporterLink(ReporterLink const&) = delete;
  ReporterLink& operator=(ReporterLink const&) = delete;
  ~ReporterLink();
};

VetoraSettings load_vetora_settings(std::filesystem::path const& data_folder);
void save_vetora_settings(std::filesystem::path const& data_folder, VetoraSettings const& settings);

// Starts the reporter thread with the notifier of its status line, keeps the App's sending end
// and hands the broker its clone of it and the writer of VETORA.JSON for offered items.
void start_reporter(App& app, UiNotifier const& status);

void send_reporter_enabled(App& app, bool on);
// Configure with an error text in place of a configuration (the lock's "Kelvane is locked.").
void send_reporter_unconfigured(App& app, std::string_view error);
// Rebuilds the settings-item candidates and sends the reporter its configuration.
void configure_reporter(App& app);

}  // namespace kelvane::main
