// The sign-in bar of the running App next to another program's window: placed above it without
// taking its focus, filling it by typing (user name, Tab, password), stopping when another
// window takes the front, a code screen given only the code, "Not now", and an agent's offer
// shown in the bar and saved.

#include <future>

#include "kelvane/host/unlock.hpp"
#include "kelvane/platform/shell/bar_window.hpp"
#include "kelvane/screen/typing.hpp"
#include "desktop_fixture.hpp"
#include <X11/keysym.h>
#include "kelvane/support/key_presses.hpp"
namespace kelvane::main::apptest {
namespace {

using support::Press;
using support::presses_of;

class Bar : public DesktopTest {
 protected:
  // A vault with two sign-ins for example.com (one with a two-step code) made before the start,
  // then unlocked through the App.
  void start_unlocked(StartOptions options) {
    std::filesystem::create_directories(data_dir());
    {
      auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
      ASSERT_TRUE(made.has_value());
      host::Vault& vault = *made->vault;
      auto add = [&](std::string_view title, std::string_view user, std::string_view password, bool code) {
        auto item = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000);
        ASSERT_TRUE(item.has_value());
        item->title.set(title);
        item->username.set(user);
        item->password.set(password);
        item->website.set("https://example.com/login");
        if (code) {
          item->otp.emplace();
          std::string_view const secret = "12345678901234567890";
          std::copy(secret.begin(), secret.end(), item->otp->secret.data());
          item->otp->secret_length = 20;
        }
        ASSERT_TRUE(vault.save_item(std::move(*item)).has_value());
      };
      add("Example", "ann", "pw-Ann-1", true);
      add("Example old", "bob", "pw-Bob-2", false);
    }
    start_app(std::move(options));
    unlock_with(PASSWORD);
    ASSERT_NE(app_->vault, nullptr);
    settle();
    // The App's own window took the focus when it was shown; the other program has it again.
    target_->activate();
  }
  void start_unlocked() { start_unlocked(default_options()); }

  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    target_.emplace(x_.display, 300, 400, 600, 300, "Example - Sign in");
    target_->activate();
  }
  void TearDown() override {
    DesktopTest::TearDown();
    target_.reset();
  }

  ScreenInfo screen_of_target(bool from_pixels = true) {
    ScreenInfo s;
    s.title = "Example - Sign in";
    s.host = "example.com";
    s.window = screen::WindowHandle{target_->id()};
    s.from_pixels = from_pixels;
    s.has_password = true;
    s.has_user = true;
    return s;
  }

  // The middle of the bar's button with the code, in the bar's logical units, once the bar has
  // drawn it (drawing lays the buttons out, whenever a busy machine gets to it).
  std::optional<std::pair<int32_t, int32_t>> button(bar::BarCode code) {
    request_bar_repaint(*app_);
    std::optional<std::pair<int32_t, int32_t>> found;
    pump_until([&] {
      for (std::size_t i = 0; i < app_->bar.button_count; ++i) {
        bar::BarButton const& b = app_->bar.buttons[i];
        if (b.code == code) found = std::pair{b.x + b.w / 2, b.y + b.h / 2};
      }
      return found.has_value();
    }, 30s);
    return found;
  }

  // Clicks Fill and reads what the target receives while the App runs, until the fill says
  // how it went.
  std::vector<Press> fill_and_read() {
    auto at = button(bar::BarCode::Fill);
    EXPECT_TRUE(at.has_value());
    if (!at) return {};
    app_->bar.second_line.clear();
    bar_click(*app_, at->first, at->second);
    std::vector<Press> presses;
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      pump(*app_, std::chrono::steady_clock::now() + 5ms);
      support::read_presses(x_.display, presses);
      if (!app_->bar.second_line.empty()) break;
    }
    return presses;
  }

  std::optional<support::TestWindow> target_;
};

