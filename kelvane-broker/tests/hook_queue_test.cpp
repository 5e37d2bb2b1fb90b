#include "kelvane/broker/hook_queue.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "broker_fixture.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/platform/queue_file.hpp"
#include "kelvane/broker/reports_in_hand.hpp"
#include "kelvane/support/lock_holder.hpp"
#include "kelvane/support/memory_scan.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

// A deadline no take of a free lock comes near.
platform::LockDeadline a_minute() { return std::chrono::steady_clock::now() + 1min; }

proto::Call report(proto::Context ctx, std::string command) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = std::move(command);
  return call_of(proto::Call::Report{use, std::move(ctx)});
}

// The commands of the logged tool lines, in the log's order.
std::vector<std::string> logged_commands(fs::path const& data_dir) {
  std::vector<std::string> out;
  for (auto const& line : audit_lines(data_dir))
    if (text_member(line, "event") == "tool") out.push_back(text_member(line, "command"));
  return out;
}

// An API key item whose one extra field is a concealed token.
item::Item api_key_item(uint8_t id_byte, std::string_view token) {
  item::Item api = make_item(id_byte, "API", item::ItemKind::ApiKey);
  api.extra_count = 1;
  api.extra_fields[0].label.set("token");
  api.extra_fields[0].value.set(token);
  api.extra_fields[0].concealed = true;
  return api;
}

struct Reporter {
  std::vector<json::Value> sent;
  broker::ReporterSender sender() {
    return broker::ReporterSender{[](void* self, json::Value const& entry) {
                                    static_cast<Reporter*>(self)->sent.push_back(entry);
                                    return true;
                                  },
                                  this};
  }
};

struct HookQueue : ::testing::Test {
  TempDir dir;
  TestEnv test;
  broker::Env env = test.env();
  broker::Broker b;
  TestClient alice{1};
  TestClient removed{2};
  std::vector<item::Item> items;
  Reporter reporter;

  void SetUp() override {
    b.data_dir = dir.path;
    b.clients.push_back(paired(alice, "Claude Code"));
    b.reporter = reporter.sender();
  }
  broker::OpenVault vault() const { return broker::OpenVault{items, {}}; }
  fs::path queue() const { return dir / "HOOK-QUEUE.JSONL"; }
  fs::path draining() const { return dir / "HOOK-QUEUE.DRAINING"; }
  std::string line(TestClient& client, std::string command, int64_t time = T0) {
    return client.envelope(report(client.context(time), std::move(command)));
  }

  // The broker of a run that starts on the data folder `folder`, with nothing logged yet.
  void start_afresh(fs::path const& folder) {
    b.data_dir = folder;
    b.logged_reports = {};
    b.held_hook_queue = {};
  }

  // The tool uses a next run logs from the files in `folder`, through the drains of its unlock and
  // of its next report, in the log's order.
  std::vector<std::string> logged_by_the_next_run(fs::path const& folder) {
    broker::Broker after;
    after.data_dir = folder;
    after.clients.push_back(paired(alice, "Claude Code"));
    broker::drain_hook_queue(after, vault(), env);
    broker::drain_hook_queue(after, vault(), env);
    EXPECT_FALSE(broker::hook_queue_left(after));
    return logged_commands(folder);
  }

  // The pipe intake of a run of the desktop, unlocked, over the test's clock: a report it takes
  // is answered as logged and handed to the UI thread as a request, which stays in `posted`
  // until the test takes it.
  struct RunIntake {
    std::atomic<bool> locked{false};
    std::atomic<bool> quitting{false};
    Posted posted;
    std::shared_ptr<broker::MessageHandler> handler;

    RunIntake(fs::path const& data_dir, FakeClock& clock) {
      broker::IntakeOptions options;
      options.data_dir = data_dir;
      options.clock = clock.clock();
      options.locked = &locked;
      options.quitting = &quitting;
      handler = broker::make_message_handler(posted.notifier(), options);
    }
    // A report of alice's, as its hook sends it: the request the UI thread is handed.
    std::optional<broker::BrokerRequest> send(std::string envelope) {
      std::string const reply = broker::handle_message(*handler, std::move(envelope), 1);
      EXPECT_NE(reply.find(broker::LOGGED_TEXT), std::string::npos) << reply;
      return posted.next();
    }
  };
};

TEST_F(HookQueue, LineEndsOfEveryKindAreDrained) {
  write_text(queue(), line(alice, "one") + "\r\n" + line(alice, "two") + "\n\n" + line(alice, "three"));
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(fs::exists(queue()));
  EXPECT_FALSE(fs::exists(draining()));
  EXPECT_EQ(reporter.sent.size(), 3u);
}

TEST_F(HookQueue, OnlyReportsOfPairedClientsAreLoggedHoweverOld) {
  std::string find = alice.envelope(call_of(proto::Call::Find{"x", alice.context(T0)}));
  std::string forged = line(alice, "forged");
  forged[forged.find("forged")] = 'F';
  write_text(queue(), line(removed, "from a removed client") + "\n" + line(alice, "hours old", T0 - 5 * 3600) + "\n" +
                          find + "\n" + "not json\n" + forged + "\n" + line(alice, "last") + "\n");
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"hours old", "last"}));
  auto lines = audit_lines(dir.path);
  EXPECT_EQ(text_member(lines[0], "client"), "Claude Code");
}

