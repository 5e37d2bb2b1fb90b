#include "kelvane/broker/approvals.hpp"

#include <filesystem>

#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/url.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/broker/offers.hpp"
#include "kelvane/core/otp.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

constexpr std::string_view DOT = " \xC2\xB7 ";
constexpr std::size_t ACTION_BYTES = 600;
constexpr std::size_t RUN_PREFIX_BYTES = 5;  // "Run: "
constexpr int64_t VERIFICATION_SECONDS = 180;

std::string_view call_item(proto::Call const& call) {
  if (auto const* http = std::get_if<proto::Call::Http>(&call.kind)) return http->item;
  if (auto const* run = std::get_if<proto::Call::Run>(&call.kind)) return run->item;
  if (auto const* code = std::get_if<proto::Call::Code>(&call.kind)) return code->item;
  return {};
}

bool client_waiting(Broker const& broker, std::string_view key) {
  if (broker.shown && broker.shown->request.client == key) return true;
  for (BrokerRequest const& queued : broker.approvals)
    if (queued.client == key) return true;
  return false;
}

std::string variables_text(std::span<ItemVariable const> variables) {
  if (variables.empty()) return "Sets no variables from the item.";
  std::string text = "Sets for this command only: ";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (i > 0) text += ", ";
    text += variables[i].name;
  }
  text += '.';
  return text;
}

// "Run: <command><suffix>", the command shortened so that the whole fits in 600 bytes.
std::string run_action(std::span<std::string const> argv, std::string_view suffix) {
  std::size_t const room = suffix.size() + RUN_PREFIX_BYTES > ACTION_BYTES ? 0 : ACTION_BYTES - RUN_PREFIX_BYTES - suffix.size();
  return "Run: " + run::display_command(argv, room).text + std::string(suffix);
}

struct ActionTexts {
  std::string shown;
  std::string audited;  // with the item's secret values hidden
};

ActionTexts action_texts(proto::Call const& call, item::Item const& item) {
  std::vector<ItemVariable> variables = item_variables(item);
  std::vector<std::string> secrets = secret_values(variables);
  ActionTexts texts;
  if (auto const* http = std::get_if<proto::Call::Http>(&call.kind)) {
    texts.shown = http->method + " " + http->url;
    texts.audited = http->method + " " + redact::redact_text(http->url, secrets);
  } else if (auto const* run = std::get_if<proto::Call::Run>(&call.kind)) {
    std::string suffix(DOT);
    suffix += variables_text(variables);
    suffix += DOT;
    suffix += "Stopped after " + minutes_text(run::clamp_max_minutes(run->max_minutes)) + " if it is still running.";
    texts.shown = run_action(run->argv, suffix);
    texts.audited = run_action(redact::redact_argv(run->argv, secrets), suffix);
  } else {
    texts.shown = texts.audited = "Read the current two-step code";
  }
  wipe_texts(secrets);
  for (ItemVariable& variable : variables) platform::secure_zero(variable.value.data(), variable.value.size());
  return texts;
}

std::string agent_text(std::string_view client_name, proto::Context const& ctx) {
  std::string agent(client_name);
  if (!ctx.model.empty()) agent += " (" + ctx.model + ")";
  if (!ctx.app.empty()) agent += " in " + ctx.app;
  return agent;
}

std::string origin_text(uint32_t pid, proto::Context const& ctx, Env const& env) {
  std::string origin = env.computer.machine_name(env.computer.context);
  origin += DOT;
  std::string program;
  if (auto image = env.computer.process_image_path(env.computer.context, pid))
    program = std::filesystem::path(*image).filename().string();
  origin += program.empty() ? "process " + std::to_string(pid) : program;
  if (!ctx.folder.empty()) {
    origin += DOT;
    origin += ctx.folder;
  }
  return origin;
}

void fill_place(ui::ApprovalPrompt& prompt, Broker const& broker) {
  if (!broker.network) {
    prompt.place.set("Unknown network");
    return;
  }
  auto named = broker.places.find(*broker.network);
  prompt.place_known = named != broker.places.end();
  std::string place = prompt.place_known ? named->second : std::string("Unknown network");
  place += " (gateway " + *broker.network + ")";
  prompt.place.set(place);
}

