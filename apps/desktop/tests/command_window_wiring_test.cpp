// The command window with its hooks bound as the application binds them, on a real vault
// (offscreen): keys and clicks reach the clipboard, the usage record, the panes and the vault.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "backup/keeper_state.hpp"
#include "click_scene.hpp"
#include "clipboard/clipboard_copy.hpp"
#include "clipboard/system_clipboard.hpp"
#include "command/actions/browser_link.hpp"
#include "command/actions/field_texts.hpp"
#include "command/actions/usage_record.hpp"
#include "command/form/form_state.hpp"
#include "command/generator/generator.hpp"
#include "command_test_support.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "command_view/form/item_form_view.hpp"
#include "command_view/form/new_item_view.hpp"
#include "command_view/form_generator_panel.hpp"
#include "command_view/generator_pane.hpp"
#include "command_view/popup_menus.hpp"
#include "command_view/result_view.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/security_list_pane.hpp"
#include "command_view/trash_dialog.hpp"
#include "command_view/window_binding.hpp"
#include "command_view/window_hooks.hpp"
#include "command_view/window_services.hpp"
#include "command_window_fixture.hpp"
#include "controls/look.hpp"
#include "controls/menu.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/testing/time_scale.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "keymap/default_bindings.hpp"
#include "locked_view/lock_window.hpp"
#include "one_language.hpp"
#include "qt_waits.hpp"
#include "screenshot_look.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_setup.hpp"
#include "shell/shell_state.hpp"
#include "sync_request_counter.hpp"
#include "test_now.hpp"
#include "transfer_view/import_window.hpp"
#include "window/active_window.hpp"
#include "window/presentation.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using command::PaneKind;

// Runs the command window with its real hooks over recording services: a fake clipboard, a usage
// file in the fixture's folder and an opener that only notes each address and reports success. A
// test opens a vault, puts the cursor on an item, sends keys or clicks, and reads the outcome from
// those recorders, the pane stack or the vault itself. Table tests call restart() between cases so
// that copies and panes of one do not reach the next. The display tests start a scene in a session
// of its own, where xdotool gives the input, and read its step log.
struct RecordingOpener final : command::actions::UrlOpener {
    std::vector<std::string> opened;
    bool open_url(std::string_view url) override {
        opened.emplace_back(url);
        return true;
    }
};

// The services are held here as well as in the globals, so a test reads the very objects the
// window acts on. The dispatcher is kept because TearDown has to take it off the application
// again.
class WindowWiring : public CommandWindowTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Labels and many expected texts depend on the locale, and some tests switch it, so each
        // set-up begins in English.
        i18n::set_current_locale("en");
        auto map = std::make_shared<keymap::KeyMap>();
        ASSERT_TRUE(keymap::bind_all(*map).has_value());
        dispatcher = std::make_shared<keymap::KeyDispatcher>(*map);
        qApp->installEventFilter(dispatcher.get());
        globals->set(startup::KeyBindings{map, dispatcher});
        globals->set(shell::Pinned{false});
        board = std::make_shared<clipboard::FakeClipboard>();
        // The copier takes the board by reference, so the board has to live as long as the copier
        // does; the shared pointers in the fixture and in the globals see to that.
        copier = std::make_shared<clipboard::ClipboardCopier>(
            *board, [] { return true; }, 5s);
        globals->set(ClipboardService{board, copier});
        usage = std::make_shared<command::actions::UsageRecord>(folder.path() / "usage.json");
        globals->set(ItemUsageService{usage});
        opener = std::make_shared<RecordingOpener>();
        globals->set(UrlOpenerService{opener});
        // Puts the real hooks into the globals. A test that wants to watch a single hook replaces
        // it after this line, as the spare-key test does with open_keep_pane.
        bind_command_hooks(*globals);
    }
    // The window goes first, while the services and the session it uses still exist. The filter
    // comes off before the base tear-down, so that no later event passes through the dispatcher of
    // a finished case.
    void TearDown() override {
        window.reset();
        qApp->removeEventFilter(dispatcher.get());
        CommandWindowTest::TearDown();
    }
    // A fresh application for the next case of a table.
    void restart() {
        // TearDown and SetUp are called by hand, and googletest still runs its own TearDown at the
        // end, so each set-up keeps its one tear-down. The usage file is deleted in between, or
        // the new record could start with the uses of the case before. Pointers and references
        // into the old window or globals are dead after this call.
        TearDown();
        std::filesystem::remove(folder.path() / "usage.json");
        SetUp();
    }
    void open(std::vector<vault::Item> items) {
        show_window(items, kFixedNowMs, fixed_clocks(kFixedNowMs), true);
        QApplication::processEvents();
    }
    // The vault's own spare keys, each left with nobody, and the notice that says so drawn.
    void leave_spare_keys_unkept(std::vector<sync::SpareKey> keys) {
        // The whole backup state is replaced, so anything a test had set in it before is lost.
        // backup_known is set along with the keys, and the events that follow give the window time
        // to draw its notice.
        backup::State spare;
        spare.backup_known = true;
        spare.spare_keys = std::move(keys);
        globals->set(std::move(spare));
        QApplication::processEvents();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, key, mods);
        QApplication::processEvents();
    }
    // Unlike press() this has no fallback to the window: the text goes to the focused widget, so
    // the caller must have put the focus in a field first.
    void type(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        QApplication::processEvents();
    }
    // The kinds of the window's panes, bottom first.
    std::vector<PaneKind> panes() const {
        std::vector<PaneKind> kinds;
        for (const auto& p : window->state().panes) kinds.push_back(p.kind);
        return kinds;
    }
    template <typename T>
    T* top() const {
        // qobject_cast gives null both when the top pane is of another type and when there is no
        // pane, so a caller checks the result before it uses it.
        return qobject_cast<T*>(window->top_pane_view());
    }
    // Reads the live items from the vault itself and not from the window's list, so a check on
    // them shows what was really written. If the read fails the test is marked as failed and goes
    // on with an empty list.
    std::vector<vault::Item> stored_items() {
        auto r = current().vault->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        EXPECT_TRUE(r.has_value());
        return r ? std::move(*r) : std::vector<vault::Item>{};
    }
    // A read that fails counts as 0. The save test compares two readings, one before the save and
    // one after it.
    std::uint64_t pending() {
        auto r = current().vault->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::count_pending(v); });
        return r ? *r : 0;
    }
    // Moves the list's cursor onto the entry of the item.
    void put_cursor_on(const vault::ItemId& id) {
        // The cursor counts rows, suggestions among them, while entries is indexed by the number a
        // row carries. So the walk goes over the rows and looks each entry up: with one suggestion
        // above two items, the second item is at cursor 2 though its entry may be 1. Only the
        // state is written; nothing is redrawn here.
        auto& list = window->state().list;
        for (std::size_t i = 0; i < command::row_count(list.results); ++i) {
            const auto row = command::row_at(list.results, i);
            if (row && row->kind == command::ResultRow::Kind::Item &&
                list.entries[row->index].item_id == id) {
                list.cursor = i;
                return;
            }
        }
        // Marks the test as failed but returns normally, with the cursor left where it was.
        ADD_FAILURE() << "no row for the item";
    }

    std::shared_ptr<keymap::KeyDispatcher> dispatcher;
    std::shared_ptr<clipboard::FakeClipboard> board;
    std::shared_ptr<clipboard::ClipboardCopier> copier;
    std::shared_ptr<command::actions::UsageRecord> usage;
    std::shared_ptr<RecordingOpener> opener;
};

TEST_F(WindowWiring, ReturnOnAnEntryCopiesItsMainValueOpensItsSiteAndCountsTheUse) {
    struct Case {
        const char* name;
        vault::Item item;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"a login without a site: its password", login_item(1, "Bank", "ana", {}, "s3cret"), {}},
        {"a login with a site: the site opens, then the copy",
         login_item(1, "Forum", "ana", {"forum.example"}, "s3cret"),
         {"https://forum.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the set-up googletest has just made; each later one begins with a
        // fresh window, clipboard and usage record. The address comparison is how the loop knows
        // the first case.
        if (&c != &cases[0]) restart();
        // The item is copied, since the case still needs its id for the checks below.
        open({vault::Item(c.item)});
        put_cursor_on(c.item.id);
        press(Qt::Key_Return);
        ASSERT_EQ(board->puts.size(), 1u);
        EXPECT_EQ(board->puts[0].text, "s3cret");
        EXPECT_TRUE(board->puts[0].secret) << "a password goes on marked as a secret";
        // The password is on the clipboard with one clear still to come, which is what later takes
        // the secret off again.
        EXPECT_EQ(copier->pending_clears(), 1u);
        EXPECT_EQ(opener->opened, c.opened);
        EXPECT_EQ(window->state().list.copied, c.item.id) << "the row shows the copied mark";
        // The use is looked up by the item's id and must have been counted once. The check after
        // it shows that the record also reached the disk.
        EXPECT_EQ(usage->table().at(c.item.id).size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(folder.path() / "usage.json"));
        EXPECT_FALSE(window->isVisible()) << "after the toast the window hides";
    }
}

// Hidden and shown again quickly, the window can keep the window system's focus while Qt has
// forgotten its active window; the keys the window then receives still act.
TEST_F(WindowWiring, ReturnActsInAWindowQtForgotWasActive) {
    // The returned object is what keeps the active window with the keys, so it has to live through
    // the key press below.
    QObject* keeper = window::keep_active_window_with_the_keys();
    const auto item = login_item(1, "Bank", "ana", {}, "s3cret");
    open({vault::Item(item)});
    put_cursor_on(item.id);
    // Pinned, the window stays up when Qt takes its activation away here.
    globals->set(shell::Pinned{true});
    // Makes the mismatch on purpose: Qt now has no active window and no focus widget while the
    // platform still names this window as the focused one. The asserts that follow confirm just
    // that state, since a Return sent to an ordinary active window would show nothing about it.
    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(window->isVisible());
    ASSERT_EQ(QGuiApplication::focusWindow(), window->windowHandle());
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    // As the window system delivers a key: to the focused window, which hands it on.
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(board->puts.size(), 1u) << "Return copied nothing";
    EXPECT_EQ(board->puts[0].text, "s3cret");
    delete keeper;
}

// A click on a row chooses it and leaves the focus where the keys the bar shows work.
TEST_F(WindowWiring, AfterAClickOnARowTheBarsKeysAct) {
    enum class Then { Details, Copy, Letter };
    struct Case {
        const char* name;
        Then then;
    };
    const Case cases[] = {
        {"→ opens the clicked item's details", Then::Details},
        {"Return copies the clicked item's password", Then::Copy},
        {"a typed letter reaches the search field", Then::Letter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) restart();
        open({login_item(1, "Bank", "ana", {}, "s3cret-bank"),
              login_item(2, "Mail", "ana", {}, "s3cret-mail")});
        // Taken inside the loop because restart() makes a new window, and a reference into the old
        // one's state would be dangling.
        auto& list = window->state().list;
        // The item row the cursor is not on.
        std::optional<std::size_t> other;
        // The first item row away from the cursor is chosen, so that the click has to move the
        // cursor for the check after it to pass.
        for (std::size_t i = 0; i < command::row_count(list.results) && !other; ++i) {
            const auto row = command::row_at(list.results, i);
            if (row && row->kind == command::ResultRow::Kind::Item && i != list.cursor) other = i;
        }
        ASSERT_TRUE(other);
        // The id is copied before the click, because list refers to the live state that the click
        // and the keys change.
        const auto clicked = list.entries[command::row_at(list.results, *other)->index].item_id;
        auto* rows = window->findChild<ResultView*>("rows");
        ASSERT_NE(rows, nullptr);
        // visualRect is in the viewport's coordinates, so the click is sent to the viewport and
        // not to the view around it.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier,
                          rows->visualRect(rows->model()->index(int(*other), 0)).center());
        QApplication::processEvents();
        ASSERT_EQ(list.cursor, *other) << "the click chose the row";
        EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field());
        switch (c.then) {
            case Then::Details: {
                press(Qt::Key_Right);
                ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details});
                auto* details = top<DetailsView>();
                ASSERT_NE(details, nullptr);
                EXPECT_EQ(details->pane().item_id, clicked);
                break;
            }
            case Then::Copy:
                press(Qt::Key_Return);
                ASSERT_EQ(board->puts.size(), 1u);
                // Which of the two logins was clicked depends on the order of the list, so the
                // expected password is chosen by the id.
                EXPECT_EQ(board->puts[0].text, clicked == test_id(1) ? "s3cret-bank" : "s3cret-mail");
                break;
            case Then::Letter:
                // type() writes to whatever has the focus, so the letter reaches the search field
                // only because the click left the focus there.
                type("g");
                EXPECT_EQ(window->search_bar()->field()->text(), "g");
                EXPECT_EQ(list.search_text, "g");
                break;
        }
    }
}

