// Spare keys reaching their keepers by themselves, against the stand-in as a process with two
// accounts: the owner's sync runs wired as at start-up take the service's lists, deliver the
// key once the keeper signed up and agreed (a share invitation needs no agreement), refuse a
// keeper whose keys changed, and the keeper's own client reads what was delivered. Also the
// spare-keys panel's submission through the account layer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include "../../../sync/tests/vault_holder.hpp"
#include "account_server_fixture.hpp"
#include "backup/spare_keys.hpp"
#include "command/spare_keys/spare_keys_panel.hpp"
#include "globals/app_globals.hpp"
#include "keepers/keeper_invitations.hpp"
#include "keepers/keepers.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "locale_guard.hpp"
#include "session/session.hpp"
#include "startup/sync_start.hpp"
#include "syncing/syncing.hpp"
#include "syncing_globals.hpp"

namespace kestrava::backup::delivery_test {
namespace {

using namespace std::chrono_literals;
using account::testing::wait_until;

// Follows a spare key from the owner's vault, through an invitation and the sync runs, to a grant
// on the service that the keeper can open. The fixture moves its vault into the session, wraps the
// function that starts a run so runs can be counted, and waits for the first sync to finish. A
// test then saves an item, invites someone, changes something on the service, asks for a sync and
// waits until everything is at rest. Grants are seen as PUTs under the item's access path, and
// waiting invitations in the lists held by the spare-key state. The panel tests build on the same
// fixture and add recorders for toasts, focus moves and started invitations.
std::string spare_code(std::string_view prefix, std::uint8_t seed) {
    vault::Key16 key;
    // Seed 7 gives the bytes 7, 10, 13 and so on up to 52, so each seed makes its own repeatable
    // key and a test can compare the code read back with the one saved.
    for (std::size_t i = 0; i < 16; ++i) key.data()[i] = std::uint8_t(seed + 3 * i);
    return std::string(vault::format_secret_key(key, prefix).view());
}

// After SetUp the open vault belongs to the session, so tests reach it through owner_vault() and
// not through the base fixture's vault.
class SpareKeysInTheApp : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        // Runs start only when asked: the tick, which runs for pending changes, stays out of the count.
        globals = syncing::testing::syncing_globals(state, syncing::SyncTiming{600s, 400ms, 10s});
        auto& services = globals->get<syncing::Syncing>().services;
        // The capture copies the real function before the assignment replaces it, so the wrapper
        // counts the run and then starts it as usual.
        services.start_run = [this, real = services.start_run](const syncing::RunStart& start) {
            ++runs;
            real(start);
        };
        // The spare-key state is in place before the session gets its items, so the sync that
        // follows finds it.
        start_spare_key_state(*globals);
        auto held = vault.take();
        ASSERT_TRUE(held);
        session::adopt_account_items(*globals, std::move(*held));
        // The first sync has to end here, or its requests and runs would mix with those a test
        // causes. It also leaves runs above zero, so a test that counts runs sets it back first.
        ASSERT_TRUE(wait_until([&] { return settled(); }));
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp failed, when globals may still be null. The
        // session is locked and the queued events are handled while the globals still exist.
        if (globals) session::lock_session(*globals);
        QCoreApplication::processEvents();
        globals.reset();
    }

    // An idle run is not enough: a delivery can still be working after the run that brought its
    // lists, and it leads to another run. Waiting on the run state alone could therefore stop
    // between the two. A missing spare-key state counts as at rest.
    bool settled() const {
        const auto& sync = globals->get<syncing::Syncing>();
        const auto* spare = globals->try_get<State>();
        return sync.run == syncing::RunState::Idle && sync.view.status == syncing::SyncStatus::Synced &&
               (spare == nullptr || (!spare->delivery_running && spare->keepers_loading.empty()));
    }
    // Unlike wait_until, this always lasts the full period, which is what a check that nothing
    // more happens needs.
    void run_for(std::chrono::milliseconds period) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < period.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Needs an open session, so it must not be called once the session is locked.
    vault::db::SharedVault& owner_vault() { return *session::current_session(*globals).vault; }
    State& spare() { return globals->get<State>(); }

