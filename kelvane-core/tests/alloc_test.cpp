// Texts, ids and records work in fixed buffers: this program replaces the global allocation
// functions with counting ones and shows that none of those operations reaches them. Under
// AddressSanitizer it also counts every malloc, which covers ICU's C allocations too.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/date.hpp"
#include "kelvane/core/otp.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/core/unicode.hpp"

#include "kelvane/support/alloc_counter.hpp"

namespace kelvane::support {
namespace {

// ICU's tables are opened at their first use, which allocates; a program that needs their answers
// without allocating opens them as it starts, as this one does.
[[maybe_unused]] bool const unicode_tables_open = (unicode::open_tables(), true);

TEST(NoAllocation, CountingWorks) {
  EXPECT_GE(allocations_during([] { delete new int(1); }), 1);
  if (counts_malloc) {
    EXPECT_GE(allocations_during([] { std::free(std::malloc(16)); }), 1);
  }
}

TEST(NoAllocation, FixedText) {
  long n = allocations_during([] {
    FixedText<64> a("h\xC3\xA9llo");
    FixedText<16> b;
    b.set(a.as_str());
    b.push_str(" world, and more than fits");
    b.push_char(U'\U0001F600');
    b.pop();
    (void)b.set_from_utf8(std::string_view("strict"));
    (void)b.set_from_utf8(std::string_view("far too long for sixteen bytes"));
    b.write("%d-%s", 12345, "x");
    FixedText<16> c(b);
    c = b;
    (void)(c == b);
    auto e = c.editable();
    e.push_char(e.text, U'x');
    e.pop(e.text);
    e.clear(e.text);
    (void)text::contains_ignore_case("A long haystack with GitHub Login inside it", "GITHUB LOGIN INSIDE");
    (void)text::contains_ignore_case("short", "OR");
    std::array<uint8_t, 1024> buffer{};
    text::wipe_1024(buffer);
  });
  EXPECT_EQ(n, 0);
}

TEST(NoAllocation, Base32) {
  long n = allocations_during([] {
    std::array<uint8_t, 16> id{};
    id.fill(0x5C);
    auto text = b32::encode_id(id);
    (void)b32::decode_id(b32::id_view(text), id);
    (void)b32::decode_id("not an id", id);
    std::array<uint8_t, 32> key{};
    (void)b32::decode_rfc4648("gezd gnbv\xE2\x80\x8B gy3t-qojq ====", key);
    (void)b32::decode_rfc4648("bad!", key);
    (void)b32::char_class(U'\u00E9');
    (void)b32::char_class(U'7');
  });
  EXPECT_EQ(n, 0);
}

TEST(NoAllocation, Tlv) {
  long n = allocations_during([] {
    std::array<uint8_t, 256> buffer{};
    tlv::TlvWriter w(buffer);
    (void)tlv::tlv_put_u8(w, 1, 1);
    (void)tlv::tlv_put_u16(w, 2, 2);
    (void)tlv::tlv_begin(w, 3, true);
    (void)tlv::tlv_put_u32(w, 1, 3);
    (void)tlv::tlv_put_u64(w, 1, 4);
    (void)tlv::tlv_end(w);
    (void)tlv::tlv_put_text(w, 4, "text");
    uint8_t const kept[] = {0x01, 0x80, 0x01, 0, 0, 0, 0x2A};
    (void)tlv::tlv_put_raw(w, kept);
    auto length = tlv::tlv_finish(w);

    tlv::TlvReader r(buffer, false, true);
    for (auto f = tlv::tlv_next(r); f && *f; f = tlv::tlv_next(r)) {
      if ((*f)->tag == 3) {
        tlv::TlvReader list((*f)->value, true);
        while (true) {
          auto g = tlv::read_field(list);
          if (!g || !*g) break;
          (void)tlv::as_u32((*g)->value);
          (void)tlv::as_u64((*g)->value);
        }
      }
      (void)tlv::as_u8((*f)->value);
      (void)tlv::as_bool((*f)->value);
    }
    tlv::TlvReader bad{std::span<uint8_t const>(buffer).first(length.value_or(1) - 1)};
    while (auto f = tlv::tlv_next(bad)) {
      if (!*f) break;
    }
  });
  EXPECT_EQ(n, 0);
}

TEST(NoAllocation, Dates) {
  long n = allocations_during([] {
    (void)date::parse("  Thursday, December 31st, 2026 10:30 pm\u3000");
    (void)date::parse("31.12.26");
    (void)date::parse("not a date");
    (void)date::format_short(1700000000);
    (void)date::format_long(1790726400);
    (void)date::from_civil(2024, 2, 29);
    (void)date::civil_from_unix(-1);
    (void)date::add_days(0, 400);
    (void)date::days_between(1700000000, 0);
    (void)date::weekday(-1);
  });
  EXPECT_EQ(n, 0);
}

TEST(NoAllocation, TwoStepCodes) {
  // A code is computed for every frame that shows one; none of the three hashes may allocate.
  auto params = otp::parse_setup("JBSWY3DPEHPK3PXP");
  ASSERT_TRUE(params.has_value());
  (void)otp::current_code(*params, 0);  // the hash library's first use may set itself up
  long n = allocations_during([&] {
    for (auto algorithm : {otp::OtpAlgorithm::Sha1, otp::OtpAlgorithm::Sha256, otp::OtpAlgorithm::Sha512}) {
      params->algorithm = algorithm;
      (void)otp::current_code(*params, 1'700'000'000'000);
      (void)otp::format_code(123456, 6);
      (void)otp::ms_left(*params, 1'700'000'000'000);
    }
  });
  EXPECT_EQ(n, 0);
}

TEST(NoAllocation, UnicodeAfterFirstUse) {
  // ICU loads its normalisation data once; after that the helpers work in fixed buffers.
  std::array<uint8_t, 64> out{};
  (void)unicode::normalize_nfc("e\xCC\x81", out);
  (void)unicode::lower_text("\xC3\x89", out);
  long n = allocations_during([&] {
    (void)unicode::normalize_nfc("pa\xCC\x88ssword", out);
    (void)unicode::lower_text("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 Title", out);
    (void)unicode::lower_char(U'\u0130');
    (void)unicode::is_alphabetic(U'x');
    (void)unicode::is_white_space(U'\u3000');
    FixedText<32> t;
    (void)unicode::normalize_nfc("e\xCC\x81", t);
  });
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace kelvane::support
