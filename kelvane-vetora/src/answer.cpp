// One request to the service and the judgement of its answer.
#include "kelvane/vetora/reporter.hpp"
#include "members.hpp"

namespace kelvane::reporter {

bool is_permanent_status(uint16_t status) {
  return status == 400 || status == 404 || status == 409 || status == 413 || status == 422;
}

std::expected<Answer, AnswerError> read_answer(Transport const& transport, std::string_view method,
                                               std::string_view path, json::Value const* body) {
  std::optional<std::string> text;
  if (body != nullptr) text = detail::compact(*body);
  auto response = send(transport, method, path, text ? std::optional<std::string_view>(*text) : std::nullopt);
  if (!response) return std::unexpected(AnswerError{false, "Vetora could not be reached: " + response.error()});

  auto value = json::parse(response->body);
  if (response->status >= 200 && response->status <= 299) {
    if (!value) return std::unexpected(AnswerError{false, "Vetora's answer was not JSON."});
    return Answer{response->status, std::move(*value)};
  }
  json::Value const refusal = value ? std::move(*value) : json::Value{};
  std::string message = "Vetora answered " + std::to_string(response->status) + " " +
                        std::string(detail::text_member(refusal, "error").value_or("http"));
  std::string_view detail_text = detail::text_member(refusal, "message").value_or("");
  if (!detail_text.empty()) message += ": " + std::string(detail_text);
  return std::unexpected(AnswerError{is_permanent_status(response->status), std::move(message)});
}

}  // namespace kelvane::reporter