// Builds and shows the prompt of a call; false when the call cannot be shown (and was refused
// or dropped).
bool show_call(Broker& broker, BrokerRequest& request, OpenVault const& vault, ui::Ui& ui, Env const& env) {
  // Its agent gave up while it was queued: nobody would hear the owner's answer.
  if (!request.reply.receiver_waiting()) return false;
  Client const* client = client_by_key(broker, request.client);
  if (client == nullptr) {
    refuse(request, "This client was removed.");
    return false;
  }
  proto::Call const& call = request.call;
  bool const is_code = std::holds_alternative<proto::Call::Code>(call.kind);
  if (!is_code && !std::holds_alternative<proto::Call::Http>(call.kind) && !std::holds_alternative<proto::Call::Run>(call.kind))
    return false;  // dropped unanswered
  item::Item const* item = item_by_ref(vault, call_item(call));
  if (item == nullptr) {
    refuse(request, "No such item.");
    return false;
  }
  if (auto const* run = std::get_if<proto::Call::Run>(&call.kind)) {
    if (auto checked = check_agent_use(item->agent_policy.allow, run->argv); !checked) {
      refuse(request, checked.error());
      return false;
    }
  }

  ActionTexts texts = action_texts(call, *item);
  proto::Context const& ctx = proto::context_of(call);
  ui::ApprovalPrompt prompt;
  prompt.action.set(texts.shown);
  std::string agent = agent_text(client->name, ctx);
  prompt.agent.set(agent);
  prompt.user.set(env.computer.user_name(env.computer.context));
  prompt.origin.set(origin_text(request.pid, ctx, env));
  fill_place(prompt, broker);
  std::string title = rules::replaced(item->title);
  prompt.item_title.set(title);
  prompt.why.set(rules::trim(ctx.why));
  prompt.is_code = is_code ? 1 : 0;
  ui.show_approval(prompt);
  ui::wipe(prompt);

  broker.shown = ShownApproval{std::move(request), std::move(title), std::move(agent), std::move(texts.shown),
                               std::move(texts.audited), item->item_id, 0};
  return true;
}

json::Object approval_entry(std::string_view event, ShownApproval const& shown) {
  json::Object entry = event_entry(event);
  usage::add_text(entry, "who", shown.agent);
  usage::add_text(entry, "item", shown.item_title);
  usage::add_text(entry, "action", shown.audit_action);
  return entry;
}

// A code call: the code now, named with the item's own period.
void answer_code(BrokerRequest& request, item::Item const& item, Env const& env) {
  if (!item.agent_policy.allow) return refuse(request, NOT_ALLOWED);
  if (!item.otp) return refuse(request, "This item no longer has a two-step code.");
  auto code = otp::current_code(*item.otp, platform::unix_ms(env.clock));
  if (!code) return refuse(request, "The two-step code could not be made. Try again.");
  otp::CodeText text = otp::format_code(*code, item.otp->digits);
  std::string sentence = "The current code.";
  if (item.otp->kind == otp::OtpKind::Totp) {
    uint16_t const period = item.otp->period == 0 ? 1 : item.otp->period;
    sentence += period == 1 ? " It changes every second." : " It changes every " + std::to_string(period) + " seconds.";
  }
  json::Object data;
  usage::add_text(data, "code", text.text.as_str());
  text.text.clear();
  answer(request, success(sentence, json::Value{std::move(data)}));
}

RunnerJob approved_job(Broker& broker, ShownApproval& shown, item::Item const& item, std::string_view client_name,
                       Env const& env) {
  BrokerRequest& request = shown.request;
  if (std::holds_alternative<proto::Call::Code>(request.call.kind)) {
    answer_code(request, item, env);  // never a grant, whatever the choice
    return NothingToRun{};
  }
  if (auto const* run = std::get_if<proto::Call::Run>(&request.call.kind)) {
    if (auto checked = check_agent_use(item.agent_policy.allow, run->argv); !checked) {
      refuse(request, checked.error());
      return NothingToRun{};
    }
    add_grant(broker, request.client, item, shown.scope, env);
    return start_run(broker, std::move(request), item, client_name, shown.agent, "approval", env);
  }
  if (auto const* http = std::get_if<proto::Call::Http>(&request.call.kind)) {
    auto target = url::check_https_url(http->url);
    if (!target) {
      refuse(request, target.error());
      return NothingToRun{};
    }
    // The owner may have changed the item's policy while the prompt was up.
    if (!item.agent_policy.allow) {
      refuse(request, NOT_ALLOWED);
      return NothingToRun{};
    }
    std::string_view const hosts = item.agent_policy.hosts.as_str();
    if (!host_allowed(hosts, target->host)) {
      refuse(request, target->host + " is not one of this item's hosts (" + std::string(hosts) + ").");
      return NothingToRun{};
    }
    add_grant(broker, request.client, item, shown.scope, env);
    return start_http(broker, std::move(request), item, std::move(*target), client_name, shown.agent, "approval", env);
  }
  return NothingToRun{};  // dropped unanswered
}

}  // namespace

