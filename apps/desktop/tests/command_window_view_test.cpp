// The command window on a real vault (offscreen): unlocking fills the list, locking empties the
// record, the pane stack with test panes, the search bar's chips and picker, the empty trash,
// and the pairing prompt that only its buttons answer.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <tuple>

#include "code_links/waiting.hpp"
#include "command/pairing.hpp"
#include "command/result_list.hpp"
#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "command_view/pairing_prompt.hpp"
#include "command_view/result_model.hpp"
#include "command_view/result_view.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/window_hooks.hpp"
#include "command_window_fixture.hpp"
#include "globals/app_globals.hpp"
#include "keymap/default_bindings.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "shell/shell_state.hpp"
#include "test_now.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using command::PaneKind;

// Drives the command window with synthetic keys, clicks and changes of global state, then compares
// its state with what its widgets show. A test opens a vault through open(), which relies on the
// key bindings, pin state and hooks that SetUp puts in the globals, and lets the event loop run
// before it looks. Lock, pairing and code-link tests act on the session or a global, so they also
// check that the window follows such changes by itself. The search tests compare the result model
// with a copy fed only by its signals and with a model built afresh from the same state.
class CommandView : public CommandWindowTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        auto map = std::make_shared<keymap::KeyMap>();
        // A fatal failure here ends SetUp, and googletest then skips the test body, so no test
        // runs with half a key map.
        ASSERT_TRUE(keymap::bind_keys(*map).has_value());
        auto dispatcher = std::make_shared<keymap::KeyDispatcher>(*map);
        qApp->installEventFilter(dispatcher.get());
        // The application holds its event filter by plain pointer and does not own it. The copy of
        // the shared pointer stored here is what keeps the dispatcher alive after SetUp returns.
        globals->set(startup::KeyBindings{map, dispatcher});
        globals->set(shell::Pinned{false});
        globals->set(CommandHooks{});
    }
    void open(std::vector<vault::Item> items) {
        show_window(items, kFixedNowMs, clocks(), true);
        QApplication::processEvents();
    }
    // The steady clock reads the fixture's field each time it is asked, so a change of that field
    // reaches a window that is already open. The wall clock is a constant, which makes anything
    // worked out from the time come out alike on each run.
    WindowClocks clocks() {
        WindowClocks c;
        c.steady = [this] { return steady_now; };
        c.wall_ms = [] { return kFixedNowMs; };
        return c;
    }
    // Presses a key at the focused widget, as the user would.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The focus is looked up anew for each key, so a key that moves the focus sends the next
        // one to the new widget. With no focus widget the window itself takes the key, as keyClick
        // needs a target.
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, key, mods);
        QApplication::processEvents();
    }
    std::chrono::steady_clock::time_point steady_now{5000s};
};

TEST_F(CommandView, UnlockFillsTheListAndALockForgetsIt) {
    open({login_item(1, "Bank", "ana"), note_item(2, "Recipe")});
    EXPECT_FALSE(window->state().locked);
    EXPECT_EQ(window->state().list.entries.size(), 2u);
    // The model is measured against the row count of the results, not against the two entries: the
    // home list can hold suggestion rows besides the items, so the next check asks only for two or
    // more.
    EXPECT_EQ(std::size_t(window->list()->model()->rowCount()),
              command::row_count(window->state().list.results));
    EXPECT_GE(window->list()->model()->rowCount(), 2);
    EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field()) << "the search field has the focus";

    // The kind and the widget are given separately, so a bare widget is enough to put a form on
    // the stack and see whether the lock takes it off.
    window->install_pane(PaneKind::ItemForm, new QWidget);
    // The lock goes through the session and not through the window, so the checks after it show
    // that the window hears of it by itself once events have run.
    session::lock_session(*globals);
    QApplication::processEvents();
    EXPECT_TRUE(window->state().locked);
    EXPECT_TRUE(window->state().panes.empty()) << "the form goes with its edits";
    EXPECT_TRUE(window->state().list.entries.empty());
    EXPECT_EQ(window->list()->model()->rowCount(), 0);
}

