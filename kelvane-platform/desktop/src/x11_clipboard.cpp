// The X11 clipboard: the UI thread's calls become commands for the serving thread, which alone
// uses the connection. Sections: text encodings; the serving thread (ownership, answering
// requests, reading another owner's text); the calls.
#include "kelvane/platform/shell/x11_clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "kelvane/platform/random.hpp"
#include "utf8.hpp"
#include "wiped_buffer.hpp"
#include "kelvane/platform/x11.hpp"

namespace kelvane::platform::shell {

namespace {

using Clock = std::chrono::steady_clock;

// ---- text encodings ---------------------------------------------------------------------

// STRING is Latin-1: offered only when every character of the text is in it.
bool fits_latin1(std::span<uint8_t const> text) {
  bool fits = true;
  return utf8::each_code_point(text, [&](uint32_t cp) { fits = fits && cp <= 0xFF; }) && fits;
}

bool to_latin1(std::span<uint8_t const> text, WipedBuffer& out) {
  if (!out.reserve(text.size())) return false;
  return utf8::each_code_point(text, [&](uint32_t cp) {
    uint8_t const byte = static_cast<uint8_t>(cp);
    out.append(std::span<uint8_t const>(&byte, 1));
  });
}

bool latin1_to_utf8(std::span<uint8_t const> text, WipedBuffer& out) {
  if (!out.reserve(text.size() * 2)) return false;
  for (uint8_t b : text) {
    uint8_t const two[2] = {static_cast<uint8_t>(0xC0 | (b >> 6)), static_cast<uint8_t>(0x80 | (b & 0x3F))};
    out.append(b < 0x80 ? std::span<uint8_t const>(&b, 1) : std::span<uint8_t const>(two, 2));
  }
  return true;
}

std::span<uint8_t const> bytes_of(std::string_view text) {
  return {reinterpret_cast<uint8_t const*>(text.data()), text.size()};
}

struct Atoms {
  Atom clipboard, targets, timestamp, multiple, utf8, text, string, text_plain, hint, incr, property, stamp, scratch;

  explicit Atoms(x11::Connection& c)
      : clipboard(c.atom("CLIPBOARD")), targets(c.atom("TARGETS")), timestamp(c.atom("TIMESTAMP")),
        multiple(c.atom("MULTIPLE")), utf8(c.atom("UTF8_STRING")), text(c.atom("TEXT")), string(XA_STRING),
        text_plain(c.atom("text/plain;charset=utf-8")), hint(c.atom(std::string(PASSWORD_MANAGER_HINT).c_str())),
        incr(c.atom("INCR")), property(c.atom("_KELVANE_CLIPBOARD")), stamp(c.atom("_KELVANE_STAMP")),
        scratch(c.atom("_KELVANE_SCRATCH")) {}
};

enum class CommandKind : uint8_t { Set, Get, Clear, Stop };

// One call of the UI thread. Both threads hold it, so a call that gave up waiting leaves the
// serving thread nothing dangling; the texts in it are wiped when it goes.
struct Command {
  CommandKind kind = CommandKind::Clear;
  WipedBuffer text;  // Set: the text; Get: the text read
  bool secret = false;
  bool done = false;  // guarded by the server's mutex
  bool taken = false;
  ClipboardRead read = ClipboardRead::Failed;
};

}  // namespace

// ---- the serving thread -----------------------------------------------------------------

struct X11Clipboard::Server {
  std::unique_ptr<x11::Connection> x;
  ::Window window = None;
  std::optional<Atoms> atoms;
  int wake_fd = -1;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable answered;
  std::shared_ptr<Command> waiting;  // guarded by mutex

  // The serving thread's own, never touched by the UI thread.
  WipedBuffer owned_text;
  bool owned = false;
  bool owned_secret = false;
  Time owned_time = CurrentTime;
  // What we last put on the clipboard, as a digest under a key of this clipboard's own: it
  // outlives our ownership, so clear() can tell a copy of it served by another program.
  SecretBuffer<32> digest_key;
  SecretBuffer<32> last_digest;
  bool has_last = false;
  // An owner that did not answer in time, and since when.
  ::Window silent_owner = None;
  Clock::time_point silent_since{};

