// What the other person changes shows in what is open, against the stand-in run as a process with
// Ana and Kim on their own computers: Kim's open details of Ana's item follow a new share level and
// his own edit, Ana's share sheet changes a level in the one details pane it belongs to, and
// Ana's open space page and list of spaces follow Kim joining her space.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "command/actions/field_texts.hpp"
#include "command/details/details_pane.hpp"
#include "command/details/share/share_operations.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "keepers/keepers.hpp"
#include "profile/account_stores.hpp"
#include "qt_waits.hpp"
#include "settings/space/mod.hpp"
#include "settings/stores.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "shell/shell_state.hpp"
#include "space_calls/spaces.hpp"
#include "space_outcome.hpp"
#include "startup/settings_start.hpp"
#include "two_computers.hpp"

namespace kestrava::command_view {
namespace {

using account::testing::wait_until;
using two_computers::Computer;
namespace share = command::details::share;

// Following is one step after the run that brought the change: within two seconds.
template <typename Ready>
bool follows_soon(Ready&& ready, std::string what) {
    return testing_support::wait_with_events(std::forward<Ready>(ready), std::chrono::seconds(2),
                                             {std::move(what)});
}

class FollowTwoComputers : public two_computers::TwoComputers {
  protected:
    // Ana's login "Router" with a long note (so that the pane scrolls), uploaded and shared with
    // Kim at `level`, on Kim's computer after his next run.
    vault::ItemId shared_router(vault::ShareLevel level) {
        auto& shared = *session::current_session(*owner.globals).vault;
        vault::Login login;
        login.username = vault::SecretString("admin");
        login.password = vault::SecretString("first-password-1");
        vault::Item router = vault::new_item(vault::ItemContent(std::move(login)), 1'700'000'000'000);
        router.title = vault::SecretString("Router");
        std::string notes;
        for (int i = 0; i < 60; ++i) notes += "Line " + std::to_string(i) + " of the router's notes\n";
        router.notes = vault::SecretString(notes);
        EXPECT_TRUE(
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, router); }));
        EXPECT_TRUE(owner.run_once());
        auto given = keepers::share_by_email(*owner.state, shared, router.id, "kim@example.com", level);
        EXPECT_TRUE(given) << given.error().diagnostic();
        EXPECT_TRUE(owner.run_once());
        EXPECT_TRUE(keeper.run_once());
        return router.id;
    }
    std::optional<std::size_t> entry_of(Computer& c, const vault::ItemId& item) {
        const auto& entries = c.window->state().list.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].item_id == item) return i;
        return std::nullopt;
    }
    DetailsView* details(Computer& c) { return qobject_cast<DetailsView*>(c.window->top_pane_view()); }
    DetailsView* open(Computer& c, const vault::ItemId& item) {
        EXPECT_TRUE(wait_until([&] { return entry_of(c, item).has_value(); }));
        if (!entry_of(c, item)) return nullptr;
        open_entry_details(*c.globals, *c.window, *entry_of(c, item));
        QApplication::processEvents();
        return details(c);
    }
    static bool has_notice(const DetailsView& view, std::string_view text) {
        const auto& notices = const_cast<DetailsView&>(view).pane().state.notices;
        return std::ranges::any_of(notices,
                                   [&](const command::details::DetailNotice& n) { return n.text == text; });
    }
    static std::string row_value(DetailsView& view, std::uint64_t code) {
        for (const auto& row : view.pane().state.rows)
            if (row.field.code == code) return std::string(row.value.view());
        return {};
    }
    static int scrolled(DetailsView& view) {
        auto* fields = view.findChild<QScrollArea*>("fields");
        return fields != nullptr ? fields->verticalScrollBar()->value() : -1;
    }
    // The pane's own widgets of one kind that show, counted on the window: a pane drawn twice
    // shows two headers.
    static int shown_named(QWidget& window, const char* name) {
        int n = 0;
        for (auto* w : window.findChildren<QWidget*>(name))
            if (w->isVisibleTo(&window)) ++n;
        return n;
    }
};

