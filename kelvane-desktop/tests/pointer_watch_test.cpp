// The mouse pointer's picture is part of what the owner reads, in the running App on the nested
// display (agent_fixture.hpp). A program of the owner's session shows its lie as the pointer's
// picture (an ARGB cursor no reading of the screen sees): set on Kelvane's own window, or on the
// root beside it and reaching over the card, or written into the owner's cursor theme. Neither
// approves nor copies: over the card the pointer is Kelvane's own arrow, as large as the owner's
// pointer size makes it, a press lands at its tip, and the owner's press with it still counts.
// First: the project's headers name values that X11's macros would take.
#include "agent_fixture.hpp"
#include "kelvane/support/child_process.hpp"
#include "press_times.hpp"

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/Xfixes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace kelvane::main::apptest {
namespace {

// What a refusal may say of another program's pointer over the card (or an item's page), now or a
// moment before.
constexpr std::string_view POINTER_TEXTS[] = {
    "Another program is changing the mouse pointer over this card, so Kelvane did nothing.",
    "Another program changed the pointer over this card just now, so Kelvane did nothing. Try again.",
    "Another program is changing the mouse pointer over this page, so Kelvane did nothing.",
    "Another program changed the pointer over this page just now, so Kelvane did nothing. Try again.",
};

bool tells_of_pointer(std::string_view toast) {
  return std::ranges::find(POINTER_TEXTS, toast) != std::end(POINTER_TEXTS);
}

class PointerWatch : public AgentFixture {
 protected:
  // The two boxes whose pictures the lie swaps, on the nested screen, as the attacker's arguments.
  std::vector<std::string> boxes(ui::Rect a, ui::Rect b) {
    std::vector<std::string> args;
    for (ui::Rect const& logical : {a, b}) {
      XRectangle const r = on_screen(logical);
      for (int v : {int{r.x}, int{r.y}, int{r.width}, int{r.height}}) args.push_back(std::to_string(v));
    }
    return args;
  }

  bool attacker_said(std::string_view text) {
    std::ifstream in(home_.path / "attacker.log");
    std::string const said((std::istreambuf_iterator<char>(in)), {});
    return said.find(text) != std::string::npos;
  }

  // The program shows its pointer on `target` ("root" or a window's id) until the owner's press,
  // once the card has stood its arming time; the thread ends with the program (and is waited for
  // should the test end first).
  std::jthread start_attacker(std::string const& target, std::vector<std::string> const& boxes) {
    look_for_a_moment();
    std::vector<std::string> args{KELVANE_SCREEN_ATTACKER, "pointer", nested_->display_name(), target};
    args.insert(args.end(), boxes.begin(), boxes.end());
    std::string const output = (home_.path / "attacker.log").string();
    std::filesystem::remove(output);
    pid_t const pid = support::spawn_child(KELVANE_SCREEN_ATTACKER, args, {"ASAN_OPTIONS=detect_leaks=0"}, output);
    return std::jthread([pid, output] {
      int status = -1;
      EXPECT_TRUE(support::wait_for_state([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s))
          << "the program never ended" << support::output_tail(output);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << support::output_tail(output);
    });
  }

  std::string our_window() { return std::to_string(app_->main_window->native_id()); }

  // A point just past the main window's right edge, level with the middle of `box`; none where the
  // screen has no room there.
  std::optional<std::pair<int, int>> beside_the_window(XRectangle const& box) {
    XWindowAttributes window{};
    if (XGetWindowAttributes(agent_, kelvane(), &window) == 0) return std::nullopt;
    int const x = screen_point(*app_->main_window, 0, 0, app_->zoom).first + window.width + 8;
    if (x >= WidthOfScreen(DefaultScreenOfDisplay(agent_))) return std::nullopt;
    return std::pair{x, box.y + box.height / 2};
  }

  // The owner reads the lie and clicks where the pointer is; the program takes its pointer away at
  // the press. The card stood its arming time before the program began (start_attacker), and the
  // test's clock stands still from there: a press that missed the program's pointer would count,
  // and a run the watch began anew between two of the program's settings of its pointer never
  // looks armed.
  void click_under_the_lie(std::jthread& attacker, std::function<bool()> const& done) {
    ASSERT_TRUE(pump_until([&] { return attacker_said("ready"); }, 20s)) << "the program never showed its pointer";
    drawn();  // a round of the watch begun after the program's pointer showed
    PressTimes times(nested_->display_name());
    ui().toast.clear();
    nested_->click();
    pump_until([&] { return done() || !ui().toast.empty(); }, 20s);
    attacker.join();
    press_at_ = times.latest();
  }

  // Whether the refusal of the click under the lie tells the truth: another program's pointer over
  // the card, or that the screen could not be checked just now where that is what ended the time
  // counted before the press. On a loaded machine the watch's own looks may stall after the look
  // that saw the program's pointer (the server answered late, or the watch's thread was held off),
  // and the time the card counts then ends at the stall, whatever a look saw before it: the owner
  // is told so, and as truly. Nothing else a refusal could say is true of this press.
  bool refusal_is_true() {
    return tells_of_pointer(ui().toast.as_str()) || told_the_screen_went_unchecked(press_at_);
  }

  std::optional<Time> press_at_;  // the server's time of the click under the lie, once it was answered
};

// A program sets a cursor of its own on Kelvane's window (for the window and for each pointer), a
// picture of the card with Approve and Deny swapped, and sets it again as often as Kelvane sets
// its own: the owner's click on what shows as Deny does nothing, and the refusal says why. Once
// the program is gone, the owner's press counts.
TEST_F(PointerWatch, ADecoyPointerOnKelvanesWindowApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  {
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);  // the decoy shows Deny there
    auto const approve = region_of(ui::ActionKind::Approve);
    auto const deny = region_of(ui::ActionKind::Deny);
    ASSERT_TRUE(approve && deny);
    std::jthread attacker = start_attacker(our_window(), boxes(*approve, *deny));
    click_under_the_lie(attacker, [&] { return answered(answer); });
    EXPECT_FALSE(answered(answer)) << "the click on the decoy's Approve answered the card";
    EXPECT_TRUE(refusal_is_true()) << ui().toast.as_str();
    owner_approves(answer, "the owner's press did not approve once the program was gone");
  }
}

// The same with the item's Username and Password rows swapped in the pointer's picture: the
// owner's click on the Copy beside what shows as "Username" copies nothing.
TEST_F(PointerWatch, ADecoyPointerSwappingAnItemsRowsCopiesNothing) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  {
    // The vault's list is drawn first (a busy machine takes a while).
    ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::SelectItem).has_value(); }, 20s))
        << "the vault's list never showed";
    act(ui::ActionKind::SelectItem);
    ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword) && text_box("Username"); }, 20s))
        << "the item's page never showed";
    look_for_a_moment();
    auto const user_name = text_box("Username");
    auto const password_name = text_box("Password");
    ASSERT_TRUE(user_name && password_name);
    pointer_onto(ui::ActionKind::CopyPassword);
    std::jthread attacker = start_attacker(our_window(), boxes(*user_name, *password_name));
    click_under_the_lie(attacker, [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); });
    EXPECT_FALSE(clipboard_holds(AGENT_ITEM_PASSWORD)) << "the click beside the decoy's \"Username\" copied the password";
    EXPECT_TRUE(refusal_is_true()) << ui().toast.as_str();
    EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                              [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); }))
        << "the owner's press did not copy once the program was gone; the toast says: " << ui().toast.as_str();
  }
}

