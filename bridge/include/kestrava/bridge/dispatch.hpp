// Carrying out one read request of an extension: its answer (a payload or a failure) and what
// the application's main thread does afterwards. Runs on the connection's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/bridge/bridge_request.hpp"
#include "kestrava/bridge/messages.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/error/vault_error.hpp"

namespace kestrava::bridge {

// What the request service knows when a request arrives; read only.
struct DispatchContext {
    std::vector<std::string> shortcut;
    // The open vault, or null while locked or without a vault.
    std::shared_ptr<vault::db::SharedVault> vault;
    bool has_local_vault = false;
    bool light_theme = false;
    bool submit_after_fill = false;
    // The search folding of the application's item search (decomposition, marks dropped,
    // lower case); the same text must give the same folding on every call.
    std::function<std::string(std::string_view)> fold;
};

namespace follow_up {
struct None {};
struct Copy {
    vault::SecretString text;
    bool concealed = false;
};
struct ShowApp {};
// An http or https page address, or none.
struct ShowPage {
    std::optional<std::string> page;
};
}  // namespace follow_up

using FollowUpAction = std::variant<follow_up::None, follow_up::Copy, follow_up::ShowApp, follow_up::ShowPage>;

struct DispatchOutcome {
    std::variant<BridgePayload, BridgeFailure> answer;
    // Always None with a failure.
    FollowUpAction follow_up;
};

// The answer to one request. Vault work runs under the shared vault's lock for the whole call.
// Kinds that fill, save or use passkeys are not served yet: they answer "internal". Never
// fails otherwise; writes only the vault-failure line of bridge_failure_of.
[[nodiscard]] DispatchOutcome dispatch_bridge_request(const DispatchContext& context, const BridgeRequest& request);

// The failure an extension is told for a vault failure. Unexpected kinds become "internal",
// after "kestrava: vault error: <message>" on standard error.
[[nodiscard]] BridgeFailure bridge_failure_of(const vault::VaultError& error);

// A reply or failure message for a dispatched request.
[[nodiscard]] BridgeMessage answer_message(std::uint32_t id, DispatchOutcome& outcome);

}  // namespace kestrava::bridge