TEST_F(FollowTwoComputers, KimsOpenDetailsFollowANewShareLevelAndHisOwnEdit) {
    const vault::ItemId router = shared_router(vault::ShareLevel::View);
    DetailsView* view = open(keeper, router);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->pane().state.access_level, 0);
    ASSERT_TRUE(has_notice(*view, "ana@example.com shared this item with you. You can view it, not edit it."))
        << (view->pane().state.notices.empty() ? "" : view->pane().state.notices.front().text);
    // Kim looks at the password, scrolled down to the notes.
    for (std::size_t i = 0; i < view->pane().state.rows.size(); ++i)
        if (view->pane().state.rows[i].field.code == command::actions::kFieldPassword)
            view->pane().selected_row = i;
    const std::size_t selected = view->pane().selected_row;
    auto* fields = view->findChild<QScrollArea*>("fields");
    ASSERT_NE(fields, nullptr);
    ASSERT_TRUE(wait_until([&] { return fields->verticalScrollBar()->maximum() > 40; }));
    fields->verticalScrollBar()->setValue(40);

    // Ana raises Kim to "edit": his next run brings it into the open pane.
    auto& ana_vault = *session::current_session(*owner.globals).vault;
    auto raised =
        keepers::share_by_email(*owner.state, ana_vault, router, "kim@example.com", vault::ShareLevel::Edit);
    ASSERT_TRUE(raised) << raised.error().diagnostic();
    ASSERT_TRUE(keeper.run_once());
    EXPECT_TRUE(follows_soon([&] { return details(keeper) == view && view->pane().state.access_level == 1; },
                             "the pane at the new level"));
    EXPECT_TRUE(has_notice(*view, "ana@example.com shared this item with you. You can view and edit it."));
    EXPECT_EQ(view->pane().selected_row, selected);
    EXPECT_EQ(scrolled(*view), 40);

    // Kim saves his own edit of the user name: the pane shows it without a reopen.
    auto& kim_vault = *session::current_session(*keeper.globals).vault;
    auto read =
        kim_vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, router); });
    ASSERT_TRUE(read);
    vault::Item edited = *read;
    std::get<vault::Login>(edited.content).username = vault::SecretString("kim-admin");
    edited.updated_at = edited.updated_at + 1000;
    ASSERT_TRUE(
        kim_vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, edited); }));
    EXPECT_TRUE(
        follows_soon([&] { return row_value(*view, command::actions::kFieldUsername) == "kim-admin"; },
                     "the pane with Kim's user name"));
    EXPECT_EQ(details(keeper), view);
    EXPECT_EQ(view->pane().selected_row, selected);
    ASSERT_TRUE(keeper.run_once()) << "the edit goes up";
    ASSERT_TRUE(owner.run_once());
    EXPECT_EQ(row_value(*view, command::actions::kFieldUsername), "kim-admin");
}

TEST_F(FollowTwoComputers, ALevelChosenInTheShareSheetChangesTheOnePaneItBelongsTo) {
    const vault::ItemId router = shared_router(vault::ShareLevel::View);
    DetailsView* view = open(owner, router);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_until([&] { return view->pane().access_view.has_value(); }));
    share::toggle_share_sheet(view->pane(), view->services());
    ASSERT_TRUE(wait_until([&] {
        return view->pane().share_sheet && view->pane().access_view &&
               !view->pane().access_view->rows.empty();
    }));
    ASSERT_EQ(view->pane().access_view->rows.size(), 1u);
    // A redraw's new widgets show on the next turn of the event loop.
    ASSERT_TRUE(wait_until([&] {
        return shown_named(*owner.window, "share-sheet") == 1 &&
               shown_named(*owner.window, "details-header") == 1;
    }));

    share::open_share_level_menu(view->pane(), view->services(), share::kMenuAccessRow, 0);
    share::choose_level_option(view->pane(), view->services(), share::kMenuAccessRow, 0, share::kCanEdit);
    ASSERT_TRUE(follows_soon(
        [&] {
            const auto& rows = view->pane().access_view->rows;
            return view->pane().share_sheet && !view->pane().share_sheet->request_running &&
                   rows.size() == 1 && rows[0].level == share::kCanEdit;
        },
        "the row at its new level"));
    // The run the change asked for ends too, and what it published is read once more.
    ASSERT_TRUE(wait_until([&] { return owner.settled(); }));
    settings::stores::api_pool().waitForDone();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_EQ(details(owner), view) << "the same pane";
    int panes = 0;
    for (auto* v : owner.window->findChildren<DetailsView*>())
        if (v->isVisibleTo(owner.window.get())) ++panes;
    EXPECT_EQ(panes, 1);
    EXPECT_EQ(shown_named(*owner.window, "details-header"), 1);
    EXPECT_EQ(shown_named(*owner.window, "share-sheet"), 1);
    EXPECT_EQ(shown_named(*owner.window, "fields"), 1);

    // Kim's computer hears of it with its next run.
    ASSERT_TRUE(keeper.run_once());
    DetailsView* kims = open(keeper, router);
    ASSERT_NE(kims, nullptr);
    EXPECT_EQ(kims->pane().state.access_level, 1);
}

