#include "kelvane/platform/identity.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "kelvane/platform/files.hpp"

namespace kelvane::platform {

namespace {

constexpr unsigned ROUTE_UP = 0x0001;  // RTF_UP
constexpr std::size_t ROUTE_TABLE_MAX = std::size_t{4} << 20;

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The kernel prints an address as the hexadecimal of the 32-bit word that holds it, so the
// word's bytes in memory are the address's bytes in network order.
std::string dotted(uint32_t word) {
  uint8_t bytes[4];
  std::memcpy(bytes, &word, sizeof bytes);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

}  // namespace

std::optional<std::string> process_image_path(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t size = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

std::optional<std::string> process_name(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  // The kernel's name holds 15 bytes; a little room shows whether more came.
  std::array<uint8_t, 32> buffer{};
  auto size = read_file_into("/proc/" + std::to_string(pid) + "/comm", buffer);
  if (!size || *size == 0 || *size > 16) return std::nullopt;
  std::string name(reinterpret_cast<char const*>(buffer.data()), *size);
  if (name.ends_with('\n')) name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> account_name() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int code = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (code == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (code != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0')
      return std::nullopt;
    return std::string(found->pw_name);
  }
}

std::optional<std::string> host_name() {
  char buffer[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer);
}

std::optional<std::string> default_gateway_in(std::string_view route_table) {
  std::optional<uint32_t> best_gateway;
  uint32_t best_metric = 0;
  bool header = true;
  while (!route_table.empty()) {
    std::size_t end = route_table.find('\n');
    std::string_view line = route_table.substr(0, end);
    route_table = end == std::string_view::npos ? std::string_view{} : route_table.substr(end + 1);
    if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
      header = false;
      continue;
    }
    auto fields = split_fields(line);
    if (fields.size() < 8) continue;
    auto destination = parse_number<uint32_t>(fields[1], 16);
    auto gateway = parse_number<uint32_t>(fields[2], 16);
    auto flags = parse_number<uint32_t>(fields[3], 16);
    auto metric = parse_number<uint32_t>(fields[6], 10);
    auto mask = parse_number<uint32_t>(fields[7], 16);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0 || (*flags & ROUTE_UP) == 0) continue;
    if (!best_gateway || *metric < best_metric) {
      best_gateway = *gateway;
      best_metric = *metric;
    }
  }
  if (!best_gateway) return std::nullopt;
  return dotted(*best_gateway);
}

std::optional<std::string> default_gateway() {
  auto table = read_file("/proc/net/route", ROUTE_TABLE_MAX);
  if (!table || table->empty()) return std::nullopt;
  return default_gateway_in(std::string_view(reinterpret_cast<char const*>(table->data()), table->size()));
}

}  // namespace kelvane::platform