// A language switch while the window is open: it reads wholly in the new language at once,
// its rows' kind names with it, without being hidden and shown again.
TEST_F(WindowWiring, ALanguageSwitchRedrawsTheOpenWindowAtOnce) {
    open({login_item(1, "Bank", "ana"), note_item(2, "Recipe")});
    // What a screen reader hears of the note's row.
    const auto note_row = [&] {
        const auto* rows = window->findChild<ResultView*>("rows");
        // The row is found by its name, since its position can change. If there is no such row the
        // answer is an empty string, and the check for the kind's label then fails.
        for (int i = 0; rows != nullptr && i < rows->accessible_row_count(); ++i)
            if (const auto row = rows->accessible_row(i); row.name == "Recipe") return row.description;
        return QString();
    };
    struct Step {
        shell::LanguageChoice choice;
        const char* locale;
    };
    // Portuguese, English and Portuguese again, so the switch is tried in both directions and also
    // on a window that has been translated before.
    for (const auto& step :
         {Step{shell::LanguageChoice::Portuguese, "pt-BR"}, Step{shell::LanguageChoice::English, "en"},
          Step{shell::LanguageChoice::Portuguese, "pt-BR"}}) {
        SCOPED_TRACE(step.locale);
        shell::apply_language(*globals, step.choice, folder.path() / "settings.json", {});
        QApplication::processEvents();
        ASSERT_EQ(i18n::current_locale(), step.locale);
        EXPECT_TRUE(window->isVisible());
        // An empty list means that no text of the window was left in the other language; a failure
        // prints the texts that were.
        EXPECT_EQ(testing_support::texts_of_the_other_language(window.get(), step.locale), QStringList{});
        EXPECT_TRUE(note_row().contains(QString::fromStdString(i18n::kind_label("secure_note"))))
            << note_row().toStdString();
    }
    // The locale is not part of the globals a fixture replaces, so it is put back for whatever
    // runs after this test.
    i18n::set_current_locale("en");
}

// A menu opened by keys has the focus itself, named after what opened it and no wider than its
// card, and the arrows still move its highlight.
TEST_F(WindowWiring, AnOpenMenuHoldsTheFocusByItsName) {
    open({login_item(1, "Bank", "ana"), note_item(2, "Recipe")});
    using P = command::actions::Popup;
    auto& menus = PopupMenus::of(*window, *globals);
    struct Case {
        const char* name;
        std::function<void()> toggle;
    };
    // Each function both opens and closes its menu, as it is called twice below. The item menu
    // belongs to the row under the cursor, so that case puts the cursor on the item first.
    const Case cases[] = {
        {"application menu", [&] { menus.toggle(std::uint8_t(P::App), true); }},
        {"scope menu", [&] { menus.toggle(std::uint8_t(P::Scope), true); }},
        {"item menu",
         [&] {
             put_cursor_on(test_id(1));
             menus.toggle_actions(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.toggle();
        QApplication::processEvents();
        ASSERT_NE(menus.popup_state().popup, P::None);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, menus.menu());
        auto* node = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(node, nullptr);
        EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty());
        EXPECT_EQ(node->role(), QAccessible::PopupMenu);
        // The popup layer covers the window while the menu is only its card. A screen reader must
        // be given the card's rectangle, or it would outline the whole window.
        EXPECT_LT(node->rect().width(), window->width()) << "the focus is on the whole window";
        const auto before = menus.popup_state().highlight;
        press(Qt::Key_Down);
        EXPECT_NE(menus.popup_state().highlight, before) << "the arrows no longer reach the menu";
        // All cases share one window, so the menu has to be closed again before the next one
        // opens.
        c.toggle();
        QApplication::processEvents();
        EXPECT_EQ(menus.popup_state().popup, P::None);
    }
}

// A language switch with the details pane and the import window open: both read wholly in the
// new language at once, the window's title a screen reader hears with them, and Escape still
// closes the import window afterwards.
TEST_F(WindowWiring, ALanguageSwitchRedrawsTheOpenDetailsAndTheImportWindow) {
    open({login_item(1, "Bank", "ana", {"bank.example"}, "Tq7#vLm2!pZr9@wKs4"), note_item(2, "Recipe")});
    put_cursor_on(test_id(1));
    // open_entry_details wants an index into entries and the cursor is a row number, so the row is
    // turned into its entry first. The dereference relies on put_cursor_on having found an item
    // row.
    open_entry_details(*globals, *window,
                       command::row_at(window->state().list.results, window->state().list.cursor)->index);
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details});
    // A QPointer, because Escape may destroy the window and the wait at the end must be able to
    // see that.
    QPointer<QWidget> import = transfer_view::open_import_window(*globals, window.get());
    ASSERT_NE(import, nullptr);
    // Built only for its accessible name, the title a screen reader hears. Its content is an empty
    // widget and it is not shown.
    locked_view::LockWindow host(*globals, nullptr, [](QWidget* parent) { return new QWidget(parent); });
    QApplication::processEvents();
    struct Step {
        shell::LanguageChoice choice;
        const char* locale;
    };
    for (const auto& step :
         {Step{shell::LanguageChoice::Portuguese, "pt-BR"}, Step{shell::LanguageChoice::English, "en"},
          Step{shell::LanguageChoice::Portuguese, "pt-BR"}}) {
        SCOPED_TRACE(step.locale);
        shell::apply_language(*globals, step.choice, folder.path() / "settings.json", {});
        QApplication::processEvents();
        ASSERT_EQ(i18n::current_locale(), step.locale);
        // The details are fetched anew after each switch, so the check does not depend on whether
        // the pane was kept or built again.
        auto* details = top<DetailsView>();
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(testing_support::texts_of_the_other_language(details, step.locale).join("\n").toStdString(),
                  "");
        ASSERT_NE(import, nullptr);
        EXPECT_EQ(testing_support::texts_of_the_other_language(import, step.locale).join("\n").toStdString(),
                  "");
        EXPECT_EQ(host.accessibleName(),
                  QString::fromStdString("Kestrava \u2014 " + i18n::tr("vault.search")));
    }
    import->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(import));
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : import.data(),
                    Qt::Key_Escape);
    // Hidden or destroyed both count as closed. The null test comes first, so a window that is
    // gone is not asked whether it is visible.
    EXPECT_TRUE(testing_support::wait_with_events([&] { return import.isNull() || !import->isVisible(); }, 5s,
                                                  {"Escape to close the import window"}));
    // delete does nothing on a null pointer, so this line fits both outcomes: a window that Escape
    // destroyed and one that it only hid.
    delete import.data();
    i18n::set_current_locale("en");
}

// "Delete for good?" asked for from a trashed item's details closes on Escape and leaves the
// window and the details as they were.
TEST_F(WindowWiring, EscapeClosesTheDeleteDialogOverTheDetailsAndKeepsTheWindow) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Mail", "ana")});
    // The item is trashed directly in the database, which the window does not notice.
    // notify_vault_changed makes it read the vault again; without that the trash category would
    // still have no row to open.
    ASSERT_TRUE(current().vault->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::mark_item_trashed(v, test_id(1), 5); }));
    session::notify_vault_changed(*globals);
    QApplication::processEvents();
    window->state().list.category = command::kCategoryTrash;
    window->edit_search("");
    QApplication::processEvents();
    put_cursor_on(test_id(1));
    open_entry_details(*globals, *window,
                       command::row_at(window->state().list.results, window->state().list.cursor)->index);
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details});
    // The event goes straight to the handler and not through a click in the pane, and it carries
    // the id of the item the dialog is about.
    on_details_event(*globals, *window,
                     command::details::DetailsEvent{.kind = command::details::DetailsEventKind::DeleteForever,
                                                    .item = test_id(1)});
    QApplication::processEvents();
    ASSERT_TRUE(window->state().list.delete_confirmation);
    ASSERT_TRUE(window->delete_dialog()->isVisible());
    // The dialog has to hold the focus, since press() sends Escape to the focused widget and would
    // otherwise reach the details below.
    EXPECT_EQ(QApplication::focusWidget(), window->dialog_focus());

    press(Qt::Key_Escape);
    EXPECT_FALSE(window->state().list.delete_confirmation);
    EXPECT_FALSE(window->delete_dialog()->isVisible());
    EXPECT_TRUE(window->isVisible()) << "Escape closed the dialog, not the window";
    EXPECT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details}) << "the details stay under it";
    // The item can still be read from the vault, so Escape dismissed the question and deleted
    // nothing.
    EXPECT_TRUE(
        current()
            .vault->with_unlocked([](vault::db::OpenVault& v) { return vault::db::read_item(v, test_id(1)); })
            .has_value());
}

TEST_F(WindowWiring, ALockClearsOnlyThisProgramsSecret) {
    struct Case {
        const char* name;
        bool taken_by_other;
        int clears;
    };
    const Case cases[] = {{"still ours", false, 1}, {"another program copied since", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) restart();
        open({login_item(1, "Bank", "ana", {}, "s3cret")});
        put_cursor_on(test_id(1));
        press(Qt::Key_Return);
        ASSERT_EQ(board->puts.size(), 1u);
        // Another text takes the clipboard after our copy. A lock that cleared without looking
        // would destroy it, so that case expects 0 clears, while the password still lying there in
        // the first case expects 1.
        if (c.taken_by_other) board->take_by_other("shopping list");
        session::lock_session(*globals);
        QApplication::processEvents();
        EXPECT_EQ(board->clears, c.clears);
        if (c.taken_by_other) {
            EXPECT_EQ(board->content->view(), "shopping list");
        }
        EXPECT_FALSE(window->state().list.copied) << "a lock forgets the mark";
    }
}

TEST_F(WindowWiring, ALoneSpareKeyNobodyKeepsOpensItsDetailsAndNothingWhileAFormIsOpen) {
    std::vector<QWidget*> keep_panes;
    // Replaces the bound hook, so that each view it is given is only noted. The list counts how
    // often the keep pane was asked for, and for which details view.
    globals->get<CommandHooks>().open_keep_pane = [&](QWidget* view) { keep_panes.push_back(view); };
    open({note_item(2, "Recipes"), note_item(3, "Recovery code")});
    // The key names note 3 by its id. With a single unkept key, the button of the notice leads
    // straight to that item's details.
    leave_spare_keys_unkept({{test_id(3), 1, sync::kRecoveryCodeKind, true}});
    auto* leave = window->findChild<QPushButton*>("spare-keys-leave");
    ASSERT_NE(leave, nullptr);
    leave->click();
    QApplication::processEvents();
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details});
    const auto* hooks = globals->try_get<CommandHooks>();
    ASSERT_TRUE(hooks->shown_item);
    // The item is asked for through the hook, the way code that knows only a pane's widget has to
    // find out what it shows.
    EXPECT_EQ(hooks->shown_item(window->top_pane_view()), test_id(3));
    ASSERT_EQ(keep_panes.size(), 1u);
    EXPECT_EQ(keep_panes[0], window->top_pane_view());

    // The settings window's request, with a new-item picker over the details: it gives way.
    window->run(command::WindowAction{command::WindowAction::Kind::CreateItem});
    QApplication::processEvents();
    ASSERT_EQ(panes(), (std::vector<PaneKind>{PaneKind::Details, PaneKind::NewItem}));
    globals->get<backup::State>().spare_key_to_open = test_id(3);
    // Writing through get() changes the state without telling anyone; notify is what makes the
    // window look at the request.
    globals->notify<backup::State>();
    QApplication::processEvents();
    EXPECT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details});
    // The request field is emptied once it has been acted on, so a later change of the backup
    // state does not open the pane again.
    EXPECT_FALSE(globals->get<backup::State>().spare_key_to_open) << "taken";
    EXPECT_EQ(keep_panes.size(), 2u);

    window->run(command::WindowAction{command::WindowAction::Kind::CreateItem});
    QApplication::processEvents();
    // Key 1 picks the first kind, login, and its form takes the picker's place over the details.
    press(Qt::Key_1);
    ASSERT_EQ(panes(), (std::vector<PaneKind>{PaneKind::Details, PaneKind::ItemForm}));
    // The call names another item than the one in the details, so either a change of panes or a
    // third entry in keep_panes would give it away. An open form blocks it where the picker did
    // not.
    window->open_spare_key_keep_pane(test_id(2));
    QApplication::processEvents();
    EXPECT_EQ(panes(), (std::vector<PaneKind>{PaneKind::Details, PaneKind::ItemForm}))
        << "an item form: nothing";
    EXPECT_EQ(keep_panes.size(), 2u);
}

TEST_F(WindowWiring, NewItemFromThePickerIsSavedToTheVault) {
    open({note_item(2, "Recipes")});
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::NewItem});
    ASSERT_NE(top<form::NewItemView>(), nullptr);
    // The picker takes the digits as choices, and 1 stands for a login, as the form's kind shows
    // below.
    press(Qt::Key_1);
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::ItemForm}) << "the picker gives way to the form";
    auto* view = top<form::ItemFormView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->form().kind, vault::kKindLogin);
    EXPECT_TRUE(view->form().services.set_item_destination) << "a new item may go into a space";
    auto* title = qobject_cast<QLineEdit*>(view->input_widget({command::form::FocusKind::Title, 0}));
    ASSERT_NE(title, nullptr);
    title->setFocus();
    type("Forum");
    // Field 0 of a login's form is the user name, as the saved login shows further down; the title
    // is a focus stop of its own and not one of the fields.
    auto* user = qobject_cast<QLineEdit*>(view->input_widget({command::form::FocusKind::Field, 0}));
    ASSERT_NE(user, nullptr);
    user->setFocus();
    type("ana");
    // Counted after typing and just before Return, so the difference is what the save alone added
    // to the queue.
    const auto before = pending();
    press(Qt::Key_Return);
    QApplication::processEvents();
    const auto items = stored_items();
    ASSERT_EQ(items.size(), 2u);
    // The new item is searched for by its title, since nothing here fixes the order in which the
    // vault lists its items.
    const auto saved =
        std::ranges::find_if(items, [](const vault::Item& i) { return i.title.view() == "Forum"; });
    ASSERT_NE(saved, items.end());
    EXPECT_EQ(std::get<vault::Login>(saved->content).username.view(), "ana");
    EXPECT_EQ(pending(), before + 1) << "the new item waits to be sent";
    // A form closed by the save is destroyed through a deferred delete, which processEvents leaves
    // waiting while no event loop runs. Sending it here lets the pane stack be checked in its
    // final shape.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details}) << "the saved item shows in its details";
    EXPECT_EQ(window->state().list.entries.size(), 2u) << "the list shows the new row";
}