  ~Server() {
    if (wake_fd >= 0) ::close(wake_fd);
    if (window != None && x) XDestroyWindow(x->display(), window);
  }

  Display* display() const { return x->display(); }

  void give_up_ownership_record() {
    owned = false;
    owned_secret = false;
    owned_text.clear();
  }

  // ---- waiting for the server -----------------------------------------------------------

  // Handles events until one matches, or the deadline passes. Every other event is served as
  // usual meanwhile, so a program that asks for our text while we read is still answered.
  template <class Match>
  std::optional<XEvent> wait_for(Clock::time_point deadline, Match&& match) {
    for (;;) {
      while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        if (match(event)) return event;
        serve(event);
      }
      auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(display()), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    }
  }

  // A server time for taking the selection: ICCCM asks for a real one, which a change to a
  // property of our own window reports back.
  std::optional<Time> server_time() {
    XChangeProperty(display(), window, atoms->stamp, atoms->stamp, 8, PropModeAppend, nullptr, 0);
    auto event = wait_for(Clock::now() + CLIPBOARD_READ_TIMEOUT, [&](XEvent const& e) {
      return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == atoms->stamp;
    });
    if (!event) return std::nullopt;
    return event->xproperty.time;
  }

  // ---- ownership --------------------------------------------------------------------------

  bool take(Command& command) {
    auto const time = server_time();
    if (!time) return false;
    XSetSelectionOwner(display(), atoms->clipboard, window, *time);
    if (XGetSelectionOwner(display(), atoms->clipboard) != window || x->take_errors()) return false;
    owned_text.clear();
    owned_text.append(command.text.bytes());
    owned = true;
    owned_secret = command.secret;
    owned_time = *time;
    last_digest = digest_of(owned_text.bytes());
    has_last = true;
    return true;
  }

  // Synced rather than only flushed, here and in clear(): the call that asked for it returns
  // once the X server has let go of the selection, so a program that asks the very next moment
  // finds the clipboard empty, not our window still owning it.
  void release() {
    if (owned && XGetSelectionOwner(display(), atoms->clipboard) == window)
      XSetSelectionOwner(display(), atoms->clipboard, None, owned_time);
    XSync(display(), False);
    x->take_errors();
    give_up_ownership_record();
  }

  SecretBuffer<32> digest_of(std::span<uint8_t const> text) const {
    SecretBuffer<32> digest;
    crypto_generichash(digest.data(), digest.size(), text.data(), text.size(), digest_key.data(), digest_key.size());
    return digest;
  }

  // Empties the clipboard when it still holds what we put there: our own selection is given
  // up; another program's is ended only when it serves that same text (a clipboard manager
  // keeps copies and serves them once we have let go). The time stamp is taken before the text
  // is read, and the X server ignores a release stamped before the selection's last change, so
  // a text the person copies meanwhile is never cleared.
  void clear() {
    if (owned && XGetSelectionOwner(display(), atoms->clipboard) == window) {
      release();
      has_last = false;
      return;
    }
    give_up_ownership_record();
    if (!has_last) return;
    auto const time = server_time();
    if (!time) return;
    WipedBuffer text;
    ClipboardRead const got = read(text);
    if (got == ClipboardRead::Failed) return;  // asked again at the next clear
    has_last = false;
    if (got != ClipboardRead::Text) return;
    SecretBuffer<32> const seen = digest_of(text.bytes());
    if (sodium_memcmp(seen.data(), last_digest.data(), seen.size()) != 0) return;
    XSetSelectionOwner(display(), atoms->clipboard, None, *time);
    XSync(display(), False);
    x->take_errors();
  }

  // ---- answering other programs -----------------------------------------------------------

  // The text's length when the answer put the text itself on the requestor's property.
  struct Answered {
    bool ok = false;
    std::optional<std::size_t> text_size;
  };

