// What the broker's tests share: a data folder and a private data-protection key for each test
// program, an Env over a fake clock with fixed readings of the computer, test clients that
// sign calls, items, and a notifier that collects posted requests.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/broker/env.hpp"
#include "kelvane/broker/request.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/core/b32.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {

namespace fs = std::filesystem;

// HOME and XDG_STATE_HOME in a temporary folder for the whole program, so the data-protection
// key is the program's own.
class BrokerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    home_ = std::make_unique<ScopedEnv>("HOME", (dir_->path / "home").string());
    state_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (dir_->path / "state").string());
  }
  void TearDown() override {
    state_.reset();
    home_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> home_;
  std::unique_ptr<ScopedEnv> state_;
};

inline ::testing::Environment* const broker_environment =
    ::testing::AddGlobalTestEnvironment(new BrokerEnvironment);

// 2023-11-14 22:13:20 UTC, a whole second.
inline constexpr int64_t T0 = 1'700'000'000;

// Fixed readings of the computer; a test changes them in place.
struct Computer {
  std::optional<std::string> gateway = "192.168.1.1";
  std::string machine = "DESKTOP-1";
  std::string user = "OFFICE\\owner";
  std::optional<std::string> image = "/usr/bin/kelvane-mcp";

  broker::ComputerReadings readings() {
    return broker::ComputerReadings{
        [](void* self) { return static_cast<Computer*>(self)->gateway; },
        [](void* self) { return static_cast<Computer*>(self)->machine; },
        [](void* self) { return static_cast<Computer*>(self)->user; },
        [](void* self, uint32_t) { return static_cast<Computer*>(self)->image; },
        this,
    };
  }
};

struct TestEnv {
  FakeClock clock{T0 * 1000};
  DeterministicRandom random;
  Computer computer;

  broker::Env env() { return broker::Env{clock.clock(), random.source(), computer.readings(), {}, {}, std::chrono::minutes(1)}; }
};

// A client that signs its calls with a fixed key.
struct TestClient {
  sign::SigningKey key;
  std::string key_hex;
  int next_nonce = 0;

  explicit TestClient(uint8_t seed_byte) {
    std::array<uint8_t, 32> seed;
    seed.fill(seed_byte);
    key = *sign::signing_key_from_seed(seed);
    key_hex = sign::public_key_hex(key);
  }

  // A context with a fresh nonce of 24 bytes and the given time.
  proto::Context context(int64_t time, std::string why = "to deploy the site") {
    proto::Context ctx;
    ctx.why = std::move(why);
    ctx.nonce = "nonce-" + key_hex.substr(0, 6) + "-" + std::to_string(1000000 + next_nonce++);
    ctx.time = time;
    return ctx;
  }

  // The envelope of a call as one compact JSON object.
  std::string envelope(proto::Call const& call) const {
    std::string body;
    proto::write_call(call, body);
    return envelope_of_body(body);
  }
  std::string envelope_of_body(std::string const& body) const {
    json::Object object;
    object.push_back({"client", json::Value{key_hex}});
    object.push_back({"body", json::Value{body}});
    object.push_back({"sig", json::Value{sign::sign_call(key, body)}});
    std::string out;
    json::write_value(json::Value{std::move(object)}, out);
    return out;
  }
};

// A paired client record for a test client.
inline broker::Client paired(TestClient const& client, std::string name, int64_t at = T0 - 86400) {
  return broker::Client{std::move(name), "laptop", client.key_hex, at};
}

template <class Kind>
proto::Call call_of(Kind kind) {
  proto::Call call;
  call.kind = std::move(kind);
  return call;
}

inline broker::BrokerRequest request_of(std::string client, proto::Call call, broker::ReplySender sender = {},
                                        uint32_t pid = 4321) {
  return broker::BrokerRequest{std::move(sender), std::move(client), std::move(call), pid};
}

// Requests posted by connection threads, collected for the test thread. A connection thread
// wakes the test thread while it holds the lock: the test may end and destroy this record as
// soon as it sees the news, and the thread must be done with it by then.
struct Posted {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<broker::BrokerRequest> requests;
  std::size_t stopped_waiting = 0;  // news that an agent stopped waiting

  broker::Notifier notifier() {
    return broker::Notifier{[](void* self, broker::BrokerRequest&& request) {
                              auto* posted = static_cast<Posted*>(self);
                              std::lock_guard lock(posted->mutex);
                              posted->requests.push_back(std::move(request));
                              posted->changed.notify_all();
                            },
                            this,
                            [](void* self) {
                              auto* posted = static_cast<Posted*>(self);
                              std::lock_guard lock(posted->mutex);
                              ++posted->stopped_waiting;
                              posted->changed.notify_all();
                            }};
  }

  // The news of agents that stopped waiting so far, once at least `n` have come or the wait is over.
  std::size_t stopped(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait, [&] { return stopped_waiting >= n; });
    return stopped_waiting;
  }

  // The next posted request; none after a few seconds.
  std::optional<broker::BrokerRequest> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, wait, [&] { return !requests.empty(); })) return std::nullopt;
    broker::BrokerRequest request = std::move(requests.front());
    requests.pop_front();
    return request;
  }

  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

inline std::string read_text(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_text(fs::path const& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The lines of a file, without their line feeds.
inline std::vector<std::string> lines_of(fs::path const& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The audit log's lines read back as JSON objects.
inline std::vector<json::Object> audit_lines(fs::path const& data_dir) {
  std::vector<json::Object> out;
  for (auto const& line : lines_of(data_dir / "AGENT-AUDIT.LOG")) {
    auto value = json::parse(line);
    EXPECT_TRUE(value.has_value()) << line;
    if (value) out.push_back(std::get<json::Object>(value->data));
  }
  return out;
}

inline std::string text_member(json::Object const& object, std::string_view key) {
  json::Value const* value = json::find(object, key);
  if (value == nullptr) return "<absent>";
  if (auto const* text = std::get_if<std::string>(&value->data)) return *text;
  return "<not text>";
}

// An item with fresh ids from the given byte.
inline item::Item make_item(uint8_t id_byte, std::string_view title, item::ItemKind kind = item::ItemKind::SignIn) {
  item::Item item;
  item.item_id.fill(id_byte);
  item.vault_id.fill(0xEE);
  item.kind = kind;
  item.title.set(title);
  return item;
}

inline std::string id_text(item::Item const& item) {
  auto text = b32::encode_id(item.item_id);
  return std::string(b32::id_view(text));
}

}  // namespace kelvane::support