TEST_F(CommandView, PaneStackShowsTheTopPaneOnly) {
    open({login_item(1, "Bank", "ana")});
    // Line edits are used as panes because they accept the focus; a plain QWidget has no focus
    // policy, and the check that the top pane holds the focus could not pass with one.
    auto* details = new QLineEdit;
    auto* generator = new QLineEdit;
    window->install_pane(PaneKind::Details, details);
    window->install_pane(PaneKind::Generator, generator);
    QApplication::processEvents();
    EXPECT_TRUE(generator->isVisible());
    EXPECT_FALSE(details->isVisible()) << "panes below keep their state, unseen";
    EXPECT_FALSE(window->search_bar()->isVisible()) << "a pane shows alone";
    EXPECT_EQ(QApplication::focusWidget(), generator);

    // A QPointer turns null when its widget is destroyed, so it can be asked after the replacement
    // without reading freed memory.
    QPointer<QWidget> replaced = details;
    window->install_pane(PaneKind::Details, new QLineEdit);
    QApplication::processEvents();
    // processEvents leaves deferred deletes in the queue while no event loop is running, so they
    // are sent by hand; without this line a replaced pane handed to deleteLater would still exist
    // here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(replaced.isNull()) << "a second pane of a kind replaces the first";

    // Panes are closed by kind, not by position, so it does not matter where the second Details
    // pane ended up in the stack. The search bar is expected back once both are gone.
    window->close_panes(PaneKind::Generator);
    window->close_panes(PaneKind::Details);
    QApplication::processEvents();
    EXPECT_TRUE(window->search_bar()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window->search_bar()->field());
}

TEST_F(CommandView, TypingBuildsChipsAndThePicker) {
    open({with_tags(login_item(1, "Bank", "ana"), {"work"}),
          with_tags(note_item(2, "Plan"), {"work", "home"})});
    // The # asks for the tag picker and the letters narrow it: of the vault's tags, work and home,
    // only work begins with "wo", so Return takes that one.
    QTest::keyClicks(window->search_bar()->field(), "#wo");
    QApplication::processEvents();
    ASSERT_TRUE(window->state().list.completions);
    EXPECT_TRUE(window->picker()->isVisible());
    EXPECT_EQ(window->picker()->objectName(), "tag-picker");
    press(Qt::Key_Return);
    // Taking a completion turns the typed text into a filter: tag_filters holds work, the field is
    // empty again and the first chip exists. Both items carry the tag, so two entries are
    // expected.
    EXPECT_EQ(window->state().list.tag_filters, std::vector<std::string>{"work"});
    EXPECT_EQ(window->search_bar()->field()->text(), "");
    EXPECT_NE(window->search_bar()->chip("tag-filter-0"), nullptr);
    EXPECT_EQ(window->state().list.entries.size(), 2u);
    // The field is empty here, so Backspace has no letter to delete and removes the chip. The
    // filter and its widget must go together, and chip() gives null once the widget is gone.
    press(Qt::Key_Backspace);
    EXPECT_TRUE(window->state().list.tag_filters.empty())
        << "Backspace in the empty field drops the last chip";
    EXPECT_EQ(window->search_bar()->chip("tag-filter-0"), nullptr);

    QTest::keyClicks(window->search_bar()->field(), "   ");
    QApplication::processEvents();
    EXPECT_EQ(window->search_bar()->field()->text(), "") << "spaces alone are cleared";
}

