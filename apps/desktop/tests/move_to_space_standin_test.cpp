// Moving items from the command window against the stand-in run as a process, with two real
// accounts: Ana (the local account, her window bound as the application binds it) owns the space
// Acme, and Bea joined it as a member with her own vault and the engine's pass. An item moves in
// (Bea then opens it) and back out (Bea loses it); a selection moves in bulk with one item there
// already; the service failing one of two moves; items still moving stay out of a new pane.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "account/sync_pass.hpp"
#include "account_server_fixture.hpp"
#include "command/move_to/item_places.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/move_binding.hpp"
#include "command_view/move_to_space_view.hpp"
#include "command_view/trash_binding.hpp"
#include "command_view/trash_dialog.hpp"
#include "command_view/window_binding.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "profile/account_stores.hpp"
#include "space_calls/space_items.hpp"
#include "space_calls/spaces.hpp"
#include "space_member_support.hpp"
#include "space_outcome.hpp"
#include "sync_request_counter.hpp"
#include "window_keys_support.hpp"

namespace kestrava::command_view {
namespace {

namespace mt = command::move_to;
using account::testing::SpaceOutcome;
using account::testing::wait_until;
using sync::IdBytes;
using sync::testing::Person;

class MoveAgainstStandIn : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // An ASSERT failing in the base SetUp returns from that function only; without this check
        // the lines below would go on with a service that may not have started.
        if (HasFatalFailure()) return;
        i18n::set_current_locale("en");
        // The aliasing constructor with an empty owner gives a pointer that owns nothing: it never
        // deletes the vault, and the vault has to outlive every copy, including those handed to
        // the globals.
        shared = std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault);
        globals.set(session::Session{nullptr, shared, 0});
        globals.set(account::Accounts{state});
        keys = std::make_unique<testing_support::InstalledKeys>(globals);
        // A move is expected to ask for a sync, and those requests are counted in sync_requests.
        // The passes the tests depend on are run by hand through ana_pass and bea_pass.
        syncing::testing::install_counting_syncing(globals, sync_requests);
        bind_command_hooks(globals);
        bea = std::make_unique<Person>(sync::testing::make_person(*standin, "bea@example.com"));

        // Acme: Ana's space, Bea in it as a member.
        ASSERT_NO_FATAL_FAILURE(account::testing::make_space_with_member(
            context, space_calls::SpaceTarget{state, shared}, "Acme", *bea, acme));
        // Both vaults take in the space and its membership before the window exists, so its first
        // reading of the session already finds Acme.
        ana_pass();
        bea_pass();

        window = std::make_unique<CommandWindow>(globals);
        window->resize(800, 540);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->follow_session();
        // Creating the space and the first passes made requests too. Clearing the log here lets
        // moves() count only what a test causes.
        standin->reset_requests();
    }
    // The window goes first, while the globals, the keys and the service it was built on are still
    // there; events it left queued are run before those are taken down.
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        keys.reset();
        ServiceFixture::TearDown();
    }

    void ana_pass() {
        auto r = account::run_sync_pass(*state, vault);
        ASSERT_TRUE(r) << r.error().diagnostic();
    }
    void bea_pass() {
        auto r = sync::sync_pass_over(bea->vault->shared(), bea->account.identity_epoch)(bea->client,
                                                                                         bea->token());
        ASSERT_TRUE(r) << r.error().message();
    }
    // The item's title in Bea's vault, "(missing)" when she cannot read it.
    std::string bea_sees(const vault::ItemId& item) {
        // Reads only what Bea's last pass left in her vault, with no request to the service. An
        // item she never had and one she lost both read "(missing)", while a vault that cannot be
        // read gives "(locked)", so the two failures are not confused.
        auto read = bea->vault->shared().with_unlocked(
            [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::string> {
                auto found = vault::db::read_live_item(v, item);
                return found ? std::string(found->title.view()) : std::string("(missing)");
            });
        return read ? *read : std::string("(locked)");
    }
    // Writes straight to Ana's vault, behind the window's back, which is why the tests call
    // follow_session afterwards. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    vault::ItemId saved(std::string title) {
        vault::Item item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
        item.title = vault::SecretString(title);
        auto r = vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
        EXPECT_TRUE(r.has_value());
        return item.id;
    }
    // Ana's side of a move, read from her vault: no value means the item is among her own.
    std::optional<mt::MoveDestination> place(const vault::ItemId& item) {
        return mt::read_item_space(vault, item);
    }

    // Null when no pane is open and also when the top pane is of another kind, so a null here does
    // not mean that the window has no panes left.
    MoveToSpaceView* pane() const { return qobject_cast<MoveToSpaceView*>(window->top_pane_view()); }
    // The runs belong to the window, not to the pane: the pane closes as soon as a move starts,
    // while this stays true until the service has answered.
    bool moving() { return !MoveRuns::of(*window).moving().items.empty(); }
    // Toasts are top-level widgets of their own, so the search covers the whole application
    // instead of the window's children, and the text must match exactly.
    static bool toast_shown(const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<controls::ToastView*>(w); t != nullptr && t->toast().text == text)
                return true;
        return false;
    }
    // Confirms the chosen row through the pane's own keys (Enter twice) and waits for the toast.
    void confirm_and_wait(const QString& toast) {
        ASSERT_NE(pane(), nullptr);
        pane()->confirm();
        ASSERT_TRUE(pane()->state().confirming);
        pane()->confirm();
        // The waits follow the order of events: the pane closes when the run starts, the items
        // stop moving when the answers are in, and the toast reports the result.
        ASSERT_TRUE(wait_until([&] { return pane() == nullptr; }));
        ASSERT_TRUE(wait_until([&] { return !moving(); }));
        EXPECT_TRUE(wait_until([&] { return toast_shown(toast); })) << toast.toStdString();
    }
    // Matching the end of the line keeps the two calls apart: a path ending in "/move-out" does
    // not end in "/move". It counts requests sent, so one the service refused counts as well.
    std::size_t moves(std::string_view suffix) const {
        std::size_t n = 0;
        for (const auto& line : log())
            if (line.starts_with("POST v1/items/") && line.ends_with(suffix)) ++n;
        return n;
    }
    std::string move_path(const vault::ItemId& item) const {
        return "v1/items/" + standin::uuid_text(item.bytes) + "/move";
    }

    globals::Globals globals;
    QObject context;
    std::shared_ptr<vault::db::SharedVault> shared;
    std::unique_ptr<testing_support::InstalledKeys> keys;
    int sync_requests = 0;
    std::unique_ptr<Person> bea;
    IdBytes acme{};
    std::unique_ptr<CommandWindow> window;
};

