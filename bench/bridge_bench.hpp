// A vault of 10,000 logins behind the bridge's dispatcher, and one extension request served
// end to end on it: read, dispatched under the vault's lock, written and sealed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_items.hpp"
#include "bench_vault.hpp"
#include "kestrava/bridge/bridge_request.hpp"
#include "kestrava/bridge/channel.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::bench {

struct BridgeBench {
    MadeVault made;
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();
    bridge::DispatchContext context;
    bridge::SessionKeys keys;
    // The login in the middle of the vault's order.
    vault::Item middle;
    // The vault's change count as last published.
    std::uint64_t published = 0;
    int changes_made = 0;

    BridgeBench() : made(make_bench_vault(typical_logins(10'000))) {
        auto listed = vault::db::list_items(made.vault, vault::db::ItemFilter::Live);
        if (!listed || listed->empty()) std::abort();
        middle = std::move((*listed)[listed->size() / 2]);
        // As the session installs a vault: only later writes are named by its publications.
        published = made.vault.changes->count();
        (void)made.vault.changes->take_changes();
        shared->install(std::move(made.vault));
        context.vault = shared;
        context.has_local_vault = true;
        // As the application keeps it: built by the first list request after a change.
        context.listing = bridge::make_listing_cache();
    }
    ~BridgeBench() {
        std::error_code ignored;
        std::filesystem::remove_all(made.dir, ignored);
    }

    // One item changed (the middle login's title, one way and back), then published as the
    // session publishes, so the next list reads just that item again.
    void change_one_item() {
        vault::Item item = middle;
        if (++changes_made % 2 == 1)
            item.title = vault::SecretString(std::string(middle.title.view()) + " edited");
        vault::db::VaultChanges written;
        const std::uint64_t now = shared->with_slot([&](std::optional<vault::db::OpenVault>& v) {
            if (!vault::db::save_item(*v, item)) std::abort();
            written = v->changes->take_changes();
            return v->changes->count();
        });
        bridge::note_vault_changes(*context.listing, *shared, std::exchange(published, now), now, &written);
    }

    void serve(std::string_view text) {
        auto call =
            bridge::read_bridge_request({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (!call) std::abort();
        auto outcome = bridge::dispatch_bridge_request(context, call->request);
        if (std::holds_alternative<bridge::BridgeFailure>(outcome.answer)) std::abort();
        auto reply = bridge::write_bridge_message(bridge::answer_message(call->id, outcome));
        auto sealed =
            bridge::seal_next(keys, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        benchmark::DoNotOptimize(sealed);
    }
};

}  // namespace kestrava::bench
