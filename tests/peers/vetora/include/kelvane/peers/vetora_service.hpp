// The fake Vetora service (fake-vetora.js, run by Node) as a test sees it: started on a free
// loopback port with a certificate from the test authority, steered through its control
// endpoints, and ended with its whole process group when the handle goes away.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"
#include "kelvane/platform/process.hpp"

namespace kelvane::peers {

class VetoraService {
 public:
  // base: the path the service's API root sits under ("" or "/gw").
  VetoraService(std::string const& cert_file, std::string const& key_file, std::string ca_file,
                std::string base = "");
  VetoraService(VetoraService const&) = delete;
  VetoraService& operator=(VetoraService const&) = delete;

  // Why the service is not running; empty when it is.
  std::string const& error() const { return error_; }
  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port><base>", the address a reporter is configured with.
  std::string address() const;

  // POST /_control/<command> with a JSON body; the service's JSON answer, or an object
  // {"error": ...} when there was none.
  json::Value control(std::string_view command, std::string_view body = "{}");

 private:
  platform::ChildProcess child_;
  std::string ca_file_, base_, error_;
  uint16_t port_ = 0;
};

// The text of a member of an object, or "".
std::string text_of(json::Value const& value, std::string_view key);

}  // namespace kelvane::peers
