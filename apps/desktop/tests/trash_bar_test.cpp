// The action bar's record: which groups show for the list, the trash, a selection and a
// suggestion row, their key hints, and the main button's label for each activation.
#include <gtest/gtest.h>

#include "actions/actions.hpp"
#include "actions_test_doubles.hpp"
#include "command/actions/field_texts.hpp"
#include "command/trash/action_bar.hpp"
#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command::trash {
namespace {

using namespace testing_support;

// The ids in bar order, so a comparison checks both which buttons show and how they are arranged.
std::vector<std::string> ids(const std::vector<BarButton>& buttons) {
    std::vector<std::string> out;
    for (const auto& b : buttons) out.push_back(b.id);
    return out;
}
std::vector<std::string> labels(const std::vector<BarButton>& buttons) {
    std::vector<std::string> out;
    for (const auto& b : buttons) out.push_back(b.label);
    return out;
}

// Holds one window state that the tests change between calls of bar(). What rows() does not set,
// such as the popup, the cursor and the selection, keeps its value until a test changes it.
class Bar : public ::testing::Test {
  protected:
    void SetUp() override { i18n::set_current_locale("en"); }
    // Rows: 'E' an entry, 'S' a suggestion.
    void rows(std::vector<VaultEntry> entries, std::string_view pattern,
              std::uint8_t category = kCategoryAll) {
        state.list.entries = std::move(entries);
        state.list.category = category;
        ResultSection section{.header = "Results", .rows = {}};
        // Counts entries only, so a suggestion takes up a row but no entry: "SEE" gives the
        // suggestion, then entries 0 and 1. A pattern must not hold more 'E' than there are
        // entries.
        std::size_t next = 0;
        for (const char c : pattern)
            section.rows.push_back(c == 'S' ? ResultRow::suggestion(SuggestionCode::GeneratePassword)
                                            : ResultRow::item(next++));
        state.list.results.sections = {section};
        state.locked = false;
    }
    // Built afresh from the current state on each call, with the default keymap behind the hints.
    // A bar taken earlier does not follow later changes.
    ActionBar bar() {
        BarInputs in;
        in.keymap = &default_keymap();
        return build_action_bar(state, in);
    }
    WindowState state;
};

// Sets the flags that the trash group is decided by. They are independent here, so a case can
// combine rights that a real entry might rarely have.
VaultEntry in_trash(VaultEntry e, bool manage, bool owner_deleted) {
    e.trashed = true;
    e.can_manage = manage;
    e.owner_deleted = owner_deleted;
    return e;
}

TEST_F(Bar, AnEmptyListHoldsOnlyTheMenuButton) {
    rows({}, "");
    const auto b = bar();
    EXPECT_TRUE(b.trash_group.empty());
    EXPECT_TRUE(b.selection_group.empty());
    EXPECT_FALSE(b.selected_count);
    EXPECT_TRUE(b.item_group.empty());
    EXPECT_FALSE(b.suggestion);
    EXPECT_FALSE(b.app_menu_selected);
    // The list is still empty: the menu button's mark follows the open popup and needs no row.
    state.popup = 2;
    EXPECT_TRUE(bar().app_menu_selected) << "a submenu of the application menu";
}

TEST_F(Bar, TheTrashGroupFollowsWhatTheUserMayDoWithTheCursorRow) {
    struct Case {
        const char* name;
        VaultEntry entry;
        std::vector<std::string> labels;
    };
    auto account = own_entry(note_item(3, "Account"));
    // The item underneath is a note and only the entry's kind changes, so the missing delete
    // button comes from the kind, with the same rights as the managed login.
    account.kind = kKindAccount;
    // The cases differ in two flags and the kind. With can_manage off, owner_deleted on leaves
    // Duplicate and owner_deleted off leaves nothing; with can_manage on, the kind decides whether
    // the delete button joins Restore.
    const std::vector<Case> kCases = {
        {"owner deleted, not managed: Duplicate alone",
         in_trash(own_entry(login_item(1, "A")), false, true),
         {"Duplicate"}},
        {"an account managed: Restore without delete", in_trash(account, true, false), {"Restore"}},
        {"managed: both",
         in_trash(own_entry(login_item(2, "B")), true, false),
         {"Restore", "Delete for good"}},
        {"neither: no group", in_trash(own_entry(login_item(4, "D")), false, false), {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        rows({c.entry}, "E", kCategoryTrash);
        const auto b = bar();
        EXPECT_EQ(labels(b.trash_group), c.labels);
        EXPECT_TRUE(b.item_group.empty());
        // Holds in the last case too: the bar still names the cursor row's item when it has no
        // button to offer for it.
        EXPECT_EQ(b.item, c.entry.item_id);
    }
    // The delete hint is Ctrl+Backspace's; restore takes Return.
    rows({in_trash(own_entry(login_item(2, "B")), true, false)}, "E", kCategoryTrash);
    const auto b = bar();
    EXPECT_EQ(b.trash_group[0].hint, (std::vector<std::string>{"↵"}));
    // Only the last key is compared, as the hint lists its modifiers before it.
    EXPECT_EQ(b.trash_group[1].hint.back(), "⌫");
}

TEST_F(Bar, InTheTrashASelectionShowsNoSelectionGroup) {
    rows({in_trash(own_entry(login_item(1, "A")), true, false),
          in_trash(own_entry(login_item(2, "B")), true, false)},
         "EE", kCategoryTrash);
    state.list.multi_selection = {test_id(1), test_id(2)};
    // On the second row, so that the entry checked below cannot be right merely because it is the
    // first.
    state.list.cursor = 1;
    const auto b = bar();
    EXPECT_TRUE(b.selection_group.empty());
    EXPECT_TRUE(b.item_group.empty());
    EXPECT_EQ(b.entry, 1u) << "the trash group follows the cursor";
}

TEST_F(Bar, OneSelectedRowKeepsTheItemGroupTwoShowTheSelection) {
    rows({own_entry(login_item(1, "A")), own_entry(login_item(2, "B"))}, "EE");
    // One selected row does not count as a selection for the bar, so the buttons stay those of a
    // single item.
    state.list.multi_selection = {test_id(2)};
    auto b = bar();
    EXPECT_TRUE(b.selection_group.empty());
    EXPECT_EQ(ids(b.item_group), (std::vector<std::string>{"fill", "details", "more-actions"}));
    EXPECT_EQ(b.item_group[1].hint, (std::vector<std::string>{"→"}));

    // The second id is what tips the bar over: the item group empties, and the count and the bulk
    // buttons appear together.
    state.list.multi_selection.insert(test_id(1));
    b = bar();
    EXPECT_TRUE(b.item_group.empty());
    EXPECT_EQ(b.selected_count, "2 selected");
    EXPECT_EQ(ids(b.selection_group),
              (std::vector<std::string>{"archive-many", "trash-many", "many-more-actions"}));
    EXPECT_EQ(b.selection_group[0].label, "Archive");
    EXPECT_EQ(b.selection_group[1].label, "Move to the trash");
    EXPECT_FALSE(b.selection_group[2].selected);
    state.popup = 5;
    // The entries themselves are not archived. The first button turns from Archive to Restore
    // because of the category being shown, and the open popup marks the last button.
    state.list.category = kCategoryArchived;
    b = bar();
    EXPECT_EQ(b.selection_group[0].label, "Restore");
    EXPECT_TRUE(b.selection_group[2].selected);
}

TEST_F(Bar, ASuggestionRowWithASelectionShowsBoth) {
    rows({own_entry(login_item(1, "A")), own_entry(login_item(2, "B"))}, "SEE");
    state.list.multi_selection = {test_id(1), test_id(2)};
    // Row 0 of "SEE" is the suggestion, so the cursor is on no entry while both entries are
    // selected. The suggestion's button and the bulk buttons answer different questions and show
    // side by side.
    state.list.cursor = 0;
    const auto b = bar();
    EXPECT_EQ(b.selection_group.size(), 3u);
    EXPECT_TRUE(b.item_group.empty());
    // Fatal, because the optional is dereferenced on the next line.
    ASSERT_TRUE(b.suggestion);
    EXPECT_EQ(b.suggestion->label, "Open");
    EXPECT_EQ(b.code, SuggestionCode::GeneratePassword);
}

TEST_F(Bar, ForwardDeleteHintsWhenOnlyItIsBound) {
    // A keymap with this one binding, so a hint can come from nowhere else. The default map would
    // offer its own key for the same button.
    keymap::KeyMap only_forward;
    std::vector<keymap::BindingSpec> specs;
    specs.push_back({"delete", std::make_unique<command_window::Delete>(true), "CommandWindow"});
    ASSERT_TRUE(only_forward.bind(std::move(specs)));
    rows({own_entry(login_item(1, "A")), own_entry(login_item(2, "B"))}, "EE");
    state.list.multi_selection = {test_id(1), test_id(2)};
    // Filled in by hand because bar() uses the default keymap.
    BarInputs in;
    in.keymap = &only_forward;
    const auto b = build_action_bar(state, in);
    EXPECT_EQ(b.selection_group[1].hint, (std::vector<std::string>{"⌦"}));
    EXPECT_TRUE(b.selection_group[0].hint.empty()) << "an unbound action shows no hint";
}

TEST(BarLabels, OneLabelPerActivation) {
    i18n::set_current_locale("en");
    using K = actions::ActivationKind;
    // The main field is varied for the Default activation and the autofill kind for
    // AnswerAutofill; the other rows keep the defaults.
    struct Case {
        const char* name;
        std::optional<actions::EntryActivation> activation;
        std::uint8_t main_field;
        const char* label;
    };
    // The autofill kind defaults to Password, so a row names it only where the label is expected
    // to change with it.
    const auto plan = [](K kind, actions::AutofillKind a = actions::AutofillKind::Password) {
        actions::EntryActivation e;
        e.kind = kind;
        e.autofill = a;
        return std::optional(e);
    };
    // For AnswerAutofill the label follows what is filled: a password gives "Fill", a passkey
    // "Sign in", a code "Fill code". For Default it follows the field: 0 copies the username, 1
    // the password and 34 the note.
    const Case kCases[] = {
        {"no entry", std::nullopt, 0, "Fill"},
        {"fill page", plan(K::FillPage), 0, "Sign in"},
        {"sign in on site", plan(K::OpenSiteAndFill), 0, "Sign in"},
        {"with provider", plan(K::FillPageWithProvider), 0, "Sign in"},
        {"site with provider", plan(K::OpenSiteWithProvider), 0, "Sign in"},
        {"open and fill", plan(K::OpenSiteForPage), 0, "Open and fill"},
        {"open site", plan(K::OpenSite), 0, "Open site"},
        {"fill form", plan(K::FillForm), 0, "Fill"},
        {"autofill password", plan(K::AnswerAutofill), 0, "Fill"},
        {"autofill passkey", plan(K::AnswerAutofill, actions::AutofillKind::Passkey), 0, "Sign in"},
        {"autofill code", plan(K::AnswerAutofill, actions::AutofillKind::Code), 0, "Fill code"},
        {"add code", plan(K::SaveCodeToItem), 0, "Add code"},
        {"replace code", plan(K::SaveCodeReplacing), 0, "Replace code"},
        {"copy password", plan(K::Default), 1, "Copy password"},
        {"copy username", plan(K::Default), 0, "Copy username"},
        {"copy a secure note's text as the details say it", plan(K::Default), 34, "Copy note"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(primary_action_label(c.activation, c.main_field), c.label);
    }
    // The first letter is lowered unless the label is one letter or an abbreviation.
    EXPECT_EQ(actions::copy_action_label("PIN"), "Copy PIN");
    EXPECT_EQ(actions::copy_action_label("X"), "Copy X");
    // "É" takes two bytes in UTF-8, so lowering byte by byte would miss it or break the text. The
    // letter has to be decoded first.
    EXPECT_EQ(actions::copy_action_label("Éxito"), "Copy éxito");
    // Capitals beyond Latin-1 are lowered by their Unicode mapping, once, into valid UTF-8;
    // the details pane's bar takes the same text for the same label.
    EXPECT_EQ(actions::copy_action_label("Пароль"), "Copy пароль");
    EXPECT_EQ(actions::copy_action_label("Σύνθημα"), "Copy σύνθημα");
    // All capitals, so it stays as it is, like "PIN" above. The test for an abbreviation must
    // therefore know Greek capitals and not just A to Z.
    EXPECT_EQ(actions::copy_action_label("ΑΦΜ"), "Copy ΑΦΜ");
}

}  // namespace
}  // namespace kestrava::command::trash
