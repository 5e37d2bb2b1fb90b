#include "kelvane/host/quick_unlock.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/scripted_hello.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using host::QuickUnlockErrorKind;

// A signer that answers the same bytes whatever it is asked to sign, or a chosen error.
struct FixedSigner {
  std::vector<uint8_t> signature;
  std::optional<host::QuickUnlockError> error;
  int calls = 0;

  explicit FixedSigner(std::vector<uint8_t> bytes) : signature(std::move(bytes)) {}

  static std::expected<std::size_t, host::QuickUnlockError> sign(
      void* context, std::span<uint8_t const>, std::span<uint8_t, host::QUICK_UNLOCK_MAX_SIGNATURE> out) {
    auto& self = *static_cast<FixedSigner*>(context);
    ++self.calls;
    if (self.error) return std::unexpected(*self.error);
    std::copy(self.signature.begin(), self.signature.end(), out.begin());
    return self.signature.size();
  }
  host::QuickUnlockSigner signer() { return {&sign, this}; }
};

std::array<uint8_t, 32> test_key(uint8_t fill) {
  std::array<uint8_t, 32> key;
  key.fill(fill);
  return key;
}

std::array<uint8_t, store::HEADER_SIZE> header_file(uint8_t account_fill) {
  store::VaultHeader header;
  header.account_id.fill(account_fill);
  header.kdf_salt.fill(2);
  header.account_email.set("owner@example.com");
  header.memory_kib = 65536;
  header.passes = 3;
  header.lanes = 1;
  std::array<uint8_t, store::HEADER_SIZE> file{};
  EXPECT_TRUE(store::write_header(header, file));
  return file;
}

std::vector<uint8_t> read_all(fs::path const& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::vector<uint8_t>{};
}

void put_file(fs::path const& path, std::span<uint8_t const> bytes) {
  ASSERT_TRUE(platform::replace_file(path, path.string() + ".new", bytes, platform::Flush::No).has_value());
}

class QuickUnlock : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path vault = dir / "0123456789";
  std::array<uint8_t, 32> unlock_key = test_key(0x5A);

  void SetUp() override { make_vault(vault, 0x11); }

  static void make_vault(fs::path const& folder, uint8_t account_fill) {
    ASSERT_TRUE(platform::make_folders(folder).has_value());
    put_file(folder / host::VAULT_HEAD_FILE, header_file(account_fill));
  }

  fs::path quick_file() const { return vault / host::QUICK_UNLOCK_FILE; }
  fs::path temp_file() const { return vault / host::QUICK_UNLOCK_TEMP_FILE; }

  void enable_with(host::QuickUnlockSigner const& signer) {
    auto enabled = host::enable_quick_unlock(vault, signer, unlock_key);
    ASSERT_TRUE(enabled.has_value()) << enabled.error().text.as_str();
  }
};

template <class T>
void expect_error(std::expected<T, host::QuickUnlockError> const& got, QuickUnlockErrorKind kind,
                  std::string_view text = {}) {
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, kind);
  EXPECT_EQ(got.error().text.as_str(), text);
}

TEST_F(QuickUnlock, TurnedOnThenOpensWithWindowsHello) {
  auto hello = ScriptedHello::with_key();
  auto provider = hello.provider();
  auto signer = host::hello_quick_unlock_signer(provider);

  EXPECT_FALSE(host::has_quick_unlock(vault));
  enable_with(signer);
  EXPECT_EQ(hello.sign_calls, 2);  // the second signature checks that the first can be rebuilt
  EXPECT_TRUE(host::has_quick_unlock(vault));
  EXPECT_EQ(mode_of(quick_file()), 0600u);
  EXPECT_FALSE(fs::exists(temp_file()));

  auto key = host::open_quick_unlock(vault, signer);
  ASSERT_TRUE(key.has_value()) << key.error().text.as_str();
  EXPECT_EQ(to_hex(key->span()), to_hex(unlock_key));
}

