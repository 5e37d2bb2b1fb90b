// The App with an open vault that serves agents, on the nested display (nested_desktop.hpp): one
// sign-in agents may use, an agent client paired before the start or by the owner's press on the
// pairing card, and that client's request to run a command with the sign-in, which waits on the
// approval card until the owner answers.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "kelvane/broker/items.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/mcp/command_line.hpp"
#include "kelvane/raster/text.hpp"
#include "nested_desktop.hpp"

namespace kelvane::main::apptest {

inline constexpr std::string_view AGENT_ITEM_USERNAME = "ann";
inline constexpr std::string_view AGENT_ITEM_PASSWORD = "pw-Ann-1";

// Whether the call's answer has come.
inline bool answered(std::future<client::Reply> const& answer) {
  return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

class AgentFixture : public NestedDesktopTest {
 protected:
  // A vault made before this run, with one sign-in agents may use, open in the App with the
  // agent socket served.
  void start_unlocked() {
    std::filesystem::create_directories(data_dir());
    {
      auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
      ASSERT_TRUE(made.has_value());
      host::Vault& vault = *made->vault;
      auto item = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000);
      ASSERT_TRUE(item.has_value());
      item->title.set("Service");
      item->username.set(AGENT_ITEM_USERNAME);
      item->password.set(AGENT_ITEM_PASSWORD);
      item->agent_policy.allow = true;
      item_ref_ = broker::item_id_text(*item);
      ASSERT_TRUE(vault.save_item(std::move(*item)).has_value());
    }
    StartOptions options = nested_options();
    options.start_pipe_server = true;
    start_app(std::move(options));
    unlock_with(PASSWORD);
  }

  // `kelvane-mcp pair` as the owner runs it in a terminal, answered by the card: its exit code.
  std::future<int> start_pairing(std::string_view client) {
    return std::async(std::launch::async, [client = std::string(client)] {
      int const null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      std::vector<std::string> const args = {"pair", "--client", client, "--name", "Program agent"};
      int const code = mcp::main(args, mcp::Streams{null, null, null});
      ::close(null);
      return code;
    });
  }

  // The paired agent asks to run a command with the sign-in; the answer comes once the card has
  // been answered.
  std::future<client::Reply> ask_to_run(sign::SigningKey const& key) {
    proto::Call call;
    call.kind = proto::Call::Run{item_ref_, {"/bin/true"}, "", 1, call_context("check the service")};
    return send_call(key, std::move(call), [&](auto&) { return ui().approval.has_value(); });
  }

  // Refuses the card (anyone may: `refuse` is Deny or Don't pair) when the test ends before the
  // owner answered it, so that the agent's call or the pairing, which waits for the answer, ends
  // with the test.
  template <class T>
  auto refused_unless_answered(std::future<T>& pending, ui::ActionKind refuse) {
    auto const refuse_now = [this, &pending, refuse](void*) {
      auto const ready = [&] { return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
      if (!pending.valid() || ready()) return;
      act(refuse);
      pump_until(ready, 20s);
    };
    return std::unique_ptr<void, decltype(refuse_now)>(this, refuse_now);
  }

  // Kelvane's main window, as the X server knows it.
  ::Window kelvane() const { return static_cast<::Window>(app_->main_window->native_id()); }

  // The owner's hand brings the pointer onto the control from well outside it, as for a press,
  // and the frame that shows the pointer over it is drawn: a lie made from the screen after this
  // shows the control as the owner's click will find it.
  void pointer_onto(ui::ActionKind kind) {
    ASSERT_TRUE(pump_until([&] { return region_of(kind).has_value(); }, 20s)) << "no region for action " << int(kind);
    drawn();
    auto const rect = region_of(kind);
    ASSERT_TRUE(rect.has_value());
    auto const [x, y] = screen_point(*app_->main_window, rect->x + rect->w / 2, rect->y + rect->h / 2, app_->zoom);
    nested_->move_to(x - 120, y - 70);
    nested_->move_to(x - 4, y - 3);
    nested_->move_to(x, y);
    settle();
    drawn();
  }

  // Whether the toast truly says that the screen could not be checked just now for the press the
  // server stamped `press`. On a loaded machine the watch's own looks may stall after the look
  // that saw another program's change (the server answered late, or the watch's thread was held
  // off), and the time the card counts then ends at the stall, whatever a look saw before it: the
  // owner is told so, and as truly, where the screen's history as of the press says so.
  bool told_the_screen_went_unchecked(std::optional<Time> press) {
    if (ui().toast.as_str() != "Kelvane could not check the screen just now, so it did nothing. Press again." || !press)
      return false;
    shell::ScreenHistory const then =
        shell::screen_history(*app_->shell, *app_->main_window, {}, static_cast<uint32_t>(*press));
    return then.broke_by == shell::WatchBreak::LateAnswer || then.broke_by == shell::WatchBreak::SlowRound;
  }

  // The owner presses Approve until a press counts (presses_until), and the agent's call succeeds.
  // A press counts once the card is answered; the call's answer comes once its job has run, and the
  // job's command starts under a keeper that is this very program started afresh, which on a
  // loaded machine takes seconds: the answer is waited for as long as the job takes. Should no
  // press count, the failure says `not_approved` and what the toast said.
  void owner_approves(std::future<client::Reply>& answer, std::string_view not_approved) {
    ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); },
                              [&] { return answered(answer) || !ui().approval.has_value(); }))
        << not_approved << "; the toast says: " << ui().toast.as_str();
    client::Reply const reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.text;
  }

  // The box of a rectangle of the main window's logical units on the nested screen.
  XRectangle on_screen(ui::Rect r) {
    auto const [x, y] = screen_point(*app_->main_window, r.x, r.y, app_->zoom);
    return XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(r.w * app_->zoom / 4),
                      static_cast<unsigned short>(r.h * app_->zoom / 4)};
  }

  // Where the frame drew exactly this text, in logical units.
  std::optional<ui::Rect> text_box(std::string_view text) {
    return text_box_where([&](std::string_view drawn) { return drawn == text; });
  }
  // Where the frame drew the first text `wanted` takes, in logical units.
  std::optional<ui::Rect> text_box_where(std::function<bool(std::string_view)> const& wanted) {
    shell::Size const size = app_->main_surface->size();
    std::vector<uint32_t> scratch(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    auto canvas = raster::Canvas::make(scratch, size.width, size.height, app_->zoom);
    if (!canvas) return std::nullopt;
    TextDump dump;
    view::DrawLog const log = dump.log();
    view::draw(*app_->ui, item_source(*app_), *canvas, &log);
    for (TextDump::Entry const& t : dump.texts)
      if (wanted(t.text)) return ui::Rect{t.x, t.y, t.width, raster::style_line_box(t.style)};
    return std::nullopt;
  }

  // The owner looks at the card until the screen has shown it as drawn for the arming time (a busy
  // machine may keep the watch's looks from covering the time now and then, and starts it over).
  void ready_to_press() override {
    for (int moment = 0; moment < 20; ++moment) {
      look_for_a_moment();
      shell::ScreenHistory const now = history();
      if (!now.watched || (now.now == shell::Seen::AsDrawn && now.shown_ms >= ui::ARMING_MS)) return;
    }
  }

  // What the screen has shown of the watched cards, as the App's watch keeps it.
  shell::ScreenHistory history() { return shell::screen_history(*app_->shell, *app_->main_window); }

  std::string item_ref_;
};

}  // namespace kelvane::main::apptest
