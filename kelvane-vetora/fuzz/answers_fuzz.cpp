// What reaches the reporter from outside: answers and decision events of the service, outbox
// and state lines, device keys and key-value lines. Every reader must answer without crashing,
// and what it accepts must hold its promises: a line read back writes as an entry that reads
// back the same, a stamp that parses writes back to a time that parses to the same second, and
// canonical JSON never contains a float.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvane/vetora/canon.hpp"
#include "kelvane/vetora/decisions.hpp"
#include "kelvane/vetora/report.hpp"
#include "kelvane/vetora/reporter.hpp"
#include "kelvane/vetora/transport.hpp"

namespace {

using namespace kelvane;

void check(bool holds) {
  if (!holds) std::abort();
}

void as_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return;
  canon::DeviceKeys const keys{{"7c9e6679-7425-40de-944b-e07fc1f90ae7", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="}};
  (void)canon::verify_decision(*value, keys, "7c9e6679-7425-40de-944b-e07fc1f90ae7", std::string(64, 'a'), *value);
  std::string canonical;
  if (canon::write_json(*value, canonical)) check(json::parse(canonical).has_value());
  (void)canon::request_hash(*value, "kelvane", "2026-01-01T00:00:00Z", *value);
  (void)agent::build_report(*value);
  if (auto const* object = std::get_if<json::Object>(&value->data)) {
    json::Object raised = *object;
    (void)reporter::outcomes_due(raised);
    reporter::prune_answered(raised, 1'700'000'000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  as_json(text);
  if (auto entry = reporter::entry_value(text)) {
    std::string line = reporter::write_line(*entry);
    check(reporter::entry_value(line) == entry);
  }
  (void)reporter::parse_device_keys(text);
  (void)transport::read_env_file(text);
  (void)canon::base64_decode(text);
  if (auto seconds = canon::parse_time(text)) check(canon::parse_time(canon::time_text(*seconds)) == seconds);
  return 0;
}
