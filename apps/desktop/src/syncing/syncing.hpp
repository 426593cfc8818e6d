// The `Syncing` global: the sync state the windows draw from (the pending account recovery,
// for one), replaced whole and announced to its observers, and the request for a sync pass,
// which the sync scheduler serves. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "globals/globals.hpp"

namespace kestrava::syncing {

// A recovery of the account that the last sync pass reported as pending.
struct PendingRecoveryNotice {
    std::string started_at;
    std::string available_at;  // shown as the date from which it can be finished
    friend bool operator==(const PendingRecoveryNotice&, const PendingRecoveryNotice&) = default;
};

struct StatusRecord {
    std::optional<PendingRecoveryNotice> pending_recovery;
    // The first pull of the vault from the service is under way.
    bool first_sync = false;
    friend bool operator==(const StatusRecord&, const StatusRecord&) = default;
};

struct Syncing {
    static constexpr std::string_view kGlobalName = "kestrava::syncing::Syncing";
    StatusRecord status;
    // Asks the scheduler for a pass now; empty until the scheduler is installed.
    std::function<void()> pass_requested;
};

// A copy of the status record; the empty record while the global is absent.
[[nodiscard]] StatusRecord syncing_snapshot(const app::Globals& globals);
// Stores `record` and notifies the observers, unless it equals the stored one or the global is
// absent; true when it stored.
bool replace_status(app::Globals& globals, StatusRecord record);
// A pass now (a running pass is followed by one more). Never fails; nothing while no scheduler
// is installed.
void request_sync(app::Globals& globals);

}  // namespace kestrava::syncing
