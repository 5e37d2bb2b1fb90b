// A loopback HTTPS peer for tests of the HTTP client: it listens on 127.0.0.1 (a free port the
// system picks), takes one connection at a time on a thread of its own and hands each to the
// test's handler, which reads the request bytes exactly as they arrived and answers whatever it
// likes: a status line, a redirect, a body of any size, nothing at all. In `Tcp` mode no TLS
// handshake happens, for tests of a peer that accepts and then stays silent.
//
// The certificates come from the openssl program, made fresh into a temp folder: a test
// authority, a server certificate for 127.0.0.1 signed by it, a second unrelated authority and
// a certificate for another name. Test programs that include this link libssl themselves.
//
// Every blocking read of the peer gives up after a few seconds, so a test that goes wrong ends
// instead of hanging.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {

// Makes <name>.key and <name>.pem in the folder with the openssl program: a P-256 key and a
// certificate for `subject` with the extensions of `section` in the folder's req.cnf, signed by
// <signer>.pem and <signer>.key there, or by itself when signer is empty. False when openssl
// failed.
inline bool make_certificate(std::filesystem::path const& folder, std::string const& name,
                             std::string const& section, std::string const& subject, std::string const& signer) {
  std::string command = "cd '" + folder.string() + "' && openssl req -x509 -config req.cnf -extensions " + section +
                        " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '" + subject +
                        "' -keyout " + name + ".key -out " + name + ".pem";
  if (!signer.empty()) command += " -CA " + signer + ".pem -CAkey " + signer + ".key";
  command += " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Certificates for one test program, made once. `error` says what failed; then nothing else is
// set.
struct TestPki {
  TempDir dir;
  std::string ca_file;           // the test authority
  std::string other_ca_file;     // an authority that signed nothing the peer shows
  std::string server_cert, server_key;  // 127.0.0.1, signed by the test authority
  std::string wrong_name_cert, wrong_name_key;  // other.test, signed by the test authority
  std::string error;

  TestPki() {
    std::ofstream(dir / "req.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = placeholder\n"
                                      "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                                      "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
                                      "[server]\nbasicConstraints = critical,CA:FALSE\n"
                                      "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
                                      "subjectAltName = IP:127.0.0.1\n"
                                      "[wrong]\nbasicConstraints = critical,CA:FALSE\n"
                                      "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
                                      "subjectAltName = DNS:other.test\n";
    auto path = [&](char const* name) { return (dir / name).string(); };
    auto make = [&](std::string const& name, char const* section, char const* subject,
                    std::string const& signer) {
      if (error.empty() && !make_certificate(dir.path, name, section, subject, signer))
        error = "openssl req failed for " + name;
    };
    make("ca", "ca", "/CN=Kelvane Test CA", "");
    make("other-ca", "ca", "/CN=Kelvane Other CA", "");
    make("server", "server", "/CN=127.0.0.1", "ca");
    make("wrong", "wrong", "/CN=other.test", "ca");
    if (!error.empty()) return;
    ca_file = path("ca.pem");
    other_ca_file = path("other-ca.pem");
    server_cert = path("server.pem");
    server_key = path("server.key");
    wrong_name_cert = path("wrong.pem");
    wrong_name_key = path("wrong.key");
  }
};

// One accepted connection, TLS or plain.
struct PeerConnection {
  int fd = -1;
  SSL* ssl = nullptr;  // none in Tcp mode

  // Up to `room` bytes; 0 at the end of the stream, on an error or after the peer's read limit.
  std::size_t read_some(char* out, std::size_t room) {
    if (ssl != nullptr) {
      int n = ::SSL_read(ssl, out, static_cast<int>(std::min<std::size_t>(room, 1 << 20)));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ssize_t n = ::recv(fd, out, room, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      int const chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
      int n = ssl != nullptr ? ::SSL_write(ssl, bytes.data(), chunk)
                             : static_cast<int>(::send(fd, bytes.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The request head and, when it names a Content-Length, that many body bytes, exactly as
  // received; none when the stream ends first.
  std::optional<std::string> read_request() {
    std::string bytes;
    char buffer[16384];
    std::size_t head_end;
    while ((head_end = bytes.find("\r\n\r\n")) == std::string::npos) {
      std::size_t n = read_some(buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      bytes.append(buffer, n);
    }
    head_end += 4;
    std::size_t length = 0;
    std::string lower = bytes.substr(0, head_end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    while (bytes.size() < head_end + length) {
      std::size_t n = read_some(buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      bytes.append(buffer, n);
    }
    return bytes;
  }

  // Reads and drops everything until the other side closes; true when it did.
  bool wait_for_close() {
    char buffer[4096];
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ssl != nullptr) {
        int n = ::SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) continue;
        return true;
      }
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    }
    return false;
  }
};

// The test program's certificates, made on first use.
inline TestPki const& test_pki() {
  static TestPki const pki;
  return pki;
}

// Clears the proxy variables for a test's length, so that a proxy set for the machine does not
// stand between the client and the loopback peer.
struct NoProxyEnvironment {
  ScopedEnv https_lower{"https_proxy", std::nullopt};
  ScopedEnv https_upper{"HTTPS_PROXY", std::nullopt};
  ScopedEnv all_lower{"all_proxy", std::nullopt};
  ScopedEnv all_upper{"ALL_PROXY", std::nullopt};
  ScopedEnv no_lower{"no_proxy", std::nullopt};
  ScopedEnv no_upper{"NO_PROXY", std::nullopt};
};

class TlsPeer {
 public:
  enum class Mode { Tls, Tcp };
  using Handler = std::function<void(PeerConnection&)>;

  TlsPeer(std::string const& cert_file, std::string const& key_file, Handler handler, Mode mode = Mode::Tls)
      : handler_(std::move(handler)), mode_(mode) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that stops reading must not end the test program
    if (mode_ == Mode::Tls) {
      ctx_ = ::SSL_CTX_new(::TLS_server_method());
      if (ctx_ == nullptr || ::SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
          ::SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
    ready_ = true;
  }

  ~TlsPeer() {
    stop();
    for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]})
      if (fd >= 0) ::close(fd);
    if (ctx_ != nullptr) ::SSL_CTX_free(ctx_);
  }
  TlsPeer(TlsPeer const&) = delete;
  TlsPeer& operator=(TlsPeer const&) = delete;

  // Ends the peer once the connection in hand is done; afterwards the counts are final.
  void stop() {
    if (!thread_.joinable()) return;
    char wake = 1;
    (void)!::write(stop_pipe_[1], &wake, 1);
    thread_.join();
  }

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Connections whose TLS handshake failed (the client refused the certificate, say).
  int failed_handshakes() const { return failed_handshakes_.load(); }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      PeerConnection connection{fd, nullptr};
      bool usable = true;
      if (mode_ == Mode::Tls) {
        connection.ssl = ::SSL_new(ctx_);
        usable = connection.ssl != nullptr && ::SSL_set_fd(connection.ssl, fd) == 1 &&
                 ::SSL_accept(connection.ssl) == 1;
        if (!usable) ++failed_handshakes_;
      }
      if (usable) handler_(connection);
      if (connection.ssl != nullptr) {
        if (usable) ::SSL_shutdown(connection.ssl);
        ::SSL_free(connection.ssl);
      }
      ::close(fd);
    }
  }

  Handler handler_;
  Mode mode_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  bool ready_ = false;
  std::atomic<int> connections_{0};
  std::atomic<int> failed_handshakes_{0};
  std::thread thread_;
};

// A TLS peer that reads each request, keeps the last one as it arrived and answers every
// request with the same bytes.
class AnsweringPeer {
 public:
  explicit AnsweringPeer(std::string answer)
      : answer_(std::move(answer)),
        peer_(test_pki().server_cert, test_pki().server_key, [this](PeerConnection& connection) {
          auto request = connection.read_request();
          {
            std::lock_guard lock(mutex_);
            received_ = request.value_or("(nothing)");
          }
          connection.write(answer_);
        }) {}

  bool ready() const { return peer_.ready(); }
  uint16_t port() const { return peer_.port(); }
  int connections() const { return peer_.connections(); }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::string const answer_;
  std::mutex mutex_;
  std::string received_;
  TlsPeer peer_;  // last: its thread stops before the rest goes away
};

}  // namespace kelvane::support
