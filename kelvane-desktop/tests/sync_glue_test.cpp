// The desktop's sync glue: the owner's sentence for every result, SYNC.JSON, and the running
// App's sync threads against the test sync server: signing a device in, turning sync on, one
// sync at a time, the reload after a sync, the background schedule under the App's clock, and
// the paths without a server, which start no thread and still wipe what they were handed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "kelvane/core/secret_key.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/peers/sync_server.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/sync/account.hpp"
#include "desktop_fixture.hpp"

namespace kelvane::main::apptest {
namespace {

using sync::SyncErrorKind;
using Kind = SyncEvent::Kind;

constexpr std::string_view EMAIL = "owner@example.org";
constexpr std::string_view NO_SERVER_TEXT = "No sync server is set up for this app.";
constexpr std::string_view OVIX_TEXT = "Ovix did not sign you in. Try again, or use your email.";

std::string read_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <std::size_t N>
bool all_zero(FixedText<N> const& text) {
  return text.length == 0 && std::all_of(std::begin(text.bytes), std::end(text.bytes), [](uint8_t b) { return b == 0; });
}

// A loopback port nothing listens on at the moment of asking.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// ---- sentences and SYNC.JSON -------------------------------------------------------------------

TEST(SyncText, EachKindByTheEventItCameWith) {
  auto error = [](SyncErrorKind kind, std::string text = {}, uint8_t storage = 0) {
    return sync::SyncError{kind, std::move(text), storage};
  };
  std::string const credentials = "The email, password or Secret Key is not right.";
  struct Case {
    sync::SyncError error;
    Kind event;
    std::string_view text;
  } const cases[] = {
      {error(SyncErrorKind::NotVerified), Kind::SyncDone,
       "Kelvane could not verify the server. Your data is safe on this device."},
      {error(SyncErrorKind::Unreachable), Kind::SyncDone, "Could not reach the server. Check the network and try again."},
      {error(SyncErrorKind::CredentialsRefused), Kind::SignInDone, credentials},
      {error(SyncErrorKind::OvixNotLinked, "new@ovix.test"), Kind::SignInDone, credentials},
      {error(SyncErrorKind::NoSession), Kind::SyncDone, credentials},
      {error(SyncErrorKind::SecretKeyCheck), Kind::SignInDone, "That Secret Key has a typo. Check the last two characters."},
      {error(SyncErrorKind::OvixOtherAccount), Kind::TurnOnDone,
       "That Ovix account is linked to a different Kelvane account."},
      {error(SyncErrorKind::Conflict), Kind::SignInDone,
       "That account already has a vault on this device. Unlock it instead."},
      {error(SyncErrorKind::HistoryMismatch), Kind::SyncDone,
       "This vault's history does not match what this device saw before. Sync is paused; your vault on this device is "
       "unchanged."},
      {error(SyncErrorKind::OvixCancelled), Kind::SyncDone, OVIX_TEXT},
      {error(SyncErrorKind::OvixCancelled), Kind::SignInDone, OVIX_TEXT},
      {error(SyncErrorKind::OvixCancelled), Kind::TurnOnDone, ""},
      {error(SyncErrorKind::OvixCancelled), Kind::OvixDone, ""},
      {error(SyncErrorKind::OvixFailed), Kind::OvixDone, OVIX_TEXT},
      {error(SyncErrorKind::NoOvix), Kind::TurnOnDone, OVIX_TEXT},
      {error(SyncErrorKind::ServerError, "no_server"), Kind::SignInDone, NO_SERVER_TEXT},
      {error(SyncErrorKind::ServerError, "no_vault"), Kind::SignInDone, "The server refused. Try again in a minute."},
      {error(SyncErrorKind::ServerError, "500"), Kind::SyncDone, "The server refused. Try again in a minute."},
      {error(SyncErrorKind::Local, {}, 2), Kind::SyncDone,
       "Kelvane could not reach this computer's keyring, which keeps your Secret Key. Start it (on Linux, GNOME Keyring "
       "or another Secret Service), then try again."},
      {error(SyncErrorKind::Local, {}, 1), Kind::TurnOnDone, "This vault can't be opened. Its files may be damaged."},
      {error(SyncErrorKind::Local, {}, 3), Kind::SyncDone, "This vault can't be opened. Its files may be damaged."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.error.kind)) + " " + c.error.text + " event " + std::to_string(int(c.event)));
    EXPECT_EQ(sync_error_text(c.event, c.error), c.text);
  }
}

