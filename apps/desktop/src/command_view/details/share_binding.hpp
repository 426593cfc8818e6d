// The share sheet's wiring to the application: the access list and the share requests run the
// account layer on the "kestrava-api" pool and come back on the main thread, to the view only
// while it exists; an invitation's recording in the spare-key state and its sync request happen
// either way. Main thread.
#pragma once

#include <variant>

#include "command/details/share/share_sheet.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

class DetailsView;

// Fills the view's share services.
void bind_share_requests(globals::Globals& globals, DetailsView& view);

// The blocking work of one share request with the open vault and the account state: the access
// list after it (with its space's circles), or the invitation an e-mail became. For a task on the
// "kestrava-api" pool.
using ShareReply = std::variant<command::details::share::LoadedAccess, sync::CheckedInvitation>;
[[nodiscard]] account::CallResult<ShareReply> run_share_request(
    account::AccountState& state, vault::db::SharedVault& vault, const vault::ItemId& item,
    const command::details::share::ShareAction& action);

}  // namespace kestrava::command_view
