// Checking signatures: an agent call's envelope and any Ed25519 signature, through OpenSSL,
// whose acceptance rules the agent pipe's peers share. Apart from the signing in sign.cpp, so
// the console programs, which only sign, do not load OpenSSL.
#include <algorithm>
#include <array>
#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "kelvane/agent/sign.hpp"

namespace kelvane::sign {

namespace {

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

}  // namespace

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

}  // namespace kelvane::sign