    // An item of the owner's, uploaded by the next runs.
    vault::ItemId save(vault::Item item) {
        EXPECT_TRUE(owner_vault().with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
        syncing::request_sync(*globals);
        // The item is new, so its first upload makes the count exactly 1. Saving the same item
        // again through this helper would make it 2 and the wait would fail.
        EXPECT_TRUE(wait_until(
            [&] { return count("PUT", "v1/items/" + standin::uuid_text(item.id.bytes)) == 1 && settled(); }));
        // Reads the spare keys again so that a test can look at spare().spare_keys as soon as this
        // returns.
        load_spare_keys(*globals);
        return item.id;
    }
    // Both kinds of spare key are stored with the same content type and the owner's email; only
    // the prefix inside the code differs.
    vault::ItemId save_spare_key(std::string code) {
        vault::AccountCode content;
        content.email = vault::SecretString(acc.email);
        content.code = vault::SecretString(std::move(code));
        return save(vault::new_item(std::move(content), 1'700'000'000'000));
    }

    account::CallResult<KeeperOutcome> invite(const vault::ItemId& item, std::string email) {
        std::optional<account::CallResult<KeeperOutcome>> got;
        keepers::start_keeper_invitation(*globals, globals.get(), item, std::move(email), {},
                                         [&](account::CallResult<KeeperOutcome> r) { got = std::move(r); });
        // The answer alone is too early to stop at, because the run after the invitation is what
        // brings the lists tests look at next.
        EXPECT_TRUE(wait_until([&] { return got.has_value() && settled(); }));
        // If no answer came in time, the caller gets an internal error instead of a read from an
        // empty optional.
        return got.value_or(std::unexpected(account::CallError::internal()));
    }
    std::string access_path(const vault::ItemId& item, const standin::TestAccount& keeper) const {
        return "v1/items/" + standin::uuid_text(item.bytes) + "/access/user/" + standin::uuid_text(keeper.id);
    }
    // Also false while no lists have arrived, so a false result shows that an invitation is gone
    // only if it was seen waiting before.
    bool waiting(const vault::ItemId& item) {
        const auto& lists = spare().backup;
        return lists && std::ranges::any_of(lists->invitations, [&](const sync::CheckedInvitation& inv) {
                   return inv.item == item.bytes;
               });
    }
    // The keeper's own client: a vault of that account, one pass, the item as it reads there.
    std::optional<vault::Item> read_as(const standin::TestAccount& keeper, const vault::ItemId& item) {
        // This vault starts from the keeper's own keyset and takes nothing from the owner's, so an
        // item that opens here must have come through the service with a key this keeper can use.
        sync::testing::VaultHolder own(keeper.keyset, keeper.id, keeper.keyset_version);
        auto client = sync::ServiceClient::create(standin->url(), "test");
        EXPECT_TRUE(client);
        auto pass = sync::sync_pass_over(own.shared(), keeper.identity_epoch)(*client, keeper.device.token);
        EXPECT_TRUE(pass) << (pass ? "" : pass.error().message());
        auto read = own.shared().with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item); });
        if (!read) return std::nullopt;
        return std::move(*read);
    }

    std::unique_ptr<globals::Globals> globals;
    int runs = 0;
};

