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
  bool const approval_went = broker.shown && stopped(broker.shown->request);
  if (approval_went) {
    broker.shown.reset();
    ui.clear_approval();
  }
  std::erase_if(broker.approvals, stopped);
  if (approval_went && vault != nullptr) show_next_approval(broker, *vault, ui, env);

  if (broker.pairing && stopped(broker.pairing->request)) {
    broker.pairing.reset();
    ui.end_agent_notice();
    withdrawn.on_screen = true;
  }
  if (broker.verification && stopped(broker.verification->request)) {
    broker.verification.reset();
    ui.end_agent_request();
    withdrawn.on_screen = true;
  }

  if (broker.offer && stopped(broker.offer->request)) {
    broker.offer.reset();
    withdrawn.offer = true;
  }
  withdrawn.offer |= std::erase_if(broker.offers, [](PendingOffer const& offer) { return stopped(offer.request); }) > 0;
  if (withdrawn.offer) match_offer(broker, vault, env);

  withdrawn.on_screen |= approval_went;
  if (withdrawn.on_screen) ui.show_toast(AGENT_WITHDREW);
  return withdrawn;
}

}  // namespace kelvane::broker
