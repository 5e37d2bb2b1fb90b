#include "kelvane/broker/env.hpp"

#include "kelvane/agent/win_identity.hpp"

namespace kelvane::broker {

ComputerReadings system_readings() {
  return ComputerReadings{
      [](void*) { return win::default_gateway(); },
      [](void*) { return win::machine_name(); },
      [](void*) { return win::user_name(); },
      [](void*, uint32_t pid) { return win::process_image_path(pid); },
      nullptr,
  };
}

Env system_env() {
  return Env{platform::system_clock(), platform::os_random(), system_readings(), win::HttpSettings{}, run::RunTiming{}, std::chrono::minutes(1)};
}

}  // namespace kelvane::broker
