// Decision polling, outcomes and pruning of raised requests.
#include "kelvane/vetora/decisions.hpp"

#include <algorithm>

#include "kelvane/agent/usage.hpp"
#include "members.hpp"

namespace kelvane::reporter {
namespace {

inline constexpr std::size_t COMMENT_CHARS = 2000;

// The records in byte order of their keys (members with one key keep their order).
std::vector<json::Member*> sorted_records(json::Object& raised) {
  std::vector<json::Member*> records;
  records.reserve(raised.size());
  for (json::Member& m : raised) records.push_back(&m);
  std::stable_sort(records.begin(), records.end(), [](json::Member* a, json::Member* b) { return a->key < b->key; });
  return records;
}

bool flag(json::Value const& record, std::string_view key) {
  json::Value const* value = detail::member(record, key);
  return value != nullptr && value->kind() == json::Kind::Bool && std::get<bool>(value->data);
}

void set_flag(json::Value& record, std::string_view key, bool value) {
  if (auto* object = std::get_if<json::Object>(&record.data)) detail::set_member(*object, key, json::Value{value});
}

void apply_event(json::Value const& event, ReporterState& state, canon::DeviceKeys const& device_keys,
                 PassResult& result) {
  json::Value const* request = detail::member(event, "request");
  if (request == nullptr) return;
  std::string_view id = detail::text_member(*request, "id").value_or("");
  json::Member* record = nullptr;
  for (json::Member* candidate : sorted_records(state.raised))
    if (detail::text_member(candidate->value, "id") == std::optional<std::string_view>(id)) {
      record = candidate;
      break;
    }
  if (record == nullptr || flag(record->value, "answered")) return;

  std::string_view kind = detail::text_member(event, "kind").value_or("");
  if (kind == "decided") {
    json::Value const* choices = detail::member(record->value, "choices");
    auto effect = canon::verify_decision(*request, device_keys, detail::text_member(record->value, "id").value_or(""),
                                         detail::text_member(record->value, "hash").value_or(""),
                                         choices != nullptr ? *choices : json::Value{});
    if (!effect) {
      result.notes.push_back(Unverified{record->key});
      return;
    }
    json::Value const* outcome = detail::member(record->value, "outcome");
    bool const due = *effect == canon::Effect::Approve && outcome != nullptr && outcome->kind() == json::Kind::Object;
    set_flag(record->value, "answered", true);  // may move the record's members
    set_flag(record->value, "outcome_due", due);
    json::Value const* decision = detail::member(*request, "decision");
    std::string_view comment = decision != nullptr ? detail::text_member(*decision, "comment").value_or("") : "";
    result.notes.push_back(Decided{record->key, std::string(comment.substr(0, usage::prefix_bytes(comment, COMMENT_CHARS))), *effect});
  } else if (kind == "expired") {
    set_flag(record->value, "answered", true);
    result.notes.push_back(Expired{record->key});
  }
}

// A: pages of decisions until a page brings nothing new, an error, or the deadline.
void read_decisions(ReporterState& state, canon::DeviceKeys const& device_keys, Transport const& transport,
                    Deadline deadline, platform::Clock const& clock, PassResult& result) {
  while (!deadline.reached(clock)) {
    std::string path = "decisions?after=" + std::to_string(state.cursor) + "&limit=" + std::to_string(DECISION_PAGE);
    auto answer = read_answer(transport, "GET", path, nullptr);
    if (!answer) {
      result.error = answer.error().text;
      return;
    }
    json::Value const* events = detail::member(answer->value, "events");
    auto const* list = events != nullptr ? std::get_if<json::Array>(&events->data) : nullptr;
    if (list != nullptr)
      for (json::Value const& event : *list) apply_event(event, state, device_keys, result);
    int64_t next = detail::whole_number(detail::member(answer->value, "cursor")).value_or(state.cursor);
    if (list == nullptr || list->empty() || next <= state.cursor) {
      state.cursor = std::max(state.cursor, next);
      return;
    }
    state.cursor = next;
  }
}

// B: the outcomes of approved requests, in key order.
void post_outcomes(ReporterState& state, Transport const& transport, Deadline deadline,
                   platform::Clock const& clock, PassResult& result) {
  for (std::string const& key : outcomes_due(state.raised)) {
    if (deadline.reached(clock)) return;
    json::Value* record = nullptr;
    for (json::Member* m : sorted_records(state.raised))
      if (m->key == key) {
        record = &m->value;
        break;
      }
    std::string_view id = detail::text_member(*record, "id").value_or("");
    // The id goes into the request's path: one that is not a service id can only point
    // somewhere else, so its outcome is dropped unsent, as a refused one would be.
    if (!canon::is_uuid(id)) {
      set_flag(*record, "outcome_due", false);
      continue;
    }
    json::Value const* outcome = detail::member(*record, "outcome");
    json::Value const body = outcome != nullptr ? *outcome : json::Value{};
    auto answer = read_answer(transport, "POST", "requests/" + std::string(id) + "/outcome", &body);
    if (!answer && !answer.error().permanent) {
      result.error = answer.error().text;
      return;
    }
    set_flag(*record, "outcome_due", false);
    result.notes.push_back(OutcomeSent{key});
  }
}

}  // namespace

std::vector<std::string> outcomes_due(json::Object const& raised) {
  std::vector<std::string> keys;
  for (json::Member const& m : raised)
    if (flag(m.value, "outcome_due")) keys.push_back(m.key);
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

void prune_answered(json::Object& raised, int64_t now) {
  std::erase_if(raised, [&](json::Member const& m) {
    int64_t at = detail::whole_number(detail::member(m.value, "at")).value_or(0);
    // now - at > lifetime, written so that no "at" can overflow it.
    bool old = at < now - RECORD_LIFETIME_SECONDS;
    return old || (flag(m.value, "answered") && !flag(m.value, "outcome_due"));
  });
}

void poll_decisions(ReporterState& state, canon::DeviceKeys const& device_keys, Transport const& transport,
                    std::filesystem::path const& state_path, Deadline deadline, platform::Clock const& clock,
                    PassResult& result) {
  read_decisions(state, device_keys, transport, deadline, clock, result);
  // Outcomes are tried even when the decision stream failed: they go to another endpoint.
  post_outcomes(state, transport, deadline, clock, result);
  prune_answered(state.raised, platform::unix_seconds(clock));
  save_state(state_path, state);
}

}  // namespace kelvane::reporter
