#include "kelvane/agent/sign.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "kelvane/core/sync.hpp"
#include "kelvane/core/text.hpp"

namespace kelvane::sign {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr std::size_t SHORT_ID_BYTES = 12;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_of(BN_ULONG word) {
  Bn n(BN_new());
  if (n && BN_set_word(n.get(), word) != 1) n.reset();
  return n;
}

// The Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over p = 2^255 - 19 has an x for y exactly when
// (y^2 - 1) / (d y^2 + 1) is a square mod p, which the Kronecker symbol of the product of
// numerator and denominator answers without a square root. The denominator is never zero, as
// d is not a square. Like the decoders of RFC 8032 verifiers in common use, y is read from the
// low 255 bits and reduced mod p, and a zero x with the sign bit set is taken as x = 0.
bool decodes_to_point(std::span<uint8_t const, PUBLIC_KEY_BYTES> encoded) {
  std::array<uint8_t, PUBLIC_KEY_BYTES> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_new()), yy(BN_new()), u(BN_new()), v(BN_new()), product(BN_new());
  Bn numerator = bn_of(121665), denominator = bn_of(121666), one = bn_of(1);
  if (!ctx || !p || !d || !y || !yy || !u || !v || !product || !numerator || !denominator || !one) return false;

  bool ok = BN_set_bit(p.get(), 255) == 1 && BN_sub_word(p.get(), 19) == 1 &&
            // d = -121665 / 121666
            BN_mod_inverse(d.get(), denominator.get(), p.get(), ctx.get()) != nullptr &&
            BN_mod_mul(d.get(), d.get(), numerator.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) == 1 &&
            BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) != nullptr &&
            BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_sqr(yy.get(), y.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_sub(u.get(), yy.get(), one.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_mul(v.get(), d.get(), yy.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_mul(product.get(), u.get(), v.get(), p.get(), ctx.get()) == 1;
  if (!ok) {
    ERR_clear_error();
    return false;
  }
  int symbol = BN_kronecker(product.get(), p.get(), ctx.get());
  if (symbol < -1) ERR_clear_error();
  return symbol == 0 || symbol == 1;
}

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::string hex_lower(std::span<uint8_t const> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(HEX_DIGITS[b >> 4]);
    out.push_back(HEX_DIGITS[b & 15]);
  }
  return out;
}

bool hex_decode(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != out.size() * 2) {
    platform::secure_zero(out);
    return false;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      platform::secure_zero(out);
      return false;
    }
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string short_id(std::string_view text) {
  return std::string(text.substr(0, text::cut_at_char_boundary(text, SHORT_ID_BYTES)));
}

bool is_curve_point(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key) { return decodes_to_point(public_key); }

bool verify_signature(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key, std::span<uint8_t const> message,
                      std::span<uint8_t const, SIGNATURE_BYTES> signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool good = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A refused signature leaves OpenSSL's reasons on this thread's error queue.
  if (!good) ERR_clear_error();
  return good;
}

std::vector<uint8_t> call_message(std::string_view body) {
  std::vector<uint8_t> message;
  message.reserve(CALL_SIGNING_LABEL.size() + body.size());
  message.insert(message.end(), CALL_SIGNING_LABEL.begin(), CALL_SIGNING_LABEL.end());
  append(message, body);
  return message;
}

std::expected<proto::Call, std::string> verify_call(Envelope const& envelope) {
  std::array<uint8_t, PUBLIC_KEY_BYTES> client{};
  if (!hex_decode(envelope.client, client) || !is_curve_point(client))
    return std::unexpected(std::string(BAD_CLIENT_KEY));
  std::array<uint8_t, SIGNATURE_BYTES> signature{};
  if (!hex_decode(envelope.sig, signature)) return std::unexpected(std::string(BAD_SIGNATURE));
  if (!verify_signature(client, call_message(envelope.body), signature))
    return std::unexpected(std::string(SIGNATURE_MISMATCH));
  auto call = proto::parse_call(envelope.body);
  if (!call) return std::unexpected(std::string(UNREADABLE_CALL) + call.error());
  return std::move(*call);
}

std::expected<SigningKey, std::string> new_signing_key(platform::RandomSource const& random) {
  platform::SecretBuffer<SEED_BYTES> seed;
  if (platform::random_fill(random, seed.span())) return std::unexpected(std::string(NO_RANDOMNESS));
  return *signing_key_from_seed(seed.span());
}

std::optional<SigningKey> signing_key_from_seed(std::span<uint8_t const> seed) {
  if (seed.size() != SEED_BYTES) return std::nullopt;
  SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed.bytes);
  key.public_key = sync::ed25519_public_key(key.seed.span());
  return key;
}

std::string public_key_hex(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key) { return hex_lower(public_key); }

std::string public_key_hex(SigningKey const& key) { return hex_lower(key.public_key); }

std::string sign_call(SigningKey const& key, std::string_view body) {
  return hex_lower(sync::ed25519_sign(key.seed.span(), call_message(body)));
}

std::vector<uint8_t> verify_statement(std::string_view client, std::string_view nonce, std::string_view method,
                                      int64_t time) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, time);
  static_cast<void>(error);  // 24 characters hold every 64-bit value
  std::vector<uint8_t> statement(VERIFY_LABEL.begin(), VERIFY_LABEL.end());
  statement.reserve(VERIFY_LABEL.size() + client.size() + nonce.size() + method.size() + 3 + (end - digits));
  for (std::string_view part : {client, nonce, method}) {
    append(statement, part);
    statement.push_back(0);
  }
  append(statement, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  return statement;
}

std::string sign_statement(SigningKey const& key, std::string_view client, std::string_view nonce,
                           std::string_view method, int64_t time) {
  return hex_lower(sync::ed25519_sign(key.seed.span(), verify_statement(client, nonce, method, time)));
}

}  // namespace kelvane::sign
