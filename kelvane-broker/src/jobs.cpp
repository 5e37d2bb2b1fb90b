#include "kelvane/broker/jobs.hpp"

#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/risk.hpp"
#include "kelvane/agent/usage.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/wipe.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

void wipe_text(std::string& text) {
  platform::secure_zero(text.data(), text.size());
  text.clear();
}

void wipe_headers(std::vector<proto::Header>& headers) {
  for (proto::Header& header : headers) wipe_text(header.value);
  headers.clear();
}

void wipe_variables(std::vector<ItemVariable>& variables) {
  for (ItemVariable& variable : variables) {
    platform::secure_zero(variable.value.data(), variable.value.size());
    variable.value.clear();
  }
  variables.clear();
}

bool is_routing_or_framing(std::string_view name) {
  for (std::string_view fixed : {"Host", "Content-Length", "Transfer-Encoding", "Connection"})
    if (text::equals_ascii_ignore_case(name, fixed)) return true;
  return name.size() >= 6 && text::equals_ascii_ignore_case(name.substr(0, 6), "Proxy-");
}

json::Value text_array(std::span<std::string const> texts) {
  json::Array array;
  for (std::string const& text : texts) array.push_back(json::Value{text});
  return json::Value{std::move(array)};
}

json::Value reason_array(risk::RiskVerdict const& verdict) {
  json::Array array;
  for (std::string_view reason : verdict.reasons) array.push_back(json::Value{std::string(reason)});
  return json::Value{std::move(array)};
}

std::string new_event_id(Env const& env) { return usage::new_event_id(env.random).value_or(usage::new_event_id()); }

// The keys every job's audit entry begins with.
json::Object job_entry(std::string_view event, item::Item const& item, std::string_view client, std::string_view who,
                       std::string_view via, Env const& env) {
  json::Object entry;
  usage::add_text(entry, "event", event);
  usage::add_text(entry, "id", new_event_id(env));
  usage::add_text(entry, "client", client);
  usage::add_text(entry, "who", who);
  usage::add_text(entry, "item", item.title.as_str());
  usage::add_text(entry, "item_ref", item_id_text(item));
  usage::add_text(entry, "via", via);
  return entry;
}

void add_rating(json::Object& entry, risk::RiskVerdict const& verdict) {
  usage::add_text(entry, "severity", risk::severity_word(verdict.severity));
  usage::add_value(entry, "reasons", reason_array(verdict));
}

}  // namespace

HttpJob::~HttpJob() {
  wipe_headers(headers);
  wipe_texts(secrets);
}

RunJob::~RunJob() { wipe_variables(variables); }

void wipe_texts(std::vector<std::string>& texts) {
  for (std::string& text : texts) wipe_text(text);
  texts.clear();
}

void add_variable(std::vector<ItemVariable>& list, std::string_view name, std::string_view value, bool secret) {
  if (value.empty()) return;
  for (ItemVariable const& variable : list)
    if (variable.name == name) return;
  list.push_back(ItemVariable{std::string(name), platform::WipedString(value), secret});
}

std::vector<ItemVariable> item_variables(item::Item const& item) {
  std::vector<ItemVariable> list;
  add_variable(list, "KVN_PASSWORD", item.password.as_str(), true);
  add_variable(list, "KVN_USERNAME", item.username.as_str(), false);
  for (item::ExtraField const& field : item::extra_fields(item)) {
    std::string_view const label = field.label.as_str();
    if (text::equals_ascii_ignore_case(rules::trim(label), "agent commands")) continue;
    auto name = run::env_name_for_label(label);
    if (!name) continue;
    bool const secret = field.concealed || field.value_type == item::FieldValueType::SecretText;
    add_variable(list, *name, field.value.as_str(), secret);
  }
  return list;
}

std::vector<std::string> secret_values(std::span<ItemVariable const> variables) {
  std::vector<std::string> values;
  for (ItemVariable const& variable : variables)
    if (variable.concealed) values.emplace_back(std::string_view(variable.value));
  return values;
}

std::vector<proto::Header> filter_agent_headers(std::span<proto::Header const> headers, item::Item const& item) {
  bool const named = item.agent_policy.auth == item::AgentAuth::Header;
  std::string_view const own = item.agent_policy.header.as_str();
  std::vector<proto::Header> kept;
  for (proto::Header const& header : headers) {
    if (text::equals_ascii_ignore_case(header.name, "Authorization")) continue;
    if (named && text::equals_ascii_ignore_case(header.name, own)) continue;
    if (is_routing_or_framing(header.name)) continue;
    kept.push_back(header);
  }
  return kept;
}

