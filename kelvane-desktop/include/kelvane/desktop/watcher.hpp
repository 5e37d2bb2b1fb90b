// The sign-in watcher: a thread that looks at the window in front once a second, decides
// whether it shows a sign-in screen, and tells the UI thread what it found, only when that
// changed (the first finding always). A reading of a window's controls is reused for up to 2
// seconds while its title stays; a pixel window's text is recognised again only when a sample
// of its pixels changed and its last recognition is at least 3 seconds old. Each cache holds
// at most 64 windows: the 65th empties it.
//
// What the watcher reads of other windows comes through a ScreenReader, so tests give it a
// scripted screen and clock; the program's reader is kelvane-screen's.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvane/desktop/clock.hpp"
#include "kelvane/screen/automation.hpp"
#include "kelvane/screen/capture.hpp"
#include "kelvane/screen/signals.hpp"
#include "kelvane/screen/window.hpp"

namespace kelvane::main {

class UiNotifier;

// What the watcher found in one window: the payload of the SigninScreen event.
struct ScreenInfo {
  std::string title;
  std::vector<std::string> words;    // account texts seen on a pixel-read screen
  std::optional<std::string> host;   // from the address bar, or found in the recognised text
  screen::WindowHandle window;
  bool from_pixels = false;
  bool has_password = false;
  bool has_user = false;
  bool wants_code = false;  // only the pixel path sets it
  bool operator==(ScreenInfo const&) const = default;
};

// The two preferences the watcher reads at the start of each second. The UI thread writes
// them when the preferences change; single atomic bytes, no lock.
struct WatcherFlags {
  std::atomic<bool> notice{true};       // look at windows in front at all
  std::atomic<bool> read_pixels{true};  // allow capture and text recognition
};

struct ScreenReader {
  std::optional<screen::WindowInfo> (*foreground_window)(void* context);
  std::optional<screen::BrowserFields> (*read_browser_window)(void* context, screen::WindowHandle window);
  bool (*is_remote_control_window)(void* context, uint32_t process_id);
  std::optional<screen::WindowCapture> (*capture_window)(void* context, screen::WindowHandle window);
  std::expected<std::vector<std::string>, screen::OcrError> (*ocr_text)(void* context, int32_t width, int32_t height,
                                                                        std::vector<uint8_t> pixels);
  void* context;
};

// The screen of this system, through kelvane-screen.
ScreenReader system_screen_reader();

inline constexpr std::size_t WATCHER_CACHE_LIMIT = 64;
inline constexpr int64_t AUTOMATION_REUSE_SECONDS = 1;  // whole seconds elapsed: under 2 s
inline constexpr int64_t PIXEL_REUSE_SECONDS = 2;       // whole seconds elapsed: under 3 s

struct AutomationReading {
  std::string title;
  int64_t read_at_ms = 0;
  std::optional<screen::BrowserFields> fields;  // none: no sign-in fields
};

struct PixelReading {
  uint64_t hash = 0;
  int64_t read_at_ms = 0;
  screen::SigninSignals signals;
};

struct WatcherCaches {
  std::unordered_map<uint64_t, AutomationReading> automation;
  std::unordered_map<uint64_t, PixelReading> pixels;
};

// 64-bit FNV-1a over every seventh byte, from the first.
uint64_t sampled_pixel_hash(std::span<uint8_t const> pixels);

// One reading of one window, through the caches; none when it shows no sign-in screen.
std::optional<ScreenInfo> read_signin_screen(screen::WindowHandle window, uint32_t process_id, std::string const& title,
                                             bool read_pixels, WatcherCaches& caches, ScreenReader const& reader,
                                             int64_t now_ms);

// What one watcher thread keeps from second to second.
struct WatcherState {
  uint32_t own_process = 0;
  WatcherCaches caches;
  bool posted = false;
  std::optional<ScreenInfo> last_posted;
};

// One second of the watcher, after its sleep: the finding to post, or none when nothing is
// posted (the same finding as before, or a window of this program in front).
std::optional<std::optional<ScreenInfo>> watcher_step(WatcherState& state, WatcherFlags const& flags,
                                                      ScreenReader const& reader, int64_t now_ms);

// Starts the watcher thread, which runs until the process ends. False when the thread could
// not be started.
bool spawn_fill_watcher(std::shared_ptr<WatcherFlags> flags, UiNotifier notifier, ScreenReader reader,
                        MonotonicClock clock);

}  // namespace kelvane::main