// The file's layout, checked by opening it with the labels directly, and its golden bytes from a
// deterministic random source and a fixed signature: a changed label or layout fails here.
TEST_F(QuickUnlock, FileLayoutAndGoldenBytes) {
  FixedSigner fixed{std::vector<uint8_t>(256, 0xC3)};
  DeterministicRandom random(9);
  ASSERT_TRUE(host::enable_quick_unlock(vault, fixed.signer(), unlock_key, random.source()).has_value());
  auto file = read_all(quick_file());
  ASSERT_EQ(file.size(), 108u);
  EXPECT_EQ(to_hex(std::span(file).first(4)), "4b513100");  // "KQ1", 0x00

  DeterministicRandom same(9);
  std::array<uint8_t, 32> challenge;
  ASSERT_TRUE(platform::random_fill(same.source(), challenge));
  EXPECT_EQ(to_hex(std::span(file).subspan(4, 32)), to_hex(challenge));

  crypto::Key box_key = crypto::hkdf32(challenge, fixed.signature,
                                       std::span<uint8_t const>(labels::QUICK_UNLOCK_KEY_DERIVATION));
  std::array<uint8_t, 16> account_id;
  account_id.fill(0x11);
  std::span<uint8_t const> const ad[] = {labels::QUICK_UNLOCK_BINDING, account_id};
  std::array<uint8_t, 32> opened{};
  auto size = crypto::aead_open(box_key.span(), ad, std::span(file).subspan(36), opened);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 32u);
  EXPECT_EQ(to_hex(opened), to_hex(unlock_key));

  EXPECT_EQ(to_hex(file),
            "4b513100"
            "f2a76980dfc7a4924b326a129e9e7c7ee381ff8caa2e4fd1ee76966fd1b01909"     // challenge
            "e6efcf551f4f603ffbcd8f4c735c48a355128354aa352458"                     // nonce
            "0064bb2fceeb15c8f3ec18dcd552c8beba9c32ace8cafdfe907373eba3b1fb8a"     // sealed key
            "f388734758b0e1747c1b8e7768c875c0");                                   // tag
}

// The signed message is the signing label followed by the challenge of the file.
TEST_F(QuickUnlock, SignsLabelAndChallenge) {
  struct Recorder {
    std::vector<std::vector<uint8_t>> messages;
    static std::expected<std::size_t, host::QuickUnlockError> sign(
        void* context, std::span<uint8_t const> message, std::span<uint8_t, host::QUICK_UNLOCK_MAX_SIGNATURE> out) {
      static_cast<Recorder*>(context)->messages.emplace_back(message.begin(), message.end());
      std::memset(out.data(), 0x42, 64);
      return std::size_t{64};
    }
  } recorder;
  host::QuickUnlockSigner signer{&Recorder::sign, &recorder};
  enable_with(signer);
  ASSERT_TRUE(host::open_quick_unlock(vault, signer).has_value());

  auto file = read_all(quick_file());
  std::vector<uint8_t> expected(labels::QUICK_UNLOCK_SIGNING.begin(), labels::QUICK_UNLOCK_SIGNING.end());
  expected.insert(expected.end(), file.begin() + 4, file.begin() + 36);
  ASSERT_EQ(recorder.messages.size(), 3u);
  for (auto const& message : recorder.messages) EXPECT_EQ(to_hex(message), to_hex(expected));
  EXPECT_EQ(expected.size(), 55u);
}

