// The watch of closed connections (close_watch.cpp), started by set_when_server_lost. Internal to
// the X11 connections.
#pragma once

namespace kelvane::platform::x11 {

// Starts the watch's thread, once; a connection found closed from then on ends the process
// through end_now.
void start_close_watch(void (*end_now)());

}  // namespace kelvane::platform::x11
