// The background icon fetcher over fake vault jobs, a fake per-site fetch and a fake clock.
#include "icons/icon_fetcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrava::icons {
namespace {

using vault::ItemId;
using vault::SiteIcon;
using vault::db::VaultError;
using vault::db::VaultResult;
using vault::icons::CounterPair;
using vault::icons::IconPlan;
using vault::icons::StoredIcons;

SiteIcon icon_of(const std::string& site) {
    return SiteIcon{site, "image/png", {1}, {}, 1, 2};
}

ItemId id_of(std::uint8_t seed) {
    ItemId id;
    id.bytes.fill(seed);
    return id;
}

std::vector<std::string> sites_named(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("s" + std::to_string(100 + i) + ".example");
    return out;
}

// Records every request and leaves its completion to the test.
struct FakeWorld {
    VaultHandle open = std::make_shared<vault::db::SharedVault>();
    std::uint64_t revision = 1;
    std::vector<Done<VaultResult<IconPlan>>> finds;
    std::vector<vault::icons::IconLook> looks;  // what each look was asked for, in order
    std::vector<Done<VaultResult<CounterPair>>> saves;
    struct Store {
        std::vector<SiteIcon> icons;
        std::vector<ItemId> ids;
        Done<VaultResult<StoredIcons>> done;
    };
    std::vector<Store> stores;
    std::vector<std::pair<std::string, Done<SiteFetch>>> fetches;  // in start order
    std::chrono::steady_clock::time_point now{};
    // With timers (`after`): each (due time, function), run by `advance`.
    bool timers = false;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> due;
    std::vector<std::string> log;
    std::vector<std::optional<IconProgressPair>> progress;
    std::shared_ptr<Fetcher> fetcher;

    explicit FakeWorld(bool with_timers = false) : timers(with_timers) {
        FetcherServices s;
        s.open_vault = [this] { return open; };
        s.revision = [this] { return revision; };
        s.find_missing_icons = [this](VaultHandle, vault::icons::IconLook look, auto done) {
            looks.push_back(std::move(look));
            finds.push_back(std::move(done));
        };
        s.save_icon_updates = [this](VaultHandle, std::vector<vault::Item>, auto done) {
            saves.push_back(std::move(done));
        };
        s.store_site_icons = [this](VaultHandle, std::vector<SiteIcon> icons, std::vector<ItemId> ids,
                                    auto done) {
            stores.push_back({std::move(icons), std::move(ids), std::move(done)});
        };
        s.fetch = [this](std::string site, auto done) {
            fetches.emplace_back(std::move(site), std::move(done));
        };
        s.now = [this] { return now; };
        if (timers) {
            s.after = [this](std::chrono::milliseconds delay, std::function<void()> run) {
                due.emplace_back(now + delay, std::move(run));
            };
        }
        s.log = [this](std::string_view line) { log.emplace_back(line); };
        s.progress_changed = [this](std::optional<IconProgressPair> p) { progress.push_back(p); };
        fetcher = Fetcher::create(std::move(s));
    }

