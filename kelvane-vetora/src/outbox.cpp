// The reporter's files: their names, outbox lines, the append, the waiting count, the state.
#include <cerrno>

#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/queue_file.hpp"
#include "kelvane/vetora/reporter.hpp"
#include "lines.hpp"
#include "members.hpp"

namespace kelvane::reporter {
namespace {

std::span<uint8_t const> bytes_of(std::string_view text) {
  return {reinterpret_cast<uint8_t const*>(text.data()), text.size()};
}

// The bytes of a file; a missing or unreadable one reads as empty. A damaged line is left for
// the line reader to refuse: it must not hide the lines around it.
std::string read_or_empty(std::filesystem::path const& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

uint64_t count_lines(std::string_view text) {
  uint64_t count = 0;
  detail::for_each_line(text, [&](std::string_view line) { count += !text::trim_white_space(line).empty(); });
  return count;
}

}  // namespace

ReporterPaths paths(std::filesystem::path const& folder, std::string_view prefix) {
  return ReporterPaths{folder / (std::string(prefix) + "-OUTBOX.JSONL"), folder / (std::string(prefix) + "-STATE.JSON")};
}

std::filesystem::path with_extension(std::filesystem::path const& path, std::string_view extension) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + std::string(extension);
  return path.parent_path() / name;
}

std::filesystem::path lock_path(ReporterPaths const& paths) { return with_extension(paths.outbox, "LOCK"); }
std::filesystem::path sending_path(ReporterPaths const& paths) { return with_extension(paths.outbox, "SENDING"); }
std::filesystem::path state_temp_path(ReporterPaths const& paths) { return with_extension(paths.state, "TMP"); }

std::string write_line(OutboxEntry const& entry) {
  json::Object object;
  if (auto const* activity = std::get_if<Activity>(&entry)) {
    object.push_back({"activity", json::Value{activity->activity}});
    object.push_back({"at", detail::number_value(activity->at)});
    object.push_back({"entry", json::Value{activity->entry}});
  } else {
    auto const& request = std::get<Request>(entry);
    object.push_back({"entry", json::Value{request.entry}});
    object.push_back({"outcome", request.outcome});
    object.push_back({"request", request.request});
  }
  return detail::compact(json::Value{std::move(object)});
}

std::optional<OutboxEntry> entry_value(std::string_view line) {
  auto value = json::parse(line);
  if (!value) return std::nullopt;
  auto entry = detail::text_member(*value, "entry");
  if (!entry) return std::nullopt;
  if (json::Value const* request = detail::member(*value, "request")) {
    json::Value const* outcome = detail::member(*value, "outcome");
    return Request{std::string(*entry), outcome != nullptr ? *outcome : json::Value{}, *request};
  }
  auto activity = detail::text_member(*value, "activity");
  if (!activity) return std::nullopt;
  return Activity{std::string(*activity), detail::whole_number(detail::member(*value, "at")).value_or(0),
                  std::string(*entry)};
}

platform::FileResult<void> enqueue(ReporterPaths const& paths, OutboxEntry const& entry) {
  std::filesystem::path folder = paths.outbox.parent_path();
  if (!folder.empty())
    if (auto made = platform::make_folders(folder); !made) return made;
  std::string line = write_line(entry);
  line += '\n';
  return platform::append_locked(paths.outbox, bytes_of(line), std::chrono::steady_clock::now() + OUTBOX_LOCK_WAIT);
}

uint64_t count_waiting(ReporterPaths const& paths) {
  return count_lines(read_or_empty(paths.outbox)) + count_lines(read_or_empty(sending_path(paths)));
}

ReporterState load_state(std::filesystem::path const& state_path) {
  ReporterState state;
  auto value = json::parse(read_or_empty(state_path));
  if (!value) return state;
  state.cursor = detail::whole_number(detail::member(*value, "cursor")).value_or(0);
  if (json::Value const* raised = detail::member(*value, "raised"))
    if (auto const* records = std::get_if<json::Object>(&raised->data)) state.raised = *records;
  return state;
}

void save_state(std::filesystem::path const& state_path, ReporterState const& state) {
  json::Object object{{"cursor", detail::number_value(state.cursor)}, {"raised", json::Value{state.raised}}};
  std::string text = detail::compact(json::Value{std::move(object)});
  (void)platform::replace_file(state_path, with_extension(state_path, "TMP"), bytes_of(text), platform::Flush::Yes);
}

}  // namespace kelvane::reporter
