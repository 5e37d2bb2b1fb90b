// A home of its own for a console program under test: a data folder and a folder for the
// data-protection key, the test's environment pointed at both (so that the keys a test seals are
// the ones the program opens), client key files written as pairing writes them, and runs of the
// program with exactly that environment.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/sign.hpp"
#include "kelvane/peers/child_program.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::peers {

struct ConsoleHome {
  support::TempDir dir;
  std::filesystem::path data = dir / "data";
  std::filesystem::path state = dir / "state";
  support::ScopedEnv home{"KELVANE_HOME", data.string()};
  support::ScopedEnv state_env{"XDG_STATE_HOME", state.string()};

  // The program with the arguments and standard input, in the test's environment.
  ProgramResult run(std::filesystem::path const& program, std::vector<std::string> arguments,
                    std::string input = "", std::filesystem::path working_folder = {}) const;
};

// Seals the key of a seed of 32 equal bytes for this user and writes it where pairing would:
// <data folder>/agent-clients/<id>.key.
sign::SigningKey write_client_key(std::filesystem::path const& data_folder, std::string_view client_id,
                                  uint8_t seed_byte);

}  // namespace kelvane::peers
