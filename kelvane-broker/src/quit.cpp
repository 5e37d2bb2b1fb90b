#include "kelvane/broker/quit.hpp"

#include "kelvane/broker/request.hpp"

namespace kelvane::broker {

void answer_all_on_quit(Broker& broker, ui::Ui& ui) {
  if (broker.shown) {
    refuse(broker.shown->request, QUIT_BEFORE_OWNER);
    broker.shown.reset();
  }
  for (BrokerRequest& queued : broker.approvals) refuse(queued, QUIT_BEFORE_OWNER);
  broker.approvals.clear();
  ui.clear_approval();
  if (broker.verification) {
    refuse(broker.verification->request, QUIT_BEFORE_OWNER);
    broker.verification.reset();
    ui.end_agent_request();
  }
  if (broker.pairing) {
    refuse(broker.pairing->request, QUIT_BEFORE_PAIRING);
    broker.pairing.reset();
    ui.end_agent_notice();
  }
  if (broker.offer) {
    refuse(broker.offer->request, QUIT_BEFORE_OFFER);
    broker.offer.reset();
  }
  for (PendingOffer& waiting : broker.offers) refuse(waiting.request, QUIT_BEFORE_OFFER);
  broker.offers.clear();
}

}  // namespace kelvane::broker
