// Texts, ids and records work in fixed buffers: this program replaces the global allocation
// functions with counting ones and shows that none of those operations reaches them. Under
// AddressSanitizer it also counts every malloc, which covers ICU's C allocations too.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/date.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/core/unicode.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_COUNT_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_COUNT_MALLOC 1
#endif
#endif
#if defined(KELVANE_COUNT_MALLOC)
// From the sanitizer runtime (sanitizer/allocator_interface.h, which not every compiler ships).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {
std::atomic<long> allocations{0};

#if defined(KELVANE_COUNT_MALLOC)
void on_malloc(const volatile void*, std::size_t) { ++allocations; }
void on_free(const volatile void*) {}
[[maybe_unused]] int const hooks_installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
#endif

void* counted(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  ++allocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  ++allocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kelvane::support {
namespace {

template <class F>
long allocations_during(F&& operation) {
  long before = allocations.load();
  operation();
  return allocations.load() - before;
}

TEST(NoAllocation, CountingWorks) {
  EXPECT_GE(allocations_during([] { delete new int(1); }), 1);
#if defined(KELVANE_COUNT_MALLOC)
  EXPECT_GE(allocations_during([] { std::free(std::malloc(16)); }), 1);
#endif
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
