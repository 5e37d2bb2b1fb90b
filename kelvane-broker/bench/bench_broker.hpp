// What the broker's benchmarks (and the desktop's, which queues hook reports) share: the
// environment the UI thread's functions run in (a clock and random source of the test support,
// readings of a made-up computer), a call signed into its envelope as a paired client sends it,
// and hook reports queued as hooks leave them.
#pragma once
#include <string>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/broker/env.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::bench {

inline broker::Env broker_env(support::FakeClock& clock, support::DeterministicRandom& random) {
  broker::ComputerReadings computer{[](void*) -> std::optional<std::string> { return "10.0.0.1"; },
                                    [](void*) { return std::string("M"); }, [](void*) { return std::string("U"); },
                                    [](void*, uint32_t) -> std::optional<std::string> { return std::nullopt; },
                                    nullptr};
  return broker::Env{clock.clock(), random.source(), computer, {}, {}, std::chrono::minutes(1)};
}

// The envelope of the call as one compact JSON object, appended to `out`.
inline void append_envelope(sign::SigningKey const& key, proto::Call const& call, std::string& out) {
  std::string body;
  proto::write_call(call, body);
  json::Object envelope;
  envelope.push_back({"client", json::Value{sign::public_key_hex(key)}});
  envelope.push_back({"body", json::Value{body}});
  envelope.push_back({"sig", json::Value{sign::sign_call(key, body)}});
  json::write_value(json::Value{std::move(envelope)}, out);
}

inline std::string envelope_of(sign::SigningKey const& key, proto::Call const& call) {
  std::string out;
  append_envelope(key, call, out);
  return out;
}

// A tool use as an agent's hook reports it: a command, a description, an input and a folder.
inline proto::ToolUse reported_tool_use(std::size_t i) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "git -C /work/app commit -m 'Fix the deploy script of service " + std::to_string(i) + "'";
  use.description = "Commit the fix to the deploy script";
  use.input = R"({"command":"git -C /work/app commit -m 'Fix the deploy script'","timeout":120000})";
  use.cwd = "/work/app";
  return use;
}

// `count` reports of the key's client, one signed envelope a line as hooks queue them, each with
// a nonce of its own from the number `first` on.
inline std::string queued_reports(sign::SigningKey const& key, std::size_t count, std::size_t first, int64_t time) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    proto::Call call;
    call.kind = proto::Call::Report{
        reported_tool_use(i), {"", "model", "app", "/work/app", "bench-report-" + std::to_string(first + i) + "-padding", time}};
    append_envelope(key, call, text);
    text += '\n';
  }
  return text;
}

}  // namespace kelvane::bench
