// Pasted setup text and stored parameter records are outside input. Whatever is accepted must
// survive the record form unchanged.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "kelvane/core/otp.hpp"

using namespace kelvane;

namespace {

void expect_record_round_trip(otp::OtpParams const& params) {
  std::array<uint8_t, otp::MAX_ENCODED> buffer{};
  auto length = otp::encode_params(params, buffer);
  if (!length) std::abort();
  auto back = otp::decode_params(std::span<uint8_t const>(buffer.data(), *length));
  if (!back || !otp::params_equal(*back, params)) std::abort();
  if (!otp::current_code(*back, 1700000000000)) std::abort();
  uint32_t left = otp::ms_left(*back, -1);
  if (left < 1 || left > uint32_t{back->period} * 1000) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  std::string_view text(reinterpret_cast<char const*>(data), size);
  if (auto pasted = otp::parse_setup(text)) expect_record_round_trip(*pasted);
  if (auto stored = otp::decode_params(std::span<uint8_t const>(data, size))) expect_record_round_trip(*stored);
  std::array<uint8_t, otp::MAX_DECODED> out{};
  (void)otp::percent_decode(text, out);
  return 0;
}
