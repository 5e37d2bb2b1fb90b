// Copying from the running App, seen by other programs on the same X server: the secret's hint
// for clipboard managers, the clear after 30 seconds (and not a moment before), another
// program's text left alone, the clear at lock, and a copy that failed.
#include "desktop_fixture.hpp"
#include "kelvane/support/selection_clients.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view SECRET = "correct-horse-42";

class Clipboard : public DesktopTest {
 protected:
  void copy(std::string_view text, bool secret) {
    ui().clipboard_text.set(text);
    perform(*app_, ui::effect(ui::EffectCode::CopyToClipboard, secret ? 1 : 0));
  }

  // What another program reads as the clipboard's text; none when nobody holds one.
  std::optional<std::string> clipboard_text() {
    auto answer = support::ask_clipboard(x_.display, "UTF8_STRING");
    if (!answer) return std::nullopt;
    return answer->bytes;
  }

  // One tick of the loop at the fake monotonic time.
  void tick_at_ms_since_copy(int64_t ms) {
    monotonic_.ms = copied_at_ + ms;
    app_->next_tick = std::chrono::steady_clock::now();
    shell::Event deadline;
    deadline.kind = shell::EventKind::Deadline;
    handle_event(*app_, std::move(deadline));
  }

  int64_t copied_at_ = 0;
};

TEST_F(Clipboard, ASecretCarriesThePasswordManagerHint) {
  start_app();
  copy(SECRET, true);
  EXPECT_TRUE(ui().clipboard_text.empty());  // wiped once handed over
  auto targets = support::ask_clipboard(x_.display, "TARGETS");
  ASSERT_TRUE(targets.has_value());
  auto names = support::target_names(x_.display, *targets);
  EXPECT_NE(std::find(names.begin(), names.end(), "x-kde-passwordManagerHint"), names.end());
  auto hint = support::ask_clipboard(x_.display, "x-kde-passwordManagerHint");
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->bytes, "secret");
  EXPECT_EQ(clipboard_text(), std::string(SECRET));

  // A plain text has no hint.
  copy("a plain note", false);
  targets = support::ask_clipboard(x_.display, "TARGETS");
  ASSERT_TRUE(targets.has_value());
  names = support::target_names(x_.display, *targets);
  EXPECT_EQ(std::find(names.begin(), names.end(), "x-kde-passwordManagerHint"), names.end());
  EXPECT_EQ(clipboard_text(), "a plain note");
}

TEST_F(Clipboard, TheGuardClearsAtThirtySecondsAndNotBefore) {
  start_app();
  copied_at_ = guard_ms(*app_) + app_->clipboard_origin_ms;
  copy(SECRET, true);
  tick_at_ms_since_copy(29'999);
  EXPECT_EQ(clipboard_text(), std::string(SECRET));
  tick_at_ms_since_copy(30'000);
  EXPECT_EQ(clipboard_text(), std::nullopt);
  EXPECT_FALSE(app_->clipboard.armed);
}

TEST_F(Clipboard, AnotherProgramsTextIsNeverCleared) {
  start_app();
  copied_at_ = guard_ms(*app_) + app_->clipboard_origin_ms;
  copy(SECRET, true);
  support::SelectionOwner other({.text = "the owner's own note"});
  ASSERT_TRUE(other.owns());
  tick_at_ms_since_copy(30'000);
  EXPECT_TRUE(other.still_owner());
  EXPECT_EQ(clipboard_text(), "the owner's own note");
  act(ui::ActionKind::Lock);
  EXPECT_TRUE(other.still_owner());
}

TEST_F(Clipboard, TheClearingPreferenceOffLeavesTheSecret) {
  start_app();
  copied_at_ = guard_ms(*app_) + app_->clipboard_origin_ms;
  copy(SECRET, true);
  ui().prefs.clear_clipboard = false;
  tick_at_ms_since_copy(60'000);
  EXPECT_EQ(clipboard_text(), std::string(SECRET));
}

TEST_F(Clipboard, LockingRightAfterACopyClearsIt) {
  start_app();
  copy(SECRET, true);
  lock(*app_);
  EXPECT_EQ(clipboard_text(), std::nullopt);
  EXPECT_FALSE(app_->clipboard.armed);
}

// A clipboard whose reads fail: the lock tries five times, 20 ms apart, then gives up.
struct BrokenClipboard {
  int reads = 0;
  bool takes = true;
  platform::Clipboard record() {
    return platform::Clipboard{
        [](void* c, std::string_view, bool) { return static_cast<BrokenClipboard*>(c)->takes; },
        [](void* c, platform::ClipboardTextSink) {
          ++static_cast<BrokenClipboard*>(c)->reads;
          return platform::ClipboardRead::Failed;
        },
        [](void*) {}, this};
  }
};

TEST_F(Clipboard, ALockRetriesAReadThatFailsFiveTimes) {
  start_app();
  BrokenClipboard broken;
  app_->clipboard_record = broken.record();
  copy(SECRET, true);
  ASSERT_TRUE(app_->clipboard.armed);
  auto const started = std::chrono::steady_clock::now();
  lock(*app_);
  auto const took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(broken.reads, 6);  // the forced poll and five more
  EXPECT_TRUE(app_->clipboard.armed);
  EXPECT_GE(took, 100ms);
}

TEST_F(Clipboard, AFailedCopySaysSoAndLogsNothing) {
  start_app();
  BrokenClipboard broken;
  broken.takes = false;
  app_->clipboard_record = broken.record();
  ui().pending_audit = ui::AuditNote{};
  ui().show_toast("Password copied. Clears in 30 seconds.");
  copy(SECRET, true);
  EXPECT_EQ(ui().toast.as_str(), COPY_FAILED_TEXT);
  EXPECT_FALSE(ui().pending_audit.has_value());
  EXPECT_FALSE(app_->clipboard.armed);
  EXPECT_TRUE(ui().clipboard_text.empty());
}

}  // namespace
}  // namespace kelvane::main::apptest