// A hook cut off in the middle of its line (a file-size limit, a full disk, a kill) leaves a
// fragment without its line feed. A report queued after it, as the hook and the intake queue
// one, is logged all the same, once; only what was cut is lost.
TEST_F(HookQueue, AReportQueuedAfterALineCutShortIsLoggedOnce) {
  std::string const cut = line(alice, "cut");
  struct Case {
    std::string_view why;
    std::string left;  // what the cut-off hook left at the end of the queue
    std::vector<std::string> logged;
  } const cases[] = {
      {"cut after its first byte", cut.substr(0, 1), {"whole"}},
      {"cut in the middle", cut.substr(0, cut.size() / 2), {"whole"}},
      {"cut just before its line feed", line(alice, "all but its line feed"), {"all but its line feed", "whole"}},
      {"cut after whole lines", line(alice, "before") + "\n" + cut.substr(0, 9), {"before", "whole"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir fresh;
    b.data_dir = fresh.path;
    write_text(fresh / "HOOK-QUEUE.JSONL", c.left);
    std::string const whole = line(alice, "whole") + "\n";
    ASSERT_TRUE(platform::append_locked(fresh / "HOOK-QUEUE.JSONL",
                                        std::span(reinterpret_cast<uint8_t const*>(whole.data()), whole.size()),
                                        a_minute())
                    .has_value());
    broker::drain_hook_queue(b, vault(), env);
    broker::drain_hook_queue(b, vault(), env);
    EXPECT_EQ(logged_commands(fresh.path), c.logged);
  }
}

TEST_F(HookQueue, ALeftOverDrainGoesFirstAndTheNewQueueWaits) {
  write_text(draining(), line(alice, "left over") + "\n");
  write_text(queue(), line(alice, "new") + "\n");
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"left over"}));
  EXPECT_TRUE(fs::exists(queue()));
  EXPECT_FALSE(fs::exists(draining()));
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"left over", "new"}));
}

// What a program of the user may plant at the queue's names: whatever it is, the drain takes
// it out of the way by its own name (a link is removed, never followed; nothing waits on a
// FIFO) or sets it aside, and a whole report queued after it is logged once.
enum class Planted { LinkToAFile, DanglingLink, Fifo, FifoWithAReader, Folder, HardLinkToAFile };

struct PlantedThing {
  Planted kind;
  fs::path target;  // what a link leads to, outside the data folder
  platform::File reader;
  std::string hard_linked = {};  // what the file a hard link is another name of holds

  void plant(fs::path const& at) {
    switch (kind) {
      case Planted::HardLinkToAFile: {
        // A whole report of a paired client in it, which no drain may log: the file is not the queue.
        TestClient client(1);
        client.next_nonce = 500;
        hard_linked = client.envelope(report(client.context(T0), "not the queue's")) + "\n";
        write_text(target, hard_linked);
        fs::permissions(target, fs::perms(0644));
        fs::create_hard_link(target, at);
        break;
      }
      case Planted::LinkToAFile:
        write_text(target, "the owner's own file\n");
        fs::create_symlink(target, at);
        break;
      case Planted::DanglingLink: fs::create_symlink(target, at); break;
      case Planted::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
      case Planted::FifoWithAReader:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        reader = platform::File(::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.is_open());
        break;
      case Planted::Folder:
        fs::create_directory(at);
        write_text(at / "kept", "a program's own file\n");
        break;
    }
  }
};

