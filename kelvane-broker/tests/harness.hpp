// The broker end to end, without a window: the real agent socket served by the broker's
// handler with its deadline keeper, a UI thread that takes each posted request, each news of an
// agent that stopped waiting and every task of the test in turn (the desktop's event loop),
// runner threads for the jobs, and test clients that sign calls and talk to the socket.
#pragma once
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "desk.hpp"
#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/runner.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::support {

class Harness {
 public:
  Desk desk;

  // Whether the deadline keeper runs on its own thread, or stands still until the test steps it
  // (expire_due), so that a test says when a call's wait runs out.
  enum class Deadlines : uint8_t { Kept, Stepped };

  // `wait_second` is how long a second of a call's wait lasts here, so a test can let it run out;
  // `limits` are the socket server's.
  explicit Harness(std::chrono::milliseconds wait_second = std::chrono::seconds(1), Deadlines deadlines = Deadlines::Kept,
                   win::ServerLimits limits = {}) {
    broker::IntakeOptions options;
    options.wait_second = wait_second;
    options.data_dir = desk.dir.path;
    options.clock = desk.test.clock.clock();
    options.locked = &desk.locked;
    handler_ = broker::make_message_handler(
        broker::Notifier{[](void* self, broker::BrokerRequest&& request) {
                           auto* harness = static_cast<Harness*>(self);
                           auto held = std::make_shared<broker::BrokerRequest>(std::move(request));
                           harness->post([harness, held] { harness->on_request(std::move(*held)); });
                         },
                         this,
                         [](void* self) {
                           auto* harness = static_cast<Harness*>(self);
                           harness->post([harness] { (void)harness->desk.withdraw(); });
                         }},
        options);
    ui_thread_ = std::thread([this] { ui_loop(); });
    socket_path_ = platform::agent_socket_path(desk.dir.path);
    auto listener = platform::listen_local_socket(socket_path_);
    EXPECT_TRUE(listener.has_value());
    if (!listener) return;
    listener_.emplace(std::move(*listener));
    if (deadlines == Deadlines::Kept) keeper_ = std::thread([keeper = handler_->deadlines] { keeper->run(); });
    server_ = std::thread([this, calls = broker::pipe_request_handler(handler_), limits] {
      (void)win::serve_listener(*listener_, calls, limits);
    });
  }

  ~Harness() {
    // Runner threads are never joined; each ends with its audit line, and borrows the test's
    // clock until then.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished_jobs() < started_jobs_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished_jobs(), started_jobs_) << "a runner thread did not finish";
    if (listener_) ::shutdown(listener_->fd(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
    handler_->deadlines->stop();
    if (keeper_.joinable()) keeper_.join();
    post({});  // ends the UI loop
    ui_thread_.join();
  }

  // Runs `task` on the UI thread and waits for it.
  template <class Task>
  auto on_ui(Task task) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto done = packaged.get_future();
    auto shared = std::make_shared<decltype(packaged)>(std::move(packaged));
    post([shared] { (*shared)(); });
    return done.get();
  }

  // One call over its own connection, on a thread of its own; the reply frame's bytes. A reply
  // that has not begun within `guard` is "(no reply)", so a test whose server never answers
  // ends instead of hanging.
  std::future<std::string> call(TestClient const& client, proto::Call const& call,
                                std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::string message = client.envelope(call);
    return std::async(std::launch::async, [path = socket_path_, message, guard] {
      auto connection = platform::connect_local_socket(path);
      if (!connection) return std::string("(no connection)");
      timeval const wait{static_cast<time_t>(guard.count()), 0};
      ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      if (!proto::write_frame(connection->fd(), message)) return std::string("(write failed)");
      auto reply = proto::read_frame(connection->fd());
      if (!reply || !*reply) return std::string("(no reply)");
      return std::move(**reply);
    });
  }

  // The keeper of the calls' waits, for a test that steps it.
  broker::DeadlineKeeper& deadlines() { return *handler_->deadlines; }

  // Waits on the UI thread's side until `ready` holds; false after the deadline.
  bool until(std::function<bool(Desk&)> ready, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (on_ui([&] { return ready(desk); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }

  void ui_loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
      start_jobs();
    }
  }

  // What the desktop does for each posted request.
  void on_request(broker::BrokerRequest request) { desk.handle(std::move(request)); }

  void start_jobs() {
    for (auto& job : desk.jobs) {
      EXPECT_TRUE(broker::spawn_runner(std::move(job)).has_value());
      ++started_jobs_;
    }
    desk.jobs.clear();
  }

  std::size_t finished_jobs() const {
    std::size_t count = 0;
    for (auto const& line : audit_lines(desk.dir.path)) {
      std::string const event = text_member(line, "event");
      count += event == "http" || event == "run";
    }
    return count;
  }

  std::atomic<std::size_t> started_jobs_{0};

  std::shared_ptr<broker::MessageHandler> handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::thread ui_thread_;
  fs::path socket_path_;
  std::optional<platform::LocalListener> listener_;
  std::thread keeper_;
  std::thread server_;
};

// The reply frame read back.
inline broker::Reply parsed_reply(std::string const& bytes) {
  auto value = json::parse(bytes);
  if (!value) return broker::refusal("<not JSON: " + bytes + ">");
  auto const& object = std::get<json::Object>(value->data);
  broker::Reply reply;
  reply.ok = *json::find(object, "ok") == json::Value{true};
  reply.text = text_member(object, "text");
  reply.data = *json::find(object, "data");
  return reply;
}

}  // namespace kelvane::support
