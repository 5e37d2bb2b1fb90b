// The desktop program in a test: the App started on the test's own X server with a data folder,
// a home and settings of its own, driven through scripted input events, with screenshots of
// its windows compared with what the interface drew.
//
// X11's headers define words like None and Bool as macros, so this header comes last in a test
// file, after every header of the project.
#pragma once
#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/broker/files.hpp"
#include "kelvane/client/call.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/mcp/agent_call.hpp"
#include "kelvane/support/png_snapshot.hpp"
#include "kelvane/support/scripted_hello.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/view/frame.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "kelvane/support/xvfb.hpp"

// SDL2 starts libdbus and leaves its process-wide state for the system to reclaim at exit; the
// leak checker passes over that one library. SDL2 (2.26) also keeps the list of its window's
// children that XQueryTree hands it at each move of the window, which it never frees: empty, and so
// nothing, unless a program made windows inside Kelvane's. Each test program includes this header
// once.
extern "C" __attribute__((used)) char const* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:XQueryTree\n";
}

namespace kelvane::main::apptest {

using namespace std::chrono_literals;

// A monotonic clock the test moves.
struct FakeMonotonic {
  std::atomic<int64_t> ms{5'000'000};
  MonotonicClock clock() {
    return MonotonicClock{[](void* c) -> int64_t { return static_cast<FakeMonotonic*>(c)->ms.load(); }, this};
  }
};

// Every text one drawing pass recorded, with where it went.
struct TextDump {
  struct Entry {
    std::string text;
    int32_t x, y, width;
    uint8_t style;
  };
  std::vector<Entry> texts;
  int passes = 0;

  view::DrawLog log() {
    return view::DrawLog{
        [](void* c, int) { ++static_cast<TextDump*>(c)->passes; },
        [](void*, view::DrawnShape const&) {},
        [](void* c, view::DrawnText const& t) {
          static_cast<TextDump*>(c)->texts.push_back({std::string(t.text), t.x, t.y, t.width, t.style});
        },
        this};
  }
  bool holds(std::string_view text) const {
    for (Entry const& e : texts)
      if (e.text.find(text) != std::string::npos) return true;
    return false;
  }
};

inline constexpr std::string_view PASSWORD = "correct horse battery staple";

class DesktopTest : public support::XServerTest {
 protected:
  // Windows Hello is not available, as on this system, unless a test says otherwise.
  DesktopTest() : XServerTest("1280x800") { hello_.supported = false; }

  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::create_directories(home_.path / "home");
    set_env("KELVANE_HOME", (home_.path / "data").string());
    set_env("HOME", (home_.path / "home").string());
    set_env("XDG_CONFIG_HOME", (home_.path / "config").string());
    set_env("XDG_STATE_HOME", (home_.path / "state").string());
    set_env("XDG_RUNTIME_DIR", (home_.path / "run").string());
    set_env("KELVANE_SCALE", "1");
    set_env("KELVANE_DARK", "0");
  }

  void TearDown() override { app_.reset(); }

  // Where the pictures of a run go, for a person to look at.
  static std::string picture_path(std::string const& name) {
    std::filesystem::create_directories(KELVANE_TEST_OUTPUT);
    return std::string(KELVANE_TEST_OUTPUT) + "/desktop-" + name + ".png";
  }

  void set_env(std::string name, std::string value) {
    env_.push_back(std::make_unique<support::ScopedEnv>(std::move(name), std::move(value)));
  }

  std::filesystem::path data_dir() const { return home_.path / "data"; }

  StartOptions default_options() {
    StartOptions options;
    options.services.monotonic = monotonic_.clock();
    options.services.hello = hello_.provider();
    options.start_watcher = false;
    options.start_pipe_server = false;
    options.tray_dock_wait = 0ms;
    return options;
  }

  void start_app(StartOptions options) {
    auto started = main::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << start_failure_text(started.error());
    app_ = std::move(*started);
    settle();
  }
  void start_app() { start_app(default_options()); }

