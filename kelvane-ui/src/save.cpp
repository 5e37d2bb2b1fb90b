// Saving the item editor: the setup text is read first, the item is tidied, checked by kind, by
// its dates and fields and by its agent hosts, a new sign-in may first ask about two-step codes,
// and a ready item is cleaned up by kind, given a title when it has none, and handed over.
#include "save.hpp"

#include "kelvane/core/date.hpp"
#include "kelvane/core/typed_text.hpp"

namespace kelvane::ui::save {

namespace {

using item::ItemKind;
using text::trim_white_space;

constexpr std::string_view ACTIVATION_CODE =
    "That's a Microsoft Authenticator activation code. It only works in Microsoft's app. On Microsoft's page, "
    "choose \xE2\x80\x9CI want to use a different authenticator app\xE2\x80\x9D to get a setup key.";
constexpr std::string_view NOT_A_SETUP_KEY_TWO_STEP =
    "That isn't a two-step setup key. A setup key has the letters A to Z and the digits 2 to 7. If this is a token or "
    "API key, save it as one.";
constexpr std::string_view NOT_A_SETUP_KEY_SIGN_IN =
    "That isn't a two-step setup key. A setup key has the letters A to Z and the digits 2 to 7. Check it and try again.";
constexpr std::string_view PASTE_SETUP_KEY = "Paste the setup key from the site.";
constexpr std::string_view ENTER_DATE = "Enter the date as MM/DD/YYYY.";

struct Failure {
  std::string_view text;
  FieldId field;
  uint8_t index = 0;
};

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Nine digits, however they are grouped with spaces and hyphens, are the activation code another
// app's setup page shows in place of a setup key.
bool is_activation_code(std::string_view text) {
  std::size_t digits = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = text::decode_utf8(text, at);
    if (!decoded) return false;
    at += decoded->second;
    char32_t c = decoded->first;
    if (c == U'-' || unicode::is_white_space(c)) continue;
    if (c < U'0' || c > U'9') return false;
    ++digits;
  }
  return digits == 9;
}

// Step 1. False when the setup text is there but cannot be read: the save stops at once.
bool read_setup(Ui& ui, item::Item const& item, Scratch& scratch) {
  if (item.kind != ItemKind::SignIn && item.kind != ItemKind::TwoStepCode) return true;
  scratch.setup.set(trim_white_space(ui.setup_text.as_str()));
  if (scratch.setup.empty()) return true;
  auto params = otp::parse_setup(scratch.setup.as_str());
  if (params) {
    scratch.read = *params;
    otp::wipe_params(*params);
    return true;
  }
  if (is_activation_code(scratch.setup.as_str())) {
    ui.setup_error = SetupError::ActivationCode;
    ui.message.set(ACTIVATION_CODE);
  } else {
    ui.setup_error = SetupError::NotASetupKey;
    ui.message.set(item.kind == ItemKind::TwoStepCode ? NOT_A_SETUP_KEY_TWO_STEP : NOT_A_SETUP_KEY_SIGN_IN);
  }
  ui.focus_field = FieldId::SetupText;
  return false;
}

// Steps 2 to 4: the tidying that stays even when a later check fails.
void tidy(item::Item& item) {
  for (std::size_t i = std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS); i-- > 0;)
    if (item.extra_fields[i].value.empty()) item::remove_extra_field(item, i);
  if (blank(item.expires.as_str())) item.expires.clear();
  if (item.kind != ItemKind::SignIn || !blank(item.domain.as_str())) return;
  std::string_view user = trim_white_space(item.username.as_str());
  std::size_t slash = user.find('\\');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == user.size()) return;
  item.domain.set(user.substr(0, slash));
  item.username.set(user.substr(slash + 1));  // a part of the text itself: set moves it first
}

