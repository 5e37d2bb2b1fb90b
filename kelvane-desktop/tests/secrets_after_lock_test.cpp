// After Lock no secret is left in the program's memory: a sign-in made through the editor, its
// password copied (and read from the clipboard by another process) and revealed, then the vault
// locked; the process's own writable memory is then searched for each secret (the passwords, the
// Secret Key, the account unlock key and the vault key), as UTF-8 and as UTF-16, and holds none;
// nor, after an agent's report, any form of a secret the reports' redaction index held.
// And with an agent's command still running after Lock, neither the program's own memory nor
// that of the processes it started for the command holds any secret but the run item's.
#include <fcntl.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kelvane/agent/redact.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/host/vault.hpp"
#include "desktop_fixture.hpp"
#include "kelvane/support/memory_scan.hpp"
#include "kelvane/support/selection_clients.hpp"

namespace kelvane::main::apptest {
namespace {

using support::descendants;
using support::listed;
using support::MemoryScan;
using support::program_of;

constexpr std::string_view ITEM_PASSWORD = "Vq7-lantern-Orbit-58";

class SecretsAfterLock : public DesktopTest {
 protected:
  // Another program on the display asks for the clipboard's text, in a process of its own so its
  // copy of the text is not in this one: true when it got the password.
  bool another_process_reads_the_password() {
    return support::another_process_reads_clipboard(ITEM_PASSWORD, [&] { pump_for(20ms); });
  }
};

TEST_F(SecretsAfterLock, NoSecretIsLeftInMemory) {
  MemoryScan scan{ITEM_PASSWORD, PASSWORD};
  std::filesystem::create_directories(data_dir());
  {
    auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(made.has_value());
    scan.add(made->secret_key_text.as_str());
    // The keys the account password opens, as the bytes they are in memory.
    for (crypto::KeyView key : {made->vault->account_unlock_key(), made->vault->vault_key()}) scan.add(key);
  }
  start_app();
  unlock_with(PASSWORD);

  // A sign-in typed into the editor and saved.
  act(ui::ActionKind::NewItem);
  settle();
  perform(*app_, ui().apply_action(item_source(*app_),
                                   ui::Action::with_u16(ui::ActionKind::CreateItem,
                                                        static_cast<uint16_t>(item::ItemKind::SignIn)),
                                   app_->services.random));
  ASSERT_EQ(ui().mode, ui::Mode::Editor);
  ui().focus_field = ui::FieldId::Title;
  type("Lantern");
  ui().focus_field = ui::FieldId::ItemPassword;
  type(ITEM_PASSWORD);
  act(ui::ActionKind::SaveItem);
  ASSERT_EQ(ui().mode, ui::Mode{});  // none (X11 takes the name)

  // Copied, served to another program, revealed; then locked.
  act(ui::ActionKind::SelectItem);
  act(ui::ActionKind::CopyPassword);
  EXPECT_TRUE(another_process_reads_the_password());
  act(ui::ActionKind::ToggleReveal);
  settle();
  // The open vault holds its keys, so a scan that finds nothing now could not see them at all.
  EXPECT_FALSE(scan.found().empty()) << "the scan did not find the open vault's keys";
  act(ui::ActionKind::Lock);
  ASSERT_EQ(ui().screen, ui::Screen::Unlock);
  settle();

  std::vector<std::string> places;
  for (auto const& place : scan.found()) places.push_back("secret " + std::to_string(place.secret) + " " + place.where);
  EXPECT_TRUE(places.empty()) << listed(places);
}

// An agent's report, redacted with the index of the vault's secret values that the desktop
// keeps for the vault's edition: after Lock none of the forms that index held (the value as it
// is, its hex in either case, its characters reversed, its base64 forms) is left anywhere.
TEST_F(SecretsAfterLock, NoFormOfASecretOutlivesTheReportsIndex) {
  MemoryScan scan;
  {
    auto const forms = redact::secret_forms(ITEM_PASSWORD);
    for (auto const& form : forms) scan.add(std::string_view(form));
  }
  sign::SigningKey const client = pair_test_client();
  {
    auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(made.has_value());
    auto item = item::new_item(platform::os_random(), made->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    ASSERT_TRUE(item.has_value());
    item->title.set("Lantern");
    item->password.set(ITEM_PASSWORD);
    ASSERT_TRUE(made->vault->save_item(std::move(*item)).has_value());
  }
  StartOptions options = default_options();
  options.start_pipe_server = true;
  start_app(std::move(options));
  unlock_with(PASSWORD);

  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "ls";
  proto::Call call;
  call.kind = proto::Call::Report{use, call_context("report a tool use")};
  EXPECT_TRUE(call_and_wait(client, std::move(call)).ok);
  // The intake answers at once; the report is logged when the loop takes it.
  ASSERT_TRUE(pump_until([&] { return !app_->broker.report_secrets.values.empty(); }, 20s))
      << "the report was never redacted with the kept index";
  // The index holds every form, so a scan that finds none now could not see it.
  EXPECT_GE(scan.found().size(), 4u) << "the scan did not find the index's forms";
  act(ui::ActionKind::Lock);
  ASSERT_EQ(ui().screen, ui::Screen::Unlock);
  settle();

  std::vector<std::string> places;
  for (auto const& place : scan.found()) places.push_back("form " + std::to_string(place.secret) + " " + place.where);
  EXPECT_TRUE(places.empty()) << listed(places);
}

// An agent's command still running after Lock: the processes the desktop started for it (the
// keeper that ends its tree, the program itself) hold no secret but the run item's, and the
// keeper not even that once the program has started. The desktop keeps the run item's secret
// until the run ends, to hide it in the output; nothing else.
TEST_F(SecretsAfterLock, NoOtherSecretInTheRunsProcesses) {
  constexpr std::string_view OTHER_PASSWORD = "Kw4-harbour-Quill-93";
  enum Secret : std::size_t { RunItems, OtherItems, AccountPassword, SecretKey, UnlockKey, VaultKey };
  MemoryScan scan{ITEM_PASSWORD, OTHER_PASSWORD, PASSWORD};
  sign::SigningKey const client = pair_test_client();
  std::string run_item;
  {
    auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(made.has_value());
    scan.add(made->secret_key_text.as_str());
    for (crypto::KeyView key : {made->vault->account_unlock_key(), made->vault->vault_key()}) scan.add(key);
    for (auto [title, password, agents] : {std::tuple{"Lantern", ITEM_PASSWORD, true},
                                           std::tuple{"Harbour", OTHER_PASSWORD, false}}) {
      auto item = item::new_item(platform::os_random(), made->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
      ASSERT_TRUE(item.has_value());
      item->title.set(title);
      item->password.set(password);
      item->agent_policy.allow = agents;
      if (agents) run_item = broker::item_id_text(*item);
      ASSERT_TRUE(made->vault->save_item(std::move(*item)).has_value());
    }
  }
  // A standing grant, so the run starts without the owner's press.
  broker::Grant const grant{sign::public_key_hex(client), run_item, 1'700'000'000, std::nullopt};
  std::ofstream(data_dir() / broker::GRANTS_FILE) << broker::grants_json({&grant, 1});
  StartOptions options = default_options();
  options.start_pipe_server = true;
  start_app(std::move(options));
  unlock_with(PASSWORD);

  // The runs' processes: those of this one's tree but the test's own X server.
  auto run_processes = [] {
    std::vector<pid_t> found;
    for (pid_t pid : descendants(::getpid()))
      if (program_of(pid) != "Xvfb") found.push_back(pid);
    return found;
  };
  auto running_sleep = [&] {
    for (pid_t pid : run_processes())
      if (program_of(pid) == "sleep") return pid;
    return pid_t{0};
  };
  proto::Call call;
  call.kind = proto::Call::Run{run_item, {"/bin/sleep", "600"}, "", 1, call_context("wait a while")};
  auto answer = send_call(client, std::move(call), [&](auto&) { return running_sleep() != 0; });
  pid_t const program = running_sleep();
  ASSERT_NE(program, 0) << "the command did not start";
  act(ui::ActionKind::Lock);
  ASSERT_EQ(ui().screen, ui::Screen::Unlock);
  settle();

  std::vector<std::string> places;
  for (auto const& place : scan.found())
    if (place.secret != RunItems) places.push_back("this process: secret " + std::to_string(place.secret) + " " + place.where);
  std::vector<pid_t> const processes = run_processes();
  EXPECT_GE(processes.size(), 2u) << "no keeper beside the program";
  bool program_holds_its_secret = false;
  for (pid_t pid : processes) {
    bool readable = false;
    for (auto const& place : scan.found(pid, &readable)) {
      if (pid == program && place.secret == RunItems) {
        program_holds_its_secret = true;
        continue;
      }
      places.push_back(program_of(pid) + " " + std::to_string(pid) + ": secret " + std::to_string(place.secret) + " " +
                       place.where);
    }
    if (!readable && ::geteuid() != 0) GTEST_SKIP() << "reading another process's memory takes CAP_SYS_PTRACE";
    EXPECT_TRUE(readable) << "the memory of process " << pid << " (" << program_of(pid) << ") cannot be read";
  }
  EXPECT_TRUE(places.empty()) << listed(places);
  // Its environment holds the credential, so a scan that misses it could not see the others.
  EXPECT_TRUE(program_holds_its_secret) << "the scan did not find the run item's secret in the program";

  // The program ended from outside: the keeper ends the rest and the agent has its answer.
  ::kill(program, SIGKILL);
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 60s));
  EXPECT_TRUE(answer.get().ok);
  EXPECT_TRUE(run_processes().empty());
}

}  // namespace
}  // namespace kelvane::main::apptest
