// The system clipboard over X11, as the clipboard record the clipboard guard works on.
//
// On X11 the clipboard is the CLIPBOARD selection: a program that copies becomes its owner and
// must answer every other program that asks for the text, for as long as it owns it. So the
// clipboard has its own connection to the display and its own thread that serves those
// requests, whatever the UI thread is doing. It offers the text as UTF8_STRING, TEXT,
// text/plain;charset=utf-8 and (when every character fits Latin-1) STRING; a secret also
// offers the target "x-kde-passwordManagerHint" with the value "secret", by which clipboard
// managers and history tools know to keep it out of their history.
//
// Memory: the text we own is kept in one fixed buffer of CLIPBOARD_MAX_TEXT bytes, wiped when
// it is replaced, cleared, or taken over by another program, and when the clipboard goes. The
// X11 protocol copies it further where nothing of ours can wipe it: into Xlib's output buffer
// for each answer, into the X server (a property on the asking program's window, until it
// reads it) and into the asking program. A text read from another program passes through
// Xlib's reply buffer and one buffer of ours, both wiped once the reader has taken it.
//
// Clearing empties the clipboard only while it still holds what we put there: our own
// selection is given up, and another program's only when it serves that very text (a
// clipboard manager's copy, served once we let go). Another text is never cleared, not even
// one copied while the clear runs: the release is stamped before the text is read, and the X
// server ignores a release stamped before the selection's last change.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "kelvane/platform/clipboard.hpp"

namespace kelvane::platform::shell {

// The longest text the clipboard takes: the interface's copy field holds at most 4096 bytes.
inline constexpr std::size_t CLIPBOARD_MAX_TEXT = 4096;
// The longest text it reads from another program; a longer one is a failed read.
inline constexpr std::size_t CLIPBOARD_MAX_READ = std::size_t{16} << 20;
// How long a read waits for the owning program to answer; an owner that did not answer is not
// asked again for CLIPBOARD_SILENT_OWNER_PAUSE (its reads fail at once), so a hung program
// holds up the UI thread once, not at every read.
inline constexpr std::chrono::milliseconds CLIPBOARD_READ_TIMEOUT{1000};
inline constexpr std::chrono::milliseconds CLIPBOARD_SILENT_OWNER_PAUSE{5000};
inline constexpr std::string_view PASSWORD_MANAGER_HINT = "x-kde-passwordManagerHint";

enum class [[nodiscard]] ClipboardError : uint8_t {
  NoDisplay,  // no X display answers
  NoThread,   // the serving thread could not be started
  NoRandomness,  // no key for the digest of what we put on the clipboard
};

class X11Clipboard {
 public:
  // Opens its own connection to the display DISPLAY names and starts serving.
  [[nodiscard]] static std::expected<std::unique_ptr<X11Clipboard>, ClipboardError> open();
  // Stops serving: the text we own is wiped and the selection given up.
  ~X11Clipboard();
  X11Clipboard(X11Clipboard const&) = delete;
  X11Clipboard& operator=(X11Clipboard const&) = delete;

  // Puts the text on the clipboard. False when it is longer than CLIPBOARD_MAX_TEXT or the
  // selection could not be taken; nothing of it is then kept.
  bool set_text(std::string_view text, bool secret);
  // The clipboard's text (ours, or another program's as UTF8_STRING or STRING), no text (no
  // owner, or an owner without text), or a failed read (no answer in time, a broken answer,
  // a text above CLIPBOARD_MAX_READ).
  ClipboardRead get_text(ClipboardTextSink sink);
  // Empties the clipboard when it still holds what we put there (above), and wipes our text.
  void clear();

  // The record for the clipboard guard; it points at this object, which must outlive it.
  Clipboard record();

  // The window that owns the selection for us, for tests.
  uint64_t native_window() const;

  struct Server;

 private:
  X11Clipboard() = default;
  std::unique_ptr<Server> server_;
};

// The record of a clipboard that is not there (no display): writes fail, reads give nothing,
// clearing does nothing.
Clipboard no_clipboard();

}  // namespace kelvane::platform::shell
