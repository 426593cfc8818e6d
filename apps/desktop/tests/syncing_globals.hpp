// The globals of one running computer as the start-up leaves them for its sync runs: the
// session with its activity and lock policy, the account state and the runs themselves, without
// the signals listener (runs start when asked, and by the tick for pending changes).
#pragma once

#include <memory>

#include "account/account_state.hpp"
#include "globals/app_globals.hpp"
#include "session/session.hpp"
#include "startup/sync_start.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::syncing::testing {

inline std::unique_ptr<globals::Globals> syncing_globals(std::shared_ptr<account::AccountState> state,
                                                         SyncTiming timing) {
    auto globals = std::make_unique<globals::Globals>();
    session::start_session(*globals);
    globals->set(session::LastActivity{std::chrono::seconds(1000)});
    globals->set(session::LockPolicy{});
    globals->set(account::Accounts{std::move(state)});
    startup::start_syncing(*globals, timing);
    globals->get<Syncing>().services.start_listener = nullptr;
    return globals;
}

}  // namespace kestrava::syncing::testing
