#include "kelvane/platform/shell/x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kelvane/support/xvfb.hpp"
#include "kelvane/support/selection_clients.hpp"

namespace kelvane::support {
namespace {

using platform::ClipboardRead;
using platform::ClipboardTextSink;
using platform::shell::X11Clipboard;

class X11ClipboardTest : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto opened = X11Clipboard::open();
    ASSERT_TRUE(opened.has_value());
    clipboard_ = std::move(*opened);
  }
  void TearDown() override { clipboard_.reset(); }

  // What a read of our clipboard gives, as the guard would see it.
  std::pair<ClipboardRead, std::string> read() {
    std::string text;
    ClipboardTextSink sink{[](void* context, std::span<uint8_t> bytes) {
                             static_cast<std::string*>(context)->assign(bytes.begin(), bytes.end());
                           },
                           &text};
    ClipboardRead const outcome = clipboard_->get_text(sink);
    return {outcome, text};
  }

  Window owner() { return XGetSelectionOwner(x_.display, atom(x_.display, "CLIPBOARD")); }

  std::unique_ptr<X11Clipboard> clipboard_;
};

bool has(std::vector<std::string> const& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

TEST_F(X11ClipboardTest, OtherProgramsReadTheTextAndTheSecretHint) {
  struct Case {
    char const* why;
    std::string text;
    bool secret;
  } const cases[] = {
      {"a secret", "hunter2-\xC3\xA9t\xC3\xA9", true},
      {"a plain text", "just a user name", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(clipboard_->set_text(c.text, c.secret));
    EXPECT_EQ(owner(), clipboard_->native_window());
    auto targets = ask_clipboard(x_.display, "TARGETS");
    ASSERT_TRUE(targets.has_value());
    auto const names = target_names(x_.display, *targets);
    EXPECT_TRUE(has(names, "UTF8_STRING"));
    EXPECT_TRUE(has(names, "TEXT"));
    EXPECT_TRUE(has(names, "text/plain;charset=utf-8"));
    EXPECT_EQ(has(names, "x-kde-passwordManagerHint"), c.secret);
    for (char const* target : {"UTF8_STRING", "TEXT", "text/plain;charset=utf-8"}) {
      auto answer = ask_clipboard(x_.display, target);
      ASSERT_TRUE(answer.has_value()) << target;
      EXPECT_EQ(answer->bytes, c.text) << target;
    }
    auto hint = ask_clipboard(x_.display, "x-kde-passwordManagerHint");
    if (c.secret) {
      ASSERT_TRUE(hint.has_value());
      EXPECT_EQ(hint->bytes, "secret");
      EXPECT_EQ(hint->format, 8);
    } else {
      EXPECT_FALSE(hint.has_value());  // a plain text is not marked
    }
    EXPECT_FALSE(ask_clipboard(x_.display, "image/png").has_value());
    EXPECT_FALSE(ask_clipboard(x_.display, "MULTIPLE").has_value());
  }
}

TEST_F(X11ClipboardTest, StringIsLatin1AndOfferedOnlyWhenTheTextFits) {
  ASSERT_TRUE(clipboard_->set_text("caf\xC3\xA9", false));
  EXPECT_TRUE(has(target_names(x_.display, *ask_clipboard(x_.display, "TARGETS")), "STRING"));
  auto latin1 = ask_clipboard(x_.display, "STRING");
  ASSERT_TRUE(latin1.has_value());
  EXPECT_EQ(latin1->bytes, "caf\xE9");
  EXPECT_EQ(latin1->type, XA_STRING);

  ASSERT_TRUE(clipboard_->set_text("\xE2\x82\xAC 5", false));  // the euro sign is not in Latin-1
  EXPECT_FALSE(has(target_names(x_.display, *ask_clipboard(x_.display, "TARGETS")), "STRING"));
  EXPECT_FALSE(ask_clipboard(x_.display, "STRING").has_value());
  EXPECT_EQ(ask_clipboard(x_.display, "UTF8_STRING")->bytes, "\xE2\x82\xAC 5");
}

TEST_F(X11ClipboardTest, ReadsOwnTextAndOtherPrograms) {
  EXPECT_EQ(read().first, ClipboardRead::Nothing);  // nobody owns the clipboard
  ASSERT_TRUE(clipboard_->set_text("ours", true));
  EXPECT_EQ(read(), std::make_pair(ClipboardRead::Text, std::string("ours")));

  struct Case {
    char const* why;
    SelectionOwner::Options owner;
    ClipboardRead outcome;
    std::string text;
  } const cases[] = {
      {"UTF-8", {"d\xC3\xA9j\xC3\xA0 vu", {"UTF8_STRING"}}, ClipboardRead::Text, "d\xC3\xA9j\xC3\xA0 vu"},
      {"an old program with Latin-1 only", {"caf\xE9", {"STRING"}}, ClipboardRead::Text, "caf\xC3\xA9"},
      {"an empty text is a text", {"", {"UTF8_STRING"}}, ClipboardRead::Text, ""},
      {"an owner without text", {"\x89PNG", {"image/png"}}, ClipboardRead::Nothing, ""},
      {"a large text in pieces", {std::string(300000, 'k'), {"UTF8_STRING"}, 65536}, ClipboardRead::Text,
       std::string(300000, 'k')},
      {"an owner that never answers", {"x", {"UTF8_STRING"}, 0, true}, ClipboardRead::Failed, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    SelectionOwner other(c.owner);
    ASSERT_TRUE(other.owns());
    auto const [outcome, text] = read();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(X11ClipboardTest, ClearsWhatItPutThereAndNothingElse) {
  ASSERT_TRUE(clipboard_->set_text("secret-one", true));
  clipboard_->clear();
  EXPECT_EQ(owner(), static_cast<Window>(None));
  EXPECT_EQ(read().first, ClipboardRead::Nothing);

  // The person copies another text after us: a clear leaves it alone.
  ASSERT_TRUE(clipboard_->set_text("secret-two", true));
  {
    SelectionOwner other({"their own text", {"UTF8_STRING"}});
    ASSERT_TRUE(other.owns());
    clipboard_->clear();
    EXPECT_EQ(owner(), other.window());
    EXPECT_TRUE(other.still_owner());
    EXPECT_EQ(ask_clipboard(x_.display, "UTF8_STRING")->bytes, "their own text");
  }

  // A clipboard manager took over with a copy of our secret: that copy is what we put there,
  // and it goes.
  ASSERT_TRUE(clipboard_->set_text("secret-three", true));
  {
    SelectionOwner manager({"secret-three", {"UTF8_STRING"}});
    ASSERT_TRUE(manager.owns());
    EXPECT_EQ(read(), std::make_pair(ClipboardRead::Text, std::string("secret-three")));
    clipboard_->clear();
    EXPECT_EQ(owner(), static_cast<Window>(None));
    EXPECT_FALSE(manager.still_owner() && owner() == manager.window());
  }

  // Once cleared, a later owner of the same text is somebody else's copy, not ours to clear.
  {
    SelectionOwner later({"secret-three", {"UTF8_STRING"}});
    ASSERT_TRUE(later.owns());
    clipboard_->clear();
    EXPECT_EQ(owner(), later.window());
  }
}

TEST_F(X11ClipboardTest, AHungOwnerIsWaitedForOnce) {
  SelectionOwner hung({"x", {"UTF8_STRING"}, 0, true});
  ASSERT_TRUE(hung.owns());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read().first, ClipboardRead::Failed);
  EXPECT_GE(std::chrono::steady_clock::now() - started, platform::shell::CLIPBOARD_READ_TIMEOUT);
  // The reads that follow, as the guard's forced clear makes them while locking, fail at once.
  started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read().first, ClipboardRead::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, platform::shell::CLIPBOARD_READ_TIMEOUT);
}

TEST_F(X11ClipboardTest, TakesBackTheClipboardAndRefusesOversizedTexts) {
  SelectionOwner other({"theirs", {"UTF8_STRING"}});
  ASSERT_TRUE(other.owns());
  ASSERT_TRUE(clipboard_->set_text("mine", false));
  EXPECT_EQ(owner(), clipboard_->native_window());
  EXPECT_EQ(ask_clipboard(x_.display, "UTF8_STRING")->bytes, "mine");

  EXPECT_TRUE(clipboard_->set_text(std::string(platform::shell::CLIPBOARD_MAX_TEXT, 'a'), false));
  EXPECT_FALSE(clipboard_->set_text(std::string(platform::shell::CLIPBOARD_MAX_TEXT + 1, 'a'), false));
  // The refused text changed nothing: the last one stays.
  EXPECT_EQ(ask_clipboard(x_.display, "UTF8_STRING")->bytes, std::string(platform::shell::CLIPBOARD_MAX_TEXT, 'a'));
}

TEST_F(X11ClipboardTest, TheRecordCallsThroughAndTheAbsentClipboardSaysNothing) {
  platform::Clipboard const record = clipboard_->record();
  ASSERT_TRUE(record.set_text(record.context, "via the record", true));
  EXPECT_EQ(ask_clipboard(x_.display, "UTF8_STRING")->bytes, "via the record");
  record.clear(record.context);
  EXPECT_EQ(owner(), static_cast<Window>(None));

  platform::Clipboard const none = platform::shell::no_clipboard();
  EXPECT_FALSE(none.set_text(none.context, "x", false));
  bool called = false;
  ClipboardTextSink sink{[](void* c, std::span<uint8_t>) { *static_cast<bool*>(c) = true; }, &called};
  EXPECT_EQ(none.get_text(none.context, sink), ClipboardRead::Nothing);
  EXPECT_FALSE(called);
  none.clear(none.context);
}

TEST(X11ClipboardWithoutDisplay, OpenFails) {
  ScopedEnv no_display("DISPLAY", ":9999");  // no server there
  auto opened = X11Clipboard::open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), platform::shell::ClipboardError::NoDisplay);
}

}  // namespace
}  // namespace kelvane::support