  // Handles events until the condition holds, at most `limit`.
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds limit = 10s) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (pump(*app_, std::chrono::steady_clock::now() + 20ms) == LoopControl::Exit) return done();
    }
    return true;
  }

  // Handles every event for a while: repaints asked for are done after it.
  void pump_for(std::chrono::milliseconds span) {
    auto const deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline)
      if (pump(*app_, deadline) == LoopControl::Exit) return;
  }
  void settle() { pump_for(120ms); }

  ui::Ui& ui() { return *app_->ui; }

  void type(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
      auto decoded = kelvane::text::decode_utf8(text, at);
      ASSERT_TRUE(decoded.has_value());
      at += decoded->second;
      handle_input(*app_, ui::InputEvent::typed(decoded->first));
    }
  }
  void key(ui::KeyCode code) { handle_input(*app_, ui::InputEvent::key_down(code)); }

  // On the unlock screen: the password typed and Enter, then the loop run until the unlock,
  // which waits for a painted frame, is over.
  void unlock_with(std::string_view password) {
    ASSERT_EQ(ui().screen, ui::Screen::Unlock);
    ui().focus_field = ui::FieldId::Password;
    type(password);
    key(ui::KeyCode::Enter);
    ASSERT_TRUE(app_->pending.has_value());
    ASSERT_TRUE(pump_until([&] { return !app_->pending && !ui().busy; }, 60s));
  }

  // A paired agent client, written into AGENTS.JSON before the start.
  sign::SigningKey pair_test_client() {
    auto key = sign::new_signing_key();
    EXPECT_TRUE(key.has_value());
    std::filesystem::create_directories(data_dir());
    broker::save_clients(data_dir() / broker::CLIENTS_FILE,
                         std::vector<broker::Client>{{"Test agent", "test machine", sign::public_key_hex(*key), 1}});
    return std::move(*key);
  }

  // A signed call through the real agent socket, answered while the App's loop runs here; the
  // loop keeps running until `answered` says the test has what it waits for.
  template <class Answered>
  std::future<client::Reply> send_call(sign::SigningKey const& key, proto::Call call, Answered answered) {
    auto answer = std::async(std::launch::async, [&key, call = std::move(call)] { return mcp::call_agent(key, call); });
    EXPECT_TRUE(pump_until([&] { return answered(answer); }, 20s));
    return answer;
  }
  client::Reply call_and_wait(sign::SigningKey const& key, proto::Call call) {
    return send_call(key, std::move(call), [](std::future<client::Reply>& f) {
             return f.wait_for(0ms) == std::future_status::ready;
           }).get();
  }
  proto::Context call_context(std::string_view why) {
    auto context = client::make_context(why, "kelvane-desktop-test", "/tmp");
    EXPECT_TRUE(context.has_value());
    return *context;
  }

  // The region of the last frame that takes a click for the action, by kind (and the first
  // payload byte when given).
  std::optional<ui::Rect> region_of(ui::ActionKind kind, std::optional<uint8_t> first_byte = std::nullopt) {
    ui::Ui const& u = *app_->ui;
    for (std::size_t i = u.hit_count; i-- > 0;) {
      ui::HitRegion const& hit = u.hits[i];
      if (hit.action.kind == kind && (!first_byte || hit.action.payload[0] == *first_byte)) return hit.rect;
    }
    return std::nullopt;
  }

  // A press and a release in the middle of the action's region, as the window's events bring
  // them from the owner's own mouse, a moment after the frame showed the region.
  void click(ui::ActionKind kind, std::optional<uint8_t> first_byte = std::nullopt) {
    settle();
    auto rect = region_of(kind, first_byte);
    ASSERT_TRUE(rect.has_value()) << "no region for action " << int(kind) << " on screen " << int(ui().screen);
    int32_t const x = rect->x + rect->w / 2;
    int32_t const y = rect->y + rect->h / 2;
    handle_input(*app_, ui::InputEvent::press_at(x, y, 1)
                            .made_by(ui::InputOrigin::Person)
                            .made_at(static_cast<uint64_t>(unix_ms(*app_)) + ui::ARMING_MS));
    handle_input(*app_, ui::InputEvent::left_window());
  }

  // The action by a click on its region when the frame drew one, else straight through the
  // interface's action dispatch, as a click there would; the effect is carried out either way.
  void act(ui::ActionKind kind, std::optional<uint8_t> first_byte = std::nullopt) {
    settle();
    // A row names its item only by the id the frame drew it with, and a busy machine may paint
    // the list late: the selection waits for the frame that holds the row.
    if (kind == ui::ActionKind::SelectItem && app_->main_window)
      pump_until([&] { return region_of(kind, first_byte).has_value(); }, 20s);
    if (region_of(kind, first_byte)) return click(kind, first_byte);
    ui::Action action = ui::Action::of(kind);
    if (first_byte) action.payload[0] = *first_byte;
    perform(*app_, app_->ui->apply_action(item_source(*app_), action, app_->services.random));
    request_main_repaint(*app_);
  }

  // The window's pixels as the X server holds them, 0x00RRGGBB; on the test's server, or through
  // another connection to the server the window is on.
  std::vector<uint32_t> capture(shell::Window const& window, shell::Size& size) {
    return capture(x_.display, window, size);
  }
  std::vector<uint32_t> capture(Display* display, shell::Window const& window, shell::Size& size) {
    XSync(display, False);
    auto const id = static_cast<::Window>(window.native_id());
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) == 0) return {};
    size = {attributes.width, attributes.height};
    XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<uint32_t> pixels(static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height));
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x)
        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(attributes.width) + static_cast<std::size_t>(x)] =
            static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixels;
  }

  // The main window as the screen shows it, against the same state drawn again with a log:
  // the pixels must be the same, and every text of the dump must show. Leaves a PNG to look at.
  // No tick comes meanwhile: a tick moves the interface's clock, by which the caret blinks, and
  // one between the frame on the screen and the drawing here would compare two instants.
  TextDump expect_screen_matches_dump(std::string const& name) {
    auto const next_tick = app_->next_tick;
    app_->next_tick = std::chrono::steady_clock::time_point::max();
    TextDump dump = screen_against_dump(name);
    app_->next_tick = next_tick;
    return dump;
  }
  TextDump screen_against_dump(std::string const& name) {
    request_main_repaint(*app_);
    settle();
    shell::Size size;
    std::vector<uint32_t> shot = capture(*app_->main_window, size);
    EXPECT_TRUE(support::write_png(picture_path(name), shot, size.width, size.height));

    TextDump dump;
    std::vector<uint32_t> drawn(shot.size());
    auto canvas = raster::Canvas::make(drawn, size.width, size.height, app_->zoom);
    EXPECT_TRUE(canvas.has_value());
    if (!canvas) return dump;
    view::DrawLog const log = dump.log();
    view::draw(*app_->ui, item_source(*app_), *canvas, &log);
    EXPECT_GT(dump.passes, 0);
    EXPECT_TRUE(shot == drawn) << name << ": the screen does not show the frame of this state";
    std::span<uint32_t const> presented = app_->main_surface->pixels();
    EXPECT_TRUE(std::equal(presented.begin(), presented.end(), shot.begin(), shot.end()))
        << name << ": the screen does not show the presented frame";
    // Every drawn text left ink in its box: more than one colour there.
    for (TextDump::Entry const& t : dump.texts) {
      if (t.width <= 0) continue;
      int const x0 = t.x * app_->zoom / 4;
      int const y0 = t.y * app_->zoom / 4;
      int const x1 = std::min<int>(size.width, (t.x + t.width) * app_->zoom / 4);
      int const y1 = std::min<int>(size.height, y0 + 20 * app_->zoom / 4);
      bool inked = false;
      for (int y = std::max(0, y0); y < y1 && !inked; ++y)
        for (int x = std::max(0, x0); x < x1 && !inked; ++x)
          inked = shot[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)] !=
                  shot[static_cast<std::size_t>(std::max(0, y0)) * static_cast<std::size_t>(size.width) +
                       static_cast<std::size_t>(std::max(0, x0))];
      EXPECT_TRUE(inked) << name << ": no ink where \"" << t.text << "\" was drawn";
    }
    return dump;
  }

  support::TempDir home_;
  std::vector<std::unique_ptr<support::ScopedEnv>> env_;
  support::ScriptedHello hello_;
  FakeMonotonic monotonic_;
  std::unique_ptr<App> app_;
};

}  // namespace kelvane::main::apptest
