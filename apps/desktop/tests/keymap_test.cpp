// The key map: parsing, the 117 rows, precedence by context, and dispatch from real widgets.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "keymap/default_bindings.hpp"

namespace kestrava::keymap {
namespace {

using namespace command_window;

// Checks the key map at three levels: the rows that bind_all puts in, how resolve picks an action
// from a chain of contexts, and how a dispatcher turns key events on live widgets into actions.
// The read-only tests share the one map built here on first use. Tests that bind rows of their own
// or need a dispatcher build a separate map, so the shared one stays as bind_all left it. Expected
// keys are written as text and go through ks, so parse_keystroke also runs in tests that are not
// about parsing.
const KeyMap& full_map() {
    static const KeyMap map = [] {
        KeyMap m;
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function. A failed bind is therefore reported in whichever test first asks for the map,
        // and that test goes on with what the map then holds.
        EXPECT_TRUE(bind_all(m).has_value());
        return m;
    }();
    return map;
}

// Text that doesn't parse is recorded as a failure, and a default Keystroke is returned so that
// the calling test can carry on.
Keystroke ks(std::string_view text) {
    auto parsed = parse_keystroke(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Keystroke{});
}

TEST(KeyMap, HoldsTheFixedRowsInOrder) {
    const auto& bindings = full_map().bindings();
    // Fatal on purpose: the checks below index up to 117, the last of 118 rows, and would read
    // past the end of a shorter list.
    ASSERT_EQ(bindings.size(), 118u);
    EXPECT_EQ(bindings[0].keystroke_text, "cmd-q");
    EXPECT_FALSE(bindings[0].context);
    EXPECT_EQ(bindings[1].keystroke_text, "cmd-v");
    EXPECT_EQ(bindings[1].context->name, "CodeField");
    EXPECT_EQ(bindings[117].keystroke_text, "cmd-m");
    int global = 0;
    // A row without a context counts as global, such as cmd-q in row 0.
    for (const auto& b : bindings) global += b.context ? 0 : 1;
    EXPECT_EQ(global, 7);
    // A second build must give the same keys in the same positions. Its actions are compared by
    // equals, since each build has its own action objects.
    KeyMap again;
    ASSERT_TRUE(bind_all(again).has_value());
    for (size_t i = 0; i < bindings.size(); ++i) {
        EXPECT_EQ(again.bindings()[i].keystroke_text, bindings[i].keystroke_text);
        EXPECT_TRUE(again.bindings()[i].action->equals(*bindings[i].action));
    }
}

TEST(KeyMap, ResolvesByContext) {
    struct Case {
        const char* name;
        std::vector<std::string> chain;  // innermost first
        const char* keystroke;
        std::unique_ptr<Action> want;  // nullptr: nothing bound
    };
    // The two chains differ only in the inner Input, so together they cover keys pressed in the
    // search field and keys pressed in the list under the same window.
    const std::vector<std::string> search = {"Input", "CommandWindow"};
    const std::vector<std::string> list = {"CommandWindow"};
    // A plain array, because the unique_ptr makes Case move-only and a std::vector can't be filled
    // with such elements from a braced list.
    Case cases[] = {
        {"search field home jumps", search, "home", std::make_unique<Jump>(false, JumpTarget::First)},
        {"search field cmd-down jumps", search, "cmd-down", std::make_unique<Jump>(false, JumpTarget::Last)},
        {"search field pageup", search, "pageup", std::make_unique<Jump>(false, JumpTarget::PageUp)},
        {"search field delete", search, "delete", std::make_unique<Delete>(true)},
        {"search field cmd-backspace", search, "cmd-backspace", std::make_unique<Delete>(false)},
        {"search field shift-down", search, "shift-down", std::make_unique<Extend>(true)},
        {"search field ctrl-cmd-a", search, "ctrl-cmd-a", std::make_unique<ToggleArchive>()},
        {"search field up", search, "up", std::make_unique<SelectPrevious>()},
        {"search field escape", search, "escape", std::make_unique<Dismiss>()},
        {"search field left stays with the input", search, "left", nullptr},
        {"search field typing", search, "a", nullptr},
        {"list enter", list, "enter", std::make_unique<Confirm>()},
        {"list end", list, "end", std::make_unique<Jump>(false, JumpTarget::Last)},
        {"list cmd-0", list, "cmd-0", std::make_unique<ChooseSpace>(0)},
        {"list cmd-9", list, "cmd-9", std::make_unique<ChooseSpace>(9)},
        {"list cmd-k", list, "cmd-k", std::make_unique<item_details::OpenActions>()},
        {"list cmd-l", list, "cmd-l", std::make_unique<LockVault>()},
        {"menu in list enter", {"CommandMenu", "CommandWindow"}, "enter", std::make_unique<Confirm>()},
        {"share field tab picks the level",
         {"Input", "ItemShare", "CommandWindow"},
         "tab",
         std::make_unique<item_share::PickLevel>()},
        {"share field enter", {"Input", "ItemShare", "CommandWindow"}, "enter", std::make_unique<Confirm>()},
        {"details enter",
         {"ItemDetails", "CommandWindow"},
         "enter",
         std::make_unique<item_details::CopySelected>()},
        {"details cmd-enter",
         {"ItemDetails", "CommandWindow"},
         "cmd-enter",
         std::make_unique<item_details::Fill>()},
        {"details cmd-k",
         {"ItemDetails", "CommandWindow"},
         "cmd-k",
         std::make_unique<item_details::OpenActions>()},
        {"form cmd-k", {"ItemForm", "CommandWindow"}, "cmd-k", std::make_unique<item_form::OpenActions>()},
        {"form input cmd-enter",
         {"Input", "ItemForm", "CommandWindow"},
         "cmd-enter",
         std::make_unique<item_form::Save>()},
        {"form input tab", {"Input", "ItemForm"}, "shift-tab", std::make_unique<item_form::PreviousField>()},
        {"generator input cmd-enter",
         {"Input", "Generator"},
         "cmd-enter",
         std::make_unique<generator::SaveAsLogin>()},
        {"security cmd-backspace",
         {"SecurityList", "CommandWindow"},
         "cmd-backspace",
         std::make_unique<security_list::ToggleIgnored>()},
        {"new item 6", {"NewItem", "CommandWindow"}, "6", std::make_unique<new_item::Choose6>()},
        {"new item 7", {"NewItem", "CommandWindow"}, "7", nullptr},
        {"new item enter", {"NewItem", "CommandWindow"}, "enter", std::make_unique<Confirm>()},
        {"move to space 1", {"MoveToSpace"}, "1", std::make_unique<move_to_space::Choose>(1)},
        {"move to space 9", {"MoveToSpace"}, "9", std::make_unique<move_to_space::Choose>(9)},
        {"share tab", {"ItemShare", "ItemDetails"}, "tab", std::make_unique<item_share::PickLevel>()},
        {"settings cmd-w", {"SettingsWindow"}, "cmd-w", std::make_unique<settings_window::CloseWindow>()},
        {"transfer cmd-w", {"TransferWindow"}, "cmd-w", std::make_unique<transfer_window::CloseWindow>()},
        {"feedback input cmd-enter",
         {"Input", "TransferWindow"},
         "cmd-enter",
         std::make_unique<feedback_window::SendFeedback>()},
        {"lock screen escape", {"Input", "Locked"}, "escape", std::make_unique<locked::CloseHelp>()},
        {"code field paste",
         {"Input", "CodeField", "Locked"},
         "cmd-v",
         std::make_unique<code_field::PasteCode>()},
        {"anywhere cmd-w", {}, "cmd-w", std::make_unique<CloseWindow>()},
        {"anywhere cmd-q", {"ItemForm"}, "cmd-q", std::make_unique<Quit>()},
        {"anywhere alt-cmd-h", {}, "alt-cmd-h", std::make_unique<HideOthers>()},
        {"unbound", {}, "cmd-y", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner context wins over the outer one, and both win over a global row. For example,
        // cmd-k gives item_details::OpenActions in CommandWindow alone but item_form::OpenActions
        // once ItemForm is inside it, and cmd-w gives the plain CloseWindow on an empty chain but
        // the settings one in SettingsWindow.
        const Action* got = full_map().resolve(c.chain, ks(c.keystroke));
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr) << (got ? got->name() : "");
        } else {
            // Ends the whole test, not just this case, because the next line dereferences the
            // result.
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(got->equals(*c.want)) << got->name() << " instead of " << c.want->name();
        }
    }
    // The reverse lookup has to compare an action's arguments as well as its type: Delete(true)
    // and Delete(false) are shown with different keys.
    EXPECT_EQ(full_map().keystroke_for(Delete(true), "CommandWindow"), "delete");
    EXPECT_EQ(full_map().keystroke_for(Delete(false), "CommandWindow"), "cmd-backspace");
    // The lookup covers just the context named, so the ctrl-cmd-a that reaches ToggleArchive from
    // the search field is not reported for ItemDetails.
    EXPECT_EQ(full_map().keystroke_for(ToggleArchive(), "ItemDetails"), std::nullopt);
}

TEST(KeyMap, MalformedRowsAreRefused) {
    struct Case {
        const char* name;
        const char* keystroke;
        std::optional<std::string_view> context;
        std::string message;
    };
    const Case cases[] = {
        {"unknown modifier", "hyper-a", std::nullopt,
         "invalid keystroke \"hyper-a\": unknown modifier \"hyper\""},
        {"unknown key", "cmd-f13", std::nullopt, "invalid keystroke \"cmd-f13\": unknown key \"f13\""},
        {"upper-case key", "cmd-A", std::nullopt, "invalid keystroke \"cmd-A\": unknown key \"A\""},
        {"repeated modifier", "cmd-cmd-a", std::nullopt,
         "invalid keystroke \"cmd-cmd-a\": modifier \"cmd\" given twice"},
        {"empty", "", std::nullopt, "invalid keystroke \"\": empty"},
        {"bad context", "enter", "Command Window", "invalid key context \"Command Window\""},
        {"empty child", "enter", "CommandWindow > ", "invalid key context \"CommandWindow > \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyMap map;
        std::vector<BindingSpec> batch;
        // A valid row goes in ahead of the malformed one, so the size check at the end proves that
        // a batch is bound whole or not at all. Binding row by row would leave this one behind and
        // give a size of 1.
        batch.push_back(BindingSpec{"enter", std::make_unique<Confirm>(), "CommandWindow"});
        batch.push_back(BindingSpec{c.keystroke, std::make_unique<Confirm>(), c.context});
        auto bound = map.bind(std::move(batch));
        ASSERT_FALSE(bound.has_value());
        // The message is matched in full: it quotes the whole input and then the part at fault, as
        // with "hyper-a" and then "hyper".
        EXPECT_EQ(bound.error().message, c.message);
        EXPECT_EQ(map.size(), 0u);
    }
}

TEST(KeyMap, ModifierMapping) {
    EXPECT_EQ(ks("cmd-q").to_qt(), QKeyCombination(Qt::ControlModifier, Qt::Key_Q));
    // Qt's names are crossed over here, as they are on macOS: cmd becomes ControlModifier and ctrl
    // becomes MetaModifier.
    EXPECT_EQ(ks("ctrl-cmd-a").to_qt(), QKeyCombination(Qt::ControlModifier | Qt::MetaModifier, Qt::Key_A));
    EXPECT_EQ(ks("alt-cmd-h").to_qt(), QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_H));
    EXPECT_EQ(ks("cmd-,").to_qt(), QKeyCombination(Qt::ControlModifier, Qt::Key_Comma));
    // Qt reports Shift+Tab as a key of its own, Key_Backtab. Unless it is turned back into tab
    // with shift, rows written as shift-tab would never match a real key press.
    EXPECT_EQ(Keystroke::from_qt(QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab)), ks("shift-tab"));
    // Key_Enter is the keypad's key, distinct from Key_Return, and has to match rows written as
    // enter too.
    EXPECT_EQ(Keystroke::from_qt(QKeyCombination(Qt::NoModifier, Qt::Key_Enter)), ks("enter"));
    for (const auto& b : full_map().bindings()) {
        SCOPED_TRACE(b.keystroke_text);
        // Each bound keystroke must survive the trip to Qt and back, otherwise its row could not
        // be found from the event that Qt delivers.
        EXPECT_EQ(Keystroke::from_qt(b.keystroke.to_qt()), b.keystroke);
    }
}

