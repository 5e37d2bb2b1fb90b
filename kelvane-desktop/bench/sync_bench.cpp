// The four syncs an owner feels with 10,000 items, through the desktop program as it runs them:
// the owner's sync-now starts the sync thread on the UI thread, and the time ends when the UI
// thread has handled the result and its open vault holds what the sync wrote. Each run is timed
// beside its yardstick: the very same requests (the test server keeps them), sent again to the
// same server state over one kept-alive loopback connection by a bare HTTP client.
//
//   push of one changed item      devices, one page of changes, one upload
//   pull of one changed item      devices, one page of changes
//   pull of all 10,000            devices, 21 pages of changes, into a device just signed in
//   push of all 10,000            devices, one page, 10,000 uploads from a vault never synced
//
// The counters give the medians of the program's runs and of the yardstick's, and their ratio.
// The desktop runs on a private X server; the sync server and the program share a clock that
// moves a second before each sync, so no request repeats a signature.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/desktop/app.hpp"
#include "kelvane/desktop/sync_glue.hpp"
#include "kelvane/peers/sync_server.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/sync/account.hpp"
// The private X server's helper comes with GoogleTest's header, which X11's macros would break.
#include <gtest/gtest.h>
#include "kelvane/support/xvfb.hpp"

namespace kelvane::main {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ITEMS = 10'000;
constexpr char const* EMAIL = "bench@example.org";
constexpr char const* PASSWORD = "correct horse battery staple";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t const middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Every file of a vault folder, to put the folder back as it was.
using Files = std::map<std::string, std::string>;

Files files_of(fs::path const& folder) {
  Files files;
  for (auto const& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

void restore_files(fs::path const& folder, Files const& files) {
  for (auto const& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  for (auto const& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
}

size_t take_body(char*, size_t size, size_t count, void*) { return size * count; }

// The yardstick: the kept requests sent again, in order, over one connection that stays open.
// True when every answer has the status the program's request got.
bool send_again(std::string const& base, std::vector<peers::SeenRequest> const& requests) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &take_body);
  bool same = true;
  for (auto const& request : requests) {
    curl_slist* headers = nullptr;
    for (auto const& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");
    std::string const url = base + request.target;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (!request.body.empty()) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    long status = 0;
    if (curl_easy_perform(handle) != CURLE_OK) same = false;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    same = same && status == request.status;
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
  }
  curl_easy_cleanup(handle);
  return same;
}

// A new sign-in with a password that is its own, as an owner's items are.
item::Item bench_item(Id const& vault_id, int i) {
  auto made = item::new_item(platform::os_random(), vault_id, item::ItemKind::SignIn, 1'700'000'000);
  if (!made) std::abort();
  made->title.set("Item " + std::to_string(100000 + i));
  made->username.set("user" + std::to_string(i) + "@example.org");
  made->password.set("a password of some length " + std::to_string(i));
  made->website.set("https://sign-in" + std::to_string(i % 97) + ".example.org/login");
  made->revision = 1;
  return std::move(*made);
}

// One account with two devices: the program's (its data folder, opened by the App) and another,
// driven directly, that makes the changes the program pulls.
struct World {
  support::TempDir home;
  std::vector<std::unique_ptr<support::ScopedEnv>> env;
  std::unique_ptr<support::XServer> display;
  support::FakeClock clock;
  std::unique_ptr<peers::SyncServer> server;
  std::unique_ptr<host::Vault> other;
  fs::path folder;               // the program's vault folder
  Files signed_in;               // just signed in: no items, a session
  Files never_synced;            // 10,000 items the server never had
  peers::ServerState before_push;  // the account and devices, no records
  peers::ServerState after_push;   // the 10,000 records
  std::unique_ptr<App> app;
  std::string failure;

  World() { set_up(); }

  void set_up() {
    for (auto [name, value] : {std::pair{"KELVANE_HOME", "data"}, {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                               {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "run"}})
      env.push_back(std::make_unique<support::ScopedEnv>(name, (home / value).string()));
    env.push_back(std::make_unique<support::ScopedEnv>("KELVANE_SCALE", "1"));
    env.push_back(std::make_unique<support::ScopedEnv>("COMPUTERNAME", "Bench Desk"));
    fs::create_directories(home / "home");
    fs::create_directories(home / "data");
    if (std::getenv("DISPLAY") == nullptr && !(display = support::XServer::start(failure, "1280x800"))) return;
    peers::ServerOptions options;
    options.now = [this] { return platform::unix_seconds(clock.clock()); };
    server = std::make_unique<peers::SyncServer>(options);
    if (!server->ready()) return fail("the sync server did not start");

    auto created = host::create_vault(home / "other", EMAIL, PASSWORD, 1'700'000'000);
    if (!created || !account::turn_on_sync(*created->vault, config(), PASSWORD, std::nullopt, 1, services()))
      return fail("the account could not be made");
    other = std::move(created->vault);
    step();
    auto mine = account::sign_in(home / "data", config(), EMAIL, PASSWORD, created->secret_key_text.as_str(),
                                 std::nullopt, 1, services());
    if (!mine) return fail("the program's device could not sign in");
    folder = (*mine)->folder();
    signed_in = files_of(folder);
    server->with_state([&](peers::ServerState& s) { before_push = s; });

    // The items go in with one write: saving them one by one would rewrite the vault each time.
    auto records = (*mine)->sync_snapshot();
    for (int i = 0; i < ITEMS; ++i) records.push_back(host::SyncedRecord{0, bench_item((*mine)->vault_id(), i), false});
    auto entry = (*mine)->sync_entry().value_or(store::VaultSyncEntry{{}, (*mine)->vault_id(), 0, 0});
    if (!(*mine)->apply_sync(std::move(records), entry)) return fail("the items could not be written");
    never_synced = files_of(folder);
    step();
    if (!account::sync_now(**mine, config(), services())) return fail("the first push failed");
    server->with_state([&](peers::ServerState& s) { after_push = s; });
    step();
    if (!account::sync_now(*other, config(), services())) return fail("the other device's pull failed");
    mine->reset();

    std::ofstream(home / "data" / "SERVER.JSON") << R"({"url":")" << server->url() << R"(","pins":[]})";
    StartOptions start_options;
    start_options.services.clock = clock.clock();
    start_options.start_watcher = false;
    start_options.start_pipe_server = false;
    start_options.tray_dock_wait = std::chrono::milliseconds(0);
    auto started = start(std::move(start_options));
    if (!started) return fail("the program did not start");
    app = std::move(*started);
    app->ui->password.set(PASSWORD);
    app->pending = ui::effect(ui::EffectCode::StartUnlock);
    run_pending_vault_op(*app);
    if (!app->vault) return fail("the program did not unlock");
    quiet();
  }

  ~World() {
    if (app) app->sync.next_sync = 0;
    app.reset();
  }

  void fail(std::string why) { failure = std::move(why); }
  bool ready() const { return failure.empty() && app != nullptr; }
  wire::ServerConfig config() const { return {server->url(), {}}; }
  sync::Services services() { return sync::Services{clock.clock(), platform::os_random()}; }
  void step() { clock.advance_seconds(1); }

  // No background sync: only the ones the benchmark starts run.
  void quiet() { app->sync.next_sync = 0; }

  // The program's files and open vault put back to a saved state, with the server's.
  bool reset_to(Files const& files, peers::ServerState const& state) {
    restore_files(folder, files);
    server->with_state([&](peers::ServerState& s) { s = state; });
    crypto::Key key;
    std::copy(app->vault->account_unlock_key().begin(), app->vault->account_unlock_key().end(), key.data());
    auto opened = host::Vault::open(folder, key.span());
    if (!opened) return false;
    app->vault = std::move(*opened);
    return true;
  }

  // The owner's sync-now, timed until the UI thread has taken the result.
  std::optional<double> sync_as_the_owner() {
    step();
    SyncShared& shared = *app->sync.shared;
    auto const started = Clock::now();
    if (!spawn_sync_now(app->sync, *app->vault, sync_notifier(*app))) return std::nullopt;
    while (shared.running.load() || shared.reload.load()) pump(*app, Clock::now() + std::chrono::milliseconds(50));
    double const took = ms_since(started);
    quiet();
    if (!app->ui->sync_status.empty()) {
      std::fprintf(stderr, "the sync failed: %s\n", std::string(app->ui->sync_status.as_str()).c_str());
      return std::nullopt;
    }
    return took;
  }
};

World& world() {
  static World w;
  return w;
}

// One paired run: the program's sync with its requests kept, then the same requests sent again
// to the server state they first met, after which the server goes on from where the program
// left it.
struct Paired {
  std::vector<double> program, yardstick;

  bool run(benchmark::State& state, World& w) {
    peers::ServerState before;
    w.server->with_state([&](peers::ServerState& s) { before = s; });
    w.server->keep_requests(true);
    auto took = w.sync_as_the_owner();
    w.server->keep_requests(false);
    auto requests = w.server->take_requests();
    if (!took) {
      state.SkipWithError("the sync failed");
      return false;
    }
    peers::ServerState after;
    w.server->with_state([&](peers::ServerState& s) {
      after = std::move(s);
      s = before;
    });
    auto const started = Clock::now();
    bool const same = send_again(w.server->url(), requests);
    double const again = ms_since(started);
    w.server->with_state([&](peers::ServerState& s) { s = std::move(after); });
    if (!same) {
      state.SkipWithError("the requests sent again were not answered as before");
      return false;
    }
    program.push_back(*took);
    yardstick.push_back(again);
    state.SetIterationTime(*took / 1000.0);
    state.counters["requests"] = static_cast<double>(requests.size());
    return true;
  }

  void report(benchmark::State& state) const {
    state.counters["program_ms"] = median(program);
    state.counters["yardstick_ms"] = median(yardstick);
    state.counters["x_yardstick"] = median(program) / std::max(median(yardstick), 1e-9);
  }
};

// The item whose change each run carries, found by id in whichever vault.
item::Item changed_copy(host::Vault const& vault, std::size_t index, int round) {
  item::Item item = vault.items()[index];
  item.password.set("changed in round " + std::to_string(round));
  return item;
}

// A row's runs; `prepare` readies each one outside the timed part, false when it could not.
template <class Prepare>
void paired_runs(benchmark::State& state, Prepare prepare) {
  World& w = world();
  if (!w.ready()) return state.SkipWithError(w.failure.c_str());
  Paired paired;
  int round = 0;
  for (auto _ : state) {
    if (!prepare(w, ++round)) return state.SkipWithError("the run could not be prepared");
    if (!paired.run(state, w)) return;
  }
  paired.report(state);
}

void BM_SyncPushAll10000(benchmark::State& state) {
  paired_runs(state, [](World& w, int) { return w.reset_to(w.never_synced, w.before_push); });
}

void BM_SyncPullAll10000(benchmark::State& state) {
  paired_runs(state, [](World& w, int) { return w.reset_to(w.signed_in, w.after_push); });
}

void BM_SyncPushOneChangedItem(benchmark::State& state) {
  paired_runs(state, [](World& w, int round) {
    return save_item_locked(*w.app, changed_copy(*w.app->vault, ITEMS / 2, round)).has_value();
  });
}

void BM_SyncPullOneChangedItem(benchmark::State& state) {
  // The other device takes what the program pushed, then pushes its own change.
  paired_runs(state, [](World& w, int round) {
    w.step();
    return w.other->save_item(changed_copy(*w.other, ITEMS / 3, round)).has_value() &&
           account::sync_now(*w.other, w.config(), w.services()).has_value();
  });
}

// The whole-vault rows first: the program's vault is then the one every later row starts from.
BENCHMARK(BM_SyncPushAll10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SyncPullAll10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SyncPushOneChangedItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_SyncPullOneChangedItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace kelvane::main
