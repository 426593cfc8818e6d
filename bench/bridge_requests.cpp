// One extension request end to end on a vault of 10,000 logins: read, dispatched under the
// vault's lock, written and sealed, for status, one item and a two-word search.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_items.hpp"
#include "bench_vault.hpp"
#include "command/search_fold.hpp"
#include "kestrava/bridge/bridge_request.hpp"
#include "kestrava/bridge/channel.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace {

using namespace kestrava;

struct Fixture {
    bench::MadeVault made;
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();
    bridge::DispatchContext context;
    bridge::SessionKeys keys;
    std::string some_id;

    Fixture() : made(bench::make_bench_vault(bench::typical_logins(10'000))) {
        auto listed = vault::db::list_items(made.vault, vault::db::ItemFilter::Live);
        if (!listed || listed->empty()) std::abort();
        some_id = vault::item_id_text((*listed)[listed->size() / 2].id);
        shared->install(std::move(made.vault));
        context.vault = shared;
        context.has_local_vault = true;
        context.shortcut = {"Ctrl", "Shift", "\\"};
        context.fold = [](std::string_view text) { return command::fold_for_search(text); };
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(made.dir, ignored);
    }

    // Read, dispatched, written and sealed.
    void serve(std::string_view text) {
        auto call = bridge::read_bridge_request({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (!call) std::abort();
        auto outcome = bridge::dispatch_bridge_request(context, call->request);
        auto reply = bridge::write_bridge_message(bridge::answer_message(call->id, outcome));
        auto sealed = bridge::seal_next(keys, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        benchmark::DoNotOptimize(sealed);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BridgeStatus(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.serve(R"({"id":1,"method":"status"})");
}

void BM_BridgeGetItem(benchmark::State& state) {
    auto& f = fixture();
    const std::string request = R"({"id":2,"method":"get_item","item":")" + f.some_id + "\"}";
    for (auto _ : state) f.serve(request);
}

void BM_BridgeSearchTwoWords(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.serve(R"({"id":3,"method":"search","query":"site 99"})");
}

}  // namespace

BENCHMARK(BM_BridgeStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeGetItem)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeSearchTwoWords)->Unit(benchmark::kMillisecond);
