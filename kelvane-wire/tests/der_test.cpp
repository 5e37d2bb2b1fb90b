// The DER walk on certificates the openssl program makes at test time, and on hand-made bytes
// for the header forms openssl never writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvane/support/temp_dir.hpp"
#include "kelvane/wire/der.hpp"

namespace kelvane::wire {
namespace {

std::vector<uint8_t> read_bytes(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A certificate (DER) and the public key that openssl itself extracts from it (DER).
struct Made {
  std::vector<uint8_t> certificate;
  std::vector<uint8_t> spki;
};

Made make_certificate(support::TempDir const& dir, std::string const& name, std::string const& extra) {
  std::string const d = "'" + dir.path.string() + "'";
  std::string command = "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                        "-subj /CN=" + name + " -keyout " + name + ".key -outform DER -out " + name + ".der " + extra +
                        " >/dev/null 2>&1 && openssl pkey -in " + name + ".key -pubout -outform DER -out " + name +
                        ".pub >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return {read_bytes(dir / (name + ".der")), read_bytes(dir / (name + ".pub"))};
}

std::vector<uint8_t> as_vector(std::optional<std::span<uint8_t const>> spki) {
  if (!spki) return {};
  return {spki->begin(), spki->end()};
}

TEST(Der, FindsThePublicKeyOfAVersion3Certificate) {
  support::TempDir dir;
  auto made = make_certificate(dir, "v3", "-addext subjectAltName=IP:127.0.0.1");
  ASSERT_FALSE(made.certificate.empty());
  EXPECT_EQ(as_vector(spki_of_certificate(made.certificate)), made.spki);
  // Bytes after the certificate are ignored.
  auto trailing = made.certificate;
  trailing.insert(trailing.end(), {0x00, 0x30, 0x01});
  EXPECT_EQ(as_vector(spki_of_certificate(trailing)), made.spki);
}

TEST(Der, FindsThePublicKeyOfAVersion1CertificateWithoutTheVersionField) {
  support::TempDir dir;
  // A certificate request signed into a certificate without extensions is written as v1, and
  // v1 leaves the explicit version out.
  std::string const d = "'" + dir.path.string() + "'";
  std::string command = "cd " + d +
                        " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=v1 "
                        "-keyout v1.key -out v1.csr >/dev/null 2>&1 && openssl x509 -req -in v1.csr -signkey v1.key "
                        "-days 2 -outform DER -out v1.der >/dev/null 2>&1 && openssl pkey -in v1.key -pubout "
                        "-outform DER -out v1.pub >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto certificate = read_bytes(dir / "v1.der");
  auto spki = read_bytes(dir / "v1.pub");
  // The to-be-signed part's first element is the serial number (INTEGER), not [0].
  ASSERT_GT(certificate.size(), 12u);
  std::size_t at = 1 + (certificate[1] & 0x80 ? 1 + (certificate[1] & 0x7F) : 1);
  at += 1 + (certificate[at + 1] & 0x80 ? 1 + (certificate[at + 1] & 0x7F) : 1);
  ASSERT_EQ(certificate[at], 0x02) << "expected a certificate without the version element";
  EXPECT_EQ(as_vector(spki_of_certificate(certificate)), spki);
}

TEST(Der, ReadsLongFormLengthsOfAnRsaCertificate) {
  support::TempDir dir;
  // An RSA key alone takes a two-byte length.
  std::string const d = "'" + dir.path.string() + "'";
  std::string command = "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=rsa "
                        "-keyout rsa.key -outform DER -out rsa.der >/dev/null 2>&1 && openssl pkey -in rsa.key "
                        "-pubout -outform DER -out rsa.pub >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto certificate = read_bytes(dir / "rsa.der");
  auto spki = read_bytes(dir / "rsa.pub");
  ASSERT_EQ(certificate[1], 0x82);  // a two-byte long-form length
  EXPECT_EQ(as_vector(spki_of_certificate(certificate)), spki);
}

TEST(Der, RefusesBrokenCertificates) {
  support::TempDir dir;
  auto made = make_certificate(dir, "cut", "");
  ASSERT_FALSE(made.certificate.empty());
  auto const& good = made.certificate;

  // Every cut of the certificate: the outer length then runs past the end.
  for (std::size_t length = 0; length < good.size(); ++length) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(spki_of_certificate(cut)) << length;
  }

  struct Case { std::vector<uint8_t> bytes; char const* why; } const cases[] = {
      {{}, "empty"},
      {{0x30}, "one byte"},
      {{0x31, 0x02, 0x30, 0x00}, "not a SEQUENCE outside"},
      {{0x30, 0x02, 0x31, 0x00}, "not a SEQUENCE inside"},
      {{0x30, 0x80, 0x30, 0x00}, "the indefinite length 0x80"},
      {{0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x04, 0x30, 0x02, 0x02, 0x00}, "five length bytes"},
      {{0x30, 0x04, 0x30, 0x03, 0x02, 0x01}, "the to-be-signed part runs past the certificate"},
      // Six small elements after an explicit version: element 6 is missing.
      {{0x30, 0x10, 0x30, 0x0E, 0xA0, 0x00, 0x02, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x02,
        0x00},
       "element 6 is an INTEGER"},
      {{0x30, 0x0E, 0x30, 0x0C, 0xA0, 0x00, 0x02, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00},
       "only six elements"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(spki_of_certificate(c.bytes));
  }
}

TEST(Der, HandMadeHeaders) {
  // v3 shape with empty elements: version, serial, algorithm, issuer, validity, subject, key.
  std::vector<uint8_t> const v3 = {0x30, 0x12, 0x30, 0x10, 0xA0, 0x00, 0x02, 0x00, 0x30, 0x00, 0x30,
                                   0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x02, 0x05, 0x00};
  auto found = spki_of_certificate(v3);
  ASSERT_TRUE(found);
  EXPECT_EQ(as_vector(found), (std::vector<uint8_t>{0x30, 0x02, 0x05, 0x00}));

  // The same with the lengths in long form (one and four length bytes).
  std::vector<uint8_t> const long_form = {0x30, 0x81, 0x17, 0x30, 0x84, 0x00, 0x00, 0x00, 0x11, 0xA0, 0x00,
                                          0x02, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00,
                                          0x30, 0x81, 0x02, 0x05, 0x00};
  found = spki_of_certificate(long_form);
  ASSERT_TRUE(found);
  EXPECT_EQ(as_vector(found), (std::vector<uint8_t>{0x30, 0x81, 0x02, 0x05, 0x00}));

  // Without the version the key is the sixth element read.
  std::vector<uint8_t> const v1 = {0x30, 0x10, 0x30, 0x0E, 0x02, 0x00, 0x30, 0x00, 0x30, 0x00,
                                   0x30, 0x00, 0x30, 0x00, 0x30, 0x02, 0x05, 0x00};
  found = spki_of_certificate(v1);
  ASSERT_TRUE(found);
  EXPECT_EQ(as_vector(found), (std::vector<uint8_t>{0x30, 0x02, 0x05, 0x00}));
}

}  // namespace
}  // namespace kelvane::wire