TEST_F(WindowWiring, TheNewItemFormTakesTheFirstKeysAndTabFollowsItsFields) {
    struct Case {
        const char* name;
        Qt::Key pick;
        std::uint8_t kind;
    };
    const Case cases[] = {
        {"login", Qt::Key_1, vault::kKindLogin},
        {"note", Qt::Key_2, vault::kKindSecureNote},
        {"card", Qt::Key_3, vault::kKindCreditCard},
        {"identity", Qt::Key_4, vault::kKindIdentity},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) restart();
        first = false;
        open({note_item(2, "Recipes")});
        press(Qt::Key_N, Qt::ControlModifier);
        press(c.pick);
        auto* view = top<form::ItemFormView>();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->form().kind, c.kind);
        // The focus order has the title at index 0 and the fields after it. A new form is expected
        // to begin at index 1, which is why at least two stops are needed.
        const auto order = command::form::form_focus_order(view->form());
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(QApplication::focusWidget(), view->input_widget(order[1]))
            << "the first field holds the focus";
        // Typed straight after the picker, as a user does: each key lands in the next field on screen.
        const std::size_t typed = std::min<std::size_t>(3, order.size() - 1);
        // At most three fields are filled, or fewer if the order ends sooner. Field i gets the
        // digit 6 + i, so 7, 8 and 9, and each value tells where it landed. No Tab is sent before
        // the first, because that field must already have the focus.
        for (std::size_t i = 1; i <= typed; ++i) {
            if (i > 1) press(Qt::Key_Tab);
            type(QString::number(6 + i));
        }
        for (std::size_t i = 1; i <= typed; ++i) {
            const auto* in = command::form::input_for(view->form(), order[i]);
            ASSERT_NE(in, nullptr);
            // The digit only has to occur in the text, so a field that adds its own formatting to
            // what is typed still passes.
            EXPECT_NE(in->text.view().find(std::to_string(6 + i)), std::string_view::npos) << "field " << i;
        }
        EXPECT_TRUE(command::form::input_for(view->form(), order[0])->text.view().empty())
            << "the title stays empty";
    }
}

TEST_F(WindowWiring, TheDiscardDialogHoldsTheKeysUntilItGoes) {
    open({login_item(1, "Bank", "ana")});
    put_cursor_on(test_id(1));
    press(Qt::Key_E, Qt::ControlModifier);
    auto* view = top<form::ItemFormView>();
    ASSERT_NE(view, nullptr);
    // An unchecked setup key waits in the verification-code field; a Return that reached the
    // form would check it.
    view->input_widget({command::form::FocusKind::Field, 2})->setFocus();
    type("not a key");
    press(Qt::Key_Escape);
    // The confirmation is a variant whose monostate means that no dialog is up. The edit above
    // makes the form changed, so Escape asks first and does not close it.
    ASSERT_FALSE(std::holds_alternative<std::monostate>(view->form().confirmation))
        << "Discard changes? is up";
    auto* keep = view->findChild<QPushButton*>("keep-editing");
    auto* discard = view->findChild<QPushButton*>("confirm-ask");
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), keep) << "the dialog takes the focus on its safe button";
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), discard);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), keep) << "Tab goes round the dialog's buttons only";
    // Copied before Return, because a Return that got through to the form would check the setup
    // key and change the errors.
    const auto errors = view->form().field_errors;
    press(Qt::Key_Return);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(view->form().confirmation)) << "Return kept editing";
    EXPECT_EQ(view->form().field_errors, errors) << "nothing reached the form behind the dialog";
    EXPECT_EQ(panes(), std::vector<PaneKind>{PaneKind::ItemForm});

    // The second round takes the other button: Escape brings the dialog back with the focus on
    // Keep editing, one Tab moves to Discard and Return presses it.
    press(Qt::Key_Escape);
    ASSERT_FALSE(std::holds_alternative<std::monostate>(view->form().confirmation));
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panes().empty()) << "Return on Discard discards";
}

TEST_F(WindowWiring, CtrlDFavoursTheChosenRowWhileTheSearchFieldHasTheFocus) {
    open({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")});
    auto* search = window->findChild<SearchBar*>();
    ASSERT_NE(search, nullptr);
    search->field()->setFocus();
    put_cursor_on(test_id(3));
    // Reads the mark from the vault on each call, so it shows what was stored and not what the row
    // displays. An id that is not found counts as not marked.
    const auto favourite = [this](std::uint8_t seed) {
        for (const auto& i : stored_items())
            if (i.id == test_id(seed)) return i.favorite;
        return false;
    };
    press(Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(favourite(3));
    EXPECT_FALSE(favourite(1)) << "only the chosen row";
    // Marking the item may have changed the order of the rows, so the cursor is put on it again
    // before the second press.
    put_cursor_on(test_id(3));
    press(Qt::Key_D, Qt::ControlModifier);
    EXPECT_FALSE(favourite(3)) << "a second Ctrl+D takes the mark away";
}

TEST_F(WindowWiring, EditOpensTheChosenItemAndEscapeLeavesIt) {
    open({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")});
    put_cursor_on(test_id(3));
    press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::ItemForm});
    auto* view = top<form::ItemFormView>();
    ASSERT_NE(view, nullptr);
    // The form of an existing item carries its id, which is how a save finds the item to change;
    // the value is read only after this check.
    ASSERT_TRUE(view->form().item_id);
    EXPECT_EQ(*view->form().item_id, test_id(3));
    press(Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panes().empty()) << "an unchanged form closes on Escape";
    EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field());
}

TEST_F(WindowWiring, GeneratorCopiesAsASecretAndClosesUnlessPinned) {
    struct Case {
        const char* name;
        bool pinned;
        std::vector<PaneKind> after;
    };
    const Case cases[] = {{"unpinned: the pane closes", false, {}},
                          {"pinned: the pane stays, marked copied", true, {PaneKind::Generator}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) restart();
        // Set before the window opens, and after restart(), whose SetUp puts the pin back to
        // false.
        globals->set(shell::Pinned{c.pinned});
        open({login_item(1, "Bank", "ana")});
        press(Qt::Key_G, Qt::ControlModifier);
        ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::Generator});
        auto* pane = top<GeneratorPane>();
        ASSERT_NE(pane, nullptr);
        // The password is copied out first, because in the unpinned case the pane is destroyed
        // after Return and could no longer be asked.
        const std::string password(pane->generator().password().view());
        EXPECT_EQ(password.size(), 20u);
        press(Qt::Key_Return);
        // The closed pane is destroyed here and not later, so the pane stack below is compared
        // once nothing is waiting.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(board->puts.size(), 1u);
        EXPECT_EQ(board->puts[0].text, password);
        EXPECT_TRUE(board->puts[0].secret);
        EXPECT_EQ(panes(), c.after);
        if (c.pinned) {
            EXPECT_TRUE(top<GeneratorPane>()->generator().copied());
        }
    }
}

TEST_F(WindowWiring, SaveAsLoginPutsTheFormOverTheGeneratorWithItsPassword) {
    open({});
    press(Qt::Key_G, Qt::ControlModifier);
    auto* pane = top<GeneratorPane>();
    ASSERT_NE(pane, nullptr);
    const std::string password(pane->generator().password().view());
    // The recipe is copied as well, to check later that the form's own generator works on with the
    // options the first password was made with.
    const auto recipe = pane->generator().options().recipe;
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(panes(), (std::vector<PaneKind>{PaneKind::Generator, PaneKind::ItemForm}));
    auto* view = top<form::ItemFormView>();
    ASSERT_NE(view, nullptr);
    // Input 1 of a login is the password, the field after the user name.
    EXPECT_EQ(command::form::field_input_text(view->form(), 1), password);
    ASSERT_TRUE(view->form().generator);
    EXPECT_EQ(view->form().generator->recipe_used(), recipe);
    EXPECT_TRUE(view->form().generator->strength()) << "the strength comes along";
    ASSERT_NE(view->findChild<FormGeneratorPanel*>(), nullptr)
        << "the generator panel sits under the password";
    auto* generate = view->findChild<QPushButton*>("generate");
    ASSERT_NE(generate, nullptr);
    generate->click();
    // The new password is random; with this many characters, drawing the same one twice is too
    // unlikely to matter.
    EXPECT_NE(command::form::field_input_text(view->form(), 1), password) << "Generate makes another";
}

TEST_F(WindowWiring, SuggestionsOpenTheirPanesAndThePanesGoBack) {
    open({login_item(1, "Bank", "ana", {}, "password1")});
    // A reference into the globals. It stays valid here because no case restarts the fixture,
    // which would replace them.
    const auto& hooks = globals->get<CommandHooks>();
    struct Case {
        const char* name;
        command::SuggestionCode code;
        PaneKind kind;
    };
    for (const auto& c :
         {Case{"new item", command::SuggestionCode::NewItem, PaneKind::NewItem},
          Case{"generator", command::SuggestionCode::GeneratePassword, PaneKind::Generator},
          Case{"security review", command::SuggestionCode::SecurityReview, PaneKind::SecurityList}}) {
        SCOPED_TRACE(c.name);
        // The suggestion's code is given to the hook directly, so the case does not depend on
        // which suggestions the home list shows at the moment.
        hooks.run_suggestion(window->state(), c.code, window.get());
        QApplication::processEvents();
        ASSERT_EQ(panes(), std::vector<PaneKind>{c.kind});
        // Each pane has to go before the next case, which expects exactly one pane on the stack.
        press(Qt::Key_Escape);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(panes().empty());
        EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field());
    }
}

TEST_F(WindowWiring, TheReviewOpensTheWeakItemInTheForm) {
    open({login_item(1, "Bank", "ana", {}, "password1")});
    globals->get<CommandHooks>().run_suggestion(window->state(), command::SuggestionCode::SecurityReview,
                                                window.get());
    auto* review = top<SecurityListPane>();
    ASSERT_NE(review, nullptr);
    // The password "password1" must have produced a finding. Without one, Return would have no row
    // to open and the later failure would point at the wrong place.
    ASSERT_FALSE(review->list().findings().empty());
    press(Qt::Key_Return);
    // The form lies over the review, which stays on the stack, so that leaving the form leads back
    // to it.
    ASSERT_EQ(panes(), (std::vector<PaneKind>{PaneKind::SecurityList, PaneKind::ItemForm}));
    ASSERT_TRUE(top<form::ItemFormView>()->form().item_id);
    EXPECT_EQ(*top<form::ItemFormView>()->form().item_id, test_id(1));
}

TEST_F(WindowWiring, TheActionsMenuOpensByKeyAndItsEntriesRun) {
    open({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")});
    put_cursor_on(test_id(1));
    press(Qt::Key_K, Qt::ControlModifier);
    auto* menus = window->findChild<PopupMenus*>();
    ASSERT_NE(menus, nullptr);
    ASSERT_TRUE(menus->isVisible());
    EXPECT_EQ(menus->menu()->menu().id, "item-menu-items");
    EXPECT_EQ(window->state().popup, std::uint8_t(command::actions::Popup::Item));
    EXPECT_EQ(QApplication::focusWidget(), menus->menu()) << "the menu itself has the keys";
    press(Qt::Key_Down);  // nothing highlighted yet: the first entry, Edit
    EXPECT_EQ(menus->menu()->menu().highlighted, std::optional<std::size_t>(1))
        << "opened by key: the first entry showed";
    // Up goes back from entry 1 to entry 0, and Return then runs entry 0, which is Edit: the form
    // that opens belongs to the item under the cursor.
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    EXPECT_FALSE(menus->isVisible());
    // The window's own record of the open popup has to be cleared with the menu, since that record
    // and the layer on screen describe the same thing.
    EXPECT_EQ(window->state().popup, command::kNoPopup);
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::ItemForm});
    EXPECT_EQ(*top<form::ItemFormView>()->form().item_id, test_id(1));
}

TEST_F(WindowWiring, ALockTakesAnOpenMenuAway) {
    open({login_item(1, "Bank", "ana")});
    put_cursor_on(test_id(1));
    press(Qt::Key_K, Qt::ControlModifier);
    auto* menus = window->findChild<PopupMenus*>();
    ASSERT_NE(menus, nullptr);
    ASSERT_TRUE(menus->isVisible());
    session::lock_session(*globals);
    QApplication::processEvents();
    EXPECT_FALSE(menus->isVisible());
    EXPECT_EQ(menus->popup_state().popup, command::actions::Popup::None);
    // The site is what the menu remembers about the item it was opened for. After a lock it must
    // be empty, not merely hidden along with the menu.
    EXPECT_FALSE(menus->popup_state().item_menu_site) << "nothing of the item stays";
}