std::vector<proto::Header> clone_headers(std::span<proto::Header const> headers) {
  return std::vector<proto::Header>(headers.begin(), headers.end());
}

std::chrono::milliseconds job_wait(proto::Call const& call, Env const& env) {
  std::chrono::milliseconds limit{0};
  if (auto const* run = std::get_if<proto::Call::Run>(&call.kind))
    limit = run::clamp_max_minutes(run->max_minutes) * env.run_minute + 2 * env.run_timing.collection_wait;
  else if (std::holds_alternative<proto::Call::Http>(call.kind))
    limit = env.http.timeouts.total;
  return limit + JOB_ANSWER_ROOM;
}

RunnerJob start_http(Broker const& broker, BrokerRequest request, item::Item const& item, url::CheckedUrl target,
                     std::string_view client, std::string_view who, std::string_view via, Env const& env) {
  HttpJob job;
  if (auto* http = std::get_if<proto::Call::Http>(&request.call.kind)) {
    job.method = http->method;
    job.body = http->body;
    job.headers = filter_agent_headers(http->headers, item);
  }
  std::string_view const password = item.password.as_str();
  job.secrets.emplace_back(password);
  switch (item.agent_policy.auth) {
    case item::AgentAuth::Basic: {
      std::string pair(item.username.as_str());
      pair += ':';
      pair += password;
      std::string value = "Basic " + redact::base64_encode(pair);
      job.headers.push_back(proto::Header{"Authorization", std::move(value)});
      job.secrets.push_back(std::move(pair));
      break;
    }
    case item::AgentAuth::Header:
      job.headers.push_back(proto::Header{std::string(item.agent_policy.header.as_str()), std::string(password)});
      break;
    default: {
      std::string value = "Bearer ";
      value += password;
      job.headers.push_back(proto::Header{"Authorization", std::move(value)});
      break;
    }
  }

  std::string const path = redact::redact_text(target.path, job.secrets);
  risk::RiskVerdict const verdict = risk::rate(risk::RiskSubject{risk::RiskSubject::Http{job.method, target.host, target.path}});
  job.audit = job_entry("http", item, client, who, via, env);
  usage::add_text(job.audit, "method", job.method);
  usage::add_text(job.audit, "host", target.host);
  usage::add_text(job.audit, "path", path);
  usage::add_text(job.audit, "command", job.method + " https://" + target.host + path);
  add_rating(job.audit, verdict);

  // The agent waits for the request's result, however late in its wait the call was let through.
  (void)request.reply.hold_for_job(job_wait(request.call, env));
  job.reply = std::move(request.reply);
  job.reporter = broker.reporter;
  job.target = std::move(target);
  job.data_folder = broker.data_dir;
  job.clock = env.clock;
  job.http = env.http;
  return job;
}

RunnerJob start_run(Broker const& broker, BrokerRequest request, item::Item const& item, std::string_view client,
                    std::string_view who, std::string_view via, Env const& env) {
  RunJob job;
  if (auto* run = std::get_if<proto::Call::Run>(&request.call.kind)) {
    job.argv = std::move(run->argv);
    job.max_minutes = run::clamp_max_minutes(run->max_minutes);
  }
  job.variables = item_variables(item);
  std::vector<std::string> secrets = secret_values(job.variables);
  std::vector<std::string> const redacted = redact::redact_argv(job.argv, secrets);
  wipe_texts(secrets);
  std::string command;
  for (std::string const& argument : redacted) {
    if (!command.empty()) command += ' ';
    command += run::quote_arg(argument);
  }
  risk::RiskVerdict const verdict = risk::rate(risk::RiskSubject{risk::RiskSubject::Run{job.argv, job.max_minutes}});

  job.audit = job_entry("run", item, client, who, via, env);
  usage::add_value(job.audit, "argv", text_array(redacted));
  usage::add_text(job.audit, "command", command);
  usage::add_unsigned(job.audit, "max_minutes", job.max_minutes);
  add_rating(job.audit, verdict);

  (void)request.reply.hold_for_job(job_wait(request.call, env));  // as for a request
  job.reply = std::move(request.reply);
  job.reporter = broker.reporter;
  job.data_folder = broker.data_dir;
  job.clock = env.clock;
  job.timing = env.run_timing;
  job.minute = env.run_minute;
  return job;
}

}  // namespace kelvane::broker
