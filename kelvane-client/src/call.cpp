#include "kelvane/client/call.hpp"

#include <array>
#include <cstdlib>
#include <unistd.h>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::client {

namespace {

constexpr std::size_t NONCE_BYTES = 16;

std::string invalid_type(json::Value const& value, std::string_view expected) {
  return "invalid type: " + json::describe(value) + ", expected " + std::string(expected);
}

}  // namespace

Reply failed_reply(std::string text) { return Reply{false, std::move(text), json::Value{nullptr}}; }

std::expected<std::string, sign::DrawFault> new_nonce(platform::RandomSource const& random) {
  std::array<uint8_t, NONCE_BYTES> bytes{};
  if (!platform::random_fill(random, bytes)) return std::unexpected(sign::DrawFault::NoRandomness);
  return sign::hex_lower(bytes);
}

std::string agent_model() {
  char const* value = std::getenv("KELVANE_AGENT_MODEL");
  if (value == nullptr || !text::is_utf8(value)) return {};
  return value;
}

std::string working_folder() {
  std::string folder(256, '\0');
  for (;;) {
    if (::getcwd(folder.data(), folder.size()) != nullptr) {
      folder.resize(std::char_traits<char>::length(folder.c_str()));
      return folder;
    }
    if (errno != ERANGE || folder.size() > (std::size_t{1} << 20)) return {};
    folder.resize(folder.size() * 2);
  }
}

std::expected<proto::Context, sign::DrawFault> make_context(std::string_view why, std::string_view app,
                                                            std::string_view folder,
                                                            platform::RandomSource const& random) {
  auto nonce = new_nonce(random);
  if (!nonce) return std::unexpected(nonce.error());
  proto::Context context;
  context.why = why;
  context.model = agent_model();
  context.app = app;
  context.folder = folder;
  context.nonce = std::move(*nonce);
  context.time = static_cast<int64_t>(proto::unix_now());
  return context;
}

sign::Envelope sign_envelope(sign::SigningKey const& key, proto::Call const& call, std::size_t capacity) {
  std::string body;
  body.reserve(capacity);
  proto::write_call(call, body);
  std::string sig = sign::sign_call(key, body);
  return sign::Envelope{sign::public_key_hex(key), std::move(body), std::move(sig)};
}

void write_envelope(sign::Envelope const& envelope, std::string& out) {
  out += "{\"client\":";
  json::write_string(envelope.client, out);
  out += ",\"body\":";
  json::write_string(envelope.body, out);
  out += ",\"sig\":";
  json::write_string(envelope.sig, out);
  out += '}';
}

std::expected<Reply, std::string> read_reply(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return std::unexpected(json::error_text(value.error()));
  if (value->kind() != json::Kind::Object) return std::unexpected(invalid_type(*value, "struct Reply"));
  auto& object = std::get<json::Object>(value->data);
  json::Value const* ok = json::find(object, "ok");
  json::Value const* text = json::find(object, "text");
  if (ok == nullptr) return std::unexpected(std::string("missing field `ok`"));
  if (ok->kind() != json::Kind::Bool) return std::unexpected(invalid_type(*ok, "a boolean"));
  if (text == nullptr) return std::unexpected(std::string("missing field `text`"));
  if (text->kind() != json::Kind::String) return std::unexpected(invalid_type(*text, "a string"));
  Reply reply{std::get<bool>(ok->data), std::get<std::string>(text->data), json::Value{nullptr}};
  for (auto& member : object)
    if (member.key == "data") {
      reply.data = std::move(member.value);
      break;
    }
  return reply;
}

void wipe_string(std::string& text) {
  text.resize(text.capacity());
  platform::secure_zero(text.data(), text.size());
  text.clear();
}

}  // namespace kelvane::client
