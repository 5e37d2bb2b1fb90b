#include "kelvane/ui/records.hpp"

namespace kelvane::ui {

void wipe(AgentRequestCard& card) {
  card.name.clear();
  card.purpose.clear();
}

void wipe(AgentNotice& notice) {
  notice.name.clear();
  notice.machine.clear();
  notice.code.clear();
}

void wipe(ApprovalPrompt& prompt) {
  prompt.action.clear();
  prompt.agent.clear();
  prompt.user.clear();
  prompt.origin.clear();
  prompt.place.clear();
  prompt.item_title.clear();
  prompt.why.clear();
  prompt.place_known = false;
  prompt.is_code = 0;
}

}  // namespace kelvane::ui
