// The clipboard as a record of operations: what the clipboard guard works on, and what the
// desktop's system clipboard gives it. A test stands in for it with a few lines.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvane::platform {

// A clipboard read has three outcomes, and they must stay three: a read that failed is not an
// empty clipboard. Taking a failure for "nothing" would disarm the guard and leave a copied
// secret on the clipboard.
enum class ClipboardRead : uint8_t {
  Text = 0,     // the clipboard holds a text; it was handed to the sink
  Nothing = 1,  // the clipboard holds no text, or there is no clipboard
  Failed = 2,   // the clipboard could not be read
};

// Where a read lends the text it found: take() sees the bytes only for the length of the call
// and may overwrite them. The clipboard wipes its own copy after take() returns, since the
// text may be a secret.
struct ClipboardTextSink {
  void (*take)(void* context, std::span<uint8_t> text);
  void* context;
};

struct Clipboard {
  // Puts the text on the clipboard; with secret set it is also kept out of the clipboard
  // history and away from clipboard monitors. True when the clipboard took it.
  bool (*set_text)(void* context, std::string_view text, bool secret);

  // Calls sink.take exactly once when the answer is Text, never otherwise.
  ClipboardRead (*get_text)(void* context, ClipboardTextSink sink);

  // Empties the clipboard.
  void (*clear)(void* context);

  void* context;
};

}  // namespace kelvane::platform
