#include "kelvane/broker/offers.hpp"

#include <gtest/gtest.h>

#include "desk.hpp"

namespace kelvane::support {
namespace {

struct VetoraWrites {
  std::vector<std::string> items;
  broker::VetoraSettingsWriter writer() {
    return broker::VetoraSettingsWriter{[](void* self, fs::path const&, std::string_view id) {
                                          static_cast<VetoraWrites*>(self)->items.emplace_back(id);
                                        },
                                        this};
  }
};

json::Value flags(std::vector<std::pair<std::string, bool>> members) {
  json::Object object;
  for (auto& [key, value] : members) object.push_back({key, json::Value{value}});
  return json::Value{std::move(object)};
}

struct Offers : ::testing::Test {
  Desk desk;
  TestClient alice{1};
  VetoraWrites vetora;

  void SetUp() override {
    desk.b.clients = {paired(alice, "Claude Code")};
    desk.b.vetora_settings = vetora.writer();
  }
  Waiting sign_in(std::string site, std::string user, std::string password, std::string title = "") {
    return desk.send(alice, call_of(proto::Call::SaveOffer{std::move(site), std::move(user), std::move(password),
                                                           std::move(title), alice.context(T0)}));
  }
  static proto::Call::OfferItem key_offer(std::string title = "Vetora", std::string key = "vk-123456") {
    proto::Call::OfferItem offer;
    offer.title = std::move(title);
    offer.item_type = "api_key";
    offer.website = "https://vetora.example.com";
    offer.key = std::move(key);
    offer.fields = {{"Device key", "dk-1", true}, {"Source", "laptop", false}};
    offer.allow_agents = true;
    return offer;
  }
  Waiting offer_item(proto::Call::OfferItem offer) {
    offer.ctx = alice.context(T0);
    return desk.send(alice, call_of(std::move(offer)));
  }
  item::Item saved_key(uint8_t id, std::string_view title, std::string_view key = "vk-123456") {
    item::Item item = make_item(id, title, item::ItemKind::ApiKey);
    item.website.set("https://vetora.example.com");
    item.password.set(key);
    item.agent_policy.allow = true;
    item.extra_count = 3;
    item.extra_fields[0].label.set("Region");  // another label: does not matter
    item.extra_fields[0].value.set("eu");
    item.extra_fields[1].label.set(" source ");
    item.extra_fields[1].value.set("laptop");
    item.extra_fields[2].label.set("DEVICE KEY");
    item.extra_fields[2].value.set("dk-1");
    item.extra_fields[2].concealed = true;
    return item;
  }
  item::Item saved_sign_in(uint8_t id, std::string_view user, std::string_view password, bool allow = true) {
    item::Item item = make_item(id, "Example");
    item.username.set(user);
    item.password.set(password);
    item.website.set("https://www.Example.com/login");
    item.agent_policy.allow = allow;
    return item;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (auto const& line : audit_lines(desk.dir.path)) out.push_back(text_member(line, "event"));
    return out;
  }
};

TEST_F(Offers, ASignInTheVaultHoldsIsAnsweredAtOnce) {
  desk.items = {saved_sign_in(1, "Deploy", "pw-1"), saved_sign_in(2, "deploy", "pw-2")};
  auto same_user_no_password = sign_in("https://example.com/other", "DEPLOY", "");
  EXPECT_EQ(same_user_no_password.reply(),
            broker::success("Already saved.", flags({{"saved", false}, {"updated", false}, {"already", true}})));
  auto same_password = sign_in("https://example.com", "deploy", "pw-1");
  EXPECT_TRUE(same_password.reply().ok);
  EXPECT_FALSE(desk.b.offer.has_value());
  // Every such answer is logged, since it tells the agent something about the vault.
  EXPECT_EQ(events(), (std::vector<std::string>{"offer_received", "offer_existing", "offer_received", "offer_existing"}));
}

TEST_F(Offers, ANewPasswordForASavedSignInIsShownAsAnUpdate) {
  desk.items = {saved_sign_in(1, "Deploy", "pw-1"), saved_sign_in(2, "deploy", "pw-2")};
  auto waiting = sign_in("https://example.com/elsewhere", "deploy", "pw-new", "Ignored title");
  ASSERT_TRUE(desk.b.offer.has_value());
  EXPECT_EQ(desk.b.offer->matched, desk.items[0].item_id);  // the first match decides
  auto view = broker::offer_view(desk.b);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->is_update);
  EXPECT_FALSE(view->is_item_offer);
  EXPECT_EQ(view->host.as_str(), "example.com");
  EXPECT_EQ(view->username.as_str(), "deploy");

