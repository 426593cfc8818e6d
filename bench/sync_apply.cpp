// A first pull of one account: 10,000 pulled item entries, each signed and granted to the
// account, staged and then applied into a fresh vault, on the calling thread and with the checks
// and openings spread over the machine's threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/item/item_json.hpp"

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
sync::ItemJson entry(std::size_t n) {
    const Account& a = account();
    vault::Login login;
    login.username = "user";
    login.password = "correct horse battery staple";
    vault::Item item = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000);
    item.title = "Item";
    auto key = vault::random_key();
    auto text = vault::item_to_json(item);
    if (!key || !text) std::abort();
    const vault::ItemKey item_key{*key, 1};
    auto sealed =
        vault::seal_item(item_key, item.id.bytes, 1,
                         std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    const vault::Grantee self{vault::GranteeKind::User, a.id};
    auto wrapped = vault::wrap_item_key(item_key, item.id.bytes, self, 1,
                                        vault::x25519_public_key(a.keyset.encryption_key));
    if (!sealed || !wrapped) std::abort();
    sync::ItemJson e;
    e.id = item.id.bytes;
    e.owner = {"user", a.id, false};
    e.version = 1;
    e.key_epoch = 1;
    e.ciphertext = *sealed;
    e.author_id = a.id;
    const auto sig = vault::sign_item_version(
        a.keyset.signing_key, {e.id, vault::Owner{vault::MemberKind::User, a.id}, 1, 1, a.id, e.ciphertext});
    e.signature.assign(sig.begin(), sig.end());
    e.updated_at = "2024-01-0" + std::to_string(1 + n % 9) + "T00:00:00Z";
    e.access.grantee_type = "user";
    e.access.permission = "manage";
    e.access.item_key_epoch = 1;
    e.access.grantee_key_epoch = 1;
    e.access.wrapped_key = *wrapped;
    e.access.granted_by = a.id;
    const auto grant = vault::sign_item_access(
        a.keyset.signing_key, {e.id, self, vault::ShareLevel::Manage, 1, 1, e.access.wrapped_key, a.id});
    e.access.signature.assign(grant.begin(), grant.end());
    return e;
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

std::unique_ptr<FreshVault> fresh_vault() {
    const Account& a = account();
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

void spread(std::size_t count, const std::function<void(std::size_t)>& task) {
    const std::size_t n = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < count; i += n) task(i);
        });
    for (auto& th : threads) th.join();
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

void BM_StageThenApply(benchmark::State& state) {
    stage_then_apply(state, {});
}
void BM_StageThenApplyThreads(benchmark::State& state) {
    stage_then_apply(state, spread);
}

}  // namespace

BENCHMARK(BM_StageThenApply)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StageThenApplyThreads)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
