// The details opened from the command window, against the stand-in run as a process with Ana
// and Kim on their own computers: Ana's item shared with Kim shows its share count once its
// access list came; Kim, who agreed to keep Ana's recovery code and holds it after Ana's next
// sync, leaves it from its details; in Kim's list and search, Ana's key and his own of the same
// title read apart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "command/details/details_header.hpp"
#include "command/details/details_pane.hpp"
#include "command/details/keep_dialogs.hpp"
#include "command/details/share/share_model.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "keepers/keepers.hpp"
#include "keepers/keeping_answers.hpp"
#include "settings/stores.hpp"
#include "two_computers.hpp"

namespace kestrava::command_view {
namespace {

using account::testing::wait_until;
using two_computers::Computer;

class DetailsTwoComputers : public two_computers::TwoComputers {
  protected:
    // Ana's recovery code, in Kim's vault because Kim agreed to keep it.
    vault::ItemId kept_by_kim() {
        const vault::ItemId item = owner_spare_key();
        invite_keeper(item);
        EXPECT_TRUE(keeper.run_once());
        std::optional<account::CallResult<void>> agreed;
        keepers::answer_keeping_requests(*keeper.globals, keepers::KeepingAnswer::Agree, acc.id,
                                         [&](account::CallResult<void> r) { agreed = std::move(r); });
        EXPECT_TRUE(wait_until([&] { return agreed.has_value() && keeper.settled(); }));
        EXPECT_TRUE(agreed && *agreed);
        EXPECT_TRUE(owner.run_once()) << "the delivery hands the key over";
        EXPECT_TRUE(keeper.run_once());
        return item;
    }
    std::optional<std::size_t> entry_of(Computer& c, const vault::ItemId& item) {
        const auto& entries = c.window->state().list.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].item_id == item) return i;
        return std::nullopt;
    }
    bool in_vault(Computer& c, const vault::ItemId& item) {
        auto& shared = *session::current_session(*c.globals).vault;
        auto read =
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, item); });
        return read.has_value();
    }
    DetailsView* details(Computer& c) { return dynamic_cast<DetailsView*>(c.window->top_pane_view()); }
};

TEST_F(DetailsTwoComputers, OpeningAnItemSharedWithKimAsksForItsAccessListOnceAndShowsTheCount) {
    const vault::ItemId item = owner_spare_key();  // for the last step
    auto& shared = *session::current_session(*owner.globals).vault;
    vault::Login login;
    vault::Item router = vault::new_item(vault::ItemContent(std::move(login)), 1'700'000'000'000);
    router.title = vault::SecretString("Router");
    ASSERT_TRUE(
        shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, router); }));
    ASSERT_TRUE(owner.run_once());
    auto given =
        keepers::share_by_email(*owner.state, shared, router.id, "kim@example.com", vault::ShareLevel::View);
    ASSERT_TRUE(given) << given.error().diagnostic();
    ASSERT_TRUE(owner.run_once());
    ASSERT_TRUE(wait_until([&] { return entry_of(owner, router.id).has_value(); }));

    standin->reset_requests();
    open_entry_details(*owner.globals, *owner.window, *entry_of(owner, router.id));
    DetailsView* view = details(owner);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->pane().state.others_with_access, 1u);
    ASSERT_TRUE(wait_until([&] { return view->pane().access_view.has_value(); }));
    const std::string access = "v1/items/" + standin::uuid_text(router.id.bytes) + "/access";
    EXPECT_EQ(count("GET", access), 1u);
    EXPECT_EQ(*command::details::details_header(view->pane()).share,
              (command::details::ShareCountButton{1, true, false, "Shared with 1"}));
    EXPECT_FALSE(view->pane().share_sheet);

    // Ana's own spare key is no shared item: its details ask for no access list.
    standin->reset_requests();
    ASSERT_TRUE(wait_until([&] { return entry_of(owner, item).has_value(); }));
    open_entry_details(*owner.globals, *owner.window, *entry_of(owner, item));
    ASSERT_NE(details(owner), nullptr);
    ASSERT_EQ(details(owner)->pane().state.spare_key_state, 0);
    settings::stores::api_pool().waitForDone();
    QApplication::processEvents();
    EXPECT_EQ(count("GET", "v1/items/" + standin::uuid_text(item.bytes) + "/access"), 0u);
}

