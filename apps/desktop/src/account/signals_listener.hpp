// The signals listener: one task on the "kestrava-api" pool that keeps the service's signals
// socket open while the vault is open. Each cycle takes the service session, asks for a ticket
// and listens until the socket fails; then it reports the loss and waits 1, 2, 5, 10 or 30 s
// by the count of cycles that never connected. It reports over the sync record's channel and
// ends when aborted or when that channel is gone; it logs nothing itself.
#pragma once

#include <array>
#include <chrono>
#include <memory>

#include "account/account_state.hpp"
#include "kestrava/sync/signals/signals.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::account {

struct ListenerTiming {
    sync::SignalsSettings socket;
    std::array<std::chrono::milliseconds, 5> retry_delays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                          std::chrono::seconds(5), std::chrono::seconds(10),
                                                          std::chrono::seconds(30)};
};

// The task body; blocks its thread. Returns when `abort` is used (nothing more is sent then) or
// when the channel is gone at the next loss.
void run_signals_listener(AccountState& state, const std::weak_ptr<syncing::ListenerChannel>& events,
                          sync::SignalsAbort& abort, const ListenerTiming& timing = {});

// Starts the task on the "kestrava-api" pool; the handle's abort stops it, and so does the
// handle's last copy going away.
[[nodiscard]] syncing::ListenerHandle start_signals_listener(std::shared_ptr<AccountState> state,
                                                             std::weak_ptr<syncing::ListenerChannel> events,
                                                             ListenerTiming timing = {});

}  // namespace kestrava::account
