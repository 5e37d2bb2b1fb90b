#include "kelvane/agent/win_https.hpp"

#include "kelvane/core/text.hpp"

namespace kelvane::win {
namespace {

std::string_view stage_word(platform::HttpStage stage) {
  switch (stage) {
    case platform::HttpStage::Open: return STAGE_OPEN;
    case platform::HttpStage::Connect: return STAGE_CONNECT;
    case platform::HttpStage::OpenRequest: return STAGE_OPEN_REQUEST;
    case platform::HttpStage::AddHeaders: return STAGE_ADD_HEADERS;
    case platform::HttpStage::Send: return STAGE_SEND;
    case platform::HttpStage::Receive: return STAGE_RECEIVE;
    case platform::HttpStage::Read: return STAGE_READ;
  }
  return STAGE_OPEN;
}

std::string failure_text(platform::HttpFailure const& failure) {
  if (failure.out_of_files) return std::string(OUT_OF_FILES);
  switch (failure.header) {
    case platform::HeaderProblem::LineBreak: return std::string(HEADER_LINE_BREAK);
    case platform::HeaderProblem::BadCharacter: return std::string(HEADER_BAD_CHARACTER);
    case platform::HeaderProblem::ForeignHost: return std::string(HEADER_FOREIGN_HOST);
    case platform::HeaderProblem::Framing: return std::string(HEADER_FRAMING);
    case platform::HeaderProblem::None: break;
  }
  return stage_failed(stage_word(failure.stage), failure.code);
}

// The header block as text: well-formed UTF-8 stays, every other byte becomes U+FFFD.
std::string header_text(std::string_view raw) {
  if (text::is_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() + raw.size() / 2);
  for (std::size_t at = 0; at < raw.size();) {
    if (auto decoded = text::decode_utf8(raw, at)) {
      out.append(raw.substr(at, decoded->second));
      at += decoded->second;
    } else {
      out.append("\xEF\xBF\xBD");
      ++at;
    }
  }
  return out;
}

}  // namespace

std::string stage_failed(std::string_view stage, uint32_t code) {
  return std::string(stage) + " failed (Windows error " + std::to_string(code) + ")";
}

std::expected<HttpOutcome, std::string> http_request(std::string_view method, std::string_view host,
                                                     uint16_t port, std::string_view path,
                                                     std::span<HttpHeader const> headers,
                                                     std::optional<std::string_view> body,
                                                     HttpSettings const& settings, std::stop_token stop) {
  std::vector<platform::HttpHeaderView> views;
  views.reserve(headers.size());
  for (auto const& header : headers) views.push_back({header.name, header.value});

  platform::HttpRequest request;
  request.method = method;
  request.host = host;
  request.port = port;
  request.path = path;
  request.headers = views;
  request.body = body;
  request.user_agent = USER_AGENT;
  request.max_body = MAX_RESPONSE_BODY;
  request.timeouts = settings.timeouts;
  request.ca_file = settings.ca_file;
  request.stop = std::move(stop);

  auto response = platform::http_send(request);
  if (!response) return std::unexpected(failure_text(response.error()));
  return HttpOutcome{header_text(response->headers), std::move(response->body), response->status};
}

}  // namespace kelvane::win
