// Vetora reporting in the running App, against the fake Vetora service over HTTPS: the status
// line from start-up through unlock, a reported entry, lock, the owner's pick of the settings
// item and the reporting switch, and an offered item taken as the settings item.
#include <fstream>
#include <iterator>

#include "kelvane/broker/offers.hpp"
#include "kelvane/core/b32.hpp"
#include "kelvane/desktop/reporter_thread.hpp"
#include "kelvane/peers/vetora_service.hpp"
#include "kelvane/support/tls_peer.hpp"
#include "desktop_fixture.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view DOT = "\xC2\xB7";

std::string read_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

class ReportingApp : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!support::test_pki().error.empty()) GTEST_SKIP() << support::test_pki().error;
    service_ = std::make_unique<peers::VetoraService>(support::test_pki().server_cert, support::test_pki().server_key,
                                                      support::test_pki().ca_file);
    ASSERT_EQ(service_->error(), "");
    json::Value device = service_->control("device");
    keys_ = peers::text_of(device, "id") + " " + peers::text_of(device, "key");
    std::filesystem::create_directories(data_dir());
  }

  StartOptions options() {
    StartOptions o = default_options();
    o.services.reporter_ca_file = support::test_pki().ca_file;
    return o;
  }

  // A vault with a settings item, and a second candidate whose website is no Vetora address.
  void make_vault() {
    auto created = host::create_vault(data_dir(), "owner@example.org", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(created.has_value());
    host::Vault& vault = *created->vault;
    auto add = [&](std::string_view title, std::string_view website) {
      auto item = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::ApiKey, 1'700'000'000);
      ASSERT_TRUE(item.has_value());
      item->title.set(title);
      item->website.set(website);
      item->password.set("vsk_test");
      auto field = item::add_extra_field(*item, platform::os_random(), "Device keys", item::FieldValueType::Text, false);
      ASSERT_TRUE(field.has_value());
      item->extra_fields[*field].value.set(keys_);
      auto saved = vault.save_item(*item);
      ASSERT_TRUE(saved.has_value());
      ids_.emplace_back(b32::id_view(b32::encode_id(*saved)));
    };
    add("Vetora", service_->address());
    add("Vetora (old)", "http://vetora.example");
  }

  bool status_is(std::string_view text) { return ui().reporter_status.as_str() == text; }
  std::string sending(int reported, int waiting) {
    return "Sending to " + std::string(vetora::address_host(service_->address())) + " as kelvane " + std::string(DOT) +
           " " + std::to_string(reported) + " reported since Kelvane started " + std::string(DOT) + " " +
           std::to_string(waiting) + " waiting";
  }

  std::unique_ptr<peers::VetoraService> service_;
  std::string keys_;
  std::vector<std::string> ids_;
};

TEST_F(ReportingApp, FromStartUpThroughUnlockEntriesAndLock) {
  ASSERT_NO_FATAL_FAILURE(make_vault());
  vetora::save_settings(data_dir(), vetora::Settings{true, ids_[0]});
  start_app(options());
  EXPECT_TRUE(ui().vetora_on);
  ASSERT_TRUE(pump_until(
      [&] { return status_is("Not sending: choose the item that holds the Vetora settings. 0 waiting."); }));
  EXPECT_TRUE(ui().reporter_warning);

  unlock_with(PASSWORD);
  EXPECT_EQ(ui().vetora_item_count, 2u);
  EXPECT_EQ(ui().vetora_items[0].as_str(), "Vetora");
  EXPECT_EQ(ui().vetora_item_index, 0);
  ASSERT_TRUE(pump_until([&] { return status_is(sending(0, 0)); })) << ui().reporter_status.as_str();
  EXPECT_FALSE(ui().reporter_warning);

  // The broker's clone of the channel carries an audit entry to the reporter.
  ASSERT_TRUE(app_->broker.reporter.has_value());
  json::Value const entry = parsed(R"({"id":"run1","event":"run","severity":"high","command":"make deploy","time":1700000000})");
  ASSERT_TRUE(app_->broker.reporter->send(app_->broker.reporter->context, entry));
  ASSERT_TRUE(pump_until([&] { return status_is(sending(1, 0)); })) << ui().reporter_status.as_str();
  EXPECT_NE(read_text(data_dir() / "AGENT-AUDIT.LOG").find("Reported to Vetora"), std::string::npos);

  perform(*app_, ui::effect(ui::EffectCode::LockNow));
  ASSERT_TRUE(pump_until([&] { return status_is("Not sending: Kelvane is locked. 0 waiting."); }))
      << ui().reporter_status.as_str();
  EXPECT_EQ(ui().vetora_item_count, 0u);
}

TEST_F(ReportingApp, ThePickTheSwitchAndAnOfferedItem) {
  ASSERT_NO_FATAL_FAILURE(make_vault());
  start_app(options());
  EXPECT_FALSE(ui().vetora_on);
  unlock_with(PASSWORD);
  EXPECT_EQ(ui().vetora_item_index, ui::NO_ENTRY);

  // The second candidate fails the check; picking it says why, once reporting is on.
  perform(*app_, ui::effect(ui::EffectCode::SetVetoraItem, 1));
  EXPECT_EQ(read_text(data_dir() / "VETORA.JSON"), "{\n  \"on\": false,\n  \"item\": \"" + ids_[1] + "\"\n}");
  EXPECT_EQ(ui().vetora_item_index, 1);
  ui().vetora_on = true;
  perform(*app_, ui::effect(ui::EffectCode::ApplyVetoraSwitch));
  EXPECT_EQ(vetora::load_settings(data_dir()), (vetora::Settings{true, ids_[1]}));
  ASSERT_TRUE(pump_until([&] {
    return status_is("Not sending: The item's website must be the Vetora address, starting with https://. 0 waiting.");
  })) << ui().reporter_status.as_str();

  perform(*app_, ui::effect(ui::EffectCode::SetVetoraItem, 0));
  ASSERT_TRUE(pump_until([&] { return status_is(sending(0, 0)); })) << ui().reporter_status.as_str();

  ui().vetora_on = false;
  perform(*app_, ui::effect(ui::EffectCode::ApplyVetoraSwitch));
  ASSERT_TRUE(pump_until([&] { return status_is(""); }));
  EXPECT_FALSE(ui().reporter_warning);
  EXPECT_EQ(vetora::load_settings(data_dir()), (vetora::Settings{false, ids_[0]}));

  // An item saved from an offer for Vetora use: the broker writes the settings, the App takes
  // the item at its next turn and switches reporting on.
  Id offered{};
  ASSERT_TRUE(b32::decode_id(ids_[1], offered));
  broker::use_for_vetora(app_->broker, offered);
  EXPECT_EQ(vetora::load_settings(data_dir()), (vetora::Settings{true, ids_[1]}));
  take_vetora_item(*app_);
  EXPECT_TRUE(ui().vetora_on);
  EXPECT_EQ(app_->vetora_settings, (vetora::Settings{true, ids_[1]}));
  ASSERT_TRUE(pump_until([&] {
    return status_is("Not sending: The item's website must be the Vetora address, starting with https://. 0 waiting.");
  })) << ui().reporter_status.as_str();
}

}  // namespace
}  // namespace kelvane::main::apptest
