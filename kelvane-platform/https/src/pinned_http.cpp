#include "kelvane/platform/pinned_http.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <optional>

#include "curl_support.hpp"

namespace kelvane::platform {

struct PinnedHttpClient::State {
  PinnedClientSettings settings;
  curl::EasyHandle easy;
  // The kept connection lives in the multi handle, between the transfers it runs.
  curl::MultiHandle multi;
  std::optional<curl::HeaderList> headers;  // the request under way's, until it is answered
  bool in_flight = false;
  std::string body;
  bool body_too_large = false;
  int sends = 0;  // how often the request under way was about to go out

  State() = default;
  State(State const&) = delete;
  State& operator=(State const&) = delete;
  ~State() {
    if (in_flight) curl::api()->multi_remove_handle(multi.handle, easy.handle);
  }
};

namespace {

// The OpenSSL functions of the certificate check, from the libraries libcurl brought (they are
// not linked, so that a program that makes no request loads none of them).
struct Tls {
  decltype(&::SSL_CTX_ctrl) ctx_ctrl = nullptr;
  decltype(&::SSL_CTX_set_cert_verify_callback) ctx_set_cert_verify_callback = nullptr;
  decltype(&::X509_STORE_CTX_get0_cert) store_certificate = nullptr;
  decltype(&::X509_STORE_CTX_set_error) store_set_error = nullptr;
  decltype(&::i2d_X509) certificate_der = nullptr;
  decltype(&::CRYPTO_free) free = nullptr;
};

std::optional<Tls> load_tls(Library library) {
  Tls tls;
  if (find_function(library, "SSL_CTX_ctrl", tls.ctx_ctrl) &&
      find_function(library, "SSL_CTX_set_cert_verify_callback", tls.ctx_set_cert_verify_callback) &&
      find_function(library, "X509_STORE_CTX_get0_cert", tls.store_certificate) &&
      find_function(library, "X509_STORE_CTX_set_error", tls.store_set_error) &&
      find_function(library, "i2d_X509", tls.certificate_der) && find_function(library, "CRYPTO_free", tls.free))
    return tls;
  return std::nullopt;
}

// Found once, when a client first asks for TLS; null without libcurl or OpenSSL's functions.
Tls const* tls() {
  static std::optional<Tls> const loaded =
      curl::api() == nullptr ? std::nullopt : load_tls(curl::api()->library);
  return loaded ? &*loaded : nullptr;
}

// Replaces OpenSSL's whole chain verification: only the caller's check of the end-entity
// certificate decides.
int check_certificate(X509_STORE_CTX* store, void* context) {
  auto const& check = *static_cast<ServerCertificateCheck const*>(context);
  Tls const& openssl = *tls();
  X509* certificate = openssl.store_certificate(store);
  unsigned char* der = nullptr;
  int const length = certificate == nullptr ? -1 : openssl.certificate_der(certificate, &der);
  bool accepted = false;
  if (length > 0 && check.accept != nullptr)
    accepted = check.accept(check.context, std::span<uint8_t const>(der, static_cast<std::size_t>(length)));
  openssl.free(der, OPENSSL_FILE, OPENSSL_LINE);
  if (accepted) return 1;
  openssl.store_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode set_up_tls(CURL*, void* ssl_context, void* check) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  Tls const& openssl = *tls();  // create() made sure of it before any connection
  if (openssl.ctx_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1 ||
      openssl.ctx_ctrl(context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1)
    return CURLE_SSL_CONNECT_ERROR;
  openssl.ctx_set_cert_verify_callback(context, &check_certificate, check);
  return CURLE_OK;
}

// libcurl sends a request again, on a new connection, when the kept connection it went out on
// closes before a byte of answer came (its own retry of a request on a reused connection). The
// server may well have acted on the request before it dropped the connection, and a signed
// request sent twice is a replay the sync server refuses. So each request goes out at most
// once: the second time libcurl is about to send it, the request ends, as a lost connection.
int send_once(void* context, char*, char*, int, int) {
  auto& state = *static_cast<PinnedHttpClient::State*>(context);
  return state.sends++ == 0 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

size_t collect_body(char* data, size_t size, size_t count, void* context) {
  auto& state = *static_cast<PinnedHttpClient::State*>(context);
  size_t const length = size * count;
  if (length > state.settings.max_body - state.body.size()) {
    state.body_too_large = true;
    return 0;
  }
  state.body.append(data, length);
  return length;
}

bool configure(PinnedHttpClient::State& state) {
  CURL* const handle = state.easy.handle;
  auto const& settings = state.settings;
  bool const https = settings.scheme == PinnedScheme::Https;
  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = curl::api()->easy_setopt(handle, name, value);
  };
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  option(CURLOPT_FOLLOWLOCATION, 0L);
  option(CURLOPT_PATH_AS_IS, 1L);  // the path on the wire is the path that was signed
  option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect.count()));
  option(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total.count()));
  option(CURLOPT_WRITEFUNCTION, &collect_body);
  option(CURLOPT_WRITEDATA, &state);
  option(CURLOPT_PREREQFUNCTION, &send_once);
  option(CURLOPT_PREREQDATA, &state);
  if (https) {
    option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    // Peer verification stays on: it is what runs the check below, which takes the place of
    // the chain, and no authority's file or folder is loaded for it.
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_CAINFO, static_cast<char const*>(nullptr));
    option(CURLOPT_CAPATH, static_cast<char const*>(nullptr));
    // The pinned key identifies the server; the name its certificate carries adds nothing to
    // that and may rightly differ from the address the owner configured.
    option(CURLOPT_SSL_VERIFYHOST, 0L);
    // A resumed session skips the certificate, and with it the check.
    option(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    option(CURLOPT_SSL_CTX_FUNCTION, &set_up_tls);
    option(CURLOPT_SSL_CTX_DATA, const_cast<ServerCertificateCheck*>(&settings.check));
  } else {
    option(CURLOPT_PROXY, "");  // an empty proxy: the environment's proxy is never used
  }
  return set == CURLE_OK;
}

}  // namespace

