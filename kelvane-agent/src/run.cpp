#include "kelvane/agent/run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "kelvane/agent/redact.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::run {

namespace {

constexpr std::string_view ALLOWED_ENV[] = {
    "PATH",         "PATHEXT",      "SYSTEMROOT",        "WINDIR",       "COMSPEC",
    "USERPROFILE",  "APPDATA",      "LOCALAPPDATA",      "TEMP",         "TMP",
    "HOMEDRIVE",    "HOMEPATH",     "PROGRAMDATA",       "PROGRAMFILES", "PROGRAMFILES(X86)",
    "COMPUTERNAME", "USERNAME",     "USERDOMAIN",        "NUMBER_OF_PROCESSORS",
    "PROCESSOR_ARCHITECTURE",       "OS",                "HOME",         "LANG",
};
static_assert(std::size(ALLOWED_ENV) == 23);

// Programs here carry no extension: without PATHEXT a bare name is tried as itself only.
constexpr std::string_view DEFAULT_EXTENSIONS = "";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// True when every character is white space; bytes that are not UTF-8 count as other characters.
bool is_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto decoded = text::decode_utf8(text, at);
    if (!decoded || !unicode::is_white_space(decoded->first)) return false;
    at += decoded->second;
  }
  return true;
}

// How many bytes at `at` make one ill-formed sequence, each of which becomes one U+FFFD: the
// lead byte and the continuation bytes that could still have completed it (the "maximal
// subpart" rule of Unicode and of the WHATWG decoder).
std::size_t ill_formed_length(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  uint8_t lead = byte(at);
  std::size_t needed;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < needed && at + length < bytes.size(); ++k) {
    uint8_t next = byte(at + length);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return length;
}

// The bytes decoded as UTF-8, each ill-formed sequence replaced by U+FFFD; `kept` is set to the
// length of the text that comes from the first `cut` bytes, less a character or sequence that
// the cut would split.
platform::WipedString decode_lossy(std::string_view bytes, std::size_t cut, std::size_t& kept) {
  platform::WipedString text;
  text.reserve(bytes.size());
  kept = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t valid = text::valid_utf8_prefix(bytes.substr(at));
    if (at < cut) kept = text.size() + text::cut_at_char_boundary(bytes.substr(at, valid), cut - at);
    text.append(bytes.substr(at, valid));
    at += valid;
    if (at == bytes.size()) break;
    at += ill_formed_length(bytes, at);
    text.append(REPLACEMENT);
    if (at <= cut) kept = text.size();
  }
  return text;
}

void put_variable(platform::Environment& environment, std::string_view name, std::string_view value) {
  for (auto& variable : environment)
    if (equal_ascii_case(variable.name, name)) {
      variable.name.assign(name);
      variable.value.assign(value);
      return;
    }
  environment.push_back({std::string(name), platform::WipedString(value)});
}

// The readers of one run, woken and joined whenever the run ends, so no thread and no pipe of
// a run outlives it. The Wakeup is the caller's and outlives this record.
struct Readers {
  platform::Wakeup& wakeup;
  std::thread out;
  std::thread err;

  explicit Readers(platform::Wakeup& to_fire) : wakeup(to_fire) {}
  Readers(Readers const&) = delete;
  Readers& operator=(Readers const&) = delete;
  ~Readers() {
    wakeup.fire();
    if (out.joinable()) out.join();
    if (err.joinable()) err.join();
  }
};

// A reader's result if it came within the wait; a late one counts as empty and not cut.
CapturedOutput collect(std::future<CapturedOutput>& result, std::chrono::milliseconds wait) {
  if (result.wait_for(wait) != std::future_status::ready) return {};
  return result.get();
}

// A cut stream keeps what its first OUTPUT_CAP bytes decode to; the bytes read beyond them only
// let a secret that straddles the cap be hidden whole.
std::string finish_stream(CapturedOutput const& captured, redact::SecretValues secrets) {
  std::size_t kept = 0;
  platform::WipedString text = decode_lossy(captured.bytes, captured.cut ? OUTPUT_CAP : captured.bytes.size(), kept);
  if (!captured.cut) return redact::hide_values(text, secrets);
  return redact::hide_values_in_prefix(text, secrets, kept);
}

}  // namespace

