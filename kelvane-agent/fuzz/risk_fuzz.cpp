// Any bytes as a subject of any kind: the rating must answer without crashing, name matched
// rules in table order with the highest severity, cut the command into non-empty words that hold
// no separator, and judge a command the same whether it comes as a shell command or as a run of
// one argument, and whatever the letter case of its ASCII letters (but for the one rule that reads
// a word as written).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/risk.hpp"
#include "kelvane/agent/risk_rules.hpp"

namespace {

using namespace kelvane;
using risk::RiskSubject;

void check_verdict(risk::RiskVerdict const& verdict, uint8_t kind) {
  if (verdict.ids.size() != verdict.reasons.size()) std::abort();
  std::size_t next = 0;
  uint8_t highest = 0;
  for (std::size_t i = 0; i < verdict.ids.size(); ++i) {
    auto const rule = std::find_if(risk::RISK_RULES.begin() + static_cast<std::ptrdiff_t>(next), risk::RISK_RULES.end(),
                                   [&](risk::RiskRule const& r) { return r.id == verdict.ids[i]; });
    if (rule == risk::RISK_RULES.end()) std::abort();  // unknown, repeated or out of table order
    if (rule->description != verdict.reasons[i] || !rule->kinds.includes(kind)) std::abort();
    highest = std::max(highest, rule->severity);
    next = static_cast<std::size_t>(rule - risk::RISK_RULES.begin()) + 1;
  }
  if (verdict.severity != highest) std::abort();
}

void check_tokens(std::string_view command) {
  auto const tokens = risk::tokenise_command(command);
  std::size_t next = 0;
  for (auto const& range : tokens.segments) {
    if (range.count == 0 || range.first != next) std::abort();  // segments are not empty and cover every token
    next = range.first + range.count;
  }
  if (next != tokens.tokens.size()) std::abort();
  {
    for (auto const& token : tokens.tokens) {
      if (token.raw.empty() || token.lower.empty()) std::abort();
      if (token.raw.find_first_of("\t\v\f\n\r \"'()`&;|") != std::string::npos) std::abort();
      if (token.program_at + token.program_length != token.lower.size() &&
          token.program_at + token.program_length + 4 != token.lower.size()) {
        std::abort();
      }
      if (token.program() != risk::program_name(token.lower)) std::abort();
    }
  }
  if (tokens.piped.size() > static_cast<std::size_t>(std::ranges::count(command, '|'))) std::abort();
}

std::vector<std::string_view> without_raw_rule(std::vector<std::string_view> ids) {
  std::erase(ids, "git-discard");
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  uint8_t const kind = data[0] % 5;
  std::string_view const rest(reinterpret_cast<char const*>(data + 1), size - 1);
  auto const cut = rest.find('\0');
  std::string_view const first = rest.substr(0, cut);
  std::string_view const second = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);

  switch (kind) {
    case 0: {
      std::vector<std::string> argv;
      std::size_t start = 0;
      for (std::size_t at = 0; at <= rest.size(); ++at) {
        if (at < rest.size() && rest[at] != '\0') continue;
        argv.emplace_back(rest.substr(start, at - start));
        start = at + 1;
      }
      uint32_t const minutes = size > 1 ? data[1] * 2u : 0;
      check_verdict(risk::rate({RiskSubject::Run{argv, minutes}}), 0);
      break;
    }
    case 1: {
      check_tokens(rest);
      auto const as_command = risk::rate({RiskSubject::Command{rest}});
      check_verdict(as_command, 1);
      std::vector<std::string> const one{std::string(rest)};
      if (risk::rate({RiskSubject::Run{one, 60}}).ids != as_command.ids) std::abort();
      std::string upper(rest);
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      if (without_raw_rule(risk::rate({RiskSubject::Command{upper}}).ids) != without_raw_rule(as_command.ids)) {
        std::abort();
      }
      break;
    }
    case 2: {
      auto const slash = second.find('/');
      check_verdict(risk::rate({RiskSubject::Http{first, second.substr(0, slash),
                                                  slash == std::string_view::npos ? "" : second.substr(slash)}}),
                    2);
      break;
    }
    case 3:
      check_verdict(risk::rate({RiskSubject::FileWrite{first, second}}), 3);
      break;
    default:
      check_verdict(risk::rate({RiskSubject::McpTool{rest}}), 4);
      break;
  }
  return 0;
}
