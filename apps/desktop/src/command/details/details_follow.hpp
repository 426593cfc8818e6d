// How an open details pane follows the application's shared state: a change of the spare-key
// state (the item's spare-key facts read again, the keep pane's row check, the share sheet's
// invitations) and a change of the known people (the access rows' names). Main thread.
#pragma once

#include <map>

#include "command/details/details_pane.hpp"
#include "kestrava/vault/db/contacts.hpp"

namespace kestrava::command::details {

// For a spare key: when its facts changed, the state is rebuilt and the values shown in clear
// stay as they were (all of them are wiped when the rebuild fails); then the keep pane's row
// check. For any other item: the share sheet's invitations.
void refresh_details_keepers(DetailsPane& pane, DetailsServices& services);

// When the pane's context is no longer what `services.context` gives (the item's spare-key facts,
// the computer signed out), the state is rebuilt, keeping the values shown in clear as they were
// (all of them are wiped when the rebuild fails). A computer signed out loses the share sheet,
// the keep pane and their idle dialog at once. False when the context did not change.
bool follow_details_context(DetailsPane& pane, DetailsServices& services);

// Each person row of the access view whose user (found through the share targets) is known
// takes that person's name now; redraws and answers true when a name changed.
bool refresh_share_target_names(DetailsPane& pane, DetailsServices& services,
                                const std::map<vault::db::Id16, vault::db::PersonRow>& people);

}  // namespace kestrava::command::details