TEST_F(HookQueue, WhateverIsPlantedAtTheQueuesNamesAReportAfterItIsLoggedOnce) {
  // The queue, which a drain renames; the left-over drain; the reports an end kept beside them.
  constexpr std::string_view QUEUE = "HOOK-QUEUE.JSONL", LEFT_OVER = "HOOK-QUEUE.DRAINING", TAKEN = "HOOK-QUEUE.TAKEN";
  struct Case {
    std::string_view why;
    Planted kind;
    std::string_view at;  // the name it is planted as
  } const cases[] = {
      {"a link to a file as the left-over drain", Planted::LinkToAFile, LEFT_OVER},
      {"a dangling link as the left-over drain", Planted::DanglingLink, LEFT_OVER},
      {"a FIFO as the left-over drain", Planted::Fifo, LEFT_OVER},
      {"a FIFO with a reader as the left-over drain", Planted::FifoWithAReader, LEFT_OVER},
      {"a folder as the left-over drain", Planted::Folder, LEFT_OVER},
      {"a link to a file as the queue", Planted::LinkToAFile, QUEUE},
      {"a dangling link as the queue", Planted::DanglingLink, QUEUE},
      {"a FIFO as the queue", Planted::Fifo, QUEUE},
      {"a FIFO with a reader as the queue", Planted::FifoWithAReader, QUEUE},
      {"a folder as the queue", Planted::Folder, QUEUE},
      {"a hard link to a file as the left-over drain", Planted::HardLinkToAFile, LEFT_OVER},
      {"a hard link to a file as the queue", Planted::HardLinkToAFile, QUEUE},
      {"a link to a file as the reports taken", Planted::LinkToAFile, TAKEN},
      {"a dangling link as the reports taken", Planted::DanglingLink, TAKEN},
      {"a FIFO as the reports taken", Planted::Fifo, TAKEN},
      {"a FIFO with a reader as the reports taken", Planted::FifoWithAReader, TAKEN},
      {"a folder as the reports taken", Planted::Folder, TAKEN},
      {"a hard link to a file as the reports taken", Planted::HardLinkToAFile, TAKEN},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir fresh, elsewhere;
    b.data_dir = fresh.path;
    b.logged_reports = {};
    PlantedThing planted{c.kind, elsewhere / "target", {}};
    planted.plant(fresh / c.at);
    // The hooks write nothing through what stands at the queue's name; the drain after the
    // owner unlocks finds it there.
    if (c.at == QUEUE) broker::drain_hook_queue(b, vault(), env);

    std::string const whole = line(alice, "whole") + "\n";
    ASSERT_TRUE(platform::append_locked(fresh / "HOOK-QUEUE.JSONL",
                                        std::span(reinterpret_cast<uint8_t const*>(whole.data()), whole.size()),
                                        a_minute())
                    .has_value());
    broker::drain_hook_queue(b, vault(), env);
    EXPECT_EQ(logged_commands(fresh.path), std::vector<std::string>{"whole"});
    broker::drain_hook_queue(b, vault(), env);
    EXPECT_EQ(logged_commands(fresh.path), std::vector<std::string>{"whole"});
    for (std::string_view name : {QUEUE, LEFT_OVER, TAKEN}) EXPECT_FALSE(fs::exists(fs::symlink_status(fresh / name)));
    if (c.kind == Planted::LinkToAFile) {
      EXPECT_EQ(read_text(elsewhere / "target"), "the owner's own file\n");
    }
    if (c.kind == Planted::Folder) {
      // Set aside whole.
      EXPECT_EQ(read_text(fresh / "HOOK-QUEUE.SET-ASIDE" / "kept"), "a program's own file\n");
    }
    if (c.kind == Planted::HardLinkToAFile) {
      EXPECT_EQ(read_text(elsewhere / "target"), planted.hard_linked);
      EXPECT_EQ(fs::status(elsewhere / "target").permissions(), fs::perms(0644));
    }
  }
}

// A left-over drain that cannot be read (its read permission taken away) is set aside whole,
// and the queue goes on. The superuser reads any file whatever its mode, so there the drain
// runs in a child as another user.
TEST_F(HookQueue, ALeftOverDrainThatCannotBeReadIsSetAsideAndTheQueueGoesOn) {
  std::string const left_over = line(alice, "left over") + "\n";
  write_text(draining(), left_over);
  write_text(queue(), line(alice, "whole") + "\n");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t NOBODY = 65534;
    if (::geteuid() == 0 && (::chown(dir.path.c_str(), NOBODY, NOBODY) != 0 ||
                             ::chown(draining().c_str(), NOBODY, NOBODY) != 0 ||
                             ::chown(queue().c_str(), NOBODY, NOBODY) != 0 || ::setgid(NOBODY) != 0 ||
                             ::setuid(NOBODY) != 0))
      ::_exit(2);
    if (::chmod(draining().c_str(), 0) != 0) ::_exit(3);
    broker::drain_hook_queue(b, vault(), env);
    ::_exit(logged_commands(dir.path) == std::vector<std::string>{"whole"} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(logged_commands(dir.path), std::vector<std::string>{"whole"});
  EXPECT_FALSE(fs::exists(draining()));
  EXPECT_EQ(read_text(dir / "HOOK-QUEUE.SET-ASIDE"), left_over);  // kept whole for whoever wants it
}

// However often a program plants at the queue's names what has to be set aside, at most one
// thing is kept set aside (the last), and the reports queued after each are logged once.
TEST_F(HookQueue, NoMoreThanOneThingIsEverSetAside) {
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::create_directory(round % 2 == 0 ? draining() : queue());
    write_text((round % 2 == 0 ? draining() : queue()) / "kept", "planted " + std::to_string(round));
    if (round % 2 == 1) broker::drain_hook_queue(b, vault(), env);  // the planted queue becomes the drain
    expected.push_back("after " + std::to_string(round));
    std::string const whole = line(alice, expected.back()) + "\n";
    ASSERT_TRUE(platform::append_locked(queue(), std::span(reinterpret_cast<uint8_t const*>(whole.data()), whole.size()),
                                        a_minute())
                    .has_value());
    broker::drain_hook_queue(b, vault(), env);
    broker::drain_hook_queue(b, vault(), env);
  }
  EXPECT_EQ(logged_commands(dir.path), expected);
  std::vector<std::string> names;
  for (auto const& entry : fs::directory_iterator(dir.path))
    if (entry.path().filename().string().starts_with("HOOK-QUEUE.")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"HOOK-QUEUE.SET-ASIDE"});
  EXPECT_EQ(read_text(dir / "HOOK-QUEUE.SET-ASIDE" / "kept"), "planted 2");
}

TEST_F(HookQueue, NoQueueNoDrain) {
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_FALSE(fs::exists(dir / "AGENT-AUDIT.LOG"));
}

