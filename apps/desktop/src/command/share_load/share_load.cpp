/*
 * Loads an item's access list and decides whether an answer still fits what the pane shows. Both
 * entry points go through start_load, which tags the request with its opening number;
 * apply_access_result later compares that number with the pane's current state.
 */
#include "command/share_load/share_load.hpp"

namespace kestrava::command::share_load {

using details::DetailsPane;
using details::DetailsServices;

namespace {

bool accounts_ready(DetailsServices& services) {
    // Both callbacks are tested for being set before accounts_ready is called, so services without
    // sharing simply load nothing.
    return services.share.load_access && services.share.accounts_ready && services.share.accounts_ready();
}

// One load for either opening; its answer counts as arrived whether or not it is applied.
void start_load(DetailsPane& pane, DetailsServices& services, std::uint64_t opening) {
    ++pane.access_loads;
    // The opening is captured by value, so the answer is judged by the opening that asked for it.
    // Pane and services are captured by reference and must outlive the request.
    services.share.load_access(pane.item_id, [&pane, &services, opening](
                                                 details::share::CallResult<details::share::LoadedAccess> r) {
        // The guard keeps the count from dropping below zero.
        if (pane.access_loads > 0) --pane.access_loads;
        const bool applied = apply_access_result(pane, opening, std::move(r));
        // Without a list the share count may stop waiting for this one.
        if ((applied || !pane.access_view) && services.redraw) services.redraw();
    });
}

bool apply_opening_result(DetailsPane& pane,
                          details::share::CallResult<details::share::LoadedAccess> result) {
    if (!result) {
        pane.access_failed = true;
        return true;
    }
    // A share request's answer is newer than this list.
    if (pane.access_view || (pane.share_sheet && pane.share_sheet->request_running)) return false;
    details::share::build_access_view(pane.access_view, pane.share_targets, *result);
    return true;
}

}  // namespace

void load_access_on_open(DetailsPane& pane, DetailsServices& services) {
    const auto& st = pane.state;
    if (st.spare_key_state != 2 || st.trashed_at || !st.on_server || st.access_level != 2) return;
    if (!accounts_ready(services)) return;
    start_load(pane, services, kDetailsOpening);
}

void reload_item_access(DetailsPane& pane, DetailsServices& services) {
    if (!pane.share_sheet || !accounts_ready(services)) return;
    // Cleared before the load starts; clearing it afterwards could erase the mark of an answer
    // that arrived at once.
    pane.access_loaded = false;
    start_load(pane, services, pane.share_sheet->opening);
}

bool apply_access_result(DetailsPane& pane, std::uint64_t opening,
                         details::share::CallResult<details::share::LoadedAccess> result) {
    if (opening == kDetailsOpening) return apply_opening_result(pane, std::move(result));
    auto& sheet = pane.share_sheet;
    // If the sheet was opened as 3, closed and reopened as 4, the answer for 3 is dropped here and
    // the one for 4 is applied.
    if (!sheet || sheet->opening != opening || sheet->request_running) return false;
    // Set for failures too, since the mark means finished, not successful. On a failure the access
    // view stays as it was.
    pane.access_loaded = true;
    if (result) {
        details::share::build_access_view(pane.access_view, pane.share_targets, *result);
    } else if (!(result.error().kind == account::CallError::Code && result.error().code == "not_found")) {
        sheet->message = account::sharing_error_text(result.error());
    }
    return true;
}

}  // namespace kestrava::command::share_load
