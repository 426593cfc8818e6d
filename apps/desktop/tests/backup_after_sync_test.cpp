// The spare-key work after a sync run over plain records: taking the run's lists with the
// keeping answers, handing keys to ready invitees one at a time with hopeless invitations given
// up, fetching stale holder lists, and the settings stores a run's marks reload.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "backup/backup_lists.hpp"
#include "backup/spare_key_work.hpp"
#include "backup/store_refresh.hpp"

namespace kestrava::backup::after_sync_test {
namespace {

// Runs the work that follows a sync against FakeWork, whose callbacks stand for the service, the
// window and the stores. A test fills a State, starts a delivery, a fetch or a whole
// apply_backup_lists, and then checks the State and what the fake counted. A request is answered
// inside the call when its script holds an answer; otherwise its callback is held, so the test
// decides when the answer comes and what happens before it. The small builders make ids by
// repeating one byte, so equal numbers mean equal ids.
sync::IdBytes id_of(std::uint8_t b) {
    sync::IdBytes id{};
    id.fill(b);
    return id;
}
vault::ItemId item_of(std::uint8_t b) {
    return vault::ItemId{id_of(b)};
}

// The third value is the text that ends an error line, such as Server("forbidden"), so the tests
// can compare whole log lines with it.
RequestFailure server(std::string code) {
    return {RequestFailure::Kind::Server, code, "Server(\"" + code + "\")"};
}
RequestFailure offline() {
    return {RequestFailure::Kind::Offline, {}, "Offline"};
}
RequestFailure internal() {
    return RequestFailure::internal();
}

// An invitation of `item`: the invitee has an account when `joined`.
sync::CheckedInvitation invitation(std::uint8_t id, std::uint8_t item, bool joined, bool agreed,
                                   bool share = false) {
    sync::CheckedInvitation inv;
    inv.invitation = id_of(id);
    inv.item = id_of(item);
    inv.email = "k" + std::to_string(id) + "@example.com";
    if (joined) {
        sync::CheckedPerson p;
        // Offset from the invitation's id so that the two are never mixed up: invitation 3 has the
        // person 0x83.
        p.id = id_of(std::uint8_t(0x80 + id));
        p.email = inv.email;
        inv.person = p;
    }
    inv.agreed = agreed;
    inv.share = share;
    return inv;
}

sync::KeepingRequest keeping(std::uint8_t id, bool agreed) {
    sync::KeepingRequest r;
    r.id = id_of(id);
    r.from.id = id_of(0x60);
    r.from.email = "olga@example.com";
    r.agreed = agreed;
    return r;
}

// An access list of two people, the signed-in owner and one other, so a record made from it has
// exactly one keeper.
sync::ItemAccess holders(std::string keeper) {
    sync::ItemAccess access;
    sync::PersonGrant owner;
    owner.email = "ana@example.com";
    owner.person = id_of(0x70);
    owner.owner = owner.me = true;
    sync::PersonGrant kept;
    kept.email = std::move(keeper);
    kept.name = "Kim Lee";
    kept.person = id_of(0x71);
    access.people = {owner, kept};
    return access;
}

// The outside of the work, as the test scripts it: answers given at once from a script, or
// held until the test answers them.
class FakeWork {
  public:
    // The state that the work sees until `signed_in` is set. The work gets a pointer to it, not a
    // copy, so tests read the results straight from here.
    State state;
    State other;  // the state after a sign-in
    bool state_gone = false, signed_in = false;
    bool can_request = true;
    int notifications = 0, syncs = 0, spare_key_loads = 0;
    std::vector<std::string> lines;
    // Answers by invitation, used from the front, one for each request.
    std::map<sync::IdBytes, std::deque<AccessAnswer>> share_script;
    std::vector<sync::IdBytes> shared;  // invitations asked for, in order
    std::deque<std::function<void(AccessAnswer)>> held_shares;
    std::map<vault::ItemId, std::deque<AccessAnswer>> holder_script;
    std::vector<vault::ItemId> fetched;
    std::deque<std::function<void(AccessAnswer)>> held_fetches;
    std::map<vault::ItemId, std::uint32_t> counts;
    std::vector<vault::ItemId> recorded;

