#include "command/share_load/share_load.hpp"

namespace kestrava::command::share_load {

using details::DetailsPane;
using details::DetailsServices;

void reload_item_access(DetailsPane& pane, DetailsServices& services) {
    auto& share = services.share;
    if (!pane.share_sheet || !share.load_access || !share.accounts_ready || !share.accounts_ready()) return;
    pane.access_loaded = false;
    const std::uint64_t opening = pane.share_sheet->opening;
    share.load_access(pane.item_id, [&pane, &services,
                                     opening](details::share::CallResult<details::share::LoadedAccess> r) {
        if (apply_access_result(pane, opening, std::move(r)) && services.redraw) services.redraw();
    });
}

bool apply_access_result(DetailsPane& pane, std::uint64_t opening,
                         details::share::CallResult<details::share::LoadedAccess> result) {
    auto& sheet = pane.share_sheet;
    if (!sheet || sheet->opening != opening || sheet->request_running) return false;
    pane.access_loaded = true;
    if (result) {
        details::share::build_access_view(pane.access_view, pane.share_targets, *result);
    } else if (!(result.error().kind == account::CallError::Code && result.error().code == "not_found")) {
        sheet->message = account::sharing_error_text(result.error());
    }
    return true;
}

}  // namespace kestrava::command::share_load