TEST_F(Bar, PlacedAboveItsTargetWhichKeepsTheFocus) {
  start_unlocked();
  signin_screen(*app_, screen_of_target(false));
  settle();
  ASSERT_TRUE(shell::is_visible(*app_->bar_window));
  EXPECT_EQ(app_->bar.candidate_count, 2u);
  EXPECT_EQ(app_->bar.site.as_str(), "example.com");
  auto const rect = shell::window_rect(*app_->shell, app_->bar_window->native_id());
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(rect->bottom, 400 - 6);               // above the target, 6 pixels apart
  EXPECT_EQ(rect->left, 300 + (600 - 560) / 2);   // centred over it
  ::Window focused = None;
  int revert = 0;
  XGetInputFocus(x_.display, &focused, &revert);
  EXPECT_EQ(focused, target_->id());

  shell::Size size;
  std::vector<uint32_t> shot = capture(*app_->bar_window, size);
  EXPECT_TRUE(support::write_png(picture_path("bar"), shot, size.width, size.height));
  // The bar above the other program's window, as the screen shows both (the main window,
  // which covers the target here, put aside; the target keeps the focus).
  shell::hide_window(*app_->main_window);
  settle();
  XGetInputFocus(x_.display, &focused, &revert);
  EXPECT_EQ(focused, target_->id());
  ::Window root_child = None;
  int bx = 0;
  int by = 0;
  XTranslateCoordinates(x_.display, static_cast<::Window>(app_->bar_window->native_id()), DefaultRootWindow(x_.display),
                        0, 0, &bx, &by, &root_child);
  XImage* screen = XGetImage(x_.display, DefaultRootWindow(x_.display), 0, 0, 1280, 800, AllPlanes, ZPixmap);
  ASSERT_NE(screen, nullptr);
  std::vector<uint32_t> whole(1280 * 800);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1280; ++x) whole[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)] = static_cast<uint32_t>(XGetPixel(screen, x, y)) & 0xFFFFFF;
  XDestroyImage(screen);
  EXPECT_TRUE(support::write_png(picture_path("bar-over-target"), whole, 1280, 800));
  std::span<uint32_t const> presented = app_->bar_surface->pixels();
  EXPECT_TRUE(std::equal(presented.begin(), presented.end(), shot.begin(), shot.end()));

  // Locking hides it at the next event; "Not now" hides it for this window and title.
  act(ui::ActionKind::Lock);
  settle();
  EXPECT_FALSE(shell::is_visible(*app_->bar_window));
}

TEST_F(Bar, NotNowDismissesTheWindowWithThisTitle) {
  start_unlocked();
  signin_screen(*app_, screen_of_target(false));
  auto at = button(bar::BarCode::NotNowFill);
  ASSERT_TRUE(at.has_value());
  bar_click(*app_, at->first, at->second);
  settle();
  EXPECT_FALSE(shell::is_visible(*app_->bar_window));
  signin_screen(*app_, screen_of_target(false));
  EXPECT_FALSE(app_->screen.has_value());
  ScreenInfo retitled = screen_of_target(false);
  retitled.title = "Example - Sign in again";
  signin_screen(*app_, retitled);
  settle();
  EXPECT_TRUE(shell::is_visible(*app_->bar_window));
}

TEST_F(Bar, FillTypesTheUserNameTabAndThePassword) {
  start_unlocked();
  signin_screen(*app_, screen_of_target());
  std::vector<Press> expected = {{'a', true}};
  for (Press p : presses_of("ann")) expected.push_back(p);
  expected.push_back({XK_Tab});
  for (Press p : presses_of("pw-Ann-1")) expected.push_back(p);
  EXPECT_EQ(fill_and_read(), expected);
  EXPECT_EQ(app_->bar.second_line.as_str(), FILLED_TEXT);
}

// The real typing with another window taken to the front just before the password.
struct ThiefTypist {
  Display* display;
  ::Window thief;
  Typist typist() {
    Typist t = system_typist();
    t.type_text = [](void* c, screen::WindowHandle w, std::string_view text) {
      auto& self = *static_cast<ThiefTypist*>(c);
      support::TestWindow::set_active_window(self.display, self.thief);
      return screen::type_text(w, text);
    };
    t.context = this;
    return t;
  }
};