    // Answers the oldest unanswered look with a plan fetching `sites` (items waiting by index).
    void answer_look(std::vector<std::string> sites, std::vector<vault::Item> updates = {},
                     std::size_t site_count = 0) {
        ASSERT_FALSE(finds.empty());
        looks.erase(looks.begin());
        IconPlan plan;
        plan.updates = std::move(updates);
        plan.site_count = site_count;
        for (std::size_t i = 0; i < sites.size(); ++i)
            plan.waiting[sites[i]].push_back(id_of(std::uint8_t(i)));
        plan.sites = std::move(sites);
        auto done = std::move(finds.front());
        finds.erase(finds.begin());
        done(std::move(plan));
    }
    // Answers the oldest look as a vault whose sites, in order of need, are `vault_sites` gives
    // it: the first sites the look may plan that the run has not tried, and the count of all.
    void answer_look_over(const std::vector<std::string>& vault_sites) {
        ASSERT_FALSE(looks.empty());
        const vault::icons::IconLook& look = looks.front();
        std::vector<std::string> chunk;
        std::size_t count = 0;
        for (const auto& site : vault_sites) {
            if (look.tried && look.tried(site)) continue;
            ++count;
            if (chunk.size() < look.max_sites) chunk.push_back(site);
        }
        answer_look(std::move(chunk), {}, count);
    }
    enum class Answer { None, Icon, Offline };
    // Answers the fetch of `site` (started and unanswered): an icon, none, or the network down.
    void answer_fetch(const std::string& site, bool with_icon) {
        answer(site, with_icon ? Answer::Icon : Answer::None);
    }
    void answer(const std::string& site, Answer a) {
        auto it = std::find_if(fetches.begin(), fetches.end(),
                               [&](auto& f) { return f.first == site && f.second; });
        ASSERT_NE(it, fetches.end()) << site;
        auto done = std::exchange(it->second, nullptr);
        done(
            SiteFetch{a == Answer::Icon ? std::optional(icon_of(site)) : std::nullopt, a == Answer::Offline});
    }
    std::vector<std::string> unanswered() const {
        std::vector<std::string> out;
        for (const auto& [site, done] : fetches) {
            if (done) out.push_back(site);
        }
        return out;
    }
    // Moves the clock on by `d`, running the timers that fall due, in order.
    void advance(std::chrono::milliseconds d) {
        const auto end = now + d;
        for (;;) {
            auto next =
                std::min_element(due.begin(), due.end(), [](auto& a, auto& b) { return a.first < b.first; });
            if (next == due.end() || next->first > end) break;
            now = std::max(now, next->first);
            auto run = std::move(next->second);
            due.erase(next);
            run();
        }
        now = end;
    }
    std::size_t fetches_started() const { return fetches.size(); }
    // Completes the oldest store as written from revision `before` to `after`.
    void finish_store(std::uint64_t before, std::uint64_t after) {
        ASSERT_FALSE(stores.empty());
        auto store = std::move(stores.front());
        stores.erase(stores.begin());
        StoredIcons out;
        for (const auto& i : store.icons) out.sites.push_back(i.site);
        out.counters = {before, after};
        store.done(std::move(out));
    }
    void publish(std::uint64_t rev) {
        revision = rev;
        fetcher->icons_on_vault_change();
    }
    void lock() {
        open = nullptr;
        fetcher->icons_on_vault_change();
    }
    void unlock(std::uint64_t rev) {
        open = std::make_shared<vault::db::SharedVault>();
        publish(rev);
    }
};

TEST(IconFetcher, SixteenWorkersPerBatchAndTheSeventeenthSiteWaitsForOne) {
    FakeWorld w;
    w.publish(5);
    ASSERT_EQ(w.finds.size(), 1u);
    const auto sites = sites_named(20);
    w.answer_look(sites);
    EXPECT_EQ(w.fetches_started(), 16u);
    w.answer_fetch(sites[7], false);
    ASSERT_EQ(w.fetches_started(), 17u);
    EXPECT_EQ(w.fetches.back().first, sites[16]);
    for (std::size_t i = 0; i < 20; ++i) {
        if (i != 7) w.answer_fetch(sites[i], false);
    }
    EXPECT_EQ(w.fetches_started(), 20u);
    EXPECT_TRUE(w.stores.empty());  // nothing came with an icon
    EXPECT_EQ(w.finds.size(), 1u);  // a batch's end asks for a look
}

TEST(IconFetcher, ProgressCountsAnsweredSitesAndIsNoneWhenIdle) {
    FakeWorld w;
    w.publish(5);
    EXPECT_EQ(w.fetcher->progress(), IconProgressPair(0, 0));
    w.answer_look({"a.example", "b.example", "c.example"});
    EXPECT_EQ(w.fetcher->progress(), IconProgressPair(0, 3));
    w.answer_fetch("b.example", false);
    EXPECT_EQ(w.fetcher->progress(), IconProgressPair(1, 3));
    w.answer_fetch("a.example", false);
    w.answer_fetch("c.example", false);
    w.answer_look({});  // the look that the batch's end asked for
    EXPECT_EQ(w.fetcher->progress(), std::nullopt);
    EXPECT_EQ(w.progress.back(), std::nullopt);

    w.publish(6);
    w.answer_look({"d.example", "e.example"});
    EXPECT_EQ(w.fetcher->progress(), IconProgressPair(0, 2));
    // Every published value differs from the one before it.
    for (std::size_t i = 1; i < w.progress.size(); ++i) EXPECT_NE(w.progress[i], w.progress[i - 1]);
}

TEST(IconFetcher, ItsOwnStoreStartsNoLookButAForeignSaveDoes) {
    FakeWorld w;
    w.publish(5);
    w.answer_look({"a.example"});
    w.answer_fetch("a.example", true);
    ASSERT_EQ(w.stores.size(), 1u);  // the channel closed: the last flush
    EXPECT_EQ(w.stores[0].ids, std::vector<ItemId>{id_of(0)});
    w.publish(9);  // the store's rows arrive while it is in flight
    EXPECT_TRUE(w.finds.empty());
    w.finish_store(5, 9);
    EXPECT_EQ(w.fetcher->seen_revision(), 9u);
    ASSERT_EQ(w.finds.size(), 1u);  // the batch's end asks for one look
    w.answer_look({});
    w.publish(9);
    EXPECT_TRUE(w.finds.empty());

    // An item saved in a window: a look at once.
    w.publish(10);
    EXPECT_EQ(w.finds.size(), 1u);
    w.answer_look({"b.example"});
    w.answer_fetch("b.example", true);
    ASSERT_EQ(w.stores.size(), 1u);
    // An item saved in a window before the icon write got the lock: the look waits for the
    // write's end, and the write's own revision does not hide the save.
    w.publish(11);
    EXPECT_TRUE(w.finds.empty());
    w.finish_store(11, 12);
    EXPECT_EQ(w.finds.size(), 1u);
    EXPECT_EQ(w.fetcher->seen_revision(), 11u);
}

TEST(IconFetcher, RequestsDuringALookGiveExactlyOneMore) {
    FakeWorld w;
    w.publish(5);
    ASSERT_EQ(w.finds.size(), 1u);
    w.fetcher->start_icon_lookup();
    w.publish(6);
    EXPECT_EQ(w.finds.size(), 1u);
    w.answer_look({});
    EXPECT_EQ(w.finds.size(), 1u);
    w.answer_look({});
    EXPECT_TRUE(w.finds.empty());
    EXPECT_FALSE(w.fetcher->running());
    EXPECT_EQ(w.fetcher->progress(), std::nullopt);
}

// Site names are item text: the lock forgets every site tried, settled or not, so nothing of
// them outlives it; the first look after unlocking tries them all again.
TEST(IconFetcher, LockingMidBatchStoresNothingAndForgetsEverySite) {
    FakeWorld w;
    w.publish(5);
    w.answer_look({"none.example", "held.example", "late.example"});
    w.answer_fetch("none.example", false);
    w.answer_fetch("held.example", true);  // held: not yet 3 s, the channel still open
    EXPECT_TRUE(w.stores.empty());
    EXPECT_TRUE(w.fetcher->attempted("none.example"));
    w.lock();
    for (const char* site : {"none.example", "held.example", "late.example"})
        EXPECT_FALSE(w.fetcher->attempted(site)) << site << " is forgotten at the lock";
    w.answer_fetch("late.example", true);
    EXPECT_TRUE(w.stores.empty());
    for (const char* site : {"none.example", "held.example", "late.example"})
        EXPECT_FALSE(w.fetcher->attempted(site)) << site << " after the batch ended";
    EXPECT_EQ(w.fetcher->progress(), std::nullopt);
    EXPECT_EQ(w.fetcher->seen_revision(), std::nullopt);

    w.unlock(5);  // the same revision as before locking still looks
    ASSERT_EQ(w.finds.size(), 1u);
    const std::size_t before = w.fetches_started();
    w.answer_look({"none.example", "held.example", "late.example"});
    ASSERT_EQ(w.fetches_started(), before + 3);
    EXPECT_EQ(w.fetches[before].first, "none.example");
    EXPECT_EQ(w.fetches[before + 1].first, "held.example");
    EXPECT_EQ(w.fetches[before + 2].first, "late.example");
}

// A lock between batches forgets the sites too, also while a store of the fetcher is in flight.
TEST(IconFetcher, ALockWithAStoreInFlightForgetsTheSites) {
    FakeWorld w;
    w.publish(5);
    w.answer_look({"a.example"});
    w.answer_fetch("a.example", true);
    ASSERT_EQ(w.stores.size(), 1u);
    ASSERT_TRUE(w.fetcher->attempted("a.example"));
    w.lock();
    EXPECT_FALSE(w.fetcher->attempted("a.example"));
    w.finish_store(5, 6);
    EXPECT_FALSE(w.fetcher->attempted("a.example"));
}

TEST(IconFetcher, ResultsAreStoredInGroupsByCountOrAge) {
    struct Case {
        const char* name;
        std::size_t sites;
        std::chrono::milliseconds step;  // clock advance before each answer
        std::vector<std::size_t> group_sizes;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"within 3 s: one group at the close", 10, milliseconds(250), {10}},
        {"2.9 s is not old enough", 2, milliseconds(2900), {2}},
        {"3 s since the last flush", 3, milliseconds(1500), {2, 1}},
        {"48 held", 50, milliseconds(0), {48, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld w;
        w.publish(5);
        const auto sites = sites_named(c.sites);
        w.answer_look(sites);
        std::vector<std::size_t> groups;
        std::uint64_t rev = 5;
        for (const auto& site : sites) {
            w.now += c.step;
            w.answer_fetch(site, true);
            while (!w.stores.empty()) {
                groups.push_back(w.stores.front().icons.size());
                w.finish_store(rev, rev + 1);
                ++rev;
            }
        }
        EXPECT_EQ(groups, c.group_sizes);
    }
}

TEST(IconFetcher, FailuresAreLoggedAndLeaveTheSeenRevision) {
    FakeWorld w;
    w.publish(5);
    auto done = std::move(w.finds.front());
    w.finds.clear();
    done(std::unexpected(VaultError(VaultError::Locked)));
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0], "kestrava: could not look for missing icons: the vault is locked");