// Six spaces make the scope menu taller than a short window: it ends above the window's bottom
// and scrolls, so its last entries can still be reached.
TEST_F(WindowWiring, AScopeMenuTallerThanTheWindowScrolls) {
    open({login_item(1, "Bank", "ana")});
    window->resize(800, 420);
    QApplication::processEvents();
    // The labels are written straight into the state, with ids in which each byte is the space's
    // number. The menu is built from these labels, so the vault needs no such spaces.
    auto& labels = window->state().list.space_labels;
    labels.clear();
    for (std::uint8_t i = 1; i <= 6; ++i) {
        vault::IdBytes id{};
        id.fill(i);
        labels.push_back({"Space " + std::to_string(i), id});
    }
    auto& menus = PopupMenus::of(*window, *globals);
    menus.toggle(std::uint8_t(command::actions::Popup::Scope), false);
    QApplication::processEvents();
    ASSERT_TRUE(menus.isVisible());
    auto* area = menus.findChild<QScrollArea*>("popup-menu-scroll");
    ASSERT_NE(area, nullptr);
    controls::MenuWidget* menu = menus.menu();
    // The visible part of the menu in the window's coordinates. The rows are mapped to the same
    // coordinates below, which is what makes the two comparable.
    const QRect room(area->mapTo(window.get(), QPoint(0, 0)), area->size());
    EXPECT_LE(room.bottom(), window->height() - 8);
    EXPECT_GT(menu->sizeHint().height(), room.height()) << "the rows run longer than the room";
    const int last = menu->accessible_row_count() - 1;
    // Six spaces and at least one other row make seven or more, so the last index is 6 or higher.
    ASSERT_GE(last, 6);
    // The row's rectangle is mapped from the menu on each call, so it moves as the menu is
    // scrolled.
    const auto row_in_window = [&](int row) {
        const QRect r = menu->accessible_row(row).rect;
        return QRect(menu->mapTo(window.get(), r.topLeft()), r.size());
    };
    // The first check is needed for the second to mean something: had the last row been visible at
    // once, scrolling would show nothing.
    EXPECT_FALSE(room.contains(row_in_window(last))) << "below the fold at first";
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(room.contains(row_in_window(last))) << "scrolled into the room";
}

TEST_F(WindowWiring, TheScopeButtonOpensTheScopeMenuAndEscapeClosesIt) {
    open({login_item(1, "Bank", "ana")});
    auto* scope = window->search_bar()->findChild<QPushButton*>("scope");
    ASSERT_NE(scope, nullptr);
    QTest::mouseClick(scope, Qt::LeftButton);
    QApplication::processEvents();
    auto* menus = window->findChild<PopupMenus*>();
    ASSERT_NE(menus, nullptr);
    ASSERT_TRUE(menus->isVisible());
    // rfind with position 0 can match only at the very start, so this asks whether the id begins
    // with "scope".
    EXPECT_EQ(menus->menu()->menu().id.rfind("scope", 0), 0u) << menus->menu()->menu().id;
    press(Qt::Key_Escape);
    EXPECT_FALSE(menus->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field());
    // Down must go to the list now. If the closed menu still took the keys, the popup state would
    // show it.
    press(Qt::Key_Down);
    EXPECT_EQ(window->state().popup, command::kNoPopup) << "the list's keys work again";
}

TEST_F(WindowWiring, PinFromTheListTheFormAndTheGeneratorAppliesTheLevelTheTaskbarAndThePanes) {
    struct Case {
        const char* name;
        std::function<void()> open_pane;
        std::function<bool()> pane_pinned;
    };
    // Each case says how to open its pane and how to read that pane's pin. The list has no pane to
    // ask, so its function is a constant and the loop below leaves it out by name.
    const Case cases[] = {
        {"list", [] {}, [] { return true; }},
        {"form",
         [this] {
             press(Qt::Key_N, Qt::ControlModifier);
             press(Qt::Key_1);
         },
         [this] { return top<form::ItemFormView>()->form().pinned; }},
        {"generator", [this] { press(Qt::Key_G, Qt::ControlModifier); },
         [this] { return top<GeneratorPane>()->generator().pinned(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) restart();
        open({login_item(1, "Bank", "ana")});
        // The pin acts on the window the shell knows as its main one, so this window is registered
        // as such. float_window then gives it the unpinned state that the first check starts from.
        globals->set(shell::MainWindow{window.get()});
        window::float_window(window.get(), false);
        c.open_pane();
        ASSERT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            << "unpinned, the window floats";
        press(Qt::Key_P, Qt::ControlModifier);
        EXPECT_TRUE(globals->get<shell::Pinned>().value);
        EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            << "pinned, an ordinary window";
        // Pinning changes three things together: the global value, the window's stay-on-top hint
        // and the taskbar entry.
        EXPECT_TRUE(shell::standalone_state_or_default(*globals).dock_shown)
            << "pinned shows the taskbar entry";
        if (std::string(c.name) != "list") {
            EXPECT_TRUE(c.pane_pinned()) << "the pane's pin button follows";
        }
        // The second Ctrl+P must undo the first in the window and in the pane, so a pane that
        // followed only one way fails here.
        press(Qt::Key_P, Qt::ControlModifier);
        EXPECT_FALSE(globals->get<shell::Pinned>().value);
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        if (std::string(c.name) != "list") {
            EXPECT_FALSE(c.pane_pinned());
        }
    }
}

// With KESTRAVA_DOCS_DIR set: the window with a login's form open, with the generator pane,
// and with the item menu over the list.
TEST_F(WindowWiring, DetailsEventsReachTheFormTheHistoryAndTheTrash) {
    struct Case {
        const char* name;
        command::details::DetailsEventKind kind;
        std::vector<PaneKind> after;
    };
    using K = command::details::DetailsEventKind;
    const Case cases[] = {
        {"edit opens the item's form over the details", K::Edit, {PaneKind::Details, PaneKind::ItemForm}},
        {"a field's edit opens the same form", K::EditField, {PaneKind::Details, PaneKind::ItemForm}},
        {"history opens over the details", K::History, {PaneKind::Details, PaneKind::ItemHistory}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) restart();
        open({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")});
        put_cursor_on(test_id(3));
        const auto entry = command::row_at(window->state().list.results, window->state().list.cursor)->index;
        open_entry_details(*globals, *window, entry);
        ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::Details});
        // The event carries only its kind and names no item: the form that opens must be for the
        // item the details show, which is checked below.
        on_details_event(*globals, *window, command::details::DetailsEvent{.kind = c.kind});
        QApplication::processEvents();
        EXPECT_EQ(panes(), c.after);
        if (c.kind != K::History) {
            auto* form = top<form::ItemFormView>();
            ASSERT_NE(form, nullptr);
            ASSERT_TRUE(form->form().item_id);
            EXPECT_EQ(*form->form().item_id, test_id(3));
        }
    }

    restart();
    open({login_item(1, "Bank", "ana")});
    const auto before = stored_items().size();
    command::details::DetailsEvent copy{.kind = K::KeepCopy};
    copy.item = test_id(1);
    // The vault was made with a single item, so its entry is number 0.
    open_entry_details(*globals, *window, 0);
    on_details_event(*globals, *window, copy);
    const auto items = stored_items();
    ASSERT_EQ(items.size(), before + 1) << "keeping a copy writes a second item";
    // The copy must be an item of its own; with the id of the original it would have overwritten
    // it.
    EXPECT_NE(items[0].id, items[1].id);
}

// The details follow their item as soon as the vault publishes a write of it: an edit saved in
// the form over them, and a write from outside the window (as a sync brings one).
TEST_F(WindowWiring, TheDetailsShowTheSavedItemAtOnce) {
    open({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")});
    put_cursor_on(test_id(1));
    const auto& list = window->state().list;
    open_entry_details(*globals, *window, command::row_at(list.results, list.cursor)->index);
    ASSERT_NE(top<DetailsView>(), nullptr);
    // Gives the notes the details show, or nothing if the top pane is not the details or has no
    // notes row. The pane is looked up on each call, because the form lies over it in between.
    const auto notes_row = [&]() -> std::optional<std::string> {
        auto* details = top<DetailsView>();
        if (details == nullptr) return std::nullopt;
        for (const auto& row : details->pane().state.rows)
            if (row.field.code == command::actions::kFieldNotes) return std::string(row.value.view());
        return std::nullopt;
    };
    // The item starts without notes and so without a notes row, which means that the text found
    // later can only come from the save.
    ASSERT_EQ(notes_row(), std::nullopt);

    // Gives the details the focus, so that Ctrl+E edits the item they show.
    top<DetailsView>()->setFocus();
    press(Qt::Key_E, Qt::ControlModifier);
    auto* form = top<form::ItemFormView>();
    ASSERT_NE(form, nullptr);
    QWidget* notes = form->input_widget({command::form::FocusKind::Notes, 0});
    ASSERT_NE(notes, nullptr);
    notes->setFocus();
    type("Gate code 4711");
    press(Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The panes and the details can need more than one turn of the event loop to catch up, so both
    // are waited for with a time limit and not checked once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panes() == std::vector<PaneKind>{PaneKind::Details}; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notes_row() == std::optional<std::string>("Gate code 4711"); }))
        << "the saved note shows in the details";

    auto edited = stored_items();
    const auto bank = std::ranges::find_if(edited, [](const vault::Item& i) { return i.id == test_id(1); });
    ASSERT_NE(bank, edited.end());
    // The item is read whole, changed in one field and written back, without the window taking
    // part. The details can learn of it only through the notification after the save.
    bank->notes = vault::SecretString("Changed on the phone");
    ASSERT_TRUE(current().vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_item(v, *bank); }));
    session::notify_vault_changed(*globals);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return notes_row() == std::optional<std::string>("Changed on the phone"); }));
}

// A pane open when the computer is signed out follows at once: its Share button goes, the pane
// stays; and the home list's spare-keys card, which leads to sharing, goes with it.
TEST_F(WindowWiring, TheOpenDetailsOfAComputerSignedOutOfferNoShare) {
    int requests = 0;
    syncing::testing::install_counting_syncing(*globals, requests);
    open({login_item(1, "Bank", "ana")});
    leave_spare_keys_unkept({{test_id(3), 1, sync::kRecoveryCodeKind, true}});
    // isVisibleTo asks whether the card would show if the window did, so the answer does not
    // depend on whether the window itself is on the screen.
    const auto card_shown = [&] {
        auto* card = window->findChild<QWidget*>("spare-keys");
        return card != nullptr && card->isVisibleTo(window.get());
    };
    ASSERT_TRUE(card_shown());
    put_cursor_on(test_id(1));
    const auto& list = window->state().list;
    open_entry_details(*globals, *window, command::row_at(list.results, list.cursor)->index);
    // The button is searched for on each call, since the pane may build its buttons again. It is
    // also false when no details are on top, which is why the test checks for the details right
    // after waiting on it.
    const auto share_shown = [&] {
        auto* details = top<DetailsView>();
        auto* share = details != nullptr ? details->findChild<QWidget*>("share") : nullptr;
        return share != nullptr && share->isVisibleTo(details);
    };
    ASSERT_TRUE(share_shown());
    // The current view is copied, changed in its status alone and put back whole, so the rest of
    // the sync state stays as it was installed.
    auto view = syncing::syncing_snapshot(*globals);
    view.status = syncing::SyncStatus::Revoked;
    ASSERT_TRUE(syncing::replace_view(*globals, view));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !share_shown(); }));
    ASSERT_NE(top<DetailsView>(), nullptr);
    EXPECT_TRUE(top<DetailsView>()->pane().context.signed_out);
    top<DetailsView>()->setFocus();
    // The notice and the card belong to the home list, so the details are closed before either is
    // looked at.
    press(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panes().empty(); }));
    EXPECT_TRUE(window->findChild<QWidget*>("home-notice-revoked") != nullptr);
    EXPECT_FALSE(card_shown());
}

