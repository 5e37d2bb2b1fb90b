// What the broker's operations read of the world around them: the clock, the random source,
// a few readings of this computer, and the settings of agent HTTPS requests. The desktop
// program passes system_env(); tests pass fixed readings and a fake clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kelvane/agent/run.hpp"
#include "kelvane/agent/win_https.hpp"
#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::broker {

struct ComputerReadings {
  // The default gateway's IPv4 address in dotted form; none without a default route.
  std::optional<std::string> (*default_gateway)(void* context);
  std::string (*machine_name)(void* context);
  // domain\user, or the user alone.
  std::string (*user_name)(void* context);
  // The full path of the program behind a process id; none when it cannot be learned.
  std::optional<std::string> (*process_image_path)(void* context, uint32_t pid);
  void* context;
};

struct Env {
  platform::Clock clock;
  platform::RandomSource random;
  ComputerReadings computer;
  win::HttpSettings http;
  run::RunTiming run_timing;
  // How long one minute of a run's time limit lasts; only tests shorten it.
  std::chrono::milliseconds run_minute{60'000};
};

ComputerReadings system_readings();
Env system_env();

inline int64_t now_seconds(Env const& env) { return platform::unix_seconds(env.clock); }

}  // namespace kelvane::broker
