// The service half of deleting for good.
#include "command/trash/purge_on_service.hpp"

#include "i18n/translations.hpp"
#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::command::trash {

namespace {

// Deletes an item for good in a fixed order: it looks up the item's server row, posts the purge if
// there is one, and only then purges the local copy. A failure at one step returns before the
// next, so a refusing or unreachable service leaves the item here. The outcome goes to
// `apply_purge_result`, which tells the session and the user. Both vault steps map their errors
// through one helper, which gives a locked vault a code of its own.
account::CallError closed_or_failed(const vault::VaultError& error) {
    if (error.kind() == vault::db::VaultErrorKind::Locked) return account::CallError::of_code("vault_closed");
    return account::vault_failure(error);
}

}  // namespace

account::CallResult<void> purge_item_on_service(account::AccountState& state, vault::db::SharedVault& vault,
                                                const vault::ItemId& item) {
    // Tested before the server row is read, so without a client even an item the service does not
    // know stays here.
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    const auto known = vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<bool> {
        auto row = vault::db::read_server_item(v, item);
        if (!row) return std::unexpected(std::move(row.error()));
        return row->has_value();
    });
    if (!known) return std::unexpected(closed_or_failed(known.error()));
    if (*known) {
        const std::string path = sync::item_path(item.bytes) + "/purge";
        auto sent = account::run_authorised(
            state, [&](const sync::ServiceClient& client, std::string_view token) -> sync::SyncResult<void> {
                auto request = sync::authorized_request(client, sync::Method::Post, path, token);
                if (!request) return std::unexpected(std::move(request.error()));
                auto answer = sync::judge_exchange(sync::perform(*request));
                if (answer) return {};
                // The service no longer has the item: done there.
                if (answer.error().kind() == sync::SyncError::Api && answer.error().status() == 404)
                    return {};
                return std::unexpected(std::move(answer.error()));
            });
        if (!sent) return std::unexpected(sent.error());
    }
    // The vault may have been locked during the request. The call then fails with "vault_closed"
    // although the service has already purged the item; a repeat can still finish, since a 404
    // counts as done.
    const auto purged =
        vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::purge_item(v, item); });
    if (!purged) return std::unexpected(closed_or_failed(purged.error()));
    return {};
}

void apply_purge_result(const account::CallResult<void>& result, TrashServices& services) {
    // Sent on failure as well as on success, before the result is looked at.
    if (services.notify_vault_changed) services.notify_vault_changed();
    if (result) {
        if (services.show_toast) services.show_toast(i18n::tr("trash.deleted"));
        return;
    }
    if (services.log) services.log("kestrava: could not delete the item: " + result.error().diagnostic());
    if (!services.show_toast) return;
    services.show_toast(result.error().kind == account::CallError::Offline
                            ? i18n::tr("trash.offline")
                            : account::describe_error(result.error()));
}

}  // namespace kestrava::command::trash
