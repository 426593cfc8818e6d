// Two devices of one account, each with its own data folder, against the stand-in: a change
// saved on one reaches the other's vault through the signals socket, with nothing done there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>

#include "account/device_secrets.hpp"
#include "account_server_fixture.hpp"
#include "command_test_support.hpp"
#include "crash/report_message.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/sync/engine/refused_items.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "session/session.hpp"
#include "startup/sync_start.hpp"
#include "syncing/sync_run.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::syncing::testing {
namespace {

using namespace std::chrono_literals;
using account::testing::wait_until;

// A signed-in copy of the application: its globals with syncing wired as at start-up.
std::unique_ptr<globals::Globals> signed_in_application(std::shared_ptr<account::AccountState> state) {
    auto globals = std::make_unique<globals::Globals>();
    session::start_session(*globals);
    globals->set(session::LastActivity{std::chrono::seconds(1000)});
    globals->set(session::LockPolicy{});
    globals->set(account::Accounts{std::move(state)});
    // Any run that applies changes counts as unsignalled unless a signal or connection asked for it.
    startup::start_syncing(*globals, SyncTiming{20ms, 400ms, 0s});
    return globals;
}

class TwoDevices : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        crash::set_message_sink([this](std::string_view message, std::string_view) {
            std::lock_guard lock(reports_mutex);
            reports.emplace_back(message);
        });
        // Device B: a second device of the account in a data folder of its own.
        set_up_computer(device_b, "desk");
        if (HasFatalFailure()) return;
        state_b = device_b.state;
        a = signed_in_application(state);
        b = signed_in_application(state_b);
        auto held = vault.take();
        auto open_b = device_b.vault.take();
        ASSERT_TRUE(held && open_b);
        session::adopt_account_items(*b, std::move(*open_b));
        session::adopt_account_items(*a, std::move(*held));
    }
    void TearDown() override {
        for (auto* g : {a.get(), b.get()})
            if (g) session::lock_session(*g);
        QCoreApplication::processEvents();
        a.reset();
        b.reset();
        crash::set_message_sink({});
    }
    // Saves `item` on a device as the application does: the save, then a sync asked for. A run
    // already going then runs once more, where the three-second loop alone would take a change
    // saved during a run for one the service refused.
    static ::testing::AssertionResult save_on(globals::Globals& g, const vault::Item& item) {
        auto saved = session::current_session(g).vault->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
        if (!saved) return ::testing::AssertionFailure() << "the save failed: " << saved.error().message();
        request_sync(g);
        return ::testing::AssertionSuccess();
    }
    static bool idle_synced(const globals::Globals& g) {
        return syncing_snapshot(g).status == SyncStatus::Synced && g.get<Syncing>().run == RunState::Idle;
    }
    // Each device's status and run, for a wait that runs out.
    std::string devices() const {
        const auto one = [](const char* name, const globals::Globals& g) {
            return std::string(name) + ": status " + std::to_string(int(syncing_snapshot(g).status)) +
                   ", run " + std::to_string(int(g.get<Syncing>().run));
        };
        std::string out = one("a", *a) + "; " + one("b", *b) + "; " +
                          std::to_string(standin->signal_sockets().size()) + " signal sockets";
        const auto requests = log();
        std::map<std::string, int> counts;
        for (const auto& r : requests) ++counts[r.substr(0, r.find('?'))];
        out += "; " + std::to_string(requests.size()) + " requests:";
        for (const auto& [r, n] : counts) out += " " + r + " x" + std::to_string(n);
        if (!requests.empty()) out += "; the last " + requests.back();
        std::lock_guard lock(reports_mutex);
        for (const auto& r : reports) out += "; reported: " + r;
        return out;
    }

    account::testing::Computer device_b;
    std::shared_ptr<account::AccountState> state_b;
    std::unique_ptr<globals::Globals> a, b;
    mutable std::mutex reports_mutex;
    std::vector<std::string> reports;
};

