// Nobody but this process and the X server reads or writes the memory the frames and the screen
// read-back go through: no System V segment of ours is listed for another process to attach by
// its id, another user opens nothing of ours through /proc, and no other client of the display
// gets the server to write into the frame, or to write into the read-back so as to hide a decoy.
#include <gtest/gtest.h>

#include <X11/Xlib-xcb.h>
#include <X11/extensions/XRes.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvane/platform/shell/presenter.hpp"
#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

constexpr uid_t NOBODY = 65534;

// One row of /proc/sysvipc/shm.
struct Segment {
  int id = -1;
  unsigned mode = 0;
  pid_t creator = 0;
  pid_t last_attacher = 0;
};

std::vector<Segment> listed_segments() {
  std::ifstream file("/proc/sysvipc/shm");
  std::string line;
  std::getline(file, line);  // the heading
  std::vector<Segment> segments;
  while (std::getline(file, line)) {
    std::istringstream row(line);
    long long key = 0;
    unsigned long long size = 0;
    Segment s;
    row >> key >> s.id >> std::oct >> s.mode >> std::dec >> size >> s.creator >> s.last_attacher;
    if (row) segments.push_back(s);
  }
  return segments;
}

std::vector<Segment> segments_of(pid_t pid) {
  std::vector<Segment> ours;
  for (Segment const& s : listed_segments())
    if (s.creator == pid || s.last_attacher == pid) ours.push_back(s);
  return ours;
}

// The descriptors of a process that are memory from memfd_create, as /proc/<pid>/fd/<n> paths.
std::vector<std::string> memory_descriptors(pid_t pid) {
  std::vector<std::string> paths;
  std::error_code error;
  std::string const folder = "/proc/" + std::to_string(pid) + "/fd";
  for (auto const& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string().starts_with("/memfd:")) paths.push_back(entry.path());
  }
  return paths;
}

// The lines of a process's memory map that map memory from memfd_create named `name`.
std::vector<std::string> mapped_memory(pid_t pid, std::string const& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> lines;
  for (std::string line; std::getline(maps, line);)
    if (line.find("/memfd:" + name) != std::string::npos) lines.push_back(line);
  return lines;
}

pid_t server_pid(Display* display) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return credentials.pid;
}

class FramePrivacy : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto made = shell::create_window(*shell_, {.title = "frame", .logical_size = {320, 200}});
    ASSERT_TRUE(made.has_value());
    window_.emplace(std::move(*made));
    auto surface = shell::create_surface(*window_);
    ASSERT_TRUE(surface.has_value());
    surface_.emplace(std::move(*surface));
    drain(std::chrono::milliseconds(300));  // shown, exposed
    ASSERT_TRUE(shell::resize_surface(*surface_, shell::client_size(*window_)).has_value());
    // A frame no other memory of the machine holds by chance: a password on the screen.
    uint32_t word = 0x2545F491u;
    for (uint32_t& pixel : surface_->pixels()) {
      word ^= word << 13;
      word ^= word >> 17;
      word ^= word << 5;
      pixel = word & 0xFFFFFFu;
    }
    ASSERT_TRUE(shell::present(*surface_).has_value());
  }
  void TearDown() override {
    surface_.reset();
    window_.reset();
    ShellTest::TearDown();
  }

  // A read-back over the whole window, as a press on the owner's controls makes.
  void read_back() {
    shell::Size const size = surface_->size();
    EXPECT_TRUE((shell::screen_seen(*shell_, *window_, *surface_, {0, 0, size.width, size.height}) == shell::Seen::AsDrawn));
  }

  std::optional<shell::Window> window_;
  std::optional<shell::Surface> surface_;
};

// SDL2's window surface is a segment of mode 0777 that any user attaches by its id; the read-back's
// own was 0600 and removed at once, but listed (and attachable by a process of the same user) while
// held. Now no System V segment of ours exists: the server maps the frame's memory read-only, from
// a descriptor, and a read-back's pixels come over the socket.
TEST_F(FramePrivacy, NoSegmentOfOursIsListed) {
  pid_t const server = server_pid(x_.display);
  ASSERT_GT(server, 0);
  auto const check = [&](char const* when, std::size_t images) {
    SCOPED_TRACE(when);
    for (Segment const& s : segments_of(::getpid()))
      ADD_FAILURE() << "segment " << s.id << " (mode " << std::oct << s.mode << ") is listed";
    // Memory of an older read-back's would be let go by the last request of its batch, which the
    // server may carry out a moment after it answered the reading.
    std::vector<std::string> held = mapped_memory(server, "kelvane-image");
    for (auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         held.size() != images && std::chrono::steady_clock::now() < until;
         held = mapped_memory(server, "kelvane-image"))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(held.size(), images);
    EXPECT_EQ(std::ranges::count_if(held, [](std::string const& line) { return line.find(" r--s ") != std::string::npos; }),
              1)
        << "the server should map the frame's memory, read-only";
  };
  check("while the window shows a frame", 1);
  read_back();
  // A read-back hands the server no memory of ours to write.
  check("after a read-back", 1);
}