std::expected<void, std::string> check_argv(std::span<std::string const> argv) {
  if (argv.empty() || is_blank(argv.front()))
    return std::unexpected("Give the command as an argument list: the program first.");
  std::size_t bytes = 0;
  for (auto const& argument : argv) bytes += argument.size();
  if (argv.size() > MAX_ARGS || bytes > MAX_ARGV_BYTES)
    return std::unexpected("That command line is too long (at most 64 arguments and 8 KB).");
  for (auto const& argument : argv)
    if (argument.find('\0') != std::string::npos)
      return std::unexpected("An argument has a NUL character.");
  return {};
}

std::vector<std::string> program_extensions() {
  std::string_view list = DEFAULT_EXTENSIONS;
  char const* set = std::getenv("PATHEXT");
  if (set != nullptr && text::is_utf8(set)) list = set;
  std::vector<std::string> extensions;
  for (;;) {
    std::size_t semicolon = list.find(';');
    std::string piece(list.substr(0, semicolon));
    std::transform(piece.begin(), piece.end(), piece.begin(), ascii_lower);
    extensions.push_back(std::move(piece));
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return extensions;
}

std::expected<std::filesystem::path, std::string> resolve_program(std::string_view program) {
  bool const has_zero = program.find('\0') != std::string_view::npos;
  if (program.starts_with('/')) {
    auto regular = platform::is_regular_file(std::filesystem::path(program));
    if (!has_zero && regular && *regular) return std::filesystem::path(program);
    return std::unexpected(std::string(program) + " is not there.");
  }
  if (program.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected("Give the program as an absolute path, or a bare name found in PATH.");
  auto not_found = std::unexpected(std::string(program) + " was not found in PATH.");
  if (has_zero) return not_found;

  std::size_t const last_dot = program.rfind('.');
  bool const has_extension = last_dot != std::string_view::npos && last_dot != 0;
  std::vector<std::string> const extensions = program_extensions();
  char const* path_value = std::getenv("PATH");
  std::string_view folders = path_value != nullptr ? path_value : "";
  for (;;) {
    std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty or relative entry means a folder relative to wherever the desktop happens to
    // run: never searched.
    if (folder.starts_with('/')) {
      std::filesystem::path base(folder);
      if (has_extension && platform::is_executable_file(base / program)) return base / program;
      for (auto const& extension : extensions) {
        std::filesystem::path candidate = base / (std::string(program) + extension);
        if (platform::is_executable_file(candidate)) return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return not_found;
}

bool allowed_env_var(std::string_view name) {
  return std::ranges::any_of(ALLOWED_ENV, [&](std::string_view allowed) { return equal_ascii_case(name, allowed); });
}

platform::Environment build_environment(std::span<CommandVar const> vars) {
  platform::Environment environment;
  for (auto const& own : platform::current_environment())
    if (allowed_env_var(own.name)) put_variable(environment, own.name, own.value);
  for (auto const& var : vars) put_variable(environment, var.name, var.value);
  return environment;
}

std::string start_failure_text(std::filesystem::path const& program, int code) {
  switch (code) {
    case EMFILE:
    case ENFILE: return std::string(OUT_OF_FILES);
    case EAGAIN:
    case ENOMEM: return std::string(OUT_OF_THREADS);
    default: return "Could not start " + program.string() + ": " + platform::system_error_text(code);
  }
}

void kill_tree(uint32_t pid) { platform::kill_process_group(pid); }

void read_output(platform::File pipe, platform::Wakeup const& wakeup, std::size_t lookahead,
                 std::promise<CapturedOutput> sender) {
  CapturedOutput kept;
  std::size_t const keep = OUTPUT_CAP + lookahead;
  std::size_t total = 0;
  uint8_t chunk[READ_CHUNK];
  for (;;) {
    std::size_t got = platform::read_pipe(pipe, wakeup, chunk);
    if (got == 0) break;
    total += got;
    std::size_t room = keep - std::min(keep, kept.bytes.size());
    kept.bytes.append(reinterpret_cast<char const*>(chunk), std::min(got, room));
  }
  platform::secure_zero(chunk, sizeof chunk);
  kept.cut = total > OUTPUT_CAP;
  pipe = platform::File();
  sender.set_value(std::move(kept));
}

std::expected<RunOutcome, std::string> run_with_limit(std::span<std::string const> argv,
                                                      std::span<CommandVar const> vars,
                                                      std::filesystem::path const& folder,
                                                      std::chrono::milliseconds limit,
                                                      RunTiming timing, std::stop_token stop) {
  if (auto checked = check_argv(argv); !checked) return std::unexpected(checked.error());
  auto program = resolve_program(argv.front());
  if (!program) return std::unexpected(program.error());
  auto start_failed = [&](int code) { return std::unexpected(start_failure_text(*program, code)); };

  // Views of the variables' own values: the list holds no copy of a credential.
  std::vector<std::string_view> secrets;
  // A secret (in its longest form) that straddles the cap must be read whole to be hidden
  // whole; at least three bytes more keep a character that straddles it whole.
  std::size_t lookahead = 3;
  for (auto const& var : vars)
    if (var.concealed && !var.value.empty()) {
      secrets.emplace_back(var.value);
      auto forms = redact::secret_forms(var.value);
      if (!forms.empty()) lookahead = std::max(lookahead, forms.front().size());
    }

  auto wakeup = platform::Wakeup::make();
  if (!wakeup) return start_failed(wakeup.error());
  auto out_pipe = platform::make_pipe();
  if (!out_pipe) return start_failed(out_pipe.error());
  auto err_pipe = platform::make_pipe();
  if (!err_pipe) return start_failed(err_pipe.error());

  std::promise<CapturedOutput> out_sender, err_sender;
  std::future<CapturedOutput> out_result = out_sender.get_future();
  std::future<CapturedOutput> err_result = err_sender.get_future();
  // The readers start before the program does: if one can't, nothing has started.
  Readers readers(*wakeup);
  try {
    readers.out = std::thread(read_output, std::move(out_pipe->read_end), std::cref(*wakeup),
                              lookahead, std::move(out_sender));
    readers.err = std::thread(read_output, std::move(err_pipe->read_end), std::cref(*wakeup),
                              lookahead, std::move(err_sender));
  } catch (std::system_error const& failure) {
    return start_failed(failure.code().value());
  }

  platform::Environment const environment = build_environment(vars);
  auto started = platform::start_process({.program = *program,
                                          .arguments = argv.subspan(1),
                                          .environment = environment,
                                          .working_folder = folder,
                                          .stdout_fd = out_pipe->write_end.fd(),
                                          .stderr_fd = err_pipe->write_end.fd()});
  // Only the child may hold the write ends now, so the readers see the end when it is gone.
  out_pipe->write_end = platform::File();
  err_pipe->write_end = platform::File();
  if (!started) return start_failed(started.error());
  platform::ChildProcess& child = *started;

  auto const start_time = std::chrono::steady_clock::now();
  auto const effective_limit = std::clamp<std::chrono::milliseconds>(limit, std::chrono::milliseconds{0}, HARD_TIME_CAP);
  RunOutcome outcome;
  for (;;) {
    auto state = child.poll_exit();
    if (!state) {
      // A keeper killed or stopped (by the program, as a rule): the tree has been ended all the
      // same, and the program may well have done its work.
      auto const loss = child.keeper_loss();
      if (!loss)
        return std::unexpected("Could not wait for the command: " + platform::system_error_text(state.error()));
      outcome.end = *loss == platform::KeeperLoss::Stopped ? RunEnd::KeeperStopped : RunEnd::KeeperKilled;
      break;
    }
    if (*state) {
      outcome.exit_code = **state;
      break;
    }
    bool const late = std::chrono::steady_clock::now() - start_time >= effective_limit;
    if (late || stop.stop_requested()) {
      kill_tree(child.pid());
      child.kill();
      auto code = child.wait_exit();
      outcome.timed_out = late;
      outcome.end = late ? RunEnd::TimedOut : RunEnd::Cancelled;
      if (code) outcome.exit_code = *code;
      break;
    }
    std::this_thread::sleep_for(timing.poll);
  }

  CapturedOutput out = collect(out_result, timing.collection_wait);
  CapturedOutput err = collect(err_result, timing.collection_wait);
  outcome.stdout = finish_stream(out, secrets);
  outcome.stderr = finish_stream(err, secrets);
  outcome.truncated = out.cut || err.cut;
  return outcome;
}

}  // namespace kelvane::run