TEST_F(CommandView, EmptyTrashShowsItsState) {
    open({login_item(1, "Bank", "ana")});
    // This is a plain write to the state. The call of edit_search with an empty text then makes
    // the window search again with the new category and update its widgets.
    window->state().list.category = command::kCategoryTrash;
    window->edit_search("");
    EXPECT_TRUE(window->empty_state()->isVisible());
    EXPECT_EQ(window->empty_state()->objectName(), "trash-empty");
    EXPECT_FALSE(window->list()->isVisible());
    // The only item is live, so the trash has nothing to list either way. What differs is the
    // reason: with text in the field the window gives its message instead of the empty state.
    window->edit_search("zzz");
    EXPECT_FALSE(window->empty_state()->isVisible()) << "a search in the trash finds nothing instead";
    EXPECT_EQ(window->message()->text(), "Nothing found.");
}

TEST_F(CommandView, OnlyThePromptsButtonsAnswerAPairing) {
    open({login_item(1, "Bank", "ana")});
    std::vector<std::pair<std::uint32_t, bool>> answers;
    // The bridge notes the number and the decision of each answer and reports Failed, so the
    // prompt can be checked without any pairing taking place.
    globals->set(command::PairingBridge{[&](std::uint32_t n, bool accept, std::int64_t) {
                                            answers.emplace_back(n, accept);
                                            return command::BridgeAnswer::Failed;
                                        },
                                        {}});
    // The confirmation under the prompt gives a key that slipped through something to act on; that
    // it is still there after each key shows that the prompt keeps the keys to itself.
    window->state().list.trash_confirmation =
        command::TrashConfirmation{{window->state().list.entries[0].item_id}};
    globals->set(command::PendingPairing{command::PairingRequest{"ABC1234", "  ", 7}});
    QApplication::processEvents();
    ASSERT_TRUE(window->pairing_prompt()->isVisible());
    EXPECT_EQ(window->pairing_prompt()->findChild<QLabel*>() != nullptr, true);
    EXPECT_EQ(QApplication::focusWidget(), window->dialog_focus()) << "the prompt takes the focus";
    // Drawn over the trash confirmation: it is the top child.
    EXPECT_EQ(window->children().back(), window->pairing_prompt());

    // Return and Enter are both tried because Qt gives the main key and the keypad's key different
    // codes.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(int(key));
        press(key);
        EXPECT_TRUE(answers.empty()) << "no key answers it";
        EXPECT_TRUE(globals->get<command::PendingPairing>().request);
        EXPECT_TRUE(window->state().list.trash_confirmation) << "nor reaches the confirmation under it";
    }
    // Exactly one answer is expected, with the request's own number 7 and true. The request is
    // cleared and the prompt hidden even though the bridge reported Failed.
    QTest::mouseClick(window->pairing_prompt()->accept_button(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}}));
    EXPECT_FALSE(globals->get<command::PendingPairing>().request);
    EXPECT_FALSE(window->pairing_prompt()->isVisible());
}

// The browser's name is the extension's text: markup in it shows as written and cannot
// restyle the prompt (a huge letter, a bold line that claims the code was checked).
TEST_F(CommandView, ThePromptShowsTheBrowserNameAsWritten) {
    open({login_item(1, "Bank", "ana")});
    // Puts up a request with this client name and returns the label whose text contains it, with
    // the height the prompt's box asks for. The search is for the raw characters, so a label that
    // had changed or dropped the tags is not found and the pointer stays null, which the callers
    // assert on. If several labels match, the last one counts.
    const auto prompt_with = [&](const std::string& client) {
        globals->set(command::PendingPairing{command::PairingRequest{"ABC1234", client, 7}});
        QApplication::processEvents();
        QLabel* description = nullptr;
        for (auto* label : window->pairing_prompt()->findChildren<QLabel*>())
            if (label->text().contains(QString::fromStdString(client))) description = label;
        return std::pair{description, window->pairing_prompt()->box()->sizeHint().height()};
    };
    const auto [plain, plain_height] = prompt_with("Chrome");
    ASSERT_NE(plain, nullptr);
    const std::string styled = "<div style=\"font-size:300px\">X</div><b>Code verified</b>";
    const auto [shown, styled_height] = prompt_with(styled);
    ASSERT_NE(shown, nullptr) << "the name is in the description as written";
    // A QLabel reads its text as markup if its format is RichText, or if it is AutoText and the
    // text looks like markup. This name does look like it, so the label needs another format, such
    // as PlainText, to pass.
    const bool read_as_markup = shown->textFormat() == Qt::RichText ||
                                (shown->textFormat() == Qt::AutoText && Qt::mightBeRichText(shown->text()));
    EXPECT_FALSE(read_as_markup);
    // A few lines more for the longer name, not a 300-pixel letter.
    EXPECT_LE(styled_height, plain_height + 4 * shown->fontMetrics().lineSpacing());
}

