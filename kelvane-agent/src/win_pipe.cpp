#include "kelvane/agent/win_pipe.hpp"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <utility>

#include "kelvane/agent/proto_frame.hpp"

namespace kelvane::win {

namespace {

struct ConnectionStart {
  platform::File connection;
  SharedHandler handler;
  uint32_t client_pid;
};

void* connection_thread(void* argument) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(argument));
  serve_connection(std::move(start->connection), std::move(start->handler), start->client_pid);
  return nullptr;
}

// A detached thread with a stack of its own size; on failure the connection is closed here.
int start_connection_thread(platform::LocalPeer peer, SharedHandler handler) {
  auto start = std::make_unique<ConnectionStart>(
      ConnectionStart{std::move(peer.connection), std::move(handler), peer.pid});
  pthread_attr_t attributes;
  int code = ::pthread_attr_init(&attributes);
  if (code != 0) return code;
  code = ::pthread_attr_setstacksize(&attributes, CONNECTION_STACK_BYTES);
  if (code == 0) code = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (code == 0) code = ::pthread_create(&thread, &attributes, &connection_thread, start.get());
  ::pthread_attr_destroy(&attributes);
  if (code == 0) start.release();  // the thread owns it now
  return code;
}

}  // namespace

void serve_connection(platform::File connection, SharedHandler handler, uint32_t client_pid) {
  for (;;) {
    auto request = proto::read_frame(connection.fd());
    if (!request || !*request) break;
    std::string reply = (*handler)(std::move(**request), client_pid);
    if (reply.size() > proto::MAX_FRAME) break;
    if (!proto::write_frame(connection.fd(), reply)) break;
  }
  // The connection closes when `connection` goes; the handler reference is dropped with it.
}

platform::SocketError serve_listener(platform::LocalListener const& listener, SharedHandler const& handler) {
  for (;;) {
    auto peer = platform::accept_local_peer(listener);
    if (!peer) return peer.error();
    if (int code = start_connection_thread(std::move(*peer), handler); code != 0)
      return platform::SocketError{platform::SocketOp::Thread, code};
  }
}

platform::SocketError serve_pipe(std::filesystem::path const& socket_path, SharedHandler handler) {
  // Replies go out with MSG_NOSIGNAL already; this keeps any other write to a closed peer from
  // ending the desktop.
  std::signal(SIGPIPE, SIG_IGN);
  auto listener = platform::listen_local_socket(socket_path);
  if (!listener) return listener.error();
  return serve_listener(*listener, handler);
}

platform::SocketError serve_agent_pipe(std::filesystem::path const& data_folder, SharedHandler handler) {
  return serve_pipe(platform::agent_socket_path(data_folder), std::move(handler));
}

}  // namespace kelvane::win
