// A Windows Hello for tests: a key credential that can be created, deleted and created anew,
// signatures that are a fixed function of the credential and the challenge (or, on demand,
// different on every call), and scripted refusals. Only tests can reach it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "kelvane/platform/hello.hpp"

namespace kelvane::support {

struct ScriptedHello {
  enum class Signing : uint8_t {
    Stable,       // the same challenge gives the same signature while the credential lives
    EveryCall,    // a different signature on every call, as a broken Windows Hello would give
    Canceled,     // the person cancels the prompt
    NotFound,     // the credential is reported missing although it was created
    Failed,       // Windows reports an error with failure_text
  };

  bool supported = true;
  Signing signing = Signing::Stable;
  std::string failure_text = "Windows Hello: the device is busy";
  std::optional<platform::HelloError> create_error;  // create_key fails with this when set
  std::expected<bool, std::string> verify_answer = true;
  std::size_t signature_size = 256;  // an RSA-2048 signature

  bool key_exists = false;
  uint32_t generation = 0;  // which credential exists: every new one signs differently
  int sign_calls = 0;
  int create_calls = 0;
  int delete_calls = 0;
  std::string last_verify_message;

  // Creates the credential at once, as after the person turned quick unlock on.
  static ScriptedHello with_key() {
    ScriptedHello hello;
    hello.key_exists = true;
    hello.generation = 1;
    return hello;
  }

  platform::HelloProvider provider() {
    return platform::HelloProvider{&supported_op, &create_op, &sign_op, &delete_op, &verify_op, this};
  }

 private:
  static ScriptedHello& self(void* context) { return *static_cast<ScriptedHello*>(context); }

  static bool supported_op(void* context) { return self(context).supported; }

  static std::expected<void, platform::HelloError> create_op(void* context) {
    auto& hello = self(context);
    ++hello.create_calls;
    if (hello.create_error) return std::unexpected(*hello.create_error);
    if (!hello.key_exists) {
      hello.key_exists = true;
      ++hello.generation;
    }
    return {};
  }

  static std::expected<std::size_t, platform::HelloError> sign_op(
      void* context, std::span<uint8_t const> challenge,
      std::span<uint8_t, platform::HELLO_MAX_SIGNATURE> signature) {
    auto& hello = self(context);
    ++hello.sign_calls;
    switch (hello.signing) {
      case Signing::Canceled: return std::unexpected(platform::HelloError::canceled());
      case Signing::NotFound: return std::unexpected(platform::HelloError::not_found());
      case Signing::Failed: return std::unexpected(platform::HelloError::failed(hello.failure_text));
      case Signing::Stable:
      case Signing::EveryCall: break;
    }
    if (!hello.key_exists) return std::unexpected(platform::HelloError::not_found());

    // The signature is a keystream under a key made from the credential, the challenge and,
    // for an unstable Windows Hello, the call number.
    uint32_t salt[2] = {hello.generation,
                        hello.signing == Signing::EveryCall ? static_cast<uint32_t>(hello.sign_calls) : 0u};
    uint8_t stream_key[32];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof stream_key);
    crypto_generichash_update(&state, reinterpret_cast<uint8_t const*>(salt), sizeof salt);
    crypto_generichash_update(&state, challenge.data(), challenge.size());
    crypto_generichash_final(&state, stream_key, sizeof stream_key);
    uint8_t nonce[8] = {};
    std::size_t size = std::min(hello.signature_size, signature.size());
    crypto_stream_chacha20(signature.data(), size, nonce, stream_key);
    sodium_memzero(stream_key, sizeof stream_key);
    return size;
  }

  static void delete_op(void* context) {
    auto& hello = self(context);
    ++hello.delete_calls;
    hello.key_exists = false;
  }

  static std::expected<bool, std::string> verify_op(void* context, uint64_t, std::string_view message) {
    auto& hello = self(context);
    hello.last_verify_message = std::string(message);
    return hello.verify_answer;
  }
};

}  // namespace kelvane::support
