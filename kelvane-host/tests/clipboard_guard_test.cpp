#include "kelvane/host/clipboard_guard.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

using host::ClipboardGuard;
using host::ClipboardRead;

// A clipboard in memory that can refuse a copy, fail a number of reads, and tells whether the
// guard wiped the text it was lent.
struct FakeClipboard {
  std::optional<std::string> text;  // none: no text on the clipboard
  bool last_secret = false;
  bool refuse_set = false;
  int failing_reads = 0;  // the next this many reads fail
  int reads = 0;
  int clears = 0;
  bool lent_text_wiped = true;

  static bool set_text(void* context, std::string_view text, bool secret) {
    auto& self = *static_cast<FakeClipboard*>(context);
    if (self.refuse_set) return false;
    self.text = std::string(text);
    self.last_secret = secret;
    return true;
  }
  static ClipboardRead get_text(void* context, host::ClipboardTextSink sink) {
    auto& self = *static_cast<FakeClipboard*>(context);
    ++self.reads;
    if (self.failing_reads > 0) {
      --self.failing_reads;
      return ClipboardRead::Failed;
    }
    if (!self.text) return ClipboardRead::Nothing;
    std::vector<uint8_t> lent(self.text->begin(), self.text->end());
    sink.take(sink.context, lent);
    self.lent_text_wiped = std::all_of(lent.begin(), lent.end(), [](uint8_t b) { return b == 0; });
    return ClipboardRead::Text;
  }
  static void clear(void* context) {
    auto& self = *static_cast<FakeClipboard*>(context);
    ++self.clears;
    self.text.reset();
  }
  host::Clipboard clipboard() { return {&set_text, &get_text, &clear, this}; }
};

constexpr int64_t COPIED_AT = 1'000'000;

class Guard : public ::testing::Test {
 protected:
  DeterministicRandom random;
  ClipboardGuard guard = *ClipboardGuard::create(random.source());
  FakeClipboard fake;
  host::Clipboard clipboard = fake.clipboard();

  void copy_secret(std::string_view text = "correct horse battery staple") {
    ASSERT_TRUE(guard.copy(clipboard, text, true, COPIED_AT));
    ASSERT_TRUE(guard.armed);
  }
};

