// The recording of programs' input as its data connection brings it: framed by RECORD's layout,
// whatever the X server sends; each request it carries read alike in either form a client may
// send it in; and the shell's recording garbled the way a server garbles it
// under a flood of what it records (kelvane/support/x_relay.hpp), which the shell outlives by
// starting a new recording.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/record.h>

#include <bit>
#include <cstring>
#include <expected>
#include <optional>
#include <vector>

#include "../src/screen_watch/record_stream.hpp"
#include "../src/shell_state.hpp"
#include "kelvane/support/child_process.hpp"
#include "kelvane/support/record_attacks.hpp"
#include "kelvane/support/x_relay.hpp"
#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

namespace rs = platform::shell::record_stream;

using Bytes = std::vector<uint8_t>;

constexpr uint16_t SEQUENCE = 1;  // of the enabling request
constexpr uint32_t CLIENT = 0x00a00000;
constexpr uint8_t XTEST = 132;

void put16(Bytes& b, std::size_t at, uint16_t value, bool swapped = false) {
  if (swapped) value = std::byteswap(value);
  std::memcpy(&b[at], &value, sizeof value);
}
void put32(Bytes& b, std::size_t at, uint32_t value, bool swapped = false) {
  if (swapped) value = std::byteswap(value);
  std::memcpy(&b[at], &value, sizeof value);
}