bool is_http_token(std::string_view text) { return curl::is_token(text); }

PinnedHttpClient::PinnedHttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
PinnedHttpClient::PinnedHttpClient(PinnedHttpClient&&) noexcept = default;
PinnedHttpClient& PinnedHttpClient::operator=(PinnedHttpClient&&) noexcept = default;
PinnedHttpClient::~PinnedHttpClient() = default;

std::expected<PinnedHttpClient, PinnedFailure> PinnedHttpClient::create(PinnedClientSettings settings) {
  curl::Api const* const api = curl::api();
  if (api == nullptr) return std::unexpected(PinnedFailure::Setup);
  if (settings.scheme == PinnedScheme::Https) {
    // The check runs inside OpenSSL; a libcurl built on another TLS library cannot run it.
    curl_version_info_data const* info = api->version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr ||
        std::string_view(info->ssl_version).find("OpenSSL") == std::string_view::npos ||
        settings.check.accept == nullptr || tls() == nullptr)
      return std::unexpected(PinnedFailure::Setup);
  }
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  if (state->easy.handle == nullptr || state->multi.handle == nullptr || !configure(*state))
    return std::unexpected(PinnedFailure::Setup);
  return PinnedHttpClient(std::move(state));
}

std::expected<void, PinnedFailure> PinnedHttpClient::start(std::string_view method, std::string_view path,
                                                           std::span<HttpHeaderView const> headers,
                                                           std::optional<std::string_view> body) {
  State& state = *state_;
  if (state.in_flight || !curl::is_token(method) || !path.starts_with('/'))
    return std::unexpected(PinnedFailure::BadRequest);
  CURL* const handle = state.easy.handle;

  auto& list = state.headers.emplace();
  for (auto const& header : headers) {
    std::string line;
    line.append(header.name).append(": ").append(header.value);
    bool const added = list.append(line);
    secure_zero(line.data(), line.size());
    if (!added) return std::unexpected(PinnedFailure::Setup);
  }
  for (std::string_view own : {"Accept:", "Content-Type:", "Expect:"}) {
    bool const given = std::any_of(headers.begin(), headers.end(), [&](HttpHeaderView const& h) {
      return own.starts_with(h.name) && own.size() == h.name.size() + 1;
    });
    if (!given && !list.append(own)) return std::unexpected(PinnedFailure::Setup);
  }

  std::string const url = state.settings.base + std::string(path);
  std::string const verb(method);
  curl::Api const& api = *curl::api();  // there is a client, so there is libcurl
  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = api.easy_setopt(handle, name, value);
  };
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_HTTPGET, 1L);  // clears the previous request's body
  if (body) {
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    option(CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
  }
  option(CURLOPT_CUSTOMREQUEST, verb.c_str());
  option(CURLOPT_HTTPHEADER, list.list);
  if (set != CURLE_OK || api.multi_add_handle(state.multi.handle, handle) != CURLM_OK) {
    api.easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    state.headers.reset();
    return std::unexpected(PinnedFailure::Setup);
  }
  state.in_flight = true;
  state.body.clear();
  state.body_too_large = false;
  state.sends = 0;
  // One step at once: on a kept connection it writes the request, and the server can work on
  // it while the caller does.
  int running = 0;
  api.multi_perform(state.multi.handle, &running);
  return {};
}

std::expected<PinnedResponse, PinnedFailure> PinnedHttpClient::finish() {
  State& state = *state_;
  if (!state.in_flight) return std::unexpected(PinnedFailure::BadRequest);
  curl::Api const& api = *curl::api();
  CURLM* const multi = state.multi.handle;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (api.multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    if (CURLMsg const* message = api.multi_info_read(multi, &queued);
        message != nullptr && message->msg == CURLMSG_DONE) {
      result = message->data.result;
      break;
    }
    // The time-outs are libcurl's own: it wakes this wait to end a transfer that ran out of time.
    if (api.multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  api.multi_remove_handle(multi, state.easy.handle);
  state.in_flight = false;
  api.easy_setopt(state.easy.handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  state.headers.reset();
  if (result != CURLE_OK) return std::unexpected(PinnedFailure::Transport);
  long status = 0;
  api.easy_getinfo(state.easy.handle, CURLINFO_RESPONSE_CODE, &status);
  return PinnedResponse{static_cast<uint32_t>(status), std::move(state.body)};
}

std::expected<PinnedResponse, PinnedFailure> PinnedHttpClient::send(std::string_view method, std::string_view path,
                                                                    std::span<HttpHeaderView const> headers,
                                                                    std::optional<std::string_view> body) {
  if (auto started = start(method, path, headers, body); !started) return std::unexpected(started.error());
  return finish();
}

}  // namespace kelvane::platform