std::string minutes_text(uint32_t minutes) {
  if (minutes == 1) return "1 minute";
  if (minutes == 60) return "1 hour";
  if (minutes > 0 && minutes % 60 == 0) return std::to_string(minutes / 60) + " hours";
  return std::to_string(minutes) + " minutes";
}

void queue_for_approval(Broker& broker, BrokerRequest request, OpenVault const& vault, ui::Ui& ui, Env const& env) {
  if (client_waiting(broker, request.client)) return refuse(request, ANOTHER_REQUEST_WAITING);
  broker.approvals.push_back(std::move(request));
  show_next_approval(broker, vault, ui, env);
}

void show_next_approval(Broker& broker, OpenVault const& vault, ui::Ui& ui, Env const& env) {
  if (broker.shown) return;
  while (!broker.approvals.empty()) {
    BrokerRequest request = std::move(broker.approvals.front());
    broker.approvals.pop_front();
    if (show_call(broker, request, vault, ui, env)) return;
  }
}

bool answer_approval(Broker& broker, bool approve, uint8_t grant_choice, ui::Ui& ui, Env const& env) {
  if (!broker.shown) return false;
  if (approve) {
    broker.shown->scope = grant_choice;
    return true;
  }
  ShownApproval shown = std::move(*broker.shown);
  broker.shown.reset();
  audit(broker.data_dir, approval_entry("denied", shown), env.clock);
  refuse(shown.request, "The owner denied this request.");
  ui.clear_approval();
  return false;
}

RunnerJob approve(Broker& broker, OpenVault const* vault, ui::Ui& ui, Env const& env) {
  if (!broker.shown) return NothingToRun{};
  ShownApproval shown = std::move(*broker.shown);
  broker.shown.reset();
  ui.clear_approval();
  if (vault == nullptr) {
    refuse(shown.request, "Kelvane was locked before the request ran.");
    return NothingToRun{};
  }
  item::Item const* item = item_by_id(*vault, shown.item_id);
  if (item == nullptr) {
    refuse(shown.request, "The item is gone.");
    show_next_approval(broker, *vault, ui, env);
    return NothingToRun{};
  }
  // From here on the agent waits for the job itself, however little was left of its wait.
  if (!shown.request.reply.hold_for_job(job_wait(shown.request.call, env))) {
    // The agent was told nobody answered: running it now would do what it no longer expects.
    ui.show_toast(shown.request.reply.wait_ran_out() ? APPROVED_TOO_LATE : AGENT_STOPPED_WAITING);
    show_next_approval(broker, *vault, ui, env);
    return NothingToRun{};
  }

  json::Object entry = approval_entry("approved", shown);
  usage::add_unsigned(entry, "scope", shown.scope);
  usage::add_text(entry, "verified", "owner-click-in-unlocked-app");
  audit(broker.data_dir, std::move(entry), env.clock);

  Client const* client = client_by_key(broker, shown.request.client);
  std::string const client_name = client != nullptr ? client->name : std::string();
  RunnerJob job = approved_job(broker, shown, *item, client_name, env);
  refresh_agents_view(broker, ui, env);
  show_next_approval(broker, *vault, ui, env);
  return job;
}

void refuse_all_on_lock(Broker& broker, ui::Ui& ui, Env const& env) {
  broker.item_names.clear();
  refresh_agents_view(broker, ui, env);
  if (broker.offer) {
    broker.offers.push_front(std::move(*broker.offer));
    broker.offer.reset();
  }
  if (broker.shown) {
    refuse(broker.shown->request, LOCKED_NOTHING_DONE);
    broker.shown.reset();
  }
  for (BrokerRequest& queued : broker.approvals) refuse(queued, LOCKED_NOTHING_DONE);
  broker.approvals.clear();
  ui.clear_approval();
}

bool expire_waiting(Broker& broker, OpenVault const* vault, ui::Ui& ui, Env const& env) {
  int64_t const now = now_seconds(env);
  if (broker.verification && now - broker.verification->asked_at > VERIFICATION_SECONDS) {
    ui.end_agent_request();
    refuse(broker.verification->request, "No answer from the owner within 3 minutes.");
    broker.verification.reset();
  }
  auto over = [now](PendingOffer const& offer) { return now - offer.received > offer.limit; };
  bool ended = false;
  if (broker.offer && over(*broker.offer)) {
    end_unanswered(*broker.offer);
    broker.offer.reset();
    ended = true;
  }
  for (auto it = broker.offers.begin(); it != broker.offers.end();) {
    if (!over(*it)) {
      ++it;
      continue;
    }
    end_unanswered(*it);
    it = broker.offers.erase(it);
    ended = true;
  }
  // The next offer takes the place of one that ended on screen.
  if (ended) match_offer(broker, vault, env);
  return ended;
}

}  // namespace kelvane::broker
