#include "kelvane/hook/direct.hpp"

#include <charconv>
#include <cstdlib>

#include "kelvane/agent/usage.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/vetora/curl.hpp"
#include "kelvane/vetora/report.hpp"

namespace kelvane::hook {

namespace {

constexpr std::string_view NOTE_FROM = "vetora";

// The env file's text as a map; its bytes are wiped once parsed, since they hold the key.
transport::KeyValueMap read_settings_file(std::filesystem::path const& path) {
  auto bytes = platform::read_file(path, MAX_ENV_FILE);
  if (!bytes) return {};
  std::string_view const text(reinterpret_cast<char const*>(bytes->data()), bytes->size());
  transport::KeyValueMap map = text::is_utf8(text) ? transport::read_env_file(text) : transport::KeyValueMap{};
  platform::secure_zero(bytes->data(), bytes->size());
  return map;
}

// The environment's value when it is set, UTF-8 and not blank.
std::optional<std::string_view> environment_value(std::string_view name) {
  std::string const key(name);
  char const* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string_view const text(value);
  if (!text::is_utf8(text) || text::trim_white_space(text).empty()) return std::nullopt;
  return text;
}

// What the settings' lookup reads from.
struct ChosenSettings {
  KeySource key;
  transport::KeyValueMap const* file;
};

}  // namespace

reporter::ReporterPaths log_paths(std::filesystem::path const& log) {
  std::filesystem::path const folder = log.parent_path();
  std::filesystem::path const name = log.filename();
  std::string stem(DEFAULT_LOG_STEM);
  if (!name.empty() && name != "." && name != "..") stem = log.stem().string();
  return {folder / (stem + ".vetora-outbox.jsonl"), folder / (stem + ".vetora-state.json")};
}

std::filesystem::path poll_marker_path(reporter::ReporterPaths const& paths) {
  return reporter::with_extension(paths.state, "polled");
}

KeySource key_source() {
  return environment_value(transport::ENV_SOURCE_KEY) ? KeySource::Environment : KeySource::File;
}

bool follows_the_key(std::string_view name) {
  return name == transport::ENV_URL || name == transport::ENV_TRUSTED_KEYS || name == transport::ENV_ORG;
}

std::optional<std::string> setting_value(std::string_view name, KeySource key, transport::KeyValueMap const& file) {
  bool const environment_may_give = key == KeySource::Environment || !follows_the_key(name);
  std::optional<std::string_view> value = environment_may_give ? environment_value(name) : std::nullopt;
  if (!value) value = file.find(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<DirectSettings> direct_settings(std::optional<std::string> const& env_file) {
  transport::KeyValueMap const file = env_file ? read_settings_file(*env_file) : transport::KeyValueMap{};
  ChosenSettings chosen{key_source(), &file};
  transport::SettingLookup const lookup{
      [](void* context, std::string_view name) {
        auto const* settings = static_cast<ChosenSettings const*>(context);
        return setting_value(name, settings->key, *settings->file);
      },
      &chosen};
  return transport::config_from_env(lookup);
}

bool poll_due(std::filesystem::path const& marker, platform::Clock const& clock) {
  // A link in its place counts with its own time: its target is never read nor stamped.
  auto modified = platform::modified_ms(marker);
  if (!modified) return true;
  int64_t const age = platform::unix_ms(clock) - *modified;
  return age < 0 || age >= POLL_INTERVAL_MS;
}

std::vector<json::Value> pass_note_lines(reporter::PassResult const& result, int64_t now) {
  std::vector<json::Value> lines;
  auto note = [&](std::string_view entry, std::string_view kind, std::string_view text) {
    lines.push_back(usage::note_event(entry, kind, text, NOTE_FROM, now));
  };
  for (reporter::PassNote const& pass_note : result.notes) {
    if (auto const* reported = std::get_if<reporter::Reported>(&pass_note)) {
      note(reported->entry, "vetora", "Reported to Vetora (" + reported->id + ")");
    } else if (auto const* counted = std::get_if<reporter::Counted>(&pass_note)) {
      for (std::string const& entry : counted->entries) note(entry, "vetora", "Counted in Vetora");
    } else if (auto const* decided = std::get_if<reporter::Decided>(&pass_note)) {
      if (decided->effect == canon::Effect::Deny) note(decided->key, "concern", decided->comment);
      else note(decided->key, "vetora", "OK in Vetora");
    } else if (auto const* unverified = std::get_if<reporter::Unverified>(&pass_note)) {
      note(unverified->key, "vetora", "An answer from Vetora did not verify and was ignored");
    } else if (auto const* expired = std::get_if<reporter::Expired>(&pass_note)) {
      note(expired->key, "vetora", "No answer in Vetora");
    } else if (auto const* refused = std::get_if<reporter::Refused>(&pass_note)) {
      note(refused->entry, "vetora", "Could not report: " + refused->error);
    }
    // An outcome sent leaves no line.
  }
  return lines;
}

void report_direct(proto::ToolUse const& use, HookOptions const& options, DirectSettings const* settings,
                   reporter::Transport const* transport, std::chrono::milliseconds deadline,
                   platform::Clock const& clock) {
  if (!options.log) return;
  std::filesystem::path const log(*options.log);
  json::Value const audit = usage::tool_event(usage::new_event_id(), options.name, use, platform::unix_seconds(clock));
  if (!usage::append_json_line(log, audit)) return;
  if (settings == nullptr || transport == nullptr) return;

  reporter::ReporterPaths const paths = log_paths(log);
  if (auto entry = agent::build_report(audit)) (void)reporter::enqueue(paths, *entry);
  std::filesystem::path const marker = poll_marker_path(paths);
  bool const poll = poll_due(marker, clock);
  reporter::PassResult const result =
      reporter::run_pass(*settings, *transport, paths, reporter::deadline_after(clock, deadline.count()), poll, clock);
  if (poll && !result.error && !result.busy) (void)platform::touch_file(marker);
  // The pass's error text is not written anywhere: the notes say what happened to entries.
  for (json::Value const& line : pass_note_lines(result, platform::unix_seconds(clock)))
    (void)usage::append_json_line(log, line);
}

void run_direct(proto::ToolUse const& use, HookOptions const& options) {
  if (!options.log) return;  // nothing at all happens, so the settings are not even read
  std::optional<DirectSettings> const settings = direct_settings(options.env_file);
  std::optional<transport::CurlTransport> curl;
  if (settings)
    if (auto endpoint = reporter::new_endpoint(settings->address, settings->source_key.as_str(), settings->organization))
      curl.emplace(transport::CurlTransport{std::move(*endpoint)});
  std::chrono::milliseconds deadline = DIRECT_DEADLINE;
#ifdef KELVANE_TEST_SEAM
  // The test build's authority for the tests' own Vetora service, as the desktop's test build
  // has it; a program built without the seam trusts the system's authorities only.
  if (char const* file = std::getenv("KELVANE_TEST_CA_FILE"); curl && file != nullptr) curl->ca_file = file;
  // The pass's deadline and curl's limit in whole seconds, for the tests that wait for a
  // delivery: on a machine busy many times over, starting curl and shaking hands with the
  // tests' service outruns the limits an agent's hook keeps to.
  if (char const* seconds = std::getenv("KELVANE_TEST_PASS_SECONDS"); curl && seconds != nullptr) {
    int limit = 0;
    std::string_view const text(seconds);
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error == std::errc{} && end == text.data() + text.size() && limit > 0 && limit <= 3600) {
      curl->time_limit = std::chrono::seconds(limit);
      deadline = std::chrono::seconds(limit);
    }
  }
#endif
  reporter::Transport sender{};
  if (curl) sender = transport::curl_transport(*curl);
  report_direct(use, options, settings ? &*settings : nullptr, curl ? &sender : nullptr, deadline);
}

}  // namespace kelvane::hook