// An authenticator link's issuer comes from outside (a web page's link): the search bar's prompt
// shows it as written, never as markup that could colour, resize or break its words.
TEST_F(CommandView, TheCodePromptShowsTheIssuerAsWritten) {
    open({login_item(1, "Bank", "ana")});
    // Queues one link with this issuer, searches again so that the bar builds its prompt, and
    // finds the label by the fixed words of the question. It does not search by issuer, so a label
    // with an altered issuer is still found and can be judged by the caller.
    const auto prompt_with = [&](const std::string& issuer) -> QLabel* {
        std::deque<code_links::CodeLink> waiting;
        waiting.push_back({vault::TotpRecord{vault::SecretBytes(20, 0x42)}, vault::SecretString(issuer),
                           "ana@example.com"});
        code_links::set_waiting_link(*globals, std::move(waiting));
        window->edit_search("");
        QApplication::processEvents();
        for (auto* label : window->findChild<SearchBar*>()->findChildren<QLabel*>())
            if (label->text().contains("Which login gets")) return label;
        return nullptr;
    };
    QLabel* plain = prompt_with("Shop");
    ASSERT_NE(plain, nullptr);
    const int plain_height = plain->sizeHint().height();
    // Read as markup, the first issuer would draw larger letters and the second would break into
    // two lines at its br tag. Taken as plain text, each stays on one line and is as tall as the
    // prompt for Shop.
    for (const std::string issuer :
         {"<font color=red size=7>Shop</font>", "<b>Shop</b><br>Bank", "<img src=x>Shop"}) {
        SCOPED_TRACE(issuer);
        QLabel* shown = prompt_with(issuer);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->text().contains(QString::fromStdString(issuer))) << "the issuer as written";
        const bool read_as_markup =
            shown->textFormat() == Qt::RichText ||
            (shown->textFormat() == Qt::AutoText && Qt::mightBeRichText(shown->text()));
        EXPECT_FALSE(read_as_markup);
        // One line as wide as the characters written, markup included.
        EXPECT_EQ(shown->sizeHint().height(), plain_height);
        EXPECT_GE(shown->sizeHint().width(), shown->fontMetrics().horizontalAdvance(shown->text()));
    }
}

TEST_F(CommandView, EscapeCascadeThroughTheKeys) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Forum", "ana")});
    QTest::keyClicks(window->search_bar()->field(), "bank");
    QApplication::processEvents();
    EXPECT_EQ(window->list()->model()->rowCount(), 1);
    press(Qt::Key_Escape);
    EXPECT_EQ(window->search_bar()->field()->text(), "");
    const auto rows = window->list()->model()->rowCount();
    EXPECT_GT(rows, 1) << "the home list again";
    // The start is read and not assumed, and moves are checked modulo the row count, so suggestion
    // rows and a cursor that does not begin at 0 are allowed for. With 5 rows and a start of 4,
    // Down gives (4 + 1) % 5 = 0.
    const auto start = window->state().list.cursor;
    press(Qt::Key_Down);
    EXPECT_EQ(window->state().list.cursor, (start + 1) % std::uint64_t(rows));
    // One Down has been pressed already, so the loop counts from 1 and adds rows - 1 more. That
    // makes rows presses in all, one full circle.
    for (int i = 1; i < rows; ++i) press(Qt::Key_Down);
    EXPECT_EQ(window->state().list.cursor, start) << "moves wrap";
    press(Qt::Key_Up);
    // The row count is added before 1 is taken away because the cursor is unsigned: from 0 with 5
    // rows this gives 4, where 0 - 1 alone would wrap to a huge number.
    EXPECT_EQ(window->state().list.cursor, (start + std::uint64_t(rows) - 1) % std::uint64_t(rows));
}

