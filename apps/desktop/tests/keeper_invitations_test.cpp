// Keeper invitations against the stand-in as a process: inviting, the address check, withdrawing
// an invitation with the local rows kept in step, and the spare-keys notice's resend.
#include "keepers/keeper_invitations.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <tuple>

#include "../../../sync/tests/sharing_support.hpp"
#include "account_server_fixture.hpp"
#include "backup/spare_keys.hpp"
#include "keepers/keepers.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "locale_guard.hpp"
#include "onboarding_view/onboarding_open.hpp"
#include "session/session.hpp"
#include "sync_request_counter.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::account::keeper_invitations_test {
namespace {

using sync::testing::Person;
using testing::scripted;
using testing::wait_until;
using testing_support::LocaleGuard;

// Every backup_invitations row as stored, in id order.
using RowTuple = std::tuple<std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::string, std::string>;

// The owner is the fixture's account with a vault of its own, holding two uploaded items that the
// backup state lists as spare keys. Calls run against the service process, and the tests compare
// its request log with the stored rows, the invitations in the state, the queue of pending changes
// and the number of syncs asked for.
class KeeperInvitations : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        start_owner();
    }
    // Kept apart from SetUp so that a test which made a new account state can run it again: the
    // client, the items and the globals then belong to that state. Bea's account already exists on
    // the service by then, so she is made the first time only.
    void start_owner() {
        auto client = sync::ServiceClient::create(standin->url(), "test");
        ASSERT_TRUE(client);
        owner = std::make_unique<Person>(
            Person{acc, *client,
                   std::make_unique<sync::testing::VaultHolder>(acc.keyset, acc.id, acc.keyset_version)});
        if (!bea) bea = std::make_unique<Person>(sync::testing::make_person(*standin, "bea@example.com"));
        recovery_item = upload("Recovery");
        account_item = upload("Account key");
        // Obtained ahead of time, so that the requests it takes are cleared from the log below and
        // do not show up in a test's counts.
        ASSERT_TRUE(obtain_service_session(*state));
        globals = std::make_unique<globals::Globals>();
        globals->set(Accounts{state});
        // Points into the owner's vault without owning it, so the owner has to outlive the use of
        // this session.
        std::shared_ptr<keepers::SharedVault> shared(std::shared_ptr<void>{}, &owner_vault());
        globals->set(session::Session{nullptr, shared, 0});
        syncing::testing::install_counting_syncing(*globals, sync_requests);
        // The spare keys are entered by hand, and which item counts as which kind is decided here,
        // not by its title. The invitation list stays unset until the first invitation succeeds.
        backup::State spare;
        spare.spare_keys = {{recovery_item, 1, sync::kRecoveryCodeKind, true},
                            {account_item, 1, sync::kAccountKeyKind, true}};
        globals->set(std::move(spare));
        standin->reset_requests();
    }
    // Writes the item to the service and pulls it back, so both sides hold it before it is used.
    // The checks are EXPECT because the function returns a value.
    vault::ItemId upload(std::string_view title) {
        const vault::ItemId id = vault::new_item_id();
        auto out = sync::testing::write_item(*owner, id.bytes, sync::testing::new_item_key(), 0,
                                             "{\"title\":\"" + std::string(title) + "\"}");
        EXPECT_TRUE(std::holds_alternative<sync::ItemAccepted>(out));
        sync::testing::pull_row(*owner, id.bytes);
        return id;
    }

    keepers::SharedVault& owner_vault() { return owner->vault->shared(); }
    backup::State& spare() { return globals->get<backup::State>(); }
    // Reads the table with plain SQL rather than through the code under test, so two results can
    // be compared byte for byte. Sorting by id makes rows that were removed and put back come out
    // in the same order. A failed read is reported and gives an empty list.
    std::vector<RowTuple> rows() {
        auto r = owner_vault().with_unlocked(
            [](vault::db::OpenVault& v) -> vault::db::VaultResult<std::vector<RowTuple>> {
                auto stmt = v.connection.prepare(
                    "SELECT id,item,email,permission FROM backup_invitations ORDER BY id");
                if (!stmt) return vault::db::fail(stmt.error());
                std::vector<RowTuple> out;
                while (true) {
                    // A step has three outcomes: an error, false when the rows are used up, and
                    // true when a row is ready.
                    auto step = stmt->step();
                    if (!step) return vault::db::fail(step.error());
                    if (!*step) return out;
                    // The values are copied into the tuple, as SQLite keeps a column's memory
                    // valid just until the next step.
                    const auto id = stmt->column_blob(0), item = stmt->column_blob(1);
                    out.emplace_back(std::vector<std::uint8_t>(id.begin(), id.end()),
                                     std::vector<std::uint8_t>(item.begin(), item.end()),
                                     std::string(stmt->column_text(2)), std::string(stmt->column_text(3)));
                }
            });
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r.value_or(std::vector<RowTuple>{});
    }
    // Tells whether a change of the invitations record waits to be synced; a failed read counts as
    // no.
    bool record_queued() {
        auto q = owner_vault().with_unlocked([](vault::db::OpenVault& v) {
            return vault::db::has_pending(v, vault::db::PendingTarget::record("backup-invitations"));
        });
        return q && *q;
    }
    // Empties the whole queue, so that a later record_queued can be true just because of the call
    // under test. Inviting may have queued the same record before.
    void clear_queue() {
        auto done = owner_vault().with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            auto stmt = v.connection.prepare("DELETE FROM pending");
            if (!stmt) return vault::db::fail(stmt.error());
            if (auto r = stmt->run(); !r) return vault::db::fail(r.error());
            return {};
        });
        ASSERT_TRUE(done);
    }

    // Turns the asynchronous call into a plain one: the callback fills the optional while
    // wait_until lets events run. If no answer comes, the failure is recorded and the internal
    // error is returned in its place, so the caller still has a result to look at.
    CallResult<backup::KeeperOutcome> invite(const vault::ItemId& item, std::string email) {
        std::optional<CallResult<backup::KeeperOutcome>> got;
        keepers::start_keeper_invitation(
            *globals, globals.get(), item, std::move(email),
            [&](std::string_view e) { events.emplace_back(e); },
            [&](CallResult<backup::KeeperOutcome> r) { got = std::move(r); });
        EXPECT_TRUE(wait_until([&] { return got.has_value(); }));
        return got.value_or(std::unexpected(CallError::internal()));
    }
    // Waits in the same way as invite, but the result carries no value: success says just that the
    // invitation is gone.
    CallResult<void> cancel(const sync::CheckedInvitation& inv) {
        std::optional<CallResult<void>> got;
        keepers::cancel_keeper_invitation(*globals, globals.get(), inv,
                                          [&](CallResult<void> r) { got = std::move(r); });
        EXPECT_TRUE(wait_until([&] { return got.has_value(); }));
        return got.value_or(std::unexpected(CallError::internal()));
    }
    // Built from the ids alone, so changing the address in an invitation does not change the
    // request it leads to.
    std::string delete_path(const sync::CheckedInvitation& inv) const {
        return "v1/items/" + standin::uuid_text(inv.item) + "/backup-invitations/" +
               standin::uuid_text(inv.invitation);
    }
    std::string resend_path(const sync::CheckedInvitation& inv) const { return delete_path(inv) + "/resend"; }
    // Another row of the same item and address, as a second device of the account would leave it.
    void extra_row(const sync::CheckedInvitation& inv, std::uint8_t seed, std::string email) {
        // The seed fills the whole id, so 0x31 and 0x32 give two different rows. They are stored
        // in the local vault alone; the service knows nothing of them.
        vault::db::BackupInvitationRow row;
        row.id.fill(seed);
        row.item = vault::ItemId{inv.item};
        row.email = std::move(email);
        row.permission = vault::ShareLevel::Edit;
        auto stored = owner_vault().with_unlocked(
            [&](vault::db::OpenVault& v) { return sync::store_backup_invitations(v, {row}); });
        ASSERT_TRUE(stored);
    }
    // An unset list counts as not containing the invitation; the check in front also keeps the
    // unset optional from being read.
    bool in_state(const sync::CheckedInvitation& inv) {
        const auto& lists = spare().backup;
        return lists && std::ranges::any_of(lists->invitations, [&](const sync::CheckedInvitation& i) {
                   return i.invitation == inv.invitation;
               });
    }

    // The owner is declared before the globals and so destroyed after them, which keeps the vault
    // alive for as long as the session points to it.
    std::unique_ptr<Person> owner;
    std::unique_ptr<Person> bea;
    vault::ItemId recovery_item, account_item;
    std::unique_ptr<globals::Globals> globals;
    int sync_requests = 0;
    std::vector<std::string> events;
};

