// Up to three secret values and a text: no encoded form of any value may survive hiding,
// whether through hide_values (of the whole text or of its first half), redact_text or
// redact_argv (the text cut into arguments at line feeds). The output is checked between
// markers: every stretch there is copied from the input, so a form found in one was left
// visible. Values never hold '[' or ']', so that no form can be made up of a marker's own bytes
// and the text around it. Redacting a redacted text again must change nothing, and an index of
// the values must hide what the values hide.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/redact.hpp"

namespace {

using kelvane::redact::MARKER;
using Forms = std::vector<kelvane::platform::WipedVector<kelvane::platform::WipedString>>;

void expect_no_form_visible(std::string_view output, Forms const& forms) {
  std::size_t at = 0;
  while (at <= output.size()) {
    std::size_t next = output.find(MARKER, at);
    std::string_view piece = output.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    for (auto const& value_forms : forms)
      for (auto const& form : value_forms)
        if (piece.find(form) != std::string_view::npos) std::abort();
    if (next == std::string_view::npos) break;
    at = next + MARKER.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  using namespace kelvane;
  FuzzedDataProvider input(data, size);
  std::vector<std::string> secrets(input.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (std::string& secret : secrets) {
    secret = input.ConsumeRandomLengthString(48);
    for (char& c : secret)
      if (c == '[' || c == ']') c = '_';
  }
  std::string text = input.ConsumeRemainingBytesAsString();

  Forms forms;
  for (std::string const& secret : secrets) forms.push_back(redact::secret_forms(secret));

  std::string hidden = redact::hide_values(text, secrets);
  expect_no_form_visible(hidden, forms);
  if (secrets.empty() && hidden != text) std::abort();

  std::string const once = redact::redact_text(text, secrets);
  expect_no_form_visible(once, forms);
  // A redacted text redacted again reads the same (the hook redacts, then the desktop), unless a
  // given value is made of the marker's own letters, which are then hidden as any other text.
  if (redact::redact_text(once, {}) != once) std::abort();
  bool form_in_marker = false;
  for (auto const& value_forms : forms)
    for (auto const& form : value_forms) form_in_marker |= MARKER.find(form) != std::string_view::npos;
  if (!form_in_marker && redact::redact_text(once, secrets) != once) std::abort();

  // An index of the values hides exactly what the values hide.
  redact::SecretIndex const index(secrets);
  if (redact::hide_values_with_index(text, index) != hidden) std::abort();
  if (redact::redact_text_with_index(text, index) != once) std::abort();

  // Cut anywhere: nothing of a value that begins before the cut may show, and a cut at the end
  // changes nothing.
  expect_no_form_visible(redact::hide_values_in_prefix(text, secrets, text.size() / 2), forms);
  if (redact::hide_values_in_prefix(text, secrets, text.size()) != hidden) std::abort();

  std::vector<std::string> argv;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    argv.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto args = redact::redact_argv(argv, secrets);
  if (args.size() != argv.size()) std::abort();
  for (std::string const& arg : args) expect_no_form_visible(arg, forms);

  for (std::size_t start : {std::size_t{0}, text.size() / 2, text.size() + 1})
    if (redact::value_end(text, start) > text.size()) std::abort();
  return 0;
}
