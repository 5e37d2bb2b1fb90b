#include "kelvane/desktop/user_event.hpp"

namespace kelvane::main {

bool post_event(platform::shell::EventProxy& proxy, UserEvent event) {
  return proxy.post(std::make_unique<UserEvent>(std::move(event)));
}

UiNotifier::UiNotifier(platform::shell::EventProxy proxy, UserEventKind kind)
    : shared_(std::make_shared<Shared>(std::move(proxy))), kind_(kind) {}

bool UiNotifier::post(UserEvent event) const {
  bool const agent_news = kind_ == UserEventKind::AgentRequest && kind_of(event) == UserEventKind::AgentStoppedWaiting;
  if (kind_of(event) != kind_ && !agent_news) return false;
  std::lock_guard lock(shared_->mutex);
  return post_event(shared_->proxy, std::move(event));
}

broker::Notifier broker_notifier(UiNotifier const& notifier) {
  return broker::Notifier{
      [](void* context, broker::BrokerRequest&& request) {
        static_cast<UiNotifier const*>(context)->post(AgentRequest{std::move(request)});
      },
      const_cast<UiNotifier*>(&notifier),
      [](void* context) { static_cast<UiNotifier const*>(context)->post(AgentStoppedWaiting{}); }};
}

}  // namespace kelvane::main
