// The incoming invitations global and its refresher.
#include "space_invites/space_invites.hpp"

#include "account/account_state.hpp"
#include "account/spaces.hpp"
#include "globals/app_globals.hpp"

namespace kestrava::space_invites {

void space_invites_mut(app::Globals& globals, const std::function<void(Invites&)>& change) {
    change(globals.get<Invites>());
    globals.notify<Invites>();
}

void refresh_space_invites(app::Globals& globals) {
    auto* invites = globals.try_get<Invites>();
    const auto* accounts = globals.try_get<account::Accounts>();
    if (!invites || !accounts || !accounts->state) return;
    const auto* session = globals.try_get<session::Session>();
    if (!session || !session->vault) return;
    if (invites->fetching) {
        invites->fetch_again = true;
        globals.notify<Invites>();
        return;
    }
    auto token = std::make_shared<const int>(0);
    space_invites_mut(globals, [&](Invites& i) {
        i.fetching = true;
        i.fetch_token = token;
    });
    account::run_on_service_runtime(
        &globals,
        [state = accounts->state, vault = session->vault] { return account::fetch_space_invitations(*state, *vault); },
        [&globals, token](account::CallResult<std::vector<PendingInvitation>> result) {
            auto* now = globals.try_get<Invites>();
            if (!now || !now->fetching || now->fetch_token != token) return;
            bool again = false;
            space_invites_mut(globals, [&](Invites& i) {
                i.fetching = false;
                i.fetch_token.reset();
                if (result) {
                    i.invitations = std::move(*result);
                    i.loaded = true;
                }
                again = i.fetch_again;
                i.fetch_again = false;
            });
            if (again) refresh_space_invites(globals);
        });
}

std::vector<PendingInvitation> pending_space_invitations(const app::Globals& globals) {
    const auto* invites = globals.try_get<Invites>();
    return invites ? invites->invitations : std::vector<PendingInvitation>{};
}

void reset_space_invites(app::Globals& globals) {
    globals.set(Invites{});
}

}  // namespace kestrava::space_invites