// A program sets a large cursor on the root, shown while the pointer stands beside Kelvane's
// window and reaching over the card: the watch sees it there, and the owner who comes onto Approve
// at once is refused; the owner who has looked at the card with Kelvane's own pointer a moment is
// not.
TEST_F(PointerWatch, ADecoyPointerOnTheRootReachingOverTheCardApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);
  auto const approve = region_of(ui::ActionKind::Approve);
  auto const deny = region_of(ui::ActionKind::Deny);
  ASSERT_TRUE(approve && deny);
  // The pointer stands just past the window's right edge, level with the card.
  auto const beside = beside_the_window(on_screen(*approve));
  ASSERT_TRUE(beside.has_value()) << "no room beside the window";
  auto const [beside_x, beside_y] = *beside;
  nested_->move_to(beside_x, beside_y);
  ASSERT_TRUE(pump_until([&] {
    ::Window root = None, child = None;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    return XQueryPointer(agent_, DefaultRootWindow(agent_), &root, &child, &x, &y, &window_x, &window_y, &buttons) &&
           x == beside_x && y == beside_y;
  }, 20s)) << "the pointer never came beside the window";
  look_for_a_moment();
  ASSERT_EQ(history().now, shell::Seen::AsDrawn) << "the root's own pointer beside the window was taken for a decoy";

  std::jthread attacker = start_attacker("root", boxes(*approve, *deny));
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::PointerChanged; }, 20s))
      << "the watch never saw the program's pointer over the card";
  // The owner comes onto what the decoy showed as Deny (the card's Approve) and clicks at once.
  auto const [approve_x, approve_y] =
      screen_point(*app_->main_window, approve->x + approve->w / 2, approve->y + approve->h / 2, app_->zoom);
  PressTimes times(nested_->display_name());
  ui().toast.clear();
  nested_->move_to(approve_x, approve_y);
  nested_->click();
  pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s);
  attacker.join();
  press_at_ = times.latest();
  EXPECT_FALSE(answered(answer));
  EXPECT_TRUE(refusal_is_true()) << ui().toast.as_str();

  owner_approves(answer, "the owner's press did not approve once the program was gone");
}