// With KESTRAVA_SCREENSHOT_DIR set: the empty trash, the pairing prompt over the home list and
// a waiting one-time code offered for a login.
TEST_F(CommandView, Screenshots) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KESTRAVA_SCREENSHOT_DIR names where to save them";
    open({with_tags(login_item(1, "GitHub", "ana@example.com", {"https://github.com"}), {"work"}),
          with_tags(login_item(2, "Bank of Lisbon", "ana.silva"), {"finance"}), note_item(3, "Recipes")});
    const auto save = [&](const char* name) {
        QApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QString("%1/%2.png").arg(dir, name)));
    };
    window->state().list.category = command::kCategoryTrash;
    window->edit_search("");
    save("command-empty-trash");
    window->state().list.category = command::kCategoryAll;
    window->edit_search("");
    globals->set(command::PendingPairing{command::PairingRequest{"K7Q2M9", "Firefox", 1}});
    save("command-pairing-prompt");
    // A one-time code from an authenticator link, offered for the login it matches.
    globals->set(command::PendingPairing{});
    std::deque<code_links::CodeLink> waiting;
    waiting.push_back({vault::TotpRecord{vault::SecretBytes(20, 0x42)}, "GitHub", "ana@example.com"});
    code_links::set_waiting_link(*globals, std::move(waiting));
    window->edit_search("");
    save("command-code-link-waiting");
}

}  // namespace
}  // namespace kestrava::command_view

namespace kestrava::command_view {
namespace {

// What a row of the list model says, and a copy of the rows kept by the model's signals alone,
// as a view or a screen reader keeps it.
using ShownRow = std::tuple<int, qulonglong, int, bool, QString>;
// Reads the row through the same roles a view asks for, so two rows compare equal only if kind,
// entry, suggestion, highlight and title all agree.
ShownRow shown_row(const QAbstractItemModel& m, int row) {
    const QModelIndex at = m.index(row, 0);
    return {m.data(at, ResultModel::RowKindRole).toInt(),
            m.data(at, ResultModel::EntryIndexRole).toULongLong(),
            m.data(at, ResultModel::SuggestionRole).toInt(),
            m.data(at, ResultModel::HighlightedRole).toBool(), m.data(at, Qt::DisplayRole).toString()};
}
std::vector<ShownRow> shown_rows(const QAbstractItemModel& m) {
    std::vector<ShownRow> rows;
    for (int i = 0; i < m.rowCount(); ++i) rows.push_back(shown_row(m, i));
    return rows;
}
// Reads the rows once and afterwards changes them only when a signal says so. A change the model
// does not announce, or announces with a wrong range, leaves this copy different from a freshly
// built model.
class SignalCopy {
  public:
    explicit SignalCopy(QAbstractItemModel& m) : rows(shown_rows(m)) {
        QObject::connect(&m, &QAbstractItemModel::modelReset, &context, [this, &m] { rows = shown_rows(m); });
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, &context,
                         [this, &m](const QModelIndex&, int a, int b) {
                             // Rows go in from the lowest up, so each lands at its final place:
                             // for a = 2 and b = 3 the old row 2 moves to 3 and then to 4. The
                             // content is read during the signal, when the model already holds the
                             // new rows.
                             for (int i = a; i <= b; ++i) rows.insert(rows.begin() + i, shown_row(m, i));
                         });
        // Qt's last row is inclusive while erase wants one past the end, hence b + 1: a = 1 and b
        // = 2 removes two rows.
        QObject::connect(
            &m, &QAbstractItemModel::rowsRemoved, &context,
            [this](const QModelIndex&, int a, int b) { rows.erase(rows.begin() + a, rows.begin() + b + 1); });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, &context,
                         [this, &m](const QModelIndex& a, const QModelIndex& b) {
                             for (int i = a.row(); i <= b.row(); ++i) rows[std::size_t(i)] = shown_row(m, i);
                         });
    }
    // The receiver of all four connections. When the copy is destroyed this object goes too and Qt
    // drops the connections, so the longer-lived model does not call into a copy that is gone.
    QObject context;
    std::vector<ShownRow> rows;
};

