// The memory of a computer following a busy account through the local service stand-in: the
// account's other device A edits its items one at a time (each edit pushed by A's own sync
// pass), and after each edit this computer, B (the session, an offscreen command window and the
// sync runs wired as at start-up), runs the sync run a signal would ask for and shows the
// change. After 100 edits to warm up, the resident size (VmRSS, nothing trimmed, as the program
// itself would stand) and the heap in use (mallinfo2, every arena) are read, then again after
// 1,000 more edits, and the resident size once more after malloc_trim(0). Counters: the heaps and
// resident sizes in KiB, the growth per followed edit in bytes of each, and the resident growth
// in percent. The target: the resident size after the 1,000 edits within 10% of the size before
// them, without trimming.
//
// Measured (Release, 15 cores at load 8): 20,000 items edited once each, resident 500 MiB before
// and 491 MiB after (-1.8%), 259 MiB once trimmed, the heap in use 198 to 201 MiB (2.8 KB per
// edit); 2,000 items, the same 2.8 KB of heap per edit of a new item and 0.3 KB going round 10
// items, resident flat (112 MiB; 95 MiB trimmed). In this process the resident size does not
// grow: the free memory the allocator kept from the first pull already holds what following
// takes, so the program's 29 KB per change is not reproduced here. The heap in use grew with the
// number of different items edited: each edit brings the site's icon fetched again, the same
// bytes under a new time, and the window kept one image (its bytes, then its pixels once drawn)
// per item edited. With the images of a site shared whatever the fetch time: 2,000 items, 0.5 KB
// of heap per edit of a new item (2.8 KB before), 0.4 KB going round 10 items; resident flat.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "account/account_state.hpp"
#include "account/device_secrets.hpp"
#include "command_view/command_window.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"
#include "shell/shell_state.hpp"
#include "startup/sync_start.hpp"
#include "syncing/syncing.hpp"

namespace {

using namespace kestrava;
using namespace std::chrono_literals;

// A fresh unlocked vault of `a` at `path`.
vault::db::OpenVault new_vault(const std::filesystem::path& path, const standin::TestAccount& a) {
    if (!vault::db::create_vault_file(path)) std::abort();
    vault::Keyset keyset = a.keyset;
    auto open = vault::db::create_vault_schema(path, standin::account_row(a), keyset);
    if (!open) std::abort();
    return std::move(*open);
}

// A 1x1 PNG followed by padding (which readers stop before) to the 2 KiB of a common site icon.
const std::vector<std::uint8_t>& icon_png() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> png = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
            0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
            0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50, 0x0f, 0x00, 0x04, 0x85, 0x01, 0x80, 0x84, 0xa9,
            0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        png.resize(2048, 0);
        return png;
    }();
    return bytes;
}

// Logins on 300 sites, each with the site's icon as the background fetcher leaves it.
vault::Item login_item(int n) {
    vault::Login login;
    const std::string site = "site" + std::to_string(n % 300) + ".example.com";
    login.username = vault::SecretString("user" + std::to_string(n) + "@example.com");
    login.password = vault::SecretString("pw-" + std::to_string(n));
    login.urls.push_back(vault::SecretString("https://" + site + "/"));
    vault::Item item = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000 + n);
    item.title = vault::SecretString("Item " + std::to_string(n));
    item.site_icon =
        vault::SiteIcon{site, "image/png", icon_png(), std::nullopt, 1700000000000, std::nullopt};
    return item;
}

double status_kib(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name + ":")) return std::strtod(line.c_str() + name.size() + 1, nullptr);
    return 0;
}

// The heap in use, every arena's; what is free but kept is not counted.
double heap_kib() {
    return double(::mallinfo2().uordblks) / 1024.0;
}

