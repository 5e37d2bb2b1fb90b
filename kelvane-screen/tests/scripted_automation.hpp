// An accessibility back-end for tests: a window's edit controls as a list the test writes,
// every answer and failure scripted, and a record of what was focused.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/screen/automation.hpp"

namespace kelvane::support {

struct ScriptedEdit {
  std::optional<std::string> name;  // none: the name cannot be read
  bool password = false;
  std::optional<std::string> value;
  bool password_unreadable = false;
  bool focus_fails = false;
};

inline ScriptedEdit plain(std::optional<std::string> name) {
  ScriptedEdit e;
  e.name = std::move(name);
  return e;
}
inline ScriptedEdit secret(std::string name) {
  ScriptedEdit e = plain(std::move(name));
  e.password = true;
  return e;
}
inline ScriptedEdit with_value(std::string name, std::string value) {
  ScriptedEdit e = plain(std::move(name));
  e.value = std::move(value);
  return e;
}

struct ScriptedAutomation {
  explicit ScriptedAutomation(std::vector<ScriptedEdit> e, std::optional<std::string> error = std::nullopt)
      : edits(std::move(e)), walk_error(std::move(error)) {}

  std::vector<ScriptedEdit> edits;
  std::optional<std::string> walk_error;
  bool later_walks_fail = false;  // the second and later walks fail
  int walks = 0;
  std::vector<int> focused;       // indexes into edits, in order

  static int index_of(screen::Element const& e) { return *static_cast<int*>(e.handle.get()); }
  static ScriptedAutomation& of(void* context) { return *static_cast<ScriptedAutomation*>(context); }

  screen::Automation automation() {
    screen::Automation a{};
    a.context = this;
    a.edit_controls = [](void* context, screen::WindowHandle) -> std::expected<std::vector<screen::Element>, std::string> {
      ScriptedAutomation& self = of(context);
      ++self.walks;
      if (self.walk_error) return std::unexpected(*self.walk_error);
      if (self.later_walks_fail && self.walks > 1) return std::unexpected(std::string("walk failed."));
      std::vector<screen::Element> elements;
      for (int i = 0; i < static_cast<int>(self.edits.size()); ++i) elements.push_back({std::make_shared<int>(i)});
      return elements;
    };
    a.is_password = [](void* context, screen::Element const& e) -> std::expected<bool, std::string> {
      ScriptedEdit const& edit = of(context).edits[index_of(e)];
      if (edit.password_unreadable) return std::unexpected(std::string("the control is gone."));
      return edit.password;
    };
    a.name = [](void* context, screen::Element const& e) { return of(context).edits[index_of(e)].name; };
    a.value = [](void* context, screen::Element const& e) { return of(context).edits[index_of(e)].value; };
    a.set_focus = [](void* context, screen::Element const& e) -> std::expected<void, std::string> {
      ScriptedAutomation& self = of(context);
      if (self.edits[index_of(e)].focus_fails) return std::unexpected(std::string("the control refused the focus."));
      self.focused.push_back(index_of(e));
      return {};
    };
    return a;
  }
};

}  // namespace kelvane::support