Bytes first(Bytes const& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (Bytes const& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A reply of the recording: its header, then the data as given.
Bytes reply(uint8_t category, Bytes const& data, uint16_t sequence = SEQUENCE, bool swapped = false) {
  Bytes out(32);
  out[0] = X_Reply;
  out[1] = category;
  put16(out, 2, sequence);
  put32(out, 4, static_cast<uint32_t>(data.size() / 4));
  out[8] = XRecordFromClientTime;
  out[9] = swapped ? 1 : 0;
  put32(out, 12, CLIENT);
  put32(out, 16, 5000);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A request as the recording carries it, after the server's time of it.
Bytes element(Bytes const& request) {
  Bytes out(4);
  put32(out, 0, 7000);
  out.insert(out.end(), request.begin(), request.end());
  return out;
}

// XTEST's FakeInput, 9 words, from a client of either byte order.
Bytes fake_input(bool swapped = false) {
  Bytes out(36);
  out[0] = XTEST;
  out[1] = 2;
  put16(out, 2, 9, swapped);
  out[4] = ButtonPress;
  out[5] = 1;
  return out;
}

// NoOperation sent through BIG-REQUESTS: a length of 0, then the whole one.
Bytes long_no_operation() {
  Bytes out(12);
  out[0] = X_NoOperation;
  put32(out, 4, 3);
  return out;
}

Bytes packet(uint8_t type, uint16_t sequence) {
  Bytes out(32);
  out[0] = type;
  put16(out, 2, sequence);
  return out;
}

struct Taken {
  std::vector<uint8_t> categories;
  std::vector<std::size_t> sizes;
};

TEST(RecordStream, FramesWhatTheServerSends) {
  Bytes const pressed = reply(XRecordFromClient, element(fake_input()));
  struct Case {
    char const* what;
    std::vector<Bytes> reads;
    std::vector<uint8_t> categories;  // of the elements handed on
    std::vector<std::size_t> sizes;   // of their data
    std::optional<rs::Fault> fault;
    std::size_t left = 0;  // bytes kept for the next read
  } const cases[] = {
      {"the start, a press and the end, in one read",
       {joined({reply(XRecordStartOfData, {}), pressed, reply(XRecordEndOfData, {})})},
       {XRecordStartOfData, XRecordFromClient, XRecordEndOfData},
       {0, 36, 0},
       std::nullopt},
      {"two requests in one reply",
       {reply(XRecordFromClient, joined({element(fake_input()), element({X_NoOperation, 0, 1, 0})}))},
       {XRecordFromClient, XRecordFromClient}, {36, 4}, std::nullopt},
      // The socket hands over what it has; the rest of a reply comes with the next read.
      {"a reply split between reads", {first(pressed, 50), Bytes(pressed.begin() + 50, pressed.end())},
       {XRecordFromClient}, {36}, std::nullopt},
      {"a reply not yet whole", {first(pressed, 50)}, {}, {}, std::nullopt, 50},
      {"a request through BIG-REQUESTS", {reply(XRecordFromClient, element(long_no_operation()))},
       {XRecordFromClient}, {12}, std::nullopt},
      {"a request of a client of the other byte order",
       {reply(XRecordFromClient, element(fake_input(true)), SEQUENCE, true)}, {XRecordFromClient}, {36}, std::nullopt},
      // Every client hears of a new keyboard mapping, XTEST's keyboard taking over makes one.
      {"the keyboard mapping notice, before and after the enabling",
       {joined({packet(MappingNotify, SEQUENCE - 1), reply(XRecordStartOfData, {}), packet(MappingNotify, SEQUENCE)})},
       {XRecordStartOfData}, {0}, std::nullopt},
      {"a client gone", {reply(XRecordClientDied, {})}, {XRecordClientDied}, {0}, std::nullopt},
      // What the server sends garbled.
      {"an event the recording never gets",
       {joined({reply(XRecordStartOfData, {}), packet(KeyPress, SEQUENCE + 7)})}, {XRecordStartOfData}, {0},
       rs::Fault::Garbled},
      {"a reply to a request the connection never made",
       {reply(XRecordFromClient, element(fake_input()), SEQUENCE + 7)}, {}, {}, rs::Fault::Garbled},
      {"a request longer than its reply", {reply(XRecordFromClient, first(element(fake_input()), 24))}, {}, {},
       rs::Fault::Garbled},
      {"a category RECORD has not", {reply(9, {})}, {}, {}, rs::Fault::Garbled},
      {"the start of the data with data", {reply(XRecordStartOfData, element(fake_input()))}, {}, {},
       rs::Fault::Garbled},
      {"a length no reply of the recording reaches, before its data came",
       {[] {
         Bytes header = reply(XRecordFromClient, {});
         put32(header, 4, 0x40000000);
         return header;
       }()},
       {}, {}, rs::Fault::Garbled},
      {"an error answering the enabling request", {packet(X_Error, SEQUENCE)}, {}, {}, rs::Fault::Refused},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Taken taken;
    rs::Taker const taker{[](void* context, rs::Datum const& d) {
                            auto& t = *static_cast<Taken*>(context);
                            t.categories.push_back(d.category);
                            t.sizes.push_back(d.data.size());
                          },
                          &taken};
    Bytes unread;
    std::expected<void, rs::Fault> outcome;
    for (Bytes const& read : c.reads) {
      unread.insert(unread.end(), read.begin(), read.end());
      outcome = rs::frame(unread, SEQUENCE, taker);
      if (!outcome) break;
    }
    EXPECT_EQ(taken.categories, c.categories);
    EXPECT_EQ(taken.sizes, c.sizes);
    EXPECT_EQ(outcome.has_value() ? std::nullopt : std::optional(outcome.error()), c.fault);
    if (!c.fault) {
      EXPECT_EQ(unread.size(), c.left);
    }
  }
}

// A request as a client of the given byte order sends it: its opcodes, a length in words, and
// the fields after the header at their plain offsets.
struct Field {
  std::size_t at;
  uint32_t value;
  std::size_t size;  // 1 or 4
};
Bytes plain_request(uint8_t major, uint8_t minor, std::size_t bytes, std::initializer_list<Field> fields,
                    bool swapped) {
  Bytes out(bytes);
  out[0] = major;
  out[1] = minor;
  put16(out, 2, static_cast<uint16_t>(bytes / 4), swapped);
  for (Field const& f : fields) {
    if (f.size == 1)
      out[f.at] = static_cast<uint8_t>(f.value);
    else
      put32(out, f.at, f.value, swapped);
  }
  return out;
}

// The same request in BIG-REQUESTS' form: a length of 0, the length in words (one more) as 32
// bits, then every field after the header 4 bytes further on.
Bytes big_request(Bytes const& plain, bool swapped) {
  Bytes out(plain.begin(), plain.begin() + 4);
  put16(out, 2, 0, swapped);
  out.resize(8);
  put32(out, 4, static_cast<uint32_t>(plain.size() / 4 + 1), swapped);
  out.insert(out.end(), plain.begin() + 4, plain.end());
  return out;
}

// Each request the recording reads, sent plain and through BIG-REQUESTS, by a client of our byte
// order and of the other: what the recording takes from it is the same. A request's fields lie 4
// bytes later in the long form, so a grab that confines the pointer, with its mask and modes 0,
// read at the plain offsets, confined nothing, and XTEST's fake press read nothing.
TEST(RecordStream, EachRequestIsReadAlikeInEitherForm) {
  using platform::shell::RecordWatch;
  constexpr uint8_t XINPUT = 131;
  constexpr int XINPUT_FIRST_EVENT = 66;
  constexpr uint32_t SERVER_TIME = 7000;
  constexpr uint32_t WINDOW = 0x00a00010;
  constexpr uint8_t DEVICE_BUTTON_PRESS = XINPUT_FIRST_EVENT + 3;
  constexpr uint8_t DEVICE_MOTION = XINPUT_FIRST_EVENT + 5;
  struct Taken {
    // The time each ring took, where one did.
    std::optional<uint32_t> move = std::nullopt;
    std::optional<uint32_t> button = std::nullopt;
    std::optional<uint32_t> key = std::nullopt;
    bool held = false;                          // the client holds the server after it
    uint64_t probes_seen = 0;
  };
  struct Case {
    char const* what;
    uint8_t major, minor;
    std::size_t bytes;
    std::initializer_list<Field> fields;
    bool held_before;
    Taken taken;
  } const cases[] = {
      {"the probe's NoOperation", X_NoOperation, 0, 4, {}, false, {.probes_seen = 1}},
      {"GrabServer", X_GrabServer, 0, 4, {}, false, {.held = true}},
      {"UngrabServer", X_UngrabServer, 0, 4, {}, true, {.held = false}},
      {"WarpPointer", X_WarpPointer, 0, 24, {{4, None, 4}, {8, WINDOW, 4}}, false, {.move = SERVER_TIME}},
      {"a pointer grab confined to a window, its mask and modes 0", X_GrabPointer, 0, 24,
       {{4, WINDOW, 4}, {12, WINDOW, 4}}, false, {.move = SERVER_TIME}},
      {"a pointer grab confined to nothing", X_GrabPointer, 1, 24,
       {{4, WINDOW, 4}, {8, 0x0004, 4}, {10, GrabModeAsync, 1}, {11, GrabModeAsync, 1}}, false, {}},
      // A passive grab confined to a window warps the pointer into it when a press sets it off
      // (GrabButton's confineTo lies where GrabPointer's does).
      {"a button grab confined to a window, its mask and modes 0", X_GrabButton, 0, 24,
       {{4, WINDOW, 4}, {12, WINDOW, 4}, {20, 1, 1}}, false, {.move = SERVER_TIME}},
      {"a button grab confined to nothing", X_GrabButton, 1, 24,
       {{4, WINDOW, 4}, {8, 0x0004, 4}, {10, GrabModeAsync, 1}, {11, GrabModeAsync, 1}, {20, 1, 1}}, false, {}},
      {"XInput 2's warp", XINPUT, X_XIWarpPointer, 36, {{4, None, 4}, {8, WINDOW, 4}}, false, {.move = SERVER_TIME}},
      {"XTEST's button press, 20 ms late", XTEST, 2, 36, {{4, ButtonPress, 1}, {5, 1, 1}, {8, 20, 4}}, false,
       {.button = SERVER_TIME + 20}},
      {"XTEST's key press", XTEST, 2, 36, {{4, KeyPress, 1}, {5, 38, 1}}, false, {.key = SERVER_TIME}},
      {"XTEST's move", XTEST, 2, 36, {{4, MotionNotify, 1}, {24, 100, 4}}, false, {.move = SERVER_TIME}},
      {"XTEST's button press in a device's name", XTEST, 2, 36,
       {{4, DEVICE_BUTTON_PRESS, 1}, {5, 1, 1}, {35, 2, 1}}, false, {.button = SERVER_TIME}},
      {"XTEST's move in a device's name", XTEST, 2, 36, {{4, DEVICE_MOTION, 1}, {35, 2, 1}}, false,
       {.move = SERVER_TIME}},
  };
  auto latest = [](auto const& ring) -> std::optional<uint32_t> {
    if (ring.count == 0) return std::nullopt;
    return static_cast<uint32_t>(ring.times[(ring.next + ring.times.size() - 1) % ring.times.size()]);
  };
  for (auto const& c : cases) {
    for (bool const swapped : {false, true}) {
      for (bool const big : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (big ? ", through BIG-REQUESTS" : ", plain") +
                     (swapped ? ", from a client of the other byte order" : ""));
        Bytes const plain = plain_request(c.major, c.minor, c.bytes, c.fields, swapped);
        Bytes const request = big ? big_request(plain, swapped) : plain;
        RecordWatch r;
        r.xtest_opcode = XTEST;
        r.xinput_opcode = XINPUT;
        r.xinput_first_event = XINPUT_FIRST_EVENT;
        r.probe_base = CLIENT;
        r.probes_sent = 1;
        if (c.held_before) platform::shell::take_server_grab(r.holds, CLIENT, SERVER_TIME - 10);
        platform::shell::take_recorded(r, rs::Datum{XRecordFromClient, CLIENT, SERVER_TIME, swapped, request});
        EXPECT_EQ(latest(r.pointer_moves), c.taken.move);
        EXPECT_EQ(latest(r.button_presses), c.taken.button);
        EXPECT_EQ(latest(r.key_presses), c.taken.key);
        EXPECT_EQ(r.holds.holder.has_value(), c.taken.held);
        EXPECT_EQ(r.probes_seen, c.taken.probes_seen);
      }
    }
  }
}

// A recording started after another saw nothing in between: the pointer's place counts as moved by
// no one seen, as after a program's move, but it is kept apart from the moves the recording
// showed, so that a press refused for it says Kelvane could not check it, unless a program's move
// with no motion of the person's after it is what put the pointer there.
TEST(RecordStream, ANewStartIsNoProgramsMove) {
  using platform::shell::InputOriginWatch;
  constexpr uint32_t PRESS = 9000;
  struct Case {
    char const* what;
    std::initializer_list<uint32_t> starts;  // the first is the desktop's own
    std::initializer_list<uint32_t> warps;
    std::initializer_list<uint32_t> person;
    std::optional<uint32_t> unexplained;  // the latest move no motion of the person's explains
    bool unchecked;
  } const cases[] = {
      {"the first recording only", {1000}, {}, {1500}, std::nullopt, false},
      {"started anew while the hand rested", {1000, 5000}, {}, {1500}, 5000, true},
      {"started anew, then the person's move", {1000, 5000}, {}, {1500, 6000}, 5000, true},
      {"a warp after the new start", {1000, 5000}, {5500}, {1500}, 5500, false},
      {"a warp, then the new start, no move of the person's since", {1000, 5000}, {4000}, {1500}, 5000, false},
      {"a warp, the person's move, then the new start", {1000, 5000}, {4000}, {4500}, 5000, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    InputOriginWatch w;
    for (uint32_t const at : c.starts)
      platform::shell::take_recorded(w.record, rs::Datum{XRecordStartOfData, CLIENT, at, false, {}});
    for (uint32_t const at : c.warps) platform::shell::add_time(w.record.pointer_moves, at);
    for (uint32_t const at : c.person) platform::shell::add_time(w.person_moves, at);
    bool uncertain = false;
    std::optional<Time> const moved = platform::shell::latest_program_move(w, PRESS, uncertain);
    EXPECT_EQ(moved ? std::optional<uint32_t>(static_cast<uint32_t>(*moved)) : std::nullopt, c.unexplained);
    EXPECT_FALSE(uncertain);
    EXPECT_EQ(platform::shell::pointer_way_unchecked(w, PRESS), c.unchecked);
  }
}

// The shell on a display whose bytes pass through a relay to the test's server, which garbles the
// recording's data when told.
class GarbledRecording : public ShellTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why_not;
    relay_ = XRelay::start(server_->display_name(), why_not);
    ASSERT_TRUE(relay_) << why_not;
    display_env_.emplace("DISPLAY", relay_->display_name());
    open_shell();
  }
  void TearDown() override {
    ShellTest::TearDown();
    relay_.reset();
  }

  std::unique_ptr<XRelay> relay_;
};

// The X server garbles what it sends a recording client under a flood of the requests it records
// (x_relay.hpp). Whatever it sends, the shell goes on, and a new recording takes the garbled
// one's place, whole and alive.
TEST_F(GarbledRecording, IsStartedAnew) {
  struct Case {
    char const* how;
    XRelay::Garble garble;
  } const cases[] = {
      {"a packet the server never sent, ahead of every request", XRelay::Garble::ForeignPacket},
      {"the end of a reply lost", XRelay::Garble::LostTail},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(shell::presses_verifiable(*shell_)) << "the shell is not recording";
    int const garbled = relay_->garbled();
    int const let_go = relay_->garbled_closed();
    relay_->garble(c.garble);
    // Requests of ours, which every client's recording carries: replies to cut.
    ASSERT_TRUE(wait_for_state([&] {
      XNoOp(x_.display);
      XSync(x_.display, False);
      return relay_->garbled() > garbled;
    })) << "the relay garbled nothing";
    // The desktop asks at every tick; the garbled recording's connection is let go.
    EXPECT_TRUE(events_until([&] {
      (void)shell::presses_verifiable(*shell_);
      return relay_->garbled_closed() > let_go;
    })) << "the shell kept the garbled recording";
    EXPECT_TRUE(shell::presses_verifiable(*shell_)) << "no new recording took the garbled one's place";
    EXPECT_EQ(find_record_contexts(x_.display).size(), 1u);
  }
}

}  // namespace
}  // namespace kelvane::support