TEST_F(TwoDevices, AnItemSavedOnOneShowsOnTheOtherWithinMoments) {
    ASSERT_TRUE(wait_until([&] { return idle_synced(*a) && idle_synced(*b); },
                           {"both devices synced and idle", [&] { return devices(); }}));
    ASSERT_TRUE(wait_until([&] { return standin->signal_sockets().size() == 2u; },
                           {"both devices on the signals socket", [&] { return devices(); }}));

    const auto item = testing_support::login_item(9, "Mail", "ana");
    ASSERT_TRUE(save_on(*a, item));
    const auto saved = std::chrono::steady_clock::now();
    const auto on_b = session::current_session(*b).vault;
    const auto arrived = [&] {
        return on_b
            ->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item.id); })
            .has_value();
    };
    ASSERT_TRUE(wait_until(arrived, {"the item on b", [&] { return devices(); }}));
    EXPECT_LT(std::chrono::steady_clock::now() - saved, testing_support::scaled(5s));
    ASSERT_TRUE(
        wait_until([&] { return idle_synced(*b); }, {"b synced and idle", [&] { return devices(); }}));
    std::lock_guard lock(reports_mutex);
    for (const auto& r : reports) EXPECT_NE(r, kUnsignalledMessage);
}

// The service sends an entry that fails its checks (another item's ciphertext) in place of a
// change, then serves the item right; nothing else happens on either device, no signal comes:
// the device that refused the entry asks for it again by itself and takes it within a minute.
TEST_F(TwoDevices, AnEntryRefusedOnAnIdleDeviceIsTakenOnceTheServiceServesItRight) {
    ASSERT_TRUE(wait_until([&] { return idle_synced(*a) && idle_synced(*b); },
                           {"both devices synced and idle", [&] { return devices(); }}));
    auto mail = testing_support::login_item(9, "Mail", "ana");
    const auto bank = testing_support::login_item(10, "Bank", "ana");
    const auto on_b = session::current_session(*b).vault;
    for (const vault::Item* item : std::initializer_list<const vault::Item*>{&mail, &bank})
        ASSERT_TRUE(save_on(*a, *item));
    const auto title_on_b = [&] {
        auto item = on_b->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, mail.id); });
        return item ? std::string(item->title.view()) : std::string();
    };
    ASSERT_TRUE(wait_until([&] { return title_on_b() == "Mail" && idle_synced(*b); },
                           {"the items on b", [&] { return devices(); }}));
    const auto refused_on_b = [&] {
        return on_b->with_slot([&](std::optional<vault::db::OpenVault>& v) {
            if (!v) return false;
            auto marks = sync::read_refused_items(*v);
            return marks && marks->contains(mail.id.bytes);
        });
    };

    standin->hostile("moved_ciphertext");
    mail.title = "Mail 2";
    ASSERT_TRUE(save_on(*a, mail));
    ASSERT_TRUE(wait_until([&] { return refused_on_b() && idle_synced(*b); },
                           {"b refused the entry", [&] { return devices(); }}));
    standin->clear_hostile();
    const auto served = std::chrono::steady_clock::now();
    // Waited for longer than the bound, so that a miss says by how much.
    ASSERT_TRUE(testing_support::wait_until_between([&] { return title_on_b() == "Mail 2"; }, 90s,
                                                    testing_support::run_events,
                                                    {"b took the right entry", [&] { return devices(); }}));
    EXPECT_LT(std::chrono::steady_clock::now() - served, 60s);
    EXPECT_TRUE(wait_until([&] { return !refused_on_b(); }, {"b's mark gone", [&] { return devices(); }}));
}

