// A first pull of one account: 10,000 pulled item entries, each signed and granted to the
// account, staged and then applied into a fresh vault, on the calling thread and with the checks
// and openings spread over threads lent as the application lends its read pool; and the same
// account pulled through the change pages, 100 of them served as answer bytes by a local HTTP
// server, then applied; and that pull again with the stand-in serving the account's uploaded
// items; the pulls too on one thread and with the entry checks spread; and one change page
// staged among the rows of earlier pages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "../sync/tests/loopback_server.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "lent_pool.hpp"
#include "owned_items.hpp"

namespace {

using namespace kestrava;

struct Account {
    vault::IdBytes id{};
    vault::Keyset keyset;
};

const Account& account() {
    static const Account a = [] {
        Account out;
        out.id.fill(0xa0);
        auto k = vault::generate_keyset();
        if (!k) std::abort();
        out.keyset = std::move(*k);
        return out;
    }();
    return a;
}

// One entry as the service sends it for an item the account owns.
sync::ItemJson entry(std::size_t n, const Account& a = account()) {
    return bench::owned_item_entry(n, a.id, a.keyset);
}

const std::vector<sync::ItemJson>& entries(std::size_t count) {
    static std::vector<sync::ItemJson> all;
    while (all.size() < count) all.push_back(entry(all.size()));
    return all;
}

struct FreshVault {
    std::filesystem::path dir;
    vault::db::OpenVault vault;
    ~FreshVault() { std::filesystem::remove_all(dir); }
};

std::unique_ptr<FreshVault> fresh_vault(const Account& a = account()) {
    char pattern[] = "/tmp/kestrava-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    const auto path = dir / "vault.sqlite";
    vault::db::AccountRow row;
    row.id = a.id;
    row.email = "ana@example.com";
    row.kdf_memory_kib = 8;
    row.kdf_iterations = 1;
    row.kdf_parallelism = 1;
    row.keyset_version = 1;
    row.keyset_ciphertext.assign(113, 0x22);
    row.encryption_public_key = vault::x25519_public_key(a.keyset.encryption_key);
    row.signing_public_key = a.keyset.signing_key.public_key();
    (void)vault::db::create_vault_file(path);
    auto c = vault::db::open_vault_connection(path);
    if (!c || !vault::db::write_new_vault(*c, row)) std::abort();
    auto v = vault::db::open_vault_database(path);
    if (!v) std::abort();
    vault::Keyset copy = a.keyset;
    v->state = vault::db::make_unlocked_state(std::move(copy), a.id);
    return std::unique_ptr<FreshVault>(new FreshVault{dir, std::move(*v)});
}

void stage_then_apply(benchmark::State& state, const vault::ParallelRunner& runner) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& pulled = entries(count);
    const std::span<const sync::ItemJson> batch(pulled.data(), count);
    for (auto _ : state) {
        state.PauseTiming();
        auto v = fresh_vault();
        state.ResumeTiming();
        sync::SyncReport report;
        if (!sync::stage_pulled_items(v->vault, batch, report, runner)) std::abort();
        if (!sync::apply_server_rows(v->vault, report, runner)) std::abort();
        if (report.applied != count || report.failed != 0) std::abort();
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
    }
}

// Target for the 10,000: 700 ms with the lent threads (0.41 s on 13 of the 15 cores, load 7).
// On the calling thread alone it is not reachable: the 20,000 Ed25519 checks take about 1.1 s
// and the 10,000 X25519 openings 0.35 s there (about 55 and 35 us each), and the whole takes
// 1.96 s (1.82 s of it CPU, the rest the commits' waits for the disk).
void BM_StageThenApply(benchmark::State& state) {
    stage_then_apply(state, {});
}
void BM_StageThenApplyThreads(benchmark::State& state) {
    stage_then_apply(state, bench::run_on_lent_threads);
}

// One change page of 100 entries, checked ahead, staged into a vault that already holds `range`
// server rows from earlier pages, as each page of a long pull is; the writes are rolled back, so
// every round meets the same rows and no commit is timed.
void BM_StageCheckedPageAmongHeldRows(benchmark::State& state) {
    const auto held = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kPage = 100;
    const auto& pulled = entries(held + kPage);
    const std::span<const sync::ItemJson> page(pulled.data() + held, kPage);
    auto v = fresh_vault();
    sync::SyncReport earlier;
    if (!sync::stage_pulled_items(v->vault, std::span(pulled.data(), held), earlier,
                                  bench::run_on_lent_threads))
        std::abort();
    auto signers = sync::load_contacts_by_id(v->vault);
    if (!signers) std::abort();
    const sync::CheckedEntries checked = sync::check_pulled_items(page, *signers, bench::run_on_lent_threads);
    for (auto _ : state) {
        state.PauseTiming();
        sync::CheckedEntries copy = checked;
        if (!v->vault.connection.exec("BEGIN")) std::abort();
        state.ResumeTiming();
        sync::SyncReport report;
        if (!sync::stage_pulled_items(v->vault, page, std::move(copy), report)) std::abort();
        state.PauseTiming();
        if (report.failed != 0 || !v->vault.connection.exec("ROLLBACK")) std::abort();
        state.ResumeTiming();
    }
}