TEST(SyncMeta, WrittenCompactInPlaceAndReadOnlyWhole) {
  support::TempDir dir;
  write_sync_meta(dir.path, Meta{true, 1'700'000'123});
  EXPECT_EQ(read_text(dir.path / "SYNC.JSON"), R"({"via_ovix":true,"last":1700000123})");
  write_sync_meta(dir.path, Meta{false, 0});
  EXPECT_EQ(read_text(dir.path / "SYNC.JSON"), R"({"via_ovix":false,"last":0})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);

  struct Case {
    std::string_view file;
    bool via_ovix;
    int64_t last;
  } const cases[] = {
      {R"({"last":5,"other":[],"via_ovix":true})", true, 5},
      {R"({"via_ovix":false,"last":-7})", false, -7},
      {R"({"last":1700000000})", false, 0},
      {R"({"via_ovix":true})", false, 0},
      {R"({"via_ovix":1,"last":5})", false, 0},
      {R"({"via_ovix":true,"last":"5"})", false, 0},
      {R"({"via_ovix":true,"last":1.5})", false, 0},
      {R"({"via_ovix":true,"last":9223372036854775808})", false, 0},
      {"not json", false, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(dir.path / "SYNC.JSON", std::ios::binary | std::ios::trunc) << c.file;
    Meta const meta = read_sync_meta(dir.path);
    EXPECT_EQ(meta.via_ovix, c.via_ovix);
    EXPECT_EQ(meta.last, c.last);
  }
  support::TempDir none;
  EXPECT_EQ(read_sync_meta(none.path).last, 0);
}

// The interface reads the note while a sync thread writes it: every read sees a whole note, the
// one before or the one after, never an emptied file that would say the device never synced.
TEST(SyncMeta, AReaderBesideTheWriterSeesAWholeNote) {
  support::TempDir dir;
  write_sync_meta(dir.path, Meta{true, 1});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int64_t last = 2; last < 2000; ++last) write_sync_meta(dir.path, Meta{true, last});
    done.store(true);
  });
  int torn = 0;
  while (!done.load())
    if (Meta const meta = read_sync_meta(dir.path); !meta.via_ovix || meta.last == 0) ++torn;
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

// ---- the App's sync threads -------------------------------------------------------------------

class SyncGlue : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    set_env("COMPUTERNAME", "Test Desk");
    peers::ServerOptions options;
    options.now = [this] { return platform::unix_seconds(clock_.clock()); };
    server_ = std::make_unique<peers::SyncServer>(options);
    ASSERT_TRUE(server_->ready());
    std::filesystem::create_directories(data_dir());
  }

  void TearDown() override {
    // Every thread a test started posts its event before the App goes.
    if (app_) {
      EXPECT_TRUE(pump_until([&] { return !app_->sync.shared->running.load(); }, 60s));
    }
    DesktopTest::TearDown();
  }

  wire::ServerConfig server_config() const { return {server_->url(), {}}; }
  sync::Services services() { return sync::Services{clock_.clock(), platform::os_random()}; }

  void write_server_file(std::filesystem::path const& folder) {
    std::ofstream(folder / "SERVER.JSON") << R"({"url":")" << server_->url() << R"(","pins":[]})";
  }

  StartOptions options() {
    StartOptions o = default_options();
    o.services.clock = clock_.clock();
    return o;
  }

  // An account made on this device through the account flow itself: its vault with sync on.
  void make_account() {
    auto created = host::create_vault(data_dir(), EMAIL, PASSWORD, platform::unix_seconds(clock_.clock()));
    ASSERT_TRUE(created.has_value());
    secret_key_ = std::string(created->secret_key_text.as_str());
    auto turned_on = account::turn_on_sync(*created->vault, server_config(), PASSWORD, std::nullopt, 1, services());
    ASSERT_TRUE(turned_on.has_value()) << int(turned_on.error().kind);
    clock_.advance_seconds(1000);
  }

  // The same account signed in from another device (the first time), with an item of its own
  // pushed, while the App runs.
  void other_device_adds(std::string_view title) {
    if (!other_) {
      auto other = account::sign_in(home_.path / "other", server_config(), EMAIL, PASSWORD, secret_key_, std::nullopt,
                                    1, services());
      ASSERT_TRUE(other.has_value()) << int(other.error().kind);
      other_ = std::move(*other);
    }
    auto item = item::new_item(platform::os_random(), other_->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    ASSERT_TRUE(item.has_value());
    item->title.set(title);
    ASSERT_TRUE(other_->save_item(*item).has_value());
    clock_.advance_seconds(1);
    ASSERT_TRUE(account::sync_now(*other_, server_config(), services()).has_value());
    // Less than the App's fifteen idle minutes, after which it would lock.
    clock_.advance_seconds(2);
  }

  bool holds_title(std::string_view title) {
    if (!app_->vault) return false;
    for (item::Item const& item : app_->vault->items())
      if (item.title.as_str() == title) return true;
    return false;
  }

  // SYNC.JSON says a sync ended at the clock's present second.
  bool synced_now() { return ui().sync_last == static_cast<uint64_t>(platform::unix_seconds(clock_.clock())); }
  bool sync_idle() { return !app_->sync.shared->running.load() && !ui().sync_running; }
  int64_t now_ms() { return platform::unix_ms(clock_.clock()); }

  support::FakeClock clock_{1'700'000'000'000};
  std::unique_ptr<peers::SyncServer> server_;
  std::string secret_key_;
  std::unique_ptr<host::Vault> other_;
};

TEST_F(SyncGlue, TurningSyncOnThenOneSyncAtATimeWithTheVaultReloaded) {
  ASSERT_NO_FATAL_FAILURE(make_account());
  write_server_file(data_dir());
  start_app(options());
  unlock_with(PASSWORD);
  // A sync is due at once after an unlock while sync is on: the loop's tick runs it.
  ASSERT_TRUE(pump_until([&] { return synced_now() && sync_idle(); }, 60s));

  // Turning sync on again logs in with the same account and writes SYNC.JSON, Ovix off.
  FixedText<256> password(PASSWORD);
  ui().toast.clear();
  ASSERT_TRUE(spawn_turn_on_sync(app_->sync, *app_->vault, password, false, sync_notifier(*app_)));
  EXPECT_TRUE(all_zero(password));
  FixedText<256> second(PASSWORD);
  EXPECT_FALSE(spawn_turn_on_sync(app_->sync, *app_->vault, second, false, sync_notifier(*app_)));
  EXPECT_TRUE(all_zero(second));
  EXPECT_FALSE(spawn_sync_now(app_->sync, *app_->vault, sync_notifier(*app_)));  // a turn-on runs
  ASSERT_TRUE(pump_until([&] { return ui().toast.as_str() == "Sync is on."; }, 60s)) << ui().message.as_str();
  EXPECT_EQ(ui().message.as_str(), "");
  EXPECT_TRUE(ui().sync_on);
  EXPECT_EQ(app_->sync.next_sync, now_ms() + 300000);
  std::filesystem::path const folder = app_->vault->folder();
  EXPECT_EQ(read_text(folder / "SYNC.JSON"),
            R"({"via_ovix":false,"last":)" + std::to_string(platform::unix_seconds(clock_.clock())) + "}");

  // The sign-in flag of SYNC.JSON survives a sync; its time moves on.
  write_sync_meta(folder, Meta{true, 5});
  ASSERT_NO_FATAL_FAILURE(other_device_adds("From the other desk"));
  EXPECT_FALSE(holds_title("From the other desk"));
  server_->set_knob("devices", peers::Knob{0, 1, 0, std::nullopt, 1500ms, false});
  ASSERT_TRUE(spawn_sync_now(app_->sync, *app_->vault, sync_notifier(*app_)));
  EXPECT_FALSE(spawn_sync_now(app_->sync, *app_->vault, sync_notifier(*app_)));
  // The UI thread's copy is read again when the result arrives.
  EXPECT_TRUE(pump_until([&] { return holds_title("From the other desk") && synced_now(); }, 60s));
  EXPECT_FALSE(app_->sync.shared->reload.load());
  EXPECT_EQ(ui().sync_status.as_str(), "");
  EXPECT_EQ(read_text(folder / "SYNC.JSON"),
            R"({"via_ovix":true,"last":)" + std::to_string(platform::unix_seconds(clock_.clock())) + "}");
  EXPECT_EQ(ui().sync_last, static_cast<uint64_t>(platform::unix_seconds(clock_.clock())));
}

// A sync thread runs on a copy the UI thread made of the open vault when it started the thread.
// A save that reaches the files before the thread holds the vault lock leaves that copy behind:
// the thread then runs on the vault as its files are, and neither the save nor the sync is lost.
// Either way the UI thread's vault afterwards is the one the files hold.
TEST_F(SyncGlue, ASaveBeforeTheSyncThreadTakesTheLockIsKept) {
  ASSERT_NO_FATAL_FAILURE(make_account());
  write_server_file(data_dir());
  start_app(options());
  unlock_with(PASSWORD);
  ASSERT_TRUE(pump_until([&] { return synced_now() && sync_idle(); }, 60s));
  auto idle_and_taken = [&] { return sync_idle() && !app_->sync.shared->reload.load(); };
  auto same_as_on_disk = [&] {
    auto reread = host::unlock(app_->vault->folder(), PASSWORD);
    ASSERT_TRUE(reread.has_value());
    std::vector<std::string> here, there;
    for (item::Item const& item : app_->vault->items()) here.emplace_back(item.title.as_str());
    for (item::Item const& item : (*reread)->items()) there.emplace_back(item.title.as_str());
    EXPECT_EQ(here, there);
    EXPECT_EQ(app_->vault->revisions(), (*reread)->revisions());
  };

  ASSERT_NO_FATAL_FAILURE(other_device_adds("From the other desk"));
  {
    std::unique_lock held(app_->sync.shared->vault_lock);  // the thread waits for it
    ASSERT_TRUE(spawn_sync_now(app_->sync, *app_->vault, sync_notifier(*app_)));
    auto item = item::new_item(platform::os_random(), app_->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    ASSERT_TRUE(item.has_value());
    item->title.set("Saved first");
    ASSERT_TRUE(app_->vault->save_item(*item).has_value());
  }
  ASSERT_TRUE(pump_until(idle_and_taken, 60s));
  EXPECT_EQ(ui().sync_status.as_str(), "");
  EXPECT_TRUE(holds_title("From the other desk"));
  EXPECT_TRUE(holds_title("Saved first"));
  ASSERT_NO_FATAL_FAILURE(same_as_on_disk());

  // Without a save in between the result is taken in as the thread wrote it.
  ASSERT_NO_FATAL_FAILURE(other_device_adds("Also from the other desk"));
  ASSERT_TRUE(spawn_sync_now(app_->sync, *app_->vault, sync_notifier(*app_)));
  ASSERT_TRUE(pump_until(idle_and_taken, 60s));
  EXPECT_EQ(ui().sync_status.as_str(), "");
  EXPECT_TRUE(holds_title("Also from the other desk"));
  EXPECT_TRUE(holds_title("Saved first"));
  ASSERT_NO_FATAL_FAILURE(same_as_on_disk());
}

TEST_F(SyncGlue, TheScheduleFollowsTheClock) {
  ASSERT_NO_FATAL_FAILURE(make_account());
  write_server_file(data_dir());
  start_app(options());
  unlock_with(PASSWORD);
  ASSERT_TRUE(ui().sync_on);

  // Due at once after the unlock: the loop's next tick starts it.
  ASSERT_TRUE(pump_until([&] { return synced_now() && sync_idle(); }, 60s));
  EXPECT_EQ(ui().sync_status.as_str(), "");
  EXPECT_EQ(app_->sync.next_sync, now_ms() + 300000);

  // Not a millisecond early; then again.
  clock_.advance_ms(299'999);
  tick_sync(*app_);
  EXPECT_FALSE(app_->sync.shared->running.load());
  clock_.advance_ms(1);
  tick_sync(*app_);
  EXPECT_TRUE(app_->sync.shared->running.load());
  EXPECT_TRUE(ui().sync_running);
  EXPECT_EQ(app_->sync.next_sync, now_ms() + 300000);
  ASSERT_TRUE(pump_until([&] { return sync_idle(); }, 60s));

  // A save while sync is on brings it forward to two seconds later.
  sync_soon(*app_);
  EXPECT_EQ(app_->sync.next_sync, now_ms() + 2000);

  // A failed sync shows its sentence and still waits five minutes.
  server_->set_knob("devices", peers::Knob{0, 1, 500, std::nullopt, 0ms, false});
  clock_.advance_ms(2000);
  tick_sync(*app_);
  ASSERT_TRUE(pump_until([&] { return sync_idle(); }, 60s));
  EXPECT_EQ(ui().sync_status.as_str(), "The server refused. Try again in a minute.");
  EXPECT_EQ(app_->sync.next_sync, now_ms() + 300000);

  // Sync switched off in the interface: nothing starts.
  clock_.advance_ms(300'000);
  ui().sync_on = false;
  tick_sync(*app_);
  EXPECT_FALSE(app_->sync.shared->running.load());

  // A thread whose own copy of the vault does not open says so; the open vault stays.
  for (char const* name : {"CVMANIA.BIN", "CVMANIB.BIN"})
    if (std::filesystem::exists(app_->vault->folder() / name))
      std::ofstream(app_->vault->folder() / name, std::ios::trunc) << "damaged";
  ASSERT_TRUE(spawn_sync_now(app_->sync, *app_->vault, sync_notifier(*app_)));
  EXPECT_TRUE(pump_until(
      [&] { return ui().sync_status.as_str() == "This vault can't be opened. Its files may be damaged."; }, 60s))
      << ui().sync_status.as_str();
  EXPECT_NE(app_->vault, nullptr);
}

TEST_F(SyncGlue, WithoutSyncStateTheDueSyncIsTriedOnEveryTickWithoutAThread) {
  auto created = host::create_vault(data_dir(), EMAIL, PASSWORD, platform::unix_seconds(clock_.clock()));
  ASSERT_TRUE(created.has_value());
  created->vault.reset();
  write_server_file(data_dir());
  start_app(options());
  unlock_with(PASSWORD);
  ui().sync_on = true;  // as the card would say while a turn-on is on its way
  app_->sync.next_sync = now_ms() - 1;
  for (int tick = 0; tick < 3; ++tick) {
    tick_sync(*app_);
    EXPECT_FALSE(app_->sync.shared->running.load());
    EXPECT_FALSE(ui().sync_running);
    EXPECT_EQ(app_->sync.next_sync, now_ms() - 1);
  }
}

TEST_F(SyncGlue, SigningInMakesThisDevicesVaultAndOpensIt) {
  ASSERT_NO_FATAL_FAILURE(make_account());
  // This device starts empty: the account's vault lives on elsewhere.
  auto found = host::find_vault_dir(data_dir());
  ASSERT_TRUE(found.has_value() && found->has_value());
  std::filesystem::rename(**found, home_.path / "elsewhere");
  write_server_file(data_dir());
  start_app(options());
  FixedText<256> password(PASSWORD);
  FixedText<64> secret_key(secret_key_);
  spawn_sign_in(app_->sync, data_dir(), EMAIL, password, secret_key, sync_notifier(*app_));
  EXPECT_TRUE(all_zero(password));
  EXPECT_TRUE(all_zero(secret_key));
  ASSERT_TRUE(pump_until([&] { return app_->vault != nullptr; }, 60s));
  settle();
  EXPECT_EQ(ui().screen, ui::Screen::Main);
  ASSERT_TRUE(app_->vault_dir.has_value());
  EXPECT_EQ(*app_->vault_dir, app_->vault->folder());
  EXPECT_EQ(read_text(app_->vault->folder() / "SYNC.JSON"),
            R"({"via_ovix":false,"last":)" + std::to_string(platform::unix_seconds(clock_.clock())) + "}");

  // A wrong password on a second device folder is the credentials sentence.
  FixedText<256> wrong("not the password");
  FixedText<64> key_again(secret_key_);
  spawn_sign_in(app_->sync, home_.path / "third", EMAIL, wrong, key_again, sync_notifier(*app_));
  EXPECT_TRUE(all_zero(wrong));
  ASSERT_TRUE(pump_until([&] { return !ui().message.empty(); }, 60s));
  EXPECT_EQ(ui().message.as_str(), "The email, password or Secret Key is not right.");
}

TEST_F(SyncGlue, WithoutAServerNothingStartsAndEverySecretIsWiped) {
  auto created = host::create_vault(data_dir(), EMAIL, PASSWORD, platform::unix_seconds(clock_.clock()));
  ASSERT_TRUE(created.has_value());
  start_app(options());
  ASSERT_FALSE(app_->sync.server.has_value());
  EXPECT_EQ(ui().server_label.as_str(), "");

  FixedText<256> password(PASSWORD);
  FixedText<64> secret_key(created->secret_key_text.as_str());
  spawn_sign_in(app_->sync, data_dir(), EMAIL, password, secret_key, sync_notifier(*app_));
  EXPECT_TRUE(all_zero(password));
  EXPECT_TRUE(all_zero(secret_key));
  ASSERT_TRUE(pump_until([&] { return ui().message.as_str() == NO_SERVER_TEXT; }));

  FixedText<256> turn_on_password(PASSWORD);
  EXPECT_FALSE(spawn_turn_on_sync(app_->sync, *created->vault, turn_on_password, false, sync_notifier(*app_)));
  EXPECT_TRUE(all_zero(turn_on_password));
  EXPECT_FALSE(spawn_sync_now(app_->sync, *created->vault, sync_notifier(*app_)));
  EXPECT_FALSE(app_->sync.shared->running.load());

  ui().message.clear();
  spawn_signin_listener(app_->sync, sync_notifier(*app_));
  ASSERT_TRUE(pump_until([&] { return ui().message.as_str() == OVIX_TEXT; }));
}

// The browser is a script: one that follows the sign-in page's redirects as a person's browser
// would, or one that opens nothing, so that only the owner's cancel ends the wait.
TEST_F(SyncGlue, OvixSignInKeepsTheExchangeForTheNextSignInAndCancelEndsIt) {
  std::filesystem::path const script = home_.path / "browser";
  auto set_browser = [&](std::string_view body) {
    std::ofstream(script, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  };
  set_browser("exec curl -s -L -o /dev/null --max-time 20 \"$1\"");
  set_env("BROWSER", script.string());
  std::string const redirect = "http://127.0.0.1:" + std::to_string(free_port()) + "/callback";
  server_->with_state([&](peers::ServerState& s) {
    s.ovix_redirect_uri = redirect;
    s.ovix_email = "new@ovix.test";
  });
  write_server_file(data_dir());
  start_app(options());

  spawn_signin_listener(app_->sync, sync_notifier(*app_));
  ASSERT_TRUE(pump_until([&] { return app_->sync.ovix_exchange.has_value(); }, 30s)) << ui().message.as_str();
  EXPECT_EQ(app_->sync.ovix_exchange->email, "new@ovix.test");
  EXPECT_EQ(ui().identity.as_str(), "new@ovix.test");
  EXPECT_EQ(ui().account_step, ui::AccountStep::OvixNoAccount);

  // The sign-in takes the exchange; the identity is linked to no account, which is the
  // credentials sentence.
  FixedText<256> password(PASSWORD);
  std::array<uint8_t, crypto::SECRET_KEY_BYTES> const any_key{7, 7, 7};
  FixedText<64> secret_key(crypto::format_secret_key(any_key).as_str());
  spawn_sign_in(app_->sync, home_.path / "device", "", password, secret_key, sync_notifier(*app_));
  EXPECT_FALSE(app_->sync.ovix_exchange.has_value());
  ASSERT_TRUE(pump_until([&] { return !ui().message.empty(); }, 30s));
  EXPECT_EQ(ui().message.as_str(), "The email, password or Secret Key is not right.");

  // A browser that never comes back: the owner's cancel ends the wait, silently.
  // The browser leaves a mark when it runs: from then on the thread waits for the redirect,
  // however long fetching the configuration and starting the browser took on a busy machine.
  std::filesystem::path const opened = home_.path / "browser-opened";
  set_browser("touch '" + opened.string() + "'");
  spawn_signin_listener(app_->sync, sync_notifier(*app_));
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(opened); }, 30s));
  // Mostly the cancel then comes inside the wait; one that comes just before it is honoured the
  // same way, so this pause decides nothing the checks below depend on.
  std::this_thread::sleep_for(200ms);
  ui().message.set("waiting");
  ui().account_step = ui::AccountStep::WaitingForOvix;
  auto const cancelled = std::chrono::steady_clock::now();
  perform(*app_, ui::effect(ui::EffectCode::StopOvixSignIn));
  ASSERT_TRUE(pump_until([&] { return ui().account_step != ui::AccountStep::WaitingForOvix; }, 10s));
  // The wait looks for a cancel every 100 ms; a cancel it missed would hold it for 300 s. The
  // room is for a machine running several times its core count.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);
  EXPECT_EQ(ui().message.as_str(), "");
  EXPECT_FALSE(app_->sync.ovix_exchange.has_value());
}

TEST_F(SyncGlue, TheServerLabelAndItsOvixOffer) {
  write_server_file(data_dir());
  start_app(options());
  EXPECT_EQ(ui().server_label.as_str(), account::server_label(server_config()));
  // The test server offers the Ovix sign-in: the configuration thread says so.
  EXPECT_TRUE(pump_until([&] { return ui().ovix_available; }));
}

}  // namespace
}  // namespace kelvane::main::apptest