TEST_F(HookQueue, ReportsHideTheVaultsSecretsAndThePatterns) {
  item::Item sign_in = make_item(1, "Bank");
  sign_in.password.set("hunter22");
  item::Item short_one = make_item(2, "Pin");
  short_one.password.set("12345");
  item::Item api = api_key_item(3, "tok-secret-1");
  api.extra_count = 2;
  api.extra_fields[1].label.set("region");
  api.extra_fields[1].value.set("eu-west-1");
  items = {sign_in, short_one, api};

  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "login hunter22 12345 tok-secret-1 eu-west-1";
  broker::log_report(b, "Claude Code", use, nullptr, env);
  auto open = vault();
  broker::log_report(b, "Claude Code", use, &open, env);
  auto commands = logged_commands(dir.path);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], "login hunter22 12345 tok-secret-1 eu-west-1");  // no vault: nothing of it known
  EXPECT_EQ(commands[1], "login [Kelvane: hidden] 12345 [Kelvane: hidden] eu-west-1");
}

// The vault's values are kept from one report to the next while its edition stays the same.
// After each edit (a new edition) a report reads as one redacted with the values gathered
// afresh: no kept value outlives its edit, and none added is missed, in any encoded form.
TEST_F(HookQueue, KeptValuesFollowEveryEditOfTheVault) {
  item::Item bank = make_item(1, "Bank");
  bank.password.set("hunter22");
  item::Item const api = api_key_item(2, "tok-secret-1");

  using Items = std::vector<item::Item>;
  struct Step {
    std::string_view why;
    std::function<void(Items&)> edit;
    std::vector<std::string_view> values;  // the secret values of the vault after the edit
  } const steps[] = {
      {"the vault as opened", [&](Items& v) { v = {bank}; }, {"hunter22"}},
      {"a secret added", [&](Items& v) { v.push_back(api); }, {"hunter22", "tok-secret-1"}},
      {"a secret changed", [](Items& v) { v[0].password.set("changed-pass-9"); }, {"changed-pass-9", "tok-secret-1"}},
      {"a secret removed", [](Items& v) { v.pop_back(); }, {"changed-pass-9"}},
      {"a password emptied", [](Items& v) { v[0].password.set(""); }, {}},
  };
  proto::ToolUse use;
  use.tool = "Bash";
  // Each value as it is and hex-encoded (68756e7465723232 is "hunter22").
  use.command = "login hunter22 68756e7465723232 tok-secret-1 changed-pass-9";
  use.description = "Sign in with \"changed-pass-9\" and tok-secret-1";
  uint64_t edition = 0;
  for (auto const& step : steps) {
    SCOPED_TRACE(step.why);
    step.edit(items);
    broker::OpenVault const open{items, {}, ++edition};
    // Redacted with the values gathered afresh, with no index.
    std::string const command = redact::redact_text(use.command, step.values);
    std::string const description = redact::redact_text(use.description, step.values);
    TempDir fresh_dir;
    b.data_dir = fresh_dir.path;
    // The first report of an edition makes the values, the second finds them kept.
    broker::log_report(b, "Claude Code", use, &open, env);
    broker::log_report(b, "Claude Code", use, &open, env);
    auto const lines = audit_lines(fresh_dir.path);
    ASSERT_EQ(lines.size(), 2u);
    for (auto const& line : lines) {
      EXPECT_EQ(text_member(line, "command"), command);
      EXPECT_EQ(text_member(line, "description"), description);
    }
  }
  EXPECT_EQ(b.report_secrets.edition, edition);

  // Values kept from an edition that is no longer the open vault's go as soon as the items
  // change (the desktop asks after every event), and at lock.
  items = {bank};
  broker::OpenVault const reopened{items, {}, ++edition};
  broker::log_report(b, "Claude Code", use, &reopened, env);
  ASSERT_FALSE(b.report_secrets.values.empty());
  broker::forget_report_secrets_of_other_editions(b.report_secrets, edition);
  EXPECT_FALSE(b.report_secrets.values.empty());
  broker::forget_report_secrets_of_other_editions(b.report_secrets, edition + 1);
  EXPECT_TRUE(b.report_secrets.values.empty());
  EXPECT_EQ(b.report_secrets.edition, 0u);
  broker::log_report(b, "Claude Code", use, &reopened, env);
  broker::forget_report_secrets(b.report_secrets);
  EXPECT_TRUE(b.report_secrets.values.empty());
}