TEST_F(MoveAgainstStandIn, AnItemMovesInForTheOtherMemberAndBackOut) {
    const auto router = saved("Router");
    const auto other = saved("Printer");
    window->follow_session();

    move_item_to_space(globals, *window, router);
    ASSERT_NE(pane(), nullptr);
    ASSERT_EQ(pane()->state().destinations.size(), 1u);
    EXPECT_EQ(pane()->state().destinations[0].name, "Acme");
    EXPECT_FALSE(pane()->state().place.has_value());
    // The pane opens before the number of people is known, so the count has to be waited for. The
    // 2 are Ana and Bea.
    ASSERT_TRUE(wait_until([&] { return pane()->state().destinations[0].people.has_value(); }));
    EXPECT_EQ(*pane()->state().destinations[0].people, 2u);

    // The service holds the move a moment: meanwhile the item stays out of a new pane.
    standin::ScriptedAnswer slow;
    slow.method = "POST";
    slow.path = move_path(router);
    // The delay has to outlast everything up to the second wait for a closed pane. With a quick
    // answer the move could be over before the checks that the item is kept out.
    slow.delay_ms = 1500;
    standin->script(slow);
    // The first confirm opens the dialog, the second starts the move.
    pane()->confirm();
    pane()->confirm();
    ASSERT_TRUE(wait_until([&] { return pane() == nullptr; }));
    ASSERT_TRUE(moving());
    // With its only item still moving there is nothing to offer, so no pane opens; the pair after
    // it opens with the other item alone.
    move_item_to_space(globals, *window, router);
    EXPECT_EQ(pane(), nullptr);
    const std::vector<vault::ItemId> both{router, other};
    move_items_to_space(globals, *window, both);
    ASSERT_NE(pane(), nullptr);
    EXPECT_EQ(pane()->state().items, std::vector<vault::ItemId>{other});
    // Leaving without confirming means the printer is never moved, so the count of "/move"
    // requests stays at 1 and Bea does not see it later.
    pane()->go_back();
    ASSERT_TRUE(wait_until([&] { return pane() == nullptr; }));

    ASSERT_TRUE(wait_until([&] { return !moving(); }));
    EXPECT_TRUE(wait_until([&] { return toast_shown("Item moved to Acme."); }));
    EXPECT_EQ(moves("/move"), 1u);
    EXPECT_GE(sync_requests, 1);
    ASSERT_TRUE(place(router).has_value());
    EXPECT_EQ(place(router)->space, acme);
    bea_pass();
    EXPECT_EQ(bea_sees(router), "Router");
    EXPECT_EQ(bea_sees(other), "(missing)");

    // Back out: My items only, the warning naming Acme.
    move_item_to_space(globals, *window, router);
    ASSERT_NE(pane(), nullptr);
    ASSERT_EQ(pane()->state().destinations.size(), 1u);
    EXPECT_FALSE(pane()->state().destinations[0].space.has_value());
    ASSERT_TRUE(pane()->state().place.has_value());
    EXPECT_EQ(pane()->state().place->name, "Acme");
    // One confirm only, so that the dialog is open and its warning can be read before the second
    // confirm starts the move.
    pane()->confirm();
    EXPECT_EQ(pane()->dialog()->description()->text(),
              "People in Acme lose access. Only you and the people you invited directly keep seeing it.");
    pane()->confirm();
    ASSERT_TRUE(wait_until([&] { return pane() == nullptr && !moving(); }));
    EXPECT_TRUE(wait_until([&] { return toast_shown("Item moved to My items."); }));
    EXPECT_EQ(moves("/move-out"), 1u);
    EXPECT_FALSE(place(router).has_value());
    bea_pass();
    EXPECT_EQ(bea_sees(router), "(missing)");
}

