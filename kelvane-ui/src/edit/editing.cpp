// Changing the note in the editor: inserting, replacing the selection, deleting, the box's
// keys and copying its selection.
#include <cstring>

#include "../actions/areas.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::edit {

using select::clamp_pos;

namespace {

bool is_dropped_control(char32_t c) {
  return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

std::string_view note_text(Ui const& ui) { return ui.editor_item ? ui.editor_item->note.as_str() : std::string_view{}; }

// Both ends where they are, clamped; both ends at p.
void collapse(Ui& ui, std::size_t p) {
  ui.note_sel_anchor = p;
  ui.note_caret = p;
}

void move(Ui& ui, select::Movement movement, bool extend) {
  std::string_view const note = note_text(ui);
  std::span<ui::TextRun const> const lines(ui.note_lines.data(), std::min<uint64_t>(ui.note_line_count, ui::MAX_NOTE_LINES));
  std::size_t const anchor = clamp_pos(note, ui.note_sel_anchor);
  std::size_t const caret = clamp_pos(note, ui.note_caret);
  if (extend) {
    ui.note_sel_anchor = anchor;
    ui.note_caret = select::move_caret(note, lines, caret, movement);
    return;
  }
  if (anchor != caret) {
    if (movement == select::Movement::PrevChar || movement == select::Movement::PrevWord)
      return collapse(ui, std::min(anchor, caret));
    if (movement == select::Movement::NextChar || movement == select::Movement::NextWord)
      return collapse(ui, std::max(anchor, caret));
  }
  collapse(ui, select::move_caret(note, lines, caret, movement));
}

}  // namespace

bool note_box_active(Ui const& ui) {
  return ui.focus_field == ui::FieldId::Note && ui.mode == ui::Mode::Editor && ui.editor_item.has_value();
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && select::is_white_space(select::char_at(text, at))) at = select::next_char(text, at);
  return text.substr(at);
}

// ---- changing the text -------------------------------------------------------------------

void replace_selection(Ui& ui, std::string_view text) {
  if (!ui.editor_item) return;
  auto& note = ui.editor_item->note;
  std::string_view const current = note.as_str();
  std::size_t const a = clamp_pos(current, ui.note_sel_anchor);
  std::size_t const b = clamp_pos(current, ui.note_caret);
  std::size_t const lo = std::min(a, b);
  std::size_t const hi = std::max(a, b);
  text = text.substr(0, text::valid_utf8_prefix(text));
  std::size_t const length = current.size();
  if (length - (hi - lo) + text.size() > NOTE_CAPACITY) return;  // all or nothing

  // A text that lies inside the note itself moves with it: take it aside first.
  FixedText<NOTE_CAPACITY> aside;
  auto const* from = reinterpret_cast<char const*>(note.bytes);
  if (!text.empty() && text.data() < from + NOTE_CAPACITY && text.data() + text.size() > from) {
    aside.set(text);
    text = aside.as_str();
  }
  std::size_t const new_length = length - (hi - lo) + text.size();
  std::memmove(note.bytes + lo + text.size(), note.bytes + hi, length - hi);
  if (!text.empty()) std::memcpy(note.bytes + lo, text.data(), text.size());
  if (new_length < length) platform::secure_zero(note.bytes + new_length, length - new_length);
  note.length = new_length;
  collapse(ui, lo + text.size());
}

void insert_text(Ui& ui, std::string_view text) {
  if (!ui.editor_item) return;
  FixedText<NOTE_CAPACITY> kept;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = text::decode_utf8(text, at);
    if (!decoded) {
      ++at;  // not a character: left out
      continue;
    }
    at += decoded->second;
    if (is_dropped_control(decoded->first)) continue;
    if (!kept.push_char(decoded->first)) break;
  }
  replace_selection(ui, kept.as_str());
}

void delete_text(Ui& ui, bool forward, bool by_word) {
  if (!ui.editor_item) return;
  std::string_view const note = note_text(ui);
  std::size_t const anchor = clamp_pos(note, ui.note_sel_anchor);
  std::size_t const caret = clamp_pos(note, ui.note_caret);
  if (anchor == caret) {
    std::size_t const other = forward ? (by_word ? select::next_word_end(note, caret) : select::next_char(note, caret))
                                      : (by_word ? select::prev_word_start(note, caret) : select::prev_char(note, caret));
    if (other == caret) return;
    ui.note_sel_anchor = other;
    ui.note_caret = caret;
  }
  replace_selection(ui, {});
}

// ---- keys --------------------------------------------------------------------------------

std::optional<Effect> handle_key(Ui& ui, ui::KeyCode key, uint8_t character, uint32_t modifiers) {
  if (!note_box_active(ui)) return std::nullopt;
  bool const ctrl = (modifiers & ui::KEY_CTRL) != 0;
  bool const shift = (modifiers & ui::KEY_SHIFT) != 0;
  switch (key) {
    case ui::KeyCode::Backspace: delete_text(ui, false, ctrl); return ui::NO_EFFECT;
    case ui::KeyCode::Delete: delete_text(ui, true, ctrl); return ui::NO_EFFECT;
    case ui::KeyCode::CtrlLetter: {
      if (!ctrl || (modifiers & ui::KEY_ALT) != 0) return std::nullopt;
      if (character == 'a') {
        ui.note_sel_anchor = 0;
        ui.note_caret = ui.editor_item->note.size();
        return ui::NO_EFFECT;
      }
      if (character == 'c' || character == 'x') return copy_selection(ui, character == 'x');
      return std::nullopt;
    }
    default: break;
  }
  auto movement = select::movement_for(key, ctrl);
  if (!movement) return std::nullopt;
  move(ui, *movement, shift);
  return ui::NO_EFFECT;
}

// ---- copy --------------------------------------------------------------------------------

Effect copy_selection(Ui& ui, bool cut) {
  if (!note_box_active(ui)) return ui::NO_EFFECT;
  item::Item const& item = *ui.editor_item;
  std::string_view const selected = select::selected_text(item.note.as_str(), ui.note_sel_anchor, ui.note_caret);
  if (selected.empty()) return ui::NO_EFFECT;
  ui.clipboard_text.clear();
  ui.clipboard_text.set(selected);
  if (!ui.editor_is_new)
    ui.pending_audit = ui::actions::audit_note(ui::AuditAction::Copy, ui::AuditFieldKind::Note, item);
  if (cut) replace_selection(ui, {});
  return ui.copied(cut ? "Cut." : "Selection copied.", true);
}

}  // namespace kelvane::edit
