// The block structure of a note: plain text and fenced code blocks (a line of at least three
// backticks or tildes, indented by at most three spaces, opens one; a line of the same
// character, at least as long, with nothing but white space after it, closes it). The item
// detail draws code blocks as boxes with their own Copy button.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::note {

struct Fence {
  std::size_t length = 0;  // the run of fence characters
  char mark = '`';         // '`' or '~'
  std::size_t info = 0;    // offset in the line just after the run
  friend constexpr bool operator==(Fence, Fence) = default;
};

enum class BlockKind : uint8_t { Plain = 0, Code = 1, End = 2 };

// Offsets into the note.
struct NoteBlock {
  std::size_t start = 0;  // content
  std::size_t end = 0;
  std::size_t info_start = 0;  // the info word after the opening fence (code blocks)
  std::size_t info_end = 0;
  std::size_t next = 0;        // where the next block starts
  BlockKind kind = BlockKind::End;
};

// The line at pos without its line feed, and where the next line starts.
struct Line {
  std::size_t end = 0;
  std::size_t next = 0;
};
Line next_line(std::string_view text, std::size_t pos);

// The fence that one line (without its line feed) opens, or none.
std::optional<Fence> fence_open(std::string_view line);

// Walks a note block by block; End once the note is used up.
struct Blocks {
  std::string_view note;
  std::size_t pos = 0;

  NoteBlock next();
};

// The content of the (n + 1)-th code block, or none when the note has fewer.
std::optional<std::string_view> code_block(std::string_view note, std::size_t n);

}  // namespace kelvane::note
