// Other programs on the clipboard, as the clipboard tests need them: one that asks the owner
// for a target and reads the answer, and one that owns the clipboard with its own text on its
// own connection and thread.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvane::support {

inline Atom atom(Display* d, char const* name) { return XInternAtom(d, name, False); }

struct SelectionAnswer {
  Atom type = None;
  int format = 0;
  std::string bytes;  // for format 32, one C long per item
};

// Waits for an event of the window that the predicate takes, up to two seconds.
template <class Match>
std::optional<XEvent> next_event(Display* d, Match&& match, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (match(event)) return event;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, 20);
  }
  return std::nullopt;
}

// Asks the CLIPBOARD owner for one target, as any program would; none when the owner refused
// or did not answer.
inline std::optional<SelectionAnswer> ask_clipboard(Display* d, char const* target_name) {
  Window const window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom const property = atom(d, "KELVANE_TEST_ANSWER");
  XConvertSelection(d, atom(d, "CLIPBOARD"), atom(d, target_name), property, window, CurrentTime);
  XFlush(d);
  auto const notify = next_event(d, [&](XEvent const& e) { return e.type == SelectionNotify && e.xselection.requestor == window; });
  std::optional<SelectionAnswer> answer;
  if (notify && notify->xselection.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after, &data);
    answer = SelectionAnswer{type, format, {}};
    std::size_t const unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data != nullptr) {
      answer->bytes.assign(reinterpret_cast<char const*>(data), items * unit);
      XFree(data);
    }
  }
  XDestroyWindow(d, window);
  XFlush(d);
  return answer;
}

// Whether another program, in a process of its own (so that no copy of the text it reads stays in
// this one), finds exactly `text` on the clipboard of the display in DISPLAY. `pump` runs while
// it waits, so that the clipboard's owner in this process can answer; false after 20 s.
template <class Pump>
bool another_process_reads_clipboard(std::string_view text, Pump&& pump) {
  pid_t const child = ::fork();
  if (child == 0) {
    Display* display = XOpenDisplay(nullptr);
    auto answer = display != nullptr ? ask_clipboard(display, "UTF8_STRING") : std::nullopt;
    ::_exit(answer && answer->bytes == text ? 0 : 1);
  }
  if (child < 0) return false;
  int status = 0;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    pump();
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::vector<std::string> target_names(Display* d, SelectionAnswer const& answer) {
  std::vector<std::string> names;
  auto const* atoms = reinterpret_cast<long const*>(answer.bytes.data());
  for (std::size_t i = 0; i < answer.bytes.size() / sizeof(long); ++i) {
    char* name = XGetAtomName(d, static_cast<Atom>(atoms[i]));
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

// Another program that owns the CLIPBOARD with a text of its own, served on its own connection
// and thread. It offers the text in the targets it is given; with chunk set it sends the text
// in INCR pieces of that size; when silent it owns the clipboard but never answers.
class SelectionOwner {
 public:
  struct Options {
    std::string text;
    std::vector<std::string> targets = {"UTF8_STRING"};
    std::size_t chunk = 0;
    bool silent = false;
  };

  explicit SelectionOwner(Options options) : options_(std::move(options)) {
    d_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    // A real time stamp, as a well-behaved owner takes one.
    XChangeProperty(d_, window_, atom(d_, "KELVANE_TEST_STAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    auto stamp = next_event(d_, [&](XEvent const& e) { return e.type == PropertyNotify; });
    XSetSelectionOwner(d_, atom(d_, "CLIPBOARD"), window_, stamp ? stamp->xproperty.time : CurrentTime);
    XSync(d_, False);
    owns_ = XGetSelectionOwner(d_, atom(d_, "CLIPBOARD")) == window_;
    thread_ = std::thread([this] { serve(); });
  }
  ~SelectionOwner() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(d_);
  }

  bool owns() const { return owns_; }
  bool still_owner() const { return !lost_; }
  Window window() const { return window_; }

 private:
  void serve() {
    while (!stop_) {
      auto event = next_event(d_, [](XEvent const&) { return true; }, std::chrono::milliseconds(20));
      if (!event) continue;
      if (event->type == SelectionClear) lost_ = true;
      if (event->type == SelectionRequest && !options_.silent) answer(event->xselectionrequest);
    }
  }

  void answer(XSelectionRequestEvent const& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    char* name = XGetAtomName(d_, request.target);
    std::string const target = name;
    XFree(name);
    bool offered = false;
    for (auto const& t : options_.targets) offered = offered || t == target;
    if (offered && options_.chunk == 0) {
      XChangeProperty(d_, request.requestor, request.property, request.target, 8, PropModeReplace,
                      reinterpret_cast<unsigned char const*>(options_.text.data()), static_cast<int>(options_.text.size()));
      reply.xselection.property = request.property;
    } else if (offered) {
      long const size = static_cast<long>(options_.text.size());
      XSelectInput(d_, request.requestor, PropertyChangeMask);
      XChangeProperty(d_, request.requestor, request.property, atom(d_, "INCR"), 32, PropModeReplace,
                      reinterpret_cast<unsigned char const*>(&size), 1);
      reply.xselection.property = request.property;
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
    XFlush(d_);
    if (offered && options_.chunk > 0) send_pieces(request);
  }

  // Each time the reader deletes the property, the next piece; an empty piece ends it.
  void send_pieces(XSelectionRequestEvent const& request) {
    std::size_t at = 0;
    for (;;) {
      auto deleted = next_event(d_, [&](XEvent const& e) {
        return e.type == PropertyNotify && e.xproperty.window == request.requestor &&
               e.xproperty.atom == request.property && e.xproperty.state == PropertyDelete;
      });
      if (!deleted) return;
      std::size_t const n = std::min(options_.chunk, options_.text.size() - at);
      XChangeProperty(d_, request.requestor, request.property, request.target, 8, PropModeReplace,
                      reinterpret_cast<unsigned char const*>(options_.text.data() + at), static_cast<int>(n));
      XFlush(d_);
      at += n;
      if (n == 0) return;
    }
  }

  Options options_;
  Display* d_ = nullptr;
  Window window_ = None;
  bool owns_ = false;
  std::atomic<bool> lost_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kelvane::support
