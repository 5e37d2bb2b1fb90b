// The mouse pointer's picture, as part of what the owner reads (screen_pointer.cpp). Internal to
// the desktop shell: the records the UI thread and the watch thread keep, and the hooks the screen
// watch calls.
#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct SDL_Cursor;

namespace kelvane::platform::shell {

// One frame of a pointer's picture: its size, hotspot and ARGB pixels, as the server keeps it.
struct PointerPicture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t xhot = 0;
  int32_t yhot = 0;
  std::vector<uint32_t> argb;
};

// Our arrow: black with a white edge, pointing up and left, its tip the hotspot (0, 0), so that a
// press lands where the owner sees the arrow point. Premultiplied ARGB, as the server keeps a
// cursor. Its square's side is the owner's pointer size within these bounds: 96 pixels is as large
// as the large pointers people choose, and a program that raises the size (any client may write
// the resources it is read from) gains only a bigger arrow.
inline constexpr int32_t OWN_POINTER_SMALLEST = 16;
inline constexpr int32_t OWN_POINTER_LARGEST = 96;
PointerPicture own_arrow(int owners_size);

// Kelvane's own pointer, made once on the aux connection at the owner's pointer size, and shown on
// our windows from the first one watched on. Its picture is the only one the watch takes as ours.
struct OwnPointer {
  bool tried = false;
  ::Cursor cursor = None;           // on the aux connection, for the watch to set again
  SDL_Cursor* sdl_cursor = nullptr;  // the same picture, as SDL sets it on its windows
  std::shared_ptr<PointerPicture const> picture;
};

// What the watch thread keeps of the pointers' pictures on its own connection.
struct PointerWatch {
  bool tried = false;
  bool present = false;  // XFixes tells the cursor's changes and picture, XInput 2 the master pointers
  int fixes_event_base = 0;
  int input_opcode = 0;
  bool selected = false;  // cursor changes are reported to the connection
  // Every picture the server reported shown since the last check (its serial; 0 is none).
  std::vector<unsigned long> reported;
  bool reported_lost = false;  // more were reported than kept
  unsigned long reported_last = 0;
  bool masters_changed = true;
  std::vector<int> masters;
  // What each master pointer showed at the last check, and where (root coordinates).
  struct Shown {
    int master = 0;
    unsigned long serial = 0;
    int x = 0;
    int y = 0;
  };
  std::vector<Shown> shown;
  // The pictures met so far: a cursor never changes once made, so its serial says it all.
  struct Known {
    unsigned long serial = 0;
    bool ours = false;
    int32_t width = 0, height = 0, xhot = 0, yhot = 0;
  };
  std::vector<Known> known;
  std::shared_ptr<PointerPicture const> known_against;  // the picture of ours `known` was told by
};

// A picture other than ours the screen showed since the last check: where it lay on the screen,
// or `anywhere` when the picture came and went before its size could be learnt. `placed` is
// whether a check saw it standing there; a picture shown and gone between two checks is put where
// the pointer stands now, but it may have stood anywhere on the pointer's way (the owner's own
// pointer shows the root's picture, or another window's, on its way onto the card), so it ends
// the runs it may have reached without being told as a picture seen over the card.
struct ForeignPointer {
  bool anywhere = false;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool placed = false;
};

}  // namespace kelvane::platform::shell
