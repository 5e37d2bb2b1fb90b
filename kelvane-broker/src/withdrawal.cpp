#include "kelvane/broker/withdrawal.hpp"

#include <algorithm>

#include "kelvane/broker/approvals.hpp"
#include "kelvane/broker/offers.hpp"

namespace kelvane::broker {

namespace {

bool stopped(BrokerRequest const& request) { return !request.reply.receiver_waiting(); }

}  // namespace

Withdrawn withdraw_stopped(Broker& broker, OpenVault const* vault, ui::Ui& ui, Env const& env) {
  Withdrawn withdrawn;
  // Of what went from the screen, whether every call's time ran out: then the agents were
  // answered and did not hang up, and the note says so.
  bool all_ran_out = true;
  auto went = [&](BrokerRequest const& request) {
    withdrawn.on_screen = true;
    all_ran_out = all_ran_out && request.reply.wait_ran_out();
  };
  bool const approval_went = broker.shown && stopped(broker.shown->request);
  if (approval_went) {
    went(broker.shown->request);
    broker.shown.reset();
    ui.clear_approval();
  }
  std::erase_if(broker.approvals, stopped);
  if (approval_went && vault != nullptr) show_next_approval(broker, *vault, ui, env);

  if (broker.pairing && stopped(broker.pairing->request)) {
    went(broker.pairing->request);
    broker.pairing.reset();
    ui.end_agent_notice();
  }
  if (broker.verification && stopped(broker.verification->request)) {
    went(broker.verification->request);
    broker.verification.reset();
    ui.end_agent_request();
  }

  if (broker.offer && stopped(broker.offer->request)) {
    broker.offer.reset();
    withdrawn.offer = true;
  }
  withdrawn.offer |= std::erase_if(broker.offers, [](PendingOffer const& offer) { return stopped(offer.request); }) > 0;
  if (withdrawn.offer) match_offer(broker, vault, env);

  // A call's wait runs out when nobody answered for minutes: the owner was most likely away, and
  // the note waits for them.
  if (withdrawn.on_screen) {
    if (all_ran_out)
      ui.show_toast_until_seen(REQUEST_TIMED_OUT);
    else
      ui.show_toast(AGENT_WITHDREW);
  }
  return withdrawn;
}

}  // namespace kelvane::broker