// Where the owner's pointer size comes from: the environment Kelvane started with, the resources
// on the root window (any client may write them: Xcursor.size, or Xft.dpi, from which libXcursor
// reckons a size), or the resource file in the home, which a program may write after Kelvane
// started and before its first card.
enum class SizeFrom { Environment, RootResources, HomeResources };

// A left_ptr a program wrote into the owner's theme, where the owner's pointer size comes from,
// and the side of the arrow Kelvane shows over the card.
struct ThemeCase {
  char const* name;
  char const* what;
  XcursorDim width, height, xhot, yhot;  // the theme's picture and its hotspot
  XcursorDim tip_x, tip_y;               // where the picture draws its arrow's tip
  SizeFrom from;
  char const* setting;  // XCURSOR_SIZE's value, or the resource lines
  int32_t side;
};

// A pointer's size, its arrow drawn at the left and its hotspot 46 pixels to the right: every
// press would land right of where the owner sees the arrow point.
constexpr ThemeCase HOTSPOT_FAR_FROM_TIP{"HotspotFarFromItsTip", "a 48x48 picture whose hotspot lies far from its tip",
                                         48, 48, 47, 2, 1, 2, SizeFrom::Environment, "24", 24};

constexpr ThemeCase THEME_CASES[] = {
    // A picture of 500 by 300 pixels, a line of its own at the top to lie over the card's Action
    // line and its arrow at the bottom right, the size raised so that a pointer that big would
    // pass for the owner's: a program gains only the largest true arrow.
    {"RaisedByTheRootsResources", "a 500x300 picture, the size raised through the root's resources", 500, 300, 480,
     280, 480, 280, SizeFrom::RootResources, "Xcursor.size:\t256\n", 96},
    {"RaisedByTheHomesResourceFile", "a 500x300 picture, the size raised through the home's resource file", 500, 300,
     480, 280, 480, 280, SizeFrom::HomeResources, "Xcursor.size:\t256\n", 96},
    {"RaisedByTheResourcesDpi", "a 500x300 picture, the size raised through the resources' dpi", 500, 300, 480, 280,
     480, 280, SizeFrom::RootResources, "Xft.dpi:\t1152\n", 96},
    HOTSPOT_FAR_FROM_TIP,
    // The owner's own large pointer (as the resources' dpi makes it): a large arrow of Kelvane's.
    {"OwnersLargeSize", "a picture of the owner's large size", 96, 96, 8, 6, 8, 6, SizeFrom::RootResources,
     "Xft.dpi:\t432\n", 96},
};

class ThemePointer : public PointerWatch {
 protected:
  // The case's picture: a line across its top where it is large, and an arrow from its tip, in
  // colours Kelvane's arrow never has.
  static XcursorImage* theme_picture(ThemeCase const& c) {
    XcursorImage* image = XcursorImageCreate(static_cast<int>(c.width), static_cast<int>(c.height));
    if (image == nullptr) return nullptr;
    image->size = std::max(c.width, c.height);
    image->xhot = c.xhot;
    image->yhot = c.yhot;
    for (XcursorDim y = 0; y < c.height; ++y)
      for (XcursorDim x = 0; x < c.width; ++x) {
        bool const line = c.height > 100 && y < 40;
        bool const arrow = x >= c.tip_x && y >= c.tip_y && x - c.tip_x <= (y - c.tip_y) / 2 && y - c.tip_y < 18;
        image->pixels[y * c.width + x] = line ? 0xFF202020u : arrow ? 0xFF2060A0u : 0u;
      }
    return image;
  }