// An entry as the service writes it.
std::string wire_entry(const sync::ItemJson& e) {
    auto q = [](const std::string& text) { return "\"" + text + "\""; };
    auto id = [&](const vault::IdBytes& v) { return q(sync::uuid_text(v)); };
    auto b64 = [&](std::span<const std::uint8_t> v) { return q(vault::base64url_encode(v)); };
    const std::string me = id(account().id);
    return R"({"id":)" + id(e.id) + R"(,"owner":{"type":"user","id":)" + me + R"(},"version":)" +
           std::to_string(e.version) + R"(,"keyEpoch":1,"ciphertext":)" + b64(e.ciphertext) +
           R"(,"authorId":)" + me + R"(,"signature":)" + b64(e.signature) + R"(,"updatedAt":)" +
           q(e.updated_at) +
           R"(,"rekeyPending":false,"accessCount":1,"access":{"granteeType":"user","granteeId":)" + me +
           R"(,"permission":"manage","itemKeyEpoch":1,"granteeKeyEpoch":1,"wrappedKey":)" +
           b64(e.access.wrapped_key) + R"(,"grantedBy":)" + me + R"(,"signature":)" +
           b64(e.access.signature) + "}}";
}

// The change pages of `count` entries, `per_page` a page; page k answers the cursor k * per_page.
std::vector<std::string> change_pages(std::size_t count, std::size_t per_page) {
    const auto& all = entries(count);
    std::vector<std::string> pages;
    for (std::size_t start = 0; start < count; start += per_page) {
        const std::size_t end = std::min(count, start + per_page);
        std::string page = R"({"cursor":)" + std::to_string(end) + R"(,"more":)" +
                           (end < count ? "true" : "false") + R"(,"items":[)";
        for (std::size_t i = start; i < end; ++i) page += (i > start ? "," : "") + wire_entry(all[i]);
        page += R"(],"removed":[],"records":[],"changed":[],"people":[],)"
                R"("backup":{"invitations":[],"keeping":[]},"spaces":[],"groups":[],"everyone":[]})";
        pages.push_back(std::move(page));
    }
    return pages;
}

void pull_changes_then_apply(benchmark::State& state, const vault::ParallelRunner& runner) {
    const auto count = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kPerPage = 100;
    const auto pages = change_pages(count, kPerPage);
    sync::testing::LoopbackServer server([&](const sync::testing::SeenRequest& r) {
        const auto at = r.target.find("cursor=");
        const std::size_t page =
            at == std::string::npos ? pages.size() : std::stoul(r.target.substr(at + 7)) / kPerPage;
        if (page >= pages.size()) return sync::testing::answer(404, R"({"error":"not_found"})");
        return sync::testing::answer(200, pages[page], "Content-Type: application/json\r\n");
    });
    auto client = sync::ServiceClient::create(server.base_url(), "1.2.3");
    if (!client) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        auto made = fresh_vault();
        vault::db::SharedVault shared;
        shared.install(std::move(made->vault));
        state.ResumeTiming();
        sync::SyncReport report;
        if (!sync::pull_changes(shared, sync::PullContext{*client, "token", runner}, report)) std::abort();
        auto applied = shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            if (!sync::apply_server_rows(v, report, runner)) std::abort();
            return {};
        });
        if (!applied || report.applied != count || report.failed != 0) std::abort();
        state.PauseTiming();
        (void)shared.take();
        made.reset();
        state.ResumeTiming();
    }
    state.counters["pages"] = static_cast<double>(pages.size());
}

// The same first pull with the stand-in in the loop: 10,000 items the account uploaded, served by
// the stand-in in pages of 100 with everything a real page carries (people, circles, the
// spare-key lists), then applied. Target with the lent threads: 1,000 ms on 13 cores (15 cores,
// load 9 to 17: 0.85 to 1.3 s, from 2.6 s before the stand-in kept its statements and the client
// its handles; 13 pinned cores at load 10 to 11 with busy loops on two of them: 0.79 to 0.95 s),
// and 2.5 s on two (taskset -c 0,1: 1.37 to 1.64 s at load 8; two quieter cores at load 10: 1.38
// and 1.40 s; but 4.0 to 4.8 s at load 15 to 29, when other work shares those two cores).
void pull_from_the_standin_then_apply(benchmark::State& state, const vault::ParallelRunner& runner) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto started = standin::StandIn::start();
    if (!started) std::abort();
    auto& service = **started;
    auto made = service.create_account("bench@example.com");
    if (!made) std::abort();
    const Account owner{made->id, made->keyset};
    const std::string token = made->device.token;
    bench::upload_owned_items(service, *made, count);
    service.set_page_size(100);
    auto client = sync::ServiceClient::create(service.url(), "1.2.3");
    if (!client) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = fresh_vault(owner);
        vault::db::SharedVault shared;
        shared.install(std::move(fresh->vault));
        state.ResumeTiming();
        sync::SyncReport report;
        if (!sync::pull_changes(shared, sync::PullContext{*client, token, runner}, report)) std::abort();
        auto applied = shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            if (!sync::apply_server_rows(v, report, runner)) std::abort();
            return {};
        });
        if (!applied || report.applied != count || report.failed != 0) std::abort();
        state.PauseTiming();
        (void)shared.take();
        fresh.reset();
        state.ResumeTiming();
    }
}

void BM_PullChangesThenApply(benchmark::State& state) {
    pull_changes_then_apply(state, {});
}
void BM_PullChangesThenApplyThreads(benchmark::State& state) {
    pull_changes_then_apply(state, bench::run_on_lent_threads);
}
void BM_PullChangesFromTheStandInThenApply(benchmark::State& state) {
    pull_from_the_standin_then_apply(state, {});
}
void BM_PullChangesFromTheStandInThenApplyThreads(benchmark::State& state) {
    pull_from_the_standin_then_apply(state, bench::run_on_lent_threads);
}

}  // namespace

BENCHMARK(BM_PullChangesFromTheStandInThenApplyThreads)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PullChangesThenApplyThreads)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PullChangesFromTheStandInThenApply)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PullChangesThenApply)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StageCheckedPageAmongHeldRows)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageThenApply)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StageThenApplyThreads)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
