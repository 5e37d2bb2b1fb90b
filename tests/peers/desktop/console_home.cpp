#include "kelvane/peers/console_home.hpp"

#include <fstream>

#include "kelvane/agent/sign_sealed.hpp"
#include "kelvane/client/client_key.hpp"

namespace kelvane::peers {

ProgramResult ConsoleHome::run(std::filesystem::path const& program, std::vector<std::string> arguments,
                               std::string input, std::filesystem::path working_folder) const {
  ProgramRun run;
  run.program = program;
  run.arguments = std::move(arguments);
  run.environment = test_environment(data, state);
  run.input = std::move(input);
  run.working_folder = std::move(working_folder);
  return run_program(run);
}

sign::SigningKey write_client_key(std::filesystem::path const& data_folder, std::string_view client_id,
                                  uint8_t seed_byte) {
  std::array<uint8_t, 32> seed;
  seed.fill(seed_byte);
  auto key = *sign::signing_key_from_seed(seed);
  auto sealed = *sign::protect_signing_key(key);
  std::filesystem::path path = client::client_key_path(data_folder, client_id);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<char const*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
  return key;
}

}  // namespace kelvane::peers