// Ana's item shared with Kim, its share sheet driven by the mouse only: Kim's level menu opened
// on her row, each level chosen by pointing at it and pressing, then Remove. After every step the
// window holds one details pane (one header, one bar), and a closed menu leaves none of its rows
// drawn, neither in the window nor as a window of its own. The pointer first rests on a field
// row, whose hover draws the pane anew under it; last, a press beside the sheet closes it with
// the pointer over a row.
TEST_F(DetailsTwoComputers, TheShareSheetDrivenByTheMouseKeepsOneDetailsPane) {
    auto& shared = *session::current_session(*owner.globals).vault;
    vault::Login login;
    login.username = vault::SecretString("admin");
    login.password = vault::SecretString("hunter2 router");
    vault::Item router = vault::new_item(vault::ItemContent(std::move(login)), 1'700'000'000'000);
    router.title = vault::SecretString("Router");
    ASSERT_TRUE(
        shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, router); }));
    ASSERT_TRUE(owner.run_once());
    auto given =
        keepers::share_by_email(*owner.state, shared, router.id, "kim@example.com", vault::ShareLevel::View);
    ASSERT_TRUE(given) << given.error().diagnostic();
    ASSERT_TRUE(owner.run_once());
    ASSERT_TRUE(wait_until([&] { return entry_of(owner, router.id).has_value(); }));
    open_entry_details(*owner.globals, *owner.window, *entry_of(owner, router.id));
    ASSERT_NE(details(owner), nullptr);
    ASSERT_TRUE(wait_until([&] { return details(owner)->pane().access_view.has_value(); }));

    QWidget* window = owner.window.get();
    // Both computers' windows open at the same place: the pointer would be over Kim's.
    keeper.window->move(window->geometry().right() + 40, window->y());
    ASSERT_TRUE(wait_until([&] { return !window->geometry().intersects(keeper.window->geometry()); }));
    const auto visible_in_window = [&](const char* id) {
        std::size_t n = 0;
        for (auto* w : window->findChildren<QWidget*>(id))
            if (w->isVisibleTo(window)) ++n;
        return n;
    };
    // Whatever the step left behind, counted after the events it queued have run.
    const auto drawn_once = [&](bool menu_open) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        std::size_t panes = 0;
        for (auto* v : window->findChildren<DetailsView*>())
            if (v->isVisibleTo(window)) ++panes;
        EXPECT_EQ(panes, 1u);
        EXPECT_EQ(visible_in_window("details-header"), 1u);
        EXPECT_EQ(visible_in_window("details-bar"), 1u);
        EXPECT_EQ(visible_in_window("share-level-menu"), menu_open ? 1u : 0u);
        std::size_t stray = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window || !top->isVisible()) continue;
            const QString name = top->objectName();
            if (name.startsWith("details") || name.startsWith("share")) ++stray;
            for (auto* w : top->findChildren<QWidget*>())
                if (w->isVisibleTo(top) &&
                    (qobject_cast<DetailsView*>(w) != nullptr || w->objectName().startsWith("share-level")))
                    ++stray;
        }
        EXPECT_EQ(stray, 0u) << "nothing of the pane is drawn outside the window";
    };
    const auto point_and_press = [&](const char* id, QPoint at = {}) {
        QWidget* w = owner.element(id);
        EXPECT_NE(w, nullptr) << id;
        if (w == nullptr) return;
        const QPoint where = at.isNull() ? w->rect().center() : at;
        QTest::mouseMove(w, where);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        // The hover may have drawn the pane anew: press what is under the pointer now.
        w = owner.element(id);
        EXPECT_NE(w, nullptr) << id;
        if (w == nullptr) return;
        const QPoint in_window = w->mapTo(window, where);
        QTest::mouseClick(w, Qt::LeftButton, {}, where);
        // A hand never holds still: the pointer moves on a little over whatever the press drew.
        for (int step = 1; step <= 3; ++step) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            const QPoint to = in_window + QPoint(0, step * 12);
            QWidget* at = window->childAt(to);
            if (at != nullptr) QTest::mouseMove(at, at->mapFrom(window, to));
        }
    };
    const std::string row = "share-person:kim@example.com";
    const auto kim_level = [&]() -> std::optional<std::uint8_t> {
        const auto& view = details(owner)->pane().access_view;
        if (!view) return std::nullopt;
        for (const auto& r : view->rows)
            if (const auto* p = std::get_if<command::details::share::PersonTarget>(&r.target);
                p != nullptr && p->email == "kim@example.com")
                return r.level;
        return std::nullopt;
    };

    const auto point_at = [&](const char* id) {
        QWidget* w = owner.element(id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseMove(w, w->rect().center());
        ASSERT_TRUE(wait_until([&] { return details(owner)->pane().hovered_row.has_value(); }));
    };
    point_at("field-0");
    drawn_once(false);
    point_and_press("share");
    ASSERT_TRUE(wait_until([&] { return owner.element(row.c_str()) != nullptr; }));
    drawn_once(false);
    struct Step {
        const char* name;
        const char* option;
        std::optional<std::uint8_t> level;  // Kim's level after it; none: Kim has no access
    };
    const Step steps[] = {
        {"can edit", "share-level-option1", command::details::share::kCanEdit},
        {"manages", "share-level-option2", command::details::share::kManages},
        {"can view", "share-level-option0", command::details::share::kCanView},
        {"remove", "share-level-option3", std::nullopt},
    };
    const auto kim_outside = [&] {
        for (const auto& r : details(owner)->pane().access_view->rows)
            if (const auto* p = std::get_if<command::details::share::PersonTarget>(&r.target))
                if (p->email == "kim@example.com") return p->outside;
        return false;
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Someone outside the item's space cannot be made a manager: the entry is disabled.
        if (step.level == command::details::share::kManages && kim_outside()) continue;
        QWidget* person = owner.element(row.c_str());
        ASSERT_NE(person, nullptr);
        // The level at the row's right, where its trigger is drawn.
        point_and_press(row.c_str(), QPoint(person->width() - 24, person->height() / 2));
        ASSERT_TRUE(wait_until([&] { return owner.element("share-level-menu") != nullptr; }));
        drawn_once(true);
        point_and_press(step.option);
        ASSERT_TRUE(wait_until([&] {
            auto* v = details(owner);
            return v != nullptr && v->pane().share_sheet && !v->pane().share_sheet->request_running &&
                   kim_level() == step.level && owner.settled();
        }));
        drawn_once(false);
        if (step.level) {
            ASSERT_TRUE(wait_until([&] { return owner.element(row.c_str()) != nullptr; }));
        }
    }
    // A press beside the sheet, over the first field row, closes it: the row comes out from under
    // the going sheet with the pointer on it.
    QWidget* first = owner.element("field-0");
    ASSERT_NE(first, nullptr);
    const QPoint beside = first->mapTo(window, QPoint(24, first->height() / 2));
    QWidget* under = window->childAt(beside);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->objectName(), "share-sheet") << "the sheet's backdrop takes the press";
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window, beside));
    ASSERT_TRUE(wait_until([&] { return !details(owner)->pane().share_sheet; }));
    drawn_once(false);
    EXPECT_EQ(visible_in_window("share-popover"), 0u);
}