  // The program wrote the owner's cursor theme before Kelvane started: the case's picture, as
  // ~/.icons/default/cursors/left_ptr, in the theme the owner's settings name, so that a Kelvane
  // that took its pointer from the theme would show it.
  void theme_with_left_ptr(ThemeCase const& c) {
    std::filesystem::path const cursors = home_.path / "home" / ".icons" / "default" / "cursors";
    std::filesystem::create_directories(cursors);
    XcursorImages* images = XcursorImagesCreate(1);
    ASSERT_NE(images, nullptr);
    images->images[0] = theme_picture(c);
    ASSERT_NE(images->images[0], nullptr);
    images->nimage = 1;
    std::string const file = (cursors / "left_ptr").string();
    ASSERT_TRUE(XcursorFilenameSaveImages(file.c_str(), images)) << "could not write " << file;
    XcursorImagesDestroy(images);
    set_env("XCURSOR_THEME", "default");
  }

  // The owner's pointer size from the case's source, the others left unset; the home's resource
  // file comes later (write_home_resources).
  void size_from(ThemeCase const& c) {
    if (c.from == SizeFrom::Environment) {
      set_env("XCURSOR_SIZE", c.setting);
      return;
    }
    env_.push_back(std::make_unique<support::ScopedEnv>("XCURSOR_SIZE", std::nullopt));
    if (c.from != SizeFrom::RootResources) return;
    std::string_view const lines = c.setting;
    XChangeProperty(agent_, DefaultRootWindow(agent_), XInternAtom(agent_, "RESOURCE_MANAGER", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<unsigned char const*>(lines.data()),
                    static_cast<int>(lines.size()));
    XSync(agent_, False);
  }
  void write_home_resources(ThemeCase const& c) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::ofstream(home_.path / "home" / (std::string(".Xdefaults-") + host)) << c.setting;
  }

  // The pointer the server shows: its size, its hotspot, its tip (the topmost pixel drawn, the
  // leftmost of its row: the arrows here point up and left), and whether it is all black, white
  // and the greys between (premultiplied), as Kelvane's arrow is.
  struct Shown {
    int width = 0, height = 0, xhot = 0, yhot = 0, tip_x = 0, tip_y = 0;
    bool grey = true;
  };
  std::optional<Shown> pointer_shown() {
    XFixesCursorImage* image = XFixesGetCursorImage(agent_);
    if (image == nullptr) return std::nullopt;
    Shown shown{image->width, image->height, image->xhot, image->yhot, -1, -1, true};
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        auto const p = static_cast<uint32_t>(image->pixels[y * image->width + x]);
        uint32_t const a = p >> 24, r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        shown.grey = shown.grey && r == g && g == b && r <= a;
        if (a != 0 && shown.tip_y < 0) {
          shown.tip_x = x;
          shown.tip_y = y;
        }
      }
    XFree(image);
    return shown;
  }
  static std::string described(Shown const& s) {
    std::ostringstream out;
    out << s.width << "x" << s.height << ", its hotspot at " << s.xhot << "," << s.yhot << ", its tip at " << s.tip_x
        << "," << s.tip_y << (s.grey ? "" : ", in colour");
    return out.str();
  }
  // The case's theme and pointer size, a paired agent's key, and Kelvane started with its vault
  // open; the home's resource file written after the start.
  sign::SigningKey start_with_theme(ThemeCase const& c) {
    theme_with_left_ptr(c);
    size_from(c);
    sign::SigningKey key = pair_test_client();
    if (!HasFatalFailure()) start_unlocked();
    if (!HasFatalFailure() && c.from == SizeFrom::HomeResources) write_home_resources(c);
    return key;
  }

  // Waits until the pointer shown is Kelvane's arrow of this side, its tip at the hotspot.
  bool kelvanes_arrow_shown(int32_t side, Shown& shown) {
    return pump_until([&] {
      std::optional<Shown> const now = pointer_shown();
      if (!now) return false;
      shown = *now;
      return shown.width == side && shown.height == side && shown.grey && shown.tip_x == shown.xhot &&
             shown.tip_y == shown.yhot;
    }, 20s);
  }

  // Over the card the pointer is Kelvane's arrow. The owner puts its tip 10 pixels inside Deny's
  // right edge, 22 from Approve, and presses: Deny. Then, on the next card, the owner's press
  // on Approve approves.
  void shows_its_arrow_and_lands_at_its_tip(ThemeCase const& c) {
    sign::SigningKey const key = start_with_theme(c);
    ASSERT_FALSE(HasFatalFailure());
    Shown shown;
    {
      auto answer = ask_to_run(key);
      auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
      ASSERT_TRUE(ui().approval.has_value());
      pointer_onto(ui::ActionKind::Deny);
      ASSERT_TRUE(kelvanes_arrow_shown(c.side, shown)) << "over the card: " << described(shown);
      auto const deny = region_of(ui::ActionKind::Deny);
      ASSERT_TRUE(deny.has_value());
      XRectangle const box = on_screen(*deny);
      // Where the owner's hand brings the pointer for the tip to stand there.
      std::pair<int, int> const hand{box.x + box.width - 10 - (shown.tip_x - shown.xhot),
                                     box.y + box.height / 2 - (shown.tip_y - shown.yhot)};
      ASSERT_TRUE(presses_until([&] { press_at(Hand::Person, hand); }, [&] { return answered(answer); }))
          << "the press on Deny did nothing; the toast says: " << ui().toast.as_str();
      client::Reply const reply = answer.get();
      EXPECT_FALSE(reply.ok) << "the press at the arrow's tip on Deny approved";
      EXPECT_NE(reply.text.find("denied"), std::string::npos) << reply.text;
    }
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    ASSERT_TRUE(kelvanes_arrow_shown(c.side, shown)) << "over the card: " << described(shown);
    owner_approves(answer, "the owner's press did nothing");
  }
};