TEST_F(FollowTwoComputers, AnOpenSpacePageAndTheSpacesListFollowSomeoneJoiningOnTheTabShown) {
    auto& g = *owner.globals;
    g.set(shell::LockStateSource{[&g] { return g.get<session::Session>().vault == nullptr; },
                                 [&g] { session::lock_session(g); }});
    startup::start_settings_window(g);
    const space_calls::SpaceTarget ana{owner.state, session::current_session(g).vault};
    QObject context;
    account::testing::SpaceOutcome<sync::IdBytes> made;
    space_calls::create_space(&context, ana, "Silva Studio", false, made.done());
    const auto studio = made.wait();
    ASSERT_TRUE(studio) << studio.error().diagnostic();
    ASSERT_TRUE(owner.run_once());

    settings_view::open_settings_page(g, "spaces", nullptr);
    const auto* open = g.try_get<settings_view::OpenSettingsView>();
    settings_view::SettingsWindowView* settings = open != nullptr ? open->view.data() : nullptr;
    ASSERT_NE(settings, nullptr);
    // Gone before the fixture's globals, whatever the end.
    const std::unique_ptr<QWidget> window_owned(settings);
    const auto members_listed = [&]() -> std::uint32_t {
        const auto& store = g.get<profile::stores::SpacesStoreGlobal>().store;
        if (const auto* list = std::get_if<std::vector<settings::model::Space>>(&store.value))
            for (const auto& space : *list)
                if (space.id == *studio) return space.members;
        return 0;
    };
    ASSERT_TRUE(wait_until([&] { return members_listed() == 1; }));
    settings->spaces()->select(*studio);
    const auto page = [&] {
        return settings::space::loaded_page(settings->state(), settings->spaces()->record());
    };
    ASSERT_TRUE(wait_until([&] { return page() != nullptr; }));
    ASSERT_EQ(page()->members.size(), 1u);
    settings->spaces()->select_tab(settings::space::SpaceTab::Groups);
    QApplication::processEvents();

    // Kim is invited and joins from his computer.
    account::testing::SpaceOutcome<void> invited;
    space_calls::send_space_invitation(&context, ana, "kim@example.com", *studio, sync::SpaceRole::Member,
                                       invited.done());
    ASSERT_TRUE(invited.wait());
    auto& kim_vault = *session::current_session(*keeper.globals).vault;
    auto waiting = space_calls::fetch_space_invitations(*keeper.state, kim_vault);
    ASSERT_TRUE(waiting && waiting->size() == 1u);
    account::testing::SpaceOutcome<void> joined;
    space_calls::answer_invitation(&context, {keeper.state, session::current_session(*keeper.globals).vault},
                                   waiting->front().id, true, waiting->front().inviter, joined.done());
    ASSERT_TRUE(joined.wait());

    // Ana's next run tells her: the page and the list follow, on the tab she looks at.
    ASSERT_TRUE(owner.run_once());
    EXPECT_TRUE(follows_soon([&] { return page() != nullptr && page()->members.size() == 2u; },
                             "the page with two people"));
    EXPECT_TRUE(follows_soon([&] { return members_listed() == 2u; }, "the list with two members"));
    const auto* shown = settings::space::shown_space(settings->state(), settings->spaces()->record());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->id, *studio);
    EXPECT_EQ(shown->tab, settings::space::SpaceTab::Groups);
}

}  // namespace
}  // namespace kestrava::command_view
