// The history pane fed by the service (offscreen): the stand-in runs as a process, the item is
// pushed and edited through the sync library, and the pane reaches the versions only through the
// `HistorySource` global that the start-up installs over the account state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <algorithm>

#include "account_server_fixture.hpp"
#include "command/details/history/service_history.hpp"
#include "command_view/history/history_binding.hpp"
#include "command_view/history/history_view.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/engine/push_queue.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "settings/stores.hpp"

namespace kestrava::command_view {
namespace {

namespace h = command::details::history;

class HistoryFromService : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A failed ASSERT in the base set-up returns only from that function, so without this the
        // rest would run on a half-built fixture.
        if (HasFatalFailure()) return;
        i18n::set_current_locale("en");
        globals.set(account::Accounts{state});
        // Built from an empty owner, so this pointer never deletes the vault, which belongs to the
        // fixture's base. `globals` is a member of the derived class and is destroyed first, so it
        // cannot outlast the vault it points to.
        std::shared_ptr<vault::db::SharedVault> shared(std::shared_ptr<void>{}, &vault);
        globals.set(session::Session{nullptr, shared, 0});
        // Comes after both globals are set, because the source is installed only when the account
        // state has a service.
        h::install_service_history(globals);
    }
    // The loads' threads end here, so their TLS client state goes with them.
    void TearDown() override {
        settings::stores::api_pool().waitForDone();
        i18n::set_current_locale(saved_locale);
    }

