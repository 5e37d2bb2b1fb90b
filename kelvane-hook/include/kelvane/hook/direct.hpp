// Direct reporting: with --direct, or without a client key, the hook reports a tool use to the
// Vetora service itself instead of to the desktop. The tool use is written as an audit line to
// the --log file, turned into a report, queued in an outbox beside that file and sent by one
// short reporter pass through the curl program. Nothing is printed: what happened becomes note
// lines in the same log. Without --log nothing at all happens.
//
// The files beside the log, named after its stem (its name without the last extension):
//   <stem>.vetora-outbox.jsonl  the reporter's outbox (its lock and sending files are named
//                               after it: <stem>.vetora-outbox.LOCK and .SENDING)
//   <stem>.vetora-state.json    the reporter's state (written through <stem>.vetora-state.TMP)
//   <stem>.vetora-state.polled  the poll marker: empty; its modification time says when
//                               decisions were last fetched, about once a minute per stem
//
// The settings are the VETORA_ variables, each from the environment when it is set there, UTF-8
// and not blank, else from the --env-file; except that when the source key comes from the file,
// so do the address, the device keys and the organisation. An agent's project settings can set
// the hook's environment: an address from there beside the file's key would send that key
// wherever the project says, and device keys from there would let it choose whose decisions are
// trusted. A key from the environment may go to the file's address (the key is the environment's
// own), and the source name may come from either, since it sends no key anywhere.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/hook/hook.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/platform/clock.hpp"
#include "kelvane/vetora/reporter.hpp"
#include "kelvane/vetora/transport.hpp"

namespace kelvane::hook {

// How long a direct report's pass may go on starting requests.
inline constexpr std::chrono::milliseconds DIRECT_DEADLINE{2'500};
// Decisions are fetched when the poll marker is at least this old.
inline constexpr int64_t POLL_INTERVAL_MS = 60'000;
inline constexpr std::string_view DEFAULT_LOG_STEM = "agent-log";
// The longest --env-file read; a longer one counts as unreadable.
inline constexpr std::size_t MAX_ENV_FILE = 1'048'576;

using DirectSettings = reporter::ReporterConfig;

// The outbox and state paths beside the log file.
reporter::ReporterPaths log_paths(std::filesystem::path const& log);
// The state path with the extension "polled".
std::filesystem::path poll_marker_path(reporter::ReporterPaths const& paths);

// Where the source key comes from; the address, the device keys and the organisation follow it.
enum class KeySource : uint8_t {
  Environment,  // VETORA_SOURCE_KEY is set there, UTF-8 and not blank
  File,         // otherwise: the --env-file, or nothing without one
};
KeySource key_source();

// Whether a setting is read only where the key is: the address, the device keys and the
// organisation.
bool follows_the_key(std::string_view name);

// A setting's value: the environment's when it is set, UTF-8 and not blank (unchanged), unless
// the key comes from the file and the setting follows the key; else the file's as its reader
// left it; none otherwise.
std::optional<std::string> setting_value(std::string_view name, KeySource key, transport::KeyValueMap const& file);

// The settings, each from where setting_value says; none when they are missing or refused
// (transport::config_from_env). An unreadable file counts as empty.
std::optional<DirectSettings> direct_settings(std::optional<std::string> const& env_file);

// Whether this run fetches decisions: the marker is missing or unreadable, lies in the future
// by the clock, or is at least POLL_INTERVAL_MS old.
bool poll_due(std::filesystem::path const& marker, platform::Clock const& clock);

// The log's note lines for what a pass did, in order; each from "vetora".
std::vector<json::Value> pass_note_lines(reporter::PassResult const& result, int64_t now);

// The whole direct report of one tool use (see the top of this file). Settings and transport
// are none when the settings are missing or the address is refused: then only the audit line
// is written. Failures are never reported.
void report_direct(proto::ToolUse const& use, HookOptions const& options, DirectSettings const* settings,
                   reporter::Transport const* transport, std::chrono::milliseconds deadline = DIRECT_DEADLINE,
                   platform::Clock const& clock = platform::system_clock());

// hook::main's direct path: the settings, the curl transport, then report_direct.
void run_direct(proto::ToolUse const& use, HookOptions const& options);

}  // namespace kelvane::hook