// A computer the service signed out: the item menu offers neither Share nor Move to…, whether
// opened from the list or from the details, and says why where they would be; their keys do
// nothing either. On the display the menu is drawn as the person sees it.
TEST_F(WindowWiring, ASignedOutComputersItemMenuOffersNoShareNorMove) {
    int requests = 0;
    syncing::testing::install_counting_syncing(*globals, requests);
    open({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")});
    // Collects the labels of the open menu. menu_entry gives null for items that are not entries,
    // and those are passed over; the reason for the missing actions is an entry itself and is
    // found the same way. With no menu on the screen the list is empty.
    const auto labels = [&] {
        std::vector<std::string> out;
        auto* menus = window->findChild<PopupMenus*>();
        if (menus == nullptr || !menus->isVisible()) return out;
        for (const auto& item : menus->menu()->menu().items)
            if (const auto* entry = controls::menu_entry(item)) out.push_back(entry->label.toStdString());
        return out;
    };
    const auto has = [](const std::vector<std::string>& rows, const std::string& label) {
        return std::ranges::find(rows, label) != rows.end();
    };
    const std::string share = i18n::tr("details.share"), move = i18n::tr("details.moveTo"),
                      why = i18n::tr("command.signedOutNoSharing");
    put_cursor_on(test_id(1));
    press(Qt::Key_K, Qt::ControlModifier);
    // The starting point: had Share and Move been absent while signed in, their absence later
    // would say nothing about the sign-out.
    ASSERT_TRUE(has(labels(), share) && has(labels(), move)) << "signed in, both are there";
    EXPECT_FALSE(has(labels(), why));
    press(Qt::Key_Escape);

    auto view = syncing::syncing_snapshot(*globals);
    view.status = syncing::SyncStatus::Revoked;
    ASSERT_TRUE(syncing::replace_view(*globals, view));
    QApplication::processEvents();
    // The change of status may have listed the rows anew, so the cursor is put on the item again.
    put_cursor_on(test_id(1));
    press(Qt::Key_K, Qt::ControlModifier);
    const auto rows = labels();
    // An empty list would satisfy both of the checks for missing labels, so it is ruled out first.
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(has(rows, share)) << ::testing::PrintToString(rows);
    EXPECT_FALSE(has(rows, move)) << ::testing::PrintToString(rows);
    EXPECT_TRUE(has(rows, why)) << ::testing::PrintToString(rows);
    EXPECT_TRUE(has(rows, i18n::tr("details.edit")));
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (!docs.isEmpty()) {
        QApplication::processEvents();
        EXPECT_TRUE(
            window->grab().save(QString("%1/command-item-menu-signed-out.png").arg(QString::fromUtf8(docs))));
    }
    press(Qt::Key_Escape);
    // Ctrl+I, the share key, opens nothing.
    press(Qt::Key_I, Qt::ControlModifier);
    // An empty stack shows that the share key opened no pane, just as the menu offered no entry
    // for it.
    EXPECT_TRUE(panes().empty());

    // The details' own menu leaves them out too.
    const auto& list = window->state().list;
    open_entry_details(*globals, *window, command::row_at(list.results, list.cursor)->index);
    auto* details = top<DetailsView>();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(details->pane().context.signed_out);
    // The codes are asked for from the function that makes the details' menu, so nothing has to be
    // opened. History must be among them, or an empty list would pass as well.
    const auto codes = command::details::details_popup_actions(details->pane());
    EXPECT_EQ(std::ranges::count(codes, command::actions::ItemAction::Share), 0);
    EXPECT_EQ(std::ranges::count(codes, command::actions::ItemAction::Move), 0);
    EXPECT_NE(std::ranges::count(codes, command::actions::ItemAction::History), 0);
    // The counter belongs to the syncing installed at the start: none of the keys and menus above
    // may have asked for a sync.
    EXPECT_EQ(requests, 0);
}

TEST_F(WindowWiring, EditOnTwoSelectedItemsOpensOneFormOverBoth) {
    open({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")});
    // The selection is set by id. Edit then works on the selected items and not on the row under
    // the cursor, and puts both into one form.
    window->state().list.multi_selection = {test_id(1), test_id(3)};
    press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(panes(), std::vector<PaneKind>{PaneKind::ItemForm});
    auto* view = top<form::ItemFormView>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->form().bulk_edit);
    EXPECT_EQ(view->form().bulk_edit->items.size(), 2u);
}

TEST_F(WindowWiring, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR names where to save them";
    testing_support::use_screenshot_look();
    open({login_item(1, "GitHub", "ana@example.com", {"https://github.com"}, "Tr0ub4dor&3-horse"),
          login_item(2, "Bank of Lisbon", "ana.silva"), note_item(3, "Recipes")});
    const auto save = [&](const char* name) {
        QApplication::processEvents();
        // Lets short timers run too; processEvents handles only what is due at that moment.
        QTest::qWait(50);
        EXPECT_TRUE(window->grab().save(QString("%1/%2.png").arg(QString::fromUtf8(docs), name)));
    };
    put_cursor_on(test_id(1));
    press(Qt::Key_K, Qt::ControlModifier);
    press(Qt::Key_Down);
    save("command-item-menu");
    press(Qt::Key_Escape);
    press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_NE(top<form::ItemFormView>(), nullptr);
    top<form::ItemFormView>()->form().generator->toggle_options();
    save("command-form-open");
    press(Qt::Key_Escape);  // the options, then the form
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // If the first Escape closed only the options, the form is still there and takes a second one.
    // Without a pane the key is not sent, because it would then go to the list and could hide the
    // window.
    if (!panes().empty()) press(Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    press(Qt::Key_G, Qt::ControlModifier);
    save("command-generator-pane");
    press(Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PopupMenus::of(*window, *globals).toggle(std::uint8_t(command::actions::Popup::App), false);
    for (int i = 0; i < 3; ++i) press(Qt::Key_Up);  // Quit, the update check, then Lock
    save("command-app-menu-highlight");
}

// Every row of every popup, clicked with the mouse on a fresh window: whatever a row does (a
// submenu in place of the menu the click came from, a pane, a lock), the application lives on.
TEST_F(WindowWiring, EveryRowOfEveryPopupTakesAMouseClick) {
    using P = command::actions::Popup;
    // Gathers what the rows opened over all cases and restarts, for the one comparison at the end.
    // The recorders hold it by reference, so it has to outlive every window made below.
    std::vector<std::string> opened;
    // Each restart makes new globals: the window openers are recorded again.
    const auto record = [&] {
        // Uses the hooks that are in the globals, or puts an empty set there first, so that the
        // openers can be filled in either way.
        auto* hooks = globals->try_get<shell::ShellHooks>();
        if (hooks == nullptr) hooks = &globals->set(shell::ShellHooks{});
        hooks->open_settings_window = [&](QWidget*) { opened.push_back("settings"); };
        hooks->open_settings_page = [&](const std::string& page, QWidget*) {
            opened.push_back("settings/" + page);
        };
        hooks->open_import_window = [&](QWidget*) { opened.push_back("import"); };
        hooks->open_export_window = [&](QWidget*) { opened.push_back("export"); };
        hooks->open_feedback_window = [&](QWidget*) { opened.push_back("feedback"); };
        hooks->open_create_space_window = [&](QWidget*, bool) { opened.push_back("create-space"); };
    };
    // Asked anew on each call, because every restart replaces both the window and the globals.
    const auto menus = [&]() -> PopupMenus& { return PopupMenus::of(*window, *globals); };
    const auto popup_menu = [&] { return menus().menu(); };
    const auto picker_menu = [&] { return window->picker()->findChild<controls::MenuWidget*>(); };
    // Clicks the middle of the row in the menu's own coordinates. An ASSERT leaves only this
    // function, not the test, so after a row without a rectangle the caller goes on with the
    // failure recorded.
    const auto click_row = [&](controls::MenuWidget* menu, std::size_t row) {
        const QRect rect = menu->accessible_row(int(row)).rect;
        ASSERT_FALSE(rect.isEmpty()) << "row " << row << " of " << menu->menu().id;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, rect.center());
        QApplication::processEvents();
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<controls::MenuWidget*()> menu;
        const char* menu_id;
    };
    // Each case names the menu it must end up with. The menu is given as a function and not as a
    // pointer, since it exists only after the restart and the opening that belong to each row.
    const Case cases[] = {
        {"application menu", [&] { menus().toggle(std::uint8_t(P::App), false); }, popup_menu,
         "app-menu-items"},
        // The submenus open from their rows of the application menu, with the mouse too.
        {"transfer submenu",
         [&] {
             menus().toggle(std::uint8_t(P::App), false);
             // Rows count from 0, and row 2 of the application menu is Transfer data; row 4, used
             // in the next case, is Learn more.
             click_row(popup_menu(), 2);
         },
         popup_menu, "transfer-menu-items"},
        {"learn-more submenu",
         [&] {
             menus().toggle(std::uint8_t(P::App), false);
             click_row(popup_menu(), 4);
         },
         popup_menu, "learn-more-menu-items"},
        {"scope menu", [&] { menus().toggle(std::uint8_t(P::Scope), false); }, popup_menu,
         "scope-menu-items"},
        {"item menu",
         [&] {
             put_cursor_on(test_id(1));
             menus().toggle_actions(false);
         },
         popup_menu, "item-menu-items"},
        {"selection menu",
         [&] {
             // With two items selected, the same call opens the menu for several items in place of
             // the one for a single item.
             window->state().list.multi_selection = {test_id(1), test_id(3)};
             menus().toggle_actions(false);
         },
         popup_menu, "many-menu-items"},
        {"tag picker", [&] { type("#"); }, picker_menu, "tag-picker"},
        {"kind picker", [&] { type("$"); }, picker_menu, "kind-picker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number of rows is known only once the menu is open, so the loop starts with 1 and
        // takes the real count in its first turn. For a menu of 6 rows the first pass sets 6, and
        // rows 1 to 5 follow.
        std::size_t rows = 1;
        for (std::size_t row = 0; row < rows; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            // Each row gets a fresh window, since the click before may have locked the vault,
            // opened a pane or changed an item. The recorders go in again because the globals are
            // new.
            restart();
            record();
            open({with_tags(login_item(1, "Bank", "ana", {"https://bank.example"}), {"work", "home"}),
                  login_item(3, "Mail", "ana"), note_item(4, "Plan")});
            window->search_bar()->field()->setFocus();
            c.open();
            controls::MenuWidget* menu = c.menu();
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(menu->isVisible());
            // Makes sure that the rows about to be clicked are those of the menu the case names,
            // not of one left open before it.
            ASSERT_EQ(menu->menu().id, c.menu_id);
            rows = std::size_t(menu->accessible_row_count());
            click_row(menu, row);
            // Whatever the click did away with is really destroyed here, so a later use of it
            // would show in this row and not in another. The menu pointer must not be used from
            // this point on.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
            EXPECT_EQ(window->state().popup == command::kNoPopup, !menus().isVisible())
                << "the menu on the screen is the one the window holds";
            for (const auto& page : opener->opened) opened.push_back(page.substr(0, page.find(':')));
        }
    }
    // The rows that open something outside the window did so.
    const std::set<std::string> seen(opened.begin(), opened.end());
    EXPECT_EQ(seen, (std::set<std::string>{"create-space", "export", "feedback", "https", "import",
                                           "settings", "settings/about"}));
    // Counted in the full list, because the set above holds "https" once however many pages were
    // opened.
    EXPECT_EQ(std::ranges::count(opened, "https"), 3) << "the store page, what's new and the manual";
}

// The details pane's actions menu, each row clicked with the mouse on a fresh window: a live
// item's and a trashed one's.
TEST_F(WindowWiring, EveryRowOfTheDetailsMenuTakesAMouseClick) {
    std::size_t clicked = 0;
    for (const bool trashed : {false, true}) {
        SCOPED_TRACE(trashed ? "trashed item" : "live item");
        // Starts at 1 and gets the real number of rows once the menu is open, which can differ
        // between a live item and a trashed one.
        std::size_t rows = 1;
        for (std::size_t row = 0; row < rows; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            restart();
            open({login_item(1, "Bank", "ana", {"https://bank.example"}), login_item(3, "Mail", "ana")});
            if (trashed) {
                // The time of trashing lies 1000 below the fixed now, so it is in the past for the
                // window's clock.
                ASSERT_TRUE(current().vault->with_unlocked([](vault::db::OpenVault& v) {
                    return vault::db::mark_item_trashed(v, test_id(1), kFixedNowMs - 1000);
                }));
                session::notify_vault_changed(*globals);
                QApplication::processEvents();
            }
            const auto& entries = window->state().list.entries;
            const auto entry =
                std::ranges::find_if(entries, [](const auto& e) { return e.item_id == test_id(1); });
            ASSERT_NE(entry, entries.end());
            // A trashed item is still among the entries, only marked, so its details can be opened
            // without going to the trash category first.
            ASSERT_EQ(entry->trashed, trashed);
            // The distance from the first entry is the index that open_entry_details expects; the
            // assert above has made sure that the item was found.
            open_entry_details(*globals, *window, std::size_t(entry - entries.begin()));
            auto* details = top<DetailsView>();
            ASSERT_NE(details, nullptr);
            command::details::toggle_details_actions(details->pane(), details->services(), false);
            QApplication::processEvents();
            // The menu is searched for inside the details, which have a popup of their own, apart
            // from the window's popup layer.
            auto* popup = details->findChild<QWidget*>("details-popup");
            ASSERT_NE(popup, nullptr);
            auto* menu = popup->findChild<controls::MenuWidget*>();
            ASSERT_NE(menu, nullptr);
            rows = std::size_t(menu->accessible_row_count());
            ASSERT_GT(rows, 0u);
            const QRect rect = menu->accessible_row(int(row)).rect;
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, rect.center());
            ++clicked;
            QApplication::processEvents();
            // A click may close the details or put another pane over them. The deferred deletes
            // are sent so that the pane is gone before the events after them run.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    // Counts the clicks over both kinds of item, so a menu that shrank to a row or two would not
    // pass unnoticed.
    EXPECT_GE(clicked, 8u) << "a live login's rows and a trashed one's";
}

TEST_F(WindowWiring, TheMenuLayerClosesOnALeftPressOnly) {
    open({login_item(1, "Bank", "ana")});
    auto& menus = PopupMenus::of(*window, *globals);
    menus.toggle(std::uint8_t(command::actions::Popup::App), false);
    QApplication::processEvents();
    ASSERT_TRUE(menus.isVisible());
    const QPoint beside(8, menus.height() - 8);  // on the layer, away from the card
    // If the card covered this point, a press there would belong to the menu and not to the layer
    // beside it.
    ASSERT_FALSE(menus.menu()->geometry().contains(beside));
    for (const auto button : {Qt::RightButton, Qt::MiddleButton}) {
        // Press and release are both sent before the check, so neither half of a right or middle
        // click may close the menu.
        QTest::mousePress(&menus, button, Qt::NoModifier, beside);
        QTest::mouseRelease(&menus, button, Qt::NoModifier, beside);
        QApplication::processEvents();
        EXPECT_TRUE(menus.isVisible()) << int(button);
    }
    // Only the press is sent, so a menu that closed on the release would still be open at the
    // check.
    QTest::mousePress(&menus, Qt::LeftButton, Qt::NoModifier, beside);
    QApplication::processEvents();
    EXPECT_FALSE(menus.isVisible()) << "closed on the press, not the release";
    EXPECT_EQ(window->state().popup, command::kNoPopup);
    EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field());
}

TEST_F(WindowWiring, TheLockEntryLocksAndLeavesTheWindowOpen) {
    open({login_item(1, "Bank", "ana")});
    auto& menus = PopupMenus::of(*window, *globals);
    menus.toggle(std::uint8_t(command::actions::Popup::App), false);
    QApplication::processEvents();
    // Opened without the keys, the menu has nothing highlighted, so the first Down lands on entry
    // 0 and the sixth on entry 5, the one that locks.
    for (int i = 0; i < 6; ++i) press(Qt::Key_Down);
    ASSERT_EQ(menus.menu()->menu().highlighted.has_value(), true);
    EXPECT_EQ(menus.popup_state().highlight, 5u);
    press(Qt::Key_Return);
    // No vault is left in the session, which shows that the lock reached further than the window's
    // own state.
    EXPECT_EQ(current().vault, nullptr) << "the vault is locked";
    EXPECT_TRUE(window->state().locked);
    EXPECT_TRUE(window->isVisible()) << "the window stays";
    EXPECT_FALSE(menus.isVisible());
    EXPECT_NE(QApplication::focusWidget(), window->search_bar()->field())
        << "closing the menu moved no focus";
}

TEST_F(WindowWiring, ClickingTheFavouriteEntryMarksTheItem) {
    open({login_item(1, "Bank", "ana")});
    put_cursor_on(test_id(1));
    press(Qt::Key_K, Qt::ControlModifier);
    auto* menus = window->findChild<PopupMenus*>();
    ASSERT_NE(menus, nullptr);
    const auto& state = menus->popup_state();
    ASSERT_TRUE(state.item_menu_site);
    // The action codes behind the menu are worked out from its remembered site and flags, to make
    // sure that Favorite belongs to it before the drawn entry is looked for by its label.
    const auto codes = command::actions::item_menu_entries(*state.item_menu_site, state.item_menu_flags);
    const auto at = std::find(codes.begin(), codes.end(), command::actions::ItemAction::Favorite);
    ASSERT_NE(at, codes.end());
    const controls::MenuEntry* entry = nullptr;
    for (const auto& item : menus->menu()->menu().items) {
        const auto* e = controls::menu_entry(item);
        if (e != nullptr && e->label == QString::fromStdString(i18n::tr("details.favorite"))) entry = e;
    }
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->on_click);
    // The entry's handler is called itself, with no mouse event in between; the result is then
    // read from the vault.
    entry->on_click();
    QApplication::processEvents();
    const auto items = stored_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].favorite);
}

// The actions menu of an item shared with the user to view only, opened in a window narrower
// than the menu: the menu narrows to stay inside the window, its rows inside the menu.
TEST_F(WindowWiring, TheActionsMenuStaysInsideANarrowWindow) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Team wiki", "bob")});
    // This row makes item 2 one that belongs to another user, who granted it to this account at
    // the View level. It is written straight to the database, so the window has to be told before
    // its menu can show the difference.
    vault::db::ServerItemRow row;
    row.id = test_id(2);
    row.version = 1;
    row.owner = {vault::OwnerKind::User, test_id16(0xb0)};
    row.grantee = {vault::GranteeKind::User, account.row.id};
    row.level = row.permission = vault::ShareLevel::View;
    row.access_count = 2;
    row.granted_by = test_id16(0xb0);
    row.wrapped_key.ciphertext.assign(48, 0x5a);
    row.ciphertext.assign(40, 0x6b);
    ASSERT_TRUE(current().vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::store_server_item(v, row, true); }));
    session::notify_vault_changed(*globals);
    QApplication::processEvents();
    window->resize(300, 540);
    QApplication::processEvents();
    put_cursor_on(test_id(2));
    press(Qt::Key_K, Qt::ControlModifier);
    auto* menus = window->findChild<PopupMenus*>();
    ASSERT_NE(menus, nullptr);
    ASSERT_TRUE(menus->isVisible());
    const controls::MenuWidget* menu = menus->menu();
    // The size hint is what the menu would like to have. Above 300 - 24 = 276 it does not fit,
    // which is the case the checks below are about.
    ASSERT_GT(menu->sizeHint().width(), 300 - 24) << "the menu is wider than the window";
    const QString note = QString::fromStdString(i18n::tr("details.moveOnlyManagers"));
    // The entry is recognised by its detail text, the reason given for it, and not by its label.
    EXPECT_TRUE(std::ranges::any_of(menu->menu().items, [&](const auto& item) {
        const auto* e = controls::menu_entry(item);
        return e != nullptr && e->detail == note;
    })) << "the view-only item's move entry gives its reason";
    // Where the menu shows in the popup layer (it sits inside the layer's scroll area).
    const QRect at(menu->mapTo(menus, QPoint(0, 0)), menu->size());
    EXPECT_GE(at.left(), 8);
    // At a window width of 300 the menu's right edge may be at 284 at most.
    EXPECT_LE(at.right(), window->width() - 16) << "the menu runs past the window's right edge";
    // Rows keep 8 from the menu's right edge, so a menu that narrowed while its rows kept their
    // old width would fail here.
    for (const QRectF& r : menu->menu_layout().rects) EXPECT_LE(r.right(), menu->width() - 8);
}

