// Sign-in forms seen through the accessibility tree: the walk over a window's edit controls
// that finds the user and password fields and a browser's address bar, and the fill that
// types into them.
//
// NOT AVAILABLE ON THIS SYSTEM YET. The walk needs an accessibility back-end (AT-SPI on Linux),
// and none exists. make_automation() says so with AUTOMATION_NOT_AVAILABLE, so:
//   - find_signin_fields is only reachable with an Automation a back-end provides;
//   - read_browser_window(window) gives nothing, which tells the sign-in watcher that no form
//     was seen (it then falls back to a capture when that is allowed);
//   - fill_signin(window, ...) fails with AUTOMATION_NOT_AVAILABLE and types nothing.
// Nothing here ever reports a success it did not have. The rules of the walk and the fill are
// complete and tested over the Automation record, ready for a back-end.
#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/screen/window.hpp"

namespace kelvane::screen {

inline constexpr std::string_view AUTOMATION_NOT_AVAILABLE =
    "reading the controls of other windows is not available on this system: it has no accessibility back-end yet.";
inline constexpr std::string_view FIELD_GONE = "the sign-in field is gone. Nothing was typed.";
// How long a control gets to take the focus before typing starts.
inline constexpr std::chrono::milliseconds FOCUS_SETTLE_TIME{60};

// One control of another window, as the back-end knows it. The back-end's object is released
// when the last copy is dropped.
struct Element {
  std::shared_ptr<void> handle;
};

// What a back-end answers about a window's controls. Every failure is the back-end's message.
struct Automation {
  // Every edit control under the window, in the back-end's order.
  std::expected<std::vector<Element>, std::string> (*edit_controls)(void* context, WindowHandle window);
  std::expected<bool, std::string> (*is_password)(void* context, Element const& edit);
  // None when the name cannot be read.
  std::optional<std::string> (*name)(void* context, Element const& edit);
  // The control's value (an address bar's text); none when it cannot be read.
  std::optional<std::string> (*value)(void* context, Element const& edit);
  std::expected<void, std::string> (*set_focus)(void* context, Element const& edit);
  void* context;
};

struct SigninFields {
  std::optional<Element> user;
  std::optional<Element> password;
};

struct BrowserFields {
  std::optional<std::string> address;
  bool has_password_field = false;
  bool has_user_field = false;
};

// The system's back-end; on this system always AUTOMATION_NOT_AVAILABLE.
[[nodiscard]] std::expected<Automation, std::string> make_automation();

// The first password edit is the password field, and the user field the last plain edit
// before it (address bars and search boxes skipped, whatever its name). Without a password
// edit the user field is the first edit named like one.
[[nodiscard]] std::expected<SigninFields, std::string> find_signin_fields(Automation const& automation, WindowHandle window);

// None when no sign-in form is seen (or no back-end exists): the watcher's signal to look at
// the pixels instead.
std::optional<BrowserFields> read_browser_window(WindowHandle window);
std::optional<BrowserFields> read_browser_window(Automation const& automation, WindowHandle window);

// Brings the window to the front and types the user name (when there is a field for it and the
// name is not empty) and the password into their fields, each after selecting what the field
// held. The user name is typed in the clear on its way as keystrokes, as any typing is.
[[nodiscard]] std::expected<void, std::string> fill_signin(WindowHandle window, std::string_view user_name, std::string_view password);
[[nodiscard]] std::expected<void, std::string> fill_signin(Automation const& automation, WindowHandle window,
                                             std::string_view user_name, std::string_view password);

}  // namespace kelvane::screen