// What the child of AnotherUserReadsNoFrame reached, as its exit code.
enum Reached : int { Nothing = 0, NotNobody = 10, OurSegment, OurDescriptorList, OurMemoryDescriptor, OurMemory };

char const* reached_text(int code) {
  switch (code) {
    case Nothing: return "nothing";
    case NotNobody: return "the child could not become nobody";
    case OurSegment: return "a segment of ours was attached";
    case OurDescriptorList: return "our descriptors were listed";
    case OurMemoryDescriptor: return "our image memory was opened";
    case OurMemory: return "our memory was read";
    default: return "the child ended otherwise";
  }
}

// Another user of the machine (an agent run apart, as the README advises) tries every way to the
// frame: the segments of ours listed in /proc/sysvipc/shm, and our memory through /proc.
TEST_F(FramePrivacy, AnotherUserReadsNoFrame) {
  read_back();
  pid_t const parent = ::getpid();
  std::vector<std::string> const descriptors = memory_descriptors(parent);
  EXPECT_GE(descriptors.size(), 1u) << "the frame's memory should be a descriptor of ours";
  std::vector<int> segment_ids;
  for (Segment const& s : segments_of(parent)) segment_ids.push_back(s.id);
  std::string const folder = "/proc/" + std::to_string(parent) + "/fd";
  std::string const mem = "/proc/" + std::to_string(parent) + "/mem";
  auto const frame_at = static_cast<off_t>(reinterpret_cast<uintptr_t>(surface_->pixels().data()));

  // The child makes only system calls, over what the parent prepared: another thread of the
  // parent may have held the allocator's lock at the fork.
  pid_t const child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
      ::_exit(NotNobody);
    for (int id : segment_ids)
      if (::shmat(id, nullptr, SHM_RDONLY) != reinterpret_cast<void*>(-1)) ::_exit(OurSegment);
    if (::open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0) ::_exit(OurDescriptorList);
    for (std::string const& path : descriptors)
      if (::open(path.c_str(), O_RDONLY) >= 0) ::_exit(OurMemoryDescriptor);
    int const fd = ::open(mem.c_str(), O_RDONLY);
    uint32_t first = 0;
    if (fd >= 0 && ::pread(fd, &first, sizeof first, frame_at) == static_cast<ssize_t>(sizeof first)) ::_exit(OurMemory);
    ::_exit(Nothing);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), Nothing) << reached_text(WEXITSTATUS(status));
}

// The segments our connections hold, as another client of the display finds them: it names every
// id they may have given one and asks the server to write a pixel of its own there. The frame's
// refuses (BadAccess); one the server may write takes the pixel.
struct NamedSegments {
  std::vector<uint32_t> refused;
  std::vector<uint32_t> writable;
};

