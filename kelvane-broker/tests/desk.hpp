// The desktop program's glue around the broker, for tests: the broker, a real interface
// record, an open vault of items (or none while locked), and the steps the desktop takes for
// each agent request, each effect of the interface, each tick, lock and unlock. Jobs the broker
// returns are kept for the test to inspect or run.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker_fixture.hpp"
#include "kelvane/broker/approvals.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/dispatch.hpp"
#include "kelvane/broker/hook_queue.hpp"
#include "kelvane/broker/identity.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/offers.hpp"
#include "kelvane/broker/pairing.hpp"
#include "kelvane/broker/withdrawal.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::support {

// A call on its way: what the connection thread would wait on.
struct Waiting {
  broker::ReplyReceiver receiver;

  bool answered() const { return receiver.ready(); }
  // The reply, or a text saying that the call was dropped or is still waiting.
  broker::Reply reply() {
    if (!receiver.ready()) return broker::refusal("<still waiting>");
    auto got = receiver.receive(std::chrono::milliseconds(0));
    return got ? *got : broker::refusal("<dropped>");
  }
  std::string text() { return reply().text; }
};

struct Desk {
  TempDir dir;
  TestEnv test;
  broker::Broker b;
  std::unique_ptr<ui::Ui> ui = ui::Ui::make(ui::Screen::Main, ui::Prefs{}, T0 * 1000);
  std::vector<item::Item> items;
  bool open = true;
  std::vector<broker::RunnerJob> jobs;
  std::atomic<bool> locked{false};

  Desk() {
    b.data_dir = dir.path;
    b.network = "192.168.1.1";
    b.identity_key = broker::identity(dir.path, test.random.source());
  }

  win::HttpSettings http;  // what the desktop would leave at its defaults; tests trust their own authority

  broker::Env env() {
    broker::Env e = test.env();
    e.http = http;
    return e;
  }
  broker::OpenVault view() const { return broker::OpenVault{items, Id{}}; }

  // Runs f with the open vault, or none while locked.
  template <class F>
  auto with_vault(F f) {
    broker::OpenVault const open_vault = view();
    return f(open ? &open_vault : nullptr);
  }

  void keep(broker::RunnerJob job) {
    if (broker::has_job(job)) jobs.push_back(std::move(job));
  }

  void handle(broker::BrokerRequest request) {
    with_vault([&](broker::OpenVault const* vault) {
      keep(broker::handle_call(b, std::move(request), vault, *ui, env()));
    });
    (void)ui->request_hello_for_approval();
  }

  Waiting send(TestClient& client, proto::Call call, uint32_t pid = 4321) {
    auto channel = broker::make_reply_channel();
    handle(request_of(client.key_hex, std::move(call), std::move(channel.sender), pid));
    return Waiting{std::move(channel.receiver)};
  }

  void perform(ui::Effect effect) {
    auto const e = env();
    switch (effect.code) {
      case ui::EffectCode::DenyApproval:
      case ui::EffectCode::ApproveApproval: {
        bool approved = broker::answer_approval(b, effect.code == ui::EffectCode::ApproveApproval, effect.param, *ui, e);
        with_vault([&](broker::OpenVault const* vault) {
          if (approved)
            keep(broker::approve(b, vault, *ui, e));
          else if (vault != nullptr)
            broker::show_next_approval(b, *vault, *ui, e);
        });
        break;
      }
      case ui::EffectCode::AnswerPairing: broker::answer_pairing(b, (effect.param & 1) != 0, *ui, e); break;
      case ui::EffectCode::RemovePairedClient: broker::remove_client(b, effect.param, *ui, e); break;
      case ui::EffectCode::RevokeGrantAt: broker::revoke_grant(b, effect.param, *ui, e); break;
      case ui::EffectCode::StopAgentAccess: broker::stop_all(b, *ui, e); break;
      case ui::EffectCode::SaveNetworkName: broker::set_place(b, ui->network_name_input.as_str(), *ui, e); break;
      case ui::EffectCode::CancelAgentRequest: broker::cancel_verification(b, *ui, e); break;
      default: break;
    }
  }

  ui::Effect click(ui::Action action) {
    ui::Effect effect = ui->apply_action(host::empty_item_source(), action, test.random.source());
    perform(effect);
    return effect;
  }

  void lock() {
    locked = true;
    broker::refuse_all_on_lock(b, *ui, env());
    ui->lock();
    broker::show_verification(b, *ui);
    broker::show_pairing(b, *ui);
    open = false;
  }

  void unlock(std::string_view method = "password") {
    open = true;
    ui->unlocked(Id{});
    locked = false;
    auto const e = env();
    broker::OpenVault const vault = view();
    broker::remember_item_names(b, vault, *ui, e);
    broker::drain_hook_queue(b, vault, e);
    if (b.verification) broker::finish_verification(b, method, *ui, e);
    broker::match_offer(b, &vault, e);
  }

  bool tick() {
    return with_vault([&](broker::OpenVault const* vault) { return broker::expire_waiting(b, vault, *ui, env()); });
  }

  // The news that an agent stopped waiting.
  broker::Withdrawn withdraw() {
    return with_vault([&](broker::OpenVault const* vault) { return broker::withdraw_stopped(b, vault, *ui, env()); });
  }
};

// An allowed sign-in item for agents with the given hosts.
inline item::Item agent_item(uint8_t id_byte, std::string_view title, std::string_view hosts = "api.example.com",
                             std::string_view password = "s3cret-pass") {
  item::Item item = make_item(id_byte, title);
  item.agent_policy.allow = true;
  item.agent_policy.hosts.set(hosts);
  item.password.set(password);
  item.username.set("deploy");
  item.website.set("https://example.com/login");
  return item;
}

}  // namespace kelvane::support
