#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvane/records/prefs.hpp"

namespace kelvane::support {
namespace {

using ui::Appearance;
using ui::OnClose;
using ui::Prefs;

std::vector<uint8_t> file(std::string_view head, std::vector<uint8_t> values) {
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), values.begin(), values.end());
  return bytes;
}

// All off and both choices at their last value: the opposite of every default.
Prefs all_changed() {
  return Prefs{false, false, false, false, false, false, false, Appearance::Dark, OnClose::Quit};
}

TEST(Prefs, ParseEveryVersion) {
  Prefs const defaults;
  Prefs v1 = defaults;
  v1.hide_from_capture = true, v1.clear_clipboard = false, v1.idle_lock = true, v1.appearance = Appearance::Dark;
  Prefs v2 = defaults;
  v2.hide_from_capture = v2.clear_clipboard = v2.idle_lock = false;
  v2.appearance = Appearance::Light, v2.on_close = OnClose::KeepRunning, v2.start_at_sign_in = false;
  Prefs v3 = all_changed();
  v3.hello_on_open = true;  // version 3 has no byte for it
  Prefs v4 = all_changed();
  v4.hello_on_open = true;
  v4.notice_sign_in_screens = true;
  v4.appearance = Appearance::System;

  struct Case {
    char const* why;
    std::vector<uint8_t> bytes;
    Prefs expected;
  } const cases[] = {
      {"version 1, a choice of 7 reads as 2", file("KP1", {0x01, 0x00, 0x01, 0x07}), v1},
      {"version 1 bytes under digit 2", file("KP2", {0x01, 0x00, 0x01, 0x07}), defaults},
      {"version 2", file("KP2", {0, 0, 0, 1, 1, 0}), v2},
      {"version 3 keeps hello_on_open", file("KP3", {0, 0, 0, 2, 2, 0, 0, 0}), v3},
      {"version 4, any non-zero byte is true", file("KP4", {0, 0, 0, 0, 200, 0, 0xFF, 0, 9}), v4},
      {"13 bytes with digit 3", file("KP3", {0, 0, 0, 2, 2, 0, 0, 0, 0}), defaults},
      {"12 bytes with digit 4", file("KP4", {0, 0, 0, 2, 2, 0, 0, 0}), defaults},
      {"fourth byte not zero", {'K', 'P', '4', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, defaults},
      {"lower-case magic", file("kp4", {0, 0, 0, 0, 0, 0, 0, 0, 0}), defaults},
      {"binary version number", {'K', 'P', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, defaults},
      {"one byte too long", file("KP4", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), defaults},
      {"a future version", file("KP5", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), defaults},
      {"empty", {}, defaults},
      {"magic alone", file("KP1", {}), defaults},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Prefs::parse(c.bytes), c.expected);
  }
}

TEST(Prefs, DefaultsAreTheDocumentedOnes) {
  Prefs const p;
  for (bool on : {p.hide_from_capture, p.clear_clipboard, p.idle_lock, p.start_at_sign_in,
                  p.notice_sign_in_screens, p.read_pixel_windows, p.hello_on_open})
    EXPECT_TRUE(on);
  EXPECT_EQ(p.appearance, Appearance::System);
  EXPECT_EQ(p.on_close, OnClose::Ask);
}

TEST(Prefs, WriterGoldenBytes) {
  auto bytes = all_changed().encode();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), file("KP4", {0, 0, 0, 2, 2, 0, 0, 0, 0}));
  Prefs mixed;
  mixed.read_pixel_windows = false;
  mixed.appearance = Appearance::Light;
  mixed.on_close = OnClose::KeepRunning;
  bytes = mixed.encode();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), file("KP4", {1, 1, 1, 1, 1, 1, 1, 0, 1}));
}

TEST(Prefs, WriteThenParseGivesEveryValueBack) {
  for (unsigned bits = 0; bits < 128; ++bits) {
    for (uint8_t appearance = 0; appearance < 3; ++appearance) {
      for (uint8_t on_close = 0; on_close < 3; ++on_close) {
        Prefs p{(bits & 1) != 0,  (bits & 2) != 0,  (bits & 4) != 0,  (bits & 8) != 0,
                (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0, static_cast<Appearance>(appearance),
                static_cast<OnClose>(on_close)};
        ASSERT_EQ(Prefs::parse(p.encode()), p) << bits << " " << int(appearance) << " " << int(on_close);
      }
    }
  }
}

TEST(Prefs, WriterKeepsChoicesWithinRange) {
  Prefs odd;
  odd.appearance = static_cast<Appearance>(9);
  odd.on_close = static_cast<OnClose>(250);
  auto parsed = Prefs::parse(odd.encode());
  EXPECT_EQ(parsed.appearance, Appearance::Dark);
  EXPECT_EQ(parsed.on_close, OnClose::Quit);
}

}  // namespace
}  // namespace kelvane::support