TEST_F(WindowWiring, TheFeedbackEntryOpensTheFeedbackWindowFromThisWindow) {
    open({login_item(1, "Bank", "ana")});
    QWidget* from = nullptr;
    auto* hooks = globals->try_get<shell::ShellHooks>();
    // Only this one opener is needed, so the other hooks stay as they are, or empty if there were
    // none.
    if (hooks == nullptr) hooks = &globals->set(shell::ShellHooks{});
    hooks->open_feedback_window = [&](QWidget* w) { from = w; };
    auto& menus = PopupMenus::of(*window, *globals);
    menus.toggle(std::uint8_t(command::actions::Popup::App), true);
    // Opened as by a key, the menu starts on entry 0, so three presses of Down reach entry 3.
    for (int i = 0; i < 3; ++i) press(Qt::Key_Down);  // settings, extension, transfer, feedback
    press(Qt::Key_Return);
    // The hook must be given the top-level window this one belongs to, which is what a new window
    // is placed against.
    EXPECT_EQ(from, window->window());
    EXPECT_FALSE(menus.isVisible());
}

// Without a pointer: Tab (and Shift+Tab) from the search field reach the "…" button, Return (or Space) opens
// the menu on its first entry, and the arrows and Return reach the transfer windows; the list's
// own Return stays with the list while the field has the focus.
TEST_F(WindowWiring, TheApplicationMenuOpensFromTheKeysAndReachesImportAndExport) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Shop", "ana")});
    int imports = 0;
    int exports = 0;
    auto* hooks = globals->try_get<shell::ShellHooks>();
    if (hooks == nullptr) hooks = &globals->set(shell::ShellHooks{});
    hooks->open_import_window = [&](QWidget*) { ++imports; };
    hooks->open_export_window = [&](QWidget*) { ++exports; };
    ASSERT_EQ(QApplication::focusWidget(), window->search_bar()->field());
    press(Qt::Key_Tab);
    auto* menu_button = QApplication::focusWidget();
    ASSERT_NE(menu_button, nullptr);
    EXPECT_EQ(menu_button->objectName(), "app-menu");
    // A redraw (a sync, an icon come in) that changes the bar builds it anew, here a selection
    // made and then cleared: the focus stays on its button. One that changes nothing keeps it.
    auto& list = window->state().list;
    // The selection changes what the bar shows, once when it is made and once when it is cleared,
    // so both redraws have to build new buttons.
    for (const bool selected : {true, false}) {
        SCOPED_TRACE(selected ? "a selection made" : "the selection cleared");
        list.multi_selection.clear();
        if (selected) list.multi_selection = {test_id(1), test_id(2)};
        window->redraw();
        QApplication::processEvents();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "app-menu");
        EXPECT_NE(QApplication::focusWidget(), menu_button) << "a new button";
        // The new button becomes the one to compare with in the next round, and in the check of a
        // redraw that changes nothing.
        menu_button = QApplication::focusWidget();
    }
    window->redraw();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), menu_button) << "nothing changed: the same button";
    auto* menus = window->findChild<PopupMenus*>();
    for (const Qt::Key opener : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(opener == Qt::Key_Return ? "Return" : "Space");
        // Backwards, the window itself is no stop: the last control, the menu button, comes next.
        window->search_bar()->field()->setFocus();
        press(Qt::Key_Backtab);
        ASSERT_EQ(QApplication::focusWidget()->objectName(), "app-menu");
        press(opener);
        // Looked up again here, so the pointer is good for the checks of this round and for the
        // function below, which refers to the same variable.
        menus = window->findChild<PopupMenus*>();
        ASSERT_NE(menus, nullptr);
        ASSERT_TRUE(menus->isVisible());
        EXPECT_EQ(menus->menu()->menu().id, "app-menu-items");
        EXPECT_EQ(menus->menu()->menu().highlighted, std::optional<std::size_t>(0))
            << "opened by key: Settings shows";
        EXPECT_EQ(QApplication::focusWidget(), menus->menu()) << "the menu itself has the keys";
        press(Qt::Key_Escape);
        EXPECT_FALSE(menus->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field());
    }
    EXPECT_EQ(panes(), std::vector<PaneKind>{}) << "Return on the button pressed it, not the chosen row";

    // Opens the menu from its button, goes from Settings down two entries to Transfer data and
    // into its submenu. From there 0 more presses choose Import and 1 chooses Export.
    const auto through_transfer = [&](int downs_in_submenu) {
        window->search_bar()->field()->setFocus();
        press(Qt::Key_Tab);
        press(Qt::Key_Return);
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        press(Qt::Key_Return);  // Transfer data: its submenu opens on Import
        ASSERT_EQ(menus->menu()->menu().id, "transfer-menu-items");
        for (int i = 0; i < downs_in_submenu; ++i) press(Qt::Key_Down);
        press(Qt::Key_Return);
        EXPECT_FALSE(menus->isVisible());
    };
    through_transfer(0);
    EXPECT_EQ(imports, 1);
    // The second run must raise only the export count; imports still at 1 shows that the highlight
    // really moved on before Return.
    through_transfer(1);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(imports, 1);
}

// → on the application menu's "Transfer data" or "Learn more" opens its submenu as Return
// does; on another entry it does nothing.
TEST_F(WindowWiring, RightOpensTheApplicationMenusSubmenus) {
    struct Case {
        const char* name;
        int downs;  // from Settings
        const char* shown;
    };
    const Case cases[] = {
        {"Settings: no submenu", 0, "app-menu-items"},
        {"Transfer data", 2, "transfer-menu-items"},
        {"Learn more", 4, "learn-more-menu-items"},
    };
    open({login_item(1, "Bank", "ana")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one window, so each begins again from the search field with the menu
        // closed by the case before.
        window->search_bar()->field()->setFocus();
        press(Qt::Key_Tab);
        press(Qt::Key_Return);
        auto* menus = window->findChild<PopupMenus*>();
        ASSERT_NE(menus, nullptr);
        ASSERT_EQ(menus->menu()->menu().id, "app-menu-items");
        for (int i = 0; i < c.downs; ++i) press(Qt::Key_Down);
        press(Qt::Key_Right);
        EXPECT_TRUE(menus->isVisible());
        EXPECT_EQ(menus->menu()->menu().id, c.shown);
        // Compares the characters; two plain C strings would be compared by address. A submenu
        // needs one Escape more, since the first only leads back to the menu above it.
        if (std::string_view(c.shown) != "app-menu-items") {
            EXPECT_EQ(menus->menu()->menu().highlighted, std::optional<std::size_t>(0))
                << "its first entry shows";
            press(Qt::Key_Escape);  // back to the entry that opened it
        }
        press(Qt::Key_Escape);
        EXPECT_FALSE(menus->isVisible());
    }
}

// A redraw (a sync, an icon come in) builds the bar and the notices anew; a key that arrives
// before the event loop turns again meets the new buttons already in the Tab order: Shift+Tab
// from the search field is the "…" button, not the notice before it, and Tab is the notice.
TEST_F(WindowWiring, TabReachesTheRebuiltButtonsBeforeTheEventLoopTurns) {
    open({note_item(2, "Recipes"), note_item(3, "Recovery code")});
    leave_spare_keys_unkept({{test_id(3), 1, sync::kRecoveryCodeKind, true}});
    ASSERT_NE(window->findChild<QPushButton*>("spare-keys-leave"), nullptr);
    auto* field = window->search_bar()->field();
    // Lets everything settle first, then redraws and sends the key with no event loop turn in
    // between. The order matters: a processEvents after the redraw would hide a button that joins
    // the Tab order late.
    const auto after_redraw = [&](Qt::Key key) {
        field->setFocus();
        QApplication::processEvents();
        window->redraw();
        QTest::keyClick(field, key);
        const QWidget* focused = QApplication::focusWidget();
        return focused == nullptr ? std::string("(none)") : focused->objectName().toStdString();
    };
    EXPECT_EQ(after_redraw(Qt::Key_Backtab), "app-menu");
    // A change of the spare keys rebuilds the notice: Tab meets its new button at once.
    field->setFocus();
    QApplication::processEvents();
    backup::State both;
    both.backup_known = true;
    both.spare_keys = {{test_id(3), 1, sync::kRecoveryCodeKind, true},
                       {test_id(2), 1, sync::kAccountKeyKind, true}};
    // Noted before the change, so that the focused button can be told from the old one. The backup
    // state is then replaced with two keys where there was one, and Tab follows at once.
    const auto* before = window->findChild<QPushButton*>("spare-keys-leave");
    globals->set(std::move(both));
    QTest::keyClick(field, Qt::Key_Tab);
    const QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName().toStdString(), "spare-keys-leave");
    EXPECT_NE(focused, before) << "the notice was not rebuilt";
}

