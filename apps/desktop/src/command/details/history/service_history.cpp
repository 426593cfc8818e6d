// The history's versions from the service.
#include "command/details/history/service_history.hpp"

#include "kestrava/sync/engine/item_history.hpp"

namespace kestrava::command::details::history {

account::CallResult<std::vector<ItemVersion>> load_item_history(account::AccountState& state,
                                                                vault::db::SharedVault& vault,
                                                                const vault::ItemId& item) {
    // Fails before the account layer is asked for a token, since there is no client to call.
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    auto entries =
        account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
            // The call may run a second time after the session is renewed, so it must stay
            // repeatable: it moves nothing out of its captures.
            return sync::fetch_item_history(vault, client, token, item);
        });
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<ItemVersion> out;
    out.reserve(entries->size());
    // Moves the items out of the entries and keeps their order. The entry's creation time becomes
    // the time at which the version was replaced.
    for (auto& e : *entries)
        out.push_back(ItemVersion{std::move(e.item), e.version, e.created_at, e.is_conflict});
    return out;
}

std::expected<std::vector<ItemVersion>, std::string> ServiceHistorySource::fetch_item_history(
    vault::db::SharedVault& vault, const vault::ItemId& item) {
    auto loaded = load_item_history(*state_, vault, item);
    if (!loaded) return std::unexpected(loaded.error().diagnostic());
    // The two results differ in error type, so the list is moved into a new one.
    return std::move(*loaded);
}

// Needs the accounts global to be set beforehand. The source shares ownership of the account state
// and so keeps it alive.
void install_service_history(globals::Globals& globals) {
    const auto* accounts = globals.try_get<account::Accounts>();
    if (accounts == nullptr || !accounts->state || !accounts->state->service.client) return;
    globals.set(HistorySource{std::make_shared<ServiceHistorySource>(accounts->state)});
}

}  // namespace kestrava::command::details::history