TEST_F(Bar, AWindowTakingTheFrontBeforeThePasswordGetsNothingMore) {
  support::TestWindow thief(x_.display, 950, 10, 100, 100, "other");
  target_->activate();
  support::TestDisplay own;
  ASSERT_TRUE(own.open());
  ThiefTypist typist{own.display, thief.id()};
  StartOptions options = default_options();
  options.services.typist = typist.typist();
  start_unlocked(std::move(options));
  signin_screen(*app_, screen_of_target());
  std::vector<Press> expected = {{'a', true}};
  for (Press p : presses_of("ann")) expected.push_back(p);
  expected.push_back({XK_Tab});
  EXPECT_EQ(fill_and_read(), expected);
  EXPECT_EQ(app_->bar.second_line.as_str(), "the sign-in window is no longer in front. Nothing was typed.");
}

TEST_F(Bar, ACodeScreenGetsOnlyTheCode) {
  start_unlocked();
  ScreenInfo code = screen_of_target();
  code.wants_code = true;
  signin_screen(*app_, code);
  ASSERT_EQ(app_->bar.candidate_count, 1u);  // only the item with a code
  std::vector<Press> const presses = fill_and_read();
  ASSERT_EQ(presses.size(), 7u);
  EXPECT_EQ(presses[0], (Press{'a', true}));
  for (std::size_t i = 1; i < presses.size(); ++i) EXPECT_TRUE(presses[i].sym >= '0' && presses[i].sym <= '9');
  EXPECT_EQ(app_->bar.second_line.as_str(), CODE_FILLED_TEXT);
}

TEST_F(Bar, AnAgentsOfferShownInTheBarAndSavedAnswersSaved) {
  sign::SigningKey const key = pair_test_client();
  StartOptions options = default_options();
  options.start_pipe_server = true;
  start_unlocked(std::move(options));
  std::size_t const items_before = app_->vault->len();

  proto::Call call;
  call.kind = proto::Call::SaveOffer{"https://new.example.org", "carol", "pw-Carol-3", "New site",
                                     call_context("keep the new sign-in")};
  auto answer = send_call(key, std::move(call), [&](auto&) { return app_->bar.save_prompt.has_value(); });
  settle();
  EXPECT_TRUE(shell::is_visible(*app_->bar_window));
  EXPECT_EQ(app_->bar.save_prompt->site.as_str(), "new.example.org");

  auto at = button(bar::BarCode::Save);
  ASSERT_TRUE(at.has_value());
  bar_click(*app_, at->first, at->second);
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 20s));
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "Saved.");
  EXPECT_EQ(app_->vault->len(), items_before + 1);
  EXPECT_EQ(app_->bar.message.as_str(), "Saved to Kelvane.");
  EXPECT_FALSE(app_->bar.save_prompt.has_value());
  // The notice goes after 2.2 seconds, at the tick that finds it due.
  monotonic_.ms += 2200;
  EXPECT_TRUE(pump_until([&] { return app_->bar.message.empty(); }));
}

TEST(BarSize, WantedHeights) {
  bar::BarState state;
  EXPECT_EQ(wanted_bar_height(state), 96);
  state.save_prompt.emplace();
  EXPECT_EQ(wanted_bar_height(state), 96);  // a sign-in offer keeps the short layout
  state.save_prompt->offer = 1;
  EXPECT_EQ(wanted_bar_height(state), 132);  // an item offer has its third line
  state.message.set("Saved to Kelvane.");
  EXPECT_EQ(wanted_bar_height(state), 96);   // a notice shows alone
}

TEST_F(Bar, FittedToItsContentAtTheScreensScale) {
  set_env("KELVANE_SCALE", "1.5");
  start_app();
  fit_bar(*app_);
  EXPECT_EQ(shell::client_size(*app_->bar_window), (shell::Size{840, 144}));
  app_->bar.save_prompt.emplace();
  app_->bar.save_prompt->offer = 1;
  fit_bar(*app_);
  EXPECT_EQ(shell::client_size(*app_->bar_window), (shell::Size{840, 198}));
  app_->bar.save_prompt.reset();
  fit_bar(*app_);
  EXPECT_EQ(shell::client_size(*app_->bar_window), (shell::Size{840, 144}));
}

}  // namespace
}  // namespace kelvane::main::apptest