// Size and magic are checked before the prompt: a damaged file never asks for Windows Hello.
TEST_F(QuickUnlock, DamagedFileIsFailedWithoutSigning) {
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  auto good = read_all(quick_file());

  struct Case {
    char const* why;
    std::vector<uint8_t> bytes;
  };
  auto with_byte = [&](std::size_t at, uint8_t value) {
    auto bytes = good;
    bytes[at] = value;
    return bytes;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<Case> const cases = {
      {"107 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"109 bytes", longer},
      {"fourth byte not zero", with_byte(3, 1)},
      {"another version digit", with_byte(2, '2')},
      {"empty", {}},
      {"a long file", std::vector<uint8_t>(100000, 0)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    put_file(quick_file(), c.bytes);
    fixed.calls = 0;
    expect_error(host::open_quick_unlock(vault, fixed.signer()), QuickUnlockErrorKind::Failed,
                 "the quick-unlock file is damaged");
    EXPECT_EQ(fixed.calls, 0);
    EXPECT_EQ(read_all(quick_file()), c.bytes);  // a failed unlock changes no file
  }
}

TEST_F(QuickUnlock, UnreadableFileIsKeyChangedWithoutSigning) {
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  expect_error(host::open_quick_unlock(vault, fixed.signer()), QuickUnlockErrorKind::KeyChanged);
  ASSERT_TRUE(platform::make_folder(quick_file()).has_value());  // a folder where the file belongs
  expect_error(host::open_quick_unlock(vault, fixed.signer()), QuickUnlockErrorKind::KeyChanged);
  EXPECT_FALSE(host::has_quick_unlock(vault));
  EXPECT_EQ(fixed.calls, 0);
}

// Every byte after the magic is covered: the challenge through the key, the box by its tag.
TEST_F(QuickUnlock, EveryChangedByteOfChallengeOrBoxIsKeyChanged) {
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  auto good = read_all(quick_file());
  for (std::size_t at = 4; at < good.size(); ++at) {
    SCOPED_TRACE(at);
    auto bytes = good;
    bytes[at] ^= 0x01;
    put_file(quick_file(), bytes);
    expect_error(host::open_quick_unlock(vault, fixed.signer()), QuickUnlockErrorKind::KeyChanged);
  }
}

TEST_F(QuickUnlock, AnotherSignatureIsKeyChanged) {
  FixedSigner fixed{std::vector<uint8_t>(256, 7)};
  enable_with(fixed.signer());
  FixedSigner other{std::vector<uint8_t>(256, 8)};
  expect_error(host::open_quick_unlock(vault, other.signer()), QuickUnlockErrorKind::KeyChanged);
  FixedSigner shorter{std::vector<uint8_t>(255, 7)};  // the same bytes, one fewer
  expect_error(host::open_quick_unlock(vault, shorter.signer()), QuickUnlockErrorKind::KeyChanged);
}

// A key credential deleted and made anew signs differently; so does a credential that is gone.
TEST_F(QuickUnlock, RecreatedCredentialIsKeyChanged) {
  auto hello = ScriptedHello::with_key();
  auto provider = hello.provider();
  auto signer = host::hello_quick_unlock_signer(provider);
  enable_with(signer);

  provider.delete_key(provider.context);
  expect_error(host::open_quick_unlock(vault, signer), QuickUnlockErrorKind::KeyChanged);
  ASSERT_TRUE(provider.create_key(provider.context).has_value());
  expect_error(host::open_quick_unlock(vault, signer), QuickUnlockErrorKind::KeyChanged);

  // Turning on again under the new credential works, and creating an existing one keeps it.
  enable_with(signer);
  ASSERT_TRUE(provider.create_key(provider.context).has_value());
  EXPECT_TRUE(host::open_quick_unlock(vault, signer).has_value());
}

TEST_F(QuickUnlock, FileOfAnotherAccountDoesNotOpen) {
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  fs::path other = dir / "abcdefghjk";
  make_vault(other, 0x12);
  fs::copy_file(quick_file(), other / host::QUICK_UNLOCK_FILE);
  expect_error(host::open_quick_unlock(other, fixed.signer()), QuickUnlockErrorKind::KeyChanged);
}

TEST_F(QuickUnlock, UnstableSignerWritesNothing) {
  ScriptedHello hello = ScriptedHello::with_key();
  hello.signing = ScriptedHello::Signing::EveryCall;
  auto provider = hello.provider();
  expect_error(host::enable_quick_unlock(vault, host::hello_quick_unlock_signer(provider), unlock_key),
               QuickUnlockErrorKind::Unstable, "Windows Hello gives a different answer each time on this computer");
  EXPECT_FALSE(fs::exists(quick_file()));
  EXPECT_FALSE(fs::exists(temp_file()));

  // An earlier QUICK.BIN stays as it was.
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  auto before = read_all(quick_file());
  expect_error(host::enable_quick_unlock(vault, host::hello_quick_unlock_signer(provider), unlock_key),
               QuickUnlockErrorKind::Unstable, "Windows Hello gives a different answer each time on this computer");
  EXPECT_EQ(read_all(quick_file()), before);
}

// What Windows Hello reports reaches the caller as the signer's error, on both roads, and a
// turn-on that was refused writes nothing.
TEST_F(QuickUnlock, SignerErrorsPassThrough) {
  using Signing = ScriptedHello::Signing;
  struct Case {
    Signing signing;
    QuickUnlockErrorKind kind;
    std::string_view text;
  } const cases[] = {
      {Signing::Canceled, QuickUnlockErrorKind::Canceled, ""},
      {Signing::NotFound, QuickUnlockErrorKind::KeyChanged, ""},
      {Signing::Failed, QuickUnlockErrorKind::Failed, "Windows Hello: the device is busy"},
  };
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  fs::path unused = dir / "fresh";
  make_vault(unused, 0x11);
  enable_with(fixed.signer());
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.signing));
    auto hello = ScriptedHello::with_key();
    hello.signing = c.signing;
    auto provider = hello.provider();
    auto signer = host::hello_quick_unlock_signer(provider);
    expect_error(host::open_quick_unlock(vault, signer), c.kind, c.text);
    expect_error(host::enable_quick_unlock(unused, signer, unlock_key), c.kind, c.text);
    EXPECT_FALSE(fs::exists(unused / host::QUICK_UNLOCK_FILE));
  }
}

