// What a screen reader meets, offscreen through Qt's accessibility interfaces: the lock bar, the
// command window with results and its trash dialog, the item form of each kind and its discard
// question, the details pane and the three sign-in pages. Every control is named with a role,
// planted secrets reach no node, the element ids are object names, and what a sighted user sees
// change (a refused password, a toast) is told.
#include "accessibility_tree.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "command/form/form_events.hpp"
#include "command/form/form_keys.hpp"
#include "command/form/form_state.hpp"
#include "command/form/item_form.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_view.hpp"
#include "command_view/form/item_form_view.hpp"
#include "command_view/result_view.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/trash_dialog.hpp"
#include "command_view/window_hooks.hpp"
#include "command_window_fixture.hpp"
#include "controls/accessibility.hpp"
#include "controls/alert.hpp"
#include "controls/code_field.hpp"
#include "controls/dialog_field.hpp"
#include "controls/menu.hpp"
#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"
#include "controls/switch.hpp"
#include "controls/text_link.hpp"
#include "controls/toast.hpp"
#include "controls/tracked_text.hpp"
#include "controls/wiped_text_area.hpp"
#include "details_fixture.hpp"
#include "form_test_support.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "locked_fixture.hpp"
#include "locked_view/lock_window.hpp"
#include "locked_view/locked_view.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "shell/shell_state.hpp"
#include "shell/tray.hpp"
#include "signin_view/auth_window.hpp"
#include "test_now.hpp"
#include "transfer_view/format_card.hpp"

namespace kestrava::testing_support {
namespace {

// Handling one event can post another, such as a layout request that follows a redraw, so a few
// passes are run instead of one. This waits for no timer and no worker thread; a test that depends
// on either uses wait_with_events with a deadline.
void settle_views() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Secrets that only ever show masked: a master password, item passwords, a card's number, code
// and PIN, an API secret, a Wi-Fi password and a concealed custom field. (An identity's tax
// number is the list row's subtitle, shown in clear, so it is not among them.)
const std::vector<std::string> kPlanted = {
    "Mp-plant-4417&z", "Pw-plant-9023#k", "4000056655665556", "8315", "2604",
    "Sk-plant-1188q",  "Wf-plant-3345",   "Cf-plant-5519",
};

// The map is built on the first call and lives until the process ends, which matters because the
// views are handed its address. The lambda returns a value, so it can only use EXPECT: a failed
// binding is reported against whichever test calls first, and the map is handed out as it stands.
const keymap::KeyMap& default_keys() {
    static const keymap::KeyMap map = [] {
        keymap::KeyMap m;
        EXPECT_TRUE(keymap::bind_all(m).has_value());
        return m;
    }();
    return map;
}

// Works on its own copy of the item and returns it with one more field. The label is plain text
// that may appear in a node; only the value, kPlanted[7], is a planted secret, so a tree that
// shows "Recovery PIN" still passes expect_no_secret.
vault::Item with_concealed_field(vault::Item item) {
    item.fields.push_back({vault::SecretString("Recovery PIN"), vault::SecretString(kPlanted[7]),
                           vault::CustomFieldKind::Concealed});
    return item;
}

// Entries 2, 3 and 4 of kPlanted become the number, the security code and the PIN, so the order of
// that list matters here. `card` is a reference into `item`, which is why the returned item
// carries the changes. The expiry is not planted and may be read out.
vault::Item planted_card(std::uint8_t seed) {
    vault::Item item = card_item(seed, "Travel card", "Ana Silva", kPlanted[2]);
    auto& card = std::get<vault::CreditCard>(item.content);
    card.security_code = vault::SecretString(kPlanted[3]);
    card.pin = vault::SecretString(kPlanted[4]);
    card.expiry = vault::CardExpiry{8, 2031};
    return item;
}

// One stored item of each kind the form edits, each holding the planted secrets of its kind.
std::vector<vault::Item> planted_items() {
    // The ids are part of the contract: 1 login, 2 note, 3 card, 4 identity, 5 API key, 6 Wi-Fi.
    // The details test loops over 1 to 6 and the form test keys its table of element ids on the
    // same numbers, so a new kind belongs at the end with the next id. The note and the identity
    // hold nothing from kPlanted, and kPlanted[0], the master password, is in no item.
    std::vector<vault::Item> items;
    items.push_back(with_concealed_field(
        login_item(1, "GitHub", "ana@example.com", {"https://github.com"}, kPlanted[1])));
    vault::Item note = note_item(2, "Door codes");
    note.notes = vault::SecretString("Ring twice");
    items.push_back(note);
    items.push_back(planted_card(3));
    vault::Identity identity;
    identity.first_name = vault::SecretString("Ana");
    identity.email = vault::SecretString("ana@example.com");
    identity.tax_id = vault::SecretString("123-45-6789");
    vault::Item person =
        vault::new_item(vault::Boxed<vault::Identity>(std::move(identity)), 1'700'000'000'000);
    person.id = test_id(4);
    person.title = vault::SecretString("Ana");
    items.push_back(person);
    vault::ApiKey key;
    key.key_id = vault::SecretString("AKIA-public");
    key.secret = vault::SecretString(kPlanted[5]);
    vault::Item api = vault::new_item(key, 1'700'000'000'000);
    api.id = test_id(5);
    api.title = vault::SecretString("Deploy key");
    items.push_back(api);
    vault::Wifi wifi;
    wifi.ssid = vault::SecretString("Office");
    wifi.password = vault::SecretString(kPlanted[6]);
    wifi.security = vault::WifiSecurity::Wpa2;
    vault::Item network = vault::new_item(wifi, 1'700'000'000'000);
    network.id = test_id(6);
    network.title = vault::SecretString("Office Wi-Fi");
    items.push_back(network);
    return items;
}

// ---- the lock bar ----

class LockBarAccessibility : public UnlockFixture {
  protected:
    // The globals must be filled before a test builds its LockWindow, which takes a reference to
    // them. The session is started first and the activity, policy and accounts entries are set
    // after it. The window itself is left to each test, so that a test can decide when it appears.
    void SetUp() override {
        UnlockFixture::SetUp();
        globals = std::make_unique<globals::Globals>();
        session::start_session(*globals);
        globals->set(session::LastActivity{});
        globals->set(session::LockPolicy{});
        globals->set(account::Accounts{state});
    }
    // The order matters. The window goes first because it was built on the globals and the pool.
    // Then the pool is drained so that no job is still running, the events those jobs posted are
    // delivered, and only then do the globals go away.
    void TearDown() override {
        window.reset();
        pool.waitForDone();
        QCoreApplication::processEvents();
        globals.reset();
    }
    // Everything the window would ask of the outside is pinned: the time stands at kNow and the
    // application always counts as frontmost, so neither the clock nor the desktop's focus can
    // change a result. The pool is lent by address and has to outlive the window built from this
    // environment.
    locked_view::LockedEnvironment view_env() {
        locked_view::LockedEnvironment e;
        e.now = [] { return kNow; };
        e.we_are_frontmost = [] { return true; };
        e.pool = &pool;
        e.unlock = env();
        return e;
    }
    // Members are destroyed in reverse order of declaration, so the window would go before the
    // globals and the globals before the pool even without TearDown. Keep this order when adding a
    // member the window depends on.
    QThreadPool pool;
    std::unique_ptr<globals::Globals> globals;
    std::unique_ptr<locked_view::LockWindow> window;
};

TEST_F(LockBarAccessibility, ControlsAreNamedAndTheTypedPasswordStaysHidden) {
    window = std::make_unique<locked_view::LockWindow>(*globals, state, nullptr, view_env());
    window->show();
    auto* bar = window->findChild<locked_view::Locked*>("locked");
    ASSERT_NE(bar, nullptr);
    bar->input()->set_secret(kPlanted[0]);
    // The help panel is opened before the walk because expect_named_controls skips nodes that are
    // invisible. With the panel closed its buttons could lose their names without that check
    // noticing.
    bar->toggle_help(true);
    settle_views();
    const auto nodes = accessible_tree(window.get());
    expect_named_controls(nodes);
    expect_no_secret(nodes, kPlanted);
    EXPECT_EQ(window->windowTitle(), "Kestrava") << "the title stays the product's";
    // The walk records a node before its children, so the first entry is the window itself. Its
    // accessible name differs from the window title on purpose: the title is the product's alone,
    // while the name also says which window this is.
    EXPECT_EQ(nodes.front().name, "Kestrava \u2014 Lock");

    struct Expected {
        const char* id;
        QAccessible::Role role;
        const char* name;
    };
    const Expected expected[] = {
        {"show-password", QAccessible::Button, "Show password"},
        {"help", QAccessible::Button, "Forgot your master password?"},
        {"recover", QAccessible::Button, "Recover access"},
        {"remembered", QAccessible::Button, "I remember"},
    };
    // The lookup goes through the walked nodes and not through findChild, so a button that exists
    // as a widget but cannot be reached in the tree fails here.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const auto* n = node_named(nodes, e.id);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->role, e.role);
        EXPECT_EQ(n->name, e.name);
    }
    // Qt keeps one node per object, so this pointer stays good for as long as the input lives and
    // answers from the current state each time. That is what lets the value be asked again after
    // the password is revealed, without a new query.
    auto* field = QAccessible::queryAccessibleInterface(bar->input());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_TRUE(field->state().passwordEdit);
    EXPECT_EQ(field->text(QAccessible::Name), "Master password to unlock");
    // The input holds kPlanted[0] at this point, so an empty value shows that the text is
    // withheld, not that there is none.
    EXPECT_EQ(field->text(QAccessible::Value), "");
    bar->toggle_password_reveal();
    EXPECT_EQ(field->text(QAccessible::Value), "") << "a revealed password is not handed over either";