// A version the device holds served again signed by another person who may write the item, in
// place of the item's next change (a replay, the change hidden behind it), nothing else going on:
// the device refuses it and keeps its copy, then takes the change once the service serves it.
TEST_F(TwoDevices, AHeldVersionReplayedWithAnotherSignerIsRefusedAndTheChangeTakenLater) {
    ASSERT_TRUE(wait_until([&] { return idle_synced(*a) && idle_synced(*b); },
                           {"both devices synced and idle", [&] { return devices(); }}));
    auto mail = testing_support::login_item(9, "Mail", "ana");
    ASSERT_TRUE(save_on(*a, mail));
    const auto on_a = session::current_session(*a).vault;
    const auto on_b = session::current_session(*b).vault;
    const auto title_on_b = [&] {
        auto item = on_b->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, mail.id); });
        return item ? std::string(item->title.view()) : std::string();
    };
    ASSERT_TRUE(wait_until([&] { return title_on_b() == "Mail" && idle_synced(*a) && idle_synced(*b); },
                           {"the item on b", [&] { return devices(); }}));
    const auto held_row = [&] {
        auto row = on_b->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_server_item(v, mail.id); });
        return row ? *row : std::nullopt;
    };
    const auto held = held_row();
    ASSERT_TRUE(held.has_value());

    // C may edit the item, and signs the very version b holds.
    auto c = standin->create_account("cy@example.com", "correct horse 3");
    ASSERT_TRUE(c) << c.error();
    auto client = sync::ServiceClient::create(standin->url(), "test", {});
    ASSERT_TRUE(client);
    ASSERT_TRUE(sync::fetch_user_keys(*on_a, *client, acc.device.token, {c->id}).has_value());
    ASSERT_TRUE(sync::grant_item_access(*on_a, *client, acc.device.token, mail.id.bytes, c->id,
                                        vault::ShareLevel::Edit)
                    .has_value());
    ASSERT_TRUE(wait_until([&] { return idle_synced(*b) && held_row() && held_row()->access_count == 2; },
                           {"b saw the grant", [&] { return devices(); }}));
    const auto granted = held_row();
    const auto signature = vault::sign_item_version(
        c->keyset.signing_key,
        {mail.id.bytes, granted->owner, granted->version, granted->key_epoch, c->id, granted->ciphertext});
    const auto refused_on_b = [&] {
        return on_b->with_slot([&](std::optional<vault::db::OpenVault>& v) {
            if (!v) return false;
            auto marks = sync::read_refused_items(*v);
            return marks && marks->contains(mail.id.bytes);
        });
    };
    standin->hostile("minted_signer", {{"itemId", sync::uuid_text(mail.id.bytes)},
                                       {"entry",
                                        {{"version", granted->version},
                                         {"keyEpoch", granted->key_epoch},
                                         {"ciphertext", vault::base64url_encode(granted->ciphertext)},
                                         {"authorId", sync::uuid_text(c->id)},
                                         {"signature", vault::base64url_encode(signature)}}}});
    mail.title = "Mail 2";
    ASSERT_TRUE(save_on(*a, mail));
    ASSERT_TRUE(wait_until([&] { return refused_on_b() && idle_synced(*b); },
                           {"b refused the replay", [&] { return devices(); }}));
    EXPECT_EQ(title_on_b(), "Mail");
    EXPECT_EQ(held_row(), granted);

    standin->clear_hostile();
    const auto served = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing_support::wait_until_between([&] { return title_on_b() == "Mail 2"; }, 90s,
                                                    testing_support::run_events,
                                                    {"b took the change", [&] { return devices(); }}));
    EXPECT_LT(std::chrono::steady_clock::now() - served, 60s);
    EXPECT_TRUE(wait_until([&] { return !refused_on_b(); }, {"b's mark gone", [&] { return devices(); }}));
}