// The second prompt of a turn-on can be refused too: its error comes back as it is and nothing
// is written, so an earlier QUICK.BIN stays as it was.
TEST_F(QuickUnlock, SecondSignatureErrorsPassThrough) {
  struct OnceThenFails {
    host::QuickUnlockError error;
    int calls = 0;
    static std::expected<std::size_t, host::QuickUnlockError> sign(
        void* context, std::span<uint8_t const>, std::span<uint8_t, host::QUICK_UNLOCK_MAX_SIGNATURE> out) {
      auto& self = *static_cast<OnceThenFails*>(context);
      if (++self.calls > 1) return std::unexpected(self.error);
      std::memset(out.data(), 0x42, 64);
      return std::size_t{64};
    }
  };
  struct Case {
    host::QuickUnlockError error;
    QuickUnlockErrorKind kind;
    std::string_view text;
  } const cases[] = {
      {host::QuickUnlockError::canceled(), QuickUnlockErrorKind::Canceled, ""},
      {host::QuickUnlockError::key_changed(), QuickUnlockErrorKind::KeyChanged, ""},
      {host::QuickUnlockError::failed("Windows Hello: the device is busy"), QuickUnlockErrorKind::Failed,
       "Windows Hello: the device is busy"},
  };
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  auto before = read_all(quick_file());
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    OnceThenFails signer{c.error};
    expect_error(host::enable_quick_unlock(vault, host::QuickUnlockSigner{&OnceThenFails::sign, &signer}, unlock_key),
                 c.kind, c.text);
    EXPECT_EQ(signer.calls, 2);
    EXPECT_EQ(read_all(quick_file()), before);
    EXPECT_FALSE(fs::exists(temp_file()));
  }
}

// The Windows Hello of this system is not available: the signer says so as a failure.
TEST_F(QuickUnlock, SystemHelloSignerFails) {
  auto provider = platform::system_hello();
  expect_error(host::enable_quick_unlock(vault, host::hello_quick_unlock_signer(provider), unlock_key),
               QuickUnlockErrorKind::Failed, platform::HELLO_NOT_AVAILABLE);
  EXPECT_FALSE(fs::exists(quick_file()));
}

// A signature too short to be key material would make the box key follow from the file alone.
TEST_F(QuickUnlock, ShortSignatureIsRefused) {
  for (std::size_t size : {0u, 31u}) {
    SCOPED_TRACE(size);
    FixedSigner fixed{std::vector<uint8_t>(size, 7)};
    expect_error(host::enable_quick_unlock(vault, fixed.signer(), unlock_key), QuickUnlockErrorKind::Failed,
                 "Windows Hello gave no usable signature");
    EXPECT_FALSE(fs::exists(quick_file()));
  }
  FixedSigner enough{std::vector<uint8_t>(32, 7)};
  enable_with(enough.signer());
}