  Answered answer(XSelectionRequestEvent const& request, Atom property) {
    Atom const target = request.target;
    Display* d = display();
    Answered done{true, std::nullopt};
    auto put_text = [&](Atom type, std::span<uint8_t const> bytes) {
      XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace, bytes.data(),
                      static_cast<int>(bytes.size()));
      done.text_size = bytes.size();
    };
    if (target == atoms->targets) {
      std::vector<Atom> offered = {atoms->targets, atoms->timestamp, atoms->utf8, atoms->text, atoms->text_plain};
      if (fits_latin1(owned_text.bytes())) offered.push_back(atoms->string);
      if (owned_secret) offered.push_back(atoms->hint);
      x11::set_atoms(d, request.requestor, property, offered);
      return done;
    }
    if (target == atoms->timestamp) {
      long const stamp[] = {static_cast<long>(owned_time)};
      x11::set_longs(d, request.requestor, property, XA_INTEGER, stamp);
      return done;
    }
    if (target == atoms->utf8 || target == atoms->text) {
      put_text(atoms->utf8, owned_text.bytes());
      return done;
    }
    if (target == atoms->text_plain) {
      put_text(atoms->text_plain, owned_text.bytes());
      return done;
    }
    if (target == atoms->string) {
      WipedBuffer latin1;
      if (!fits_latin1(owned_text.bytes()) || !to_latin1(owned_text.bytes(), latin1)) return {};
      put_text(XA_STRING, latin1.bytes());
      return done;
    }
    if (target == atoms->hint && owned_secret) {
      put_text(atoms->hint, bytes_of("secret"));
      done.text_size.reset();  // the hint, not the text
      return done;
    }
    return {};  // MULTIPLE and everything else is refused
  }

  void serve_request(XSelectionRequestEvent const& request) {
    // A request stamped before we took the selection is about an earlier owner's text.
    bool const ours = owned && request.owner == window && request.selection == atoms->clipboard &&
                      (request.time == CurrentTime || request.time >= owned_time);
    // Very old programs name no property; the target's name serves then.
    Atom const property = request.property != None ? request.property : request.target;
    // Xlib's output buffer is empty now, so the answer's requests are written from its start.
    XFlush(display());
    Answered const answered = ours ? answer(request, property) : Answered{};
    bool const answered_ok = answered.ok;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = answered_ok ? property : None;
    reply.xselection.time = request.time;
    XSendEvent(display(), request.requestor, False, NoEventMask, &reply);
    XFlush(display());
    if (answered.text_size && owned_secret) overwrite_sent_text(*answered.text_size);
    x->take_errors();  // the asking window may be gone already
  }

  // Xlib keeps a request in its output buffer after sending it, until later requests are written
  // over it: the one that served a secret would stay there in plain for as long as the
  // connection is quiet, after Lock too. A request of the same size, of zeros, to our own
  // window, is written over exactly those bytes.
  void overwrite_sent_text(std::size_t size) {
    std::vector<uint8_t> const zeros(size);
    XChangeProperty(display(), window, atoms->scratch, XA_STRING, 8, PropModeReplace, zeros.data(),
                    static_cast<int>(zeros.size()));
    XDeleteProperty(display(), window, atoms->scratch);
    XFlush(display());
  }

  void serve(XEvent const& event) {
    if (event.type == SelectionRequest) {
      serve_request(event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.window == window &&
               event.xselectionclear.selection == atoms->clipboard) {
      give_up_ownership_record();  // another program copied; our text goes at once
    }
  }

  // ---- reading another owner's text ---------------------------------------------------------

  // What one read of the reply property gave: its type and format, and how many bytes of it
  // were appended to the buffer (none for an INCR announcement, whose value is only a size).
  struct Piece {
    Atom type = None;
    int format = 0;
    std::size_t size = 0;
  };

  // Reads the reply property's whole value (deleting it, which also asks an INCR sender for
  // the next piece) straight into the buffer, growing it up to CLIPBOARD_MAX_READ. None when it
  // cannot be read, is not 8-bit text, or does not fit. Xlib's reply buffer is wiped before it
  // is freed.
  std::optional<Piece> take_piece(WipedBuffer& out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::size_t const room = CLIPBOARD_MAX_READ - out.size();
    long const longs = static_cast<long>(room / 4 + 1);
    int const status = XGetWindowProperty(display(), window, atoms->property, 0, longs, True, AnyPropertyType, &type,
                                          &format, &items, &after, &data);
    bool const failed = x->sync_failed();
    std::size_t const unit = format == 32 ? sizeof(long) : format == 16 ? 2 : 1;
    std::size_t const size = data != nullptr ? items * unit : 0;
    std::optional<Piece> piece;
    if (status == Success && !failed && after == 0) {
      if (type == atoms->incr) {
        piece = Piece{type, format, 0};
      } else if (format == 8 && size <= room) {
        std::size_t const needed = out.size() + size;
        bool const fits = needed <= out.capacity() ||
                          out.reserve(std::min(CLIPBOARD_MAX_READ, std::max(needed, out.capacity() * 2)));
        if (fits && out.append(std::span<uint8_t const>(data, size))) piece = Piece{type, format, size};
      }
    }
    if (data != nullptr) {
      secure_zero(data, size);
      XFree(data);
    }
    return piece;
  }

  bool receive(Clock::time_point deadline, WipedBuffer& out) {
    auto first = take_piece(out);
    if (!first) return false;
    if (first->type != atoms->incr) return true;
    // A large text comes in pieces: each new value of the property is the next piece, and an
    // empty one ends it.
    for (;;) {
      auto notify = wait_for(deadline, [&](XEvent const& e) {
        return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == atoms->property &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!notify) return false;
      auto piece = take_piece(out);
      if (!piece || piece->type == atoms->incr) return false;
      if (piece->size == 0) return true;
      deadline = Clock::now() + CLIPBOARD_READ_TIMEOUT;  // each piece gets its own time
    }
  }

  // Asks the owner for the text in one target: Text, Nothing (the owner has no such target),
  // or Failed; silent is set when the owner did not answer at all.
  ClipboardRead convert(Atom target, WipedBuffer& out, bool& silent) {
    XDeleteProperty(display(), window, atoms->property);
    XConvertSelection(display(), atoms->clipboard, target, atoms->property, window, CurrentTime);
    auto const deadline = Clock::now() + CLIPBOARD_READ_TIMEOUT;
    auto notify = wait_for(deadline, [&](XEvent const& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == atoms->clipboard;
    });
    silent = !notify;
    if (!notify) return ClipboardRead::Failed;
    if (notify->xselection.property == None) return ClipboardRead::Nothing;
    if (!receive(deadline, out)) {
      out.clear();
      return ClipboardRead::Failed;
    }
    if (target == XA_STRING) {
      WipedBuffer utf8;
      if (!latin1_to_utf8(out.bytes(), utf8)) return ClipboardRead::Failed;
      out = std::move(utf8);
    }
    return ClipboardRead::Text;
  }

  ClipboardRead read(WipedBuffer& out) {
    ::Window const owner = XGetSelectionOwner(display(), atoms->clipboard);
    if (owner == None) return ClipboardRead::Nothing;
    if (owner == window) {
      if (!owned) return ClipboardRead::Nothing;
      if (!out.reserve(owned_text.size())) return ClipboardRead::Failed;
      out.append(owned_text.bytes());
      return ClipboardRead::Text;
    }
    // A hung owner costs one wait, not one per read: the guard reads again and again while it
    // tries to clear, and the UI thread waits for each read.
    if (owner == silent_owner && Clock::now() - silent_since < CLIPBOARD_SILENT_OWNER_PAUSE) return ClipboardRead::Failed;
    bool silent = false;
    ClipboardRead got = convert(atoms->utf8, out, silent);
    if (got == ClipboardRead::Nothing) got = convert(XA_STRING, out, silent);
    if (silent) {
      silent_owner = owner;
      silent_since = Clock::now();
    }
    return got;
  }

  // ---- the loop -----------------------------------------------------------------------------

  void run(Command& command) {
    switch (command.kind) {
      case CommandKind::Set:
        command.taken = take(command);
        command.text.clear();
        break;
      case CommandKind::Get: command.read = read(command.text); break;
      case CommandKind::Clear: clear(); break;
      case CommandKind::Stop: release(); break;
    }
  }

  void loop() {
    for (;;) {
      while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        serve(event);
      }
      pollfd p[2] = {{ConnectionNumber(display()), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      ::poll(p, 2, -1);
      if ((p[1].revents & POLLIN) == 0) continue;
      uint64_t count = 0;
      [[maybe_unused]] auto ignored = ::read(wake_fd, &count, sizeof count);
      std::shared_ptr<Command> command;
      {
        std::lock_guard lock(mutex);
        command = std::move(waiting);
      }
      if (!command) continue;
      run(*command);
      bool const stop = command->kind == CommandKind::Stop;
      {
        std::lock_guard lock(mutex);
        command->done = true;
      }
      answered.notify_all();
      if (stop) return;
    }
  }

  // Hands a command to the serving thread and waits for it; false when no answer came in time.
  bool call(std::shared_ptr<Command> const& command) {
    {
      std::lock_guard lock(mutex);
      waiting = command;
    }
    uint64_t const one = 1;
    if (::write(wake_fd, &one, sizeof one) != sizeof one) return false;
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, CLIPBOARD_READ_TIMEOUT * 3, [&] { return command->done; });
  }
};

// ---- the calls ----------------------------------------------------------------------------

std::expected<std::unique_ptr<X11Clipboard>, ClipboardError> X11Clipboard::open() {
  auto server = std::make_unique<Server>();
  server->x = x11::Connection::open();
  if (!server->x) return std::unexpected(ClipboardError::NoDisplay);
  server->atoms.emplace(*server->x);
  if (!random_fill(os_random(), server->digest_key.span())) return std::unexpected(ClipboardError::NoRandomness);
  Display* d = server->display();
  // The selection's owner is never shown: an input-only window has no colours for anyone to change.
  server->window = XCreateWindow(d, server->x->root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  XSelectInput(d, server->window, PropertyChangeMask);
  if (server->x->sync_failed() || !server->owned_text.reserve(CLIPBOARD_MAX_TEXT))
    return std::unexpected(ClipboardError::NoDisplay);
  server->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wake_fd < 0) return std::unexpected(ClipboardError::NoThread);
  try {
    server->thread = std::thread([s = server.get()] { s->loop(); });
  } catch (std::system_error const&) {
    return std::unexpected(ClipboardError::NoThread);
  }
  std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard());
  clipboard->server_ = std::move(server);
  return clipboard;
}

