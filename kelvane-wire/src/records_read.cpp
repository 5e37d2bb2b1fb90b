// The answers, read strictly and as a whole. Each record lists its fields in a table of key,
// reader and whether it is optional; one walk over a JSON object serves every record.
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>

#include "kelvane/json/json.hpp"
#include "kelvane/wire/records_json.hpp"

namespace kelvane::wire {
namespace {

template <class R>
struct Field {
  std::string_view key;
  bool (*read)(json::Value const& value, R& record);
  bool optional = false;
};

// The table of each record; specialised below for every record that is read.
template <class R>
std::span<Field<R> const> fields_of();

// The records read as JSON objects, each with its table below.
template <class R>
concept Record = (std::same_as<R, Kdf> || std::same_as<R, OvixConfig> || std::same_as<R, Config> ||
                  std::same_as<R, PreloginDone> || std::same_as<R, Account> || std::same_as<R, KeysetDone> ||
                  std::same_as<R, DeviceInfo> || std::same_as<R, LoginDone> || std::same_as<R, SignupDone> ||
                  std::same_as<R, ExchangeDone> || std::same_as<R, VaultInfo> || std::same_as<R, Vaults> ||
                  std::same_as<R, Devices> || std::same_as<R, Head> || std::same_as<R, RecordOut> ||
                  std::same_as<R, Changes> || std::same_as<R, Revisions> || std::same_as<R, PutDone> ||
                  std::same_as<R, Conflict> || std::same_as<R, ErrorBody> || std::same_as<R, ServerConfig>);

// Every value reader is declared before the tables that use them.
bool read_value(json::Value const& value, std::string& out);
bool read_value(json::Value const& value, bool& out);
bool read_value(json::Value const& value, int64_t& out);
template <std::unsigned_integral U>
bool read_value(json::Value const& value, U& out);
template <class T>
bool read_value(json::Value const& value, std::vector<T>& out);
template <Record R>
bool read_value(json::Value const& value, std::optional<R>& out);
template <Record R>
bool read_value(json::Value const& value, R& out);

bool read_value(json::Value const& value, std::string& out) {
  if (value.kind() != json::Kind::String) return false;
  out = std::get<std::string>(value.data);
  return true;
}

bool read_value(json::Value const& value, bool& out) {
  if (value.kind() != json::Kind::Bool) return false;
  out = std::get<bool>(value.data);
  return true;
}

bool read_value(json::Value const& value, int64_t& out) {
  if (value.kind() == json::Kind::Signed) {
    out = std::get<int64_t>(value.data);
    return true;
  }
  if (value.kind() != json::Kind::Unsigned) return false;
  uint64_t const number = std::get<uint64_t>(value.data);
  if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  out = static_cast<int64_t>(number);
  return true;
}

template <std::unsigned_integral U>
bool read_value(json::Value const& value, U& out) {
  if (value.kind() != json::Kind::Unsigned) return false;
  uint64_t const number = std::get<uint64_t>(value.data);
  if (number > std::numeric_limits<U>::max()) return false;
  out = static_cast<U>(number);
  return true;
}

template <class T>
bool read_value(json::Value const& value, std::vector<T>& out) {
  if (value.kind() != json::Kind::Array) return false;
  auto const& array = std::get<json::Array>(value.data);
  out.clear();
  out.reserve(array.size());
  for (auto const& element : array) {
    if (!read_value(element, out.emplace_back())) return false;
  }
  return true;
}

template <Record R>
bool read_value(json::Value const& value, std::optional<R>& out) {
  if (value.kind() == json::Kind::Null) {
    out.reset();
    return true;
  }
  return read_value(value, out.emplace());
}

template <Record R>
bool read_value(json::Value const& value, R& out) {
  if (value.kind() != json::Kind::Object) return false;
  auto const table = fields_of<R>();
  uint32_t seen = 0;
  for (auto const& member : std::get<json::Object>(value.data)) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (member.key != table[i].key) continue;
      uint32_t const bit = uint32_t{1} << i;
      if ((seen & bit) != 0) return false;  // a listed key twice, even with the same value
      seen |= bit;
      if (!table[i].read(member.value, out)) return false;
      break;
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!table[i].optional && (seen & (uint32_t{1} << i)) == 0) return false;
  return true;
}

template <class R, auto Member>
bool read_member(json::Value const& value, R& record) {
  return read_value(value, record.*Member);
}

template <auto Member, class R, class T>
constexpr Field<R> field_for(T R::*, std::string_view key, bool optional) {
  return Field<R>{key, &read_member<R, Member>, optional};
}

// A table row: field<&Head::seq>("seq").
template <auto Member>
constexpr auto field(std::string_view key) {
  return field_for<Member>(Member, key, false);
}
template <auto Member>
constexpr auto optional_field(std::string_view key) {
  return field_for<Member>(Member, key, true);
}

#define KELVANE_WIRE_TABLE(R, ...)                          \
  template <>                                               \
  std::span<Field<R> const> fields_of<R>() {                \
    static constexpr Field<R> table[] = {__VA_ARGS__};      \
    static_assert(std::size(table) <= 32);                  \
    return table;                                           \
  }

KELVANE_WIRE_TABLE(Kdf, field<&Kdf::m_kib>("m_kib"), field<&Kdf::t>("t"), field<&Kdf::p>("p"))
KELVANE_WIRE_TABLE(OvixConfig, field<&OvixConfig::issuer>("issuer"), field<&OvixConfig::client_id>("client_id"),
                   field<&OvixConfig::authorization_endpoint>("authorization_endpoint"),
                   field<&OvixConfig::redirect_uri>("redirect_uri"), field<&OvixConfig::scopes>("scopes"))
KELVANE_WIRE_TABLE(Config, field<&Config::version>("version"), optional_field<&Config::ovix>("ovix"))
KELVANE_WIRE_TABLE(PreloginDone, field<&PreloginDone::kdf_salt>("kdf_salt"),
                   field<&PreloginDone::kdf_params>("kdf_params"), field<&PreloginDone::account_id>("account_id"))
KELVANE_WIRE_TABLE(Account, field<&Account::account_id>("account_id"), field<&Account::email>("email"),
                   field<&Account::kdf_salt>("kdf_salt"), field<&Account::kdf_params>("kdf_params"),
                   field<&Account::acct_enc_pub>("acct_enc_pub"), field<&Account::acct_sig_pub>("acct_sig_pub"),
                   field<&Account::account_cert>("account_cert"), field<&Account::created>("created"),
                   field<&Account::cert_seq>("cert_seq"), field<&Account::keyset_blob>("keyset_blob"))
KELVANE_WIRE_TABLE(KeysetDone, field<&KeysetDone::account>("account"))
KELVANE_WIRE_TABLE(DeviceInfo, field<&DeviceInfo::device_id>("device_id"), field<&DeviceInfo::platform>("platform"),
                   field<&DeviceInfo::created>("created"), field<&DeviceInfo::last_seen>("last_seen"),
                   field<&DeviceInfo::label_ct>("label_ct"), field<&DeviceInfo::dev_sig_pub>("dev_sig_pub"),
                   field<&DeviceInfo::device_cert>("device_cert"))
KELVANE_WIRE_TABLE(LoginDone, field<&LoginDone::session_token>("session_token"),
                   field<&LoginDone::account>("account"), field<&LoginDone::devices>("devices"))
KELVANE_WIRE_TABLE(SignupDone, field<&SignupDone::session_token>("session_token"),
                   field<&SignupDone::account_id>("account_id"), field<&SignupDone::verified>("verified"))
KELVANE_WIRE_TABLE(ExchangeDone, field<&ExchangeDone::state>("state"), field<&ExchangeDone::ticket>("ticket"),
                   field<&ExchangeDone::email>("email"), optional_field<&ExchangeDone::account>("account"))
KELVANE_WIRE_TABLE(VaultInfo, field<&VaultInfo::vault_id>("vault_id"), field<&VaultInfo::vk_version>("vk_version"),
                   field<&VaultInfo::sealed_vk>("sealed_vk"), field<&VaultInfo::change_seq>("change_seq"),
                   field<&VaultInfo::head>("head"))
KELVANE_WIRE_TABLE(Vaults, field<&Vaults::vaults>("vaults"))
KELVANE_WIRE_TABLE(Devices, field<&Devices::devices>("devices"))
KELVANE_WIRE_TABLE(Head, field<&Head::seq>("seq"), field<&Head::head>("head"))
KELVANE_WIRE_TABLE(RecordOut, field<&RecordOut::item_id>("item_id"), field<&RecordOut::revision>("revision"),
                   field<&RecordOut::change_seq>("change_seq"), field<&RecordOut::record>("record"),
                   field<&RecordOut::deleted>("deleted"), field<&RecordOut::head>("head"),
                   field<&RecordOut::head_sig>("head_sig"), field<&RecordOut::device_id>("device_id"))
KELVANE_WIRE_TABLE(Changes, field<&Changes::records>("records"), field<&Changes::next_cursor>("next_cursor"),
                   field<&Changes::head>("head"))
KELVANE_WIRE_TABLE(Revisions, field<&Revisions::revisions>("revisions"))
KELVANE_WIRE_TABLE(PutDone, field<&PutDone::change_seq>("change_seq"), field<&PutDone::head>("head"))
KELVANE_WIRE_TABLE(Conflict, field<&Conflict::error>("error"), field<&Conflict::message>("message"),
                   field<&Conflict::revision>("revision"), field<&Conflict::change_seq>("change_seq"),
                   field<&Conflict::head>("head"))
KELVANE_WIRE_TABLE(ErrorBody, field<&ErrorBody::error>("error"), field<&ErrorBody::message>("message"))
KELVANE_WIRE_TABLE(ServerConfig, field<&ServerConfig::url>("url"), field<&ServerConfig::pins>("pins"))

#undef KELVANE_WIRE_TABLE

}  // namespace

