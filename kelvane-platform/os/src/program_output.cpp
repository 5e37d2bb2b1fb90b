#include "kelvane/platform/program_output.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace kelvane::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Blocks SIGPIPE on this thread while the input is written, and takes back a SIGPIPE that the
// writing raised, so that a program that closes its input early cannot end this process,
// whatever the process's own handling of SIGPIPE is.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  PipeSignalGuard(PipeSignalGuard const&) = delete;
  PipeSignalGuard& operator=(PipeSignalGuard const&) = delete;
  ~PipeSignalGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec const at_once{};
      while (sigtimedwait(&pipe_, nullptr, &at_once) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// Reads what the pipe has into `into`, keeping at most `cap` bytes; false once it has ended.
bool drain(File& pipe, std::string& into, std::size_t cap, bool& cut) {
  char buffer[65536];
  ssize_t got = ::read(pipe.fd(), buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  auto const size = static_cast<std::size_t>(got);
  std::size_t const room = cap > into.size() ? cap - into.size() : 0;
  into.append(buffer, std::min(size, room));
  if (size > room) cut = true;
  return true;
}

void close(File& file) { File gone = std::move(file); }

int remaining_ms(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
}

// Feeds the input and collects both outputs until both have ended or the deadline passes;
// false when the deadline passed first.
bool exchange(File& to_child, File& from_out, File& from_err, OutputRequest const& request, ProgramOutput& result,
              SteadyClock::time_point deadline) {
  PipeSignalGuard guard;
  std::size_t written = 0;
  if (request.input.empty()) close(to_child);
  bool error_cut = false;
  while (from_out.is_open() || from_err.is_open()) {
    int const wait = remaining_ms(deadline);
    if (wait == 0) return false;
    pollfd fds[3] = {{from_out.fd(), POLLIN, 0}, {from_err.fd(), POLLIN, 0}, {to_child.fd(), POLLOUT, 0}};
    int ready = ::poll(fds, 3, wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[0].revents != 0 && !drain(from_out, result.output, request.output_cap, result.output_cut))
      close(from_out);
    if (fds[1].revents != 0 && !drain(from_err, result.error, request.error_cap, error_cut))
      close(from_err);
    if (fds[2].revents != 0 && to_child.is_open()) {
      ssize_t put = ::write(to_child.fd(), request.input.data() + written, request.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A failed write (the program stopped reading) ends the writing; its reading goes on.
      bool const failed = put < 0 && errno != EAGAIN && errno != EINTR;
      if (failed || written == request.input.size()) close(to_child);
    }
  }
  return true;
}

}  // namespace

std::expected<ProgramOutput, OutputFailure> run_for_output(OutputRequest const& request) {
  auto in = make_pipe();
  if (!in) return std::unexpected(OutputFailure{false, in.error()});
  auto out = make_pipe();
  if (!out) return std::unexpected(OutputFailure{false, out.error()});
  auto err = make_pipe();
  if (!err) return std::unexpected(OutputFailure{false, err.error()});

  auto const deadline = SteadyClock::now() + request.time_limit;
  StartRequest start;
  start.program = request.program;
  start.arguments = request.arguments;
  start.environment = request.environment;
  start.working_folder = request.working_folder;
  start.stdin_fd = in->read_end.fd();
  start.stdout_fd = out->write_end.fd();
  start.stderr_fd = err->write_end.fd();
  start.own_namespace = false;
  auto child = start_process(start);
  // The child's ends belong to the child alone: with them closed here, the outputs end when
  // the program (and whatever it started) is done with them.
  {
    File child_in = std::move(in->read_end);
    File child_out = std::move(out->write_end);
    File child_err = std::move(err->write_end);
  }
  if (!child) return std::unexpected(OutputFailure{false, child.error()});
  ::fcntl(in->write_end.fd(), F_SETFL, O_NONBLOCK);

  ProgramOutput result;
  bool in_time = exchange(in->write_end, out->read_end, err->read_end, request, result, deadline);
  while (in_time) {
    auto ended = child->poll_exit();
    if (!ended) return std::unexpected(OutputFailure{true, ended.error()});
    if (*ended) {
      result.exit_code = **ended;
      return result;
    }
    if (remaining_ms(deadline) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.timed_out = true;
  kill_process_group(child->pid());
  child->kill();
  auto ended = child->wait_exit();
  if (!ended) return std::unexpected(OutputFailure{true, ended.error()});
  result.exit_code = *ended;
  return result;
}

}  // namespace kelvane::platform