TEST_F(WindowWiring, AShareRequestOfTheAccountPageOpensThatItemsDetails) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Recovery code", "ana")});
    // Puts a backup state in the globals, since the requests below are written into it through
    // get().
    globals->set(backup::State{});
    // An item the list does not hold: the request is dropped and nothing opens.
    backup::request_spare_key_share(globals->get<backup::State>(), test_id(9));
    // request_spare_key_share only changes the state in place; the window acts on it after this
    // notification.
    globals->notify<backup::State>();
    QApplication::processEvents();
    // The request is cleared although no item matched, so it cannot open something later on when
    // the state changes again.
    EXPECT_FALSE(globals->get<backup::State>().share_request);
    EXPECT_EQ(top<DetailsView>(), nullptr);

    backup::request_spare_key_share(globals->get<backup::State>(), test_id(2));
    globals->notify<backup::State>();
    QApplication::processEvents();
    EXPECT_FALSE(globals->get<backup::State>().share_request);
    auto* details = top<DetailsView>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->pane().item_id, test_id(2));
    // The cursor has moved to the item as well, so closing the details leaves the list on the row
    // that was shown.
    const auto row = command::row_at(window->state().list.results, window->state().list.cursor);
    ASSERT_TRUE(row);
    EXPECT_EQ(window->state().list.entries[row->index].item_id, test_id(2));
}

// The folder of the click-then-keys scene, set only in the run that ClickThenKeysOnDisplay starts.
constexpr const char* kClickScene = "KESTRAVA_CLICK_SCENE";
// The number of the scene's last step. The scene uses it for that step and the test outside checks
// the steps from 1 up to it, so it has to change along with them.
constexpr int kClickSceneSteps = 14;

// Runs only inside ClickThenKeysOnDisplay's session: the command window inside its lock window,
// as the application opens it, on Xvfb; xdotool clicks and types from outside.
TEST_F(WindowWiring, ClickThenKeysScene) {
    const char* dir = std::getenv(kClickScene);
    if (dir == nullptr) GTEST_SKIP() << "runs only inside ClickThenKeysOnDisplay's session";
    const std::filesystem::path scene(dir);
    // As the application does from its start: the window shown again after step 4's hide keeps
    // the keys even where Qt forgets it was active.
    const std::unique_ptr<QObject> keeper(window::keep_active_window_with_the_keys());
    // The vault is in the session before the windows are made, so the command window comes up
    // unlocked and with its rows.
    session::adopt_account_items(*globals,
                                 make_vault({login_item(1, "Bank", "ana", {}, "s3cret-bank"),
                                             login_item(2, "Mail", "ana", {}, "s3cret-mail"),
                                             login_item(3, "Travel", "ana", {}, "s3cret-travel")}),
                                 {kFixedNowMs, std::chrono::seconds(2000)});
    CommandWindow* command = nullptr;
    // The lock window makes its content through this function and passes itself or a child as the
    // parent. The pointer is noted on the way, because the checks need the command window itself;
    // nothing here deletes it.
    locked_view::LockWindow host(*globals, nullptr, [&](QWidget* parent) -> QWidget* {
        command = new CommandWindow(*globals, parent, fixed_clocks(kFixedNowMs));
        return command;
    });
    ASSERT_NE(command, nullptr);
    host.move(40, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // A reference to the live state, so each condition below sees the cursor and the results as
    // they are when it is asked.
    auto& list = command->state().list;
    auto* rows = command->findChild<ResultView*>("rows");
    ASSERT_NE(rows, nullptr);
    // The item row the cursor is not on, its middle on the screen and its item.
    const auto other_row = [&] {
        for (std::size_t i = 0; i < command::row_count(list.results); ++i) {
            const auto row = command::row_at(list.results, i);
            if (row && row->kind == command::ResultRow::Kind::Item && i != list.cursor) return i;
        }
        return list.cursor;
    };
    // Gives screen coordinates, not the widget's, because the click comes from another process
    // that knows only the display.
    const auto point_of = [&](std::size_t row) {
        return rows->viewport()->mapToGlobal(rows->visualRect(rows->model()->index(int(row), 0)).center());
    };
    const auto item_at = [&](std::size_t row) {
        return list.entries[command::row_at(list.results, row)->index].item_id;
    };
    const auto panes = [&] {
        std::vector<command::PaneKind> kinds;
        for (const auto& p : command->state().panes) kinds.push_back(p.kind);
        return kinds;
    };

    // → after a click opens the clicked item's details; Escape closes them again.
    std::size_t row = other_row();
    vault::ItemId chosen = item_at(row);
    // A step has a number, a point to click or none, the keys to press, a condition for the click
    // and one for the keys, and a text that names it. Here the click has acted once the cursor is
    // on the row, and the key once the details show that row's item.
    EXPECT_TRUE(scene_step(
        scene, 1, host, point_of(row), "Right", [&] { return list.cursor == row; },
        [&] {
            auto* details = qobject_cast<DetailsView*>(command->top_pane_view());
            return panes() == std::vector<command::PaneKind>{command::PaneKind::Details} &&
                   details != nullptr && details->pane().item_id == chosen;
        },
        "→ after the click to open the clicked item's details"));
    EXPECT_TRUE(scene_step(
        scene, 2, host, std::nullopt, "Escape", [] { return true; }, [&] { return panes().empty(); },
        "Escape to close the details"));

    // A typed letter after a click reaches the search field.
    row = other_row();
    EXPECT_TRUE(scene_step(
        scene, 3, host, point_of(row), "a", [&] { return list.cursor == row; },
        [&] { return command->search_bar()->field()->text() == "a" && list.search_text == "a"; },
        "a letter typed after the click to reach the search field"));

    // Return after a click copies the clicked item's password.
    row = other_row();
    // Row and item are worked out anew, since the cursor has moved and the list is now the search
    // for "a". Bank, Mail and Travel all contain that letter, so there is still another row to
    // click.
    chosen = item_at(row);
    const std::string want = chosen == test_id(1)   ? "s3cret-bank"
                             : chosen == test_id(2) ? "s3cret-mail"
                                                    : "s3cret-travel";
    // One entry on the clipboard is expected in all. The copy also hides the window, which is why
    // it is shown again before the next step.
    EXPECT_TRUE(scene_step(
        scene, 4, host, point_of(row), "Return", [&] { return list.cursor == row; },
        [&] { return board->puts.size() == 1 && board->puts[0].text == want; },
        "Return after the click to copy the clicked item's password"));
    // True at once if the window is still up; otherwise it is shown and waited for, as a click or
    // key from outside needs a window on the display.
    const auto shown = [&] {
        if (host.isVisible()) return true;
        host.show();
        return QTest::qWaitForWindowExposed(&host);
    };
    const auto middle = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
    // The middle of the top pane's widget `name` once it is drawn.
    const auto click_at = [&](const char* name) -> std::optional<QPoint> {
        // Waits up to five seconds for the widget to exist, be visible and have its window on the
        // display, and gives no point if that does not happen. The inner wait has a limit of 0
        // because the outer one keeps asking.
        QWidget* w = nullptr;
        const auto drawn = [&] {
            w = command->top_pane_view() != nullptr ? command->top_pane_view()->findChild<QWidget*>(name)
                                                    : nullptr;
            return w != nullptr && w->isVisible() && QTest::qWaitForWindowExposed(w->window(), 0);
        };
        if (!wait_with_events(drawn, std::chrono::seconds(5), {std::string("the pane's ") + name}))
            return std::nullopt;
        return middle(w);
    };
    ASSERT_TRUE(shown());

    // The generator: after a click on its length slider Return copies the password; after a click
    // on a bare label of its options Escape closes it.
    EXPECT_TRUE(scene_step(
        scene, 5, host, std::nullopt, "ctrl+g", [] { return true; },
        [&] { return panes() == std::vector<command::PaneKind>{command::PaneKind::Generator}; },
        "Ctrl+G to open the generator"));
    auto* slider = command->top_pane_view() != nullptr
                       ? command->top_pane_view()->findChild<QWidget*>("generator-length")
                       : nullptr;
    ASSERT_NE(slider, nullptr);
    // The second entry on the clipboard, after the one of step 4. The window is not pinned, so the
    // copy also closes the generator.
    EXPECT_TRUE(scene_step(
        scene, 6, host, middle(slider), "Return", [&] { return slider->hasFocus(); },
        [&] { return board->puts.size() == 2 && panes().empty(); },
        "Return after a click on the length slider to copy the password"));
    ASSERT_TRUE(shown());
    EXPECT_TRUE(scene_step(
        scene, 7, host, std::nullopt, "ctrl+g", [] { return true; },
        [&] { return panes() == std::vector<command::PaneKind>{command::PaneKind::Generator}; },
        "Ctrl+G to open the generator again"));
    auto* style_label = command->top_pane_view()->findChild<QWidget*>("generator-panel");
    ASSERT_NE(style_label, nullptr);
    // A point near the panel's top left corner, on a label that does not take the focus. Escape
    // must reach the generator all the same.
    const QPoint label_spot = style_label->mapToGlobal(QPoint(20, 12));
    EXPECT_TRUE(scene_step(
        scene, 8, host, label_spot, "Escape", [] { return true; }, [&] { return panes().empty(); },
        "Escape after a click on a label of the options to close the generator"));
    ASSERT_TRUE(shown());

    // The item form: a click in the title field, letters and Ctrl+Return save a new login, shown
    // in its details; a click on the header of its form, then Escape, closes the form.
    EXPECT_TRUE(scene_step(
        scene, 9, host, std::nullopt, "ctrl+n 1", [] { return true; },
        [&] { return panes() == std::vector<command::PaneKind>{command::PaneKind::ItemForm}; },
        "Ctrl+N, 1 to open a new login"));
    const auto title = click_at("title");
    ASSERT_TRUE(title);
    // The click has acted once the title field has the focus, so the letters cannot go anywhere
    // else.
    EXPECT_TRUE(scene_step(
        scene, 10, host, title, "x a ctrl+Return",
        [&] {
            return QApplication::focusWidget() != nullptr &&
                   QApplication::focusWidget()->objectName() == "title";
        },
        [&] {
            auto* details = qobject_cast<DetailsView*>(command->top_pane_view());
            // The id of the new login is not known beforehand, so it is recognised by being none
            // of the three the vault began with.
            const std::set<vault::ItemId> earlier{test_id(1), test_id(2), test_id(3)};
            return panes() == std::vector<command::PaneKind>{command::PaneKind::Details} &&
                   details != nullptr && !earlier.contains(details->pane().item_id);
        },
        "a letter and Ctrl+Return after a click in the title to save the login"));
    ASSERT_TRUE(shown());
    // With the details open, Ctrl+E must put the form over them and not in their place, which the
    // next steps rely on when they close one pane at a time.
    EXPECT_TRUE(scene_step(
        scene, 11, host, std::nullopt, "ctrl+e", [] { return true; },
        [&] {
            return panes() ==
                   std::vector<command::PaneKind>{command::PaneKind::Details, command::PaneKind::ItemForm};
        },
        "Ctrl+E to edit the saved login"));
    const auto header = click_at("form-header");
    ASSERT_TRUE(header);
    EXPECT_TRUE(scene_step(
        scene, 12, host, header, "Escape", [] { return true; },
        [&] { return panes() == std::vector<command::PaneKind>{command::PaneKind::Details}; },
        "Escape after a click on the form's header to close the unchanged form"));
    EXPECT_TRUE(scene_step(
        scene, 13, host, std::nullopt, "Escape", [] { return true; }, [&] { return panes().empty(); },
        "Escape to close the saved login's details"));
    ASSERT_TRUE(shown());

    // Escape in "Delete for good?", asked for from a trashed item's details, closes the dialog
    // and leaves the window and the details.
    ASSERT_TRUE(current().vault->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::mark_item_trashed(v, test_id(1), 5); }));
    session::notify_vault_changed(*globals);
    QApplication::processEvents();
    list.category = command::kCategoryTrash;
    command->edit_search("");
    QApplication::processEvents();
    // Holds an index into entries, not a row number, since that is what open_entry_details takes.
    // The loop ends at the first match.
    std::optional<std::size_t> trashed;
    for (std::size_t i = 0; i < command::row_count(list.results) && !trashed; ++i) {
        const auto r = command::row_at(list.results, i);
        if (r && r->kind == command::ResultRow::Kind::Item && list.entries[r->index].item_id == test_id(1))
            trashed = r->index;
    }
    ASSERT_TRUE(trashed);
    open_entry_details(*globals, *command, *trashed);
    on_details_event(*globals, *command,
                     command::details::DetailsEvent{.kind = command::details::DetailsEventKind::DeleteForever,
                                                    .item = test_id(1)});
    QApplication::processEvents();
    ASSERT_TRUE(list.delete_confirmation);
    // All conditions must hold together: the question is gone from the state and from the screen,
    // while the window and the details remain.
    EXPECT_TRUE(scene_step(
        scene, kClickSceneSteps, host, std::nullopt, "Escape", [] { return true; },
        [&] {
            return !list.delete_confirmation && !command->delete_dialog()->isVisible() && host.isVisible() &&
                   panes() == std::vector<command::PaneKind>{command::PaneKind::Details};
        },
        "Escape to close Delete for good and leave the window and the details"));
}

