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
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::bench {

struct BridgeBench {
    MadeVault made;
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();
    bridge::DispatchContext context;
    bridge::SessionKeys keys;
    // The login in the middle of the vault's order.
    vault::Item middle;

    BridgeBench() : made(make_bench_vault(typical_logins(10'000))) {
        auto listed = vault::db::list_items(made.vault, vault::db::ItemFilter::Live);
        if (!listed || listed->empty()) std::abort();
        middle = std::move((*listed)[listed->size() / 2]);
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

    void serve(std::string_view text) {
        auto call = bridge::read_bridge_request({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (!call) std::abort();
        auto outcome = bridge::dispatch_bridge_request(context, call->request);
        if (std::holds_alternative<bridge::BridgeFailure>(outcome.answer)) std::abort();
        auto reply = bridge::write_bridge_message(bridge::answer_message(call->id, outcome));
        auto sealed = bridge::seal_next(keys, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        benchmark::DoNotOptimize(sealed);
    }
};

}  // namespace kestrava::bench
