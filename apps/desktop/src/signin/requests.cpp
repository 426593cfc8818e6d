// The sign-up's code request and the local account's e-mail.
#include "signin/requests.hpp"

#include "kestrava/sync/client/body.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::signin {

// Asks the service to mail a sign-up code, and reads the e-mail of the vault already on this
// computer. Neither function keeps state, and both hand failures back as values: the request maps
// the client's error to a CallError, while the vault read gives nullopt.
account::CallResult<void> request_email_code(account::AccountState& state, std::string_view email,
                                             bool english) {
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    sync::JsonObject body;
    body.insert("email", sync::JsonValue::text(std::string(vault::trim_white_space(email))));
    body.insert("locale", sync::JsonValue::text(english ? "en" : "pt-BR"));
    auto answer = sync::post_unauthenticated_any(*state.service.client, "v1/auth/email-codes", body);
    if (!answer) return std::unexpected(account::map_sync_error(answer.error()));
    return {};
}

std::optional<std::string> local_vault_email(const std::filesystem::path& vault_path,
                                             const std::filesystem::path& device_path) {
    // Checked first, so opening the database is tried only where a local vault was found.
    if (!window::has_local_vault(vault_path, device_path)) return std::nullopt;
    auto vault = vault::db::open_vault_database(vault_path);
    if (!vault) return std::nullopt;
    return vault->account.email;
}

}  // namespace kestrava::signin