  auto item = broker::offer_as_item(desk.b, desk.view(), desk.env());
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->item_id, desk.items[0].item_id);
  EXPECT_EQ(item->password.as_str(), "pw-new");
  EXPECT_EQ(item->title.as_str(), "Example");  // a matched item keeps its title
  broker::answer_offer(desk.b, true, nullptr, desk.env());
  EXPECT_EQ(waiting.reply(), broker::success("Saved.", flags({{"saved", false}, {"updated", true}})));
  EXPECT_EQ(events().back(), "offer_saved");
}

TEST_F(Offers, ASignInKeptFromAgentsIsNeverAnsweredWithoutTheOwner) {
  desk.items = {saved_sign_in(1, "deploy", "guess-me", false)};
  auto right_guess = sign_in("https://example.com", "deploy", "guess-me");
  EXPECT_FALSE(right_guess.answered());
  ASSERT_TRUE(desk.b.offer.has_value());
  EXPECT_TRUE(desk.b.offer->matched.has_value());
  broker::answer_offer(desk.b, false, nullptr, desk.env());
  EXPECT_EQ(right_guess.reply(), broker::success("Not saved.", flags({{"saved", false}, {"updated", false}})));
}

TEST_F(Offers, ANewSignIn) {
  auto waiting = sign_in("https://shop.example.net/login", "me@example.net", "pw", "");
  ASSERT_TRUE(desk.b.offer.has_value());
  EXPECT_FALSE(desk.b.offer->matched.has_value());
  auto item = broker::offer_as_item(desk.b, desk.view(), desk.env());
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->kind, item::ItemKind::SignIn);
  EXPECT_EQ(item->title.as_str(), "shop.example.net");  // the host when no title came
  EXPECT_EQ(item->website.as_str(), "https://shop.example.net/login");
  EXPECT_EQ(item->username.as_str(), "me@example.net");
  EXPECT_EQ(item->password.as_str(), "pw");
  EXPECT_EQ(item->updated, T0);
  broker::answer_offer(desk.b, true, nullptr, desk.env());
  EXPECT_EQ(waiting.reply(), broker::success("Saved.", flags({{"saved", true}, {"updated", false}})));
}

TEST_F(Offers, AnIdenticalItemIsAlreadySaved) {
  desk.items = {saved_key(1, "  VETORA "), saved_key(2, "vetora")};
  desk.items[0].password.set("vk-other");  // same title, not identical
  proto::Call::OfferItem offer = key_offer();
  offer.use_for = "vetora_reporting";
  auto waiting = offer_item(offer);
  EXPECT_EQ(waiting.reply(),
            broker::success("Already saved.", flags({{"saved", false}, {"updated", false}, {"existing", true}})));
  EXPECT_EQ(vetora.items, (std::vector<std::string>{id_text(desk.items[1])}));
  EXPECT_EQ(desk.b.vetora_item, id_text(desk.items[1]));
  auto lines = audit_lines(desk.dir.path);
  EXPECT_EQ(text_member(lines.back(), "event"), "item_offer_existing");
  EXPECT_EQ(*json::find(lines.back(), "reporting"), json::Value{true});
}

