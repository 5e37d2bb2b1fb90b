#include "kelvane/platform/url_opener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kelvane::platform {

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  char const* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto const colon = rest.find(':');
    std::string_view const entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::expected<ChildProcess, int> start_url_opener(std::string_view url) {
  auto program = find_in_path("xdg-open");
  if (!program) return std::unexpected(ENOENT);
  int const null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_out < 0) return std::unexpected(errno);
  std::string const arguments[] = {std::string(url)};
  auto const environment = current_environment();
  StartRequest request;
  request.program = *program;
  request.arguments = arguments;
  request.environment = environment;
  request.working_folder = "/";
  request.stdout_fd = null_out;
  request.stderr_fd = null_out;
  request.descendants = Descendants::OutliveProgram;  // the browser it starts stays open
  auto child = start_process(request);
  ::close(null_out);
  return child;
}

}  // namespace kelvane::platform
