#include "kelvane/desktop/watcher.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "kelvane/desktop/user_event.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::main {

namespace {

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

int64_t whole_seconds_since(int64_t then_ms, int64_t now_ms) { return now_ms >= then_ms ? (now_ms - then_ms) / 1000 : 0; }

std::optional<std::string> host_of_address(std::optional<std::string> const& address) {
  if (!address) return std::nullopt;
  for (std::string_view word : screen::split_words(*address))
    if (auto host = screen::host_from_text(word)) return host;
  return std::nullopt;
}

std::optional<screen::BrowserFields> automation_reading(screen::WindowHandle window, std::string const& title,
                                                        WatcherCaches& caches, ScreenReader const& reader,
                                                        int64_t now_ms) {
  auto cached = caches.automation.find(window.id);
  if (cached != caches.automation.end() && cached->second.title == title &&
      whole_seconds_since(cached->second.read_at_ms, now_ms) <= AUTOMATION_REUSE_SECONDS)
    return cached->second.fields;
  std::optional<screen::BrowserFields> fields = reader.read_browser_window(reader.context, window);
  caches.automation[window.id] = AutomationReading{title, now_ms, fields};
  return fields;
}

std::optional<screen::SigninSignals> pixel_reading(screen::WindowHandle window, uint32_t process_id,
                                                   bool read_pixels, WatcherCaches& caches,
                                                   ScreenReader const& reader, int64_t now_ms) {
  if (!read_pixels || !reader.is_remote_control_window(reader.context, process_id)) return std::nullopt;
  std::optional<screen::WindowCapture> capture = reader.capture_window(reader.context, window);
  if (!capture) return std::nullopt;
  uint64_t const hash = sampled_pixel_hash(capture->pixels);
  auto cached = caches.pixels.find(window.id);
  if (cached != caches.pixels.end() &&
      (cached->second.hash == hash || whole_seconds_since(cached->second.read_at_ms, now_ms) <= PIXEL_REUSE_SECONDS))
    return cached->second.signals;
  auto lines = reader.ocr_text(reader.context, capture->width, capture->height, std::move(capture->pixels));
  screen::SigninSignals signals = screen::signin_signals(lines ? std::span<std::string const>(*lines)
                                                               : std::span<std::string const>{});
  caches.pixels[window.id] = PixelReading{hash, now_ms, signals};
  return signals;
}

}  // namespace

uint64_t sampled_pixel_hash(std::span<uint8_t const> pixels) {
  uint64_t hash = FNV_OFFSET_BASIS;
  for (std::size_t at = 0; at < pixels.size(); at += 7) {
    hash ^= pixels[at];
    hash *= FNV_PRIME;
  }
  return hash;
}

std::optional<ScreenInfo> read_signin_screen(screen::WindowHandle window, uint32_t process_id, std::string const& title,
                                             bool read_pixels, WatcherCaches& caches, ScreenReader const& reader,
                                             int64_t now_ms) {
  std::optional<screen::BrowserFields> fields = automation_reading(window, title, caches, reader, now_ms);
  if (fields && (fields->has_user_field || fields->has_password_field))
    return ScreenInfo{title, {}, host_of_address(fields->address), window, false, fields->has_password_field,
                      fields->has_user_field, false};

  std::optional<screen::SigninSignals> signals =
      pixel_reading(window, process_id, read_pixels, caches, reader, now_ms);
  if (!signals || !signals->is_signin) return std::nullopt;
  return ScreenInfo{title,  signals->emails,           signals->host,          window, true,
                    signals->has_password_word, signals->has_user_word, signals->has_code_word};
}

std::optional<std::optional<ScreenInfo>> watcher_step(WatcherState& state, WatcherFlags const& flags,
                                                      ScreenReader const& reader, int64_t now_ms) {
  std::optional<ScreenInfo> finding;
  if (flags.notice.load()) {
    std::optional<screen::WindowInfo> front = reader.foreground_window(reader.context);
    // Nothing in front, or a window of this program: the last finding stays as it was.
    if (!front || front->process_id == state.own_process) return std::nullopt;
    finding = read_signin_screen(front->window, front->process_id, front->title, flags.read_pixels.load(),
                                 state.caches, reader, now_ms);
  }
  if (state.caches.automation.size() > WATCHER_CACHE_LIMIT) state.caches.automation.clear();
  if (state.caches.pixels.size() > WATCHER_CACHE_LIMIT) state.caches.pixels.clear();
  if (state.posted && finding == state.last_posted) return std::nullopt;
  state.posted = true;
  state.last_posted = finding;
  return std::optional<std::optional<ScreenInfo>>(std::move(finding));
}

ScreenReader system_screen_reader() {
  return ScreenReader{
      [](void*) { return screen::foreground_window(); },
      [](void*, screen::WindowHandle w) { return screen::read_browser_window(w); },
      [](void*, uint32_t pid) { return screen::is_remote_control_window(pid); },
      [](void*, screen::WindowHandle w) { return screen::capture_window(w); },
      [](void*, int32_t width, int32_t height, std::vector<uint8_t> pixels) {
        return screen::ocr_text(width, height, std::move(pixels));
      },
      nullptr};
}

bool spawn_fill_watcher(std::shared_ptr<WatcherFlags> flags, UiNotifier notifier, ScreenReader reader,
                        MonotonicClock clock) {
  auto started = platform::start_detached([flags = std::move(flags), notifier = std::move(notifier), reader, clock] {
    WatcherState state;
    state.own_process = static_cast<uint32_t>(::getpid());
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (auto finding = watcher_step(state, *flags, reader, monotonic_ms(clock)))
        notifier.post(SigninScreen{std::move(*finding)});
    }
  });
  return started.has_value();
}

}  // namespace kelvane::main