// From outside, as a person with a mouse and a keyboard on Xvfb: xdotool clicks a row of the
// command window and presses the keys its bar shows (→, a letter, Return); clicks in the
// generator and the item form and presses their keys; then Escape in "Delete for good?" over a
// trashed item's details; the scene checks what each did.
TEST(ClickThenKeysOnDisplay, TheBarsKeysActAfterAClickOnARow) {
    // This test exists in the scene's own run as well. The variable is set there, so it skips and
    // does not start another session from inside the first.
    if (std::getenv(kClickScene) != nullptr) GTEST_SKIP() << "the scene's own run";
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing (scripts/deps installs it)";
    }
    const auto run =
        testing_support::run_click_scene(kClickScene, "WindowWiring.ClickThenKeysScene", kClickSceneSteps);
    const std::string& status = run.status;
    const std::string& context = run.context;
    // Each step must have left its own line, and a missing one is reported by its number. The
    // colon in the searched text keeps step 1 from being found in the line of step 10.
    for (int n = 1; n <= kClickSceneSteps; ++n) {
        EXPECT_NE(status.find("step " + std::to_string(n) + ": acted"), std::string::npos)
            << "step " << n << "\n"
            << context;
    }
    EXPECT_NE(status.find("scene=0"), std::string::npos) << context;
}

// The folder of the popup-Escape scene, set only in the run that PopupEscapeOnDisplay starts.
constexpr const char* kPopupScene = "KESTRAVA_POPUP_SCENE";
// The number of the scene's last step, shared with the test outside that looks for the lines of
// steps 1 to 9.
constexpr int kPopupSceneSteps = 9;

// Runs only inside PopupEscapeOnDisplay's session: the command window inside its lock window on
// Xvfb; each of the list's popups opens by a click or a key and Escape closes only it.
TEST_F(WindowWiring, PopupEscapeScene) {
    const char* dir = std::getenv(kPopupScene);
    if (dir == nullptr) GTEST_SKIP() << "runs only inside PopupEscapeOnDisplay's session";
    const std::filesystem::path scene(dir);
    const std::unique_ptr<QObject> keeper(window::keep_active_window_with_the_keys());
    session::adopt_account_items(*globals,
                                 make_vault({login_item(1, "Bank", "ana", {}, "s3cret-bank"),
                                             login_item(2, "Mail", "ana", {}, "s3cret-mail")}),
                                 {kFixedNowMs, std::chrono::seconds(2000)});
    CommandWindow* command = nullptr;
    locked_view::LockWindow host(*globals, nullptr, [&](QWidget* parent) -> QWidget* {
        command = new CommandWindow(*globals, parent, fixed_clocks(kFixedNowMs));
        return command;
    });
    ASSERT_NE(command, nullptr);
    host.move(40, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    using command::actions::Popup;
    // Makes a condition for one popup. The popup is captured by value, because the condition is
    // used after this call has returned.
    const auto open = [&](Popup p) { return [&, p] { return command->state().popup == std::uint8_t(p); }; };
    // The popup closed, the window still shown; a window that went is shown again for the next step.
    const auto closed_in_shown_window = [&] {
        return command->state().popup == command::kNoPopup && host.isVisible();
    };
    // A step that went wrong may have hidden the window. It is shown again so that the following
    // steps can still act and be judged on their own.
    const auto again = [&] {
        if (!host.isVisible()) {
            host.show();
            (void)QTest::qWaitForWindowExposed(&host);
        }
    };
    const auto middle = [&](const char* name) -> std::optional<QPoint> {
        auto* w = command->findChild<QWidget*>(name);
        if (w == nullptr || !w->isVisible()) return std::nullopt;
        return w->mapToGlobal(w->rect().center());
    };
    const auto none = [] { return true; };

    EXPECT_TRUE(scene_step(scene, 1, host, std::nullopt, "ctrl+k", none, open(Popup::Item),
                           "Ctrl+K to open the item menu"));
    EXPECT_TRUE(scene_step(scene, 2, host, std::nullopt, "Escape", none, closed_in_shown_window,
                           "Escape to close the item menu and keep the window"));
    again();
    // Steps 3 to 5: each clicks a button that opens a popup, and the popup must be open before
    // Escape is sent and gone after it.
    const struct {
        int step;
        const char* button;
        Popup popup;
        const char* what;
    } clicked[] = {
        {3, "more-actions", Popup::Item, "Escape to close More actions and keep the window"},
        {4, "app-menu", Popup::App, "Escape to close the \u2026 menu and keep the window"},
        {5, "scope", Popup::Scope, "Escape to close the scope menu and keep the window"},
    };
    for (const auto& c : clicked) {
        SCOPED_TRACE(c.button);
        const auto at = middle(c.button);
        // A missing button fails the test but does not end it. The step then clicks a fixed point
        // instead, so that the numbering stays whole for the test outside.
        EXPECT_TRUE(at);
        EXPECT_TRUE(scene_step(scene, c.step, host, at.value_or(QPoint(60, 60)), "Escape", open(c.popup),
                               closed_in_shown_window, c.what));
        again();
    }
    // From the Transfer data submenu Escape goes back to the … menu on its entry, then closes it.
    auto& popups = PopupMenus::of(*command, *globals);
    // Opened by a click, the menu has nothing highlighted: the first Down lands on entry 0 and the
    // third on entry 2, Transfer data, where Right opens the submenu.
    EXPECT_TRUE(scene_step(scene, 6, host, middle("app-menu").value_or(QPoint(60, 60)),
                           "Down Down Down Right", open(Popup::App), open(Popup::Transfer),
                           "→ on Transfer data to open its submenu"));
    // Going back must restore the parent menu with entry 2 highlighted and shown, not merely open
    // it again from the top.
    EXPECT_TRUE(scene_step(
        scene, 7, host, std::nullopt, "Escape", none,
        [&] {
            const auto& s = popups.popup_state();
            return s.popup == Popup::App && s.highlight_shown && s.highlight == 2 && host.isVisible();
        },
        "Escape in the submenu to go back to the \u2026 menu with Transfer data highlighted"));
    EXPECT_TRUE(scene_step(scene, 8, host, std::nullopt, "Escape", none, closed_in_shown_window,
                           "Escape again to close the \u2026 menu and keep the window"));
    // With no popup open Escape still hides the window.
    EXPECT_TRUE(scene_step(
        scene, kPopupSceneSteps, host, std::nullopt, "Escape", none, [&] { return !host.isVisible(); },
        "Escape with no popup to hide the window"));
}

// From outside, on Xvfb: xdotool opens each popup of the list (Ctrl+K, More actions, …, the scope
// menu, the Transfer data submenu) and presses Escape; only the innermost popup closes.
TEST(PopupEscapeOnDisplay, EscapeClosesOnlyTheInnermostPopup) {
    // Keeps the test from starting its own session again when it is met inside the scene's run.
    if (std::getenv(kPopupScene) != nullptr) GTEST_SKIP() << "the scene's own run";
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing (scripts/deps installs it)";
    }
    const auto run =
        testing_support::run_click_scene(kPopupScene, "WindowWiring.PopupEscapeScene", kPopupSceneSteps);
    // Looks for the line of every step, so a scene that stopped early names each step it did not
    // reach.
    for (int n = 1; n <= kPopupSceneSteps; ++n) {
        EXPECT_NE(run.status.find("step " + std::to_string(n) + ": acted"), std::string::npos)
            << "step " << n << "\n"
            << run.context;
    }
    EXPECT_NE(run.status.find("scene=0"), std::string::npos) << run.context;
}

// The folder of the signed-out menu scene, set only in the run that SignedOutMenuOnDisplay starts.
constexpr const char* kSignedOutMenuScene = "KESTRAVA_SIGNED_OUT_MENU_SCENE";
// The number of the scene's last step; the scene and the test outside both count on it.
constexpr int kSignedOutMenuSteps = 4;

// Runs only inside SignedOutMenuOnDisplay's session: the command window of a computer the
// service signed out, inside its lock window on Xvfb; the item menu opened by Ctrl+K and by a
// click on More actions lists neither Share nor Move to…, and says why.
TEST_F(WindowWiring, SignedOutMenuScene) {
    const char* dir = std::getenv(kSignedOutMenuScene);
    if (dir == nullptr) GTEST_SKIP() << "runs only inside SignedOutMenuOnDisplay's session";
    const std::filesystem::path scene(dir);
    const std::unique_ptr<QObject> keeper(window::keep_active_window_with_the_keys());
    int requests = 0;
    syncing::testing::install_counting_syncing(*globals, requests);
    session::adopt_account_items(*globals,
                                 make_vault({login_item(1, "Bank", "ana"), login_item(3, "Mail", "ana")}),
                                 {kFixedNowMs, std::chrono::seconds(2000)});
    // The status is changed before the windows exist, so here the window is built signed out,
    // where the tests above sign out a window already open.
    auto view = syncing::syncing_snapshot(*globals);
    view.status = syncing::SyncStatus::Revoked;
    ASSERT_TRUE(syncing::replace_view(*globals, view));
    CommandWindow* command = nullptr;
    locked_view::LockWindow host(*globals, nullptr, [&](QWidget* parent) -> QWidget* {
        command = new CommandWindow(*globals, parent, fixed_clocks(kFixedNowMs));
        return command;
    });
    ASSERT_NE(command, nullptr);
    host.move(40, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The scene needs a real X display; on the offscreen platform xdotool would find no window to
    // act on.
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    const std::string share = i18n::tr("details.share"), move = i18n::tr("details.moveTo"),
                      why = i18n::tr("command.signedOutNoSharing"), edit = i18n::tr("details.edit");
    // Kept outside the function that fills it, so that a failed step can print the rows it saw
    // last.
    std::vector<std::string> rows;
    // The item menu drawn on the display, its rows read: Edit and the reason, neither Share nor Move to….
    const auto item_menu_without_sharing = [&] {
        auto* menus = command->findChild<PopupMenus*>();
        if (command->state().popup != std::uint8_t(command::actions::Popup::Item) || menus == nullptr ||
            !menus->isVisible())
            return false;
        rows.clear();
        for (const auto& item : menus->menu()->menu().items)
            if (const auto* entry = controls::menu_entry(item)) rows.push_back(entry->label.toStdString());
        const auto has = [&](const std::string& label) {
            return std::ranges::find(rows, label) != rows.end();
        };
        return has(edit) && has(why) && !has(share) && !has(move);
    };
    const auto closed = [&] { return command->state().popup == command::kNoPopup && host.isVisible(); };
    const auto none = [] { return true; };
    EXPECT_TRUE(scene_step(scene, 1, host, std::nullopt, "ctrl+k", none, item_menu_without_sharing,
                           "Ctrl+K to open the item menu without Share and Move to…"))
        << ::testing::PrintToString(rows);
    // The picture is made only if a folder is named and the menu is still open, so a failed first
    // step does not save a window without it.
    if (!qEnvironmentVariableIsEmpty("KESTRAVA_DOCS_DIR") && command->state().popup != command::kNoPopup) {
        EXPECT_TRUE(host.grab().save(QString::fromUtf8(qgetenv("KESTRAVA_DOCS_DIR")) +
                                     "/command-item-menu-signed-out.png"));
    }
    EXPECT_TRUE(
        scene_step(scene, 2, host, std::nullopt, "Escape", none, closed, "Escape to close the item menu"));
    auto* more = command->findChild<QWidget*>("more-actions");
    ASSERT_TRUE(more != nullptr && more->isVisible());
    // Here the condition on the menu belongs to the click and the closed menu to Escape, so both
    // ways of opening it are held to the same rows.
    EXPECT_TRUE(scene_step(scene, 3, host, more->mapToGlobal(more->rect().center()), "Escape",
                           item_menu_without_sharing, closed,
                           "a click on More actions for the menu without Share and Move to…, then Escape"))
        << ::testing::PrintToString(rows);
    // The sharing key opens nothing; Ctrl+K after it finds the window as it was.
    EXPECT_TRUE(scene_step(
        scene, kSignedOutMenuSteps, host, std::nullopt, "ctrl+i ctrl+k", none,
        [&] { return item_menu_without_sharing() && command->state().panes.empty(); },
        "Ctrl+I opening nothing, then Ctrl+K"))
        << ::testing::PrintToString(rows);
    // Neither the menus nor the sharing key may have asked for a sync during the whole scene.
    EXPECT_EQ(requests, 0);
}

// From outside, on Xvfb: xdotool opens the item menu of a computer the service signed out by its
// key and by a click on More actions; neither lists Share or Move to…, and Ctrl+I opens nothing.
TEST(SignedOutMenuOnDisplay, TheItemMenuOffersNeitherShareNorMove) {
    // The scene's run sets the variable, so the test does not start a session within its own.
    if (std::getenv(kSignedOutMenuScene) != nullptr) GTEST_SKIP() << "the scene's own run";
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing (scripts/deps installs it)";
    }
    const auto run = testing_support::run_click_scene(kSignedOutMenuScene, "WindowWiring.SignedOutMenuScene",
                                                      kSignedOutMenuSteps);
    // One check for each step, with the session's context printed for those that left no line.
    for (int n = 1; n <= kSignedOutMenuSteps; ++n) {
        EXPECT_NE(run.status.find("step " + std::to_string(n) + ": acted"), std::string::npos)
            << "step " << n << "\n"
            << run.context;
    }
    EXPECT_NE(run.status.find("scene=0"), std::string::npos) << run.context;
}

}  // namespace
}  // namespace kestrava::command_view