    // "I remember" is a text button: Return presses it as Space does.
    auto* remembered = bar->findChild<QPushButton*>("remembered");
    ASSERT_NE(remembered, nullptr);
    QTest::keyClick(remembered, Qt::Key_Return);
    // Both states are accepted because no events are run after the key press: the panel may be at
    // the start of its fade or already gone, and either one shows that the press was taken.
    EXPECT_TRUE(bar->state().help == locked::Help::Fading || bar->state().help == locked::Help::Hidden);
}

TEST_F(LockBarAccessibility, AWrongPasswordIsToldInTheFieldsDescription) {
    window = std::make_unique<locked_view::LockWindow>(*globals, state, nullptr, view_env());
    window->show();
    auto* bar = window->findChild<locked_view::Locked*>("locked");
    ASSERT_NE(bar, nullptr);
    auto* field = QAccessible::queryAccessibleInterface(bar->input());
    EXPECT_EQ(field->text(QAccessible::Description), "");
    bar->input()->set_secret(kPlanted[0]);
    // The signal is emitted by hand in place of a Return key in the field. The result does not
    // have to be there when the emit returns, so the test runs events until it is.
    emit bar->input()->submitted(false);
    EXPECT_TRUE(testing_support::wait_with_events(
        [&] { return bar->state().password.kind != locked::PasswordKind::Checking; },
        std::chrono::milliseconds(2500), {"the password check to end"}));
    // The wait only asks that checking has ended, and this line asks how. A check that hangs and a
    // check that ends in some other state therefore fail with different messages. If the emit had
    // started no check at all, the wait would pass at once and this line would catch it.
    ASSERT_EQ(bar->state().password.kind, locked::PasswordKind::Wrong);
    EXPECT_EQ(field->text(QAccessible::Description), "Wrong master password.");
    // The test sets the text and then emits the edit signal itself, so it does not depend on
    // set_secret announcing a change. The refusal has to clear on the signal, without another
    // password check.
    bar->input()->set_secret("x");
    emit bar->input()->text_edited();
    EXPECT_EQ(field->text(QAccessible::Description), "") << "typing again takes the refusal away";
}

// Everyone sees the refusal in words: a line under the bar, which grows to hold it and shrinks
// again at the next keystroke.
TEST_F(LockBarAccessibility, AWrongPasswordIsShownInWordsUnderTheBar) {
    window = std::make_unique<locked_view::LockWindow>(*globals, state, nullptr, view_env());
    window->show();
    auto* bar = window->findChild<locked_view::Locked*>("locked");
    ASSERT_NE(bar, nullptr);
    // The starting point is pinned first: no line shown and the plain bar height. Without it the
    // later checks could pass on a bar that always had room for the line.
    ASSERT_FALSE(bar->refusal_label()->isVisible());
    EXPECT_EQ(bar->preferred_size().height(), locked::kBarHeight);
    bar->input()->set_secret(kPlanted[0]);
    emit bar->input()->submitted(false);
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] { return bar->state().password.kind == locked::PasswordKind::Wrong; },
        std::chrono::milliseconds(2500), {"the refusal"}));
    settle_views();
    EXPECT_TRUE(bar->refusal_label()->isVisible());
    EXPECT_EQ(bar->refusal_label()->text(), "Wrong master password.");
    EXPECT_EQ(bar->preferred_size().height(), locked::kBarHeight + locked::kRefusalHeight);
    // The preferred size is read straight away, but the window's real height is waited for, since
    // it may follow the preferred size later. Checking it at once would make the test depend on
    // timing.
    EXPECT_TRUE(testing_support::wait_with_events(
        [&] { return window->height() == locked::kBarHeight + locked::kRefusalHeight; },
        std::chrono::milliseconds(2500), {"the window to make room for the line"}));
    const QRect line = bar->refusal_label()->geometry();
    // The line has to start at or below the bar's own height and end within the grown window. A
    // label that was visible but drawn over the password field would pass the visibility check
    // above and fail here.
    EXPECT_GE(line.top(), locked::kBarHeight) << "under the bar, not over the field";
    EXPECT_LE(line.bottom(), window->height());
    // The refusal is still in force here, yet the expected height is kHelpHeight with no
    // kRefusalHeight added: the two do not add up. The panel is closed again before the edit, so
    // that the final wait for kBarHeight measures the bar and not the panel.
    bar->toggle_help(true);
    EXPECT_EQ(bar->preferred_size().height(), locked::kHelpHeight) << "the help panel takes the window";
    bar->toggle_help(false);
    bar->input()->set_secret("x");
    emit bar->input()->text_edited();
    settle_views();
    EXPECT_FALSE(bar->refusal_label()->isVisible());
    EXPECT_TRUE(testing_support::wait_with_events([&] { return window->height() == locked::kBarHeight; },
                                                  std::chrono::milliseconds(2500),
                                                  {"the bar to shrink back"}));
}