TEST_F(SpareKeysInTheApp, AKeeperWhoSignsUpAndAgreesGetsTheRecoveryCodeWithNoUserAction) {
    const std::string code = spare_code(vault::kRecoveryCodePrefix, 7);
    const auto item = save_spare_key(code);
    ASSERT_EQ(spare().spare_keys.size(), 1u);
    auto invited = invite(item, "kim@example.com");
    ASSERT_TRUE(invited) << invited.error().diagnostic();
    // std::get throws if the outcome holds anything else, so this line also checks that an
    // invitation was made and not some other result.
    const auto invitation = std::get<sync::CheckedInvitation>(*invited);
    EXPECT_FALSE(invitation.person) << "nobody has that address yet";
    EXPECT_TRUE(spare().backup_known) << "the run after the invitation brought the lists";
    EXPECT_TRUE(waiting(item));

    auto kim = standin->create_account("kim@example.com");
    ASSERT_TRUE(kim) << kim.error();
    syncing::request_sync(*globals);
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    // Settling first matters: a zero read while a delivery was still running would prove nothing.
    EXPECT_EQ(count("PUT", access_path(item, *kim)), 0u) << "signed up, but not agreed yet";

    // Kim agrees with her own device token, straight at the service, so the owner's app learns of
    // it only through its next sync.
    ASSERT_EQ(standin
                  ->call("POST", "v1/backup/keeping/" + standin::uuid_text(invitation.invitation) + "/agree",
                         nlohmann::ordered_json::object(), kim->device.token)
                  .status,
              204);
    // The log and the run counter are cleared together just before the sync, so the counts below
    // cover only what the agreement causes.
    standin->reset_requests();
    runs = 0;
    syncing::request_sync(*globals);
    ASSERT_TRUE(wait_until([&] { return count("PUT", access_path(item, *kim)) == 1 && settled(); }));
    // The wait above ends at the first grant; this extra time would let a repeated grant or a
    // third run show up.
    run_for(300ms);
    EXPECT_EQ(count("PUT", access_path(item, *kim)), 1u);
    // This path stops before the user's id, so it counts grants to anybody. One here and one for
    // Kim's full path means hers was the only grant.
    EXPECT_EQ(count("PUT", "v1/items/" + standin::uuid_text(item.bytes) + "/access/"), 1u)
        << "nothing else granted";
    EXPECT_EQ(runs, 2) << "the run that brought the agreement, and one more after the delivery";
    EXPECT_FALSE(waiting(item)) << "the grant consumed the invitation";
    EXPECT_TRUE(spare().given_up.empty());
    const auto entry = spare_key_entry(spare(), sync::kRecoveryCodeKind);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->keepers.size(), 1u);
    EXPECT_EQ(entry->keepers[0].email, "kim@example.com");

    // A logged PUT shows only that something was sent; reading the code back as Kim shows that the
    // key was wrapped for her.
    const auto kept = read_as(*kim, item);
    ASSERT_TRUE(kept) << "the keeper's client opens the item";
    const auto* read = std::get_if<vault::AccountCode>(&kept->content);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->code.view(), code);
}

TEST_F(SpareKeysInTheApp, AShareInvitationIsDeliveredOnceTheInviteeSignsUpWithoutAgreeing) {
    vault::Login login;
    login.username = vault::SecretString("door");
    login.password = vault::SecretString("4471-gate");
    vault::Item shown = vault::new_item(std::move(login), 1'700'000'000'000);
    shown.title = vault::SecretString("Door");
    const vault::ItemId item = save(std::move(shown));
    // This calls the account layer directly instead of start_keeper_invitation, so the test has to
    // put the outcome into the spare-key state itself, with record_keepers below.
    auto shared =
        keepers::invite_keeper(*state, owner_vault(), item, "lea@example.com", vault::ShareLevel::View, true);
    ASSERT_TRUE(shared) << shared.error().diagnostic();
    ASSERT_TRUE(std::holds_alternative<sync::CheckedInvitation>(*shared));
    record_keepers(*globals, item, *shared);
    EXPECT_TRUE(std::get<sync::CheckedInvitation>(*shared).share);

    auto lea = standin->create_account("lea@example.com");
    ASSERT_TRUE(lea) << lea.error();
    syncing::request_sync(*globals);
    // Nothing is posted for Lea between her sign-up and this sync, so a grant here shows that a
    // share does not wait for an agreement.
    ASSERT_TRUE(wait_until([&] { return count("PUT", access_path(item, *lea)) == 1 && settled(); }));
    EXPECT_FALSE(waiting(item));
    const auto kept = read_as(*lea, item);
    ASSERT_TRUE(kept);
    const auto* read = std::get_if<vault::Login>(&kept->content);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->password.view(), "4471-gate");
}