    w.publish(6);
    vault::Item changed;
    w.answer_look({"a.example"}, {changed});
    ASSERT_EQ(w.saves.size(), 1u);
    w.saves[0](std::unexpected(VaultError::database("disk I/O error")));
    EXPECT_EQ(w.log.back(), "kestrava: could not copy the sites' icons: disk I/O error");
    EXPECT_EQ(w.fetcher->seen_revision(), 6u);

    w.answer_fetch("a.example", true);
    ASSERT_EQ(w.stores.size(), 1u);
    w.stores[0].done(std::unexpected(VaultError::database("database is locked")));
    EXPECT_EQ(w.log.back(), "kestrava: could not keep the sites' icons: database is locked");
    EXPECT_EQ(w.fetcher->seen_revision(), 6u);
    EXPECT_TRUE(w.fetcher->attempted("a.example"));
}

}  // namespace
}  // namespace kestrava::icons

namespace kestrava::icons {
namespace {

TEST(IconFetcher, AnswersThatFindTheNetworkDownStopTheBatchUntilThePauseEnds) {
    FakeWorld w(true);
    w.publish(5);
    const auto sites = sites_named(40);
    w.answer_look(sites);
    ASSERT_EQ(w.fetches_started(), 16u);
    // A site without an icon while the network worked counts as tried, as always.
    w.answer(sites[0], FakeWorld::Answer::None);
    ASSERT_EQ(w.fetches_started(), 17u);
    // Three in a row, then one that reached the network: the count starts again.
    for (std::size_t i = 1; i <= 3; ++i) w.answer(sites[i], FakeWorld::Answer::Offline);
    w.answer(sites[4], FakeWorld::Answer::Icon);
    ASSERT_EQ(w.fetches_started(), 21u);
    // Four in a row: no further site starts; those under way still answer.
    for (std::size_t i = 5; i <= 8; ++i) w.answer(sites[i], FakeWorld::Answer::Offline);
    const std::size_t started = w.fetches_started();
    EXPECT_EQ(started, 24u);
    for (const auto& site : w.unanswered()) w.answer(site, FakeWorld::Answer::Offline);
    EXPECT_EQ(w.fetches_started(), started);
    ASSERT_EQ(w.stores.size(), 1u);  // the one icon, at the close
    w.finish_store(5, 6);
    EXPECT_TRUE(w.fetcher->offline_pause());

    // What met the network down, and what never started, is not counted as tried.
    EXPECT_TRUE(w.fetcher->attempted(sites[0]));
    EXPECT_TRUE(w.fetcher->attempted(sites[4]));
    for (std::size_t i : {1u, 5u, 20u, 23u, 24u, 39u}) EXPECT_FALSE(w.fetcher->attempted(sites[i])) << i;

    // The look the batch's end asks for fetches nothing while the pause lasts, nor does a
    // change made meanwhile.
    ASSERT_EQ(w.finds.size(), 1u);
    w.answer_look(sites);
    w.publish(7);
    w.answer_look(sites);
    EXPECT_EQ(w.fetches_started(), started);
    EXPECT_FALSE(w.fetcher->attempted(sites[5]));
    EXPECT_EQ(w.fetcher->progress(), std::nullopt);

    // The pause's end brings a look of its own, and its batch tries those sites again.
    w.advance(kOfflinePause - std::chrono::seconds(1));
    EXPECT_TRUE(w.finds.empty());
    w.advance(std::chrono::seconds(1));
    ASSERT_EQ(w.finds.size(), 1u);
    EXPECT_FALSE(w.fetcher->offline_pause());
    w.answer_look(sites);
    ASSERT_EQ(w.fetches_started(), started + 16);
    EXPECT_EQ(w.fetches[started].first, sites[1]);
}

TEST(IconFetcher, ProgressBetweenBusyAndIdleIsPublishedAtMostFourTimesASecond) {
    FakeWorld w(true);
    w.publish(5);
    ASSERT_EQ(w.progress.size(), 1u);  // busy: at once
    EXPECT_EQ(w.progress.back(), IconProgressPair(0, 0));
    const auto sites = sites_named(10);
    w.answer_look(sites);
    // Within 250 ms of the last publication the counts wait for one timer.
    for (std::size_t i = 0; i < 5; ++i) {
        w.advance(std::chrono::milliseconds(20));
        w.answer_fetch(sites[i], false);
    }
    EXPECT_EQ(w.progress.size(), 1u);
    ASSERT_EQ(w.due.size(), 1u);
    w.advance(std::chrono::milliseconds(250));
    ASSERT_EQ(w.progress.size(), 2u);
    EXPECT_EQ(w.progress.back(), IconProgressPair(5, 10));
    EXPECT_TRUE(w.due.empty());
    // Later than that, a count shows at once.
    w.advance(std::chrono::milliseconds(300));
    w.answer_fetch(sites[5], false);
    EXPECT_EQ(w.progress.back(), IconProgressPair(6, 10));
    // Idle shows at once too, with no stale count after it.
    w.advance(std::chrono::milliseconds(10));
    for (std::size_t i = 6; i < 10; ++i) w.answer_fetch(sites[i], false);
    w.answer_look({});
    EXPECT_EQ(w.progress.back(), std::nullopt);
    w.advance(std::chrono::seconds(1));
    EXPECT_EQ(w.progress.back(), std::nullopt);
    EXPECT_EQ(w.fetcher->progress(), std::nullopt);
}

}  // namespace
}  // namespace kestrava::icons