// ---- the command window ----

class CommandWindowAccessibility : public CommandWindowTest {
  protected:
    // SessionTest's SetUp is called directly, so a SetUp that CommandWindowTest has of its own
    // does not run for these tests. The key bindings, the pinned flag and the hooks are placed in
    // the globals here, before show_window is called in a test body. A failed ASSERT in SetUp
    // makes gtest skip the body.
    void SetUp() override {
        SessionTest::SetUp();
        auto map = std::make_shared<keymap::KeyMap>();
        ASSERT_TRUE(keymap::bind_keys(*map).has_value());
        auto dispatcher = std::make_shared<keymap::KeyDispatcher>(*map);
        // installEventFilter takes no ownership. The dispatcher lives on through the shared
        // pointer handed to KeyBindings below; without it the dispatcher would be destroyed when
        // SetUp returns. Qt drops a filter by itself once the filter object is destroyed, so no
        // removal is needed.
        qApp->installEventFilter(dispatcher.get());
        globals->set(startup::KeyBindings{map, dispatcher});
        globals->set(shell::Pinned{false});
        globals->set(command_view::CommandHooks{});
    }
};

TEST_F(CommandWindowAccessibility, ResultRowsReadAsTitledListItems) {
    auto items = planted_items();
    show_window(items, kFixedNowMs, fixed_clocks(kFixedNowMs), true);
    settle_views();
    const auto nodes = accessible_tree(window.get());
    expect_named_controls(nodes);
    expect_no_secret(nodes, kPlanted);

    auto* list = QAccessible::queryAccessibleInterface(window->list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "All items") << "the list reads as the category it shows";
    // The rows are drawn by the list and are not widgets of their own, so their nodes come from
    // the list's node. The count is compared with the model to make sure that every row has one,
    // scrolled into view or not.
    ASSERT_EQ(list->childCount(), window->list()->model()->rowCount());
    // A reader may go to the last row first (its End key): that row answers as itself, and the
    // rows it skipped answer when asked after it.
    const int end = list->childCount() - 1;
    // At least three rows are needed, so that row 1, asked for further down, is neither the first
    // nor the last.
    ASSERT_GT(end, 1);
    QAccessibleInterface* first_asked = list->child(end);
    ASSERT_NE(first_asked, nullptr);
    EXPECT_EQ(list->indexOfChild(first_asked), end);
    EXPECT_EQ(list->child(end), first_asked) << "asked again, the same node";
    EXPECT_EQ(list->indexOfChild(list->child(1)), 1);
    QStringList titles;
    int current = 0;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        // Parent and index have to agree with the list in both directions. A screen reader moves
        // from a row to its neighbour through parent and indexOfChild, so a node that answers only
        // from above would leave it stuck.
        EXPECT_EQ(row->parent(), list);
        EXPECT_EQ(list->indexOfChild(row), i);
        titles << row->text(QAccessible::Name);
        if (row->state().selected) ++current;
    }
    // The titles are gathered and searched, so the test does not fix the order of the rows. This
    // check also guards the loop below, which looks only at the row called "GitHub" and would test
    // nothing if there were none.
    EXPECT_TRUE(titles.contains("GitHub")) << titles.join(", ").toStdString();
    EXPECT_TRUE(titles.contains("Travel card"));
    EXPECT_EQ(current, 1) << "the cursor's row, and only it, reads as the current one";
    for (int i = 0; i < list->childCount(); ++i) {
        if (list->child(i)->text(QAccessible::Name) != "GitHub") continue;
        // The description joins the row's subtitle and the name of its kind. The subtitle is the
        // login's username, which is not a secret here; the password of the same item is covered
        // by expect_no_secret above.
        EXPECT_EQ(list->child(i)->text(QAccessible::Description), "ana@example.com, Login");
        EXPECT_TRUE(list->child(i)->rect().intersects(list->rect())) << "a shown row has its place on screen";
    }

    // A search that leaves fewer rows: the nodes of the rows gone stop answering.
    QAccessibleInterface* last = list->child(list->childCount() - 1);
    // The id is taken before the search because `last` may point to a deleted node afterwards and
    // must not be used again. An id is only a number: looking it up gives the node, or null once
    // the node is gone.
    const QAccessible::Id last_id = QAccessible::uniqueId(last);
    window->edit_search("GitHub");
    settle_views();
    // One title was collected for each row before the search, so titles.size() is the old row
    // count. If the search left the list as long as it was, the last row would still exist and the
    // next check would say nothing.
    EXPECT_LT(list->childCount(), int(titles.size()));
    EXPECT_EQ(QAccessible::accessibleInterface(last_id), nullptr) << "a row that went has no node left";
}