TEST_F(SpareKeysInTheApp, AKeeperWhoseKeysChangedGetsNoGrantAndTheInvitationKeepsWaiting) {
    // Kim has an account before she is invited, unlike in the first test, so the invitation names
    // a person and the owner's side already knows her keys.
    auto kim = standin->create_account("kim@example.com");
    ASSERT_TRUE(kim) << kim.error();
    const auto item = save_spare_key(spare_code(vault::kRecoveryCodePrefix, 9));
    auto invited = invite(item, "kim@example.com");  // the lookup makes Kim a contact with her keys
    ASSERT_TRUE(invited) << invited.error().diagnostic();
    const auto invitation = std::get<sync::CheckedInvitation>(*invited);
    ASSERT_TRUE(invitation.person);
    ASSERT_EQ(standin
                  ->call("POST", "v1/backup/keeping/" + standin::uuid_text(invitation.invitation) + "/agree",
                         nlohmann::ordered_json::object(), kim->device.token)
                  .status,
              204);
    // Kim has agreed by now, so the swapped keys are the only reason left for the grant not to
    // happen.
    standin->hostile("swapped_keys", {{"in", "invitation"}});
    ::testing::internal::CaptureStderr();
    syncing::request_sync(*globals);
    // settled() may still be true from before the requested run begins, so the wait also asks for
    // the entry in given_up, which shows that the delivery was tried and refused.
    ASSERT_TRUE(wait_until([&] { return settled() && spare().given_up.contains(invitation.invitation); }));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("kestrava: could not share with who was invited: Server(\"keys_changed\")"),
              std::string::npos)
        << lines;
    EXPECT_EQ(count("PUT", access_path(item, *kim)), 0u);
    EXPECT_TRUE(waiting(item)) << "still shown as waiting";

    // The service shows the real keys again, yet a later run must not deliver an invitation that
    // was given up.
    standin->clear_hostile();
    syncing::request_sync(*globals);
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    run_for(200ms);
    EXPECT_EQ(count("PUT", access_path(item, *kim)), 0u) << "given up: no silent wrap to the keys seen later";
}

// The panel's submission through the account layer, as the command window wires it.
class SpareKeysPanelInTheApp : public SpareKeysInTheApp {
  protected:
    command::spare_keys::SpareKeysPanelServices services() {
        command::spare_keys::SpareKeysPanelServices s;
        // Gives no item when the owner has no spare key of that kind, so the panel can tell which
        // of the two exist.
        s.own_spare_key = [this](std::uint8_t kind) -> std::optional<vault::ItemId> {
            const auto entry = spare_key_entry(spare(), kind);
            return entry ? std::optional(entry->item) : std::nullopt;
        };
        s.own_email = [this] { return std::optional<std::string>(acc.email); };
        s.check_email = [](std::string_view typed, std::string_view own) {
            return keepers::check_keeper_email(typed, own);
        };
        s.start_invitation = [this](const vault::ItemId& item, std::string email,
                                    std::shared_ptr<bool> dropped,
                                    std::function<void(command::spare_keys::InvitationResult)> done) {
            // Recorded before the request leaves, because the service's log cannot show the order
            // in which the panel started the invitations.
            started.push_back(item);
            keepers::start_keeper_invitation(*globals, globals.get(), item, std::move(email), {},
                                             std::move(done), std::move(dropped));
        };
        s.show_toast = [this](const std::string& text) { toasts.push_back(text); };
        s.focus_search = [this] { ++focus_moves; };
        return s;
    }
    std::vector<std::string> invitation_posts() {
        std::vector<std::string> out;
        for (const auto& line : log())
            if (line.starts_with("POST v1/items/") && line.ends_with("/backup-invitations"))
                out.push_back(line);
        return out;
    }
    std::vector<vault::ItemId> started;
    std::vector<std::string> toasts;
    int focus_moves = 0;
};

