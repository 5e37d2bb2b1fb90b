// VETORA.JSON, the settings item and the App's messages to the reporter thread.
#include "kelvane/desktop/reporting_glue.hpp"

#include <cstdio>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/desktop/reporter_thread.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::vetora {

namespace {

inline constexpr std::string_view WEBSITE_TEXT = "The item's website must be the Vetora address, starting with https://.";
inline constexpr std::string_view NO_KEY_TEXT = "The item has no key: put the Vetora source key in it.";
inline constexpr std::string_view NO_DEVICE_KEYS_TEXT =
    "The item's Device keys field is empty: pin at least one device key.";
inline constexpr std::size_t LONGEST_SETTINGS_FILE = 64 * 1024;

// The one member of that name, or null when it is missing or given more than once.
json::Value const* only_member(json::Object const& object, std::string_view key) {
  json::Value const* found = nullptr;
  for (auto const& member : object) {
    if (member.key != key) continue;
    if (found != nullptr) return nullptr;
    found = &member.value;
  }
  return found;
}

std::string id_text(item::Item const& item) {
  auto const text = b32::encode_id(item.item_id);
  return std::string(b32::id_view(text));
}

}  // namespace

Settings load_settings(std::filesystem::path const& data_folder) {
  auto bytes = platform::read_file(data_folder / SETTINGS_FILE, LONGEST_SETTINGS_FILE);
  if (!bytes) return {};
  auto value = json::parse(std::string_view(reinterpret_cast<char const*>(bytes->data()), bytes->size()));
  if (!value || value->kind() != json::Kind::Object) return {};
  auto const& object = std::get<json::Object>(value->data);
  json::Value const* on = only_member(object, "on");
  json::Value const* item = only_member(object, "item");
  if (on == nullptr || item == nullptr || on->kind() != json::Kind::Bool || item->kind() != json::Kind::String)
    return {};
  return Settings{std::get<bool>(on->data), std::get<std::string>(item->data)};
}

std::string settings_text(Settings const& settings) {
  std::string text;
  json::write(json::Value{json::Object{{"on", json::Value{settings.on}}, {"item", json::Value{settings.item}}}}, text,
              json::Members::AsHeld, json::Layout::Indented);
  return text;
}

void save_settings(std::filesystem::path const& data_folder, Settings const& settings) {
  std::string const text = settings_text(settings);
  (void)platform::replace_file(data_folder / SETTINGS_FILE, data_folder / SETTINGS_TEMP_FILE,
                               std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(text.data()), text.size()),
                               platform::Flush::No);
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  std::string_view const trimmed = text::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_candidate(item::Item const& item) {
  for (std::size_t i = 0; i < item.extra_count; ++i)
    if (starts_with_ignore_case(item.extra_fields[i].label.as_str(), "device key")) return true;
  return false;
}

std::expected<reporter::ReporterConfig, std::string> validate_item(item::Item const& item) {
  std::string_view const address = text::trim_white_space(item.website.as_str());
  if (!address.starts_with("https://")) return std::unexpected(std::string(WEBSITE_TEXT));
  std::string_view const key = text::trim_white_space(item.password.as_str());
  if (key.empty()) return std::unexpected(std::string(NO_KEY_TEXT));

  canon::DeviceKeys device_keys;
  std::string source, organization;
  for (std::size_t i = 0; i < item.extra_count; ++i) {
    item::ExtraField const& field = item.extra_fields[i];
    std::string_view const label = field.label.as_str();
    if (starts_with_ignore_case(label, "device key")) {
      auto keys = reporter::parse_device_keys(field.value.as_str());
      if (!keys) return std::unexpected(std::move(keys.error()));
      for (auto& [id, device_key] : *keys) device_keys[id] = std::move(device_key);
    } else if (starts_with_ignore_case(label, "source")) {
      // "Source key" lands here too: the first rule that matches wins.
      source = text::trim_white_space(field.value.as_str());
    } else if (starts_with_ignore_case(label, "ovix org")) {
      organization = text::trim_white_space(field.value.as_str());
    }
  }
  if (device_keys.empty()) return std::unexpected(std::string(NO_DEVICE_KEYS_TEXT));
  if (auto endpoint = reporter::new_endpoint(address, key, organization); !endpoint)
    return std::unexpected(std::move(endpoint.error()));
  // The endpoint, with its copy of the key, is wiped as it goes.

  reporter::ReporterConfig config;
  config.address = std::string(address);
  config.source_key.set(key);
  config.source = source.empty() ? std::string(DEFAULT_SOURCE) : std::move(source);
  config.organization = std::move(organization);
  config.device_keys = std::move(device_keys);
  return config;
}