TEST(KeyDispatch, TextInputsDoNotSwallowBoundKeys) {
    KeyMap map;
    ASSERT_TRUE(bind_all(map).has_value());
    KeyDispatcher dispatcher(map);
    // A filter on the application sees a key event before the focused widget does, which is what
    // lets a bound key be taken before QLineEdit acts on it.
    qApp->installEventFilter(&dispatcher);

    QWidget window;
    set_key_context(&window, "CommandWindow");
    auto* layout = new QVBoxLayout(&window);
    auto* search = new QLineEdit(&window);
    layout->addWidget(search);
    window.show();
    window.activateWindow();
    search->setFocus();
    // Some platforms never report the window as active, so focus in the field is accepted instead.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window) || search->hasFocus());
    search->setFocus();

    std::vector<std::string> seen;
    // Listeners are registered by action type, so this one gets a Jump to any target and has to
    // look at the argument to tell Home's jump from the others.
    dispatcher.listen(&window, Jump::registration_record().type_identity(), [&](const Action& a) {
        seen.push_back(a.as<Jump>()->to == JumpTarget::First ? "first" : "other");
    });
    dispatcher.listen(&window, SelectNext::registration_record().type_identity(),
                      [&](const Action&) { seen.push_back("next"); });
    bool quit = false;
    // Quit is listened for on the application rather than on a widget, in line with its row having
    // no context.
    dispatcher.listen_app(Quit::registration_record().type_identity(), [&](const Action&) { quit = true; });

    QTest::keyClicks(search, "ab");
    // The caret starts at 2 so that its final place shows who handled Home. If the dispatcher
    // takes Home, Left moves the caret from 2 to 1; if the field also acted on it, the caret would
    // go to 0 and stay there.
    search->setCursorPosition(2);
    QTest::keyClick(search, Qt::Key_Home);
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(search, Qt::Key_Left);
    QTest::keyClick(search, Qt::Key_Q, Qt::ControlModifier);
    qApp->removeEventFilter(&dispatcher);

    EXPECT_EQ(search->text(), "ab");
    // Exactly two entries, in the order pressed: the letters and Left must not reach either
    // listener.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "next"}));
    EXPECT_EQ(search->cursorPosition(), 1);  // home went to the list; left moved the caret
    EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace kestrava::keymap
