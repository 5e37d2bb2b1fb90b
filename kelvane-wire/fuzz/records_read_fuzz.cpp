// Every answer reader and the DER walk on arbitrary bytes: no crash, no read past the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvane/wire/codec.hpp"
#include "kelvane/wire/der.hpp"
#include "kelvane/wire/records_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  using namespace kelvane::wire;
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  (void)read<Config>(text);
  (void)read<LoginDone>(text);
  (void)read<ExchangeDone>(text);
  (void)read<Changes>(text);
  (void)read<Devices>(text);
  (void)read<ServerConfig>(text);
  (void)b64url_decode(text);
  (void)parse_id(text);
  (void)spki_of_certificate({data, size});
  return 0;
}
