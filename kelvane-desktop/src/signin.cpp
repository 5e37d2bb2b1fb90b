#include "kelvane/desktop/signin.hpp"

#include <algorithm>

#include "kelvane/core/typed_text.hpp"
#include "kelvane/core/unicode.hpp"
#include "kelvane/screen/automation.hpp"
#include "kelvane/screen/typing.hpp"

namespace kelvane::main {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

// Trimmed, trailing dots removed, ASCII lower case: how both sides of a host comparison are
// made alike.
std::string plain_host(std::string_view text) {
  text = text::trim_white_space(text);
  while (text.ends_with('.')) text.remove_suffix(1);
  return ascii_lower(text);
}

bool eligible(ScreenInfo const& screen, item::Item const& item) {
  if (screen.wants_code)
    return item.otp.has_value() && (item.kind == item::ItemKind::SignIn || item.kind == item::ItemKind::TwoStepCode);
  return item.kind == item::ItemKind::SignIn && (!item.password.empty() || !item.username.empty());
}

std::vector<std::string> item_hosts(item::Item const& item) {
  std::vector<std::string> hosts;
  if (!item.website.empty()) hosts.push_back(ascii_lower(item::url_host(item.website.as_str())));
  policy_host_tokens(item, hosts);
  if (item.otp && !item.otp->issuer.empty()) hosts.push_back(match_text(item.otp->issuer.as_str()));
  return hosts;
}

// An address-bar host is matched by host alone: equal, or a dot-suffix of it.
uint8_t strict_score(std::string_view screen_host, std::span<std::string const> hosts) {
  std::string const b = plain_host(screen_host);
  for (std::string const& h : hosts) {
    std::string const a = plain_host(h);
    if (a.empty()) continue;
    if (b == a || (b.size() > a.size() && b.ends_with(a) && b[b.size() - a.size() - 1] == '.')) return 3;
  }
  return 0;
}

uint8_t loose_score(ScreenInfo const& screen, item::Item const& item, std::span<std::string const> hosts) {
  if (screen.host) {
    std::string const screen_key = site_key(*screen.host);
    for (std::string const& h : hosts)
      if (site_key(h) == screen_key) return 3;
  }
  std::string const user = ascii_lower(item.username.as_str());
  if (!user.empty() && std::find(screen.words.begin(), screen.words.end(), user) != screen.words.end()) return 2;
  std::string const screen_title = match_text(screen.title);
  for (std::string const& h : hosts) {
    if (h.empty()) continue;
    // A host made only of dots and spaces has an empty key, which every title contains.
    std::string const key = site_key(h);
    if (!key.empty() && screen_title.find(key) != std::string::npos) return 1;
  }
  std::string const item_title = match_text(item.title.as_str());
  if (item_title.size() >= 4 && screen_title.find(item_title) != std::string::npos) return 1;
  return 0;
}

}  // namespace

std::string site_key(std::string_view text) {
  std::string const host = plain_host(text);
  std::size_t const last_dot = host.rfind('.');
  if (last_dot == std::string::npos || last_dot == 0) return host;
  std::size_t const second_dot = host.rfind('.', last_dot - 1);
  if (second_dot == std::string::npos) return host;
  return host.substr(second_dot + 1);
}

std::string match_text(std::string_view text) {
  // The whole text is lower-cased at once where it can be, so context rules (a final capital
  // sigma) apply; a text too long for that, or not UTF-8, character by character.
  std::string lowered(text.size() * 3 + 16, '\0');
  auto whole = unicode::lower_text(text, std::span<uint8_t>(reinterpret_cast<uint8_t*>(lowered.data()), lowered.size()));
  if (whole) {
    lowered.resize(*whole);
  } else {
    lowered.clear();
    for (std::size_t at = 0; at < text.size();) {
      auto decoded = text::decode_utf8(text, at);
      if (!decoded) {
        ++at;
        continue;
      }
      at += decoded->second;
      unicode::LowerChars const lower = unicode::lower_char(decoded->first);
      for (uint8_t i = 0; i < lower.count; ++i) {
        char encoded[4];
        lowered.append(encoded, text::encode_utf8(lower.chars[i], encoded));
      }
    }
  }
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t at = 0; at < lowered.size();) {
    auto decoded = text::decode_utf8(lowered, at);
    if (!decoded) {
      ++at;
      continue;
    }
    char32_t const c = decoded->first;
    if (c == U'.' || unicode::is_alphabetic(c) || unicode::is_numeric(c)) out.append(lowered, at, decoded->second);
    at += decoded->second;
  }
  return out;
}

void policy_host_tokens(item::Item const& item, std::vector<std::string>& list) {
  for (std::string_view piece : item::policy_hosts(item.agent_policy)) {
    piece = text::trim_white_space(piece);
    while (piece.starts_with("*.")) piece.remove_prefix(2);
    if (!piece.empty()) list.emplace_back(piece);
  }
}

