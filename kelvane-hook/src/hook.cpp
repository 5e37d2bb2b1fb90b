#include "kelvane/hook/hook.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "kelvane/agent/usage_hook.hpp"
#include "kelvane/client/client_key.hpp"
#include "kelvane/client/pipe.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/hook/direct.hpp"
#include "kelvane/hook/offer.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/agent/usage_audit.hpp"

namespace kelvane::hook {

namespace {

constexpr std::string_view KELVANE_TOOLS = "mcp__kelvane__";

std::optional<std::string> value_of(std::span<std::string const> args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == option) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

bool has(std::span<std::string const> args, std::string_view word) {
  for (auto const& arg : args)
    if (arg == word) return true;
  return false;
}

int run_hook(HookOptions const& options, Streams io, platform::RandomSource const& random) {
  std::string input = read_input(io.in, MAX_HOOK_INPUT);
  auto use = read_hook_input(input, usage::unix_now());
  if (!use) return 0;
  if (!options.direct) {
    std::filesystem::path const folder = data_folder();
    if (auto key = load_client_key(folder, options.client)) {
      auto envelope = report_call(*key, *use, random);
      if (!envelope) return 0;  // no nonce: nothing can be signed, nothing is sent
      std::string text;
      client::write_envelope(*envelope, text);
      report_via_pipe(text, platform::agent_socket_path(folder), folder / QUEUE_FILE);
      return 0;
    }
  }
  // Without a client key, or with --direct, the report goes straight to the Vetora service.
  run_direct(*use, options);
  return 0;
}

}  // namespace

HookOptions parse_args(std::span<std::string const> args) {
  HookOptions options;
  if (auto client = value_of(args, "--client"); client && client::valid_client_id(*client)) options.client = *client;
  if (auto name = value_of(args, "--name"); name && !text::trim_white_space(*name).empty()) options.name = *name;
  options.direct = has(args, "--direct");
  options.log = value_of(args, "--log");
  options.env_file = value_of(args, "--env-file");
  return options;
}

std::filesystem::path data_folder() { return host::data_dir(); }

std::string read_input(int fd, std::size_t limit) {
  // Read straight into the string, making room for at most as much again as has come (a small
  // piece first): a large buffer on the stack, or a large first allocation, would cost page
  // faults at every start for an input that is usually a few hundred bytes. The room the string
  // already has is filled before it grows, so the end of a short input is read without a second
  // allocation (and an offered secret leaves no copy behind in a buffer given up).
  constexpr std::size_t FIRST_PIECE = 4 * 1024, PIECE = 64 * 1024;
  std::string bytes;
  bytes.reserve(std::min(FIRST_PIECE, limit));
  while (bytes.size() < limit) {
    std::size_t const had = bytes.size();
    std::size_t const room = bytes.capacity() - had;
    std::size_t const want = std::min(room > 0 ? room : std::min(PIECE, had), limit - had);
    ssize_t got = 0;
    bytes.resize_and_overwrite(had + want, [&](char* data, std::size_t) {
      got = ::read(fd, data + had, want);
      return had + (got > 0 ? static_cast<std::size_t>(got) : 0);
    });
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  return bytes;
}

std::optional<proto::ToolUse> read_hook_input(std::string_view bytes, int64_t now) {
  auto hook = json::parse(bytes);
  if (!hook) return std::nullopt;
  auto use = usage::tool_use_from_hook(*hook, now);
  if (!use || use->tool.starts_with(KELVANE_TOOLS)) return std::nullopt;
  return use;
}

std::optional<sign::SigningKey> load_client_key(std::filesystem::path const& folder, std::string_view client_id) {
  auto key = client::read_client_key(client::client_key_path(folder, client_id));
  if (!key) return std::nullopt;
  return std::move(*key);
}

std::expected<sign::Envelope, sign::DrawFault> report_call(sign::SigningKey const& key, proto::ToolUse const& use,
                                                           platform::RandomSource const& random) {
  // The folder is where the agent worked, not where the hook happened to start.
  auto context = client::make_context(REPORT_REASON, APP, use.cwd, random);
  if (!context) return std::unexpected(context.error());
  return client::sign_envelope(key, proto::Call{proto::Call::Report{use, std::move(*context)}});
}

int main(std::span<std::string const> args, Streams io, platform::RandomSource const& random) {
  HookOptions const options = parse_args(args);
  if (has(args, "--offer")) return run_offer(args, options.client, io, random);
  return run_hook(options, io, random);
}

}  // namespace kelvane::hook
