#include "kelvane/broker/state.hpp"

#include "kelvane/host/vault.hpp"

namespace kelvane::broker {

OpenVault open_vault(host::Vault const& vault) { return OpenVault{vault.items(), vault.vault_id(), vault.edition()}; }

Client const* client_by_key(Broker const& broker, std::string_view key) {
  for (Client const& client : broker.clients)
    if (client.key == key) return &client;
  return nullptr;
}

void answer(BrokerRequest& request, Reply reply) { (void)request.reply.send(std::move(reply)); }

void refuse(BrokerRequest& request, std::string_view text) { answer(request, refusal(text)); }

}  // namespace kelvane::broker
