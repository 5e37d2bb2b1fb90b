#include "kelvane/mcp/command_line.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "kelvane/agent/sign_sealed.hpp"
#include "kelvane/agent/win_identity.hpp"
#include "kelvane/client/client_key.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/mcp/agent_call.hpp"
#include "kelvane/mcp/server.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::mcp {

namespace {

constexpr uint32_t CODE_RANGE = 1'000'000;

std::string not_paired_text(std::string_view client_id) {
  return "this client is not paired. Run: kelvane-mcp pair --client " + std::string(client_id) + " --name \"<name>\"";
}

std::string key_error_text(client::KeyError const& error, std::string_view client_id) {
  switch (error.fault) {
    case client::KeyFault::Missing: return not_paired_text(client_id);
    case client::KeyFault::Unreadable:
      return "the client key could not be opened: " + platform::os_error_text(error.code);
    case client::KeyFault::DoesNotOpen:
      return "the client key could not be opened: " + win::dpapi_error_text(error.protection);
    case client::KeyFault::Damaged: return "the client key is damaged";
  }
  return "the client key is damaged";
}

// Writes the sealed key under a name of its own, then links it to the key's name, which fails
// when a key file appeared there meanwhile: an existing key is never replaced.
platform::FileResult<bool> publish_key(std::filesystem::path const& path, std::span<uint8_t const> sealed) {
  if (auto made = platform::make_folders(path.parent_path()); !made) return std::unexpected(made.error());
  std::filesystem::path temp = path;
  temp += ".";
  temp += std::to_string(::getpid());
  temp += ".tmp";
  static_cast<void>(platform::remove_file(temp));
  auto file = platform::create_file(temp, platform::Create::Exclusive);
  if (!file) return std::unexpected(file.error());
  auto written = platform::write_all(*file, sealed);
  if (written) written = platform::sync_file(*file);
  if (written) written = platform::close_file(*file);
  if (written) written = platform::link_file(temp, path);
  static_cast<void>(platform::remove_file(temp));
  if (!written && written.error().code == EEXIST) return false;
  if (!written) return std::unexpected(written.error());
  static_cast<void>(platform::sync_folder(path.parent_path()));
  return true;
}

}  // namespace

bool write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::expected<std::string, std::string> client_arg(std::span<std::string const> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--client") continue;
    if (i + 1 == args.size()) break;
    if (!client::valid_client_id(args[i + 1])) return std::unexpected(std::string(BAD_CLIENT_ID));
    return args[i + 1];
  }
  return std::string(DEFAULT_CLIENT);
}

std::expected<sign::SigningKey, std::string> load_or_create_key(std::string_view client_id, bool create,
                                                                platform::RandomSource const& random) {
  auto const path = client::client_key_path(host::data_dir(), client_id);
  auto existing = client::read_client_key(path);
  if (existing) return std::move(*existing);
  if (existing.error().fault != client::KeyFault::Missing || !create)
    return std::unexpected(key_error_text(existing.error(), client_id));

  auto key = sign::new_signing_key(random);
  if (!key) return std::unexpected(std::string(sign::draw_fault_text(key.error())));
  auto sealed = sign::protect_signing_key(*key);
  if (!sealed) return std::unexpected(win::dpapi_error_text(sealed.error()));
  auto published = publish_key(path, *sealed);
  if (!published) return std::unexpected(platform::os_error_text(published.error().code));
  if (*published) return std::move(*key);
  // Another pairing of the same client wrote its key first: use that one.
  return load_or_create_key(client_id, false, random);
}

std::string pairing_code_text(uint32_t number) {
  number %= CODE_RANGE;
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%03u %03u", number / 1000, number % 1000);
  return text.data();
}

int pair(std::span<std::string const> args, Streams io, platform::RandomSource const& random) {
  auto client_id = client_arg(args);
  if (!client_id) {
    write_text(io.err, client_id.error() + "\n");
    return 2;
  }
  std::optional<std::string> name;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--name") {
      if (i + 1 < args.size()) name = args[i + 1];
      break;
    }
  if (!name || text::trim_white_space(*name).empty()) {
    write_text(io.err, std::string(NAME_REQUIRED) + "\n");
    return 2;
  }
  auto key = load_or_create_key(*client_id, true, random);
  if (!key) {
    write_text(io.err, key.error() + "\n");
    return 2;
  }
  std::array<uint8_t, 4> drawn{};
  if (!platform::random_fill(random, drawn)) {
    write_text(io.err, std::string(sign::NO_RANDOMNESS) + "\n");
    return 2;
  }
  uint32_t const number = uint32_t{drawn[0]} | uint32_t{drawn[1]} << 8 | uint32_t{drawn[2]} << 16 |
                          uint32_t{drawn[3]} << 24;
  std::string const code = pairing_code_text(number);
  write_text(io.out, "Pairing \"" + *name + "\" with Kelvane. Check that Kelvane shows the code " + code +
                         ", then select Pair there.\n");

  auto ctx = context("pair this client", "kelvane-mcp", random);
  if (!ctx) {
    write_text(io.err, std::string(sign::draw_fault_text(ctx.error())) + "\n");
    return 2;
  }
  proto::Call call{proto::Call::Pair{*name, win::machine_name(), code, std::move(*ctx)}};
  client::Reply const reply = call_agent(*key, call);
  write_text(io.out, reply.text + "\n");
  return reply.ok ? 0 : 1;
}

int main(std::span<std::string const> args, Streams io, platform::RandomSource const& random) {
  if (!args.empty()) {
    if (args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
      write_text(io.out, std::string(USAGE) + "\n");
      return 0;
    }
    if (args[0] == "pair") return pair(args, io, random);
  }
  return serve(args, io, random);
}

}  // namespace kelvane::mcp