TEST_F(MoveAgainstStandIn, ASelectionMovesInBulkLeavingOutTheOneThereAlready) {
    const auto x = saved("X"), y = saved("Y"), z = saved("Z");
    SpaceOutcome<void> first;
    // Z is put into Acme by a direct call, without the window, and waited for. The log is cleared
    // after it so that this request is not counted with those of the selection.
    space_calls::move_item_into_space(&context, space_calls::SpaceTarget{state, shared}, z.bytes, acme,
                                      first.done());
    auto in = first.wait();
    ASSERT_TRUE(in) << in.error().diagnostic();
    window->follow_session();
    standin->reset_requests();

    auto& list = window->state().list;
    list.multi_selection = {x, y, z};
    run_window_selection_action(window->state(), command::actions::SelectionAction::Move, globals,
                                window.get());
    ASSERT_NE(pane(), nullptr);
    // X and Y are personal and Z is in Acme, so no single place can be left out and both rows are
    // offered. My items comes first and is chosen at the start, hence one step down to reach Acme.
    EXPECT_TRUE(pane()->state().mixed);
    ASSERT_EQ(pane()->state().destinations.size(), 2u);  // My items, Acme
    pane()->select_next();
    EXPECT_EQ(pane()->state().destinations[pane()->state().chosen].name, "Acme");
    // Three items were selected but Z is in Acme already, so two requests go out and the toast
    // counts two.
    confirm_and_wait("2 items moved to Acme.");
    EXPECT_TRUE(window->state().list.multi_selection.empty());
    EXPECT_EQ(moves("/move"), 2u);
    for (const auto& id : {x, y, z}) {
        ASSERT_TRUE(place(id).has_value());
        EXPECT_EQ(place(id)->space, acme);
    }
    bea_pass();
    EXPECT_EQ(bea_sees(x), "X");
    EXPECT_EQ(bea_sees(y), "Y");
}

TEST_F(MoveAgainstStandIn, TheServiceRefusingOneOfTwoMovesSaysSoAndKeepsItWhereItWas) {
    const auto p = saved("P"), q = saved("Q");
    ana_pass();  // both on the service, so each move is one request
    window->follow_session();
    standin->reset_requests();
    standin->script(account::testing::scripted("POST", move_path(q), 500, R"({"error":"internal"})"));

    window->state().list.multi_selection = {p, q};
    run_window_selection_action(window->state(), command::actions::SelectionAction::Move, globals,
                                window.get());
    ASSERT_NE(pane(), nullptr);
    ASSERT_EQ(pane()->state().destinations.size(), 1u);
    confirm_and_wait("1 items moved to Acme. Couldn't move 1; check the connection and try again.");
    ASSERT_TRUE(place(p).has_value());
    EXPECT_EQ(place(p)->space, acme);
    EXPECT_FALSE(place(q).has_value()) << "the refused item stays with Ana";
    bea_pass();
    EXPECT_EQ(bea_sees(q), "(missing)");
}

TEST_F(MoveAgainstStandIn, TheDetailsMoveOpensThePaneOverThemAndBackReturnsToThem) {
    const auto router = saved("Router");
    window->follow_session();
    const auto& entries = window->state().list.entries;
    // Details are opened by position in the list, so the row is looked up by its item id instead
    // of being assumed.
    const auto at = std::ranges::find_if(entries, [&](const auto& e) { return e.item_id == router; });
    ASSERT_NE(at, entries.end());
    open_entry_details(globals, *window, std::size_t(at - entries.begin()));
    on_details_event(globals, *window,
                     command::details::DetailsEvent{command::details::DetailsEventKind::Move});
    ASSERT_NE(pane(), nullptr);
    EXPECT_EQ(pane()->state().items, std::vector<vault::ItemId>{router});
    EXPECT_EQ(pane()->state().subtitle, "Router");
    pane()->go_back();
    // The pane is gone once its view is no longer on top; the details under it are still there,
    // which the checks of the last pane confirm.
    ASSERT_TRUE(wait_until([&] { return pane() == nullptr; }));
    ASSERT_FALSE(window->state().panes.empty());
    EXPECT_EQ(window->state().panes.back().kind, command::PaneKind::Details);
    EXPECT_EQ(moves("/move"), 0u);
}

}  // namespace
}  // namespace kestrava::command_view
