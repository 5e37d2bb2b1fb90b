// Any byte string: the call reader and the JSON reader must answer without crashing, agree on
// what is JSON at all, and read back whatever they accepted once it has been written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/agent/proto.hpp"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  using namespace kelvane;
  std::string_view body(reinterpret_cast<char const*>(data), size);

  auto value = json::parse(body);
  if (value) {
    std::string written;
    json::write_value(*value, written);
    auto again = json::parse(written);
    if (!again || !(*again == *value)) std::abort();
  } else if (value.error().column > size || value.error().line > size + 1) {
    std::abort();
  }

  auto call = proto::parse_call(body);
  if (call) {
    if (!value) std::abort();  // an accepted call is a JSON text
    std::string written;
    proto::write_call(*call, written);
    auto again = proto::parse_call(written);
    if (!again || !(*again == *call)) std::abort();
  }
  return 0;
}