TEST_F(CommandWindowAccessibility, TheTrashDialogIsNamedByItsTitleAndHoldsTheFocus) {
    show_window({login_item(1, "Bank of Lisbon", "ana", {}, kPlanted[1])}, kFixedNowMs,
                fixed_clocks(kFixedNowMs), true);
    // The question is put straight into the window's state, with no key press or menu involved,
    // and redraw then makes the widgets follow it. The test therefore covers how the dialog reads,
    // not how it is opened.
    window->state().list.trash_confirmation = command::TrashConfirmation{{test_id(1)}, "Bank of Lisbon"};
    window->redraw();
    settle_views();
    auto* dialog = QAccessible::queryAccessibleInterface(window->trash_dialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    // The expected name is read from the dialog's own title label, so a change of wording does not
    // break the test. The check that it is not empty matters: two empty strings would compare
    // equal.
    const QString title = window->trash_dialog()->title()->text();
    EXPECT_FALSE(title.isEmpty());
    EXPECT_EQ(dialog->text(QAccessible::Name), title);
    ASSERT_TRUE(window->dialog_focus()->hasFocus());
    // The focus stands on a widget of its own, dialog_focus, and not on the trash dialog widget
    // asked above. Both have to give the role and the title, or a screen reader that follows the
    // focus would announce something unnamed.
    auto* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    EXPECT_EQ(focused->role(), QAccessible::Dialog);
    EXPECT_EQ(focused->text(QAccessible::Name), title) << "the focus lands on the dialog, by its title";
    const auto nodes = accessible_tree(window.get());
    expect_named_controls(nodes);
    expect_no_secret(nodes, kPlanted);
    for (const char* id : {"list-trash-cancel", "list-trash-confirm"}) {
        SCOPED_TRACE(id);
        const auto* n = node_named(nodes, id);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->role, QAccessible::Button);
        EXPECT_FALSE(n->name.isEmpty());
    }
}

// The focus of either confirmation stands on its card: a screen reader points at the dialog it
// names, not at a spot of no size.
TEST_F(CommandWindowAccessibility, TheDialogsFocusStandsOnTheirCards) {
    show_window({login_item(1, "Bank of Lisbon", "ana", {}, kPlanted[1])}, kFixedNowMs,
                fixed_clocks(kFixedNowMs), true);
    struct Case {
        const char* name;
        bool trash;
    };
    for (const auto& c : {Case{"move to the trash", true}, Case{"delete for good", false}}) {
        SCOPED_TRACE(c.name);
        auto& list = window->state().list;
        // Both questions are cleared before one is set. Otherwise the second round would start
        // with the trash question of the first still open, and the focus could belong to the wrong
        // dialog.
        list.trash_confirmation.reset();
        list.delete_confirmation.reset();
        if (c.trash)
            list.trash_confirmation = command::TrashConfirmation{{test_id(1)}, "Bank of Lisbon"};
        else
            list.delete_confirmation = command::DeleteConfirmation{test_id(1), "Bank of Lisbon"};
        window->redraw();
        settle_views();
        const auto* dialog = c.trash ? window->trash_dialog() : window->delete_dialog();
        ASSERT_TRUE(dialog->isVisible());
        ASSERT_TRUE(window->dialog_focus()->hasFocus());
        auto* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->role(), QAccessible::Dialog);
        EXPECT_EQ(focused->text(QAccessible::Name), dialog->title()->text());
        const QRect at = focused->rect();
        EXPECT_FALSE(at.isEmpty()) << "the dialog's focus has no size";
        // A node's rect is in screen coordinates, so the card's corner is mapped to the screen
        // before the two are compared. Only the centre has to lie on the card, which leaves the
        // focus widget free to be smaller than the card or to reach past its edge.
        const QRect card(dialog->box()->mapToGlobal(QPoint(0, 0)), dialog->box()->size());
        EXPECT_TRUE(card.contains(at.center())) << "the dialog's focus lies outside its card";
    }
}

// Element ids the window's parts carry, found by object name in the built widgets.
TEST_F(CommandWindowAccessibility, ElementIdsAreObjectNames) {
    show_window({with_tags(login_item(1, "GitHub", "ana"), {"work"}), note_item(2, "Plan")}, kFixedNowMs,
                fixed_clocks(kFixedNowMs), true);
    // Typing "#wo" is meant to offer the tag "work", and Return to take it, which puts the filter
    // and its clear button in the search bar. The views settle in between because Return acts on
    // what the typed text has brought up. Without this step the ids tag-filter-0 and clear-tag-0
    // would have nothing to match.
    QTest::keyClicks(window->search_bar()->field(), "#wo");
    settle_views();
    QTest::keyClick(window->search_bar()->field(), Qt::Key_Return);
    settle_views();
    for (const char* id : {"command-window", "search-bar", "search", "rows", "scope", "search-pin",
                           "tag-filter-0", "clear-tag-0", "action-bar", "app-menu", "details", "more-actions",
                           "trash-dialog", "list-trash-cancel", "list-trash-confirm", "dialog-focus"}) {
        SCOPED_TRACE(id);
        // findChild searches below the window but never tests the window itself, hence the
        // separate comparison. It also finds hidden widgets, so the trash dialog's ids are found
        // although no question is open.
        EXPECT_TRUE(window->objectName() == id || window->findChild<QWidget*>(id) != nullptr);
    }
}

// ---- the details pane ----

class DetailsAccessibility : public DetailsVault {
  protected:
    // Builds a shown details view for one stored item. The raw pointer `p` is kept because the
    // pane's ownership moves into the view; the pane itself does not move, so `p` stays good while
    // the view lives. The vault is lent by address from the fixture, so the view must not outlive
    // the test.
    std::unique_ptr<command_view::DetailsView> view_of(const vault::ItemId& id) {
        auto pane = std::make_unique<command::details::DetailsPane>();
        pane->item_id = id;
        command::details::DetailsServices services;
        services.vault = &shared;
        services.now = [] { return kDetailsNow; };
        auto* p = pane.get();
        auto view = std::make_unique<command_view::DetailsView>(std::move(pane), std::move(services),
                                                                &default_keys());
        // The reload comes after the view is built because the services were moved into it and are
        // only reachable through it now. It is an EXPECT because gtest's ASSERT macros return
        // without a value and cannot be used in a function that returns one.
        EXPECT_TRUE(command::details::reload_details(*p, view->services()));
        // The primary row is read after the reload, which loads the item into the pane, and before
        // the redraw, so the first drawing already shows the selection.
        p->selected_row = p->state.primary_row;
        view->resize(440, 620);
        view->redraw();
        view->show();
        settle_views();
        return view;
    }
};