NamedSegments name_our_segments(Display* d) {
  xcb_connection_t* const c = XGetXCBConnection(d);
  Pixmap const pixel = XCreatePixmap(d, DefaultRootWindow(d), 1, 1, static_cast<unsigned>(DefaultDepth(d, 0)));
  XResClientIdSpec all{None, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  int clients_count = 0;
  XResClient* clients = nullptr;
  NamedSegments named;
  if (XResQueryClientIds(d, 1, &all, &count, &ids) != Success) return named;
  if (XResQueryClients(d, &clients_count, &clients) != 0) {
    for (long i = 0; i < count; ++i) {
      if (XResGetClientPid(&ids[i]) != ::getpid()) continue;
      XID const base = ids[i].spec.client;
      for (int j = 0; j < clients_count; ++j) {
        if (clients[j].resource_base != base) continue;
        std::vector<std::pair<uint32_t, xcb_shm_get_image_cookie_t>> asked;
        for (XID id = base + 1; id < base + 4096 && id <= (base | clients[j].resource_mask); ++id)
          asked.emplace_back(id, xcb_shm_get_image(c, static_cast<xcb_drawable_t>(pixel), 0, 0, 1, 1, ~0u,
                                                   XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_shm_seg_t>(id), 0));
        for (auto const& [id, cookie] : asked) {
          xcb_generic_error_t* error = nullptr;
          void* reply = xcb_shm_get_image_reply(c, cookie, &error);
          if (reply != nullptr) named.writable.push_back(id);
          if (error != nullptr && error->error_code == BadAccess) named.refused.push_back(id);
          std::free(reply);
          std::free(error);
        }
      }
    }
    XFree(clients);
  }
  XResClientIdsDestroy(count, ids);
  XFreePixmap(d, pixel);
  XSync(d, False);
  return named;
}

// The server writes into whichever segment a client names, its own or another client's. Another
// program of the session finds ours: the frame's refuses its writes (else it could paint into the
// very frame the screen is compared with). The read-back's memory, which the server must write,
// would take them; so the program covers the window with a decoy and keeps having the server write
// the window's true pixels into whatever it finds, to land between the server's read of the screen
// and our look at it. None lands there: a read-back's pixels come over our own connection, so
// another program finds no memory of ours it may write, and whatever it names the decoy is seen.
TEST_F(FramePrivacy, AProgramWritingIntoOurMemoryHidesNoDecoy) {
  read_back();
  std::vector<uint32_t> const frame_before(surface_->pixels().begin(), surface_->pixels().end());
  NamedSegments const named = name_our_segments(x_.display);
  EXPECT_EQ(named.refused.size(), 1u) << "the frame's memory should refuse another client's writes";
  EXPECT_TRUE(named.writable.empty()) << "the read-back's memory is named to the server outside a reading";
  EXPECT_TRUE(std::ranges::equal(surface_->pixels(), frame_before)) << "another client wrote into the frame";

  // The true pixels, as the program took them before it covered the window.
  shell::Size const size = surface_->size();
  Display* const d = x_.display;
  Pixmap const truth = XCreatePixmap(d, DefaultRootWindow(d), static_cast<unsigned>(size.width),
                                     static_cast<unsigned>(size.height), static_cast<unsigned>(DefaultDepth(d, 0)));
  XImage* const image = XCreateImage(d, DefaultVisual(d, 0), static_cast<unsigned>(DefaultDepth(d, 0)), ZPixmap, 0,
                                     reinterpret_cast<char*>(surface_->pixels().data()),
                                     static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), 32, 0);
  GC const gc = XCreateGC(d, truth, 0, nullptr);
  XPutImage(d, truth, gc, image, 0, 0, 0, 0, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
  image->data = nullptr;
  XDestroyImage(image);
  auto const [left, top] = screen_position(*window_);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0x2E7D32;
  Window const decoy = XCreateWindow(d, DefaultRootWindow(d), left + 40, top + 40, 60, 20, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, decoy);
  XSync(d, False);

  std::atomic<bool> stop{false};
  std::string const display_name = server_->display_name();
  std::optional<uint32_t> const target =
      named.writable.empty() ? std::nullopt : std::optional<uint32_t>(named.writable[0]);
  std::thread writer([&] {
    if (!target) return;
    Display* const own = XOpenDisplay(display_name.c_str());
    if (own == nullptr) return;
    xcb_connection_t* const c = XGetXCBConnection(own);
    while (!stop.load()) {
      for (int i = 0; i < 16; ++i)
        xcb_discard_reply(c, xcb_shm_get_image_unchecked(c, static_cast<xcb_drawable_t>(truth), 0, 0,
                                                          static_cast<uint16_t>(size.width),
                                                          static_cast<uint16_t>(size.height), ~0u,
                                                          XCB_IMAGE_FORMAT_Z_PIXMAP, *target, 0)
                                  .sequence);
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    XCloseDisplay(own);
  });
  int hidden = 0;
  for (int i = 0; i < 40; ++i)
    if ((shell::screen_seen(*shell_, *window_, *surface_, {0, 0, size.width, size.height}) == shell::Seen::AsDrawn)) ++hidden;
  stop = true;
  writer.join();
  XDestroyWindow(d, decoy);
  XFreeGC(d, gc);
  XFreePixmap(d, truth);
  XSync(d, False);
  EXPECT_EQ(hidden, 0) << "the decoy went unseen in " << hidden << " of 40 read-backs";
}

}  // namespace
}  // namespace kelvane::support