TEST_F(DetailsTwoComputers, TheKeeperLeavesFromTheDetailsAndTheItemIsGoneFromHerVaultOnly) {
    const vault::ItemId item = kept_by_kim();
    ASSERT_TRUE(in_vault(keeper, item));
    ASSERT_TRUE(wait_until([&] { return entry_of(keeper, item).has_value(); }));
    open_entry_details(*keeper.globals, *keeper.window, *entry_of(keeper, item));
    DetailsView* view = details(keeper);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->pane().state.spare_key_state, 1) << "kept for Ana";

    standin->reset_requests();
    command::details::run_notice_action(view->pane(), view->services(), command::details::kNoticeLeave);
    ASSERT_TRUE(view->pane().sheet_dialog);
    command::details::confirm_keep_dialog(view->pane(), view->services());
    ASSERT_TRUE(wait_until([&] { return toast_shown("You left the item."); }));
    EXPECT_EQ(count("DELETE", "v1/items/" + standin::uuid_text(item.bytes) + "/access/user/" +
                                  standin::uuid_text(kim.id)),
              1u);
    EXPECT_EQ(details(keeper), nullptr) << "the details closed";
    EXPECT_FALSE(in_vault(keeper, item));
    ASSERT_TRUE(keeper.run_once());
    EXPECT_FALSE(in_vault(keeper, item)) << "the next sync does not bring it back";
    // The window follows the vault's writes at its own pace, a gap after its last follow.
    EXPECT_TRUE(wait_until([&] { return !entry_of(keeper, item).has_value(); }));
    EXPECT_TRUE(in_vault(owner, item));
}