TEST_F(DetailsAccessibility, EveryKindReadsWithoutItsSecrets) {
    for (const auto& item : planted_items()) save(item);
    for (std::uint8_t seed = 1; seed <= 6; ++seed) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(int(seed));
        auto view = view_of(test_id(seed));
        const auto nodes = accessible_tree(view.get());
        expect_named_controls(nodes);
        expect_no_secret(nodes, kPlanted);
    }
    auto view = view_of(test_id(1));
    for (const char* id : {"details-header", "back", "pin", "favorite", "share", "details-title", "fields",
                           "field-0", "details-bar", "copy", "actions"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(view->findChild<QWidget*>(id), nullptr);
    }
    auto* first = QAccessible::queryAccessibleInterface(view->findChild<QWidget*>("field-0"));
    EXPECT_EQ(first->role(), QAccessible::ListItem);
    EXPECT_FALSE(first->text(QAccessible::Name).isEmpty()) << "a field row reads as its label";
    // Which row the keys act on: the selected one, and only it, reads as selected.
    const auto rows =
        view->findChild<QWidget*>("fields")->findChildren<QWidget*>(QRegularExpression("^field-\\d+$"));
    // Two rows are required because the loop selects row 0 and then row 1. The pattern is anchored
    // at both ends, so it matches "field-0" but neither "fields" nor an id that goes on after the
    // digits.
    ASSERT_GE(rows.size(), 2);
    for (std::size_t selected : {std::size_t{0}, std::size_t{1}}) {
        view->pane().selected_row = selected;
        view->redraw();
        settle_views();
        int reading_selected = 0;
        // The rows are looked up again in each round, since a redraw may replace the row widgets
        // and leave older pointers dangling. The earlier list is used only for its size.
        for (QWidget* row : view->findChild<QWidget*>("fields")->findChildren<QWidget*>(
                 QRegularExpression("^field-\\d+$"))) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
            EXPECT_TRUE(node->state().selectable) << row->objectName().toStdString();
            if (!node->state().selected) continue;
            ++reading_selected;
            EXPECT_EQ(row->objectName(), QString("field-%1").arg(selected));
        }
        // Zero and two are both failures: the count catches a selection that is not told at all as
        // well as an old row that keeps its mark. The name check in the loop ties the one selected
        // row to the index, so selecting 1 has to mark "field-1".
        EXPECT_EQ(reading_selected, 1);
    }

    // The pane's own trash question.
    view->pane().confirm_trash = true;
    view->redraw();
    settle_views();
    auto* dialog_widget = view->findChild<QWidget*>("details-dialog");
    ASSERT_NE(dialog_widget, nullptr);
    auto* dialog = QAccessible::queryAccessibleInterface(dialog_widget);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    // The expected title comes from the same translation key instead of fixed English text, so
    // this check holds in whichever locale is current.
    EXPECT_EQ(dialog->text(QAccessible::Name), QString::fromStdString(i18n::tr("item.deleteTitle")));
    EXPECT_TRUE(dialog->text(QAccessible::Description).contains("GitHub"));
    const auto nodes = accessible_tree(view.get());
    expect_named_controls(nodes);
    expect_no_secret(nodes, kPlanted);
    EXPECT_NE(node_named(nodes, "trash-cancel"), nullptr);
    EXPECT_NE(node_named(nodes, "trash-confirm"), nullptr);
}

// ---- the item form ----

class FormAccessibility : public FormFixture {};

TEST_F(FormAccessibility, EveryKindOfTheFormIsNamedAndKeepsItsSecrets) {
    for (const auto& item : planted_items()) store(item);
    // The ids every form carries, then each kind's own; a trailing "-" stands for an id made
    // unique by its row.
    const std::vector<const char*> every = {"item-form", "form-header", "back",        "title",
                                            "pin",       "form-rows",   "form-footer", "actions",
                                            "save",      "add-field",   "add-tag"};
    struct Kind {
        std::uint8_t seed;
        std::vector<const char*> ids;
    };
    // Keyed on the ids planted_items gives. An empty list means that the kind is checked for the
    // shared ids only. The login's hide-field- and remove-field- ids rest on the concealed custom
    // field that planted_items adds to it.
    const Kind kinds[] = {
        {1, {"generate", "add-site", "remove-site-", "hide-field-", "remove-field-"}},
        {2, {}},
        {3, {}},
        {4, {"person", "company"}},
        {5, {}},
        {6, {"wifi-wpa2", "wifi-wpa3", "wifi-wep", "wifi-open"}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(int(kind.seed));
        command_view::form::ItemFormView view(
            watch(command::form::load_item_for_form(test_id(kind.seed), false, services())));
        view.set_key_map(&default_keys());
        view.resize(800, 540);
        view.show();
        settle_views();
        const auto nodes = accessible_tree(&view);
        expect_named_controls(nodes);
        expect_no_secret(nodes, kPlanted);
        std::vector<const char*> ids = every;
        ids.insert(ids.end(), kind.ids.begin(), kind.ids.end());
        for (const char* id : ids) {
            SCOPED_TRACE(id);
            const QString name = QString::fromLatin1(id);
            // For an id with a trailing hyphen something has to follow the prefix: "remove-site-"
            // is met by "remove-site-0" but not by a bare "remove-site-". Other ids must match in
            // full, so "title" is not met by a longer name that starts with it.
            const bool found = std::ranges::any_of(nodes, [&](const AccessibleNode& n) {
                return name.endsWith('-')
                           ? n.object_name.startsWith(name) && n.object_name.size() > name.size()
                           : n.object_name == name;
            });
            EXPECT_TRUE(found);
        }
        const auto* title = node_named(nodes, "title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->name, "Title") << "the field's label, not its placeholder";
    }
    // A new login's password field, typed into.
    command_view::form::ItemFormView view(
        watch(command::form::open_new_item_form(vault::kKindLogin, false, services())));
    view.show();
    settle_views();
    // The password is expected at index 1 of a new login's fields. If the field order changed, the
    // cast would give null or the name check below would fail, so the test cannot quietly examine
    // another input.
    auto* password =
        qobject_cast<controls::SecretInput*>(view.input_widget({command::form::FocusKind::Field, 1}));
    ASSERT_NE(password, nullptr);
    password->set_secret(kPlanted[1]);
    auto* field = QAccessible::queryAccessibleInterface(password);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_TRUE(field->state().passwordEdit);
    EXPECT_EQ(field->text(QAccessible::Name), "Password") << "named by the row's label";
    expect_no_secret(accessible_tree(&view), kPlanted);
}

TEST_F(FormAccessibility, TheDiscardQuestionIsADialogNamedByItsTitle) {
    store(login_item(1, "GitHub", "ana", {"https://github.com"}, kPlanted[1]));
    // The stored title is "GitHub" and the form's becomes "GitHub (work)", so there is a change to
    // lose when dismiss_form is called. The revision is raised by hand because the model is edited
    // directly here. Both titles contain "GitHub", so the description check passes whichever one
    // the question quotes.
    auto form = command::form::load_item_for_form(test_id(1), false, services());
    ASSERT_NE(form, nullptr);
    form->title_input.text = vault::SecretString("GitHub (work)");
    ++form->title_input.revision;
    command::form::dismiss_form(*form);
    // The form was dismissed before this view existed, so the view has to raise the question from
    // the form's state alone, with no key or click of its own to react to.
    command_view::form::ItemFormView view(watch(std::move(form)));
    view.show();
    // The focus checks below need an active window, since QApplication::focusWidget reports
    // nothing while none of the application's windows has the focus.
    view.activateWindow();
    settle_views();
    auto* card = view.findChild<QWidget*>("form-confirmation");
    ASSERT_NE(card, nullptr);
    auto* dialog = QAccessible::queryAccessibleInterface(card);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), "Discard changes?");
    EXPECT_TRUE(dialog->text(QAccessible::Description).contains("GitHub"));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(card->isAncestorOf(QApplication::focusWidget())) << "the question holds the focus";
    const auto nodes = accessible_tree(&view);
    expect_named_controls(nodes);
    expect_no_secret(nodes, kPlanted);
    EXPECT_NE(node_named(nodes, "keep-editing"), nullptr);
    EXPECT_NE(node_named(nodes, "confirm-ask"), nullptr);
}

