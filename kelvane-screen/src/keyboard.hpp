// The typing routines over an open connection, for the sign-in fill, which brings the window
// to the front and types on one connection. Internal to the screen library.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "x11.hpp"

namespace kelvane::screen::x11 {

std::expected<void, std::string> type_text(Connection& c, Window window, std::string_view text);
std::expected<void, std::string> select_all_and_type(Connection& c, Window window, std::string_view text);

}  // namespace kelvane::screen::x11