TEST_F(DetailsTwoComputers, AKeyKeptForAnaReadsAsHersBesideKimsOwnOfTheSameTitle) {
    const vault::ItemId anas = kept_by_kim();
    // Kim's own recovery code, titled as Ana's is.
    vault::Key16 key;
    for (std::size_t i = 0; i < 16; ++i) key.data()[i] = std::uint8_t(0x60 + i);
    vault::AccountCode content;
    content.email = vault::SecretString("kim@example.com");
    content.code = vault::format_secret_key(key, vault::kRecoveryCodePrefix);
    const vault::Item own = vault::new_item(std::move(content), 1'700'000'000'000);
    auto& kims = *session::current_session(*keeper.globals).vault;
    ASSERT_TRUE(kims.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, own); }));
    ASSERT_TRUE(keeper.run_once());
    ASSERT_TRUE(wait_until([&] { return entry_of(keeper, anas) && entry_of(keeper, own.id); }));
    const auto& entries = keeper.window->state().list.entries;
    const auto& hers = entries[*entry_of(keeper, anas)];
    const auto& his = entries[*entry_of(keeper, own.id)];
    ASSERT_EQ(hers.title, his.title) << "the same title";
    EXPECT_EQ(hers.subtitle, "ana@example.com's account");
    EXPECT_EQ(his.subtitle, "kim@example.com");
    if (const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR"); !docs.isEmpty()) {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_TRUE(keeper.window->grab().save(QString::fromUtf8(docs) + "/command-kept-spare-key.png"));
    }

    // The search tells them apart by whose they are.
    keeper.window->edit_search("ana@example.com's account");
    QApplication::processEvents();
    std::vector<vault::ItemId> found;
    const auto& list = keeper.window->state().list;
    for (const auto& row : command::section_rows(list.results))
        if (row.kind == command::ResultRow::Kind::Item) found.push_back(list.entries[row.index].item_id);
    EXPECT_EQ(found, std::vector<vault::ItemId>{anas});
    // Her details say so too.
    open_entry_details(*keeper.globals, *keeper.window, *entry_of(keeper, anas));
    ASSERT_NE(details(keeper), nullptr);
    EXPECT_EQ(details(keeper)->pane().state.subtitle, "ana@example.com's account");
}

}  // namespace
}  // namespace kestrava::command_view
