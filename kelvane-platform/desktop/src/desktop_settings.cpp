#include "kelvane/platform/shell/desktop_settings.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelvane::platform::shell {

namespace {

std::string_view trim(std::string_view text) {
  auto const is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parse_decimal(std::string_view text) {
  text = trim(text);
  if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return std::nullopt;
  double value = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> in_scale_range(double value) {
  if (value < MIN_SCALE || value > MAX_SCALE) return std::nullopt;
  return value;
}

// XSETTINGS numbers come in the byte order the property's first byte names.
struct SettingsReader {
  std::span<uint8_t const> bytes;
  bool big_endian;
  std::size_t at = 0;

  bool skip(std::size_t n) {
    if (bytes.size() - at < n) return false;
    at += n;
    return true;
  }
  std::optional<uint32_t> card(std::size_t width) {
    if (bytes.size() - at < width) return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      uint32_t const byte = bytes[at + (big_endian ? i : width - 1 - i)];
      value = (value << 8) | byte;
    }
    at += width;
    return value;
  }
  static std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }
};

enum : uint8_t { SETTING_INT = 0, SETTING_STRING = 1, SETTING_COLOR = 2 };

}  // namespace

std::optional<double> parse_scale(std::string_view text) {
  auto value = parse_decimal(text);
  if (!value) return std::nullopt;
  return in_scale_range(*value);
}

std::optional<double> scale_from_resources(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  while (!resources.empty()) {
    auto const end = resources.find('\n');
    std::string_view line = trim(resources.substr(0, end));
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
    if (!line.starts_with(key)) continue;
    auto dpi = parse_decimal(line.substr(key.size()));
    if (!dpi) return std::nullopt;
    return in_scale_range(*dpi / 96.0);
  }
  return std::nullopt;
}

std::optional<bool> parse_dark(std::string_view text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

std::optional<std::string> xsettings_string(std::span<uint8_t const> property, std::string_view name) {
  if (property.empty() || property[0] > 1) return std::nullopt;
  SettingsReader r{property, property[0] == 1};
  if (!r.skip(4) || !r.card(4)) return std::nullopt;  // byte order, padding, serial
  auto count = r.card(4);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    auto const type = r.card(1);
    if (!type || !r.skip(1)) return std::nullopt;
    auto const name_size = r.card(2);
    if (!name_size) return std::nullopt;
    std::size_t const name_at = r.at;
    if (!r.skip(SettingsReader::padded(*name_size)) || !r.card(4)) return std::nullopt;  // name, last-change serial
    std::string_view const this_name(reinterpret_cast<char const*>(property.data() + name_at), *name_size);
    switch (*type) {
      case SETTING_INT:
        if (!r.skip(4)) return std::nullopt;
        break;
      case SETTING_COLOR:
        if (!r.skip(8)) return std::nullopt;
        break;
      case SETTING_STRING: {
        auto const size = r.card(4);
        if (!size) return std::nullopt;
        std::size_t const value_at = r.at;
        if (!r.skip(SettingsReader::padded(*size)) && !r.skip(*size)) return std::nullopt;
        if (this_name == name)
          return std::string(reinterpret_cast<char const*>(property.data() + value_at), *size);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

bool theme_is_dark(std::string_view theme_name) {
  constexpr std::string_view dark = "dark";
  for (std::size_t i = 0; i + dark.size() <= theme_name.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < dark.size() && same; ++j) {
      char c = theme_name[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == dark[j];
    }
    if (same) return true;
  }
  return false;
}

double desktop_scale(std::optional<std::string_view> resources) {
  if (char const* forced = std::getenv(SCALE_OVERRIDE_VARIABLE))
    if (auto value = parse_scale(forced)) return *value;
  if (resources)
    if (auto value = scale_from_resources(*resources)) return *value;
  return 1.0;
}

bool desktop_dark(std::optional<std::span<uint8_t const>> xsettings) {
  if (char const* forced = std::getenv(DARK_OVERRIDE_VARIABLE))
    if (auto value = parse_dark(forced)) return *value;
  if (xsettings)
    if (auto theme = xsettings_string(*xsettings, "Net/ThemeName")) return theme_is_dark(*theme);
  if (char const* gtk_theme = std::getenv("GTK_THEME")) return theme_is_dark(gtk_theme);
  return false;
}

}  // namespace kelvane::platform::shell
