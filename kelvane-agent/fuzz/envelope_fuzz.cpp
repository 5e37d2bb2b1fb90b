// Any bytes on the agent pipe: the frame reader must take exactly what the length announces or
// refuse, and the envelope check must answer every envelope without crashing. A frame that is
// an envelope object is checked as it stands; every frame is also checked as the body of an
// envelope signed with a known key, so that the call reader sees it behind a good signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"

namespace {

using namespace kelvane;

int input_file() {
  static int fd = ::memfd_create("envelope-fuzz", MFD_CLOEXEC);
  return fd;
}

sign::SigningKey const& known_key() {
  static sign::SigningKey const key = [] {
    uint8_t seed[32] = {};
    seed[0] = 42;
    return *sign::signing_key_from_seed(seed);
  }();
  return key;
}

std::optional<std::string> member(json::Object const& object, std::string_view key) {
  json::Value const* value = json::find(object, key);
  if (value == nullptr || value->kind() != json::Kind::String) return std::nullopt;
  return std::get<std::string>(value->data);
}

void check_envelope_of(std::string const& frame) {
  auto value = json::parse(frame);
  if (!value || value->kind() != json::Kind::Object) return;
  auto const& object = std::get<json::Object>(value->data);
  auto client = member(object, "client"), body = member(object, "body"), sig = member(object, "sig");
  if (!client || !body || !sig) return;
  auto call = sign::verify_call({*client, *body, *sig});
  if (!call && call.error().empty()) std::abort();
}

void check_signed_body(std::string const& body) {
  sign::Envelope envelope{sign::public_key_hex(known_key()), body, sign::sign_call(known_key(), body)};
  auto call = sign::verify_call(envelope);
  auto direct = proto::parse_call(body);
  if (call.has_value() != direct.has_value()) std::abort();
  if (call && !(*call == *direct)) std::abort();
  if (!call && call.error() != std::string(sign::UNREADABLE_CALL) + direct.error()) std::abort();

  envelope.body.push_back(' ');  // one byte more than was signed
  auto changed = sign::verify_call(envelope);
  if (changed || changed.error() != sign::SIGNATURE_MISMATCH) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  int fd = input_file();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
      ::lseek(fd, 0, SEEK_SET) != 0)
    std::abort();

  auto frame = proto::read_frame(fd);
  if (size < proto::FRAME_HEADER) {
    if (!frame || *frame) std::abort();  // an early end within the length is no frame
    return 0;
  }
  std::size_t length = std::size_t{data[0]} | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16 |
                       std::size_t{data[3]} << 24;
  if (!frame) {
    auto fault = frame.error().fault;
    bool expected = length > proto::MAX_FRAME ? fault == proto::FrameFault::TooLarge
                                              : fault == proto::FrameFault::CutShort && size - 4 < length;
    if (!expected) std::abort();
    return 0;
  }
  if (!*frame || (*frame)->size() != length ||
      std::string_view(**frame) != std::string_view(reinterpret_cast<char const*>(data) + 4, length))
    std::abort();

  check_envelope_of(**frame);
  check_signed_body(**frame);
  return 0;
}
