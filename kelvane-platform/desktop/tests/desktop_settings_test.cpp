#include "kelvane/platform/shell/desktop_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvane/support/temp_dir.hpp"

namespace kelvane::platform::shell {
namespace {

using support::ScopedEnv;

TEST(DesktopSettings, ScaleOverride) {
  struct Case {
    std::string_view text;
    std::optional<double> expected;
  } const cases[] = {
      {"1.5", 1.5},
      {"2", 2.0},
      {"0.5", 0.5},
      {"8", 8.0},
      {" 1.25 ", 1.25},  // white space around is forgiven
      {"0.49", std::nullopt},
      {"8.01", std::nullopt},
      {"-1", std::nullopt},
      {"1,5", std::nullopt},  // no locale decides what the number means
      {"1.5x", std::nullopt},
      {"1e0", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_scale(c.text), c.expected);
  }
}

TEST(DesktopSettings, ScaleFromTheResourceDatabase) {
  struct Case {
    std::string_view resources;
    std::optional<double> expected;
  } const cases[] = {
      {"Xft.dpi:\t96\n", 1.0},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
      {"Xft.dpi: 192", 2.0},  // the last line without its line feed
      {"Xft.dpi:\t120.0\n", 1.25},
      {"Xft.dpi:\t24\n", std::nullopt},  // a scale of 0.25 is below the range
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.antialias:\t1\n", std::nullopt},
      {"Xcursor.size:\t24\nmyXft.dpi:\t192\n", std::nullopt},  // only the line that starts with the name
      {"", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.resources);
    EXPECT_EQ(scale_from_resources(c.resources), c.expected);
  }
}

TEST(DesktopSettings, DarkOverrideAndThemeNames) {
  EXPECT_EQ(parse_dark("1"), true);
  EXPECT_EQ(parse_dark("0"), false);
  EXPECT_EQ(parse_dark("yes"), std::nullopt);
  EXPECT_EQ(parse_dark(""), std::nullopt);
  struct Case {
    std::string_view theme;
    bool dark;
  } const cases[] = {
      {"Adwaita-dark", true}, {"Breeze Dark", true}, {"Adwaita:dark", true}, {"DARK", true},
      {"Adwaita", false},     {"Yaru", false},       {"", false},             {"Dar", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.theme);
    EXPECT_EQ(theme_is_dark(c.theme), c.dark);
  }
}

// An XSETTINGS property as its manager writes it, in either byte order.
class SettingsWriter {
 public:
  explicit SettingsWriter(bool big_endian) : big_(big_endian) {
    bytes_ = {static_cast<uint8_t>(big_endian ? 1 : 0), 0, 0, 0};
    card(4, 7);  // serial
    count_at_ = bytes_.size();
    card(4, 0);
  }
  SettingsWriter& string(std::string_view name, std::string_view value, bool pad_value = true) {
    head(1, name);
    card(4, static_cast<uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    if (pad_value) pad();
    return counted();
  }
  SettingsWriter& integer(std::string_view name, uint32_t value) {
    head(0, name);
    card(4, value);
    return counted();
  }
  SettingsWriter& color(std::string_view name) {
    head(2, name);
    card(4, 0xFFFF0000u);
    card(4, 0x0000FFFFu);
    return counted();
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  void card(std::size_t width, uint32_t value) {
    for (std::size_t i = 0; i < width; ++i) {
      std::size_t const shift = 8 * (big_ ? width - 1 - i : i);
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  void pad() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  void head(uint8_t type, std::string_view name) {
    bytes_.push_back(type);
    bytes_.push_back(0);
    card(2, static_cast<uint32_t>(name.size()));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    pad();
    card(4, 3);  // last-change serial
  }
  SettingsWriter& counted() {
    ++count_;
    std::size_t const at = count_at_;
    for (std::size_t i = 0; i < 4; ++i) {
      std::size_t const shift = 8 * (big_ ? 3 - i : i);
      bytes_[at + i] = static_cast<uint8_t>(count_ >> shift);
    }
    return *this;
  }

  bool big_;
  std::vector<uint8_t> bytes_;
  std::size_t count_at_ = 0;
  uint32_t count_ = 0;
};

TEST(DesktopSettings, XsettingsStrings) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto const property = SettingsWriter(big)
                              .integer("Xft/DPI", 98304)
                              .color("Gtk/Color")
                              .string("Gtk/FontName", "Cantarell 11")
                              .string("Net/ThemeName", "Adwaita-dark")
                              .bytes();
    EXPECT_EQ(xsettings_string(property, "Net/ThemeName"), "Adwaita-dark");
    EXPECT_EQ(xsettings_string(property, "Gtk/FontName"), "Cantarell 11");
    EXPECT_EQ(xsettings_string(property, "Xft/DPI"), std::nullopt);  // not a string
    EXPECT_EQ(xsettings_string(property, "Net/IconThemeName"), std::nullopt);
  }
  // A last value without its padding is still read.
  auto const unpadded = SettingsWriter(false).string("Net/ThemeName", "Yaru", false).bytes();
  EXPECT_EQ(xsettings_string(unpadded, "Net/ThemeName"), "Yaru");
}

TEST(DesktopSettings, MalformedXsettingsReadNothing) {
  auto const good = SettingsWriter(false).string("Gtk/FontName", "Cantarell 11").string("Net/ThemeName", "X").bytes();
  // Every cut of the property before the last value's one byte ("X", then three of padding)
  // reads nothing, and never past the bytes.
  for (std::size_t size = 0; size + 3 < good.size(); ++size) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> const cut(good.begin(), good.begin() + static_cast<long>(size));
    EXPECT_EQ(xsettings_string(cut, "Net/ThemeName"), std::nullopt);
  }
  std::vector<uint8_t> wrong_order = good;
  wrong_order[0] = 2;  // neither byte order
  EXPECT_EQ(xsettings_string(wrong_order, "Net/ThemeName"), std::nullopt);
  std::vector<uint8_t> huge_count = good;
  huge_count[8] = 0xFF, huge_count[9] = 0xFF, huge_count[10] = 0xFF, huge_count[11] = 0xFF;
  EXPECT_EQ(xsettings_string(huge_count, "Nope"), std::nullopt);
  std::vector<uint8_t> unknown_type = good;
  unknown_type[12] = 7;
  EXPECT_EQ(xsettings_string(unknown_type, "Net/ThemeName"), std::nullopt);
}

TEST(DesktopSettings, OverridesWin) {
  auto const dark_property = SettingsWriter(false).string("Net/ThemeName", "Adwaita-dark").bytes();
  auto const light_property = SettingsWriter(false).string("Net/ThemeName", "Adwaita").bytes();
  std::span<uint8_t const> const dark_span(dark_property);
  std::span<uint8_t const> const light_span(light_property);
  ScopedEnv no_gtk("GTK_THEME", std::nullopt);
  {
    ScopedEnv none(DARK_OVERRIDE_VARIABLE, std::nullopt);
    EXPECT_TRUE(desktop_dark(dark_span));
    EXPECT_FALSE(desktop_dark(light_span));
    EXPECT_FALSE(desktop_dark(std::nullopt));
    ScopedEnv gtk("GTK_THEME", "Adwaita:dark");
    EXPECT_TRUE(desktop_dark(std::nullopt));
    EXPECT_FALSE(desktop_dark(light_span));  // the running settings manager wins over the variable
  }
  {
    ScopedEnv forced(DARK_OVERRIDE_VARIABLE, "0");
    EXPECT_FALSE(desktop_dark(dark_span));
  }
  {
    ScopedEnv forced(DARK_OVERRIDE_VARIABLE, "1");
    EXPECT_TRUE(desktop_dark(light_span));
  }
  {
    ScopedEnv bad(DARK_OVERRIDE_VARIABLE, "maybe");  // not an override: the desktop decides
    EXPECT_TRUE(desktop_dark(dark_span));
  }
  {
    ScopedEnv none(SCALE_OVERRIDE_VARIABLE, std::nullopt);
    EXPECT_EQ(desktop_scale("Xft.dpi:\t144\n"), 1.5);
    EXPECT_EQ(desktop_scale(std::nullopt), 1.0);
  }
  {
    ScopedEnv forced(SCALE_OVERRIDE_VARIABLE, "2");
    EXPECT_EQ(desktop_scale("Xft.dpi:\t144\n"), 2.0);
  }
  {
    ScopedEnv bad(SCALE_OVERRIDE_VARIABLE, "20");
    EXPECT_EQ(desktop_scale("Xft.dpi:\t144\n"), 1.5);
  }
}

}  // namespace
}  // namespace kelvane::platform::shell
