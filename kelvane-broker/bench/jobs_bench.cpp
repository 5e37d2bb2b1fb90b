// A granted run of /bin/true and a granted HTTPS request to a loopback peer, each timed from the
// client's send to its reply through the whole broker: the socket server and the intake (with
// its signature check), the hop to the UI thread and its dispatcher, the runner thread and the
// reply. Each iteration also does the same work without the broker (the program run directly,
// the request sent directly) and one round trip through a socket server whose handler answers
// at once, so the counters split the time: "work_us" for the child or the peer, "socket_us" for
// the socket server's own round trip, and "broker_us" for what is left, the broker's share. On
// a busy machine most of that wall time is threads waiting to be scheduled at each hand-over
// (connection thread, UI thread, runner thread), so "broker_cpu_us" gives the processor time
// this process spent on the call beyond the direct work and the bare round trip.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bench_broker.hpp"
#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/dispatch.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/runner.hpp"
#include "kelvane/core/b32.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace {

using namespace kelvane;
using Clock = std::chrono::steady_clock;

// The broker served on a socket, with a UI thread that dispatches posted calls and starts jobs.
struct Served {
  support::TempDir dir;
  support::DeterministicRandom random;
  broker::Broker b;
  std::unique_ptr<ui::Ui> ui = ui::Ui::make(ui::Screen::Main, ui::Prefs{}, 0);
  std::vector<item::Item> items;
  broker::Env env = broker::system_env();
  std::atomic<bool> locked{false};
  sign::SigningKey client = *sign::new_signing_key();
  std::string client_hex = sign::public_key_hex(client);
  int nonce = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<broker::BrokerRequest> posted;
  bool stopping = false;
  std::thread ui_thread;
  std::shared_ptr<broker::MessageHandler> handler;
  std::optional<platform::LocalListener> listener;
  std::thread server;
  std::thread keeper;
  std::optional<platform::LocalListener> bare_listener;  // a server that answers at once
  std::thread bare_server;

  explicit Served(item::Item item) {
    env.random = random.source();
    b.data_dir = dir.path;
    b.clients.push_back(broker::Client{"Bench", "m", client_hex, 0});
    items.push_back(std::move(item));
    broker::add_grant(b, client_hex, items[0], 4, env);
    broker::IntakeOptions options;
    options.data_dir = dir.path;
    options.locked = &locked;
    handler = broker::make_message_handler(broker::Notifier{[](void* self, broker::BrokerRequest&& request) {
                                                              auto* served = static_cast<Served*>(self);
                                                              {
                                                                std::lock_guard lock(served->mutex);
                                                                served->posted.push_back(std::move(request));
                                                              }
                                                              served->changed.notify_all();
                                                            },
                                                            this},
                                           options);
    ui_thread = std::thread([this] { ui_loop(); });
    listener.emplace(std::move(*platform::listen_local_socket(platform::agent_socket_path(dir.path))));
    keeper = std::thread([k = handler->deadlines] { k->run(); });
    server = std::thread([this, calls = broker::pipe_request_handler(handler)] { (void)win::serve_listener(*listener, calls); });
    bare_listener.emplace(std::move(*platform::listen_local_socket(dir / "bare" / "bare.sock")));
    bare_server = std::thread([this] {
      auto answer = std::make_shared<win::RequestHandler const>([](std::string, uint32_t) { return std::string("{}"); });
      (void)win::serve_listener(*bare_listener, answer);
    });
  }
  ~Served() {
    ::shutdown(listener->fd(), SHUT_RDWR);
    server.join();
    ::shutdown(bare_listener->fd(), SHUT_RDWR);
    bare_server.join();
    handler->deadlines->stop();
    keeper.join();
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    ui_thread.join();
    // Runner threads end with their audit line; give the last one its moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void ui_loop() {
    for (;;) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping || !posted.empty(); });
      if (stopping) return;
      broker::BrokerRequest request = std::move(posted.front());
      posted.pop_front();
      lock.unlock();
      broker::OpenVault const vault{items, {}};
      auto job = broker::handle_call(b, std::move(request), &vault, *ui, env);
      (void)broker::spawn_runner(std::move(job));
    }
  }

  std::string envelope(proto::Call::Run run) { return sign_envelope(std::move(run)); }
  std::string envelope(proto::Call::Http http) { return sign_envelope(std::move(http)); }

  template <class Kind>
  std::string sign_envelope(Kind kind) {
    kind.ctx = {"to measure the broker", "", "", "", "bench-nonce-" + std::to_string(1'000'000 + nonce++),
                static_cast<int64_t>(proto::unix_now())};
    proto::Call call;
    call.kind = std::move(kind);
    return bench::envelope_of(client, call);
  }

  // From the send to the reply.
  std::string exchange(std::string const& message, std::filesystem::path const& socket) {
    auto connection = platform::connect_local_socket(socket);
    if (!connection || !proto::write_frame(connection->fd(), message)) return {};
    auto reply = proto::read_frame(connection->fd());
    return reply && *reply ? **reply : std::string();
  }
  std::string exchange(std::string const& message) { return exchange(message, platform::agent_socket_path(dir.path)); }
  void bare_exchange(std::string const& message) { (void)exchange(message, dir / "bare" / "bare.sock"); }
};