X11Clipboard::~X11Clipboard() {
  if (!server_ || !server_->thread.joinable()) return;
  auto stop = std::make_shared<Command>();
  stop->kind = CommandKind::Stop;
  server_->call(stop);
  server_->thread.join();
}

bool X11Clipboard::set_text(std::string_view text, bool secret) {
  if (text.size() > CLIPBOARD_MAX_TEXT) return false;
  auto command = std::make_shared<Command>();
  command->kind = CommandKind::Set;
  command->secret = secret;
  if (!command->text.reserve(CLIPBOARD_MAX_TEXT)) return false;
  command->text.append(bytes_of(text));
  if (!server_->call(command)) return false;
  std::lock_guard lock(server_->mutex);
  return command->taken;
}

ClipboardRead X11Clipboard::get_text(ClipboardTextSink sink) {
  auto command = std::make_shared<Command>();
  command->kind = CommandKind::Get;
  if (!server_->call(command)) return ClipboardRead::Failed;
  if (command->read == ClipboardRead::Text) sink.take(sink.context, command->text.bytes());
  return command->read;  // the text is wiped with the command
}

void X11Clipboard::clear() {
  auto command = std::make_shared<Command>();
  command->kind = CommandKind::Clear;
  server_->call(command);
}

uint64_t X11Clipboard::native_window() const { return server_->window; }

Clipboard X11Clipboard::record() {
  return Clipboard{
      [](void* self, std::string_view text, bool secret) { return static_cast<X11Clipboard*>(self)->set_text(text, secret); },
      [](void* self, ClipboardTextSink sink) { return static_cast<X11Clipboard*>(self)->get_text(sink); },
      [](void* self) { static_cast<X11Clipboard*>(self)->clear(); },
      this,
  };
}

Clipboard no_clipboard() {
  return Clipboard{
      [](void*, std::string_view, bool) { return false; },
      [](void*, ClipboardTextSink) { return ClipboardRead::Nothing; },
      [](void*) {},
      nullptr,
  };
}

}  // namespace kelvane::platform::shell
