#include "command/details/details_follow.hpp"

#include <utility>
#include <variant>

#include "command/details/keep/keep_pane.hpp"
#include "command/details/keep_dialogs.hpp"
#include "command/details/share/share_operations.hpp"

namespace kestrava::command::details {

void refresh_details_keepers(DetailsPane& pane, DetailsServices& services) {
    if (pane.state.spare_key_state == 2) {
        share::reload_pending_invitations(pane, services);
        return;
    }
    (void)follow_details_context(pane, services);
    keep::check_keep_rows(pane, services);
}

bool follow_details_context(DetailsPane& pane, DetailsServices& services) {
    const DetailsContext fresh = services.context ? services.context() : DetailsContext{};
    // A computer the service signed out sends nothing more from the pane: whatever sheet or
    // dialog would ask the service goes, save one whose request is already under way.
    if (fresh.signed_out) {
        if (pane.sheet_dialog && !pane.sheet_dialog->busy) close_sheet_dialog(pane, services);
        if (!pane.sheet_dialog) {
            share::close_share_sheet(pane, services);
            keep::close_keep_pane(pane, services);
        }
    }
    if (fresh == pane.context) return false;
    // The rebuild must not judge the values shown in clear: the item itself did not change.
    RevealedValues shown = std::exchange(pane.revealed, {});
    if (reload_details(pane, services))
        pane.revealed = std::move(shown);
    else
        clear_revealed_values(shown);
    return true;
}

bool refresh_share_target_names(DetailsPane& pane, DetailsServices& services,
                                const std::map<vault::db::Id16, vault::db::PersonRow>& people) {
    if (!pane.access_view) return false;
    bool changed = false;
    for (auto& row : pane.access_view->rows) {
        auto* person = std::get_if<share::PersonTarget>(&row.target);
        if (person == nullptr) continue;
        const auto target = pane.share_targets.find(share::share_target_key(row.target));
        if (target == pane.share_targets.end()) continue;
        const auto known = people.find(target->second);
        if (known == people.end() || known->second.name == person->name) continue;
        person->name = known->second.name;
        changed = true;
    }
    if (changed && services.redraw) services.redraw();
    return changed;
}

}  // namespace kestrava::command::details
