#include "kelvane/broker/hook_queue.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "kelvane/agent/sign.hpp"
#include "kelvane/agent/usage.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/reports_in_hand.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/queue_file.hpp"

namespace kelvane::broker {

namespace fs = std::filesystem;

namespace {

// How long a drain on the UI thread waits for the queue's lock: about a frame. Another program
// that holds it longer (one stopped while it held it, one that means to hold Kelvane up) leaves
// the queue for a later drain: the next report, the next unlock, or the desktop's next tick.
constexpr auto DRAIN_LOCK_WAIT = std::chrono::milliseconds(16);

// How long after a report was logged another copy of it can still come over the socket: the
// intake takes a call only within two minutes of its time, which lies at most two minutes after
// the first copy was logged, and the UI thread handles a call a while after the intake took it.
constexpr int64_t SECOND_COPY_SECONDS = 3 * CLOCK_WINDOW_SECONDS;

// Records the report as logged; false when a copy of it was logged already. A nonce too short
// to be taken over the socket cannot tell one report from another, so such a report (which
// only the hook can have queued, once) is always the first of its kind.
bool first_copy(LoggedReports& logged, std::string_view client, proto::Context const& context, int64_t now) {
  if (context.nonce.size() < MIN_NONCE_BYTES) return true;
  auto [entry, inserted] = logged.until.try_emplace(call_key(client, context.nonce), now + SECOND_COPY_SECONDS);
  if (!inserted) entry->second = std::max(entry->second, now + SECOND_COPY_SECONDS);
  return inserted;
}

// Whether a queue file may still hold a line: a left-over drain, reports an end kept beside the
// queue, or a queue with something in it. A file that cannot be looked at counts as holding one.
bool queue_left(fs::path const& data_dir) {
  auto draining = platform::exists(data_dir / HOOK_DRAINING_FILE);
  if (!draining || *draining || reports_taken_wait(data_dir)) return true;
  std::error_code error;
  auto const size = fs::file_size(data_dir / HOOK_QUEUE_FILE, error);
  if (error) return error != std::errc::no_such_file_or_directory;
  return size > 0;
}

// Forgets the reports whose copies over the socket can no longer come, once no queue file is
// left that could hold a copy either.
void forget_old_reports(LoggedReports& logged, fs::path const& data_dir, int64_t now) {
  if (logged.until.empty() || logged.pruned_at == now || queue_left(data_dir)) return;
  std::erase_if(logged.until, [now](auto const& entry) { return entry.second < now; });
  logged.pruned_at = now;
}

// The values redaction looks for, item by item in the vault's order: views of the items' own
// texts, so that no copy of them is made but the index's.
std::vector<std::string_view> vault_secrets(OpenVault const& vault) {
  std::vector<std::string_view> secrets;
  for (item::Item const& item : vault.items) {
    std::string_view password = item.password.as_str();
    if (password.size() >= redact::MIN_SECRET_BYTES) secrets.push_back(password);
    for (item::ExtraField const& field : item::extra_fields(item)) {
      bool const secret = field.concealed || field.value_type == item::FieldValueType::SecretText;
      std::string_view value = field.value.as_str();
      if (secret && value.size() >= redact::MIN_SECRET_BYTES) secrets.push_back(value);
    }
  }
  return secrets;
}

// The index of the open vault's secret values: the one kept while the vault's edition is the one
// it was made from, else made anew (always for a vault whose edition is unknown).
redact::SecretIndex const& vault_index(ReportSecrets& kept, OpenVault const& vault) {
  if (vault.edition == 0 || kept.edition != vault.edition) {
    kept.values = redact::SecretIndex(vault_secrets(vault));
    kept.edition = vault.edition;
  }
  return kept.values;
}

// The index for one drain, made at the first report it logs (a drain that logs nothing needs
// none), and once for the whole drain even where the vault's edition is unknown.
struct DrainSecrets {
  ReportSecrets& kept;
  OpenVault const& vault;
  bool made = false;