TEST_F(Offers, WithNoIdenticalItemTheFirstOfTheSameTitleIsUpdated) {
  desk.items = {saved_key(1, "Vetora", "vk-old"), saved_key(2, "vetora", "vk-older")};
  auto waiting = offer_item(key_offer());
  ASSERT_TRUE(desk.b.offer.has_value());
  EXPECT_EQ(desk.b.offer->matched, desk.items[0].item_id);
  auto item = broker::offer_as_item(desk.b, desk.view(), desk.env());
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->password.as_str(), "vk-123456");
  // Fields under the offered labels are replaced, the others kept, the offered ones appended.
  std::vector<std::string> labels;
  for (auto const& field : item::extra_fields(*item)) labels.emplace_back(field.label.as_str());
  EXPECT_EQ(labels, (std::vector<std::string>{"Region", "Device key", "Source"}));
  EXPECT_EQ(item::extra_fields(*item)[1].value_type, item::FieldValueType::SecretText);
  EXPECT_EQ(item::extra_fields(*item)[2].value_type, item::FieldValueType::Text);
  EXPECT_EQ(desk.b.offer->saved, desk.items[0].item_id);
  broker::answer_offer(desk.b, true, nullptr, desk.env());
  EXPECT_EQ(waiting.reply(), broker::success("Updated.", flags({{"saved", false}, {"updated", true}, {"existing", false}})));
}

TEST_F(Offers, AnItemKeptFromAgentsIsNotAnsweredAlreadySaved) {
  item::Item kept = saved_key(1, "Vetora");
  kept.agent_policy.allow = false;
  desk.items = {kept};
  proto::Call::OfferItem offer = key_offer();
  offer.allow_agents = false;  // the guess matches the item in every way
  auto waiting = offer_item(offer);
  EXPECT_FALSE(waiting.answered());
  ASSERT_TRUE(desk.b.offer.has_value());
}

TEST_F(Offers, ANewItemOfferAndItsReportingUse) {
  proto::Call::OfferItem offer = key_offer();
  offer.fields.push_back({"Notes", "line one\nline two", false});
  offer.use_for = "vetora_reporting";
  auto waiting = offer_item(offer);
  auto view = broker::offer_view(desk.b);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->is_item_offer && view->reporting && view->allow_agents && !view->is_update);
  EXPECT_EQ(view->title.as_str(), "Vetora");
  auto item = broker::offer_as_item(desk.b, desk.view(), desk.env());
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->kind, item::ItemKind::ApiKey);
  EXPECT_EQ(item->agent_policy.hosts.as_str(), "vetora.example.com");
  EXPECT_EQ(item::extra_fields(*item)[2].value_type, item::FieldValueType::MultiLineText);
  broker::answer_offer(desk.b, true, nullptr, desk.env());
  EXPECT_EQ(waiting.reply(), broker::success("Saved.", flags({{"saved", true}, {"updated", false}, {"existing", false}})));
  EXPECT_EQ(vetora.items, (std::vector<std::string>{id_text(*item)}));
  auto lines = audit_lines(desk.dir.path);
  EXPECT_EQ(text_member(lines.back(), "event"), "item_offer_saved");
  EXPECT_EQ(*json::find(lines.back(), "reporting"), json::Value{true});
  EXPECT_EQ(*json::find(lines.back(), "update"), json::Value{false});
}

TEST_F(Offers, DecliningAReportingOffer) {
  proto::Call::OfferItem offer = key_offer();
  offer.use_for = "vetora_reporting";
  auto waiting = offer_item(offer);
  broker::answer_offer(desk.b, false, nullptr, desk.env());
  EXPECT_EQ(waiting.reply(), broker::success("Not saved.", flags({{"saved", false}, {"updated", false}, {"existing", false}})));
  EXPECT_TRUE(vetora.items.empty());
  auto lines = audit_lines(desk.dir.path);
  EXPECT_EQ(text_member(lines.back(), "event"), "item_offer_declined");
  EXPECT_EQ(*json::find(lines.back(), "reporting"), json::Value{false});
}