// The titles the state's results list, in order: "+" for a suggestion.
std::vector<QString> result_titles(const command::CommandState& s) {
    std::vector<QString> titles;
    // An item row holds an index into entries and gets its title from there. A suggestion has no
    // entry to look up, so it is written as a plus sign.
    for (const auto& row : command::section_rows(s.results))
        titles.push_back(row.kind == command::ResultRow::Kind::Item
                             ? QString::fromStdString(s.entries[row.index].title)
                             : QStringLiteral("+"));
    return titles;
}

TEST_F(CommandView, EachKeyOfASearchShowsExactlyItsResultsInOrder) {
    std::vector<vault::Item> items;
    const char* const titles[] = {"Bank", "Bank of Tests", "Bandcamp", "Banner Shop", "Urban Cafe", "Forum",
                                  "Mail", "Mailbox",       "Email",    "Travel",      "Banjo",      "Ballet"};
    std::uint8_t seed = 1;
    for (const char* t : titles) items.push_back(login_item(seed++, t));
    open(items);
    // static_cast checks nothing, so this holds only while the list is given a ResultModel
    // directly and not one wrapped in a proxy.
    ResultModel& model = *static_cast<ResultModel*>(window->list()->model());
    SignalCopy copy(model);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window->list());
    ASSERT_NE(list, nullptr);

    struct Step {
        Qt::Key key;
        const char* text;            // the field's text after the key
        std::vector<QString> items;  // the item rows in order; empty: not checked here
    };
    const std::vector<Step> steps = {
        {Qt::Key_B, "b", {}},
        {Qt::Key_A, "ba", {}},
        {Qt::Key_N, "ban", {}},                          // narrows
        {Qt::Key_K, "bank", {"Bank", "Bank of Tests"}},  // narrows
        {Qt::Key_Backspace, "ban", {}},                  // widens
        {Qt::Key_J, "banj", {"Banjo"}},                  // narrows another way
        {Qt::Key_Backspace, "ban", {}},
        {Qt::Key_Backspace, "ba", {}},
        {Qt::Key_Backspace, "b", {}},
        {Qt::Key_Backspace, "", {}},  // the home list again
        {Qt::Key_M, "m", {}},         // a new first key
        {Qt::Key_A, "ma", {}},
        {Qt::Key_I, "mai", {}},
        {Qt::Key_Backspace, "ma", {}},
    };
    std::vector<std::vector<QString>> seen;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        press(step.key);
        // If the field held another text, all comparisons below would be about a different search,
        // so the test stops here.
        ASSERT_EQ(window->search_bar()->field()->text(), step.text);
        const auto& s = window->state().list;
        const auto expected = result_titles(s);
        std::vector<QString> listed;
        for (int i = 0; i < model.rowCount(); ++i) {
            const auto& row = model.row(std::size_t(i));
            listed.push_back(row.kind == command::ResultRow::Kind::Item
                                 ? model.data(model.index(i), Qt::DisplayRole).toString()
                                 : QStringLiteral("+"));
        }
        EXPECT_EQ(listed, expected) << "the model lists the search's rows in its order";
        // Built in one go from the current state, with no history of inserts and removals, this
        // model is the measure for the signal copy and for the section sizes.
        ResultModel fresh(s);
        EXPECT_EQ(copy.rows, shown_rows(fresh)) << "what the signals told is what a fresh model shows";
        EXPECT_EQ(model.section_sizes(), fresh.section_sizes());
        if (!step.items.empty()) {
            std::vector<QString> items_only;
            for (const auto& t : expected)
                if (t != "+") items_only.push_back(t);
            EXPECT_EQ(items_only, step.items);
        }
        // A screen reader counts and names the same rows (after the home notices, when shown).
        const int notices = list->childCount() - model.rowCount();
        ASSERT_TRUE(notices == 0 || notices == 1) << list->childCount();
        for (int i = 0; i < model.rowCount(); ++i) {
            if (expected[std::size_t(i)] == "+") continue;
            EXPECT_EQ(list->child(i + notices)->text(QAccessible::Name), expected[std::size_t(i)]) << i;
        }
        // Each new search starts on its first item.
        std::optional<std::size_t> first_item;
        // Suggestions may come before the first item, so the row is searched for. A search with no
        // item at all leaves the cursor unchecked.
        for (std::size_t i = 0; i < expected.size() && !first_item; ++i)
            if (expected[i] != "+") first_item = i;
        if (first_item) {
            EXPECT_EQ(model.cursor_row(), first_item);
            EXPECT_TRUE(model.data(model.index(int(*first_item)), ResultModel::HighlightedRole).toBool());
        }
        seen.push_back(expected);
    }
    // Steps count from 0: step 2 is the first "ban", step 3 "bank" and step 4 "ban" again after a
    // Backspace; steps 0 and 8 are both "b".
    EXPECT_NE(seen[2], seen[3]) << "the keys changed the list";
    EXPECT_EQ(seen[2], seen[4]) << "a deleted key lists again what the text listed before";
    EXPECT_EQ(seen[0], seen[8]);
}

