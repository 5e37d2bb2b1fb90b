#include "kelvane/screen/automation.hpp"

#include <thread>

#include "kelvane/screen/signals.hpp"
#include "keyboard.hpp"

namespace kelvane::screen {

// No accessibility back-end exists on this system yet: an AT-SPI one would fill this record.
std::expected<Automation, std::string> make_automation() {
  return std::unexpected(std::string(AUTOMATION_NOT_AVAILABLE));
}

std::expected<SigninFields, std::string> find_signin_fields(Automation const& automation, WindowHandle window) {
  auto edits = automation.edit_controls(automation.context, window);
  if (!edits) return std::unexpected(edits.error());

  std::optional<Element> named_user;
  std::optional<Element> latest_plain;
  for (Element const& edit : *edits) {
    auto const is_password = automation.is_password(automation.context, edit);
    if (!is_password) return std::unexpected(is_password.error());
    if (*is_password) return SigninFields{latest_plain, edit};
    std::string const name = lower_case(automation.name(automation.context, edit).value_or(""));
    if (is_address_bar_name(name) || name.find(EXCLUDED_FIELD_WORD) != std::string::npos) continue;
    if (!named_user && is_user_field_name(name)) named_user = edit;
    latest_plain = edit;
  }
  return SigninFields{named_user, std::nullopt};
}

std::optional<BrowserFields> read_browser_window(WindowHandle window) {
  auto const automation = make_automation();
  if (!automation) return std::nullopt;
  return read_browser_window(*automation, window);
}

std::optional<BrowserFields> read_browser_window(Automation const& automation, WindowHandle window) {
  auto const fields = find_signin_fields(automation, window);
  if (!fields || (!fields->user && !fields->password)) return std::nullopt;
  BrowserFields result;
  result.has_user_field = fields->user.has_value();
  result.has_password_field = fields->password.has_value();
  // The address is a bonus: failing to read it keeps what was found.
  if (auto edits = automation.edit_controls(automation.context, window)) {
    for (Element const& edit : *edits) {
      if (!is_address_bar_name(automation.name(automation.context, edit).value_or(""))) continue;
      result.address = automation.value(automation.context, edit);
      break;
    }
  }
  return result;
}

std::expected<void, std::string> fill_signin(WindowHandle window, std::string_view user_name, std::string_view password) {
  auto const automation = make_automation();
  if (!automation) return std::unexpected(automation.error());
  return fill_signin(*automation, window, user_name, password);
}

std::expected<void, std::string> fill_signin(Automation const& automation, WindowHandle window,
                                             std::string_view user_name, std::string_view password) {
  auto const fields = find_signin_fields(automation, window);
  if (!fields) return std::unexpected(fields.error());
  bool const fill_user = fields->user.has_value() && !user_name.empty();
  if (!fill_user && !fields->password) return std::unexpected(std::string(FIELD_GONE));

  auto c = x11::Connection::open();
  if (!c || !x11::bring_to_front(*c, window.id)) return std::unexpected(std::string(NOT_IN_FRONT));

  auto type_into = [&](Element const& field, std::string_view text) -> std::expected<void, std::string> {
    if (auto focused = automation.set_focus(automation.context, field); !focused) return focused;
    std::this_thread::sleep_for(FOCUS_SETTLE_TIME);
    return x11::select_all_and_type(*c, window.id, text);
  };
  if (fill_user) {
    if (auto typed = type_into(*fields->user, user_name); !typed) return typed;
  }
  if (fields->password) return type_into(*fields->password, password);
  return {};
}

}  // namespace kelvane::screen
