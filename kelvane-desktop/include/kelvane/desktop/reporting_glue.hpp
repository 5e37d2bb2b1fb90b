// The desktop's side of Vetora reporting: VETORA.JSON (which item holds the reporting settings,
// and whether reporting is on), the reporter thread and the messages the App sends it.
//
// NOT CONNECTED YET: this build starts no reporter thread. load_vetora_settings gives the
// defaults (reporting off, no item), saving writes nothing, and the messages go nowhere; the
// broker is handed no reporter channel, so audit entries stay in AGENT-AUDIT.LOG only. The App
// already calls each of these where reporting needs it, so connecting the reporter replaces
// this file's bodies and nothing else.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::main {

struct App;
class UiNotifier;

inline constexpr std::string_view REPORTER_LOCKED_TEXT = "Kelvane is locked.";

struct VetoraSettings {
  bool on = false;
  std::string item;  // the settings item's id text; empty: none chosen
};

VetoraSettings load_vetora_settings(std::filesystem::path const& data_folder);
void save_vetora_settings(std::filesystem::path const& data_folder, VetoraSettings const& settings);

// Starts the reporter thread with the notifier of its status line.
void start_reporter(App& app, UiNotifier const& status);

void send_reporter_enabled(App& app, bool on);
// Configure with an error text in place of a configuration (the lock's "Kelvane is locked.").
void send_reporter_unconfigured(App& app, std::string_view error);
// Rebuilds the settings-item candidates and sends the reporter its configuration.
void configure_reporter(App& app);

}  // namespace kelvane::main