// Runs the main thread's events until `done` or 30 s.
template <typename Done>
bool follow_until(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void BM_FollowMemory(benchmark::State& s) {
    const int count = static_cast<int>(s.range(0));
    // The edits go round this many of the items: every edit a new item, or the same few again.
    const int edited = static_cast<int>(s.range(1));
    constexpr int kWarmUp = 100;
    constexpr int kEdits = 1000;
    char pattern[] = "/tmp/kestrava-bench-follow-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    for (auto _ : s) {
        auto started = standin::StandIn::start();
        if (!started) {
            s.SkipWithError("the stand-in does not start");
            return;
        }
        auto service = std::move(*started);
        auto made = service->create_account("follow@example.com", "correct horse 1");
        if (!made) std::abort();
        const standin::TestAccount a = std::move(*made);
        auto client_a = sync::ServiceClient::create(service->url(), "bench");
        if (!client_a) std::abort();

        // A: its own vault with every item, pushed.
        vault::db::SharedVault vault_a;
        vault_a.install(new_vault(dir / "a.sqlite", a));
        std::vector<vault::Item> items;
        for (int n = 0; n < count; ++n) items.push_back(login_item(n));
        (void)vault_a.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            for (const auto& item : items)
                if (auto saved = vault::db::save_item(v, item); !saved) return saved;
            return {};
        });
        const auto push_a = [&] {
            auto r =
                sync::run_sync_pass(vault_a, sync::PushContext{*client_a, a.device.token, a.identity_epoch});
            if (!r) std::abort();
        };
        push_a();

        // B: a second device of the account, in a data folder of its own.
        auto device = service->sign_in_device(a, "desk");
        if (!device) std::abort();
        standin::TestAccount b = a;
        b.device = std::move(*device);
        const std::filesystem::path data = dir / "b";
        std::filesystem::create_directories(data);
        platform::FakeDeviceKeys device_keys;
        platform::FakeEnclaveKeys enclave;
        account::ServiceSetup setup;
        setup.client = *sync::ServiceClient::create(service->url(), "bench");
        auto state = std::make_shared<account::AccountState>(data, settings::PasswordEvery::TwoWeeks, enclave,
                                                             device_keys, nullptr, std::move(setup));
        auto b_vault = new_vault(state->vault_path, b);
        const vault::Key seed = b.device.key.seed();
        if (!account::save_device_secrets(state->device_secrets,
                                          std::span<const std::uint8_t, 16>(b.account_key.data(), 16),
                                          std::span<const std::uint8_t, 32>(seed.data(), 32), std::nullopt))
            std::abort();

        auto globals = std::make_unique<globals::Globals>();
        session::start_session(*globals);
        globals->set(session::LastActivity{std::chrono::seconds(1000)});
        globals->set(session::LockPolicy{});
        globals->set(account::Accounts{state});
        globals->set(shell::Pinned{false});
        startup::start_syncing(*globals, syncing::SyncTiming{});
        globals->get<syncing::Syncing>().services.start_listener = nullptr;
        auto window = std::make_unique<command_view::CommandWindow>(*globals);
        window->resize(800, 540);
        window->show();
        session::adopt_account_items(*globals, std::move(b_vault));
        const auto idle = [&] {
            const auto& sync = globals->get<syncing::Syncing>();
            return sync.run == syncing::RunState::Idle && sync.view.status == syncing::SyncStatus::Synced &&
                   window->state().list.snapshot_rest == nullptr;
        };
        if (!follow_until(idle)) {
            s.SkipWithError("the first sync did not end");
            return;
        }

        auto shared_b = session::current_session(*globals).vault;
        int edit = 0;
        const auto follow_one = [&] {
            vault::Item& item = items[std::size_t(edit % edited)];
            item.title = vault::SecretString("Item " + std::to_string(edit % edited) + " edit " +
                                             std::to_string(edit));
            item.updated_at += 1000;
            // The edit comes with the site's icon fetched again, as the other device's form and
            // fetcher leave it.
            item.site_icon->fetched_at = item.updated_at;
            (void)vault_a.with_unlocked(
                [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
            push_a();
            syncing::request_sync(*globals);
            const std::string title(item.title.view());
            const auto arrived = [&] {
                auto read = shared_b->with_unlocked(
                    [&](vault::db::OpenVault& v) { return vault::db::read_item(v, item.id); });
                return read && read->title.view() == title && idle();
            };
            if (!follow_until(arrived)) std::abort();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            ++edit;
        };
        for (int i = 0; i < kWarmUp; ++i) follow_one();
        // Nothing trimmed in between: the resident size as the program would stand.
        const double rss_before = status_kib("VmRSS");
        const double heap_before = heap_kib();
        for (int i = 0; i < kEdits; ++i) follow_one();
        const double rss_after = status_kib("VmRSS");
        const double heap_after = heap_kib();
        ::malloc_trim(0);
        const double rss_trimmed = status_kib("VmRSS");
        s.counters["heap_before_kib"] = heap_before;
        s.counters["heap_after_kib"] = heap_after;
        s.counters["rss_before_kib"] = rss_before;
        s.counters["rss_after_kib"] = rss_after;
        s.counters["rss_trimmed_kib"] = rss_trimmed;
        s.counters["heap_growth_per_edit_bytes"] = (heap_after - heap_before) * 1024.0 / kEdits;
        s.counters["rss_growth_per_edit_bytes"] = (rss_after - rss_before) * 1024.0 / kEdits;
        s.counters["rss_growth_pct"] = (rss_after / rss_before - 1.0) * 100.0;

        session::lock_session(*globals);
        QCoreApplication::processEvents();
        window.reset();
        globals.reset();
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_FollowMemory)
    ->Args({2'000, 2'000})
    ->Args({2'000, 10})
    ->Args({20'000, 20'000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // The sync runs' pool outlives the application object otherwise.
        settings::stores::api_pool().waitForDone();
    }
    return 0;
}