uint8_t match_score(ScreenInfo const& screen, item::Item const& item) {
  if (!eligible(screen, item)) return 0;
  std::vector<std::string> const hosts = item_hosts(item);
  bool const loose = !screen.host || screen.from_pixels;
  return loose ? loose_score(screen, item, hosts) : strict_score(*screen.host, hosts);
}

SigninMatches match_signin_items(ScreenInfo const& screen, std::optional<std::span<item::Item const>> items) {
  SigninMatches matches;
  matches.screen_text.set(screen.host ? std::string_view(*screen.host) : std::string_view(screen.title));
  matches.locked = !items.has_value();
  if (!items) return matches;

  struct Candidate {
    uint8_t score;
    item::Item const* item;
  };
  std::vector<Candidate> candidates;
  for (item::Item const& item : *items)
    if (uint8_t const score = match_score(screen, item); score > 0) candidates.push_back({score, &item});
  std::stable_sort(candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
    if (a.score != b.score) return a.score > b.score;
    // string_view compares bytes as unsigned values.
    return a.item->title.as_str() < b.item->title.as_str();
  });
  for (Candidate const& c : candidates) {
    if (matches.count == MAX_MATCHES) break;
    SigninMatch& slot = matches.slots[matches.count++];
    slot.item_id = c.item->item_id;
    slot.title.set(c.item->title.as_str());
    slot.username.set(c.item->username.as_str());
  }
  return matches;
}

std::pair<std::string, std::string> new_sign_in_from_screen(ScreenInfo const& screen) {
  std::string website = screen.host ? "https://" + *screen.host : std::string();
  std::string user = screen.words.empty() ? std::string() : screen.words.front();
  return {std::move(website), std::move(user)};
}

Typist system_typist() {
  return Typist{
      [](void*, screen::WindowHandle w) { return screen::bring_to_front(w); },
      [](void*, screen::WindowHandle w, std::string_view text) { return screen::type_text(w, text); },
      [](void*, screen::WindowHandle w, std::string_view text) -> std::expected<void, std::string> {
        auto front = screen::foreground_window();
        if (!front || front->window != w) return std::unexpected(std::string(screen::NOT_IN_FRONT));
        return screen::select_all_and_type(w, text);
      },
      [](void*, screen::WindowHandle w) { return screen::press_tab(w); },
      [](void*, screen::WindowHandle w, std::string_view user, std::string_view password) {
        return screen::fill_signin(w, user, password);
      },
      nullptr};
}

std::string fill(ScreenInfo const& screen, std::string_view user_name, std::string_view password,
                 std::optional<std::string_view> code, Typist const& typist) {
  void* const t = typist.context;
  screen::WindowHandle const window = screen.window;
  if (screen.wants_code) {
    if (!code) return std::string(NO_CODE_TEXT);
    if (auto front = typist.bring_to_front(t, window); !front) return front.error();
    if (auto typed = typist.select_all_and_type(t, window, *code); !typed) return typed.error();
    return std::string(CODE_FILLED_TEXT);
  }

  if (!screen.from_pixels) {
    auto filled = typist.fill_signin(t, window, screen.has_user ? user_name : std::string_view{}, password);
    if (!filled) return filled.error();
    return std::string(screen.has_password ? FILLED_TEXT : ACCOUNT_FILLED_TEXT);
  }

  if (auto front = typist.bring_to_front(t, window); !front) return front.error();
  bool const shown = std::any_of(screen.words.begin(), screen.words.end(), [&](std::string const& word) {
    return text::equals_ascii_ignore_case(word, user_name);
  });
  if (screen.has_password) {
    if (!shown && screen.has_user && !user_name.empty()) {
      if (auto typed = typist.select_all_and_type(t, window, user_name); !typed) return typed.error();
      if (auto tab = typist.press_tab(t, window); !tab) return tab.error();
    }
    if (auto typed = typist.type_text(t, window, password); !typed) return typed.error();
    return std::string(FILLED_TEXT);
  }
  if (!screen.has_user) return std::string(NOTHING_TO_FILL_TEXT);
  if (shown) return std::string(ACCOUNT_THERE_TEXT);
  if (auto typed = typist.select_all_and_type(t, window, user_name); !typed) return typed.error();
  return std::string(ACCOUNT_FILLED_TEXT);
}

FixedText<12> current_code_text(otp::OtpParams const& params, int64_t now_ms) {
  FixedText<12> out;
  auto code = otp::current_code(params, now_ms);
  if (!code) return out;
  otp::CodeText text = otp::format_code(*code, params.digits);
  out = text.text;
  text.text.clear();
  return out;
}

item::Item const* find_item_by_id(std::size_t& position, std::span<item::Item const> items, IdView id) {
  while (position < items.size()) {
    item::Item const& item = items[position++];
    if (std::equal(item.item_id.begin(), item.item_id.end(), id.begin())) return &item;
  }
  return nullptr;
}

}  // namespace kelvane::main