// Step 5.
std::optional<Failure> check_kind(item::Item const& item, bool setup_read) {
  switch (item.kind) {
    case ItemKind::SignIn:
      if (blank(item.username.as_str()) && item.password.empty())
        return Failure{"Enter a username or a password.", FieldId::Username};
      return std::nullopt;
    case ItemKind::TwoStepCode:
      if (!item.otp && !setup_read) return Failure{PASTE_SETUP_KEY, FieldId::SetupText};
      return std::nullopt;
    case ItemKind::PrivateNote:
      if (blank(item.title.as_str())) return Failure{"Give the note a title.", FieldId::Title};
      return std::nullopt;
    case ItemKind::ApiKey:
      if (blank(item.password.as_str())) return Failure{"Paste the key.", FieldId::ItemPassword};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Step 6.
std::optional<Failure> check_dates_and_fields(item::Item const& item) {
  if (!item.expires.empty() && !item::expires_date(item)) return Failure{ENTER_DATE, FieldId::Expiry};
  auto fields = item::extra_fields(item);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto index = static_cast<uint8_t>(i);
    if (blank(fields[i].label.as_str())) return Failure{"Give this field a name.", FieldId::ExtraName, index};
    if (fields[i].value_type == item::FieldValueType::Date && !date::parse(fields[i].value.as_str()))
      return Failure{ENTER_DATE, FieldId::ExtraValue, index};
  }
  return std::nullopt;
}

// "https://API.example.com/v1, ,host:8443" becomes "api.example.com,host:8443".
void rewrite_hosts(item::AgentPolicy& policy) {
  FixedText<256> hosts;
  for (std::string_view piece : item::policy_hosts(policy)) {
    std::string_view host = trim_white_space(piece);
    for (std::string_view scheme : {"https://", "http://"})
      if (host.starts_with(scheme)) {
        host.remove_prefix(scheme.size());
        break;
      }
    host = host.substr(0, host.find('/'));
    if (host.empty()) continue;
    if (!hosts.empty()) hosts.push_str(",");
    std::size_t start = hosts.size();
    hosts.push_str(host);
    for (std::size_t i = start; i < hosts.size(); ++i)
      hosts.bytes[i] = static_cast<uint8_t>(text::ascii_lower(static_cast<char>(hosts.bytes[i])));
  }
  policy.hosts = hosts;
}

// Step 7: the hosts are rewritten whatever came before; they are checked only when nothing did.
std::optional<Failure> check_agent_access(item::Item& item, bool failed_before) {
  if (item.kind != ItemKind::SignIn && item.kind != ItemKind::ApiKey) return std::nullopt;
  if (!item.agent_policy.allow) return std::nullopt;
  rewrite_hosts(item.agent_policy);
  if (failed_before) return std::nullopt;
  if (item.agent_policy.hosts.empty()) return Failure{"Add the host the key is for, or a website.", FieldId::AgentHosts};
  if (item.agent_policy.auth == item::AgentAuth::Header && blank(item.agent_policy.header.as_str()))
    return Failure{"Enter the header name.", FieldId::AgentHeader};
  return std::nullopt;
}

Effect show(Ui& ui, Failure const& failure) {
  ui.message.set(failure.text);
  ui.focus_field = failure.field;
  if (is_extra_field(failure.field)) ui.focus_index = failure.index;
  ui.scroll_to_focus = true;
  return NO_EFFECT;
}

// Step 9: a new sign-in for a site asks about two-step codes first; an open setup field needs a
// setup key. True when the save goes on.
bool ask_or_check_setup(Ui& ui, item::Item const& item, bool confirmed, bool setup_read) {
  if (ui.editor_is_new && !confirmed && item.kind == ItemKind::SignIn && !blank(item.website.as_str()) &&
      !item.otp && !setup_read) {
    ui.mode = Mode::TwoStepQuestion;
    ui.setup_open = false;
    ui.message.clear();
    ui.focus_field = FieldId::None;
    return false;
  }
  if (confirmed && ui.setup_open && !setup_read) {
    ui.message.set(PASTE_SETUP_KEY);
    ui.focus_field = FieldId::SetupText;
    return false;
  }
  return true;
}

// Step 10.
void take_setup(item::Item& item, Scratch& scratch) {
  if (!scratch.read) return;
  if (scratch.read->account.empty()) scratch.read->account.set(item.title.as_str());
  clear_otp(item);
  item.otp = *scratch.read;
}

// Step 11.
void clean_up_by_kind(item::Item& item) {
  if (item.kind == ItemKind::PrivateNote) {
    clear_otp(item);
    item.username.clear();
    item.password.clear();
    item.website.clear();
    item.expires.clear();
  } else if (item.kind == ItemKind::ApiKey) {
    clear_otp(item);
    item.username.clear();
  }
}

// Step 12.
void write_dates(item::Item& item) {
  if (auto expiry = item::expires_date(item)) item.expires.set(date::format_short(*expiry).as_str());
  for (auto& field : item::extra_fields(item))
    if (field.value_type == item::FieldValueType::Date)
      if (auto day = date::parse(field.value.as_str())) field.value.set(date::format_short(*day).as_str());
}

// Step 13.
void fill_title(item::Item& item) {
  if (!blank(item.title.as_str())) return;
  std::string_view user = trim_white_space(item.username.as_str());
  std::string_view domain = trim_white_space(item.domain.as_str());
  bool has_website = !blank(item.website.as_str());
  switch (item.kind) {
    case ItemKind::SignIn:
      if (has_website) {
        item.title.set(item::website_host(item));
      } else if (!domain.empty()) {
        item.title.set(domain);
        item.title.push_str("\\");
        item.title.push_str(user);
      } else {
        item.title.set(user.empty() ? std::string_view("Sign-in") : user);
      }
      return;
    case ItemKind::ApiKey:
      item.title.set(has_website ? item::website_host(item) : std::string_view("API key or token"));
      return;
    default:
      if (!item.otp) return;
      item.title.set(item.otp->issuer.empty() ? item.otp->account.as_str() : item.otp->issuer.as_str());
      return;
  }
}

Effect save_ready_item(Ui& ui, item::Item& item, bool confirmed, Scratch& scratch) {
  bool setup_read = scratch.read.has_value();
  tidy(item);
  auto failure = check_kind(item, setup_read);
  if (!failure) failure = check_dates_and_fields(item);
  auto hosts_failure = check_agent_access(item, failure.has_value());
  if (!failure) failure = hosts_failure;
  if (failure) return show(ui, *failure);
  if (!ask_or_check_setup(ui, item, confirmed, setup_read)) return NO_EFFECT;
  take_setup(item, scratch);
  clean_up_by_kind(item);
  write_dates(item);
  fill_title(item);
  item.updated = static_cast<int64_t>(ui.now_ms / 1000);
  ui.message.clear();
  ui.focus_field = FieldId::None;
  return effect(EffectCode::SaveEditorItem);
}

}  // namespace

Effect save_item(Ui& ui, bool confirmed, Scratch& scratch) {
  Effect result = NO_EFFECT;
  if (ui.editor_item && read_setup(ui, *ui.editor_item, scratch))
    result = save_ready_item(ui, *ui.editor_item, confirmed, scratch);
  scratch.setup.clear();
  otp::wipe_params(scratch.read);
  scratch.read.reset();
  return result;
}

}  // namespace kelvane::ui::save

namespace kelvane::ui {

Effect Ui::save_item(bool confirmed) {
  save::Scratch scratch;
  return save::save_item(*this, confirmed, scratch);
}

}  // namespace kelvane::ui