    void save(const vault::Item& item) {
        ASSERT_TRUE(
            vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    }
    void push() {
        auto session = account::obtain_service_session(*state);
        ASSERT_TRUE(session) << session.error().diagnostic();
        // The context takes a view of the token, so `session` has to stay in scope until the push
        // has returned.
        const sync::PushContext context{*state->service.client, session->token.view(), acc.identity_epoch};
        sync::SyncReport report;
        auto pushed = sync::push_pending_changes(vault, context, report);
        ASSERT_TRUE(pushed) << pushed.error().message();
        // Each push is expected to carry exactly one changed item, so a save that queued nothing
        // fails here and not later in the pane.
        ASSERT_EQ(report.pushed, 1u);
    }
    // Pushed as version 1, edited to version 2, then version 3 carrying the copy another device
    // lost with; the service then keeps versions 1 and 2 and the conflict copy.
    vault::Item edited_item() {
        vault::Login login;
        login.username = vault::SecretString("ana@example.com");
        login.password = vault::SecretString("Tq7#vLm2!pZr9@wKs4");
        auto item = vault::new_item(std::move(login), 1'765'000'000'000);
        item.title = vault::SecretString("Mail");
        save(item);
        push();
        auto second = item;
        // The notes double as labels by which the tests tell the versions apart; the first version
        // is saved without any.
        second.notes = vault::SecretString("second");
        save(second);
        push();
        auto lost = second;
        lost.notes = vault::SecretString("lost on another device");
        EXPECT_TRUE(vault.with_unlocked([&](vault::db::OpenVault& v) {
            auto text = vault::item_to_json(lost);
            // The span passed below points into `text`, which therefore has to live until the
            // conflict is stored.
            const auto view = text->view();
            return vault::db::store_local_conflict(
                v, item.id, 2, std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
        }));
        auto third = second;
        third.notes = vault::SecretString("third");
        // Saved after the conflict copy is stored, so that a single push carries both; it still
        // reports one pushed item.
        save(third);
        push();
        return third;
    }
    std::unique_ptr<HistoryView> open(const vault::ItemId& id) {
        std::unique_ptr<HistoryView> view(new_history_view(globals, id, std::nullopt, true));
        // A history can refuse to open, so null is handed on for the calling test to assert.
        if (view) {
            view->resize(760, 560);
            view->show();
        }
        return view;
    }
    static bool settled(const HistoryView& view) {
        // Offline counts as settled too, so a failed load ends the wait at once and the test then
        // checks which state was reached.
        return view.state().versions_state != h::VersionsState::Loading;
    }
    static std::vector<QString> texts(const HistoryView& view) {
        std::vector<QString> out;
        for (const auto* label : view.findChildren<QLabel*>()) out.push_back(label->text());
        return out;
    }
    std::string versions_path(const vault::ItemId& id) const {
        return "v1/items/" + standin::uuid_text(id.bytes) + "/versions";
    }

    // Initialised while the fixture is constructed, before SetUp switches the locale to English.
    std::string saved_locale = i18n::current_locale();
    globals::Globals globals;
};

TEST_F(HistoryFromService, ListsTheEditedItemsVersionsWithTheConflictCopyMarked) {
    const auto item = edited_item();
    // A failed ASSERT inside push returns only from push, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    // Forgets the requests made by the pushes, so the count below covers the pane alone.
    standin->reset_requests();
    auto view = open(item.id);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state().versions_state, h::VersionsState::Loading);
    ASSERT_TRUE(account::testing::wait_until([&] { return settled(*view); }));
    ASSERT_EQ(view->state().versions_state, h::VersionsState::Loaded);
    EXPECT_EQ(count("GET", versions_path(item.id)), 1u);

    std::vector<std::pair<std::string, bool>> got;
    for (const auto& v : view->state().versions) {
        EXPECT_EQ(v.item.id, item.id);
        EXPECT_GT(v.replaced_at, 0);
        got.emplace_back(std::string(v.item.notes.view()), v.conflict);
    }
    // As the service lists them, from the current copy back in time: the edit that lost to the
    // current copy, the version it replaced, the first one.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"lost on another device", true}, {"second", false}, {"", false}}));

    // Drawn: the current copy and three version rows, the conflict's row and card marked.
    QApplication::processEvents();
    // One current copy and three versions. The edits changed only the notes and never the
    // password, so no previous-password rows are added.
    EXPECT_EQ(h::history_rows(view->state()).size(), 4u);
    EXPECT_EQ(view->findChild<QLabel*>("history-versions-line"), nullptr);
    const auto shown = texts(*view);
    const auto conflict_rows =
        std::count(shown.begin(), shown.end(), QString::fromStdString(i18n::tr("item.historyConflict")));
    EXPECT_EQ(conflict_rows, 1);
    const auto& versions = view->state().versions;
    const auto at =
        std::find_if(versions.begin(), versions.end(), [](const h::ItemVersion& v) { return v.conflict; });
    ASSERT_NE(at, versions.end());
    // Row 0 is the current copy, so version i sits at row i + 1. The conflict copy is at index 0
    // here, which gives row 1.
    view->click_row(1 + static_cast<std::size_t>(at - versions.begin()));
    ASSERT_TRUE(account::testing::wait_until(
        [&] { return view->findChild<QWidget*>("history-conflict") != nullptr; }));
}

TEST_F(HistoryFromService, ServiceAnswersDecideWhatThePaneShows) {
    const auto item = edited_item();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::optional<std::pair<int, std::string>> answer;  // none: the stand-in's own
        h::VersionsState state;
        std::size_t versions_requests;
        std::size_t sessions;
    };
    const Case kCases[] = {
        {"an expired session is renewed once and the fetch repeated",
         std::pair{401, std::string(R"({"error":"unauthorized"})")}, h::VersionsState::Loaded, 2, 1},
        {"a refusal leaves the pane offline", std::pair{403, std::string(R"({"error":"forbidden"})")},
         h::VersionsState::Offline, 1, 0},
        {"a server failure leaves the pane offline", std::pair{500, std::string(R"({"error":"internal"})")},
         h::VersionsState::Offline, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin->reset_requests();
        if (c.answer)
            standin->script(
                account::testing::scripted("GET", versions_path(item.id), c.answer->first, c.answer->second));
        auto view = open(item.id);
        ASSERT_TRUE(view);
        ASSERT_TRUE(account::testing::wait_until([&] { return settled(*view); }));
        EXPECT_EQ(view->state().versions_state, c.state);
        EXPECT_EQ(count("GET", versions_path(item.id)), c.versions_requests);
        EXPECT_EQ(count("POST", "v1/auth/sessions"), c.sessions);
        if (c.state == h::VersionsState::Loaded) {
            // Three because the conflict copy is counted with the two kept versions.
            EXPECT_EQ(view->state().versions.size(), 3u);
        }
        if (c.state == h::VersionsState::Offline) {
            EXPECT_TRUE(view->state().versions.empty());
            QApplication::processEvents();
            // This line appears only when the versions could not be had; the loaded pane in the
            // test above has none.
            EXPECT_NE(view->findChild<QLabel*>("history-versions-line"), nullptr);
        }
    }
}

TEST_F(HistoryFromService, TheSourceSaysWhyAFetchFailed) {
    const auto item = edited_item();
    if (HasFatalFailure()) return;
    // The source is called directly because the pane turns each failure into the same offline
    // state and the reason would be lost.
    const auto* installed = globals.try_get<h::HistorySource>();
    ASSERT_TRUE(installed != nullptr && installed->source);
    standin->script(
        account::testing::scripted("GET", versions_path(item.id), 403, R"({"error":"forbidden"})"));
    auto refused = installed->source->fetch_item_history(vault, item.id);
    ASSERT_FALSE(refused);
    // The word in brackets is the error code from the answer's body.
    EXPECT_EQ(refused.error(), "Server(forbidden)");
    // An item with no mirror row here: an answer about it cannot be checked, even an empty one.
    vault::Item here_only = item;
    here_only.id = vault::new_item_id();
    // Saved but not pushed, so the vault holds nothing from the service about this id.
    save(here_only);
    auto empty = account::testing::scripted("GET", versions_path(here_only.id), 200, R"({"versions":[]})");
    empty.headers = {{"Content-Type", "application/json"}};
    standin->script(empty);
    auto unknown = installed->source->fetch_item_history(vault, here_only.id);
    ASSERT_FALSE(unknown);
    // A well-formed 200 with an empty list is still refused: "no versions" is believed only for an
    // item the vault knows to be on the service.
    EXPECT_EQ(unknown.error(), "Server(invalid_response)");
}

TEST_F(HistoryFromService, WithoutAServiceThePaneOpensOfflineAndAsksNothing) {
    globals::Globals offline;
    auto no_service =
        std::make_shared<account::AccountState>(dir.path(), settings::PasswordEvery{}, enclave, device_keys);
    offline.set(account::Accounts{no_service});
    offline.set(session::Session{
        nullptr, std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault), 0});
    h::install_service_history(offline);
    // The global is left out altogether, and the pane takes its absence as having nowhere to fetch
    // from.
    EXPECT_FALSE(offline.has<h::HistorySource>());

    vault::Login login;
    auto item = vault::new_item(std::move(login), 1'765'000'000'000);
    save(item);
    standin->reset_requests();
    std::unique_ptr<HistoryView> view(new_history_view(offline, item.id, std::nullopt, true));
    ASSERT_TRUE(view);
    // Checked without waiting, since the pane has to start offline and not pass through Loading.
    EXPECT_EQ(view->state().versions_state, h::VersionsState::Offline);
    EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace kestrava::command_view