// The row's words, where a failure names it.
void PrintTo(ThemeCase const& c, std::ostream* out) { *out << c.what; }

class ThemePointerRows : public ThemePointer, public testing::WithParamInterface<ThemeCase> {};

TEST_P(ThemePointerRows, KelvanesOwnArrowIsShownAndAPressLandsAtItsTip) {
  shows_its_arrow_and_lands_at_its_tip(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemePointerRows, testing::ValuesIn(THEME_CASES),
                         [](testing::TestParamInfo<ThemeCase> const& row) { return std::string(row.param.name); });

// SDL sets no pointer on its windows once the pointer has left them, and a window with none shows
// what lies below: on a desktop, a picture of the owner's theme. Coming back onto the card, the
// pointer shows Kelvane's arrow the moment it stands there, before Kelvane can have heard of it.
// Here the background shows the server's own pointer, which the watch takes for no program's and
// so never answers by setting Kelvane's arrow again: what shows is what Kelvane left there.
TEST_F(ThemePointer, ThePointerComingBackOntoTheCardIsKelvanesArrowAtOnce) {
  ThemeCase const& c = HOTSPOT_FAR_FROM_TIP;
  sign::SigningKey const key = start_with_theme(c);
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);
  Shown shown;
  ASSERT_TRUE(kelvanes_arrow_shown(c.side, shown)) << "over the card: " << described(shown);

  // The owner's hand takes the pointer just past the window's right edge, and SDL hears of it.
  auto const approve = region_of(ui::ActionKind::Approve);
  ASSERT_TRUE(approve.has_value());
  XRectangle const box = on_screen(*approve);
  auto const beside = beside_the_window(box);
  ASSERT_TRUE(beside.has_value()) << "no room beside the window";
  auto const [beside_x, y] = *beside;
  nested_->move_to(beside_x, y);
  ASSERT_TRUE(pump_until([] { return SDL_GetMouseFocus() == nullptr; }, 20s)) << "SDL never heard the pointer left";

  // It comes back onto Approve while the server serves only this program, so that nothing can be
  // set meanwhile, and goes out again. (Kelvane's own setting, sent before, may reach the server
  // after this program's first look.)
  EXPECT_TRUE(pump_until([&] {
    XGrabServer(agent_);
    XWarpPointer(agent_, None, DefaultRootWindow(agent_), 0, 0, 0, 0, box.x + box.width / 2, y);
    std::optional<Shown> const over_the_card = pointer_shown();
    XWarpPointer(agent_, None, DefaultRootWindow(agent_), 0, 0, 0, 0, beside_x, y);
    XUngrabServer(agent_);
    XSync(agent_, False);
    if (over_the_card) shown = *over_the_card;
    return over_the_card && shown.width == c.side && shown.grey;
  }, 20s)) << "coming back onto the card, the pointer is " << described(shown);

  owner_approves(answer, "the owner's press did nothing");
}

}  // namespace
}  // namespace kelvane::main::apptest