// The kept index is wiped at lock and whenever it is dropped or made anew, at once: none of the
// forms it held is left anywhere in this process's writable memory (the block it held them in
// included). Looked for are the forms only the index holds (the items keep the value as it is):
// its hex in both cases, its characters reversed, its base64 forms.
TEST_F(HookQueue, NoFormOfASecretOutlivesTheKeptIndex) {
  constexpr std::string_view SECRET = "Zq8-marigold-Pylon-41";
  support::MemoryScan scan;
  {
    auto const forms = redact::secret_forms(SECRET);
    for (auto const& form : forms)
      if (form != SECRET) scan.add(std::string_view(form));
  }
  item::Item bank = make_item(1, "Bank");
  bank.password.set(SECRET);
  item::Item other = make_item(2, "Other");
  other.password.set("another-pass-77");
  using Items = std::vector<item::Item>;
  struct Case {
    std::string_view why;
    std::function<void(broker::Broker&, Items&, uint64_t edition)> forget;
  } const cases[] = {
      {"at lock", [](broker::Broker& b, Items&, uint64_t) { broker::forget_report_secrets(b.report_secrets); }},
      {"dropped once the items change",
       [](broker::Broker& b, Items&, uint64_t edition) {
         broker::forget_report_secrets_of_other_editions(b.report_secrets, edition + 1);
       }},
      {"made anew for an edition without secrets",
       [&](broker::Broker& b, Items& v, uint64_t edition) {
         v = {};
         broker::OpenVault const open{v, {}, edition + 1};
         broker::log_report(b, "Claude Code", proto::ToolUse{}, &open, env);
       }},
      {"made anew for an edition with other secrets",
       [&](broker::Broker& b, Items& v, uint64_t edition) {
         v = {other};
         broker::OpenVault const open{v, {}, edition + 1};
         broker::log_report(b, "Claude Code", proto::ToolUse{}, &open, env);
       }},
  };
  uint64_t edition = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    items = {bank};
    edition += 2;
    broker::OpenVault const open{items, {}, edition};
    proto::ToolUse use;
    use.tool = "Bash";
    use.command = "ls";
    broker::log_report(b, "Claude Code", use, &open, env);
    // A scan that finds nothing now could not see the index at all.
    ASSERT_FALSE(scan.found().empty()) << "the scan did not find the index's forms";
    c.forget(b, items, edition);
    std::vector<std::string> places;
    for (auto const& place : scan.found()) places.push_back("form " + std::to_string(place.secret) + " " + place.where);
    EXPECT_TRUE(places.empty()) << support::listed(places);
  }
}

// A queue longer than the drain ever reads at once, and longer than it once read whole (1 GiB),
// is drained whole: every report in it is logged, once. Between the reports stand long lines
// of no report (holes of a sparse file, read as NULs, so the test writes little to the disk),
// one of them longer than any line a writer queues.
TEST_F(HookQueue, AQueueOfAnyLengthIsDrainedWhole) {
  constexpr off_t STRETCH = off_t{16} << 20;
  constexpr int STRETCHES = 64;
  std::vector<std::string> expected{"first"};
  {
    std::string const first = line(alice, "first") + "\n";
    platform::File queue_file(::open(queue().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(queue_file.is_open());
    ASSERT_EQ(::write(queue_file.fd(), first.data(), first.size()), static_cast<ssize_t>(first.size()));
    off_t at = static_cast<off_t>(first.size()) + (off_t{300} << 20);  // past the longest line
    for (int stretch = 0; stretch < STRETCHES; ++stretch) {
      expected.push_back("after stretch " + std::to_string(stretch));
      std::string const text = "\n" + line(alice, expected.back()) + "\n";
      ASSERT_EQ(::pwrite(queue_file.fd(), text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
      at += static_cast<off_t>(text.size()) + STRETCH;
    }
    ASSERT_GT(fs::file_size(queue()), std::uintmax_t{1} << 30);
  }
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), expected);
  EXPECT_FALSE(fs::exists(queue()));
  EXPECT_FALSE(fs::exists(draining()));
  EXPECT_FALSE(fs::exists(dir / "HOOK-QUEUE.SET-ASIDE"));
}

TEST_F(HookQueue, WithoutAVaultThePatternsStillApply) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "curl --token abcdef123456 https://x";
  broker::log_report(b, "Claude Code", use, nullptr, env);
  auto lines = audit_lines(dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "command"), "curl --token [Kelvane: hidden] https://x");
  EXPECT_EQ(*json::find(lines[0], "time"), json::Value{uint64_t{T0}});
}

// The same report queued as the intake writes it (its members read and written again, keys in
// order) and as the hook writes it.
std::string intake_copy(std::string const& envelope) {
  std::string line;
  usage::write_json_line(*json::parse(envelope), line);
  line.pop_back();
  return line;
}

TEST_F(HookQueue, CopiesOfOneReportAreLoggedOnce) {
  TestClient bob{3};
  b.clients.push_back(paired(bob, "Cursor"));
  proto::Context shared = alice.context(T0);
  proto::Context bobs = shared;  // the same nonce from another client is another report
  proto::Context too_short = alice.context(T0);
  too_short.nonce = "short";
  std::string const one = alice.envelope(report(shared, "one"));
  std::string const short_a = alice.envelope(report(too_short, "short a"));
  std::string const short_b = alice.envelope(report(too_short, "short b"));
  struct Case {
    std::string_view why;
    std::vector<std::string> first_drain, second_drain;
    std::vector<std::string> logged;
  } const cases[] = {
      {"the intake's copy and the hook's", {intake_copy(one), one}, {}, {"one"}},
      {"the hook's copy queued after the drain that logged the intake's", {intake_copy(one)}, {one}, {"one"}},
      {"another client's report with the same nonce", {one, bob.envelope(report(bobs, "bob's"))}, {}, {"one", "bob's"}},
      // A nonce too short for the socket is never taken there, so only a hook queued such a
      // report, once; nothing tells two of them apart.
      {"nonces too short to tell reports apart", {short_a, short_b}, {}, {"short a", "short b"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir fresh;
    b.data_dir = fresh.path;
    b.logged_reports = {};
    for (auto const* drain : {&c.first_drain, &c.second_drain}) {
      std::string text;
      for (auto const& line : *drain) text += line + "\n";
      if (!text.empty()) write_text(fresh / "HOOK-QUEUE.JSONL", text);
      broker::drain_hook_queue(b, vault(), env);
    }
    EXPECT_EQ(logged_commands(fresh.path), c.logged);
  }
}

// A report taken over the socket whose hook queued it too, while a drain cannot take the queue
// (its rename fails): its key outlives its time until the queue is drained.
TEST_F(HookQueue, ALoggedReportIsKnownUntilNoQueueIsLeftThatCouldHoldItsCopy) {
  auto open = vault();
  auto take = [&](proto::Call const& call) {
    auto const& taken = std::get<proto::Call::Report>(call.kind);
    broker::take_report(b, alice.key_hex, "Claude Code", taken, &open, env);
  };
  proto::Call const early = report(alice.context(T0), "early");
  take(early);
  write_text(queue(), alice.envelope(early) + "\n");
  test.clock.advance_seconds(3600);
  {
    platform::ScopedFault rename_fails(1);  // the drain's rename of the queue is the first step counted
    take(report(alice.context(T0 + 3600), "an hour later"));
  }
  EXPECT_TRUE(fs::exists(queue()));
  take(report(alice.context(T0 + 3600), "once drained"));
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"early", "an hour later", "once drained"}));
  EXPECT_FALSE(fs::exists(queue()));

  // With nothing left to drain, the keys whose copies can no longer come are forgotten.
  test.clock.advance_seconds(3600);
  take(report(alice.context(T0 + 7200), "later still"));
  EXPECT_EQ(b.logged_reports.until.size(), 1u);
}

