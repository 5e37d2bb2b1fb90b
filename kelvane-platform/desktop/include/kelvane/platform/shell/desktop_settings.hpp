// The desktop's scale factor and whether its theme is dark, read from what an X11 desktop
// publishes, with environment overrides for tests and for people whose desktop publishes
// nothing.
//
// Scale: KELVANE_SCALE when it holds a number from 0.5 to 8; else the Xft.dpi line of the X
// resource database (RESOURCE_MANAGER on the root window) over 96; else 1. X11 has one scale
// for the whole screen, so every window has the same factor.
// Dark: KELVANE_DARK when it is "1" or "0"; else the theme name that the XSETTINGS manager
// publishes (Net/ThemeName) holding "dark" in any letter case; else GTK_THEME holding "dark";
// else light.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::platform::shell {

inline constexpr char const* SCALE_OVERRIDE_VARIABLE = "KELVANE_SCALE";
inline constexpr char const* DARK_OVERRIDE_VARIABLE = "KELVANE_DARK";
inline constexpr double MIN_SCALE = 0.5;
inline constexpr double MAX_SCALE = 8.0;

// A plain decimal number ("1.5", "2") from MIN_SCALE to MAX_SCALE; anything else is none.
std::optional<double> parse_scale(std::string_view text);

// The scale that the Xft.dpi line of an X resource database text gives (96 dots per inch is
// 1); none without such a line or with a value outside the scale range.
std::optional<double> scale_from_resources(std::string_view resources);

// "1" is dark and "0" light; anything else is none.
std::optional<bool> parse_dark(std::string_view text);

// The value of a string setting in an XSETTINGS property (either byte order); none when the
// setting is missing, is not a string, or the property is malformed anywhere before it.
std::optional<std::string> xsettings_string(std::span<uint8_t const> property, std::string_view name);

// Whether a theme's name says it is dark ("Adwaita-dark", "Breeze Dark", "Adwaita:dark").
bool theme_is_dark(std::string_view theme_name);

// The two readings above with their overrides, from the values an X11 desktop publishes: the
// resource database text and the XSETTINGS property, each none when absent, and the
// environment of this process.
double desktop_scale(std::optional<std::string_view> resources);
bool desktop_dark(std::optional<std::span<uint8_t const>> xsettings);

}  // namespace kelvane::platform::shell
