// What a program of the session learns of another process's connections to the display: X-Resource
// lists every client's range of resource ids and the process it belongs to, and any client may
// name any resource (change a GC, destroy a damage object) by its id. The tests' programs try the
// ids of each range one after another, as such a program would.
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <sys/types.h>

#include <vector>

namespace kelvane::support {

// Each connection the process holds, by its range of resource ids: its first id and the mask of
// the range. An id of the range names the connection to KillClient.
struct ClientRange {
  XID base;
  XID mask;
};
inline std::vector<ClientRange> clients_of_process(Display* display, pid_t pid) {
  std::vector<ClientRange> ranges;
  XResClient* clients = nullptr;
  int count = 0;
  if (XResQueryClients(display, &count, &clients) == 0) return ranges;
  XResClientIdSpec spec{0, XRES_CLIENT_ID_PID_MASK};
  long values_count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &values_count, &values) != Success) values_count = 0;
  for (int i = 0; i < count; ++i) {
    bool of_pid = false;
    for (long k = 0; k < values_count; ++k)
      of_pid = of_pid || ((values[k].spec.client & ~clients[i].resource_mask) == clients[i].resource_base &&
                          XResGetClientPid(&values[k]) == pid);
    if (of_pid) ranges.push_back({clients[i].resource_base, clients[i].resource_mask});
  }
  if (values != nullptr) XResClientIdsDestroy(values_count, values);
  XFree(clients);
  return ranges;
}

// How many resources the connection of the range holds: of one type, by the server's name of it
// ("DamageExt" for DAMAGE objects, which only a connection that watches the screen holds), or of
// any type.
inline unsigned resources_held(Display* display, ClientRange const& range, char const* type = nullptr) {
  int types = 0;
  XResType* held = nullptr;
  if (XResQueryClientResources(display, range.base, &types, &held) == 0) return 0;
  Atom const wanted = type != nullptr ? XInternAtom(display, type, False) : None;
  unsigned count = 0;
  for (int i = 0; i < types; ++i)
    if (type == nullptr || held[i].resource_type == wanted) count += held[i].count;
  XFree(held);
  return count;
}

// The first `per_range` ids of each range the process's connections hold (its resources lie
// there, from the first on).
inline std::vector<XID> ids_of_process(Display* display, pid_t pid, XID per_range = 16384) {
  std::vector<XID> ids;
  for (ClientRange const& range : clients_of_process(display, pid))
    for (XID n = 1; n < per_range && n <= range.mask; ++n) ids.push_back(range.base | n);
  return ids;
}

}  // namespace kelvane::support