TEST_F(Offers, FieldsThatDoNotFitMakeNoItem) {
  item::Item full = saved_key(1, "Vetora", "vk-old");
  full.extra_count = 8;
  for (std::size_t i = 3; i < 8; ++i) full.extra_fields[i].label.set("Other " + std::to_string(i));
  desk.items = {full};
  auto waiting = offer_item(key_offer());  // two offered fields; only two matching are removed
  ASSERT_TRUE(desk.b.offer.has_value());
  desk.b.offer->item->fields[desk.b.offer->item->field_count++].label.set("Third");
  EXPECT_FALSE(broker::offer_as_item(desk.b, desk.view(), desk.env()).has_value());
  // The matched item gone: no item either.
  desk.items.clear();
  EXPECT_FALSE(broker::offer_as_item(desk.b, desk.view(), desk.env()).has_value());
}

TEST_F(Offers, AfterAnAnswerHeldOffersAreAnsweredUntilOneMustBeShown) {
  desk.items = {saved_sign_in(1, "a", "pa"), saved_sign_in(2, "b", "pb")};
  auto shown = sign_in("https://new.example.org", "x", "px");
  auto held_a = sign_in("https://example.com", "a", "pa");
  auto held_b = sign_in("https://example.com", "b", "");
  auto next = sign_in("https://other.example.org", "y", "py");
  EXPECT_FALSE(held_a.answered());
  broker::OpenVault const vault = desk.view();
  broker::answer_offer(desk.b, false, &vault, desk.env());
  EXPECT_TRUE(held_a.reply().ok);
  EXPECT_TRUE(held_b.reply().ok);
  ASSERT_TRUE(desk.b.offer.has_value());
  EXPECT_EQ(desk.b.offer->host, "other.example.org");
  EXPECT_TRUE(desk.b.offers.empty());
}

TEST_F(Offers, WhenTheShownOfferExpiresTheNextIsShown) {
  auto first = sign_in("https://a.example.org", "x", "p1");
  desk.test.clock.advance_seconds(100);
  auto second = sign_in("https://b.example.org", "y", "p2");
  desk.test.clock.set_seconds(T0 + 180);
  EXPECT_FALSE(desk.tick());
  desk.test.clock.set_seconds(T0 + 181);
  EXPECT_TRUE(desk.tick());
  EXPECT_EQ(first.reply(), broker::success("No answer.", flags({{"existing", false}, {"saved", false}, {"updated", false}})));
  ASSERT_TRUE(desk.b.offer.has_value());
  EXPECT_EQ(desk.b.offer->host, "b.example.org");
  EXPECT_FALSE(second.answered());
}

TEST_F(Offers, AQueuedOfferPastItsLimitEndsAndTheOthersKeepTheirOrder) {
  desk.open = false;  // nothing is shown while locked
  auto old_one = sign_in("https://a.example.org", "x", "p1");
  desk.test.clock.advance_seconds(170);
  auto item_offer = offer_item(key_offer());
  auto newer = sign_in("https://c.example.org", "z", "p3");
  desk.test.clock.advance_seconds(20);  // the first is 190 s old, the item offer 20 s
  EXPECT_TRUE(desk.tick());
  EXPECT_EQ(old_one.text(), "No answer.");
  ASSERT_EQ(desk.b.offers.size(), 2u);
  EXPECT_TRUE(desk.b.offers[0].item.has_value());
  EXPECT_EQ(desk.b.offers[1].host, "c.example.org");
}

TEST_F(Offers, AnOfferShownAtLockComesBackAfterUnlock) {
  auto first = sign_in("https://a.example.org", "x", "p1");
  auto second = sign_in("https://b.example.org", "y", "p2");
  desk.lock();
  EXPECT_FALSE(desk.b.offer.has_value());
  ASSERT_EQ(desk.b.offers.size(), 2u);
  EXPECT_EQ(desk.b.offers[0].host, "a.example.org");
  desk.unlock();
  ASSERT_TRUE(desk.b.offer.has_value());
  EXPECT_EQ(desk.b.offer->host, "a.example.org");
  EXPECT_FALSE(first.answered());
}

}  // namespace
}  // namespace kelvane::support
