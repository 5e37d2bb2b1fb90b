// Runs a program under test as its own process: arguments, a whole environment, bytes for its
// standard input (written while its output is read, so neither side can stall the other), and
// its standard output, standard error, exit code and running time back. A program that runs past
// the time limit is killed and reported as timed out.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::peers {

struct ProgramRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;  // the whole environment
  std::string input;
  std::filesystem::path working_folder;  // empty: this process's
  // Only a guard against a hang: a program given tens of megabytes under AddressSanitizer on a
  // machine running several times its core count has taken over twenty seconds.
  std::chrono::milliseconds time_limit{120'000};
  // Once the input is written, standard input stays open until the output holds this many line
  // feeds, as a client that waits for its answers before it ends the session.
  std::size_t input_open_until_lines = 0;
};

struct ProgramResult {
  int exit_code = -1;  // 128 + the signal for a program a signal ended
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::microseconds took{0};
};

ProgramResult run_program(ProgramRun const& run);

// The environment a console program under test gets: the data folder, the data-protection key's
// folder and HOME pointed at the test's own folders, PATH kept, nothing else.
std::vector<std::pair<std::string, std::string>> test_environment(std::filesystem::path const& data_folder,
                                                                  std::filesystem::path const& state_folder);

}  // namespace kelvane::peers
