// Sign-in screens of other windows: which saved items match the screen the watcher found, and
// filling one in. The UI-thread side (what the bar shows, its clicks) is bar.hpp's.
//
// Matching. A screen whose host came from a browser's address bar is matched by that host
// alone: an item host matches when it equals the screen's host or the screen's host ends with
// "." and it (so "login.example.com" matches "example.com", "evilexample.com" never does). A
// screen without such a host (no host, or one read from pixels) matches loosely: by site key
// (the last two labels of a host), by the user name seen on the screen, by an item host's site
// key in the window's title, or by the item's title in the window's title.
//
// Filling types into the other window through kelvane-screen: every text only while that
// window is in front, checked again before each one, so a window that comes to the front
// meanwhile receives nothing.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvane/core/id.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/desktop/watcher.hpp"
#include "kelvane/screen/window.hpp"

namespace kelvane::main {

inline constexpr std::size_t MAX_MATCHES = 4;

inline constexpr std::string_view NO_CODE_TEXT = "This item has no two-step code.";
inline constexpr std::string_view CODE_FILLED_TEXT = "Code filled. Check it, then continue.";
inline constexpr std::string_view FILLED_TEXT = "Filled. Check it, then sign in.";
inline constexpr std::string_view ACCOUNT_FILLED_TEXT = "Account filled. Continue, and Kelvane offers the password next.";
inline constexpr std::string_view ACCOUNT_THERE_TEXT =
    "The account is already there. Continue, and Kelvane offers the password next.";
inline constexpr std::string_view NOTHING_TO_FILL_TEXT = "This screen asks for nothing Kelvane can fill.";

struct SigninMatch {
  Id item_id{};
  FixedText<128> title;
  FixedText<128> username;
};

struct SigninMatches {
  FixedText<160> screen_text;  // the screen's host, or its title without one
  bool locked = true;
  std::array<SigninMatch, MAX_MATCHES> slots{};
  std::size_t count = 0;
};

// Trimmed, trailing dots removed, ASCII lower case; the last two labels of a host of three or
// more, else the whole.
std::string site_key(std::string_view text);

// Full Unicode lower case, keeping only "." and alphabetic or numeric characters.
std::string match_text(std::string_view text);

// The item's agent hosts split at ",", trimmed, empty pieces skipped, every leading "*."
// stripped; appended to the list in order, case kept.
void policy_host_tokens(item::Item const& item, std::vector<std::string>& list);

// 3 host, 2 user name, 1 title; 0 no match. Eligibility is checked first (a code screen takes
// only items with a two-step code).
uint8_t match_score(ScreenInfo const& screen, item::Item const& item);

// The best four of the items (none: locked), by score, then by title in byte order.
SigninMatches match_signin_items(ScreenInfo const& screen, std::optional<std::span<item::Item const>> items);

// ("https://" and the screen's host, or empty; the first account text seen, or empty).
std::pair<std::string, std::string> new_sign_in_from_screen(ScreenInfo const& screen);

// The typing routines a fill uses; kelvane-screen's in the program, a recorder in tests. Each
// answers success or the owner-facing error text of its step.
struct Typist {
  std::expected<void, std::string> (*bring_to_front)(void* context, screen::WindowHandle window);
  std::expected<void, std::string> (*type_text)(void* context, screen::WindowHandle window, std::string_view text);
  std::expected<void, std::string> (*select_all_and_type)(void* context, screen::WindowHandle window,
                                                          std::string_view text);
  std::expected<void, std::string> (*press_tab)(void* context, screen::WindowHandle window);
  std::expected<void, std::string> (*fill_signin)(void* context, screen::WindowHandle window,
                                                  std::string_view user_name, std::string_view password);
  void* context;
};

// kelvane-screen's typing. Its select-all sends Ctrl+A without looking at the window in front;
// this one checks first, so a window that took the front gets no keystroke at all.
Typist system_typist();

// Types the sign-in into the screen's window and answers the result sentence.
std::string fill(ScreenInfo const& screen, std::string_view user_name, std::string_view password,
                 std::optional<std::string_view> code, Typist const& typist);

// Copies of what one fill types, wiped when it goes.
struct FillJob {
  ScreenInfo screen;
  FixedText<256> user_name;
  FixedText<1024> password;
  std::optional<FixedText<12>> code;
};

// The current two-step code of the parameters as text of their digit count; empty when it
// cannot be computed.
FixedText<12> current_code_text(otp::OtpParams const& params, int64_t now_ms);

// The first item with the id among positions [position, end) of the items; position is left
// after the last position examined.
item::Item const* find_item_by_id(std::size_t& position, std::span<item::Item const> items, IdView id);

}  // namespace kelvane::main