namespace kestrava::icons {
namespace {

// Sites "c0000.example" on, in order of need.
std::vector<std::string> vault_of(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string number = std::to_string(i);
        out.push_back("c" + std::string(4 - number.size(), '0') + number + ".example");
    }
    return out;
}

// Answers every fetch under way (none with an icon), the oldest first, and each look the batches'
// ends ask for as `vault_sites` gives it, until the fetcher is idle. Returns the sites in the
// order their fetches started; checks on the way that no look plans more than a chunk less what
// is still unanswered, and that the progress counts every site of the vault not yet tried.
std::vector<std::string> run_until_idle(FakeWorld& w, const std::vector<std::string>& vault_sites,
                                        std::size_t first_started = 0) {
    for (int guard = 0; guard < 100000; ++guard) {
        if (!w.looks.empty()) {
            const std::size_t unanswered = w.unanswered().size();
            EXPECT_LE(w.looks.front().max_sites + unanswered, kLookSites);
            w.answer_look_over(vault_sites);
            continue;
        }
        const auto open = w.unanswered();
        if (open.empty()) break;
        w.answer_fetch(open.front(), false);
    }
    std::vector<std::string> started;
    for (std::size_t i = first_started; i < w.fetches.size(); ++i) started.push_back(w.fetches[i].first);
    return started;
}

// A vault of more sites than one look plans is fetched a chunk at a time: every site once, in the
// order of need, at most 16 at a time, and the progress counts all of the vault's sites.
TEST(IconFetcherChunks, EverySiteOfAVaultLargerThanAChunkIsFetchedOnceInOrder) {
    const std::size_t cases[] = {kLookSites - 1, kLookSites, kLookSites + 1, 2 * kLookSites + 88};
    for (const std::size_t n : cases) {
        SCOPED_TRACE(n);
        FakeWorld w;
        const auto sites = vault_of(n);
        w.publish(5);
        ASSERT_EQ(w.looks.size(), 1u);
        EXPECT_EQ(w.looks[0].max_sites, kLookSites);
        w.answer_look_over(sites);
        EXPECT_EQ(w.fetches_started(), kFetchWorkers);
        EXPECT_EQ(w.fetcher->progress(), IconProgressPair(0, n));
        // Partway through the second chunk (or the first), the total is still the vault's.
        const std::size_t part = std::min<std::size_t>(n - 1, kLookSites + 30);
        for (std::size_t answered = 0; answered < part; ++answered) {
            if (!w.looks.empty()) w.answer_look_over(sites);
            w.answer_fetch(w.unanswered().front(), false);
        }
        if (!w.looks.empty()) w.answer_look_over(sites);
        EXPECT_EQ(w.fetcher->progress(), IconProgressPair(part, n));
        const auto started = run_until_idle(w, sites);
        EXPECT_EQ(started, sites);
        EXPECT_EQ(w.fetcher->progress(), std::nullopt);
        for (const auto& site : sites) EXPECT_TRUE(w.fetcher->attempted(site)) << site;
    }
}

// A lock partway drops every site, those tried and those the next chunks would have brought; the
// unlock starts again from the first site.
TEST(IconFetcherChunks, ALockPartwayDropsEverySiteAndTheUnlockStartsOver) {
    FakeWorld w;
    const auto sites = vault_of(2 * kLookSites + 10);
    w.publish(5);
    w.answer_look_over(sites);
    for (std::size_t i = 0; i < kLookSites + 20; ++i) {
        if (!w.looks.empty()) w.answer_look_over(sites);
        w.answer_fetch(w.unanswered().front(), false);
    }
    ASSERT_TRUE(w.fetcher->attempted(sites[kLookSites + 20]));  // the second chunk is under way
    w.lock();
    for (const auto& site : sites) ASSERT_FALSE(w.fetcher->attempted(site)) << site;
    // The fetches under way end without starting another or asking the locked vault for more.
    for (const auto& site : w.unanswered()) w.answer_fetch(site, false);
    EXPECT_TRUE(w.looks.empty());
    EXPECT_EQ(w.fetcher->progress(), std::nullopt);

    const std::size_t before = w.fetches_started();
    w.unlock(6);
    ASSERT_EQ(w.looks.size(), 1u);
    EXPECT_EQ(w.looks[0].max_sites, kLookSites);
    EXPECT_EQ(run_until_idle(w, sites, before), sites);
}

// A change partway looks again at once: a new login's site that comes first is fetched in the
// room the batch under way has left, and no site is fetched twice or left out.
TEST(IconFetcherChunks, AChangePartwayLooksAgainAndFetchesTheNewSiteOnce) {
    FakeWorld w;
    auto sites = vault_of(kLookSites + 40);
    w.publish(5);
    w.answer_look_over(sites);
    for (std::size_t i = 0; i < 100; ++i) w.answer_fetch(w.unanswered().front(), false);
    ASSERT_TRUE(w.looks.empty());
    sites.insert(sites.begin(), "a-new.example");
    w.publish(6);
    ASSERT_EQ(w.looks.size(), 1u);
    // The first chunk still has 156 sites to answer: the look may plan 100 more.
    EXPECT_EQ(w.looks[0].max_sites, 100u);
    const std::size_t before = w.fetches_started();
    w.answer_look_over(sites);
    ASSERT_GT(w.fetches_started(), before);
    EXPECT_EQ(w.fetches[before].first, "a-new.example");
    EXPECT_EQ(w.fetcher->progress(), IconProgressPair(100, kLookSites + 41));
    run_until_idle(w, sites);
    std::vector<std::string> fetched;
    for (const auto& [site, done] : w.fetches) fetched.push_back(site);
    std::sort(fetched.begin(), fetched.end());
    auto expected = sites;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fetched, expected);
}