TEST_F(QuickUnlock, HeaderIsReadFirst) {
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  fixed.calls = 0;

  auto header = host::quick_unlock_header(vault);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(to_hex(*header), std::string(32, '1'));

  struct Case {
    char const* why;
    std::optional<std::vector<uint8_t>> header;  // none: no CVHEAD.BIN
    std::string_view text;
  } const cases[] = {
      {"missing", std::nullopt, "No such file or directory"},
      {"not a header", std::vector<uint8_t>(store::HEADER_SIZE, 0), "the account header is damaged"},
      {"too long to be one", std::vector<uint8_t>(store::HEADER_SIZE + 1, 0), "the account header is damaged"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    static_cast<void>(platform::remove_file(vault / host::VAULT_HEAD_FILE));
    if (c.header) put_file(vault / host::VAULT_HEAD_FILE, *c.header);
    auto before = read_all(quick_file());
    expect_error(host::open_quick_unlock(vault, fixed.signer()), QuickUnlockErrorKind::Failed, c.text);
    expect_error(host::enable_quick_unlock(vault, fixed.signer(), unlock_key), QuickUnlockErrorKind::Failed, c.text);
    EXPECT_EQ(fixed.calls, 0);
    EXPECT_EQ(read_all(quick_file()), before);
  }
}

TEST_F(QuickUnlock, NoRandomnessOrNoSeal) {
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  FailingRandom no_challenge{1};
  expect_error(host::enable_quick_unlock(vault, fixed.signer(), unlock_key, no_challenge.source()),
               QuickUnlockErrorKind::Failed, "no randomness from the OS");
  EXPECT_EQ(fixed.calls, 0);
  FailingRandom no_nonce{2};
  expect_error(host::enable_quick_unlock(vault, fixed.signer(), unlock_key, no_nonce.source()),
               QuickUnlockErrorKind::Failed, "could not seal the key");
  EXPECT_FALSE(fs::exists(quick_file()));
}

// The file goes to QUICK.BIN.TMP and is renamed over QUICK.BIN; a failure of either step is the
// system's own text, leaves the old file in place, and the next turn-on goes over the leftover.
TEST_F(QuickUnlock, WriteFailuresKeepTheOldFile) {
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  auto before = read_all(quick_file());
  struct Case {
    uint32_t step;  // 1 the write of the temporary file, 2 the rename
    int error;
    std::string_view text;
  } const cases[] = {
      {1, ENOSPC, "No space left on device"},
      {2, EACCES, "Permission denied"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.step);
    {
      platform::ScopedFault fault(c.step, c.error);
      expect_error(host::enable_quick_unlock(vault, fixed.signer(), unlock_key), QuickUnlockErrorKind::Failed,
                   c.text);
    }
    EXPECT_EQ(read_all(quick_file()), before);
    EXPECT_TRUE(fs::exists(temp_file()));
  }
  enable_with(fixed.signer());
  EXPECT_NE(read_all(quick_file()), before);  // a new challenge
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_TRUE(host::open_quick_unlock(vault, fixed.signer()).has_value());
}

TEST_F(QuickUnlock, RemoveTurnsItOff) {
  host::remove_quick_unlock(vault);  // nothing there: no harm
  FixedSigner fixed{std::vector<uint8_t>(64, 7)};
  enable_with(fixed.signer());
  put_file(temp_file(), read_all(quick_file()));  // left by a failed write
  host::remove_quick_unlock(vault);
  EXPECT_FALSE(host::has_quick_unlock(vault));
  EXPECT_FALSE(fs::exists(temp_file()));
  expect_error(host::open_quick_unlock(vault, fixed.signer()), QuickUnlockErrorKind::KeyChanged);
}

}  // namespace
}  // namespace kelvane::support
