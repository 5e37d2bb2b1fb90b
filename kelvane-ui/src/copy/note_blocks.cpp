// Plain and fenced code blocks of a note.
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/note.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::note {

namespace {

// The offset just before the line feed that ends the line before `line_start` (and before a
// carriage return ahead of that line feed), never below `floor`.
std::size_t before_line_feed(std::string_view note, std::size_t line_start, std::size_t floor) {
  std::size_t end = line_start > floor ? line_start - 1 : floor;
  if (end > floor && note[end - 1] == '\r') --end;
  return std::max(end, floor);
}

bool only_white_space(std::string_view s) { return edit::trim_start(s).empty(); }

bool closes(std::string_view line, Fence const& opening) {
  auto fence = fence_open(line);
  return fence && fence->mark == opening.mark && fence->length >= opening.length &&
         only_white_space(line.substr(fence->info));
}

NoteBlock code(std::string_view note, std::size_t p, Line first, Fence fence) {
  NoteBlock block;
  block.kind = BlockKind::Code;
  std::string_view const after_fence = note.substr(p + fence.info, first.end - p - fence.info);
  std::string_view const info = edit::trim_start(after_fence);
  block.info_start = first.end - info.size();
  std::size_t at = block.info_start;
  while (at < first.end && !select::is_white_space(select::char_at(note, at))) at = select::next_char(note, at);
  block.info_end = at;
  block.start = first.next;
  for (std::size_t q = first.next; q < note.size();) {
    Line const line = next_line(note, q);
    if (closes(note.substr(q, line.end - q), fence)) {
      block.end = before_line_feed(note, q, block.start);
      block.next = line.next;
      return block;
    }
    q = line.next;
  }
  std::size_t end = note.size();
  while (end > block.start && (note[end - 1] == '\n' || note[end - 1] == '\r')) --end;
  block.end = std::max(end, block.start);
  block.next = note.size();
  return block;
}

}  // namespace

Line next_line(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  std::size_t const lf = text.find('\n', pos);
  if (lf == std::string_view::npos) return {text.size(), text.size()};
  return {lf, lf + 1};
}

std::optional<Fence> fence_open(std::string_view line) {
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  if (spaces > 3 || spaces == line.size()) return std::nullopt;
  char const mark = line[spaces];
  if (mark != '`' && mark != '~') return std::nullopt;
  std::size_t run = spaces;
  while (run < line.size() && line[run] == mark) ++run;
  if (run - spaces < 3) return std::nullopt;
  if (mark == '`' && line.find('`', run) != std::string_view::npos) return std::nullopt;
  return Fence{run - spaces, mark, run};
}

NoteBlock Blocks::next() {
  NoteBlock block;
  if (pos >= note.size()) {
    block.start = block.end = block.next = note.size();
    return block;
  }
  Line const first = next_line(note, pos);
  if (auto fence = fence_open(note.substr(pos, first.end - pos))) {
    block = code(note, pos, first, *fence);
  } else {
    block.kind = BlockKind::Plain;
    block.start = pos;
    block.end = note.size();
    block.next = note.size();
    for (std::size_t q = first.next; q < note.size();) {
      Line const line = next_line(note, q);
      if (fence_open(note.substr(q, line.end - q))) {
        block.end = before_line_feed(note, q, pos);
        block.next = q;
        break;
      }
      q = line.next;
    }
  }
  pos = block.next;
  return block;
}

std::optional<std::string_view> code_block(std::string_view note, std::size_t n) {
  Blocks blocks{note};
  for (NoteBlock block = blocks.next(); block.kind != BlockKind::End; block = blocks.next()) {
    if (block.kind != BlockKind::Code) continue;
    if (n == 0) return note.substr(block.start, block.end - block.start);
    --n;
  }
  return std::nullopt;
}

}  // namespace kelvane::note
