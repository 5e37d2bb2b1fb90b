// After Lock no secret is left in the program's memory: a sign-in made through the editor, its
// password copied (and read from the clipboard by another process) and revealed, then the vault
// locked; the process's own writable memory is then searched for each secret (the passwords, the
// Secret Key, the account unlock key and the vault key), as UTF-8 and as UTF-16, and holds none.
#include <fcntl.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <sodium.h>

#include "kelvane/host/vault.hpp"
#include "desktop_fixture.hpp"
#include "kelvane/support/selection_clients.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view ITEM_PASSWORD = "Vq7-lantern-Orbit-58";

struct Range {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool holds(uintptr_t at) const { return at >= begin && at < end; }
};

Range range_of(std::span<uint8_t const> bytes) {
  auto const at = reinterpret_cast<uintptr_t>(bytes.data());
  return {at, at + bytes.size()};
}

// The places in this process's writable memory where a needle occurs, leaving out the scan's own
// buffers. Mappings of a gigabyte or more are passed over: they are the address sanitizer's
// shadow and reserved allocator space, which hold no program data and cannot be read whole.
class MemoryScan {
 public:
  // Takes the secrets over and wipes the texts they came in, which would be found otherwise.
  explicit MemoryScan(std::vector<std::string>&& secrets) {
    for (std::string& secret : secrets) {
      needles_.emplace_back(secret.begin(), secret.end());
      std::vector<uint8_t> wide;
      // ASCII secrets; for a key's bytes this form is merely one more pattern that never occurs.
      for (char c : secret) wide.insert(wide.end(), {static_cast<uint8_t>(c), 0});
      needles_.push_back(std::move(wide));
      sodium_memzero(secret.data(), secret.capacity());
    }
    chunk_.resize(CHUNK);
  }

  // "<needle index> at <address> in <mapping>" for every place found.
  std::vector<std::string> found() {
    std::vector<Range> own = {range_of(chunk_)};
    for (auto const& needle : needles_) own.push_back(range_of(needle));
    std::vector<std::string> places;
    int const mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {"/proc/self/mem cannot be read"};
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string span, perms;
      fields >> span >> perms;
      if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
      uintptr_t const begin = std::stoull(span.substr(0, span.find('-')), nullptr, 16);
      uintptr_t const end = std::stoull(span.substr(span.find('-') + 1), nullptr, 16);
      if (end - begin >= (uintptr_t{1} << 30)) continue;
      scan(mem, begin, end, own, line, places);
    }
    ::close(mem);
    return places;
  }

 private:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;
  static constexpr uintptr_t PAGE = 4096;

  void scan(int mem, uintptr_t begin, uintptr_t end, std::vector<Range> const& own, std::string const& mapping,
            std::vector<std::string>& places) {
    // Consecutive reads overlap by the longest needle, so one across their border is found.
    std::size_t overlap = 0;
    for (auto const& needle : needles_) overlap = std::max(overlap, needle.size());
    for (uintptr_t at = begin; at < end;) {
      std::size_t const want = static_cast<std::size_t>(std::min<uintptr_t>(CHUNK, end - at));
      ssize_t const got = ::pread(mem, chunk_.data(), want, static_cast<off_t>(at));
      if (got <= 0) {  // a page that cannot be read
        at += PAGE;
        continue;
      }
      auto const size = static_cast<std::size_t>(got);
      for (std::size_t n = 0; n < needles_.size(); ++n) {
        auto const& needle = needles_[n];
        uint8_t const* from = chunk_.data();
        uint8_t const* const last = chunk_.data() + size;
        while (void const* hit = ::memmem(from, static_cast<std::size_t>(last - from), needle.data(), needle.size())) {
          auto const* found = static_cast<uint8_t const*>(hit);
          from = found + 1;
          uintptr_t const where = at + static_cast<uintptr_t>(found - chunk_.data());
          if (std::ranges::any_of(own, [&](Range const& r) { return r.holds(where); })) continue;
          std::ostringstream place;
          place << "secret " << n / 2 << (n % 2 == 0 ? " (UTF-8)" : " (UTF-16)") << " at 0x" << std::hex << where
                << " in " << mapping;
          places.push_back(place.str());
        }
      }
      if (size <= overlap || at + size >= end) return;
      at += size - overlap;
    }
  }

  std::vector<std::vector<uint8_t>> needles_;
  std::vector<uint8_t> chunk_;
};

class SecretsAfterLock : public DesktopTest {
 protected:
  // Another program on the display asks for the clipboard's text, in a process of its own so its
  // copy of the text is not in this one: true when it got the password.
  bool another_process_reads_the_password() {
    pid_t const child = ::fork();
    if (child == 0) {
      Display* display = XOpenDisplay(nullptr);
      auto answer = display != nullptr ? support::ask_clipboard(display, "UTF8_STRING") : std::nullopt;
      ::_exit(answer && answer->bytes == ITEM_PASSWORD ? 0 : 1);
    }
    if (child < 0) return false;
    int status = 0;
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
      }
      pump_for(20ms);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(SecretsAfterLock, NoSecretIsLeftInMemory) {
  std::vector<std::string> secrets = {std::string(ITEM_PASSWORD), std::string(PASSWORD)};
  std::filesystem::create_directories(data_dir());
  {
    auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(made.has_value());
    secrets.emplace_back(made->secret_key_text.as_str());
    // The keys the account password opens, as the bytes they are in memory.
    for (crypto::KeyView key : {made->vault->account_unlock_key(), made->vault->vault_key()})
      secrets.emplace_back(reinterpret_cast<char const*>(key.data()), key.size());
  }
  MemoryScan scan(std::move(secrets));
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

  std::vector<std::string> const places = scan.found();
  EXPECT_TRUE(places.empty()) << [&] {
    std::string all;
    for (auto const& place : places) all += place + "\n";
    return all;
  }();
}

}  // namespace
}  // namespace kelvane::main::apptest
