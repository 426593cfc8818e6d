// Opening the item form lists and opens every live item for the known hashtags and e-mail
// suggestions; on a vault of 10,000 items it must stay under 100 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "command/form/form_state.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace {

using namespace kestrava;

// Builds a vault of `count` logins at `path` and returns it already unlocked. If a step before the
// items fails, the holder comes back with no vault installed.
std::shared_ptr<vault::db::SharedVault> vault_of(std::size_t count, const std::filesystem::path& path) {
    using namespace vault::db;
    // Clears what an interrupted run left at this fixed path, so each run starts from a new file.
    std::filesystem::remove(path);
    AccountRow account;
    account.id[0] = 1;
    account.email = "bench@example.com";
    // No password is derived here: the state is unlocked below with a freshly generated keyset, so
    // the KDF costs stay minimal and the keyset ciphertext is filler.
    account.kdf_memory_kib = 8;
    account.kdf_iterations = 1;
    account.kdf_parallelism = 1;
    account.keyset_version = 1;
    account.keyset_ciphertext.assign(113, 0x22);
    auto shared = std::make_shared<SharedVault>();
    if (!create_vault_file(path)) return shared;
    auto c = open_vault_connection(path);
    if (!c || !write_new_vault(*c, account)) return shared;
    auto v = open_vault_database(path);
    auto keyset = vault::generate_keyset();
    if (!v || !keyset) return shared;
    // Takes the place of a password unlock, and has to come before save_items, which writes
    // through this open vault.
    v->state = make_unlocked_state(std::move(*keyset), account.id);
    std::vector<vault::Item> items;
    for (std::size_t i = 0; i < count; ++i) {
        vault::Login login;
        // User names repeat after 300 items (item 300 has user0 again), so 10,000 items give 300
        // distinct addresses to suggest.
        login.username = vault::SecretString("user" + std::to_string(i % 300) + "@example.com");
        login.password = vault::SecretString("password-" + std::to_string(i));
        login.urls.push_back(vault::SecretString("https://site" + std::to_string(i) + ".example"));
        vault::Item item =
            vault::new_item(std::move(login), 1'750'000'000'000 + static_cast<std::int64_t>(i));
        item.title = vault::SecretString("Site " + std::to_string(i));
        // 40 distinct tags, each on 250 of 10,000 items: collecting the known hashtags has to drop
        // many duplicates.
        item.tags.push_back(vault::SecretString("tag" + std::to_string(i % 40)));
        items.push_back(std::move(item));
    }
    (void)save_items(*v, items, std::nullopt);
    shared->install(std::move(*v));
    return shared;
}

void BM_OpenFormOnLargeVault(benchmark::State& bench) {
    // The vault is built before the loop, so its cost stays out of the measured time.
    const auto path = std::filesystem::temp_directory_path() / "kestrava-bench-form.sqlite";
    auto shared = vault_of(10'000, path);
    command::form::FormServices services;
    services.vault = shared;
    services.draft_context = {"US", true};
    for (auto _ : bench) {
        auto form = command::form::open_new_item_form(vault::kKindLogin, false, services);
        benchmark::DoNotOptimize(form->email_suggestions.size());
    }
    (void)shared->take();
    // The vault is taken out of its holder first, so the file is not removed while the holder
    // still has it.
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenFormOnLargeVault)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
