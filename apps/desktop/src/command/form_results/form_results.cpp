/*
 * Turns an event of the item form into a plan: it edits the pane stack and the code-link flag at
 * once, and leaves focus, reload, details and toast as entries for the caller to carry out. Views
 * of removed panes are gathered in the plan, since the stack no longer knows them. Steps run in a
 * fixed order, because later choices look at the panes still left.
 */
#include "command/form_results/form_results.hpp"

#include <algorithm>

#include "i18n/translations.hpp"

namespace kestrava::command::form_results {

namespace {

bool has_pane(const FormPanes& state, PaneKind kind) {
    return std::ranges::any_of(state.panes, [kind](const Pane& p) { return p.kind == kind; });
}

// The predicate notes each view as it marks the pane for removal, so one pass does both; panes of
// other kinds keep their relative order.
std::vector<std::uint64_t> take_panes(FormPanes& state, PaneKind kind) {
    std::vector<std::uint64_t> views;
    std::erase_if(state.panes, [&](const Pane& p) {
        if (p.kind != kind) return false;
        views.push_back(p.view);
        return true;
    });
    return views;
}

void remove_panes(FormPanes& state, PaneKind kind, FormResultPlan& plan) {
    for (const auto view : take_panes(state, kind)) plan.dropped_views.push_back(view);
}

}  // namespace

void close_item_form(FormPanes& state, FormResultPlan& plan) {
    const auto removed = take_panes(state, PaneKind::ItemForm);
    // Without a form pane, the plan's focus and the code-link flag stay untouched.
    if (removed.empty()) return;
    plan.dropped_views.insert(plan.dropped_views.end(), removed.begin(), removed.end());
    plan.form_closed = true;
    state.form_for_code_link = false;
    plan.focus.reset();
    plan.focus_search = false;
    // The order of kinds decides, not the place in the stack: with Details before Generator, the
    // Generator still gets the focus. Among panes of one kind the first wins.
    for (const PaneKind kind :
         {PaneKind::Generator, PaneKind::NewItem, PaneKind::Details, PaneKind::SecurityList}) {
        const auto it = std::ranges::find_if(state.panes, [kind](const Pane& p) { return p.kind == kind; });
        if (it != state.panes.end()) {
            plan.focus = *it;
            return;
        }
    }
    plan.focus_search = true;
}

FormResultPlan on_item_form_event(FormPanes& state, const form::ItemFormEvent& event,
                                  const std::optional<vault::ItemId>& details_item) {
    FormResultPlan plan;
    if (std::holds_alternative<form::FormClosed>(event)) {
        close_item_form(state, plan);
    } else if (std::holds_alternative<form::FormTogglePin>(event)) {
        plan.toggle_pin = true;
    } else if (const auto* many = std::get_if<form::FormSavedMany>(&event)) {
        close_item_form(state, plan);
        // Nothing was saved, so the form still closes and focus moves, but no reload or toast
        // follows.
        if (many->count == 0) return plan;
        plan.reload = true;
        plan.toast = many->count == 1 ? i18n::tr("bulk.savedOne")
                                      : i18n::tr("bulk.saved", {{"count", std::to_string(many->count)}});
    } else if (const auto* saved = std::get_if<form::FormSaved>(&event)) {
        // Read and cleared before close_item_form, which resets the flag and would lose the
        // answer.
        plan.drop_code_link = std::exchange(state.form_for_code_link, false);
        // NewItem and Generator go before the form closes, otherwise close_item_form could give
        // the focus to a pane that is about to vanish.
        remove_panes(state, PaneKind::NewItem, plan);
        remove_panes(state, PaneKind::Generator, plan);
        close_item_form(state, plan);
        plan.reload = true;
        // Looks at the stack after the removals. A security list without Details stays in view;
        // Details already on the saved item are not reopened. Details on another item, or an empty
        // details_item, lead to show_details.
        const bool back_to_security_list =
            has_pane(state, PaneKind::SecurityList) && !has_pane(state, PaneKind::Details);
        const bool details_show_it = has_pane(state, PaneKind::Details) && details_item == saved->id;
        if (!back_to_security_list && !details_show_it) plan.show_details = saved->id;
        plan.toast = i18n::tr("form.saved");
    }
    return plan;
}

}  // namespace kestrava::command::form_results
