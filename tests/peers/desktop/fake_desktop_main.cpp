// The fake desktop as a program: `kelvane-fake-desktop <data folder>`. Answers every call with
// an echo of it, prints "ready" once it listens and then each verified call's body (or
// "refused: " and the reason), one a line; stops when its standard input ends. A line "hold"
// on its standard input makes it hold the next call unanswered, as an owner who never answers
// (it prints "holding" once it will), and it prints "hung up" when that call's client hangs up.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "kelvane/peers/fake_desktop.hpp"

namespace {

void show(kelvane::peers::Received const& received) {
  std::string line = received.call ? received.envelope->body : "refused: " + received.refusal;
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvane-fake-desktop <data folder>\n");
    return 2;
  }
  auto desktop = kelvane::peers::FakeDesktop::start(argv[1]);
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::atomic<bool> input_ended{false};
  std::thread watch([&] {
    std::string line;
    char byte;
    while (::read(0, &byte, 1) > 0) {
      if (byte != '\n') {
        line += byte;
        continue;
      }
      if (line == "hold") {
        (*desktop)->push(kelvane::peers::kind_step(kelvane::peers::StepKind::HoldUntilHangUp));
        std::printf("holding\n");
        std::fflush(stdout);
      }
      line.clear();
    }
    input_ended = true;
  });
  std::size_t shown = 0;
  std::size_t hung_up = 0;
  while (!input_ended) {
    (*desktop)->wait_for_requests(shown + 1, std::chrono::milliseconds(50));
    auto received = (*desktop)->received();
    for (; shown < received.size(); ++shown) show(received[shown]);
    for (std::size_t now = (*desktop)->hang_ups(); hung_up < now; ++hung_up) std::printf("hung up\n");
    std::fflush(stdout);
  }
  watch.join();
  (*desktop)->stop();
  return 0;
}