// ---- the sign-in window ----

TEST(SignInAccessibility, ThreePagesAreNamedAndMaskedFieldsKeepTheirText) {
    // The names compared below are English text, so the locale is fixed first; another test may
    // have left a different one.
    i18n::set_current_locale("en");
    for (const auto step : {signin::AuthStep::SignUp, signin::AuthStep::SignIn, signin::AuthStep::Recovery}) {
        SCOPED_TRACE(int(step));
        signin_view::AuthHooks hooks;
        hooks.english = [] { return true; };
        QPointer<signin_view::AuthWindow> window = signin_view::open_auth_window(step, hooks);
        ASSERT_NE(window, nullptr);
        settle_views();
        // findChildren returns every secret input under the window, so a page with more than one
        // of them has them all filled. This happens before the walk: an empty field could not show
        // that its text is withheld.
        for (auto* secret : window->findChildren<controls::SecretInput*>()) secret->set_secret(kPlanted[0]);
        settle_views();
        const auto nodes = accessible_tree(window);
        expect_named_controls(nodes);
        expect_no_secret(nodes, kPlanted);
        EXPECT_EQ(nodes.front().name, "Kestrava \u2014 Sign in");
        // A QPointer does not own what it points to, so the window is deleted here, before the
        // next step opens one. The QPointer then turns null by itself.
        delete window.data();
    }
}

TEST(SignInAccessibility, ALinkDrawnAsTextIsPressedByReturn) {
    i18n::set_current_locale("en");
    signin_view::AuthHooks hooks;
    hooks.english = [] { return true; };
    signin_view::AuthWindow window(hooks, signin::AuthStep::SignUp);
    window.show();
    settle_views();
    auto* link = window.findChild<QPushButton*>("sign-in");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->isVisible());
    // A plain QPushButton outside a dialog answers to Space but not to Return, so this press works
    // only because the link adds it.
    QTest::keyClick(link, Qt::Key_Return);
    settle_views();
    EXPECT_EQ(window.step(), signin::AuthStep::SignIn);
    // This button is looked up only after the step has changed, because it belongs to the sign-in
    // page. Key_Enter is the keypad's key and differs from Key_Return in Qt, so code that tests
    // only for Return would miss it.
    auto* create = window.findChild<QPushButton*>("sign-up");
    ASSERT_NE(create, nullptr);
    QTest::keyClick(create, Qt::Key_Enter, Qt::KeypadModifier);
    settle_views();
    EXPECT_EQ(window.step(), signin::AuthStep::SignUp) << "the keypad's Enter too";
}

// ---- shared controls ----

TEST(ControlsAccessibility, MenuEntriesAreMenuItemsThatPress) {
    int pressed = -1;
    controls::Menu menu;
    menu.id = "item-menu-items";
    // The highlight counts entries and skips headings. The items are a heading, "Copy password"
    // and "Copy username"; index 1 has to mark "Copy username", which is child(1), whereas
    // counting the heading would mark "Copy password".
    menu.highlighted = 1;
    menu.items.push_back(controls::menu_item::Section{"Copy"});
    for (int i = 0; i < 2; ++i) {
        controls::MenuEntry e;
        e.label = i == 0 ? "Copy password" : "Copy username";
        e.on_click = [&pressed, i] { pressed = i; };
        if (i == 0) {
            // The first entry carries its keys as separate parts, and its description has to join
            // them as "Ctrl+C". The second entry is added without keys, so both forms of an entry
            // are read in the same menu.
            menu.items.push_back(controls::menu_item::WithKeys{e, {"Ctrl", "C"}});
        } else {
            menu.items.push_back(controls::menu_item::Entry{e});
        }
    }
    controls::MenuWidget widget(menu);
    widget.resize(widget.sizeHint());
    widget.show();
    auto* iface = QAccessible::queryAccessibleInterface(&widget);
    ASSERT_EQ(iface->childCount(), 2) << "the section heading is not an entry";
    EXPECT_EQ(iface->role(), QAccessible::PopupMenu);
    EXPECT_EQ(iface->child(0)->role(), QAccessible::MenuItem);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), "Copy password");
    EXPECT_EQ(iface->child(0)->text(QAccessible::Description), "Ctrl+C");
    EXPECT_FALSE(iface->child(0)->state().selected);
    EXPECT_TRUE(iface->child(1)->state().selected) << "the highlighted entry";
    EXPECT_EQ(iface->focusChild(), iface->child(1));
    // Pressing goes through the action interface, as it does when a screen reader activates an
    // entry without a mouse or a key. `pressed` starts at -1, so the result shows that exactly the
    // second entry's handler set it, not just that something ran.
    iface->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 1);
    const QRect second = iface->child(1)->rect();
    // Both rect and childAt use screen coordinates, so the centre of an entry has to lead back to
    // that same entry.
    EXPECT_EQ(iface->childAt(second.center().x(), second.center().y()), iface->child(1));

    // Two items remain, the heading and "Copy password", so one child is left. The node obtained
    // before the change has to report the new count, since a screen reader may hold on to it while
    // the menu is updated.
    menu.items.resize(2);
    widget.set_menu(menu);
    EXPECT_EQ(iface->childCount(), 1);
}