TEST_F(KeeperInvitations, InvitingTheSameAddressTwiceLeavesOneRecordInPlace) {
    auto first = invite(recovery_item, "cid@example.com");
    ASSERT_TRUE(first) << first.error().diagnostic();
    auto other = invite(recovery_item, "dan@example.com");
    ASSERT_TRUE(other) << other.error().diagnostic();
    auto again = invite(recovery_item, " Cid@Example.com");
    ASSERT_TRUE(again) << again.error().diagnostic();
    // std::get throws if the outcome is another kind, for example access given at once, so this
    // line also checks that an invitation was made.
    const auto& newer = std::get<sync::CheckedInvitation>(*again);
    ASSERT_TRUE(spare().backup);
    const auto& list = spare().backup->invitations;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].invitation, newer.invitation);  // the newer one, where the older stood
    EXPECT_EQ(list[1].email, "dan@example.com");
    EXPECT_EQ(sync_requests, 3);
    EXPECT_EQ(events, (std::vector<std::string>{"backup_invited", "backup_invited", "backup_invited"}));
}

TEST_F(KeeperInvitations, AFailedInvitationChangesNothing) {
    standin->script(scripted("POST",
                             "v1/items/" + standin::uuid_text(recovery_item.bytes) + "/backup-invitations",
                             429, R"({"error":"too_many_invitations"})"));
    auto refused = invite(recovery_item, "cid@example.com");
    ASSERT_FALSE(refused);
    // The error is taken from the code in the answer's body. The list, the sync count and the
    // events are compared next because they must change after a success alone.
    EXPECT_EQ(refused.error(), CallError::of_code("too_many_invitations"));
    EXPECT_FALSE(spare().backup.has_value());
    EXPECT_EQ(sync_requests, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(KeeperInvitations, LockedVaultFailsAtOnceAndSendsNothing) {
    // A session without a vault is what the app has while locked. Both calls must then end through
    // their callback with the internal error and must not leave the caller waiting.
    globals->set(session::Session{nullptr, nullptr, 0});
    auto got = invite(recovery_item, "cid@example.com");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), CallError::internal());
    // Filled in by hand, since no invitation can be made while the vault is locked.
    sync::CheckedInvitation inv;
    inv.item = recovery_item.bytes;
    inv.email = "cid@example.com";
    auto cancelled = cancel(inv);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), CallError::internal());
    EXPECT_TRUE(log().empty());
}

