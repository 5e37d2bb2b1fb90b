// The fixed-size records the interface state holds: what a drawing pass records (text lines,
// clickable regions, context-menu targets), what the broker hands over for the owner to answer
// (a verification, a pairing, an approval) and one entry of the agent activity page. Every text
// is a FixedText cut at a character boundary; the wipe functions clear the texts in place.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "kelvane/core/text.hpp"
#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/codes.hpp"

namespace kelvane::ui {

using raster::Rect;

// A point of the main window in logical units.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(Point, Point) = default;
};

// The rows of an item's detail a pass notes: as many as the detail draws.
inline constexpr std::size_t MAX_ITEM_ROWS = 16;

// What the owner reads an item's Copy and Show by, as the detail pane shows it: the item's title
// (its monogram, title and kind line) and each row that holds a control copying or showing a
// secret, each as far as the pane shows it (empty where it is scrolled out of view).
struct ItemParts {
  Rect title;
  std::array<Rect, MAX_ITEM_ROWS> rows{};
  uint8_t row_count = 0;
  friend bool operator==(ItemParts const&, ItemParts const&) = default;
};

// One recorded line of selectable text: byte offsets of its text, where it was drawn, and 1
// for a code line (drawn monospace, 24 high) or 0 for plain text (20 high).
struct TextRun {
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint8_t code = 0;
};

// A clickable region of this frame and the action a click on it applies.
struct HitRegion {
  Rect rect;
  Action action;
};

// A region that answers a context click this frame.
struct MenuTarget {
  Rect rect;
  Action action;
};

// Why the controls that give access or disclose a secret wait their arming time again.
enum class Rearmed : uint8_t {
  Appeared = 0,        // drawn anew, or Kelvane's window moved or was shown again
  WindowChanged = 1,   // another window over Kelvane's came, went, moved or was restacked
  BroughtToFront = 2,  // Kelvane's window came in front of windows that lay over it
  Shaped = 3,          // a program set a shape on Kelvane's window
};

// A control that gives access or discloses a secret, where it has been drawn, and since when
// (Unix ms): it takes a press only once it has stood there for ARMING_MS. `context` stands for
// what it acts on (the item shown, the request on the card): another item or request under the
// same control is a control drawn anew.
struct ArmedControl {
  Rect rect;
  Action action;
  uint64_t since_ms = 0;
  uint64_t context = 0;
  Rearmed why = Rearmed::Appeared;
};

// A waiting verification ("Verify it's you"): the paired client's name and its purpose.
struct AgentRequestCard {
  FixedText<128> name;
  FixedText<160> purpose;
};

// A waiting pairing request; the owner compares the code with the one the client shows.
struct AgentNotice {
  FixedText<128> name;
  FixedText<128> machine;
  FixedText<16> code;
};

// A call that waits for the owner's approval.
struct ApprovalPrompt {
  FixedText<600> action;      // what the call would do
  FixedText<200> agent;       // who asks
  FixedText<128> user;        // the signed-in user, domain\name
  FixedText<300> origin;      // where the call comes from
  FixedText<160> place;       // which network this computer is on
  FixedText<256> item_title;
  FixedText<320> why;         // the call's reason, trimmed
  bool place_known = false;   // the network has a name
  uint8_t is_code = 0;        // 1 for a code call, 0 for http and run
};

// One entry of the agent activity page, prepared by the desktop program from the audit log.
struct ActivityRow {
  FixedText<200> summary;   // who, and on what
  int64_t time = 0;         // Unix seconds
  FixedText<240> title;
  FixedText<800> command;   // the full command or request
  FixedText<400> reasons;   // the rating's reasons, one a line
  FixedText<240> context;
  FixedText<160> result;
  FixedText<400> notes;     // one a line
  FixedText<300> links;
  uint8_t severity = 0;     // 0 low, 1 medium, 2 high, 3 critical; above 3 shows as critical
  uint8_t link_count = 0;
  uint8_t has_concern = 0;  // 0 or 1
};

void wipe(AgentRequestCard& card);
void wipe(AgentNotice& notice);
void wipe(ApprovalPrompt& prompt);

}  // namespace kelvane::ui