TEST_F(CommandView, TheChosenRowFollowsTheKeysAfterASearch) {
    open({login_item(1, "Bank"), login_item(2, "Bank of Tests"), login_item(3, "Banjo"),
          login_item(4, "Forum"), login_item(5, "Ballet")});
    ResultModel& model = *static_cast<ResultModel*>(window->list()->model());
    QTest::keyClicks(window->search_bar()->field(), "ban");
    QApplication::processEvents();
    // The titles are copied as strings because later keys replace the results they come from, and
    // they are compared again after the Backspace.
    const auto titles = result_titles(window->state().list);
    // The three items with "ban" first, in the search's order.
    ASSERT_GE(titles.size(), 3u);
    ASSERT_NE(titles[2], "+");
    const auto chosen = [&] {
        const auto row = model.cursor_row();
        return row ? model.data(model.index(int(*row)), Qt::DisplayRole).toString() : QString();
    };
    EXPECT_EQ(chosen(), titles[0]);
    press(Qt::Key_Down);
    EXPECT_EQ(chosen(), titles[1]) << "Down chooses the next row of the search";
    EXPECT_TRUE(model.data(model.index(1), ResultModel::HighlightedRole).toBool());
    EXPECT_FALSE(model.data(model.index(0), ResultModel::HighlightedRole).toBool());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window->list());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->focusChild(), nullptr);
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), titles[1])
        << "a screen reader is told the same row";
    // Another key lists anew and chooses its first row again.
    press(Qt::Key_J);
    EXPECT_EQ(chosen(), "Banjo");
    ASSERT_NE(list->focusChild(), nullptr);
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), "Banjo");
    EXPECT_EQ(model.rowCount(), int(result_titles(window->state().list).size()));
    press(Qt::Key_Backspace);
    EXPECT_EQ(result_titles(window->state().list), titles) << "the deleted key lists the same rows again";
    EXPECT_EQ(chosen(), titles[0]);
    // The cursor went back to the first row and not to the row chosen before, so two presses of
    // Down end on the third title.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(chosen(), titles[2]);
}

}  // namespace
}  // namespace kestrava::command_view
