// Any byte string as a URL: admission must answer without crashing, an admitted target must
// hold only what the request routine can send (a plain lower-case host, a path that begins
// with '/' and holds no fragment), and writing the target out again must admit the same target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvane/agent/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  using namespace kelvane;
  std::string_view text(reinterpret_cast<char const*>(data), size);

  auto target = url::check_https_url(text);
  if (!target) {
    auto const& e = target.error();
    if (e != url::NOT_HTTPS && e != url::USER_NAME_IN_URL && e != url::BAD_PORT && e != url::BAD_HOST_NAME)
      std::abort();
    return 0;
  }
  if (target->host.empty() || !target->path.starts_with('/') || target->path.find('#') != std::string::npos)
    std::abort();
  for (char c : target->host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) std::abort();
  if (url::read_host(target->host).kind == url::HostKind::BadAddress) std::abort();

  auto again = url::check_https_url("https://" + target->host + ":" + std::to_string(target->port) + target->path);
  if (!again || !(*again == *target)) std::abort();
  return 0;
}
