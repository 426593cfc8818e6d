// The incoming invitations global and its refresher.
#include "space_invites/space_invites.hpp"

#include "account/account_state.hpp"
#include "globals/app_globals.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::space_invites {

// Keeps the list of incoming invitations current in the `Invites` global. A refresh fetches on the
// pool and stores the answer back on the main thread, while the flags in the global merge
// overlapping requests. Resetting raises the generation, which cuts off answers still on their
// way.
void space_invites_mut(globals::Globals& globals, const std::function<void(Invites&)>& change) {
    change(globals.get<Invites>());
    globals.notify<Invites>();
}

void refresh_space_invites(globals::Globals& globals) {
    auto* invites = globals.try_get<Invites>();
    const auto* accounts = globals.try_get<account::Accounts>();
    if (!invites || !accounts || !accounts->state) return;
    const auto* session = globals.try_get<session::Session>();
    if (!session || !session->vault) return;
    if (invites->fetching) {
        space_invites_mut(globals, [](Invites& i) { i.fetch_again = true; });
        return;
    }
    // Set before the task starts, so a refresh asked for meanwhile is marked rather than started
    // beside it.
    space_invites_mut(globals, [](Invites& i) { i.fetching = true; });
    account::run_on_service_runtime(
        &globals,
        [state = accounts->state, vault = session->vault] {
            return space_calls::fetch_space_invitations(*state, *vault);
        },
        [&globals,
         generation = invites->generation](account::CallResult<std::vector<PendingInvitation>> result) {
            auto* now = globals.try_get<Invites>();
            // A fetch begun in generation 3 that ends after a reset to 4 stops here; clearing
            // `fetching` would otherwise end the new generation's fetch early.
            if (!now || now->generation != generation || !now->fetching) return;
            bool again = false;
            space_invites_mut(globals, [&](Invites& i) {
                i.fetching = false;
                if (result) {
                    i.invitations = std::move(*result);
                    i.loaded = true;
                }
                // Taken after a failure too, so a marked request is still served.
                again = i.fetch_again;
                i.fetch_again = false;
            });
            // Must follow the change: with `fetching` still true this call would only set the mark
            // again.
            if (again) refresh_space_invites(globals);
        });
}

std::vector<PendingInvitation> pending_space_invitations(const globals::Globals& globals) {
    const auto* invites = globals.try_get<Invites>();
    return invites ? invites->invitations : std::vector<PendingInvitation>{};
}

void reset_space_invites(globals::Globals& globals) {
    const auto* old = globals.try_get<Invites>();
    Invites fresh;
    // The first global gets 0, each later one its predecessor's number plus 1.
    fresh.generation = old != nullptr ? old->generation + 1 : 0;
    globals.set(std::move(fresh));
}

}  // namespace kestrava::space_invites
