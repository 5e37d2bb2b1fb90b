// The dialogs around items: the choice of what to save, the two-step question before a new
// sign-in is saved, and the delete confirmation. The first two grow with their texts and are
// capped at the window's height; their content and its regions are then cut to the card, so a
// hidden option can be neither seen nor clicked.
#include <algorithm>
#include <array>

#include "dialog_parts.hpp"
#include "kelvane/ui/view/dialogs.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/two_step.hpp"

namespace kelvane::view {

namespace {

struct KindOption {
  std::string_view title;
  std::string_view description;
  std::string_view example;
  item::ItemKind kind;
};
constexpr std::array<KindOption, 4> KINDS = {{
    {"Sign-in",
     "A username and password for anything: a website, an app, a computer, a router, or a network account.",
     "For example: your GitHub account, the Mac at home, or CONTOSO\\you on a work PC", item::ItemKind::SignIn},
    {"API key or token", "A secret a program or script uses to reach a service. Any text works.",
     "For example: an Azure DevOps personal access token, a Stripe secret key", item::ItemKind::ApiKey},
    {"Two-step code",
     "The 6-digit code a site asks for after your password. Paste the setup key the site shows when you turn on "
     "two-step sign-in, and Kelvane shows the code.",
     "For example: Microsoft, Google or GitHub two-step sign-in", item::ItemKind::TwoStepCode},
    {"Private note", "Anything else you want kept safe.", "For example: a Wi-Fi password, recovery steps",
     item::ItemKind::PrivateNote},
}};

constexpr std::string_view QUESTION = "Does this site use two-step sign-in?";
constexpr std::string_view QUESTION_TEXT =
    "If the site asks for a 6-digit code after your password, add its setup key and Kelvane shows the code here.";

// The card's content, drawing and regions alike, is cut to the card until the returned guard is
// handed back.
Recorder::Saved clip_to_card(Pass& pass, Rect card) {
  pass.pen.push_clip(card);
  Recorder::Saved const saved = pass.regions.save();
  pass.regions.clip_to(card);
  return saved;
}

void unclip(Pass& pass, Recorder::Saved saved) {
  pass.regions.restore(saved);
  pass.pen.pop_clip();
}

struct OptionHeights {
  std::array<int32_t, KINDS.size()> description;
  std::array<int32_t, KINDS.size()> total;
};

OptionHeights measure_options(Pass& pass, int32_t text_w) {
  OptionHeights h{};
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    h.description[i] = wrapped_text(pass.pen, 0, 0, text_w, 1, 0, KINDS[i].description, false);
    h.total[i] = h.description[i] + wrapped_text(pass.pen, 0, 0, text_w, 0, 0, KINDS[i].example, false) + 54;
  }
  return h;
}

void draw_option(Pass& pass, KindOption const& option, Rect box, int32_t text_w, int32_t description_h) {
  Palette const& p = pass.palette;
  pass.pen.fill(box, 10, p.subtle);
  if (pass.hovered(pass.regions.clipped(box))) {
    pass.pen.fill(box, 10, p.accent, 22);
    pass.pen.outline(box, 10, 1, p.accent);
  } else {
    pass.pen.outline(box, 10, 1, p.border);
  }
  int32_t const tx = box.x + 16;
  pass.pen.text(tx, box.y + 14, 2, p.text, option.title);
  wrapped_text(pass.pen, tx, box.y + 38, text_w, 1, p.text, option.description, true);
  wrapped_text(pass.pen, tx, box.y + 40 + description_h, text_w, 0, p.text_secondary, option.example, true);
  pass.regions.region(box, Action::with_u16(ActionKind::CreateItem, static_cast<uint16_t>(option.kind)));
}

}  // namespace

void kind_chooser(Pass& pass) {
  int32_t const cw = std::min(pass.width - 32, 600);
  int32_t const c = cw - 56;
  OptionHeights const heights = measure_options(pass, cw - 88);
  int32_t options = 0;
  for (int32_t h : heights.total) options += h;
  Rect const card = card_rect(pass, 600, std::min(options + 186, pass.height - 32), 16);
  overlay_frame(pass, card);
  Recorder::Saved const saved = clip_to_card(pass, card);

  int32_t const x = card.x + 28;
  pass.pen.text(x, card.y + 28, 5, pass.palette.text, "What do you want to save?");
  int32_t y = card.y + 76;
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    draw_option(pass, KINDS[i], Rect{x, y, c, heights.total[i]}, cw - 88, heights.description[i]);
    y += heights.total[i] + 10;
  }
  dialog::button_ending_at(pass, x + c, card.y + card.h - 64, "Cancel", ButtonStyle::Secondary,
                           Action::of(ActionKind::CloseMode));
  unclip(pass, saved);
}

