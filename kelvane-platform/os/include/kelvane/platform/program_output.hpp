// Running a short helper program to its end: bytes for its standard input, its standard output
// and error collected, and a time limit after which it is ended with its whole process group.
// The program starts as start_process starts any program (an absolute path, the environment it
// is given, no shell). Its input can hold a secret: it travels only through the pipe, never in
// the arguments, and the caller owns and wipes the bytes.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kelvane/platform/process.hpp"

namespace kelvane::platform {

struct OutputRequest {
  std::filesystem::path program;           // absolute
  std::span<std::string const> arguments;  // argv[1] on
  std::span<EnvVar const> environment;     // the child's whole environment
  std::filesystem::path working_folder;
  std::string_view input;                  // written to its standard input, which is then closed
  std::size_t output_cap = 0;              // bytes of standard output kept; more sets output_cut
  std::size_t error_cap = 0;               // bytes of standard error kept; more are dropped
  std::chrono::milliseconds time_limit{0};
};

struct ProgramOutput {
  int32_t exit_code = -1;  // 128 + the signal for a program a signal ended
  std::string output;
  std::string error;
  bool output_cut = false;  // standard output had more than output_cap bytes
  bool timed_out = false;   // the limit passed: the program and its group were killed
};

// Why there is no output: the program could not be started, or it was started and waiting for
// it failed. The code is an errno.
struct OutputFailure {
  bool started = false;
  int code = 0;
};

// Starts the program, writes the input while reading both outputs (so neither side can stall
// the other), and waits for the program's end. A program that stops reading its input early
// only ends the writing; this process is never ended by SIGPIPE for it.
[[nodiscard]] std::expected<ProgramOutput, OutputFailure> run_for_output(OutputRequest const& request);

}  // namespace kelvane::platform
