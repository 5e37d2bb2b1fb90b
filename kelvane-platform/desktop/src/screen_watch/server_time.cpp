// The X server's own time, as its events carry it: the SYNC extension's SERVERTIME counter. The
// watch of the screen stamps each look with it, so that a press (whose event carries the same
// clock) can be placed among the looks, and a change of the screen the server reported (DAMAGE
// stamps its events with that clock too) among the readings, whatever delay the desktop had in
// reading either.
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "../shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

using x11::Reply;

}  // namespace

std::optional<uint32_t> servertime_counter(xcb_connection_t* connection) {
  xcb_query_extension_reply_t const* extension = xcb_get_extension_data(connection, &xcb_sync_id);
  if (extension == nullptr || !extension->present) return std::nullopt;
  // A client names the version it speaks before its first request of the extension.
  Reply<xcb_sync_initialize_reply_t> const version(
      xcb_sync_initialize_reply(connection, xcb_sync_initialize(connection, 3, 1), nullptr));
  if (version == nullptr) return std::nullopt;
  Reply<xcb_sync_list_system_counters_reply_t> const list(
      xcb_sync_list_system_counters_reply(connection, xcb_sync_list_system_counters(connection), nullptr));
  if (list == nullptr) return std::nullopt;
  // Walked by hand within the reply's length: each counter is its id, resolution and name's
  // length (14 bytes), its name, and padding to four bytes.
  constexpr std::string_view NAME = "SERVERTIME";
  auto const* at = reinterpret_cast<uint8_t const*>(list.get() + 1);
  auto const* const end = reinterpret_cast<uint8_t const*>(list.get()) + 32 + std::size_t{list->length} * 4;
  for (uint32_t i = 0; i < list->counters_len && end - at >= 14; ++i) {
    uint32_t id = 0;
    uint16_t name_length = 0;
    std::memcpy(&id, at, sizeof id);
    std::memcpy(&name_length, at + 12, sizeof name_length);
    if (end - at < 14 + name_length) break;
    std::string_view const name(reinterpret_cast<char const*>(at + 14), name_length);
    if (name == NAME) return id;
    at += (14u + name_length + 3u) & ~3u;
  }
  return std::nullopt;
}

uint32_t ask_server_time(xcb_connection_t* connection, uint32_t counter) {
  return xcb_sync_query_counter(connection, counter).sequence;
}

std::optional<Time> server_time_answer(xcb_connection_t* connection, uint32_t sequence) {
  Reply<xcb_sync_query_counter_reply_t> const reply(
      xcb_sync_query_counter_reply(connection, xcb_sync_query_counter_cookie_t{sequence}, nullptr));
  if (reply == nullptr) return std::nullopt;
  // The server's 32-bit milliseconds, as every event carries them.
  return static_cast<Time>(reply->counter_value.lo);
}

}  // namespace kelvane::platform::shell