void setup_question(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  int32_t const cw = std::min(pass.width - 32, 560);
  int32_t const c = cw - 56;
  int32_t const ht = wrapped_text(pass.pen, 0, 0, c, 5, p.text, QUESTION, false);
  int32_t const hb = wrapped_text(pass.pen, 0, 0, c, 1, p.text_secondary, QUESTION_TEXT, false);
  int32_t const hs = ui.setup_open ? wrapped_text(pass.pen, 0, 0, c, 0, p.text_secondary, SETUP_HINT, false) + 118 : 36;
  int32_t const message_h = dialog::message_height(pass, c);
  int32_t const hn = message_h == 0 ? 80 : message_h + 92;
  Rect const card = card_rect(pass, 560, std::min(ht + hb + hs + hn + 60, pass.height - 32), 16);
  overlay_frame(pass, card);
  Recorder::Saved const saved = clip_to_card(pass, card);

  int32_t const x = card.x + 28, right = x + c;
  wrapped_text(pass.pen, x, card.y + 28, c, 5, p.text, QUESTION, true);
  wrapped_text(pass.pen, x, card.y + ht + 40, c, 1, p.text_secondary, QUESTION_TEXT, true);
  int32_t yn = card.y + ht + hb + 60;
  if (ui.setup_open) {
    two_step_section(pass, x, yn, c, false);
  } else {
    int32_t const yes_w = pass.pen.text_width(2, "Yes, add its setup key") + 32;
    button(pass, Rect{x, yn, yes_w, 36}, "Yes, add its setup key", ButtonStyle::Secondary,
           Action::of(ActionKind::ShowSetup));
    button(pass, Rect{x + yes_w + 12, yn, pass.pen.text_width(2, "No, or not now") + 32, 36}, "No, or not now",
           ButtonStyle::Primary, Action::of(ActionKind::SaveWithoutSetup));
  }
  dialog::draw_message(pass, x, card.y + card.h - message_h - 76, c);

  int32_t const by = card.y + card.h - 64;
  button(pass, Rect{x, by, pass.pen.text_width(2, "Back") + 32, 36}, "Back", ButtonStyle::Link,
         Action::of(ActionKind::Back));
  int32_t cancel_right = right;
  if (ui.setup_open)
    cancel_right = dialog::button_ending_at(pass, right, by, "Save", ButtonStyle::Primary,
                                            Action::of(ActionKind::SaveItem), 48) - 12;
  dialog::button_ending_at(pass, cancel_right, by, "Cancel", ButtonStyle::Secondary,
                           Action::of(ActionKind::CloseMode));
  unclip(pass, saved);
}

void delete_dialog(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  if (!ui.selected_present) return;
  item::Item const* item = ui::find_item(pass.items, ui.selected_id);
  if (item == nullptr) return;
  Palette const& p = pass.palette;

  // The title is cut so the whole question, quotes and mark included, fits its 300 bytes.
  FixedText<300> question("Delete \u201C");
  std::string_view const title = item->title.as_str();
  question.push_str(title.substr(0, text::cut_at_char_boundary(title, question.capacity() - question.size() - 4)));
  question.push_str("\u201D?");

  int32_t const cw = std::min(pass.width - 32, 440);
  int32_t const c = cw - 56;
  Rect const card{(pass.width - cw) / 2, (pass.height - 180) / 2, cw, 180};
  overlay_frame(pass, card);
  int32_t const x = card.x + 28;
  pass.pen.text(x, card.y + 28, 5, p.text, question.as_str(), c);
  pass.pen.text(x, card.y + 68, 1, p.text_secondary, "It's removed from this vault on this device.", c);
  int32_t const left = dialog::button_ending_at(pass, x + c, card.y + 116, "Delete", ButtonStyle::Danger,
                                                Action::of(ActionKind::DeleteItem));
  dialog::button_ending_at(pass, left - 12, card.y + 116, "Keep", ButtonStyle::Secondary,
                           Action::of(ActionKind::CloseMode), 48);
  question.clear();
}

}  // namespace kelvane::view
