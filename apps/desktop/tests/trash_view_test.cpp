// The trash's dialogs and the action bar inside the command window (offscreen, real vault, the
// window's hooks bound as at start): the keys that open, answer and swallow, the delete dialog
// that only its button answers, and the screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "accessibility_tree.hpp"
#include "command/pairing.hpp"
#include "command_test_support.hpp"
#include "command_view/action_bar.hpp"
#include "command_view/command_window.hpp"
#include "command_view/pairing_prompt.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/trash_binding.hpp"
#include "command_view/trash_dialog.hpp"
#include "command_window_fixture.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "keymap/default_bindings.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "shell/shell_state.hpp"
#include "test_now.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The tests drive the window by real key and mouse events and then read three places: the window's
// state, the visible widgets and the vault behind them.
class TrashView : public CommandWindowTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
        auto map = std::make_shared<keymap::KeyMap>();
        ASSERT_TRUE(keymap::bind_keys(*map).has_value());
        auto dispatcher = std::make_shared<keymap::KeyDispatcher>(*map);
        // Qt does not take ownership of an event filter. The shared pointer stored in the globals
        // keeps the dispatcher alive after this function ends.
        qApp->installEventFilter(dispatcher.get());
        globals->set(startup::KeyBindings{map, dispatcher});
        globals->set(shell::Pinned{false});
        CommandHooks hooks;
        // The hooks are what let the dialogs reach the vault operations, so they are bound and
        // stored before open() shows the window.
        bind_trash_hooks(hooks, *globals);
        globals->set(std::move(hooks));
    }
    void open(std::vector<vault::Item> items) {
        // Fixed clocks keep whatever the window derives from the time the same from run to run.
        show_window(items, kFixedNowMs, fixed_clocks(kFixedNowMs), true);
        settle();
    }
    void settle() {
        // Handling one event may post others, so a single pass could return with a redraw or a
        // focus change still waiting.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The key goes where a user's key would go, to the focused widget, so moving focus into a
        // dialog takes effect here. Without focus the window gets it.
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, key, mods);
        settle();
    }
    template <typename F>
    auto in_vault(F f) {
        // Runs on the session's current vault and passes the result through, errors included.
        // Callers decide what an error means.
        return current().vault->with_unlocked(f);
    }
    // Empty stands both for "not in the trash" and for a failed read, and neither fails the test
    // by itself.
    std::optional<std::int64_t> trashed_at(std::uint8_t seed) {
        auto t =
            in_vault([&](vault::db::OpenVault& v) { return vault::db::read_trashed_at(v, test_id(seed)); });
        return t ? *t : std::nullopt;
    }
    bool exists(std::uint8_t seed) {
        return in_vault([&](vault::db::OpenVault& v) { return vault::db::read_item(v, test_id(seed)); })
            .has_value();
    }
    // Moves the items to the trash behind the window's back and shows the trash.
    void show_trash(std::initializer_list<std::uint8_t> seeds) {
        for (auto s : seeds)
            ASSERT_TRUE(in_vault(
                [&](vault::db::OpenVault& v) { return vault::db::mark_item_trashed(v, test_id(s), 5); }));
        // The items were marked in the vault directly, so the window has to be told before it can
        // list them as trashed.
        session::notify_vault_changed(*globals);
        settle();
        // The category is set before the search edit, so that the rows the edit leads to are those
        // of the trash.
        window->state().list.category = command::kCategoryTrash;
        window->edit_search("");
        settle();
    }
};

