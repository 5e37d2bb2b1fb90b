// The windows inside a watched one. The watch selects the structure of each watched window's
// children, so every window any client makes, moves, maps, unmaps or takes away inside ours is
// reported on the watch's connection. A window shows only within the box it takes, so the place
// each one took when last told is kept: a change of a window far from the card then ends no run,
// and one whose place was never told ends every run (screen_watch.cpp).
#include "inside_windows.hpp"

#include <algorithm>
#include <cstdint>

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

InsideWindows::Known* inside_of(InsideWindows& inside, unsigned long parent, unsigned long window) {
  auto const at = std::ranges::find_if(inside.known, [&](auto const& known) {
    return known.parent == parent && known.window == window;
  });
  return at == inside.known.end() ? nullptr : &*at;
}

}  // namespace

void take_inside_event(InsideWindows& inside, XEvent const& event, InsideNews& news) {
  auto const known = [&](unsigned long window) -> std::optional<PixelRect> {
    InsideWindows::Known const* at = inside_of(inside, event.xany.window, window);
    return at != nullptr ? at->box : std::nullopt;
  };
  auto const keep = [&](unsigned long window, std::optional<PixelRect> box) {
    if (InsideWindows::Known* at = inside_of(inside, event.xany.window, window))
      at->box = box;
    else
      inside.known.push_back({event.xany.window, window, box});
  };
  auto const drop = [&](unsigned long window) {
    std::erase_if(inside.known, [&](auto const& k) { return k.parent == event.xany.window && k.window == window; });
  };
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
      news.add(known(e.window));  // it showed there until now
      news.add(box);
      keep(e.window, box);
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
      news.add(known(e.window));
      if (e.parent == event.xany.window)
        keep(e.window, std::nullopt);  // put into ours: its size was not told
      else
        drop(e.window);  // taken out of ours
      return;
    }
    case DestroyNotify:
      news.add(known(event.xdestroywindow.window));
      drop(event.xdestroywindow.window);
      return;
    case MapNotify: news.add(known(event.xmap.window)); return;
    case UnmapNotify: news.add(known(event.xunmap.window)); return;
    case CirculateNotify: news.add(known(event.xcirculate.window)); return;
    default: return;
  }
}

void forget_inside_unwatched(InsideWindows& inside, std::span<unsigned long const> watched) {
  std::erase_if(inside.known, [&](InsideWindows::Known const& known) {
    return std::ranges::find(watched, known.parent) == watched.end();
  });
}

}  // namespace kelvane::platform::shell