// Offline, the batch stops after a few answers and the looks that follow plan at most a chunk:
// nothing holds the vault's other sites while the pause lasts.
TEST(IconFetcherChunks, OfflineNothingHoldsMoreThanAChunk) {
    FakeWorld w(true);
    const auto sites = vault_of(3 * kLookSites);
    w.publish(5);
    w.answer_look_over(sites);
    for (std::size_t i = 0; i < kOfflineAnswers; ++i)
        w.answer(w.unanswered().front(), FakeWorld::Answer::Offline);
    for (const auto& site : w.unanswered()) w.answer(site, FakeWorld::Answer::Offline);
    ASSERT_TRUE(w.fetcher->offline_pause());
    const std::size_t started = w.fetches_started();
    EXPECT_EQ(started, kFetchWorkers + kOfflineAnswers - 1);
    ASSERT_EQ(w.looks.size(), 1u);
    EXPECT_EQ(w.looks[0].max_sites, kLookSites);
    w.answer_look_over(sites);
    EXPECT_EQ(w.fetcher->progress(), std::nullopt);
    for (const auto& site : sites) EXPECT_FALSE(w.fetcher->attempted(site)) << site;
    w.advance(kOfflinePause);
    ASSERT_EQ(w.looks.size(), 1u);
    w.answer_look_over(sites);
    ASSERT_EQ(w.fetches_started(), started + kFetchWorkers);
    EXPECT_EQ(w.fetches[started].first, sites[0]);
}

}  // namespace
}  // namespace kestrava::icons
