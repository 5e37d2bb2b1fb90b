// Vetora reporting is not connected in this build (see reporting_glue.hpp): settings read as
// their defaults, nothing is written, and the messages for the reporter go nowhere.
#include "kelvane/desktop/reporting_glue.hpp"

#include "kelvane/desktop/app.hpp"

namespace kelvane::main {

VetoraSettings load_vetora_settings(std::filesystem::path const&) { return {}; }

void save_vetora_settings(std::filesystem::path const&, VetoraSettings const&) {}

void start_reporter(App&, UiNotifier const&) {}

void send_reporter_enabled(App&, bool) {}

void send_reporter_unconfigured(App&, std::string_view) {}

void configure_reporter(App&) {}

}  // namespace kelvane::main