TEST(ControlsAccessibility, ButtonsReadTheirTextElseTheirTooltip) {
    struct Case {
        const char* name;
        QString text;
        QString tooltip;
        QString accessible;
        QString expected;
    };
    // The order of preference is the accessible name, then the visible text, then the tooltip. In
    // "&Open && go" the single ampersand only marks the shortcut letter and is dropped, while the
    // doubled one stands for a real ampersand. A button whose text is just a sign such as the
    // multiplication cross is named by its tooltip, and a tooltip is used whole, shortcut
    // included.
    const Case cases[] = {
        {"visible text", "Save", "Save  Ctrl+S", "", "Save"},
        {"a mnemonic", "&Open && go", "", "", "Open & go"},
        {"icon only", "", "Pin window  Ctrl+P", "", "Pin window  Ctrl+P"},
        {"a glyph", "\u00d7", "Remove site", "", "Remove site"},
        {"named outright", "", "Back", "Go back", "Go back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button(c.text);
        button.setToolTip(c.tooltip);
        button.setAccessibleName(c.accessible);
        auto* iface = QAccessible::queryAccessibleInterface(&button);
        EXPECT_EQ(iface->role(), QAccessible::Button);
        EXPECT_EQ(iface->text(QAccessible::Name), c.expected);
        EXPECT_TRUE(
            iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
}

// The shared controls that draw themselves, each as a screen reader reads it.
TEST(ControlsAccessibility, SelfDrawnControlsHaveTheirRolesAndNames) {
    // The controls made with this parent are freed together with it, and the walk at the end of
    // the test starts from it, so whatever is placed on it is also searched for secrets.
    QWidget host;
    auto* label = new QLabel("Verification code", &host);
    auto* code = new controls::CodeField(6, &host);
    label->setBuddy(code);
    code->insert_text("123");
    auto* secret = controls::new_masked_input(&host);
    secret->set_placeholder("Master password");
    secret->set_secret(kPlanted[0]);
    auto* tracked = controls::app_text("Forgot your master password?", Qt::white, &host);
    auto* on =
        controls::switch_control("lock-with-computer", "Lock with the computer", true, false, {}, &host);
    auto* reveal = new controls::RevealToggle(secret, std::nullopt, &host);
    auto* notes_label = new QLabel("Notes", &host);
    auto* notes = new controls::WipedTextArea(&host);
    notes_label->setBuddy(notes);
    notes->set_text(kPlanted[1]);
    struct Case {
        const char* name;
        QWidget* widget;
        QAccessible::Role role;
        QString accessible_name;
        QString value;
    };
    // The value column separates two kinds of field. The code field hands over what was typed,
    // "123", while the secret input and the notes field must answer with an empty value although
    // both were filled above.
    const Case cases[] = {
        {"code field, named by its label", code, QAccessible::EditableText, "Verification code", "123"},
        {"secret input, named by its placeholder", secret, QAccessible::EditableText, "Master password", ""},
        {"notes field, named by its label, its text kept", notes, QAccessible::EditableText, "Notes", ""},
        {"tracked text", tracked, QAccessible::StaticText, "Forgot your master password?", ""},
        {"switch", on, QAccessible::CheckBox, "Lock with the computer", ""},
        {"reveal toggle, named by its tooltip", reveal, QAccessible::Button, "Show password", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), c.accessible_name);
        EXPECT_EQ(iface->text(QAccessible::Value), c.value);
    }
    // The dialogs' labelled field names its input and tells its note.
    auto* password = controls::new_masked_input();
    auto* field = new controls::DialogField(
        {.input = password, .label = "Current master password", .note = std::nullopt}, &host);
    field->set_note(controls::DialogNote{"Wrong master password.", true});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(password)->text(QAccessible::Name),
              "Current master password");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(password)->text(QAccessible::Description),
              "Wrong master password.");
    // Clearing the note has to empty the description too, or a refusal that no longer applies
    // would still be read out.
    field->set_note(std::nullopt);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(password)->text(QAccessible::Description), "");

    // A role given after the name (which already made Qt build the node) still holds, and
    // follows a change.
    auto* card = new QWidget(&host);
    card->setAccessibleName("Move to the trash?");
    controls::set_accessible_role(card, QAccessible::Dialog);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->role(), QAccessible::Dialog);
    controls::set_accessible_role(card, QAccessible::Client);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->role(), QAccessible::Client);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->text(QAccessible::Name), "Move to the trash?");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(secret)->state().passwordEdit);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(on)->state().checked);
    // Only the input is changed here, and the toggle is never pressed. Its name still has to turn
    // from "Show password" to "Hide password", so it has to follow the input's state and not count
    // its own clicks.
    secret->set_masked(false);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(reveal)->text(QAccessible::Name), "Hide password");
    // A host that shows the toggle over an empty field (the sign-in window's) still names it.
    auto* empty = controls::new_masked_input(&host);
    auto* empty_reveal = new controls::RevealToggle(empty, std::nullopt, &host);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(empty_reveal)->text(QAccessible::Name), "Show password");
    // The input has been unmasked since the first table was checked, so this asks the harder
    // question: a password shown on screen is still not handed over as a value. The walk below
    // then looks through the text interface as well.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(secret)->text(QAccessible::Value), "");
    expect_no_secret(accessible_tree(&host), kPlanted);
}

