// A sync server on 127.0.0.1 for tests: every endpoint the sync client calls, over plain HTTP
// or TLS (1.3, or a server that speaks only 1.2), with the checks a real server makes: signed
// requests (session, device, time window, signature, no repeated signature), the optimistic
// checks of a record upload (the parent revision and the next change sequence, else 409) and
// the verification of its head hash and head signature. The fake Ovix authorization page lives
// on the same server and shares its state.
//
// Knobs per endpoint replace an answer (status and body), delay it, drop the connection after
// the head of an answer or hang up without a byte of one, so a test can reach every error of the
// client. The request log says what was asked, in order.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::peers {

enum class Transport { Http, Tls13, Tls12Only };

struct ServerOptions {
  Transport transport = Transport::Http;
  std::string cert_file, key_file;  // PEM, for the TLS transports
  // The server's clock in Unix seconds; signed requests must lie within window of it.
  std::function<int64_t()> now;
  int64_t window_seconds = 300;
};

// What the tests can change about one endpoint's next answers. The names are "config",
// "prelogin", "keyset", "login", "signup", "exchange", "vaults", "devices", "changes",
// "revisions", "put" and "authorize".
struct Knob {
  int skip = 0;      // matching requests answered normally before the knob takes hold
  int times = -1;    // how many requests it then changes; -1 is every one
  int status = 0;    // 0: answer normally (after the delay)
  std::optional<std::string> body;  // with a status: the answer body (none: an ErrorBody naming it)
  std::chrono::milliseconds delay{0};
  bool drop = false;  // send the head of an answer and close before its body
  // Close the connection without a byte of answer, as a server that drops the connection it
  // kept: before the request is handled, or after it was handled as usual (an upload is then
  // kept, though the client never hears so).
  enum class HangUp : uint8_t { No, BeforeHandling, AfterHandling };
  HangUp hang_up = HangUp::No;
};

struct StoredRecord {
  std::string item_id;
  uint64_t revision = 0;
  uint64_t change_seq = 0;
  std::string record;  // base64url as it came
  bool deleted = false;
  std::string head;
  std::string head_sig;
  std::string device_id;
};

struct ServerVault {
  std::string vault_id;
  std::string account_id;
  uint32_t vk_version = 0;
  std::string sealed_vk;
  uint64_t change_seq = 0;
  std::array<uint8_t, 32> head{};
  std::vector<StoredRecord> log;             // every accepted write, in order
  std::map<std::string, uint64_t> current;  // item id to its latest revision
};

struct ServerDevice {
  std::string account_id;
  std::string device_id;
  std::string dev_sig_pub;
  std::string device_cert;
  uint16_t platform = 0;
  int64_t created = 0;
  int64_t last_seen = 0;
  std::string label_ct;
};

struct ServerAccount {
  std::string account_id, email, kdf_salt;
  uint32_t m_kib = 0, t = 0, p = 0;
  std::string ak, keyset_blob, account_cert, acct_enc_pub, acct_sig_pub;
  int64_t created = 0;
  uint32_t cert_seq = 0;
};

struct Session {
  std::string account_id;
  std::string device_id;
};

// A pending authorization of the fake Ovix page, and a ticket it led to.
struct OvixCode {
  std::string challenge, redirect_uri, state, email;
};

struct ServerState {
  std::map<std::string, ServerAccount> accounts;  // by account id
  std::map<std::string, ServerDevice> devices;    // by device id
  std::map<std::string, ServerVault> vaults;      // by vault id
  std::map<std::string, Session> sessions;        // by session token (base64url)
  std::set<std::string> seen_signatures;
  std::map<std::string, Knob> knobs;
  std::vector<std::string> log;  // "METHOD target" of every request, in order
  // Ovix: whether the configuration offers it, the redirect the client registered, who the
  // fake page signs in (empty: it answers with an error), the codes, tickets and links.
  bool ovix_offered = true;
  std::string ovix_redirect_uri = "http://127.0.0.1:1/callback";
  std::string ovix_email = "owner@ovix.test";
  std::string ovix_error;  // when set, the page redirects with error=<this>
  std::map<std::string, OvixCode> ovix_codes;
  std::map<std::string, std::string> ovix_tickets;  // ticket to identity e-mail
  std::map<std::string, std::string> ovix_links;    // identity e-mail to account id
  uint64_t counter = 0;  // for fresh tokens, codes and tickets
};

// One request as it reached the server, kept for a benchmark that sends the very same requests
// again as its yardstick: the method and target, the headers the sync client sets itself (the
// signature headers, Authorization, Content-Type), the body, and the status it was answered with.
struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;
};

class SyncServer {
 public:
  explicit SyncServer(ServerOptions options = {});
  ~SyncServer();
  SyncServer(SyncServer const&) = delete;
  SyncServer& operator=(SyncServer const&) = delete;

  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string url() const;

  void set_knob(std::string const& endpoint, Knob knob);
  void clear_knobs();
  std::vector<std::string> log();
  void clear_log();
  // Runs fn with the state locked: tests read it and tamper with it.
  void with_state(std::function<void(ServerState&)> const& fn);
  // While on, every answered request is kept; taking them empties the list.
  void keep_requests(bool on);
  std::vector<SeenRequest> take_requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// "sha256/" and the standard base64 of the SHA-256 of the certificate's public key: the pin
// the sync client wants for a server showing that certificate (PEM file). Empty on failure.
std::string pin_of_certificate(std::string const& cert_file);

}  // namespace kelvane::peers
