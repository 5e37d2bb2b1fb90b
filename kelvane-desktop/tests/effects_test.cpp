// Effects of the interface as the running App carries them out: preferences, notes on agent
// activity, what needs an open vault while none is, the sync effects without a server.
#include <fstream>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/host/data_folder.hpp"
#include "desktop_fixture.hpp"

namespace kelvane::main::apptest {
namespace {

class Effects : public DesktopTest {
 protected:
  std::vector<std::string> audit_lines() {
    std::ifstream in(data_dir() / usage::AUDIT_LOG_NAME);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(Effects, PreferencesChanged) {
  start_app();
  ASSERT_TRUE(app_->watcher_flags->notice.load());
  ui().prefs.notice_sign_in_screens = false;
  ui().prefs.read_pixel_windows = false;
  ui().prefs.appearance = ui::Appearance::Dark;
  perform(*app_, ui::effect(ui::EffectCode::SavePrefs));
  EXPECT_FALSE(app_->watcher_flags->notice.load());
  EXPECT_FALSE(app_->watcher_flags->read_pixels.load());
  EXPECT_EQ(host::load_prefs(data_dir()).appearance, ui::Appearance::Dark);
  // A program in a build folder never registers itself to start at sign-in.
  EXPECT_FALSE(std::filesystem::exists(home_.path / "config" / "autostart" / "kelvane.desktop"));
}

TEST_F(Effects, NotesOnActivityEntries) {
  start_app();
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / usage::AUDIT_LOG_NAME)
      << R"({"event":"run","id":"e1","client":"cli","item":"Deploy","command":"make","time":1700000000})" "\n";
  perform(*app_, ui::effect(ui::EffectCode::LoadActivity));
  ASSERT_EQ(app_->activity_ids, std::vector<std::string>{"e1"});

  // A concern with an empty text is still written.
  perform(*app_, ui::effect(ui::EffectCode::AddConcernNote, 0));
  // A link that is neither a work-item key nor a web link writes nothing and stays.
  ui().link_text.set("not a link");
  perform(*app_, ui::effect(ui::EffectCode::AddLinkNote, 0));
  EXPECT_EQ(ui().link_text.as_str(), "not a link");
  ui().link_text.set("  OTH-2151 ");
  ui().concern_text.set("left over");
  perform(*app_, ui::effect(ui::EffectCode::AddLinkNote, 0));
  EXPECT_TRUE(ui().link_text.empty());
  EXPECT_TRUE(ui().concern_text.empty());
  // A row beyond the list does nothing.
  ui().concern_text.set("nowhere");
  perform(*app_, ui::effect(ui::EffectCode::AddConcernNote, 3));
  EXPECT_EQ(ui().concern_text.as_str(), "nowhere");

  std::vector<std::string> const lines = audit_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(R"("entry":"e1")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("from":"you")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("kind":"concern")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("text":"")"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("kind":"link")"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("text":"OTH-2151")"), std::string::npos);
  EXPECT_EQ(ui().activity_rows[0].links.as_str(), "OTH-2151");
  EXPECT_EQ(ui().activity_rows[0].has_concern, 1);
}

TEST_F(Effects, WhatNeedsAnOpenVaultDoesNothingWithout) {
  start_app();
  perform(*app_, ui::effect(ui::EffectCode::CopyAccountSecretKey));
  EXPECT_FALSE(app_->clipboard.armed);
  ui().editor_item.emplace();
  perform(*app_, ui::effect(ui::EffectCode::SaveEditorItem));
  EXPECT_FALSE(ui().editor_item.has_value());  // dropped, wiped, nothing shown
  EXPECT_TRUE(ui().toast.empty());
  perform(*app_, ui::effect(ui::EffectCode::DeleteSelected));
  EXPECT_TRUE(ui().toast.empty());
  perform(*app_, ui::effect(ui::EffectCode::SetVetoraItem, 9));  // beyond the list
  EXPECT_TRUE(app_->vetora_settings.item.empty());
}

TEST_F(Effects, SyncWithoutAServer) {
  start_app();
  ui().password.set("a typed password");
  perform(*app_, ui::effect(ui::EffectCode::StartTurnOnSync));
  EXPECT_TRUE(ui().password.empty());
  EXPECT_EQ(ui().message.as_str(), "No sync server is set up for this app.");
  ui().password.set("another one");
  ui().email.set("  owner@example.com ");
  ui().secret_key_input.set("C1-XXXXX");
  perform(*app_, ui::effect(ui::EffectCode::StartAccountSignIn));
  EXPECT_TRUE(ui().password.empty());
  ui().message.clear();
  // The sign-in's answer comes back as an event from its thread.
  EXPECT_TRUE(pump_until([&] { return !ui().message.empty(); }));
  EXPECT_EQ(ui().message.as_str(), "No sync server is set up for this app.");
}

}  // namespace
}  // namespace kelvane::main::apptest