    // Each call builds a new SpareKeyWork over the same fake. What stops a second delivery or
    // fetch therefore has to be kept in State, since nothing in the work object is carried over
    // from one call to the next. The callbacks capture `this`, so the fake must outlive every work
    // object and callback made from it.
    std::shared_ptr<const SpareKeyWork> work() {
        auto w = std::make_shared<SpareKeyWork>();
        // Looked up at each call, so setting `signed_in` between a request and its answer makes
        // the answer meet a different state.
        w->state = [this] { return state_gone ? nullptr : signed_in ? &other : &state; };
        w->notify = [this] { ++notifications; };
        w->can_request = [this] { return can_request; };
        w->share_with_keeper = [this](const sync::CheckedInvitation& inv,
                                      std::function<void(AccessAnswer)> done) {
            shared.push_back(inv.invitation);
            // operator[] makes an empty script for an invitation the test did not mention, and an
            // empty script means the request is held.
            auto& script = share_script[inv.invitation];
            if (script.empty()) return held_shares.push_back(std::move(done));
            // The answer is taken out of the script before `done` runs, because `done` may ask for
            // the next invitation and come back into this callback before it returns.
            auto answer = std::move(script.front());
            script.pop_front();
            done(std::move(answer));
        };
        w->load_holders = [this](const vault::ItemId& item, std::function<void(AccessAnswer)> done) {
            fetched.push_back(item);
            auto& script = holder_script[item];
            if (script.empty()) return held_fetches.push_back(std::move(done));
            auto answer = std::move(script.front());
            script.pop_front();
            done(std::move(answer));
        };
        w->access_count = [this](const vault::ItemId& item) {
            // An item the test gave no count has a count of 1, that is, nobody else holds it.
            return counts.contains(item) ? counts[item] : 1u;
        };
        w->record_keepers = [this](const vault::ItemId& item, const KeeperOutcome&) {
            recorded.push_back(item);
        };
        w->request_sync = [this] { ++syncs; };
        w->load_spare_keys = [this] { ++spare_key_loads; };
        w->error_line = [this](std::string_view line) { lines.emplace_back(line); };
        return w;
    }
    // Replaces the lists as a whole, with no keeping requests, and marks them as known.
    void with_invitations(std::vector<sync::CheckedInvitation> list) {
        state.backup = sync::Backup{std::move(list), {}};
        state.backup_known = true;
    }
    void deliver() { start_spare_key_delivery(work()); }
};

TEST(SpareKeyDelivery, GivesUpByItsCodeAtOnceOrAtTheFifthCountedFailure) {
    struct Case {
        const char* name;
        RequestFailure failure;
        int runs;
        // Fewer than `runs` when the invitation is given up on the way: rate_limited fails in runs
        // 1 to 5, and runs 6 and 7 then send nothing.
        std::size_t calls;  // requests that reached the fake service
        bool given_up;
        std::uint8_t tries;  // counted failures
        std::size_t lines;
    };
    const Case cases[] = {
        {"not_joined is hopeless", server("not_joined"), 3, 1, true, 1, 1},
        {"keys_changed is hopeless", server("keys_changed"), 3, 1, true, 1, 1},
        {"a longer code is not one of them", server("not_joined_yet"), 2, 2, false, 2, 2},
        {"rate_limited gives up at the fifth", server("rate_limited"), 7, 5, true, 5, 5},
        {"an internal failure too", internal(), 7, 5, true, 5, 5},
        {"offline counts and logs nothing", offline(), 7, 7, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWork fake;
        fake.with_invitations({invitation(1, 9, true, true)});
        for (int run = 0; run < c.runs; ++run) {
            // With the answer scripted, the whole delivery runs inside deliver(), which is why the
            // running mark is already cleared on the next line.
            fake.share_script[id_of(1)].push_back(std::unexpected(c.failure));
            fake.deliver();
            EXPECT_FALSE(fake.state.delivery_running);
        }
        EXPECT_EQ(fake.shared.size(), c.calls);
        EXPECT_EQ(fake.state.given_up.contains(id_of(1)), c.given_up);
        // Looked up with find, since operator[] would add an entry. An offline failure may leave
        // no count at all, and that reads as 0 here.
        const auto tries = fake.state.delivery_attempts.find(id_of(1));
        EXPECT_EQ(tries == fake.state.delivery_attempts.end() ? 0 : tries->second, c.tries);
        EXPECT_EQ(fake.lines.size(), c.lines);
        if (!fake.lines.empty()) {
            EXPECT_EQ(fake.lines[0], "kestrava: could not share with who was invited: " + c.failure.text);
        }
        EXPECT_EQ(fake.syncs, 0) << "nothing was shared";
        EXPECT_TRUE(fake.recorded.empty());
    }
}

TEST(SpareKeyDelivery, TheDetailsOfOneKeyHandOnlyThatKeyToItsReadyKeepers) {
    FakeWork fake;
    // For item 9, invitation 2 has not agreed and 4 has no account, which leaves only 3.
    // Invitation 1 is ready but belongs to item 8.
    fake.with_invitations({invitation(1, 8, true, true), invitation(2, 9, true, false),
                           invitation(3, 9, true, true), invitation(4, 9, false, true)});
    deliver_spare_keys(fake.work(), item_of(7));
    EXPECT_TRUE(fake.shared.empty()) << "nobody waits for this key";
    EXPECT_FALSE(fake.state.delivery_running);
    EXPECT_EQ(fake.notifications, 0);

    deliver_spare_keys(fake.work(), item_of(9));
    EXPECT_TRUE(fake.state.delivery_running);
    ASSERT_EQ(fake.shared, std::vector<sync::IdBytes>{id_of(3)}) << "agreed and with an account";
    // Item 8 does have a ready invitee, so only the delivery under way for item 9 holds this
    // request back.
    deliver_spare_keys(fake.work(), item_of(8));
    EXPECT_EQ(fake.shared.size(), 1u) << "one delivery at a time";
    fake.held_shares.front()(holders("k3@example.com"));
    EXPECT_FALSE(fake.state.delivery_running);
    EXPECT_EQ(fake.recorded, std::vector<vault::ItemId>{item_of(9)});
    EXPECT_EQ(fake.syncs, 1);
}

// Four invitations are tried in list order. The fourth has not agreed but was asked to share,
// which also makes it ready.
TEST(SpareKeyDelivery, OneAtATimeAFailureStopsNothingAndSuccessesAreRecordedInOrderWithOneSync) {
    FakeWork fake;
    fake.with_invitations({invitation(1, 9, true, true), invitation(2, 9, true, true),
                           invitation(3, 9, true, true), invitation(4, 8, true, false, true)});
    fake.deliver();
    EXPECT_TRUE(fake.state.delivery_running);
    ASSERT_EQ(fake.shared, std::vector<sync::IdBytes>{id_of(1)})
        << "the next starts only after this one answered";
    fake.deliver();  // another run meanwhile starts nothing
    EXPECT_EQ(fake.shared.size(), 1u);

    // The callback is moved out and removed before it is called, because calling it sends the next
    // request and that puts a new callback in the queue. Left at the front, the old one would be
    // called a second time.
    const auto answer = [&](AccessAnswer a) {
        auto done = std::move(fake.held_shares.front());
        fake.held_shares.pop_front();
        done(std::move(a));
    };
    answer(std::unexpected(server("forbidden")));
    ASSERT_EQ(fake.shared.size(), 2u);
    answer(holders("k2@example.com"));
    answer(holders("k3@example.com"));
    EXPECT_EQ(fake.syncs, 0);
    EXPECT_TRUE(fake.recorded.empty()) << "recorded once every invitation was tried";
    answer(holders("k4@example.com"));
    EXPECT_FALSE(fake.state.delivery_running);
    // Item 9 appears twice, once for each of the two invitees who got its key. The refused first
    // invitation records nothing.
    EXPECT_EQ(fake.recorded, (std::vector<vault::ItemId>{item_of(9), item_of(9), item_of(8)}));
    EXPECT_EQ(fake.syncs, 1);
    // One "forbidden" was enough to give up, so it counts as hopeless like not_joined and does not
    // wait for a fifth failure.
    EXPECT_TRUE(fake.state.given_up.contains(id_of(1)));
    EXPECT_FALSE(fake.state.given_up.contains(id_of(2)));
    EXPECT_EQ(fake.notifications, 2) << "marked running, then the end";
}

// Both a delivery and a fetch are still open when the account changes. Their answers must leave
// the new state untouched, and must not ask for a sync or a reload on its behalf.
TEST(SpareKeyDelivery, AnswersAfterASignInLandNowhere) {
    FakeWork fake;
    fake.with_invitations({invitation(1, 9, true, true)});
    fake.deliver();
    fetch_spare_key_holders(fake.work(), item_of(9));
    fake.signed_in = true;
    fake.held_shares.front()(std::unexpected(server("not_joined")));
    fake.held_fetches.front()(holders("kim@example.com"));
    EXPECT_TRUE(fake.other.given_up.empty() && fake.other.delivery_attempts.empty());
    EXPECT_TRUE(fake.other.keeper_records.empty());
    EXPECT_EQ(fake.syncs, 0);
    EXPECT_EQ(fake.spare_key_loads, 0);
}

// A sign-in that puts the new account's state where the old one lay (a freed address used
// again): answers begun for the old account still land nowhere.
TEST(SpareKeyDelivery, AnswersAfterASignInLandNowhereEvenAtTheSameAddress) {
    FakeWork fake;
    fake.with_invitations({invitation(1, 9, true, true)});
    fake.deliver();
    fetch_spare_key_holders(fake.work(), item_of(9));
    // The address is the same before and after, so comparing State pointers would take the new
    // account for the old one and write the late answers into it.
    fake.state = State{};  // the next account's state, in the same place
    fake.held_shares.front()(std::unexpected(server("not_joined")));
    fake.held_fetches.front()(holders("kim@example.com"));
    EXPECT_TRUE(fake.state.given_up.empty() && fake.state.delivery_attempts.empty());
    EXPECT_TRUE(fake.state.keeper_records.empty());
    EXPECT_EQ(fake.syncs, 0);
    EXPECT_EQ(fake.spare_key_loads, 0);
}

TEST(SpareKeyDelivery, AttemptCountsStopAt255) {
    State state;
    state.delivery_running = true;
    state.delivery_attempts[id_of(1)] = 255;
    // Called directly, without a delivery. The count of 255 is kept, not wrapped round to 0, and
    // as it is past five the invitation is given up in the same call. Invitation 2 goes from no
    // entry to 1 and stays in play. The call also ends the delivery by clearing its running mark.
    count_delivery_failures(state, {{id_of(1), offline()}, {id_of(2), server("rate_limited")}});
    EXPECT_EQ(state.delivery_attempts[id_of(1)], 255);
    EXPECT_EQ(state.delivery_attempts[id_of(2)], 1);
    EXPECT_TRUE(state.given_up.contains(id_of(1)));
    EXPECT_FALSE(state.given_up.contains(id_of(2)));
    EXPECT_FALSE(state.delivery_running);
}

TEST(SpareKeyDelivery, SelectsOnlyJoinedInviteesWhoAgreedOrWereAskedToShare) {
    State state;
    // Invitations 1 and 2 have no account, so neither agreeing nor being asked to share helps
    // them. Number 3 has an account but neither of the two, and 6 meets every condition but was
    // given up. That leaves 4, which agreed, and 5, which was asked to share.
    state.backup = sync::Backup{
        {invitation(1, 9, false, true), invitation(2, 9, false, false, true), invitation(3, 9, true, false),
         invitation(4, 9, true, true), invitation(5, 9, true, false, true), invitation(6, 9, true, true)},
        {}};
    state.given_up = {id_of(6)};
    std::vector<sync::IdBytes> chosen;
    for (const auto& inv : invitations_to_deliver(state)) chosen.push_back(inv.invitation);
    EXPECT_EQ(chosen, (std::vector<sync::IdBytes>{id_of(4), id_of(5)}));
    EXPECT_TRUE(invitations_to_deliver(State{}).empty()) << "no lists, nothing";
}

TEST(SpareKeyDelivery, NothingStartsWithoutAVaultOrWithNothingReady) {
    FakeWork fake;
    fake.with_invitations({invitation(1, 9, false, true)});
    fake.deliver();
    EXPECT_FALSE(fake.state.delivery_running);
    EXPECT_EQ(fake.notifications, 0);
    // This invitee is ready, so the only thing left to stop the delivery is can_request.
    fake.with_invitations({invitation(2, 9, true, true)});
    fake.can_request = false;
    fake.deliver();
    EXPECT_TRUE(fake.shared.empty());
}

// An answer given here stands over the service's list until that list shows the same. A declined
// request is hidden while it is still listed, and an agreed one is shown as agreed even if it is
// listed as not agreed. Once the list has caught up, or no longer has the request, the answer is
// dropped.
TEST(BackupLists, TakenWithTheAnswersAndAnswersForgottenOnceTheServiceCaughtUp) {
    struct Case {
        const char* name;
        std::map<sync::IdBytes, bool> answers;  // true declined
        std::vector<sync::KeepingRequest> listed;
        std::vector<sync::KeepingRequest> kept;
        std::map<sync::IdBytes, bool> answers_after;
    };
    const Case cases[] = {
        {"declined, still listed",
         {{id_of(1), true}},
         {keeping(1, false), keeping(2, false)},
         {keeping(2, false)},
         {{id_of(1), true}}},
        {"declined, no longer listed", {{id_of(1), true}}, {keeping(2, false)}, {keeping(2, false)}, {}},
        {"agreed, listed unagreed",
         {{id_of(1), false}},
         {keeping(1, false)},
         {keeping(1, true)},
         {{id_of(1), false}}},
        {"agreed, listed agreed", {{id_of(1), false}}, {keeping(1, true)}, {keeping(1, true)}, {}},
        {"agreed, no longer listed", {{id_of(1), false}}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        state.keeping_answers = c.answers;
        const sync::Backup lists{{invitation(5, 9, false, false)}, c.listed};
        // True means that what is shown has changed. Each case starts with no lists, so even an
        // empty keeping list counts as a change.
        EXPECT_TRUE(take_backup_lists(state, lists));
        ASSERT_TRUE(state.backup);
        EXPECT_EQ(state.backup->keeping, c.kept);
        EXPECT_EQ(state.backup->invitations, lists.invitations);
        EXPECT_EQ(state.keeping_answers, c.answers_after);
        EXPECT_TRUE(state.backup_known);
    }
}

TEST(BackupLists, AnAgreementTheServiceNowListsIsForgottenThoughNothingShownChanges) {
    State state;
    state.backup_known = true;
    state.keeping_answers = {{id_of(1), false}, {id_of(2), true}};
    state.backup = sync::Backup{{}, {keeping(1, true)}};  // agreed here, request 2 declined here
    // The result is false because the lists are equal, yet both answers go: request 1 is now
    // listed as agreed and request 2 is not listed any more. Returning early on equal lists would
    // keep them for good.
    EXPECT_FALSE(take_backup_lists(state, sync::Backup{{}, {keeping(1, true)}}));
    EXPECT_TRUE(state.keeping_answers.empty());
    EXPECT_EQ(state.backup->keeping, (std::vector<sync::KeepingRequest>{keeping(1, true)}));
}

TEST(BackupLists, EqualListsNotifyNobodyButStillDeliverAndFetch) {
    FakeWork fake;
    const sync::Backup lists{{invitation(1, 9, true, true)}, {keeping(3, false)}};
    fake.state.backup = lists;
    fake.state.backup_known = true;
    // Two people have access and there is no record of who they are, so this key needs a fetch.
    fake.state.spare_keys = {{item_of(9), 2, sync::kRecoveryCodeKind, true}};
    apply_backup_lists(fake.work(), lists);
    EXPECT_EQ(fake.shared, std::vector<sync::IdBytes>{id_of(1)});
    EXPECT_EQ(fake.fetched, std::vector<vault::ItemId>{item_of(9)});
    EXPECT_EQ(fake.notifications, 2) << "the delivery's and the fetch's marks only";
    EXPECT_EQ(fake.state.backup, lists);
}

TEST(BackupLists, TheFirstRunWithoutListsSetsBackupKnownOnceAndKeepsWhatWasKnown) {
    FakeWork fake;
    fake.state.backup = sync::Backup{{invitation(1, 9, false, false)}, {}};  // recorded by an invitation
    // No lists came with this run. The only change is that backup becomes known, which is worth
    // one notification; the second such run changes nothing and stays silent.
    apply_backup_lists(fake.work(), std::nullopt);
    EXPECT_TRUE(fake.state.backup_known);
    EXPECT_EQ(fake.notifications, 1);
    apply_backup_lists(fake.work(), std::nullopt);
    EXPECT_EQ(fake.notifications, 1);
    ASSERT_TRUE(fake.state.backup);
    EXPECT_EQ(fake.state.backup->invitations.size(), 1u);
    // Other lists are new even though backup is known.
    apply_backup_lists(fake.work(), sync::Backup{{}, {keeping(2, false)}});
    EXPECT_EQ(fake.notifications, 2);
    EXPECT_TRUE(fake.state.backup->invitations.empty());
}

TEST(BackupLists, TwoRunsInQuickSuccessionStartOneFetchPerItemAndOneDelivery) {
    FakeWork fake;
    // Key 9 is fetched although its count is 1, because it is kept for someone else, and key 8
    // because three people have access and no record exists.
    fake.state.spare_keys = {{item_of(9), 1, sync::kRecoveryCodeKind, false},
                             {item_of(8), 3, sync::kAccountKeyKind, true}};
    const sync::Backup lists{{invitation(1, 8, true, true)}, {}};
    apply_backup_lists(fake.work(), lists);
    // Both fetches and the share are still unanswered here. The running mark and keepers_loading
    // keep the second run from sending them again.
    apply_backup_lists(fake.work(), lists);
    EXPECT_EQ(fake.shared.size(), 1u);
    EXPECT_EQ(fake.fetched, (std::vector<vault::ItemId>{item_of(9), item_of(8)}));
    EXPECT_EQ(fake.state.keepers_loading, (std::set<vault::ItemId>{item_of(9), item_of(8)}));
}

TEST(BackupLists, SettlingSetsBackupKnownOnceAndOnlyForAnAccountWithItsOwnKey) {
    State state;
    state.spare_keys = {{item_of(9), 1, sync::kRecoveryCodeKind, false}};
    EXPECT_FALSE(settle_backup_known(state)) << "only a key kept for someone else";
    // The last value says that the key is the account's own. A kept key alone does not settle the
    // question, whatever its kind.
    state.spare_keys.push_back({item_of(8), 1, sync::kAccountKeyKind, true});
    EXPECT_TRUE(settle_backup_known(state));
    EXPECT_TRUE(state.backup_known);
    EXPECT_FALSE(settle_backup_known(state));
}

// A key is worth a fetch when someone besides the account may hold it, that is, when it is not the
// account's own or its count is above 1. Even then it is skipped if its record has the same count
// as the key, or if a fetch is already under way.
TEST(SpareKeyHolders, WhichKeysAreFetched) {
    struct Case {
        const char* name;
        SpareKey key;
        std::optional<std::uint32_t> record_count;
        bool loading;
        bool fetched;
    };
    const Case cases[] = {
        {"an own key nobody else holds", {item_of(1), 1, 1, true}, std::nullopt, false, false},
        {"an own key someone else holds", {item_of(1), 2, 1, true}, std::nullopt, false, true},
        {"a key kept for someone else", {item_of(1), 1, 1, false}, std::nullopt, false, true},
        {"a current record", {item_of(1), 3, 1, true}, 3u, false, false},
        {"a stale record", {item_of(1), 3, 1, true}, 2u, false, true},
        {"already loading", {item_of(1), 3, 1, true}, 2u, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        state.spare_keys = {c.key};
        if (c.record_count)
            state.keeper_records[c.key.item] = KeeperRecord{std::nullopt, {}, *c.record_count};
        if (c.loading) state.keepers_loading.insert(c.key.item);
        EXPECT_EQ(keepers_to_fetch(state).size(), c.fetched ? 1u : 0u);
    }
}

// A refusal still leaves a record with the current count, so the key is not fetched again until
// its count changes. Offline leaves none, so a later run can try again.
TEST(SpareKeyHolders, AnAnswerBecomesTheRecordAFailureAnEmptyOneOfflineNothing) {
    struct Case {
        const char* name;
        AccessAnswer answer;
        bool recorded;
        std::size_t keepers;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"answered", holders("kim@example.com"), true, 1, {}},
        {"refused",
         std::unexpected(server("forbidden")),
         true,
         0,
         {"kestrava: could not read who keeps a code: Server(\"forbidden\")"}},
        {"offline", std::unexpected(offline()), false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWork fake;
        fake.counts[item_of(9)] = 2;
        fetch_spare_key_holders(fake.work(), item_of(9));
        fetch_spare_key_holders(fake.work(), item_of(9));
        ASSERT_EQ(fake.fetched.size(), 1u) << "one fetch per item at a time";
        auto done = std::move(fake.held_fetches.front());
        done(c.answer);
        EXPECT_TRUE(fake.state.keepers_loading.empty());
        const auto record = fake.state.keeper_records.find(item_of(9));
        ASSERT_EQ(record != fake.state.keeper_records.end(), c.recorded);
        if (c.recorded) {
            EXPECT_EQ(record->second.access_count, 2u) << "the count read when the answer came";
            EXPECT_EQ(record->second.keepers.size(), c.keepers);
        }
        EXPECT_EQ(fake.lines, c.lines);
        // The spare keys are loaded again however the fetch ended, also after a failure.
        EXPECT_EQ(fake.spare_key_loads, 1);
        // One for the loading mark and one for the end. The second fetch call, which was turned
        // away, adds none.
        EXPECT_EQ(fake.notifications, 2);
    }
}

TEST(StoreRefresh, WhatEachMarkReloads) {
    struct Case {
        const char* name;
        // In order: items were applied, devices, the account, circles.
        StoreMarks marks;
        bool in_use;
        std::string reloaded;  // p person, d devices, s spaces, + the counter
    };
    const Case cases[] = {
        {"nothing", {}, true, ""},
        {"the account, then its devices, then spaces", {false, true, true, false}, false, "pds"},
        {"the account alone", {false, false, true, false}, false, "ps"},
        {"devices", {false, true, false, false}, false, "d"},
        {"circles, store in use", {false, false, false, true}, true, "s+"},
        {"applied items, store in use", {true, false, false, false}, true, "+"},
        {"applied items, store not in use", {true, false, false, false}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One letter is added for each call, so the comparison also catches a wrong order or a
        // store reloaded twice. The account mark alone gives "ps": it reloads the spaces too,
        // whether or not their store is in use. Only the counter depends on `in_use`.
        std::string reloaded;
        StoreRefresh stores;
        stores.person = [&] { reloaded += 'p'; };
        stores.devices = [&] { reloaded += 'd'; };
        stores.spaces = [&] { reloaded += 's'; };
        stores.spaces_in_use = [&] { return c.in_use; };
        stores.bump_spaces_revision = [&] { reloaded += '+'; };
        refresh_stores(stores, c.marks);
        EXPECT_EQ(reloaded, c.reloaded);
    }
}

}  // namespace
}  // namespace kestrava::backup::after_sync_test