TEST_F(SpareKeysPanelInTheApp, BothKeysGiveTwoInvitationsRecoveryCodeFirstAndTheFirstOnesToast) {
    testing_support::LocaleGuard english("en");
    // The account key is saved first on purpose: the recovery code coming first in started then
    // cannot be a result of the order of saving.
    const auto key = save_spare_key(spare_code(vault::kAccountKeyPrefix, 3));
    const auto recovery = save_spare_key(spare_code(vault::kRecoveryCodePrefix, 5));
    ASSERT_EQ(spare().spare_keys.size(), 2u);
    command::CommandState window;
    command::spare_keys::SpareKeysPanel panel(window, services());
    command::open_spare_keys_menu(window);
    // The spaces and capitals check the clean-up: the toast below shows the address trimmed but
    // with its capitals kept.
    window.spare_keys_email = "  Kim@Example.com ";
    standin->reset_requests();
    command::spare_keys_invite_pressed(window, panel);
    EXPECT_TRUE(window.spare_keys_sending);
    // If this second press were taken, started would hold four items instead of two.
    command::spare_keys_invite_pressed(window, panel);  // Enter again while sending
    ASSERT_TRUE(wait_until([&] { return !window.spare_keys_input_open && settled(); }));
    EXPECT_EQ(started, (std::vector<vault::ItemId>{recovery, key})) << "started in this order, at once";
    // Both run at the same time, so the service may take them in either order.
    auto posts = invitation_posts();
    std::ranges::sort(posts);
    std::vector<std::string> expected = {
        "POST v1/items/" + standin::uuid_text(recovery.bytes) + "/backup-invitations",
        "POST v1/items/" + standin::uuid_text(key.bytes) + "/backup-invitations"};
    std::ranges::sort(expected);
    EXPECT_EQ(posts, expected);
    // Two invitations went out but only one toast is expected, so the second success must stay
    // quiet.
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation sent to Kim@Example.com"});
    EXPECT_EQ(focus_moves, 1);
    EXPECT_TRUE(waiting(recovery));
    EXPECT_TRUE(waiting(key));
}

TEST_F(SpareKeysPanelInTheApp, AFailedFirstInvitationShowsItsTextAndKeepsThePanelOpen) {
    testing_support::LocaleGuard english("en");
    const auto key = save_spare_key(spare_code(vault::kAccountKeyPrefix, 3));
    const auto recovery = save_spare_key(spare_code(vault::kRecoveryCodePrefix, 5));
    // Only the recovery code's path is scripted, so the invitation for the account key is answered
    // as usual while the first one is refused.
    standin->script(account::testing::scripted(
        "POST", "v1/items/" + standin::uuid_text(recovery.bytes) + "/backup-invitations", 409,
        R"({"error":"too_many_invitations"})"));
    command::CommandState window;
    command::spare_keys::SpareKeysPanel panel(window, services());
    command::open_spare_keys_menu(window);
    window.spare_keys_email = "kim@example.com";
    command::spare_keys_invite_pressed(window, panel);
    // The panel is meant to stay open here, so the wait looks at the sending flag; waiting for the
    // input to close, as in the test above, would time out.
    ASSERT_TRUE(wait_until([&] { return !window.spare_keys_sending && settled(); }));
    EXPECT_TRUE(window.spare_keys_input_open);
    // The service's error code is shown as a full sentence, and the locale guard keeps that text
    // in English whatever the machine's language.
    EXPECT_EQ(window.spare_keys_error,
              "Too many invitations are waiting on this item. Cancel one before inviting someone else.");
    EXPECT_TRUE(toasts.empty());
    // A refused invitation must not be listed as waiting, or the owner would believe that it had
    // been sent.
    EXPECT_FALSE(waiting(recovery));
    (void)key;
}

}  // namespace
}  // namespace kestrava::backup::delivery_test
