// What follows the item form's end in the command window: panes, focus, reload, details,
// toast and the waiting code link.
#include "command/form_results/form_results.hpp"

#include <gtest/gtest.h>

#include "command_test_support.hpp"

namespace kestrava::command::form_results {
namespace {

using testing_support::test_id;
using P = PaneKind;

// Builds a stack from bottom to top and numbers the views from 1. The view of the last pane thus
// equals the stack's size, which the tests use to name the form's view.
FormPanes window_with(std::vector<P> kinds) {
    FormPanes state;
    std::uint64_t view = 1;
    for (const auto kind : kinds) state.panes.push_back({kind, view++});
    return state;
}

// Reduces the panes to their kinds, bottom first, so a whole stack can be compared at once.
std::vector<P> kinds_of(const FormPanes& state) {
    std::vector<P> out;
    for (const auto& p : state.panes) out.push_back(p.kind);
    return out;
}

TEST(FormResults, ClosingGivesTheFocusToThePreferredPane) {
    i18n::set_current_locale("en");
    struct Case {
        const char* name;
        std::vector<P> stack;
        // The pane expected to take the focus.
        std::optional<P> focus;  // none: the search field
    };
    // The choice goes by kind and not by position: Details takes the focus even beneath
    // ItemHistory and MoveToSpace, which are passed over. The Generator wins over the three other
    // kinds that can take it, and NewItem wins over Details. With no suitable pane left, the
    // search field gets the focus.
    const std::vector<Case> cases = {
        {"nothing beneath", {P::ItemForm}, std::nullopt},
        {"details beneath", {P::Details, P::ItemForm}, P::Details},
        {"history and moving never take it",
         {P::Details, P::ItemHistory, P::MoveToSpace, P::ItemForm},
         P::Details},
        {"only history beneath", {P::ItemHistory, P::ItemForm}, std::nullopt},
        {"generator first",
         {P::SecurityList, P::Details, P::NewItem, P::Generator, P::ItemForm},
         P::Generator},
        {"new item before details", {P::Details, P::NewItem, P::ItemForm}, P::NewItem},
        {"security list last", {P::SecurityList, P::ItemForm}, P::SecurityList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = window_with(c.stack);
        // Set in each row to show that closing ends the form's tie to the link but does not use
        // the link up, so drop_code_link stays false.
        state.form_for_code_link = true;
        const auto plan = on_item_form_event(state, form::FormClosed{}, std::nullopt);
        EXPECT_TRUE(plan.form_closed);
        EXPECT_FALSE(state.form_for_code_link);
        EXPECT_FALSE(plan.drop_code_link);
        EXPECT_FALSE(plan.reload);
        EXPECT_FALSE(plan.toast);
        // The form is on top, so its view number is the stack's size: for {Details, ItemForm} the
        // dropped view is 2.
        EXPECT_EQ(plan.dropped_views, (std::vector<std::uint64_t>{c.stack.size()}));
        // Exactly one of the two is given, a pane or the search field.
        EXPECT_EQ(plan.focus_search, !c.focus.has_value());
        EXPECT_EQ(plan.focus ? std::optional<P>(plan.focus->kind) : std::nullopt, c.focus);
        EXPECT_EQ(std::ranges::count(kinds_of(state), P::ItemForm), 0);
    }
    // A late event for a form that is no longer in the stack must leave the panes and the focus
    // alone.
    auto no_form = window_with({P::Details});
    const auto plan = on_item_form_event(no_form, form::FormClosed{}, std::nullopt);
    EXPECT_FALSE(plan.form_closed);
    EXPECT_FALSE(plan.focus || plan.focus_search);
}

TEST(FormResults, WhatASaveShows) {
    i18n::set_current_locale("en");
    const auto saved = test_id(0x30);
    struct Case {
        const char* name;
        std::vector<P> stack;
        // The item the open details pane shows, if there is one. The save compares it with the
        // saved item.
        std::optional<vault::ItemId> details_item;
        bool shows_details;
        std::vector<P> left;
    };
    // What lies beneath the form decides. If it was opened straight from the security list, or
    // over the saved item's own details, the user just goes back there. Otherwise the saved item's
    // details are asked for, and a Details pane already open stays in the stack. NewItem and
    // Generator have served their purpose and go together with the form.
    const std::vector<Case> cases = {
        {"from the security list: back there",
         {P::SecurityList, P::ItemForm},
         std::nullopt,
         false,
         {P::SecurityList}},
        {"from the same item's details", {P::Details, P::ItemForm}, saved, false, {P::Details}},
        {"over another item's details", {P::Details, P::ItemForm}, test_id(0x40), true, {P::Details}},
        {"security list under details",
         {P::SecurityList, P::Details, P::ItemForm},
         test_id(0x40),
         true,
         {P::SecurityList, P::Details}},
        {"new item from the generator", {P::NewItem, P::Generator, P::ItemForm}, std::nullopt, true, {}},
        {"from the list", {P::ItemForm}, std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = window_with(c.stack);
        const auto plan = on_item_form_event(state, form::FormSaved{saved}, c.details_item);
        EXPECT_EQ(kinds_of(state), c.left);
        EXPECT_TRUE(plan.reload);
        EXPECT_EQ(plan.show_details, c.shows_details ? std::optional(saved) : std::nullopt);
        EXPECT_EQ(plan.toast, std::optional<std::string>("Saved"));
        // Each pane that left the stack must have its view dropped too. In the generator row that
        // is 3 - 0 = 3 views.
        EXPECT_EQ(plan.dropped_views.size(), c.stack.size() - c.left.size());
    }
}

TEST(FormResults, BulkSavesAndThePin) {
    i18n::set_current_locale("en");
    struct Case {
        std::size_t count;
        std::optional<std::string> toast;
    };
    // A count of 0 still closes the form, but nothing was written, so there is no reload and no
    // toast. 1 has its own wording without a number.
    for (const auto& c : {Case{0, std::nullopt}, Case{1, "Item updated."}, Case{3, "3 items updated."}}) {
        SCOPED_TRACE(c.count);
        auto state = window_with({P::ItemForm});
        const auto plan = on_item_form_event(state, form::FormSavedMany{c.count}, std::nullopt);
        EXPECT_TRUE(plan.form_closed);
        EXPECT_EQ(plan.reload, c.count > 0);
        EXPECT_EQ(plan.toast, c.toast);
        // Several items have no single one to show, and the plan names none even for a count of 1.
        EXPECT_FALSE(plan.show_details);
    }
    // The pin is the one event here that does not end the form: its pane stays and form_closed is
    // false.
    auto state = window_with({P::ItemForm});
    const auto pin = on_item_form_event(state, form::FormTogglePin{}, std::nullopt);
    EXPECT_TRUE(pin.toggle_pin);
    EXPECT_FALSE(pin.form_closed);
    EXPECT_EQ(kinds_of(state), (std::vector<P>{P::ItemForm}));
}

TEST(FormResults, OnlyASaveOfTheFormOpenedForALinkUsesItUp) {
    i18n::set_current_locale("en");
    auto for_link = window_with({P::ItemForm});
    // Marks the form as opened for a waiting code link. The save uses the link up and clears the
    // mark, so a later form does not inherit it.
    for_link.form_for_code_link = true;
    EXPECT_TRUE(on_item_form_event(for_link, form::FormSaved{test_id(1)}, std::nullopt).drop_code_link);
    EXPECT_FALSE(for_link.form_for_code_link);

    // The same save without the mark leaves a waiting link alone.
    auto plain = window_with({P::ItemForm});
    EXPECT_FALSE(on_item_form_event(plain, form::FormSaved{test_id(1)}, std::nullopt).drop_code_link);

    // A bulk save clears the mark as well but keeps the link, because the code was not put into
    // one particular item.
    auto many = window_with({P::ItemForm});
    many.form_for_code_link = true;
    EXPECT_FALSE(on_item_form_event(many, form::FormSavedMany{2}, std::nullopt).drop_code_link);
    EXPECT_FALSE(many.form_for_code_link);
}

}  // namespace
}  // namespace kestrava::command::form_results