item::Item granted_item() {
  item::Item item;
  item.item_id.fill(7);
  item.kind = item::ItemKind::ApiKey;
  item.title.set("Bench");
  item.password.set("bench-secret-value");
  item.agent_policy.allow = true;
  item.agent_policy.hosts.set("127.0.0.1");
  return item;
}

std::string item_ref() {
  Id id;
  id.fill(7);
  auto text = b32::encode_id(id);
  return std::string(b32::id_view(text));
}

// Processor time of every thread of this process, in seconds.
double process_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <class Direct, class ViaBroker>
void measure(benchmark::State& state, Served& served, ViaBroker via_broker, Direct direct) {
  double work = 0, socket = 0, share = 0, cpu = 0;
  std::string const same_size(700, 'x');  // about an envelope's size
  for (auto _ : state) {
    double const cpu_start = process_cpu();
    auto const start = Clock::now();
    if (!via_broker()) state.SkipWithError("the broker's reply was not ok");
    auto const via = Clock::now();
    double const cpu_via = process_cpu();
    direct();
    auto const alone = Clock::now();
    double const cpu_alone = process_cpu();
    served.bare_exchange(same_size);
    auto const bare = Clock::now();
    double const cpu_bare = process_cpu();
    cpu += (cpu_via - cpu_start) - (cpu_alone - cpu_via) - (cpu_bare - cpu_alone);
    std::chrono::duration<double> const whole = via - start, job = alone - via, server = bare - alone;
    state.SetIterationTime(whole.count());
    work += job.count();
    socket += server.count();
    share += (whole - job - server).count();
  }
  double const n = static_cast<double>(state.iterations()) / 1e6;
  state.counters["work_us"] = benchmark::Counter(work / n);
  state.counters["socket_us"] = benchmark::Counter(socket / n);
  state.counters["broker_us"] = benchmark::Counter(share / n);
  state.counters["broker_cpu_us"] = benchmark::Counter(cpu / n);
}

void BM_GrantedRunOfTrue(benchmark::State& state) {
  Served served(granted_item());
  std::vector<std::string> const argv = {"/bin/true"};
  std::filesystem::path const folder = served.dir / "run";
  measure(
      state, served,
      [&] {
        std::string message = served.envelope(proto::Call::Run{item_ref(), argv, "", 1, {}});
        std::string reply = served.exchange(message);
        return reply.starts_with("{\"ok\":true");
      },
      [&] {
        auto outcome = run::run_with_limit(argv, {}, folder, std::chrono::minutes(1));
        benchmark::DoNotOptimize(outcome);
      });
}

void BM_GrantedHttpsRequest(benchmark::State& state) {
  support::NoProxyEnvironment no_proxy;
  if (!support::test_pki().error.empty()) {
    state.SkipWithError(support::test_pki().error.c_str());
    return;
  }
  support::AnsweringPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Served served(granted_item());
  served.env.http.ca_file = support::test_pki().ca_file;
  std::string const url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/v1";
  measure(
      state, served,
      [&] {
        std::string message = served.envelope(proto::Call::Http{item_ref(), "GET", url, {}, std::nullopt, "", {}});
        return served.exchange(message).starts_with("{\"ok\":true");
      },
      [&] {
        std::vector<win::HttpHeader> headers = {{"Authorization", "Bearer bench-secret-value"}};
        auto outcome = win::http_request("GET", "127.0.0.1", peer.port(), "/v1", headers, std::nullopt, served.env.http);
        benchmark::DoNotOptimize(outcome);
      });
}

// The broker's own work for one granted run, on one thread and without the child: the intake's
// checks, the dispatcher finding the grant and building the job, the reply, and the job's audit
// line and its hand-over to the reporter, with the run itself replaced by a fixed outcome.
void BM_BrokerWorkOfAGrantedRun(benchmark::State& state) {
  Served served(granted_item());
  struct Inline {
    Served* served;
  } context{&served};
  broker::IntakeOptions options;
  options.data_dir = served.dir.path;
  options.locked = &served.locked;
  auto handler = broker::make_message_handler(
      broker::Notifier{[](void* self, broker::BrokerRequest&& request) {
                         Served& s = *static_cast<Inline*>(self)->served;
                         broker::OpenVault const vault{s.items, {}};
                         auto job = broker::handle_call(s.b, std::move(request), &vault, *s.ui, s.env);
                         auto& run = std::get<broker::RunJob>(job);
                         usage::add_unsigned(run.audit, "exit", 0);
                         (void)run.reply.send(broker::success("Exit code 0."));
                         broker::audit_run_result(run.data_folder, std::move(run.audit), run.reporter, run.clock);
                       },
                       &context},
      options);
  std::vector<std::string> const argv = {"/bin/true"};
  for (auto _ : state) {
    state.PauseTiming();
    std::string message = served.envelope(proto::Call::Run{item_ref(), argv, "", 1, {}});
    state.ResumeTiming();
    std::string reply = broker::handle_message(*handler, std::move(message), 1);
    if (!reply.starts_with("{\"ok\":true")) state.SkipWithError(reply.c_str());
  }
}

BENCHMARK(BM_BrokerWorkOfAGrantedRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantedRunOfTrue)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantedHttpsRequest)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