TEST_F(Guard, ClearsTheSecretWhenTheDelayIsUp) {
  struct Case {
    int64_t poll_at;
    bool cleared;
  } const cases[] = {
      {COPIED_AT, false},
      {COPIED_AT + 29'999, false},  // one millisecond early
      {COPIED_AT + 30'000, true},
      {COPIED_AT + 86'400'000, true},
      {COPIED_AT - 1, true},  // the clock went backwards: due at once
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.poll_at - COPIED_AT);
    fake = FakeClipboard{};
    copy_secret();
    EXPECT_TRUE(fake.last_secret);
    EXPECT_EQ(guard.poll(clipboard, c.poll_at, false), c.cleared);
    EXPECT_EQ(fake.clears, c.cleared ? 1 : 0);
    EXPECT_EQ(fake.text.has_value(), !c.cleared);
    EXPECT_EQ(guard.armed, !c.cleared);
    EXPECT_EQ(fake.reads, c.cleared ? 1 : 0);  // an early poll does not even look
    EXPECT_TRUE(fake.lent_text_wiped);
  }
}

TEST_F(Guard, ExtremeTimesDoNotOverflow) {
  struct Case {
    int64_t copied_at, poll_at;
    bool cleared;
  } const cases[] = {
      {INT64_MIN, INT64_MAX, true},
      {INT64_MAX - 29'999, INT64_MAX, false},
      {INT64_MIN, INT64_MIN + 30'000, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.poll_at);
    ASSERT_TRUE(guard.copy(clipboard, "secret", true, c.copied_at));
    EXPECT_EQ(guard.poll(clipboard, c.poll_at, false), c.cleared);
  }
}

TEST_F(Guard, LeavesOtherTextAlone) {
  copy_secret();
  fake.text = "what the person copied since";
  EXPECT_FALSE(guard.poll(clipboard, COPIED_AT + 30'000, false));
  EXPECT_EQ(fake.text, "what the person copied since");
  EXPECT_FALSE(guard.armed);
  EXPECT_TRUE(fake.lent_text_wiped);
  EXPECT_FALSE(guard.poll(clipboard, COPIED_AT + 60'000, true));  // disarmed: never reads again
  EXPECT_EQ(fake.reads, 1);
  EXPECT_EQ(fake.clears, 0);
}

TEST_F(Guard, NonSecretCopyDisarms) {
  copy_secret("hunter2");
  ASSERT_TRUE(guard.copy(clipboard, "hunter2", false, COPIED_AT + 10));  // the same text, now plain
  EXPECT_FALSE(fake.last_secret);
  EXPECT_FALSE(guard.armed);
  EXPECT_FALSE(guard.poll(clipboard, COPIED_AT + 60'000, false));
  EXPECT_FALSE(guard.poll(clipboard, COPIED_AT + 60'000, true));
  EXPECT_EQ(fake.text, "hunter2");
  EXPECT_EQ(fake.reads, 0);
}

TEST_F(Guard, EmptyClipboardDisarms) {
  copy_secret();
  fake.text.reset();
  EXPECT_FALSE(guard.poll(clipboard, COPIED_AT + 30'000, false));
  EXPECT_FALSE(guard.armed);
  EXPECT_EQ(fake.clears, 0);
}

// A failed read is not an empty clipboard: the guard keeps trying, and gives up at the 20th,
// whether the reads were due or forced.
TEST_F(Guard, GivesUpAfterTwentyFailedReads) {
  struct Case {
    int failed_reads;
    bool forced;
    bool armed_after;
  } const cases[] = {
      {1, false, true}, {19, false, true}, {20, false, false},
      {19, true, true}, {20, true, false},  // forced polls count the same
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failed_reads << (c.forced ? " forced" : ""));
    fake = FakeClipboard{};
    copy_secret();
    fake.failing_reads = c.failed_reads;
    for (int i = 0; i < c.failed_reads; ++i)
      EXPECT_FALSE(guard.poll(clipboard, c.forced ? COPIED_AT + 1 : COPIED_AT + 30'000 + i, c.forced));
    EXPECT_EQ(guard.armed, c.armed_after);
    EXPECT_EQ(guard.failures, c.armed_after ? c.failed_reads : 0);
    // The next read works: a guard that is still armed clears the secret, one that gave up
    // leaves it.
    EXPECT_EQ(guard.poll(clipboard, COPIED_AT + 40'000, false), c.armed_after);
    EXPECT_EQ(fake.text.has_value(), !c.armed_after);
  }
}

TEST_F(Guard, CopyStartsTheFailureCountAgain) {
  copy_secret();
  fake.failing_reads = 19;
  for (int i = 0; i < 19; ++i) guard.poll(clipboard, COPIED_AT + 30'000, false);
  copy_secret();
  EXPECT_EQ(guard.failures, 0);
  fake.failing_reads = 19;
  for (int i = 0; i < 19; ++i) guard.poll(clipboard, COPIED_AT + 30'000, false);
  EXPECT_TRUE(guard.armed);
}

TEST_F(Guard, ForcedPollClearsAtOnce) {
  copy_secret();
  EXPECT_TRUE(guard.poll(clipboard, COPIED_AT + 1, true));
  EXPECT_FALSE(fake.text.has_value());
  EXPECT_FALSE(guard.armed);
}

// The vault is being locked and the read failed: the guard stays armed and the next ordinary
// tick reads again at once instead of waiting out the delay.
TEST_F(Guard, ForcedPollThatFailsLeavesItDue) {
  copy_secret();
  fake.failing_reads = 1;
  EXPECT_FALSE(guard.poll(clipboard, COPIED_AT + 5, true));
  EXPECT_TRUE(guard.armed);
  EXPECT_EQ(guard.failures, 1);
  EXPECT_TRUE(guard.poll(clipboard, COPIED_AT + 5, false));
  EXPECT_FALSE(fake.text.has_value());
}

TEST_F(Guard, RefusedCopyChangesNothing) {
  copy_secret("first");
  auto before = guard;
  fake.refuse_set = true;
  EXPECT_FALSE(guard.copy(clipboard, "second", true, COPIED_AT + 100));
  EXPECT_FALSE(guard.copy(clipboard, "plain", false, COPIED_AT + 100));
  EXPECT_TRUE(guard.armed);
  EXPECT_EQ(guard.copied_at, before.copied_at);
  EXPECT_TRUE(std::equal(guard.digest.bytes, guard.digest.bytes + 32, before.digest.bytes));
  fake.refuse_set = false;
  EXPECT_TRUE(guard.poll(clipboard, COPIED_AT + 30'000, false));  // "first" is still the one
}

// The guard holds a keyed digest, never the text: two guards digest one text differently, and a
// text of any length is compared whole.
TEST_F(Guard, RemembersOnlyAKeyedDigest) {
  std::string long_secret(10'000, 'x');
  copy_secret(long_secret);
  DeterministicRandom other_random(8);
  auto other = *ClipboardGuard::create(other_random.source());
  ASSERT_TRUE(other.copy(clipboard, long_secret, true, COPIED_AT));
  EXPECT_FALSE(std::equal(guard.digest.bytes, guard.digest.bytes + 32, other.digest.bytes));

  fake.text = long_secret + "y";  // the secret and one more character is another text
  EXPECT_FALSE(guard.poll(clipboard, COPIED_AT + 30'000, false));
  copy_secret(long_secret);
  EXPECT_TRUE(guard.poll(clipboard, COPIED_AT + 30'000, false));
}

TEST(GuardCreation, NeedsRandomness) {
  FailingRandom no_randomness{1};
  auto guard = ClipboardGuard::create(no_randomness.source());
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error(), CoreError::NoRandomness);

  DeterministicRandom random;
  auto fresh = ClipboardGuard::create(random.source());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->armed);
  EXPECT_EQ(fresh->failures, 0);
  EXPECT_EQ(fresh->clear_after, 30'000);
}

}  // namespace
}  // namespace kelvane::support