template <class R>
std::expected<R, ReadFailure> read(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(ReadFailure{json::error_text(value.error())});
  R record{};
  if (!read_value(*value, record)) return std::unexpected(ReadFailure{"not the record the answer should hold"});
  return record;
}

template std::expected<Config, ReadFailure> read<Config>(std::string_view);
template std::expected<PreloginDone, ReadFailure> read<PreloginDone>(std::string_view);
template std::expected<KeysetDone, ReadFailure> read<KeysetDone>(std::string_view);
template std::expected<LoginDone, ReadFailure> read<LoginDone>(std::string_view);
template std::expected<SignupDone, ReadFailure> read<SignupDone>(std::string_view);
template std::expected<ExchangeDone, ReadFailure> read<ExchangeDone>(std::string_view);
template std::expected<Vaults, ReadFailure> read<Vaults>(std::string_view);
template std::expected<Devices, ReadFailure> read<Devices>(std::string_view);
template std::expected<Changes, ReadFailure> read<Changes>(std::string_view);
template std::expected<Revisions, ReadFailure> read<Revisions>(std::string_view);
template std::expected<PutDone, ReadFailure> read<PutDone>(std::string_view);
template std::expected<Conflict, ReadFailure> read<Conflict>(std::string_view);
template std::expected<ErrorBody, ReadFailure> read<ErrorBody>(std::string_view);
template std::expected<ServerConfig, ReadFailure> read<ServerConfig>(std::string_view);

}  // namespace kelvane::wire
