// The server settings, the device label, and the two account calls that need no vault: the
// server's configuration and the Ovix code exchange.
#include <cstdlib>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/sync/account.hpp"
#include "kelvane/wire/records_json.hpp"

namespace kelvane::account {
namespace {

// Far beyond an address and a few pins; a bigger file is not a settings file.
constexpr std::size_t MAX_SERVER_FILE = 64 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::string> utf8_variable(char const* name) {
  char const* value = std::getenv(name);
  if (value == nullptr || !text::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<wire::ServerConfig> load_server_config(std::filesystem::path const& data_folder) {
  auto bytes = platform::read_file(data_folder / SERVER_FILE, MAX_SERVER_FILE);
  if (!bytes) return std::nullopt;
  auto config = wire::read<wire::ServerConfig>(
      std::string_view(reinterpret_cast<char const*>(bytes->data()), bytes->size()));
  if (!config) return std::nullopt;
  return std::move(*config);
}

std::string server_label(wire::ServerConfig const& config) {
  std::string_view label = config.url;
  while (label.starts_with("https://")) label.remove_prefix(8);
  while (label.starts_with("http://")) label.remove_prefix(7);
  while (label.ends_with('/')) label.remove_suffix(1);
  return std::string(label);
}

FixedText<64> device_name_from(std::filesystem::path const& hostname_file) {
  std::string name;
  if (auto computer = utf8_variable("COMPUTERNAME")) {
    name = *computer;
  } else if (auto host = utf8_variable("HOSTNAME")) {
    name = *host;
  } else if (auto file = platform::read_file(hostname_file, 4096); file && text::is_utf8(std::string_view(
                                                                          reinterpret_cast<char const*>(file->data()),
                                                                          file->size()))) {
    name.assign(file->begin(), file->end());
  } else {
    name = "This device";
  }
  std::string_view trimmed = name;
  while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
  return FixedText<64>(trimmed);  // keeps the longest prefix that ends on a character boundary
}

FixedText<64> device_name() { return device_name_from("/etc/hostname"); }

std::expected<wire::OvixConfig, SyncError> fetch_config(wire::ServerConfig const& server,
                                                        sync::Services const& services) {
  auto client = sync::SyncClient::create(server, services.clock);
  if (!client) return std::unexpected(client.error());
  auto config = client->config();
  if (!config) return std::unexpected(config.error());
  if (!config->ovix) return std::unexpected(sync::sync_error(sync::SyncErrorKind::NoOvix));
  return std::move(*config->ovix);
}

std::expected<wire::ExchangeDone, SyncError> exchange_ovix_code(wire::ServerConfig const& server,
                                                                wire::ExchangeBody const& body,
                                                                sync::Services const& services) {
  auto client = sync::SyncClient::create(server, services.clock);
  if (!client) return std::unexpected(client.error());
  return client->exchange_ovix(body);
}

}  // namespace kelvane::account