TEST(CheckKeeperEmail, AddressRulesAndTheOwnAddress) {
    LocaleGuard en("en");
    struct Case {
        const char* typed;
        const char* message;  // null: may be used
    };
    const char* const invalid = "Check the e-mail and try again.";
    const char* const own = "That's your own e-mail. Pick someone else.";
    const Case cases[] = {
        {"b@x.io", nullptr},
        {"ANA@Example.COM", own},
        {"ana@example.com", own},
        // The check takes the text as it is: white space at the ends is no address either.
        {"  bea@example.com\t", invalid},
        {" ana@example.com", invalid},
        {"bea@example.com\n", invalid},
        {"\xE3\x80\x80"
         "bea@example.com",
         invalid},
        {"ANA\xC3\x89@example.com", nullptr},  // not the own address: É is not E
        {"@example.com", invalid},
        {"bea@exa@mple.com", invalid},
        {"bea @example.com", invalid},
        {"bea\xC2\xA0@example.com", invalid},
        {"bea@example", invalid},
        {"bea@.example", invalid},
        {"bea@example.", invalid},
        {"", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto got = keepers::check_keeper_email(c.typed, "ana@example.com");
        if (c.message) {
            EXPECT_EQ(got, std::optional<std::string>(c.message));
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
    // Unicode lower case for the own address, not only ASCII.
    EXPECT_EQ(keepers::check_keeper_email("\xC3\x89LIA@example.com", "\xC3\xA9lia@example.com"),
              std::optional<std::string>(own));
    // The text is chosen when the check is called, so the same input now gives the Portuguese one.
    // The two guards end in reverse order at the end of the test.
    LocaleGuard pt("pt-BR");
    EXPECT_EQ(keepers::check_keeper_email("ana@example.com", "ana@example.com"),
              std::optional<std::string>("Esse é o seu próprio e-mail. Escolha outra pessoa."));
}

TEST_F(KeeperInvitations, TheOwnAddressIsCaughtBeforeAnyRequest) {
    std::string shouted = acc.email;
    // The cast is needed because toupper is undefined for negative values, which a plain char may
    // have outside ASCII.
    for (char& c : shouted) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(keepers::check_keeper_email(shouted, acc.email).has_value());
    // The check works on the two strings alone; an empty log shows that it does not ask the
    // service.
    EXPECT_TRUE(log().empty());
}

// Each case cancels an invitation that has three local rows. Rows match by item and by the address
// byte for byte, so the one sent and 0x31 are removed, while 0x32 with its capital C stays. A 404
// counts as done, since the invitation is gone either way; other refusals bring the removed rows
// back.
TEST_F(KeeperInvitations, CancelKeepsTheLocalRowsInStepWithTheService) {
    struct Case {
        const char* name;
        int status;  // 0: the stand-in's own answer
        const char* code;
        bool done;
    };
    const Case cases[] = {
        {"accepted", 0, "", true},
        {"already gone", 404, "not_found", true},
        {"unavailable", 503, "unavailable", false},
        {"refused", 403, "forbidden", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs an invitation of its own, as the previous one was cancelled or had its
        // rows deleted.
        auto sent = invite(account_item, "cid@example.com");
        ASSERT_TRUE(sent) << sent.error().diagnostic();
        const auto inv = std::get<sync::CheckedInvitation>(*sent);
        extra_row(inv, 0x31, "cid@example.com");  // the same item and address twice
        extra_row(inv, 0x32, "Cid@example.com");  // another address, only the case differs
        const auto before = rows();
        ASSERT_EQ(before.size(), 3u);
        // Inviting has queued work and asked for a sync by now; both are set back so that the
        // checks below see the cancel alone.
        clear_queue();
        sync_requests = 0;
        if (c.status)
            standin->script(scripted("DELETE", delete_path(inv), c.status,
                                     std::string(R"({"error":")") + c.code + "\"}"));
        // Clears the log but not the scripted answer, which the cancel still receives.
        standin->reset_requests();

        auto result = cancel(inv);
        EXPECT_EQ(count("DELETE", delete_path(inv)), 1u);
        if (c.done) {
            ASSERT_TRUE(result) << result.error().diagnostic();
            const auto left = rows();
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(std::get<2>(left[0]), "Cid@example.com");
            EXPECT_FALSE(in_state(inv));
            EXPECT_EQ(sync_requests, 1);
        } else {
            ASSERT_FALSE(result);
            // The caller gets the service's own error code, not a general failure.
            EXPECT_EQ(result.error(), CallError::of_code(c.code));
            EXPECT_EQ(rows(), before);  // every removed row back byte for byte
            EXPECT_TRUE(in_state(inv));
            EXPECT_EQ(sync_requests, 0);
        }
        EXPECT_TRUE(record_queued());  // the removal, or the rows put back, travel to other devices
        // The next case starts without rows.
        auto gone = owner_vault().with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            auto stmt = v.connection.prepare("DELETE FROM backup_invitations");
            if (!stmt) return vault::db::fail(stmt.error());
            if (auto r = stmt->run(); !r) return vault::db::fail(r.error());
            return {};
        });
        ASSERT_TRUE(gone);
    }
}

TEST_F(KeeperInvitations, CancelWithoutALocalRowQueuesNothingButStillAsks) {
    auto sent = invite(account_item, "cid@example.com");
    ASSERT_TRUE(sent) << sent.error().diagnostic();
    auto inv = std::get<sync::CheckedInvitation>(*sent);
    // No row is removed, so none has to be put back after the refusal and the queue stays empty.
    // The request still goes out, because its path comes from the ids.
    inv.email = "CID@example.com";  // no row holds this address byte for byte
    clear_queue();
    standin->reset_requests();
    standin->script(scripted("DELETE", delete_path(inv), 503, R"({"error":"unavailable"})"));
    auto result = cancel(inv);
    ASSERT_FALSE(result);
    EXPECT_EQ(count("DELETE", delete_path(inv)), 1u);
    EXPECT_FALSE(record_queued());
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(KeeperInvitations, ACancelThatTimesOutPutsTheRowsBack) {
    sync::HttpSettings http;
    // Short enough that the stalled answer below ends the call within the time the test waits for
    // it.
    http.total_timeout = std::chrono::milliseconds(1500);
    make_state(http);
    // Runs a second time, since the globals from SetUp still hold the account state that
    // make_state has just replaced.
    start_owner();
    auto sent = invite(account_item, "cid@example.com");
    ASSERT_TRUE(sent) << sent.error().diagnostic();
    const auto inv = std::get<sync::CheckedInvitation>(*sent);
    const auto before = rows();
    standin::ScriptedAnswer stall = scripted("DELETE", delete_path(inv), 200, "");
    // The service takes the request and does not answer, so the client's own timeout ends the
    // call. It is reported as offline, and the rows come back as they do after a refusal.
    stall.stall = true;
    standin->script(stall);
    auto result = cancel(inv);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::offline());
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(in_state(inv));
}

// Starts with one open invitation for each of the two spare keys, made in a fixed order, recovery
// code first. They have already asked for two syncs, which tests with absolute counts have to
// include; the request log, in contrast, is cleared.
class NoticeResend : public KeeperInvitations {
  protected:
    void SetUp() override {
        KeeperInvitations::SetUp();
        if (HasFatalFailure()) return;
        auto a = invite(recovery_item, "dan@example.com");
        ASSERT_TRUE(a) << a.error().diagnostic();
        recovery_invitation = std::get<sync::CheckedInvitation>(*a);
        auto b = invite(account_item, "bea@example.com");
        ASSERT_TRUE(b) << b.error().diagnostic();
        account_invitation = std::get<sync::CheckedInvitation>(*b);
        standin->reset_requests();
    }
    // Gives the resend the four things it needs from a window as closures over this fixture:
    // reading and setting the busy flag, refreshing, and showing a toast. The flag is shared, so
    // the tests can wait on it.
    keepers::NoticeHost host() {
        return keepers::NoticeHost{[this] { return busy; }, [this](bool b) { busy = b; },
                                   [this] { ++refreshes; },
                                   [this](const std::string& t) { toasts.push_back(t); }};
    }
    // The resend runs in the background and clears the flag at its end. When it stops before
    // starting, the flag is already down and the wait ends at once.
    void resend(const std::vector<std::uint8_t>& kinds) {
        keepers::resend_notice_invitations(*globals, &window, kinds, host());
        ASSERT_TRUE(wait_until([&] { return !busy; }));
    }

    sync::CheckedInvitation recovery_invitation, account_invitation;
    QObject window;
    bool busy = false;
    int refreshes = 0;
    std::vector<std::string> toasts;
    LocaleGuard en{"en"};
};

TEST_F(NoticeResend, TwoKindsInOrderWithTheRecoveryCodesToast) {
    // The result follows the order of the kinds asked for: kind 1 finds the recovery code's
    // invitation and kind 0 the account key's.
    EXPECT_EQ(keepers::notice_invitations(spare(), {1, 0}),
              (std::vector<sync::CheckedInvitation>{recovery_invitation, account_invitation}));
    resend({1, 0});
    // Two invitations are resent but one toast is shown, and it names the address of the first
    // kind.
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation resent to dan@example.com"});
    EXPECT_EQ(count("POST", resend_path(recovery_invitation)), 1u);
    EXPECT_EQ(count("POST", resend_path(account_invitation)), 1u);
    EXPECT_GE(refreshes, 2);
}

TEST_F(NoticeResend, AnAccessListOutcomeNamesTheNewKeeper) {
    // Bea's invitation was one to share at once, and she has an account: the resend hands her
    // the item straight away.
    auto& list = spare().backup->invitations;
    auto shared = std::ranges::find_if(
        list, [&](const auto& i) { return i.invitation == account_invitation.invitation; });
    ASSERT_NE(shared, list.end());
    // Set in the state by hand, because the invitation made in SetUp lacks the flag. With it, the
    // answer "account_exists" leads on to giving Bea access instead of ending in an error.
    shared->share = true;
    standin->script(scripted("POST", resend_path(account_invitation), 409, R"({"error":"account_exists"})"));
    resend({0});
    EXPECT_EQ(toasts, std::vector<std::string>{"bea@example.com now keeps your account key"});
    // at throws when no record was made, so a missing one fails the test here.
    const auto& record = spare().keeper_records.at(account_item);
    ASSERT_EQ(record.keepers.size(), 1u);
    EXPECT_EQ(record.keepers[0].person, bea->id());
    EXPECT_FALSE(in_state(account_invitation));
    EXPECT_EQ(sync_requests, 3);  // two invitations, then the share
}

TEST_F(NoticeResend, TheSecondFailingAfterTheFirstSucceededShowsTheFailure) {
    // Just the second resend is scripted; the first gets the service's usual answer.
    standin->script(scripted("POST", resend_path(account_invitation), 503, R"({"error":"unavailable"})"));
    resend({1, 0});
    // A single toast: the first success is not announced once the whole has failed.
    EXPECT_EQ(toasts, std::vector<std::string>{"The server refused the request. Try again."});
}

// The recovery code's resend fails at once; Bea's, later in the list, answers slowly after it:
// that resend counts as cancelled, so its share at once is neither recorded nor synced.
TEST_F(NoticeResend, ResendsAfterAFailureAreCancelled) {
    auto& list = spare().backup->invitations;
    auto shared = std::ranges::find_if(
        list, [&](const auto& i) { return i.invitation == account_invitation.invitation; });
    ASSERT_NE(shared, list.end());
    shared->share = true;
    // This refusal comes at once, while the other answer is still trickling in. The run has
    // therefore already failed when the second answer is complete.
    standin->script(scripted("POST", resend_path(recovery_invitation), 503, R"({"error":"unavailable"})"));
    auto slow = scripted("POST", resend_path(account_invitation), 409, R"({"error":"account_exists"})");
    slow.trickle_ms = 50;
    standin->script(slow);
    // Taken after the two invitations, so any increase would come from the late grant.
    const int syncs_before = sync_requests;
    resend({1, 0});
    EXPECT_EQ(toasts, std::vector<std::string>{"The server refused the request. Try again."});
    // The slow answer leads to the grant; once that is answered, the outcome reaches the app.
    ASSERT_TRUE(wait_until([&] {
        return std::ranges::any_of(standin->requests(), [](const auto& r) {
            return r.method == "PUT" && r.target.find("/access/") != std::string::npos;
        });
    }));
    QElapsedTimer settle;
    // That something does not happen cannot be waited for, so events run for 1.5 seconds to give
    // the late outcome time to arrive before its absence is checked.
    settle.start();
    while (settle.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(spare().keeper_records.contains(account_item));
    EXPECT_TRUE(in_state(account_invitation));
    EXPECT_EQ(sync_requests, syncs_before);
}

TEST_F(NoticeResend, NothingStartsWhileOneRuns) {
    // Called directly and not through resend, which would wait for the end. The flag is up as soon
    // as the call returns, so the second call finds it set and does nothing: one toast and one
    // request.
    keepers::resend_notice_invitations(*globals, &window, {1, 0}, host());
    ASSERT_TRUE(busy);
    keepers::resend_notice_invitations(*globals, &window, {1, 0}, host());  // the double click
    ASSERT_TRUE(wait_until([&] { return !busy; }));
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_EQ(count("POST", resend_path(recovery_invitation)), 1u);
}

TEST_F(NoticeResend, NoOpenVaultShowsTheInternalText) {
    // The locked state reaches the user as a toast, without a request, and leaves the flag down so
    // that the wait in resend ends.
    globals->set(session::Session{nullptr, nullptr, 0});
    resend({1});
    EXPECT_EQ(toasts, std::vector<std::string>{"Something went wrong. Try again."});
    EXPECT_TRUE(log().empty());
}

// The onboarding's account-key page on the application's own hooks: the own address is refused
// before anything is sent; another account's address is one request and "Invitation sent".
TEST_F(KeeperInvitations, OnboardingPageInvitesThroughTheService) {
    LocaleGuard en("en");
    auto hooks = onboarding_view::application_onboarding_hooks(*globals);
    hooks.detect_browsers = {};
    onboarding_view::OnboardingWindow window(*globals, std::move(hooks));
    window.show();
    while (window.state().current != onboarding::OnboardingStep::AccountKey) window.next_step();
    // The page is not told which item to use; this path holds the one the state lists as the
    // account key, so a request for another item would not be counted.
    const std::string target = "v1/items/" + standin::uuid_text(account_item.bytes) + "/backup-invitations";
    // Counts anew at each call, so the same closure serves before and after the real invitation.
    const auto posts = [&] {
        return std::ranges::count_if(standin->requests(),
                                     [&](const auto& r) { return r.method == "POST" && r.target == target; });
    };
    auto* field = window.invite_field(onboarding::InvitePage::AccountKey);
    std::string own = acc.email;
    for (char& c : own) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The leading blank shows that the page trims before checking: untrimmed, check_keeper_email
    // would call the text invalid and not the user's own address.
    QTest::keyClicks(field, QString::fromStdString(" " + own));
    QTest::keyClick(field, Qt::Key_Return);
    auto* error = window.findChild<QLabel*>("secret-key-error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "That's your own e-mail. Pick someone else.");
    EXPECT_EQ(posts(), 0);

    // Replaces the refused text, whereas keyClicks would add to it.
    field->setText("bea@example.com");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(
        wait_until([&] { return window.state().invites[0].state == onboarding::InviteState::Invited; }));
    EXPECT_EQ(posts(), 1);
    auto* sent = window.findChild<QWidget*>("secret-key-invited");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->findChildren<QLabel*>().back()->text(), "Invitation sent");
    // Inviting from one page must leave the other page's entry as it was, still waiting for an
    // address.
    EXPECT_EQ(window.state().invites[1].state, onboarding::InviteState::Typing);
}

}  // namespace
}  // namespace kestrava::account::keeper_invitations_test
