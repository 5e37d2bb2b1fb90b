// An in-memory Vetora service for pass tests: it keeps every request it was sent and answers
// each with what the test's handler says. By default it behaves like a well-mannered service:
// activity and outcomes answer {}, notices answer with a fresh id, a stamp of now and the
// request's true content hash, and the decision stream is empty.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/support/clock.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/vetora/reporter.hpp"

namespace kelvane::support {

struct SentRequest {
  std::string method, path;
  std::optional<std::string> body;

  json::Value body_value() const {
    auto value = json::parse(body.value_or("null"));
    return value ? *value : json::Value{std::string("(not JSON)")};
  }
};

using Reply = std::expected<reporter::TransportResponse, std::string>;

struct ScriptedService {
  FakeClock& clock;
  std::string source = "kelvane";
  std::vector<SentRequest> sent;
  // Asked first; none falls through to the default answer.
  std::function<std::optional<Reply>(SentRequest const&)> handler;
  int next_id = 1;

  explicit ScriptedService(FakeClock& c) : clock(c) {}

  static Reply json_reply(uint16_t status, std::string body) {
    return reporter::TransportResponse{status, std::move(body)};
  }

  std::string notice_answer(SentRequest const& request) {
    std::string stamp = canon::time_text(platform::unix_seconds(clock.clock()));
    auto hash = canon::request_hash(request.body_value(), source, stamp, json::Value{json::Array{}});
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", next_id++);
    return R"({"request":{"id":")" + std::string(id) + R"(","expires_at":")" + stamp + R"(","content_hash":")" +
           hash.value_or("float") + "\"}}";
  }

  Reply answer(SentRequest const& request) {
    if (handler)
      if (auto scripted = handler(request)) return *scripted;
    if (request.path == "requests") return json_reply(200, notice_answer(request));
    if (request.path.starts_with("decisions")) return json_reply(200, R"({"events":[],"cursor":0})");
    return json_reply(200, "{}");
  }

  reporter::Transport transport() {
    return reporter::Transport{
        [](void* self, std::string_view method, std::string_view path, std::optional<std::string_view> body) {
          auto& service = *static_cast<ScriptedService*>(self);
          service.sent.push_back({std::string(method), std::string(path),
                                  body ? std::optional<std::string>(std::string(*body)) : std::nullopt});
          return service.answer(service.sent.back());
        },
        this};
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto const& r : sent) out.push_back(r.method + " " + r.path);
    return out;
  }
};

// A pass's files in a temporary folder, with a test device whose key the configuration pins.
struct PassFixture {
  TempDir dir;
  FakeClock clock{1'750'000'000'000};
  ScriptedService service{clock};
  reporter::ReporterPaths files = reporter::paths(dir.path, "VETORA");
  reporter::ReporterConfig config;

  PassFixture() {
    config.address = "https://vetora.example";
    config.source_key.set("vsk_test");
    config.source = "kelvane";
  }

  reporter::PassResult pass(bool poll = false, int64_t deadline_ms = 20'000) {
    platform::Clock c = clock.clock();
    return reporter::run_pass(config, service.transport(), files, reporter::deadline_after(c, deadline_ms), poll, c);
  }

  void enqueue(reporter::OutboxEntry const& entry) { ASSERT_TRUE(reporter::enqueue(files, entry)); }

  static std::string read(std::filesystem::path const& path) {
    auto bytes = platform::read_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(missing)";
  }
  static void write(std::filesystem::path const& path, std::string_view text) {
    auto file = platform::create_file(path, platform::Create::Truncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::write_all(*file, std::span(reinterpret_cast<uint8_t const*>(text.data()), text.size())));
  }
};

inline reporter::OutboxEntry activity(std::string kind, int64_t at, std::string entry) {
  return reporter::Activity{std::move(kind), at, std::move(entry)};
}

inline json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

inline reporter::OutboxEntry request(std::string entry, std::string_view request_json = R"({"title":"t"})",
                                     std::string_view outcome_json = R"({"status":"done"})") {
  return reporter::Request{std::move(entry), parsed(outcome_json), parsed(request_json)};
}

}  // namespace kelvane::support