Candidates find_candidates(std::span<item::Item const> items, std::string_view settings_item) {
  Candidates found;
  for (item::Item const& item : items) {
    std::string id = id_text(item);
    bool const chosen = !settings_item.empty() && id == settings_item;
    if (is_candidate(item) && found.ids.size() < MAX_CANDIDATES) {
      if (chosen) found.selected = static_cast<uint8_t>(found.ids.size());
      FixedText<160> const title(item.title.as_str());
      found.titles.emplace_back(title.as_str());
      found.ids.push_back(std::move(id));
    }
    if (chosen) found.chosen = validate_item(item);
  }
  return found;
}

}  // namespace kelvane::vetora

namespace kelvane::main {

namespace {

bool send_entry(void* context, json::Value const& entry) {
  return static_cast<vetora::ReporterChannel*>(context)->send(vetora::EntryMessage{entry});
}

void save_offered_item(void*, std::filesystem::path const& data_folder, std::string_view item_id) {
  vetora::save_settings(data_folder, vetora::Settings{true, std::string(item_id)});
}

void send(App& app, vetora::ReporterMessage message) {
  if (app.reporter.channel != nullptr) (void)app.reporter.channel->send(std::move(message));
}

}  // namespace

ReporterLink::~ReporterLink() {
  if (channel != nullptr) channel->close();
}

VetoraSettings load_vetora_settings(std::filesystem::path const& data_folder) {
  return vetora::load_settings(data_folder);
}

void save_vetora_settings(std::filesystem::path const& data_folder, VetoraSettings const& settings) {
  vetora::save_settings(data_folder, settings);
}

void start_reporter(App& app, UiNotifier const& status) {
  vetora::ReporterChannel& channel = vetora::new_channel();
  // The thread outlives the App, so it keeps to the system's clocks and never to the App's.
  vetora::ReporterOptions options;
  options.ca_file = app.services.reporter_ca_file;
  MonotonicClock const monotonic = steady_clock();
  bool const started = vetora::start_reporter(
      app.data_dir, channel,
      [status](vetora::StatusLine line) {
        (void)status.post(ReporterStatus{std::move(line.text), static_cast<uint8_t>(line.trouble ? 1 : 0)});
      },
      [monotonic] { return monotonic_ms(monotonic); }, std::move(options));
  if (!started) stop_for_thread_failure(app);
  app.reporter.channel = &channel;
  app.broker.reporter = broker::ReporterSender{send_entry, &channel};
  app.broker.vetora_settings = broker::VetoraSettingsWriter{save_offered_item, nullptr};
}

void send_reporter_enabled(App& app, bool on) { send(app, vetora::EnabledMessage{on}); }

void send_reporter_unconfigured(App& app, std::string_view error) {
  send(app, vetora::ConfigureMessage{std::string(error)});
}

void configure_reporter(App& app) {
  ui::Ui& ui = *app.ui;
  app.vetora_choices.clear();
  ui.vetora_item_count = 0;
  ui.vetora_item_index = ui::NO_ENTRY;
  if (!app.vault) return send_reporter_unconfigured(app, REPORTER_LOCKED_TEXT);

  vetora::Candidates found = vetora::find_candidates(app.vault->items(), app.vetora_settings.item);
  for (std::size_t i = 0; i < found.titles.size() && i < ui.vetora_items.size(); ++i) {
    ui.vetora_items[i].set(found.titles[i]);
    app.vetora_choices.push_back(std::move(found.ids[i]));
  }
  ui.vetora_item_count = app.vetora_choices.size();
  ui.vetora_item_index = found.selected;
  if (!found.chosen) return send_reporter_unconfigured(app, "");
  if (*found.chosen)
    send(app, vetora::ConfigureMessage{std::move(**found.chosen)});
  else
    send_reporter_unconfigured(app, found.chosen->error());
}

}  // namespace kelvane::main
