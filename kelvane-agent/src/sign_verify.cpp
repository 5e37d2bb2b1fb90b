// Checking signatures: an agent call's envelope and any Ed25519 signature, through OpenSSL,
// whose acceptance rules the agent pipe's peers share. Apart from the signing in sign.cpp, and
// with OpenSSL opened at the first check rather than linked, so a program that only signs, or
// checks nothing in a given run, does not load it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "kelvane/agent/sign.hpp"
#include "kelvane/platform/library.hpp"

namespace kelvane::sign {

namespace {

static_assert(OPENSSL_VERSION_MAJOR == 3, "the library opened below is OpenSSL 3's");
constexpr char const* LIBCRYPTO = "libcrypto.so.3";

// The OpenSSL functions of the checks below, as its headers declare them.
struct Crypto {
  decltype(&::BN_new) bn_new = nullptr;
  decltype(&::BN_free) bn_free = nullptr;
  decltype(&::BN_CTX_new) bn_ctx_new = nullptr;
  decltype(&::BN_CTX_free) bn_ctx_free = nullptr;
  decltype(&::BN_set_word) bn_set_word = nullptr;
  decltype(&::BN_set_bit) bn_set_bit = nullptr;
  decltype(&::BN_sub_word) bn_sub_word = nullptr;
  decltype(&::BN_mod_inverse) bn_mod_inverse = nullptr;
  decltype(&::BN_mod_mul) bn_mod_mul = nullptr;
  decltype(&::BN_mod_sub) bn_mod_sub = nullptr;
  decltype(&::BN_mod_add) bn_mod_add = nullptr;
  decltype(&::BN_mod_sqr) bn_mod_sqr = nullptr;
  decltype(&::BN_lebin2bn) bn_lebin2bn = nullptr;
  decltype(&::BN_nnmod) bn_nnmod = nullptr;
  decltype(&::BN_kronecker) bn_kronecker = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
  decltype(&::EVP_PKEY_new_raw_public_key) evp_pkey_new_raw_public_key = nullptr;
  decltype(&::EVP_PKEY_free) evp_pkey_free = nullptr;
  decltype(&::EVP_MD_CTX_new) evp_md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) evp_md_ctx_free = nullptr;
  decltype(&::EVP_DigestVerifyInit) evp_digest_verify_init = nullptr;
  decltype(&::EVP_DigestVerify) evp_digest_verify = nullptr;
};

std::optional<Crypto> load_crypto() {
  auto library = platform::open_library(LIBCRYPTO);
  if (!library) {
    // Every check then fails: a signature nobody could check is not taken as good.
    std::fprintf(stderr, "%s Signatures cannot be checked without it.\n",
                 platform::library_error_text(library.error()).c_str());
    return std::nullopt;
  }
  Crypto c;
  auto const find = [&](char const* name, auto*& function) { return platform::find_function(*library, name, function); };
  bool const found =
      find("BN_new", c.bn_new) && find("BN_free", c.bn_free) && find("BN_CTX_new", c.bn_ctx_new) &&
      find("BN_CTX_free", c.bn_ctx_free) && find("BN_set_word", c.bn_set_word) && find("BN_set_bit", c.bn_set_bit) &&
      find("BN_sub_word", c.bn_sub_word) && find("BN_mod_inverse", c.bn_mod_inverse) &&
      find("BN_mod_mul", c.bn_mod_mul) && find("BN_mod_sub", c.bn_mod_sub) && find("BN_mod_add", c.bn_mod_add) &&
      find("BN_mod_sqr", c.bn_mod_sqr) && find("BN_lebin2bn", c.bn_lebin2bn) && find("BN_nnmod", c.bn_nnmod) &&
      find("BN_kronecker", c.bn_kronecker) && find("ERR_clear_error", c.err_clear_error) &&
      find("EVP_PKEY_new_raw_public_key", c.evp_pkey_new_raw_public_key) && find("EVP_PKEY_free", c.evp_pkey_free) &&
      find("EVP_MD_CTX_new", c.evp_md_ctx_new) && find("EVP_MD_CTX_free", c.evp_md_ctx_free) &&
      find("EVP_DigestVerifyInit", c.evp_digest_verify_init) && find("EVP_DigestVerify", c.evp_digest_verify);
  if (!found) {
    std::fprintf(stderr, "The library %s lacks a function that checking signatures needs.\n", LIBCRYPTO);
    return std::nullopt;
  }
  return c;
}

// Opened once per process, at the first check.
Crypto const* crypto() {
  static std::optional<Crypto> const loaded = load_crypto();
  return loaded ? &*loaded : nullptr;
}

struct BnFree {
  void operator()(BIGNUM* n) const { crypto()->bn_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { crypto()->bn_ctx_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { crypto()->evp_pkey_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { crypto()->evp_md_ctx_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_of(Crypto const& c, BN_ULONG word) {
  Bn n(c.bn_new());
  if (n && c.bn_set_word(n.get(), word) != 1) n.reset();
  return n;
}

// The Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over p = 2^255 - 19 has an x for y exactly when
// (y^2 - 1) / (d y^2 + 1) is a square mod p, which the Kronecker symbol of the product of
// numerator and denominator answers without a square root. The denominator is never zero, as
// d is not a square. Like the decoders of RFC 8032 verifiers in common use, y is read from the
// low 255 bits and reduced mod p, and a zero x with the sign bit set is taken as x = 0.
bool decodes_to_point(Crypto const& c, std::span<uint8_t const, PUBLIC_KEY_BYTES> encoded) {
  std::array<uint8_t, PUBLIC_KEY_BYTES> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(c.bn_ctx_new());
  Bn p(c.bn_new()), d(c.bn_new()), y(c.bn_new()), yy(c.bn_new()), u(c.bn_new()), v(c.bn_new()), product(c.bn_new());
  Bn numerator = bn_of(c, 121665), denominator = bn_of(c, 121666), one = bn_of(c, 1);
  if (!ctx || !p || !d || !y || !yy || !u || !v || !product || !numerator || !denominator || !one) return false;

  bool ok = c.bn_set_bit(p.get(), 255) == 1 && c.bn_sub_word(p.get(), 19) == 1 &&
            // d = -121665 / 121666
            c.bn_mod_inverse(d.get(), denominator.get(), p.get(), ctx.get()) != nullptr &&
            c.bn_mod_mul(d.get(), d.get(), numerator.get(), p.get(), ctx.get()) == 1 &&
            c.bn_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) == 1 &&
            c.bn_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) != nullptr &&
            c.bn_nnmod(y.get(), y.get(), p.get(), ctx.get()) == 1 &&
            c.bn_mod_sqr(yy.get(), y.get(), p.get(), ctx.get()) == 1 &&
            c.bn_mod_sub(u.get(), yy.get(), one.get(), p.get(), ctx.get()) == 1 &&
            c.bn_mod_mul(v.get(), d.get(), yy.get(), p.get(), ctx.get()) == 1 &&
            c.bn_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) == 1 &&
            c.bn_mod_mul(product.get(), u.get(), v.get(), p.get(), ctx.get()) == 1;
  if (!ok) {
    c.err_clear_error();
    return false;
  }
  int symbol = c.bn_kronecker(product.get(), p.get(), ctx.get());
  if (symbol < -1) c.err_clear_error();
  return symbol == 0 || symbol == 1;
}

}  // namespace

bool is_curve_point(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key) {
  Crypto const* c = crypto();
  return c != nullptr && decodes_to_point(*c, public_key);
}

bool verify_signature(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key, std::span<uint8_t const> message,
                      std::span<uint8_t const, SIGNATURE_BYTES> signature) {
  Crypto const* c = crypto();
  if (c == nullptr) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      c->evp_pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(c->evp_md_ctx_new());
  bool good = key && ctx && c->evp_digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              c->evp_digest_verify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A refused signature leaves OpenSSL's reasons on this thread's error queue.
  if (!good) c->err_clear_error();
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
