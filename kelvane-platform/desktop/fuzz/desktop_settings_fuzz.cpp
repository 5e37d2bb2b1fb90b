// The XSETTINGS property and the resource database are written by other programs on the same
// display: outside input. Reading them must never go past the bytes, and what comes out must
// be a part of what went in.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "kelvane/platform/shell/desktop_settings.hpp"

using namespace kelvane::platform::shell;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  std::span<uint8_t const> const bytes(data, size);
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  for (std::string_view name : {"Net/ThemeName", "Gtk/FontName", ""}) {
    if (auto value = xsettings_string(bytes, name)) {
      if (value->size() > size || text.find(*value) == std::string_view::npos) std::abort();
      theme_is_dark(*value);
    }
  }
  if (auto scale = scale_from_resources(text); scale && (*scale < MIN_SCALE || *scale > MAX_SCALE)) std::abort();
  if (auto scale = parse_scale(text); scale && (*scale < MIN_SCALE || *scale > MAX_SCALE)) std::abort();
  return 0;
}