TEST_F(TrashView, CtrlBackspaceAsksThenReturnMovesAndListKeysAreSwallowed) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Mail", "ana")});
    // Kept for comparison, so the test does not depend on which row the cursor starts on.
    const auto cursor = window->state().list.cursor;
    press(Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(window->state().list.trash_confirmation);
    EXPECT_TRUE(window->trash_dialog()->isVisible());
    EXPECT_EQ(window->trash_dialog()->title()->text(), "Move to the trash?");
    // Focus has to leave the search field, or the keys pressed next would still go to it.
    EXPECT_EQ(QApplication::focusWidget(), window->dialog_focus());

    press(Qt::Key_Down);
    press(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(window->state().list.cursor, cursor) << "the list's keys do nothing under the dialog";
    // A second Ctrl+Backspace under the open dialog neither replaces the confirmation nor adds to
    // it.
    EXPECT_EQ(window->state().list.trash_confirmation->items.size(), 1u);

    // The item is read from the confirmation because the order of the two rows is not assumed. The
    // checks below then want that one trashed and the other one not.
    const auto item = window->state().list.trash_confirmation->items.front();
    press(Qt::Key_Return);
    EXPECT_FALSE(window->state().list.trash_confirmation);
    EXPECT_FALSE(window->trash_dialog()->isVisible());
    EXPECT_TRUE(trashed_at(item == test_id(1) ? 1 : 2).has_value());
    EXPECT_FALSE(trashed_at(item == test_id(1) ? 2 : 1).has_value());
}

TEST_F(TrashView, EscapeAndCancelCloseTheTrashDialog) {
    open({login_item(1, "Bank", "ana")});
    press(Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(window->trash_dialog()->isVisible());
    press(Qt::Key_Escape);
    EXPECT_FALSE(window->state().list.trash_confirmation);
    EXPECT_FALSE(window->trash_dialog()->isVisible());
    // Escape may also close the window, so the dialog has to use up the key before it gets that
    // far.
    EXPECT_TRUE(window->isVisible()) << "Escape closed the dialog, not the window";

    // The same dialog is opened a second time, which also shows that closing it by Escape left the
    // window ready for another request.
    press(Qt::Key_Backspace, Qt::ControlModifier);
    QTest::mouseClick(window->trash_dialog()->cancel_button(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(window->state().list.trash_confirmation);
    EXPECT_FALSE(trashed_at(1));
}

TEST_F(TrashView, UnderAPairingPromptTheTrashDialogIsDrawnButTakesNoKeys) {
    open({login_item(1, "Bank", "ana")});
    press(Qt::Key_Backspace, Qt::ControlModifier);
    // The pairing request arrives while the trash dialog is already open and takes the keys over.
    // Return must not confirm a move that lies beneath another question.
    globals->set(command::PendingPairing{command::PairingRequest{"K7Q2M9", "Firefox", 1}});
    settle();
    EXPECT_TRUE(window->trash_dialog()->isVisible());
    EXPECT_TRUE(window->pairing_prompt()->isVisible());
    press(Qt::Key_Return);
    press(Qt::Key_Escape);
    // Both keys left the confirmation waiting, so the user can still answer it later. What they do
    // to the pairing prompt is not checked here.
    EXPECT_TRUE(window->state().list.trash_confirmation);
    EXPECT_FALSE(trashed_at(1));
}

TEST_F(TrashView, ReturnNeitherDeletesNorClosesTheDeleteDialogEscapeDoes) {
    open({login_item(1, "Bank", "ana"), note_item(2, "Recipe")});
    show_trash({1, 2});
    ASSERT_EQ(command::row_count(window->state().list.results), 2u);
    // The key starts from the search field, where the user would be typing; the field is empty, as
    // show_trash cleared it.
    window->search_bar()->field()->setFocus();
    press(Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(window->state().list.delete_confirmation);
    EXPECT_TRUE(window->delete_dialog()->isVisible());
    EXPECT_TRUE(window->delete_dialog()->title()->text().startsWith("Delete “"));

    // Return confirms a move to the trash, but here it must do nothing: deletion cannot be undone,
    // so a habitual key press should not carry it out.
    press(Qt::Key_Return);
    EXPECT_TRUE(window->state().list.delete_confirmation);
    EXPECT_TRUE(window->delete_dialog()->isVisible());
    EXPECT_TRUE(exists(1) && exists(2));

    press(Qt::Key_Escape);
    EXPECT_FALSE(window->state().list.delete_confirmation);
    EXPECT_FALSE(window->delete_dialog()->isVisible());
}

TEST_F(TrashView, TheDeleteButtonClosesAtOnceAndDeletesAnUnsyncedItem) {
    open({login_item(1, "Bank", "ana")});
    show_trash({1});
    window->search_bar()->field()->setFocus();
    // With no search text the caret is at the end, so Delete acts on the row and does not edit the
    // field.
    press(Qt::Key_Delete);
    ASSERT_TRUE(window->delete_dialog()->isVisible());
    QTest::mouseClick(window->delete_dialog()->confirm_button(), Qt::LeftButton);
    // There is no settle() after the click: the dialog has to be gone by the time the button's
    // handler returns, not at a later redraw.
    EXPECT_FALSE(window->state().list.delete_confirmation);
    EXPECT_FALSE(window->delete_dialog()->isVisible());
    EXPECT_FALSE(exists(1)) << "never on the service: deleted here";

    // Locked meanwhile: the deletion cannot run, the dialog still goes at once.
    window->state().list.delete_confirmation = command::DeleteConfirmation{test_id(7), "Gone"};
    // The confirmation was set by hand, so a redraw is needed to bring up the dialog whose button
    // is clicked next.
    window->redraw();
    // Takes the open vault away, as a lock would. The click then has nothing to delete from but
    // must still clear the confirmation.
    auto taken = current().vault->take();
    QTest::mouseClick(window->delete_dialog()->confirm_button(), Qt::LeftButton);
    EXPECT_FALSE(window->state().list.delete_confirmation);
    // Put back so that the session has its vault again for the teardown.
    current().vault->install(std::move(*taken));
}

TEST_F(TrashView, TheBarOffersTheSelectionsActionsAndItsTrashButtonAsks) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Mail", "ana"), note_item(3, "Recipe")});
    // The text matches the items and stays in the field, which would send Ctrl+Backspace to the
    // field. The button has to ask all the same.
    window->edit_search("a");
    settle();
    auto& s = window->state().list;
    // Picks by id, not by position, so the result does not depend on how the search orders its
    // rows. Items 1 and 2 are selected, the note is not.
    for (const auto& e : s.entries)
        if (e.item_id != test_id(3)) s.multi_selection.insert(e.item_id);
    window->redraw();
    settle();
    auto* bar = window->action_bar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_NE(bar->button("trash-many"), nullptr);
    EXPECT_EQ(bar->bar().selected_count, "2 selected");
    // Actions for a single item make way for those of the selection.
    EXPECT_EQ(bar->button("fill"), nullptr);
    bar->button("trash-many")->click();
    settle();
    ASSERT_TRUE(s.trash_confirmation) << "with search text the button still asks";
    EXPECT_EQ(s.trash_confirmation->items.size(), 2u);
    EXPECT_EQ(window->trash_dialog()->title()->text(), "Move 2 items to the trash?");
}

// With KESTRAVA_SCREENSHOT_DIR set: the trash confirmation, the delete dialog and the bar with
// a selection.
TEST_F(TrashView, Screenshots) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KESTRAVA_SCREENSHOT_DIR names where to save them";
    open({with_tags(login_item(1, "GitHub", "ana@example.com", {"https://github.com"}), {"work"}),
          with_tags(login_item(2, "Bank of Lisbon", "ana.silva"), {"finance"}), note_item(3, "Recipes"),
          login_item(4, "Old forum", "ana")});
    // The state is changed by hand between the pictures, so each one is redrawn and settled before
    // it is taken.
    const auto save = [&](const char* name) {
        window->redraw();
        settle();
        EXPECT_TRUE(window->grab().save(QString("%1/%2.png").arg(dir, name)));
    };
    auto& s = window->state().list;
    s.multi_selection = {test_id(1), test_id(2)};
    save("command-action-bar-selection");
    s.multi_selection.clear();
    s.trash_confirmation = command::TrashConfirmation{{test_id(2)}, "Bank of Lisbon"};
    save("command-trash-confirmation");
    // Cleared before the next picture, so that the two dialogs do not appear together.
    s.trash_confirmation.reset();
    show_trash({4});
    save("command-action-bar-trash");
    s.delete_confirmation = command::DeleteConfirmation{test_id(4), "Old forum"};
    save("command-delete-forever");
}

// A redraw that leaves what the bar shows as it was keeps its buttons, so a screen reader is not
// told of new ones; any change it shows (a label, a key hint, a button come or gone, the menu
// open, the gradient) makes them anew. Either way the bar reads to a screen reader as a bar
// made from the second record at once, and a press passes what the second record holds.
TEST(ActionBarRedraw, KeepsItsButtonsOnlyWhileTheyShowTheSame) {
    using command::trash::ActionBar;
    using command::trash::BarButton;
    i18n::set_current_locale("en");
    ScreenReaderOn reader;
    // The record every case starts from: three item buttons, with an entry and an item that the
    // bar holds but does not show.
    const ActionBar base = [] {
        ActionBar bar;
        bar.item_group = {BarButton{"fill", "Copy password", {"↵"}, false},
                          BarButton{"details", "Details", {"⌘", "↵"}, false},
                          BarButton{"more-actions", "More", {"⌘", "K"}, false}};
        bar.entry = 3;
        bar.item = test_id(3);
        return bar;
    }();
    // Edits a copy, so each case differs from the base in one respect and the base stays as it is.
    const auto changed = [&](auto edit) {
        ActionBar bar = base;
        edit(bar);
        return bar;
    };
    struct Case {
        const char* name;
        ActionBar then;
        bool translucent;
        bool kept;
    };
    const Case cases[] = {
        {"the same record", base, false, true},
        {"another entry and item only", changed([](ActionBar& b) {
             // The entry and item are not visible, so the buttons stay although the record
             // differs. The bar still has to take the new values, or a press would act on the old
             // item.
             b.entry = 9;
             b.item = test_id(9);
         }),
         false, true},
        {"a label", changed([](ActionBar& b) { b.item_group[0].label = "Copy username"; }), false, false},
        {"a key hint", changed([](ActionBar& b) {
             b.item_group[2].hint = {"⌘", "J"};
         }),
         false, false},
        {"a button gone", changed([](ActionBar& b) { b.item_group.pop_back(); }), false, false},
        {"the suggestion instead", changed([](ActionBar& b) {
             b.item_group.clear();
             b.suggestion = BarButton{"run-action", "New login", {"↵"}, false};
         }),
         false, false},
        {"a selection", changed([](ActionBar& b) {
             // The item buttons remain in this record. It is the selection alone that makes the
             // bar change what it shows.
             b.selected_count = "2 selected";
             b.selection_group = {BarButton{"trash-many", "Move to trash", {"⌘", "⌫"}, false}};
         }),
         false, false},
        {"its menu open", changed([](ActionBar& b) { b.item_group[2].selected = true; }), false, false},
        {"the application menu open", changed([](ActionBar& b) { b.app_menu_selected = true; }), false,
         false},
        {"the gradient dropped", base, true, false},
    };
    // What a screen reader reads of the shown bar, in order.
    const auto read = [](ActionBarView& bar) {
        // Widgets given up through deleteLater stay in the tree until their deletion event runs,
        // and processEvents does not deliver it here. Without this line the old buttons could be
        // read along with the new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        std::vector<std::tuple<std::string, int, QString, QString>> shown;
        // Hidden nodes are left out, as the bar may keep parts that it is not showing. The path is
        // compared as well, so the nesting has to match and not just the names.
        for (const auto& n : accessible_tree(&bar))
            if (!n.state.invisible) shown.emplace_back(n.path, int(n.role), n.name, n.text);
        return shown;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActionBarView bar;
        bar.resize(800, 96);
        bar.show_bar(base, false, false);
        bar.show();
        QApplication::processEvents();
        std::vector<QAbstractButton*> before;
        for (const char* id : {"app-menu", "fill", "details", "more-actions"})
            before.push_back(bar.button(QString::fromLatin1(id)));
        // All four must exist at first. Otherwise two null pointers would compare equal and pass
        // for a button that was kept.
        ASSERT_EQ(std::ranges::count(before, nullptr), 0);
        QString pressed;
        QObject::connect(&bar, &ActionBarView::pressed, [&](const QString& id) { pressed = id; });

        bar.show_bar(c.then, c.translucent, false);
        // A button that has gone gives null and so differs from before. The old pointers may
        // belong to deleted buttons by now, so they are compared but not followed.
        std::vector<QAbstractButton*> after;
        for (const char* id : {"app-menu", "fill", "details", "more-actions"})
            after.push_back(bar.button(QString::fromLatin1(id)));
        EXPECT_EQ(after == before, c.kept);
        EXPECT_EQ(bar.bar().entry, c.then.entry) << "a press passes the new record's entry";
        EXPECT_EQ(bar.bar().item, c.then.item);

        // The reference: a bar of the same size that was never given the base record. Leftovers of
        // the first record in the reused bar would show up as a difference.
        ActionBarView fresh;
        fresh.resize(800, 96);
        fresh.show_bar(c.then, c.translucent, false);
        fresh.show();
        EXPECT_EQ(read(bar), read(fresh));

        QAbstractButton* menu = bar.button("app-menu");
        ASSERT_NE(menu, nullptr);
        // The application menu's button is there in all cases, whatever group is shown. The click
        // reaches the handler connected before the redraw, so new buttons must have been wired up
        // like the old ones.
        menu->click();
        EXPECT_EQ(pressed, "app-menu");
    }
}

}  // namespace
}  // namespace kestrava::command_view