// Built without a parent and named or labelled before they are placed, as the pages build them:
// with a screen reader running, Qt asks for their node at once, while they are still windows of
// their own. Once placed they read as what they are, not as frames.
TEST(ControlsAccessibility, AControlLabelledBeforeItIsPlacedReadsAsItselfOncePlaced) {
    // Declared first, so it is destroyed last: accessibility stays active until the host and its
    // controls are gone, and the earlier setting is then put back for the tests that follow.
    ScreenReaderOn reader;
    QWidget host;
    host.resize(300, 200);
    auto* column = new QVBoxLayout(&host);
    auto* button = controls::text_button("edit-profile", "Edit profile", std::nullopt);
    auto* toggle = controls::switch_control("open-at-login", "Open at login", true, false, {});
    auto* link = controls::text_link("sign-in", "Sign in");
    // This guards the premise of the test. If the node were already a button here, the control
    // would never have been seen as a window and the checks after placing it would prove nothing.
    ASSERT_EQ(QAccessible::queryAccessibleInterface(button)->role(), QAccessible::Window)
        << "still a window of its own before it is placed";
    // The layout belongs to the host, so adding a widget to it also gives the widget the host as
    // its parent. From then on it is no longer a window, and a role remembered from before would
    // be wrong.
    for (QWidget* w : std::initializer_list<QWidget*>{button, toggle, link}) column->addWidget(w);
    host.show();
    settle_views();
    struct Expected {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
    };
    for (const auto& e : {Expected{button, QAccessible::Button, "Edit profile"},
                          Expected{toggle, QAccessible::CheckBox, "Open at login"},
                          Expected{link, QAccessible::Button, "Sign in"}}) {
        SCOPED_TRACE(e.name);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(e.widget);
        EXPECT_EQ(node->role(), e.role);
        EXPECT_EQ(node->text(QAccessible::Name), e.name);
    }
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(toggle)->state().checked);
    expect_named_controls(accessible_tree(&host));
}

// The export's choice of format: two radio buttons, the chosen one checked, named by their
// titles and described by their hints; Space chooses the one with the focus.
TEST(ControlsAccessibility, TheFormatChoiceReadsAsRadioButtons) {
    ScreenReaderOn reader;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // Starts at -1, which neither card sets, so a Space that is ignored can be told from one that
    // chooses the wrong card.
    int chosen = -1;
    auto* encrypted = new transfer_view::FormatCard(
        "format-encrypted", "Encrypted backup", "Recommended", "Only Kestrava can open it.", true,
        [&] { chosen = 0; }, &host);
    auto* csv = new transfer_view::FormatCard(
        "format-csv", "Unencrypted CSV", {}, "Any app can read it.", false, [&] { chosen = 1; }, &host);
    column->addWidget(encrypted);
    column->addWidget(csv);
    host.show();
    settle_views();
    const auto nodes = accessible_tree(&host);
    expect_named_controls(nodes);
    for (const auto* card : {encrypted, csv}) {
        QAccessibleInterface* node =
            QAccessible::queryAccessibleInterface(const_cast<transfer_view::FormatCard*>(card));
        EXPECT_EQ(node->role(), QAccessible::RadioButton);
        EXPECT_TRUE(node->state().checkable);
        EXPECT_EQ(bool(node->state().checked), card->selected());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(csv)->text(QAccessible::Name), "Unencrypted CSV");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(csv)->text(QAccessible::Description),
              "Any app can read it.");
    // A widget only counts as having the focus while its window is active, so the window is
    // activated before the focus is given and checked.
    host.activateWindow();
    csv->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(csv->hasFocus());
    QTest::keyClick(csv, Qt::Key_Space);
    // The callback is the only thing checked after the key press. The card's own selected state
    // was compared with its node earlier, before anything was chosen.
    EXPECT_EQ(chosen, 1);
}

TEST(ControlsAccessibility, TheTrayMenuReadsAsTheProductsMenuOfNamedItems) {
    i18n::set_current_locale("en");
    auto tray = shell::tray::build_tray_menu([](const std::string&) {});
    shell::tray::TrayInputs inputs;
    // The menu's content depends on these inputs, and the count at the end holds for the unlocked
    // state only.
    inputs.unlocked = true;
    shell::tray::refresh_tray_menu(tray, inputs);
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(tray.menu.get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
    EXPECT_EQ(menu->text(QAccessible::Name), "Kestrava");
    int items = 0;
    for (int i = 0; i < menu->childCount(); ++i) {
        QAccessibleInterface* item = menu->child(i);
        // Separators are children of the menu's node too, with a role of their own and no name, so
        // they are passed over instead of failing the name check.
        if (item->role() != QAccessible::MenuItem) continue;
        ++items;
        EXPECT_FALSE(item->text(QAccessible::Name).isEmpty()) << i;
    }
    // The exact count shows that the loop really met items, and it has to be updated when an entry
    // is added to or removed from the unlocked menu.
    EXPECT_EQ(items, 8);
}

TEST(ControlsAccessibility, AnAlertIsNamedByItsQuestionNotTheWindowTitle) {
    QWidget window;
    window.show();
    auto task = controls::prompt_alert(&window, controls::PromptLevel::Warning, "Delete for good?",
                                       QString("It cannot be undone."), {"Cancel", "Delete"});
    QMessageBox* box = task->box();
    ASSERT_NE(box, nullptr);
    // The box keeps the product's name as its title, which is also what a message box would
    // otherwise read as. The question and the detail have to come from the name and the
    // description instead.
    EXPECT_EQ(box->windowTitle(), "Kestrava");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    EXPECT_EQ(iface->text(QAccessible::Name), "Delete for good?");
    EXPECT_EQ(iface->text(QAccessible::Description), "It cannot be undone.");
    box->close();
}

TEST(ControlsAccessibility, AToastIsAnnouncedAsAnAlertWithItsText) {
    struct Heard {
        QString name, description;
        QAccessible::Role role;
    };
    std::vector<Heard> heard;
    // The texts are copied at the moment of each announcement. The second toast updates the first
    // one in place, so reading the widget after both calls would give the newer text twice.
    controls::set_announcement_listener([&heard](QWidget* widget) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        heard.push_back(
            {iface->text(QAccessible::Name), iface->text(QAccessible::Description), iface->role()});
    });
    QWidget anchor;
    anchor.show();
    ASSERT_TRUE(controls::show_toast("Copied", QString("Clears in 90 seconds"), &anchor));
    ASSERT_TRUE(controls::show_toast("Copied again", std::nullopt, &anchor));
    // The listener refers to `heard`, a local of this test, and would stay installed after the
    // test ends, so it is removed before `heard` goes away.
    controls::set_announcement_listener({});
    ASSERT_EQ(heard.size(), 2u) << "one announcement per toast, the update in place too";
    EXPECT_EQ(heard[0].name, "Copied");
    EXPECT_EQ(heard[0].description, "Clears in 90 seconds");
    EXPECT_EQ(heard[1].name, "Copied again");
    // The second toast has no detail line. An empty description here shows that the first toast's
    // "Clears in 90 seconds" was not left behind by the update.
    EXPECT_EQ(heard[1].description, "");
    for (const auto& h : heard) EXPECT_EQ(h.role, QAccessible::AlertMessage);
}

}  // namespace
}  // namespace kestrava::testing_support
