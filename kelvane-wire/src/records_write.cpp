// The request bodies as compact JSON, members in their declared order.
#include <string_view>

#include "kelvane/json/json_write.hpp"
#include "kelvane/wire/records_json.hpp"

namespace kelvane::wire {
namespace {

// Appends members: "{" on the first, "," before every later one, "}" at close().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

  void text(std::string_view key, std::string_view value) {
    open(key);
    json::write_string(value, out_);
  }
  void optional_text(std::string_view key, std::optional<std::string> const& value) {
    if (value) text(key, *value);
  }
  void number(std::string_view key, uint64_t value) {
    open(key);
    json::write_unsigned(value, out_);
  }
  void signed_number(std::string_view key, int64_t value) {
    open(key);
    json::write_signed(value, out_);
  }
  void flag(std::string_view key, bool value) {
    open(key);
    out_.append(value ? "true" : "false");
  }
  // The caller writes the nested record right after.
  std::string& nested(std::string_view key) {
    open(key);
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  void open(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    json::write_string(key, out_);
    out_.push_back(':');
  }
  std::string& out_;
  bool first_ = true;
};

void write_kdf(Kdf const& kdf, std::string& out) {
  ObjectWriter w(out);
  w.number("m_kib", kdf.m_kib);
  w.number("t", kdf.t);
  w.number("p", kdf.p);
  w.close();
}

void write_device(DeviceBody const& device, std::string& out) {
  ObjectWriter w(out);
  w.text("device_id", device.device_id);
  w.text("dev_sig_pub", device.dev_sig_pub);
  w.text("device_cert", device.device_cert);
  w.number("platform", device.platform);
  w.signed_number("created", device.created);
  w.text("label_ct", device.label_ct);
  w.close();
}

void write_vault(VaultBody const& vault, std::string& out) {
  ObjectWriter w(out);
  w.text("vault_id", vault.vault_id);
  w.number("vk_version", vault.vk_version);
  w.text("sealed_vk", vault.sealed_vk);
  w.close();
}

}  // namespace

std::string to_json(PreloginBody const& body) {
  std::string out;
  ObjectWriter w(out);
  w.text("email", body.email);
  w.close();
  return out;
}

std::string to_json(KeysetBody const& body) {
  std::string out;
  ObjectWriter w(out);
  w.text("email", body.email);
  w.text("ak", body.ak);
  w.close();
  return out;
}

std::string to_json(LoginBody const& body) {
  std::string out;
  ObjectWriter w(out);
  w.text("email", body.email);
  w.optional_text("ak", body.ak);
  w.optional_text("ovix_ticket", body.ovix_ticket);
  write_device(body.device, w.nested("device"));
  w.close();
  return out;
}

std::string to_json(SignupBody const& body) {
  std::string out;
  ObjectWriter w(out);
  w.text("email", body.email);
  w.text("account_id", body.account_id);
  w.text("kdf_salt", body.kdf_salt);
  write_kdf(body.kdf_params, w.nested("kdf_params"));
  w.text("ak", body.ak);
  w.text("keyset_blob", body.keyset_blob);
  w.text("account_cert", body.account_cert);
  w.signed_number("created", body.created);
  w.number("cert_seq", body.cert_seq);
  w.text("acct_enc_pub", body.acct_enc_pub);
  w.text("acct_sig_pub", body.acct_sig_pub);
  write_device(body.device, w.nested("device"));
  write_vault(body.personal_vault, w.nested("personal_vault"));
  w.optional_text("brumelace_token", body.brumelace_token);
  w.optional_text("ovix_ticket", body.ovix_ticket);
  w.close();
  return out;
}

std::string to_json(ExchangeBody const& body) {
  std::string out;
  ObjectWriter w(out);
  w.text("code", body.code);
  w.text("code_verifier", body.code_verifier);
  w.text("redirect_uri", body.redirect_uri);
  w.close();
  return out;
}

std::string to_json(PutBody const& body) {
  std::string out;
  out.reserve(body.record.size() + 256);
  ObjectWriter w(out);
  w.number("revision", body.revision);
  w.number("parent_revision", body.parent_revision);
  w.number("seq", body.seq);
  w.text("record", body.record);
  w.flag("deleted", body.deleted);
  w.text("head", body.head);
  w.text("head_sig", body.head_sig);
  w.close();
  return out;
}

std::string to_json(ServerConfig const& config) {
  json::Array pins;
  for (std::string const& pin : config.pins) pins.push_back(json::Value{pin});
  std::string out;
  json::write(json::Value{json::Object{{"url", json::Value{config.url}}, {"pins", json::Value{std::move(pins)}}}}, out,
              json::Members::AsHeld, json::Layout::Indented);
  out += '\n';
  return out;
}

}  // namespace kelvane::wire
