#include "screen_kit/fake_items.hpp"

#include "kelvane/core/date.hpp"
#include "kelvane/core/otp.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::view::testing {

namespace {

// A well-known base32 test key; no account anywhere uses it.
constexpr std::string_view SETUP_KEY = "JBSWY3DPEHPK3PXP";

void give_otp(item::Item& item, std::string_view issuer, std::string_view account) {
  auto params = otp::parse_setup(SETUP_KEY);
  if (!params) return;
  params->issuer.set(issuer);
  params->account.set(account);
  item.otp = *params;
}

void add_field(item::Item& item, uint8_t seed, std::string_view label, item::FieldValueType type, bool concealed,
               std::string_view value) {
  support::DeterministicRandom random(seed);
  auto const index = item::add_extra_field(item, random.source(), label, type, concealed);
  if (index) item.extra_fields[*index].value.set(value);
}

}  // namespace

item::Item make_item(item::ItemKind kind, std::string_view title, uint8_t seed) {
  support::DeterministicRandom random(seed);
  auto made = item::new_item(random.source(), VAULT_ID, kind, NOW_S - 86400 * 40);
  if (!made) return item::Item{};
  made->title.set(title);
  return *made;
}

FakeItems FakeItems::sample_repeated(std::size_t n) {
  FakeItems const sample = FakeItems::sample();
  FakeItems repeated;
  repeated.list.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    item::Item item = sample.list[i % SAMPLE_COUNT];
    item.item_id[14] = static_cast<uint8_t>(i);
    item.item_id[15] = static_cast<uint8_t>(i >> 8);
    item.title.set(std::string(item.title.as_str()) + " " + std::to_string(i));
    repeated.list.push_back(item);
  }
  repeated.flags.resize(n);
  return repeated;
}

FakeItems FakeItems::sample() {
  FakeItems v;
  item::Item mail = make_item(item::ItemKind::SignIn, "Mail", 1);
  mail.username.set("ana@example.com");
  mail.password.set("Tr0ub4dor&3-made-up");
  mail.website.set("https://mail.example.com/login");
  mail.domain.set("CORP");
  mail.note.set("Recovery steps:\n```bash\nmailctl reset --user ana\n```\nAsk the help desk first.");
  give_otp(mail, "Example Mail", "ana@example.com");

  item::Item gateway = make_item(item::ItemKind::ApiKey, "Cloud gateway", 2);
  gateway.password.set("sk-test-00000000-made-up-4f2a");
  gateway.website.set("https://api.example.com");
  gateway.agent_policy.allow = true;
  gateway.agent_policy.hosts.set("api.example.com,uploads.example.com");

  item::Item bank = make_item(item::ItemKind::TwoStepCode, "Bank", 3);
  give_otp(bank, "Example Bank", "ana");

  item::Item router = make_item(item::ItemKind::PrivateNote, "Router notes", 4);
  router.note.set("Admin page: http://192.0.2.1\n\nThe guest network is off on weekdays.\nReboot monthly.");

  item::Item portal =
      make_item(item::ItemKind::SignIn, "Ärzte-Portal · Zugang für die Praxis am Marktplatz (Hauptstandort)", 5);
  portal.username.set("praxis-müller");
  portal.password.set("kurz");
  portal.website.set("https://portal.example.org");
  portal.expires = date::format_short(date::add_days(NOW_S, 10));
  add_field(portal, 6, "PIN", item::FieldValueType::SecretText, true, "4321");
  add_field(portal, 7, "Plan", item::FieldValueType::Text, false, "Gold");

  v.list = {mail, gateway, bank, router, portal};
  v.flags.resize(v.list.size());
  v.flags[MAIL].checked = 1;
  v.flags[PORTAL] = health::HealthFlags{1, 1, 0, 1, 1, 0};
  v.summary = health::HealthReport{2, 1, 0, 1, 1};
  return v;
}

host::ItemSource FakeItems::source() const {
  return host::ItemSource{
      [](void const* c) { return static_cast<FakeItems const*>(c)->list.size(); },
      [](void const* c, std::size_t i) -> item::Item const& { return static_cast<FakeItems const*>(c)->list[i]; },
      [](void const* c, std::size_t i) {
        auto const* self = static_cast<FakeItems const*>(c);
        return i < self->flags.size() ? self->flags[i] : health::HealthFlags{};
      },
      [](void const* c) { return static_cast<FakeItems const*>(c)->summary; },
      this};
}

item::Item const* FakeItems::titled(std::string_view title) const {
  for (auto const& item : list)
    if (item.title.as_str() == title) return &item;
  return nullptr;
}

}  // namespace kelvane::view::testing
