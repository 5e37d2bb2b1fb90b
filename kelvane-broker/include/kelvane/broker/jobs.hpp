// The jobs of allowed agent calls: an HTTPS request with an item's credential (HttpJob) or a
// command with the item's credential in its environment (RunJob). The UI thread builds a job
// from the call and the item, with its audit entry filled in advance; a runner thread
// (runner.hpp) carries it out, answers the waiting connection and writes the audit line.
//
// A job owns the call's reply channel and copies of everything it needs, so the broker keeps
// nothing of it. Its credential values (the variables, the header list and the values to hide)
// pass through ordinary strings, as the runner and the HTTPS client take them, and are wiped
// when the job is done with them and when the job goes away.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/run.hpp"
#include "kelvane/agent/url.hpp"
#include "kelvane/agent/win_https.hpp"
#include "kelvane/broker/env.hpp"
#include "kelvane/broker/request.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::broker {

// One environment variable an item gives a command: name, value, and whether the value is
// hidden in the command's output.
using ItemVariable = run::CommandVar;

struct HttpJob {
  ReplySender reply;
  std::optional<ReporterSender> reporter;
  std::string method;
  url::CheckedUrl target;
  std::vector<proto::Header> headers;  // the agent's, then the credential header last
  std::vector<std::string> secrets;    // hidden in the answer
  std::filesystem::path data_folder;
  std::optional<std::string> body;
  json::Object audit;
  platform::Clock clock;
  win::HttpSettings http;
  std::stop_token stop;  // asked for when Kelvane quits (RunningJobs): the transfer is aborted

  HttpJob() = default;
  HttpJob(HttpJob&&) = default;
  HttpJob& operator=(HttpJob&&) = default;
  ~HttpJob();
};

struct RunJob {
  ReplySender reply;
  std::optional<ReporterSender> reporter;
  std::vector<std::string> argv;  // exactly as the call gave them
  std::vector<ItemVariable> variables;
  std::filesystem::path data_folder;
  json::Object audit;
  uint32_t max_minutes = 5;  // 1..480
  platform::Clock clock;
  run::RunTiming timing;
  std::chrono::milliseconds minute{60'000};  // one minute of the limit
  std::stop_token stop;  // asked for when Kelvane quits (RunningJobs)

  RunJob() = default;
  RunJob(RunJob&&) = default;
  RunJob& operator=(RunJob&&) = default;
  ~RunJob();
};

struct NothingToRun {};

// What the dispatcher and an approval hand back: a job for the desktop to start on a runner
// thread, or nothing to run (the call was answered or waits).
using RunnerJob = std::variant<NothingToRun, HttpJob, RunJob>;

inline bool has_job(RunnerJob const& job) { return !std::holds_alternative<NothingToRun>(job); }

// Appends a variable unless its value is empty or its name is in the list already (the first
// of a name stays).
void add_variable(std::vector<ItemVariable>& list, std::string_view name, std::string_view value, bool secret);

// KVN_PASSWORD (the password or key; secret), KVN_USERNAME, then one KVN_<LABEL> for each extra
// field with a usable label other than "agent commands" (secret when concealed or of the
// secret-text type).
std::vector<ItemVariable> item_variables(item::Item const& item);

// The values of the secret variables, in list order.
std::vector<std::string> secret_values(std::span<ItemVariable const> variables);

// Drops the headers an agent may not send: Authorization, the item's own credential header,
// and those that would change where or how the request goes (Host, Content-Length,
// Transfer-Encoding, Connection and every Proxy- header). The rest keep their order.
std::vector<proto::Header> filter_agent_headers(std::span<proto::Header const> headers, item::Item const& item);

std::vector<proto::Header> clone_headers(std::span<proto::Header const> headers);

// The request of an allowed http call: the agent's headers filtered, the credential header
// appended, the secrets to hide, the rating and the audit entry. Consumes the request.
RunnerJob start_http(Broker const& broker, BrokerRequest request, item::Item const& item, url::CheckedUrl target,
                     std::string_view client, std::string_view who, std::string_view via, Env const& env);

// The command of an allowed run call: the item's variables, the redacted arguments and display
// line, the rating and the audit entry. Consumes the request.
RunnerJob start_run(Broker const& broker, BrokerRequest request, item::Item const& item, std::string_view client,
                    std::string_view who, std::string_view via, Env const& env);

// Room for the runner to answer after its job's own limit.
inline constexpr std::chrono::milliseconds JOB_ANSWER_ROOM{60'000};

// How long the waiting side waits for a call's job once it starts: the job's own limit (an
// HTTPS request's whole time-out; a command's time limit and the collection of its two output
// streams after its end; nothing for a code call, answered at once), and room to answer.
std::chrono::milliseconds job_wait(proto::Call const& call, Env const& env);

// Overwrites the bytes of each text and empties the list.
void wipe_texts(std::vector<std::string>& texts);

}  // namespace kelvane::broker
