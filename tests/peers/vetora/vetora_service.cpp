#include "kelvane/peers/vetora_service.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "kelvane/agent/win_https.hpp"

namespace kelvane::peers {
namespace {

using namespace std::chrono_literals;

// The node program on the absolute entries of PATH.
std::filesystem::path find_node() {
  char const* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!entries.empty()) {
    std::size_t end = entries.find(':');
    std::filesystem::path folder(entries.substr(0, end));
    if (folder.is_absolute() && platform::is_executable_file(folder / "node")) return folder / "node";
    if (end == std::string_view::npos) break;
    entries.remove_prefix(end + 1);
  }
  return {};
}

// Reads the child's output until the "port <n>" line or ten seconds pass.
std::string read_first_line(platform::File const& out) {
  std::string text;
  auto const deadline = std::chrono::steady_clock::now() + 10s;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out.fd(), POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(out.fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

VetoraService::VetoraService(std::string const& cert_file, std::string const& key_file, std::string ca_file,
                             std::string base)
    : ca_file_(std::move(ca_file)), base_(std::move(base)) {
  std::filesystem::path node = find_node();
  if (node.empty()) {
    error_ = "node is not installed";
    return;
  }
  auto pipe = platform::make_pipe();
  if (!pipe) {
    error_ = "no pipe";
    return;
  }
  std::vector<std::string> const arguments = {KELVANE_VETORA_SERVICE_JS, "--cert", cert_file, "--key", key_file,
                                              "--base", base_};
  platform::Environment const environment = platform::current_environment();
  platform::StartRequest request{node, arguments, environment, std::filesystem::temp_directory_path(),
                                 pipe->write_end.fd(), pipe->write_end.fd()};
  auto child = platform::start_process(request);
  pipe->write_end = platform::File();
  if (!child) {
    error_ = "node did not start: " + platform::system_error_text(child.error());
    return;
  }
  child_ = std::move(*child);
  std::string line = read_first_line(pipe->read_end);
  if (!line.starts_with("port ")) {
    error_ = "the fake service did not start: " + line;
    return;
  }
  port_ = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
}

std::string VetoraService::address() const { return "https://127.0.0.1:" + std::to_string(port_) + base_; }

json::Value VetoraService::control(std::string_view command, std::string_view body) {
  std::vector<win::HttpHeader> const headers = {{"Content-Type", "application/json"}};
  win::HttpSettings settings{ca_file_, {5000ms, 10000ms, 20000ms}};
  auto answer = win::http_request("POST", "127.0.0.1", port_, "/_control/" + std::string(command), headers, body,
                                  settings);
  if (!answer) return json::Value{json::Object{{"error", json::Value{answer.error()}}}};
  auto value = json::parse(std::string(answer->body.begin(), answer->body.end()));
  if (!value) return json::Value{json::Object{{"error", json::Value{std::string("the answer was not JSON")}}}};
  return *value;
}

std::string text_of(json::Value const& value, std::string_view key) {
  auto const* object = std::get_if<json::Object>(&value.data);
  json::Value const* found = object != nullptr ? json::find(*object, key) : nullptr;
  return found != nullptr && found->kind() == json::Kind::String ? std::get<std::string>(found->data) : "";
}

}  // namespace kelvane::peers