// A service that keeps to a lie about hundreds of items (entries that never check out on every
// change page, named by its listing, served for each id), the device otherwise idle: it keeps
// asking for them on their own waits, at most fifty a pass, and runs the full listing for them
// once, not at every pass.
TEST_F(TwoDevices, ForgedEntriesThatTheServiceKeepsNamingCostFiftyRequestsAPassAndOneListing) {
    ASSERT_TRUE(wait_until([&] { return idle_synced(*a) && idle_synced(*b); },
                           {"both devices synced and idle", [&] { return devices(); }}));
    const auto mail = testing_support::login_item(9, "Mail", "ana");
    ASSERT_TRUE(save_on(*a, mail));
    const auto on_b = session::current_session(*b).vault;
    ASSERT_TRUE(wait_until(
        [&] {
            return idle_synced(*b) && on_b->with_unlocked([&](vault::db::OpenVault& v) {
                                              return vault::db::read_live_item(v, mail.id);
                                          })
                                          .has_value();
        },
        {"the item on b", [&] { return devices(); }}));
    // Only b asks the service from here on.
    session::lock_session(*a);
    constexpr int kForged = 200;
    standin->hostile("forged_entries", {{"count", kForged}, {"listed", true}});
    standin->reset_requests();
    const auto count = [&](const std::map<std::string, long>& counts, const char* kind) {
        const auto it = counts.find(kind);
        return it == counts.end() ? 0L : it->second;
    };
    request_sync(*b);  // as a signal would
    constexpr long kPasses = 5;
    std::map<std::string, long> counts;
    ASSERT_TRUE(testing_support::wait_until_between(
        [&] {
            counts = standin->request_counts();
            return count(counts, "GET v1/sync") >= kPasses && idle_synced(*b);
        },
        120s, testing_support::run_events, {"b's passes", [&] { return devices(); }}));
    const long passes = count(counts, "GET v1/sync");
    EXPECT_LE(count(counts, "GET v1/items/{id}"), 50 * passes);
    EXPECT_GE(count(counts, "GET v1/items/{id}"), 50);
    EXPECT_EQ(count(counts, "GET v1/sync/manifest"), 1) << devices();
}

// The same on a computer with one core, where the service calls' pool gets the fewest threads and
// each device's signals listener keeps one of them for as long as it listens.
TEST(TwoDevicesOnOneCore, AnItemSavedOnOneShowsOnTheOther) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);
    testing_support::TempFolder dir;
    const std::string log = (dir / "run.log").string();
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl("/proc/self/exe", "desktop_tests",
                "--gtest_filter=TwoDevices.AnItemSavedOnOneShowsOnTheOtherWithinMoments",
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing_support::read_file(log);
}

// Something on the signals socket sends "sync" without pause (here 200 frames a second for two
// seconds): the runs it asks for coalesce, at most one after each quiet gap, and the device
// still follows a change made meanwhile.
TEST_F(TwoDevices, AFloodOfSignalsRunsAtMostOnePassPerQuietGap) {
    ASSERT_TRUE(wait_until([&] { return idle_synced(*a) && idle_synced(*b); }));
    ASSERT_TRUE(wait_until([&] { return standin->signal_sockets().size() == 2u; }));
    constexpr auto kGap = 250ms;
    constexpr auto kFlood = 2000ms;
    auto& services = b->get<Syncing>().services;
    services.timing.quiet_gap = kGap;
    int runs = 0;
    services.start_run = [&runs, real = services.start_run](const RunStart& start) {
        ++runs;
        real(start);
    };
    const auto item = testing_support::login_item(11, "Mail", "ana");
    QElapsedTimer flood;
    flood.start();
    bool saved = false;
    while (flood.elapsed() < kFlood.count()) {
        standin->send_signal_frames(2);
        if (!saved && flood.elapsed() > kFlood.count() / 2) {
            ASSERT_TRUE(save_on(*a, item));
            saved = true;
        }
        // Ten milliseconds between two sends: the flood's own pace, not a wait for anything.
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < 10) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const int flooded = runs;
    EXPECT_LE(flooded, int(kFlood / kGap) + 2);
    EXPECT_GE(flooded, 2) << "the signals still ask for runs";
    const auto on_b = session::current_session(*b).vault;
    ASSERT_TRUE(wait_until([&] {
        return on_b
            ->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item.id); })
            .has_value();
    }));
}

}  // namespace
}  // namespace kestrava::syncing::testing
