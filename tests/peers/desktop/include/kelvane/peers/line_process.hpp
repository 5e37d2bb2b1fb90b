// A program under test kept running with a pipe to its standard input and one from its standard
// output, for exchanges of one line at a time (an MCP client's view of the server).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::peers {

class LineProcess {
 public:
  LineProcess(std::filesystem::path const& program, std::vector<std::string> const& arguments,
              std::vector<std::pair<std::string, std::string>> const& environment);
  ~LineProcess();  // closes its input and waits for it
  LineProcess(LineProcess const&) = delete;
  LineProcess& operator=(LineProcess const&) = delete;

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Writes the line and a line feed, then reads one line of output (without its line feed);
  // none when the program has ended.
  std::optional<std::string> ask(std::string_view line);
  // Writes the line and a line feed only; false when the program no longer reads.
  bool send(std::string_view line);
  // The next line of output (without its line feed); none when the program has ended.
  std::optional<std::string> read_line();
  // Closes the program's standard input and waits for it to end: its exit code (128 + the
  // signal for a program a signal ended).
  int finish();

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
};

}  // namespace kelvane::peers
