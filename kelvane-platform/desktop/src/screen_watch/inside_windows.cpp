// The windows inside a watched one. The watch selects the structure of each watched window's
// children, so every window any client makes, moves, maps, unmaps or takes away inside ours is
// reported on the watch's connection. A window shows only within the box it takes, so the place
// each one took when last told is kept: a change of a window far from the card then ends no run,
// and one whose place was never told ends every run (screen_watch.cpp).
#include "inside_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kelvane::platform::shell {

void InsideNews::add(std::optional<PixelRect> box) {
  constexpr std::size_t KEPT = 16;
  if (!box) {
    unknown = true;
    return;
  }
  if (std::ranges::find(boxes, *box) != boxes.end()) return;
  if (boxes.size() < KEPT) {
    boxes.push_back(*box);
    return;
  }
  PixelRect& last = boxes.back();
  int64_t const x0 = std::min<int64_t>(last.x, box->x);
  int64_t const y0 = std::min<int64_t>(last.y, box->y);
  int64_t const x1 = std::max<int64_t>(int64_t{last.x} + last.width, int64_t{box->x} + box->width);
  int64_t const y1 = std::max<int64_t>(int64_t{last.y} + last.height, int64_t{box->y} + box->height);
  last = PixelRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                   static_cast<int32_t>(y1 - y0)};
}

namespace {

PixelRect box_of(int x, int y, int width, int height, int border) {
  return PixelRect{x, y, width + 2 * border, height + 2 * border};
}

std::optional<PixelRect> known_in(InsideWindows const& inside, unsigned long watched, unsigned long window) {
  auto const in = inside.by_watched.find(watched);
  if (in == inside.by_watched.end()) return std::nullopt;
  auto const at = in->second.find(window);
  return at == in->second.end() ? std::nullopt : at->second;
}

// Keeps the window's place, and answers the place it had (none when it was not known).
std::optional<PixelRect> keep_in(InsideWindows& inside, unsigned long watched, unsigned long window,
                                 std::optional<PixelRect> box) {
  auto in = inside.by_watched.find(watched);
  if (in != inside.by_watched.end())
    if (auto const at = in->second.find(window); at != in->second.end()) return std::exchange(at->second, box);
  // Not kept: its next event finds no place, as for a window whose place was never told.
  if (inside.count >= INSIDE_WINDOWS_KEPT) return std::nullopt;
  if (in == inside.by_watched.end()) in = inside.by_watched.try_emplace(watched).first;
  in->second.emplace(window, box);
  ++inside.count;
  return std::nullopt;
}

// Forgets the window, and answers the place it had.
std::optional<PixelRect> drop_from(InsideWindows& inside, unsigned long watched, unsigned long window) {
  auto const in = inside.by_watched.find(watched);
  if (in == inside.by_watched.end()) return std::nullopt;
  auto const at = in->second.find(window);
  if (at == in->second.end()) return std::nullopt;
  std::optional<PixelRect> const had = at->second;
  in->second.erase(at);
  --inside.count;
  // The table of a watched window emptied after a flood lets its room go.
  if (in->second.empty()) inside.by_watched.erase(in);
  return had;
}

}  // namespace

void take_inside_event(InsideWindows& inside, XEvent const& event, InsideNews& news) {
  // The structure events of a window's children come with the window they were selected on.
  unsigned long const watched = event.xany.window;
  auto const known = [&](unsigned long window) { return known_in(inside, watched, window); };
  auto const keep = [&](unsigned long window, std::optional<PixelRect> box) {
    return keep_in(inside, watched, window, box);
  };
  auto const drop = [&](unsigned long window) { return drop_from(inside, watched, window); };
  switch (event.type) {
    case CreateNotify: {
      XCreateWindowEvent const& e = event.xcreatewindow;
      PixelRect const box = box_of(e.x, e.y, e.width, e.height, e.border_width);
      keep(e.window, box);
      news.add(box);
      return;
    }
    case ConfigureNotify: {
      XConfigureEvent const& e = event.xconfigure;
      PixelRect const box = box_of(e.x, e.y, e.width, e.height, e.border_width);
      news.add(keep(e.window, box));  // it showed there until now
      news.add(box);
      return;
    }
    case GravityNotify: {
      XGravityEvent const& e = event.xgravity;
      std::optional<PixelRect> const before = known(e.window);
      news.add(before);
      std::optional<PixelRect> const now =
          before ? std::optional(PixelRect{e.x, e.y, before->width, before->height}) : std::nullopt;
      news.add(now);
      keep(e.window, now);
      return;
    }
    case ReparentNotify: {
      XReparentEvent const& e = event.xreparent;
      if (e.parent == watched)
        news.add(keep(e.window, std::nullopt));  // put into ours: its size was not told
      else
        news.add(drop(e.window));  // taken out of ours
      return;
    }
    case DestroyNotify:
      news.add(drop(event.xdestroywindow.window));
      return;
    case MapNotify: news.add(known(event.xmap.window)); return;
    case UnmapNotify: news.add(known(event.xunmap.window)); return;
    case CirculateNotify: news.add(known(event.xcirculate.window)); return;
    default: return;
  }
}

void forget_inside_unwatched(InsideWindows& inside, std::span<unsigned long const> watched) {
  std::erase_if(inside.by_watched, [&](auto const& in) {
    if (std::ranges::find(watched, in.first) != watched.end()) return false;
    inside.count -= in.second.size();
    return true;
  });
}

}  // namespace kelvane::platform::shell