  redact::SecretIndex const& get() {
    if (!made) vault_index(kept, vault);
    made = true;
    return kept.values;
  }
};

void log_redacted(Broker const& broker, std::string_view client_name, proto::ToolUse tool_use,
                  redact::SecretIndex const& secrets, Env const& env) {
  // Without a vault only the patterns apply; a report is never logged unredacted.
  usage::redact_fields(tool_use, secrets);
  std::string event_id = usage::new_event_id(env.random).value_or(usage::new_event_id());
  json::Value entry = usage::tool_event(event_id, client_name, tool_use, now_seconds(env));
  (void)usage::append_json_line(broker.data_dir / usage::AUDIT_LOG_NAME, entry);
  if (broker.reporter) (void)broker.reporter->send(broker.reporter->context, entry);
}

void log_queued_line(Broker& broker, std::string_view line, DrainSecrets& secrets, Env const& env) {
  auto envelope = read_envelope(line);
  if (!envelope) return;
  auto call = sign::verify_call(*envelope);
  if (!call) return;
  auto* report = std::get_if<proto::Call::Report>(&call->kind);
  if (report == nullptr) return;
  Client const* client = client_by_key(broker, envelope->client);
  if (client == nullptr) return;
  if (!first_copy(broker.logged_reports, envelope->client, report->ctx, now_seconds(env))) return;
  log_redacted(broker, client->name, std::move(report->tool_use), secrets.get(), env);
}

// Failures that pass by themselves (descriptors, memory or locks short for a while, a lock
// another program holds): the file is kept for the next drain. Any other says the file at the
// name is not one we can read.
bool passes_by_itself(int code) {
  switch (code) {
    case EMFILE: case ENFILE: case ENOMEM: case ENOBUFS: case ENOLCK: case EAGAIN: case EINTR: case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

enum class Taken : uint8_t {
  Drained,       // read, logged and removed
  Kept,          // not read this time; the next drain tries it again
  Held,          // another program held its lock past the drain's wait: kept for a later drain
  OutOfTheWay,   // no plain file of ours that we can read: removed by its own name, or set aside
};

// A queue is read a piece at a time, so that one of any length is drained in bounded memory.
// Its lines are held whole up to a length far beyond any report a hook or the intake queues:
// the hook reads at most 32 MiB of its agent's input, of which a report keeps a part, escaped
// twice over in its envelope, and the intake queues what came in a frame of at most 1 MiB.
constexpr std::size_t QUEUE_PIECE_BYTES = std::size_t{1} << 20;
constexpr std::size_t LONGEST_QUEUED_LINE = std::size_t{256} << 20;

// Puts what is at `draining` where what was set aside before is, removing that: at most one
// thing is ever set aside, however often a program plants things at the queue's names.
bool set_aside(fs::path const& data_dir, fs::path const& draining) {
  fs::path const aside = data_dir / HOOK_SET_ASIDE_FILE;
  if (platform::rename_file(draining, aside)) return true;
  // A folder cannot replace a file nor a folder that holds something, nor a file a folder;
  // the one before has been set aside already, and nothing reads it again.
  std::error_code error;
  fs::remove_all(aside, error);  // never follows a link, at the name or inside the folder
  return platform::rename_file(draining, aside).has_value();
}

// A taken queue that cannot be read (a link, a FIFO or a folder planted at the queue's name, a
// file made unreadable, a second name of another file) would otherwise stay, and every later
// drain stop at it, so no report queued after it would ever be logged. What is not a regular
// file, or is one that has another name as well, holds nothing a hook wrote (hooks write through
// no link, into no FIFO and into no file with two names): the queue's name is removed, which
// never follows a link nor opens a FIFO, and leaves the other name's file as it was. A folder,
// or a regular file we may not read, may hold what someone wants and is set aside, where
// nothing reads it again.
Taken take_out_of_the_way(fs::path const& data_dir, fs::path const& draining, platform::FileError error) {
  if (passes_by_itself(error.code)) return Taken::Kept;
  auto regular = platform::is_regular_file(draining, platform::Links::NoFollow);
  if (!regular) return Taken::Kept;
  if (!*regular || error.code == EMLINK) {
    auto removed = platform::remove_file(draining);
    if (removed || removed.error().code == ENOENT) return Taken::OutOfTheWay;
  }
  return set_aside(data_dir, draining) ? Taken::OutOfTheWay : Taken::Kept;
}

struct QueuedLines {
  Broker& broker;
  DrainSecrets& secrets;
  Env const& env;
};

// Logs every line of the open file and removes it; what cannot be read is taken out of the way.
Taken log_lines_and_remove(Broker& broker, fs::path const& path, platform::File& file, DrainSecrets& secrets,
                           Env const& env) {
  QueuedLines queued{broker, secrets, env};
  platform::LineSink const each_line{[](void* context, std::string_view line) {
                                       auto& q = *static_cast<QueuedLines*>(context);
                                       // A carriage return before the line feed belongs to the break.
                                       if (line.ends_with('\r')) line.remove_suffix(1);
                                       log_queued_line(q.broker, line, q.secrets, q.env);
                                     },
                                     &queued};
  // A read that fails part way is taken as one that failed at once: the reports logged before
  // it are known (Broker::logged_reports), so reading the file again logs none of them twice.
  auto read = platform::read_lines(file, QUEUE_PIECE_BYTES, LONGEST_QUEUED_LINE, each_line);
  if (!read) return take_out_of_the_way(broker.data_dir, path, read.error());
  (void)platform::remove_file(path);
  return Taken::Drained;
}

Taken drain_taken(Broker& broker, fs::path const& draining, DrainSecrets& secrets, Env const& env,
                  platform::LockDeadline deadline) {
  // Held until the file is gone: appends that opened the queue before the rename finish first.
  auto lock = platform::lock_for_reading(draining, deadline);
  if (!lock && lock.error().code == ETIMEDOUT) return Taken::Held;
  if (!lock) return take_out_of_the_way(broker.data_dir, draining, lock.error());
  return log_lines_and_remove(broker, draining, *lock, secrets, env);
}

// Logs the reports an earlier end kept beside the queue (reports_in_hand.hpp), and removes their
// file. Only this process writes it, and only under the record of reports in hand, so the file
// is read under that record's hold and no other lock: no report an end of this run adds to it
// meanwhile is removed unread, and no other program's hold of a lock keeps it waiting.
void drain_reports_taken(Broker& broker, DrainSecrets& secrets, Env const& env) {
  fs::path const taken = broker.data_dir / HOOK_TAKEN_FILE;
  auto const hold = hold_reports_in_hand();
  auto file = platform::open_unlocked_for_reading(taken);
  if (!file && file.error().code == ENOENT) return;
  if (!file) {
    static_cast<void>(take_out_of_the_way(broker.data_dir, taken, file.error()));
    return;
  }
  static_cast<void>(log_lines_and_remove(broker, taken, *file, secrets, env));
}

// How far one pass over the queue's files got.
enum class Drained : uint8_t {
  Through,   // the queue is drained (or held nothing), as far as any file of it can be read
  LeftOver,  // a left-over drain was drained; the queue waits for the next pass
  Held,      // another program held a lock past the deadline: lines queued earlier are unread
};

// Drains the left-over drain or, when there is none, the queue.
Drained drain_files(Broker& broker, DrainSecrets& secrets, Env const& env, platform::LockDeadline deadline) {
  fs::path const queue = broker.data_dir / HOOK_QUEUE_FILE;
  fs::path const draining = broker.data_dir / HOOK_DRAINING_FILE;
  auto left_over = platform::exists(draining);
  if (!left_over) return Drained::Through;
  // A left-over drain goes first, and the queue waits for the next drain; one that was no file
  // of ours to read held no line, and the queue goes on now.
  if (*left_over) {
    Taken const taken = drain_taken(broker, draining, secrets, env, deadline);
    if (taken == Taken::Held) return Drained::Held;
    if (taken != Taken::OutOfTheWay) return Drained::LeftOver;
  }

  // An empty queue holds nothing to drain, only a hook that has just created it and is about
  // to lock it: renamed away under it, that hook would have to start over, and a reader that
  // drains often could keep it starting over until it gives up.
  std::error_code error;
  if (fs::file_size(queue, error) == 0 && !error) return Drained::Through;
  if (!platform::rename_file(queue, draining)) return Drained::Through;
  // Held, it stays as the left-over drain, which the next drain reads before any newer queue.
  return drain_taken(broker, draining, secrets, env, deadline) == Taken::Held ? Drained::Held : Drained::Through;
}

// A report waiting behind the queue whose copy a drain has just logged from it leaves the wait,
// and the reports in hand, at once: kept there while a later part of the queue is held, it would
// be queued at an end, and the next run, which knows nothing of this run's copy, would log it a
// second time.
void let_go_of_logged_copies(Broker& broker) {
  std::erase_if(broker.held_hook_queue.waiting, [&](WaitingReport const& waiting) {
    if (waiting.report.ctx.nonce.size() < MIN_NONCE_BYTES) return false;
    std::string const key = call_key(waiting.client_key, waiting.report.ctx.nonce);
    if (!broker.logged_reports.until.contains(key)) return false;
    forget_report_in_hand(key);
    return true;
  });
}

// Logs the reports taken over the socket that wait behind the queue, in the order they came,
// each once. A report that was queued meanwhile (the program is ending) is the queue's to log.
void log_waiting_reports(Broker& broker, OpenVault const* vault, Env const& env) {
  auto& waiting = broker.held_hook_queue.waiting;
  while (!waiting.empty()) {
    WaitingReport next = std::move(waiting.front());
    waiting.pop_front();
    std::string const key = call_key(next.client_key, next.report.ctx.nonce);
    auto hold = hold_reports_in_hand();
    if (!settle_report_in_hand(hold, key)) continue;
    if (!first_copy(broker.logged_reports, next.client_key, next.report.ctx, now_seconds(env))) continue;
    log_report(broker, next.client_name, std::move(next.report.tool_use), vault, env);
  }
}

}  // namespace

void forget_report_secrets(ReportSecrets& kept) {
  kept.values.wipe();
  kept.edition = 0;
}

void forget_report_secrets_of_other_editions(ReportSecrets& kept, uint64_t open_edition) {
  if (kept.edition != open_edition && !kept.values.empty()) forget_report_secrets(kept);
}

void log_report(Broker& broker, std::string_view client_name, proto::ToolUse tool_use, OpenVault const* vault,
                Env const& env) {
  if (vault == nullptr) {
    log_redacted(broker, client_name, std::move(tool_use), redact::SecretIndex{}, env);
    return;
  }
  log_redacted(broker, client_name, std::move(tool_use), vault_index(broker.report_secrets, *vault), env);
  // An index made for a vault without an edition is of no use to the next report.
  if (vault->edition == 0) forget_report_secrets(broker.report_secrets);
}

void drain_hook_queue(Broker& broker, OpenVault const& vault, Env const& env) {
  DrainSecrets secrets{broker.report_secrets, vault};
  auto const deadline = std::chrono::steady_clock::now() + DRAIN_LOCK_WAIT;
  Drained drained = drain_files(broker, secrets, env, deadline);
  // Reports that wait behind the queue come after every line queued before them, in the queue
  // that came after the left-over drain as well; so do the reports an earlier end kept beside
  // the queue, which waited behind it then.
  bool const taken_wait = reports_taken_wait(broker.data_dir);
  if (drained == Drained::LeftOver && (taken_wait || !broker.held_hook_queue.waiting.empty()))
    drained = drain_files(broker, secrets, env, deadline);
  let_go_of_logged_copies(broker);
  // Whatever is left (a lock held, a queue behind a left-over drain) the desktop drains a tick
  // later. Only a held lock keeps reports waiting: a file that cannot be drained for another
  // reason (kept for a failure that passes by itself) never holds a report back for good.
  broker.held_hook_queue.left = drained != Drained::Through;
  if (drained != Drained::Held) {
    if (taken_wait) drain_reports_taken(broker, secrets, env);
    log_waiting_reports(broker, &vault, env);
  }
  if (vault.edition == 0) forget_report_secrets(broker.report_secrets);
  forget_old_reports(broker.logged_reports, broker.data_dir, now_seconds(env));
}

bool hook_queue_left(Broker const& broker) {
  return broker.held_hook_queue.left || !broker.held_hook_queue.waiting.empty();
}

void take_report(Broker& broker, std::string_view client_key, std::string_view client_name,
                 proto::Call::Report report, OpenVault const* vault, Env const& env) {
  // The lines queued so far were made before this report or are copies of it: drained first,
  // they keep the log in the order the tool uses came, and a copy of this one is logged there.
  // While a drain cannot have the queue's lock, the report waits behind the queue in the order
  // it came, and is logged after the queue's lines by the first drain that gets through.
  auto& waiting = broker.held_hook_queue.waiting;
  waiting.push_back(WaitingReport{std::string(client_key), std::string(client_name), std::move(report)});
  if (vault != nullptr) {
    drain_hook_queue(broker, *vault, env);
  } else if (waiting.size() == 1) {
    log_waiting_reports(broker, nullptr, env);
  }
}

void let_go_of_report(BrokerRequest const& request) {
  if (auto const* report = std::get_if<proto::Call::Report>(&request.call.kind))
    forget_report_in_hand(call_key(request.client, report->ctx.nonce));
}

}  // namespace kelvane::broker