// Another program holds the queue's lock at either of its names and keeps it (a hook stopped in
// its terminal, a program that means to hold Kelvane up). A report arriving, or the owner
// unlocking, drains on the UI thread: the call returns while the lock is still held, having
// waited for no one, and logs nothing ahead of the lines queued before. Once the lock is free,
// the desktop's next drain logs every report once, in the order they came: the queue's lines
// first, those a hook queued meanwhile (into a new queue, behind a held left-over drain), then
// the reports taken over the socket.
TEST_F(HookQueue, ALockAnotherProgramHoldsHoldsUpNoDrainAndLosesNoReport) {
  struct Case {
    std::string_view why;
    std::string_view held;  // the name whose file's lock the other program holds
    bool report_arrives;    // else the owner unlocks
  } const cases[] = {
      {"the queue held, a report arrives", "HOOK-QUEUE.JSONL", true},
      {"the left-over drain held, a report arrives", "HOOK-QUEUE.DRAINING", true},
      {"the queue held, the owner unlocks", "HOOK-QUEUE.JSONL", false},
      {"the left-over drain held, the owner unlocks", "HOOK-QUEUE.DRAINING", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir fresh;
    start_afresh(fresh.path);
    auto open = vault();
    write_text(fresh / c.held, line(alice, "queued 1") + "\n" + line(alice, "queued 2") + "\n");
    std::vector<std::string> expected{"queued 1", "queued 2"};
    LockHolder holder(fresh / c.held);
    ASSERT_TRUE(holder.holding());

    auto take = [&](std::string command) {
      auto const call = report(alice.context(T0), command);
      broker::take_report(b, alice.key_hex, "Claude Code", std::get<proto::Call::Report>(call.kind), &open, env);
    };
    if (c.report_arrives) {
      take("arrived 1");
    } else {
      broker::drain_hook_queue(b, open, env);
    }
    EXPECT_TRUE(holder.still_holding());
    EXPECT_TRUE(broker::hook_queue_left(b));
    EXPECT_EQ(logged_commands(fresh.path), std::vector<std::string>{});

    // A hook queues while the drain holds out: behind a held left-over drain its queue is free.
    if (c.held == "HOOK-QUEUE.DRAINING") {
      write_text(fresh / "HOOK-QUEUE.JSONL", line(alice, "queued meanwhile") + "\n");
      expected.push_back("queued meanwhile");
    }
    if (c.report_arrives) {
      take("arrived 2");
      EXPECT_TRUE(holder.still_holding());
      EXPECT_EQ(logged_commands(fresh.path), std::vector<std::string>{});
      expected.insert(expected.end(), {"arrived 1", "arrived 2"});
    }

    holder.let_go();
    broker::drain_hook_queue(b, open, env);  // the desktop's next tick
    // A queue behind the left-over drain it read waits for the tick after.
    if (broker::hook_queue_left(b)) broker::drain_hook_queue(b, open, env);
    EXPECT_FALSE(broker::hook_queue_left(b));
    broker::drain_hook_queue(b, open, env);
    EXPECT_EQ(logged_commands(fresh.path), expected);
    EXPECT_FALSE(fs::exists(fresh / "HOOK-QUEUE.JSONL"));
    EXPECT_FALSE(fs::exists(fresh / "HOOK-QUEUE.DRAINING"));
  }
}

// Reports the intake answered as logged and handed to the UI thread, which has not logged them
// when the program ends on the spot (the X server gone): one waits behind a queue another
// program held, one the UI thread never took. Queued at the end, each is logged once by the
// next run after the queue's earlier lines, and never by the UI thread of the run that queued
// them, should it still get to them.
TEST_F(HookQueue, ReportsInHandAreQueuedAtTheEndAndLoggedOnceByTheNextRun) {
  RunIntake intake(dir.path, test.clock);
  auto send = [&](std::string command) { return intake.send(line(alice, std::move(command))); };
  auto take = [&](broker::BrokerRequest& request, broker::OpenVault const& open) {
    broker::take_report(b, request.client, "Claude Code", std::get<proto::Call::Report>(request.call.kind), &open,
                        env);
  };
  auto open = vault();

  write_text(queue(), line(alice, "queued before") + "\n");
  LockHolder holder(queue());
  ASSERT_TRUE(holder.holding());
  auto waits = send("waits behind the queue");
  ASSERT_TRUE(waits.has_value());
  take(*waits, open);
  EXPECT_TRUE(broker::hook_queue_left(b));
  auto never_taken = send("never taken");
  ASSERT_TRUE(never_taken.has_value());

  // The queue's name is free again (its old file, renamed to the left-over drain, is held).
  EXPECT_EQ(broker::queue_reports_in_hand(a_minute()), 2u);
  EXPECT_EQ(logged_commands(dir.path), std::vector<std::string>{});
  holder.let_go();
  // The files as the run left them, for the next run to start on.
  TempDir next_run;
  for (std::string_view name : {"HOOK-QUEUE.DRAINING", "HOOK-QUEUE.JSONL"}) fs::copy_file(dir / name, next_run / name);

  // The run that queued them, were its UI thread to go on, logs neither.
  take(*never_taken, open);
  broker::drain_hook_queue(b, open, env);
  std::vector<std::string> const in_order{"queued before", "waits behind the queue", "never taken"};
  EXPECT_EQ(logged_commands(dir.path), in_order);

  // The next run, on the files the ended run left: each is logged once.
  EXPECT_EQ(logged_by_the_next_run(next_run.path), in_order);
}

// Reports the intake answered as logged, still in hand at an end while another program holds the
// queue's lock at one or both of its names: the end waits for the lock no longer than its
// deadline and loses no report. Each goes to the file beside the queue, and the next run logs
// every one once, after the lines queued before them, in the order they came. A report in hand
// at a later end goes behind them there, though the queue is free by then.
TEST_F(HookQueue, ReportsInHandAtAnEndWhileTheQueueIsHeldGoBesideItAndAreLoggedOnceInOrder) {
  struct Case {
    std::string_view why;
    bool both_names;  // the left-over drain held as well, a report waiting behind it
    bool dropped;     // dropped unanswered as the loop ends, else queued all at once (Quit, a lost display)
  } const cases[] = {
      {"the queue held, the reports dropped unanswered", false, true},
      {"the queue held, the reports queued at once", false, false},
      {"both names held, the reports queued at once", true, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir fresh;
    start_afresh(fresh.path);
    RunIntake intake(fresh.path, test.clock);
    auto send = [&](std::string command) { return intake.send(line(alice, std::move(command))); };
    auto open = vault();

    std::vector<std::string> expected{"queued before"};
    std::optional<LockHolder> left_over_holder;
    if (c.both_names) {
      write_text(fresh / "HOOK-QUEUE.DRAINING", line(alice, "queued before") + "\n");
      left_over_holder.emplace(fresh / "HOOK-QUEUE.DRAINING");
      ASSERT_TRUE(left_over_holder->holding());
      write_text(fresh / "HOOK-QUEUE.JSONL", line(alice, "queued meanwhile") + "\n");
      expected.push_back("queued meanwhile");
    } else {
      write_text(fresh / "HOOK-QUEUE.JSONL", line(alice, "queued before") + "\n");
    }
    std::string const queued_lines = read_text(fresh / "HOOK-QUEUE.JSONL");
    LockHolder queue_holder(fresh / "HOOK-QUEUE.JSONL");
    ASSERT_TRUE(queue_holder.holding());
    if (c.both_names) {
      auto waits = send("waits behind the queue");
      ASSERT_TRUE(waits.has_value());
      broker::take_report(b, waits->client, "Claude Code", std::get<proto::Call::Report>(waits->call.kind), &open,
                          env);
      broker::answer(*waits, broker::success("Logged."));
      EXPECT_TRUE(broker::hook_queue_left(b));
      expected.push_back("waits behind the queue");
    }
    std::vector<broker::BrokerRequest> never_taken;
    for (std::string name : {"never taken 1", "never taken 2"}) {
      auto request = send(name);
      ASSERT_TRUE(request.has_value());
      never_taken.push_back(std::move(*request));
      expected.push_back(name);
    }
    std::size_t const in_hand = expected.size() - (c.both_names ? 2 : 1);
    if (c.dropped) {
      never_taken.clear();
    } else {
      EXPECT_EQ(broker::queue_reports_in_hand(std::chrono::steady_clock::now() + 50ms), in_hand);
    }
    EXPECT_TRUE(queue_holder.still_holding());
    EXPECT_EQ(read_text(fresh / "HOOK-QUEUE.JSONL"), queued_lines);
    EXPECT_EQ(lines_of(fresh / "HOOK-QUEUE.TAKEN").size(), in_hand);
    EXPECT_EQ(logged_commands(fresh.path), std::vector<std::string>{});

    queue_holder.let_go();
    left_over_holder.reset();
    // Dropped once the queue is free again.
    static_cast<void>(send("at a later end"));
    expected.push_back("at a later end");
    EXPECT_EQ(read_text(fresh / "HOOK-QUEUE.JSONL"), queued_lines);

    // The next run, on the files the ended runs left: each is logged once, in order.
    EXPECT_EQ(logged_by_the_next_run(fresh.path), expected);
    for (std::string_view name : {"HOOK-QUEUE.JSONL", "HOOK-QUEUE.DRAINING", "HOOK-QUEUE.TAKEN"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(fresh / name))) << name;
  }
}

// A report taken over the socket waits behind the queue, and the drain logs the copy its hook
// queued from the left-over drain, then finds the rest of the queue held. The report is logged
// then: an end that comes before the queue is free queues nothing of it, and the next run, which
// knows nothing of this run's copy, does not log it again.
TEST_F(HookQueue, AWaitingReportWhoseCopyTheQueueLoggedIsNotQueuedAgainAtAnEnd) {
  RunIntake intake(dir.path, test.clock);
  std::string const reported = line(alice, "reported both ways");
  write_text(draining(), reported + "\n");
  write_text(queue(), line(alice, "queued after it") + "\n");
  LockHolder holder(queue());
  ASSERT_TRUE(holder.holding());
  auto request = intake.send(reported);
  ASSERT_TRUE(request.has_value());
  auto const open = vault();
  broker::take_report(b, request->client, "Claude Code", std::get<proto::Call::Report>(request->call.kind), &open, env);
  broker::answer(*request, broker::success("Logged."));
  EXPECT_TRUE(broker::hook_queue_left(b));
  EXPECT_EQ(logged_commands(dir.path), std::vector<std::string>{"reported both ways"});

  EXPECT_EQ(broker::queue_reports_in_hand(std::chrono::steady_clock::now() + 50ms), 0u);
  holder.let_go();
  TempDir next_run;
  for (std::string_view name : {"HOOK-QUEUE.DRAINING", "HOOK-QUEUE.JSONL", "HOOK-QUEUE.TAKEN"})
    if (fs::exists(dir / name)) fs::copy_file(dir / name, next_run / name);
  EXPECT_EQ(logged_by_the_next_run(next_run.path), std::vector<std::string>{"queued after it"});
}

// A report in hand that can be written neither to the queue (another program holds its lock)
// nor beside it (a program planted a folder there) is lost, and only then: the end says how many
// on standard error, once, and leaves both names as they were.
TEST_F(HookQueue, OnlyAReportThatCanBeWrittenNowhereIsLostAndTheEndSaysHowMany) {
  RunIntake intake(dir.path, test.clock);
  fs::create_directory(dir / "HOOK-QUEUE.TAKEN");
  LockHolder holder(queue());
  ASSERT_TRUE(holder.holding());
  std::vector<broker::BrokerRequest> never_taken;
  for (std::string command : {"lost 1", "lost 2"}) {
    auto request = intake.send(line(alice, command));
    ASSERT_TRUE(request.has_value());
    never_taken.push_back(std::move(*request));
  }
  EXPECT_EQ(broker::queue_reports_in_hand(std::chrono::steady_clock::now() + 50ms), 0u);
  EXPECT_TRUE(holder.still_holding());
  testing::internal::CaptureStderr();
  broker::say_reports_lost();
  broker::say_reports_lost();  // said once
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvane: 2 tool-use reports Kelvane had answered as logged could be written neither to the hook's "
            "queue nor beside it, so they are lost.\n");
  EXPECT_EQ(read_text(queue()), "");
  EXPECT_TRUE(fs::is_empty(dir / "HOOK-QUEUE.TAKEN"));
}

// Processes that append to the queue through the intake while the parent drains it.
TEST_F(HookQueue, AppendsOfSeveralProcessesDuringDrainsAreNeitherLostNorDoubled) {
  constexpr int WRITERS = 3;
  constexpr int REPORTS = 60;
  platform::set_append_pause(std::chrono::microseconds(2000));
  std::vector<pid_t> writers;
  for (int w = 0; w < WRITERS; ++w) {
    pid_t child = ::fork();
    if (child == 0) {
      std::atomic<bool> locked{true};
      broker::IntakeOptions options;
      options.data_dir = dir.path;
      options.clock = test.clock.clock();
      options.locked = &locked;
      auto handler = broker::make_message_handler(broker::Notifier{[](void*, broker::BrokerRequest&&) {}, nullptr},
                                                  options);
      TestClient client(1);
      client.next_nonce = w * 100000;
      for (int i = 0; i < REPORTS; ++i) {
        std::string reply = broker::handle_message(
            *handler, client.envelope(report(client.context(T0), std::to_string(w) + "/" + std::to_string(i))), 1);
        if (reply.find("Queued") == std::string::npos) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    writers.push_back(child);
  }
  int running = WRITERS;
  while (running > 0) {
    broker::drain_hook_queue(b, vault(), env);
    std::this_thread::sleep_for(1ms);
    running = 0;
    for (pid_t& child : writers) {
      if (child == 0) continue;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
      } else {
        ++running;
      }
    }
  }
  broker::drain_hook_queue(b, vault(), env);
  platform::set_append_pause(std::chrono::microseconds(0));

  std::map<std::string, int> seen;
  for (auto const& command : logged_commands(dir.path)) ++seen[command];
  EXPECT_EQ(seen.size(), std::size_t{WRITERS * REPORTS});
  for (auto const& [command, count] : seen) EXPECT_EQ(count, 1) << command;
}

}  // namespace
}  // namespace kelvane::support
