// The spare-key work after every successful sync run: taking the run's lists, handing spare
// keys to invitees who have an account and agreed (or were invited to share), one invitation
// after another, with hopeless invitations given up, and fetching again the holders of every
// spare key whose known holders are missing or stale. Qt-free: the requests and the globals
// come in as `SpareKeyWork`. Main thread; every answer must come back on it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/keeper_state.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::backup {

// A failed request as this work weighs it: Offline (neither logged nor counted), Server with
// the service's code, or Other; `text` is the error's debug form for the log line.
using RequestFailure = syncing::RunFailure;
// A grant to an invitee, or one item's holder list: the item's access list as the service now
// lists it.
using AccessAnswer = std::expected<sync::ItemAccess, RequestFailure>;

struct SpareKeyWork {
    // The state global; null when it is gone.
    std::function<State*()> state;
    // Tells the state's observers (the windows redraw).
    std::function<void()> notify;
    // An open vault and the accounts global: requests can start.
    std::function<bool()> can_request;
    // Shares the invitation's item with its invitee; `done` runs once, on the main thread.
    std::function<void(const sync::CheckedInvitation&, std::function<void(AccessAnswer)> done)>
        share_with_keeper;
    // Reads who holds the item; `done` runs once, on the main thread.
    std::function<void(const vault::ItemId&, std::function<void(AccessAnswer)> done)> load_holders;
    // The item's access count now (never fails: 1 for every problem).
    std::function<std::uint32_t(const vault::ItemId&)> access_count;
    // Writes a grant's answer into the state and notifies.
    std::function<void(const vault::ItemId&, const KeeperOutcome&)> record_keepers;
    std::function<void()> request_sync;
    std::function<void()> load_spare_keys;
    // One line for standard error.
    std::function<void(std::string_view)> error_line;
};

// The service codes that give an invitation up at its first failure, and the counted
// failures after which any other failure does.
[[nodiscard]] bool gives_up_at_once(const RequestFailure& failure);
inline constexpr std::uint8_t kDeliveryTries = 5;

// The invitations a delivery takes, in list order: the invitee has an account (a checked
// person), was invited to share or agreed, and is not given up. None without lists.
[[nodiscard]] std::vector<sync::CheckedInvitation> invitations_to_deliver(const State& state);

// The spare keys whose holders are fetched, in list order: none already loading; one with a
// record when the record's count is not the key's; one without a record when it is kept for
// someone else or someone besides the account holds it.
[[nodiscard]] std::vector<vault::ItemId> keepers_to_fetch(const State& state);

// The end of a delivery in the state: the running mark cleared; one more counted attempt per
// failure (at most 255), and the invitation given up by its code or at the fifth.
void count_delivery_failures(State& state,
                             const std::vector<std::pair<sync::IdBytes, RequestFailure>>& failures);

// After a successful run: the run's lists taken (observers told when they changed), then a
// delivery and the holder fetches started.
void apply_backup_lists(const std::shared_ptr<const SpareKeyWork>& work,
                        const std::optional<sync::Backup>& lists);

// Starts a delivery of invitations_to_deliver when there are some, none runs and requests can
// start; marks it running and notifies.
void start_spare_key_delivery(const std::shared_ptr<const SpareKeyWork>& work);
// The same for the ready invitations of one spare key only (its details were opened).
void deliver_spare_keys(const std::shared_ptr<const SpareKeyWork>& work, const vault::ItemId& item);

// The delivery itself: each invitation shared in turn, the next only after the previous
// answered; then the failures counted (notifying), each success recorded in order, and one
// sync requested when any succeeded.
void run_spare_key_delivery(const std::shared_ptr<const SpareKeyWork>& work,
                            std::vector<sync::CheckedInvitation> invitations);

// fetch_spare_key_holders for each of keepers_to_fetch.
void refresh_spare_key_keepers(const std::shared_ptr<const SpareKeyWork>& work);

// One holder fetch of the item unless one runs: its answer becomes the item's keeper record at
// the item's count then; a failure other than Offline is logged and leaves an empty record (so
// the item is not fetched again until its count moves); Offline leaves nothing. Then the
// observers are told and the spare keys reloaded.
void fetch_spare_key_holders(const std::shared_ptr<const SpareKeyWork>& work, const vault::ItemId& item);

}  // namespace kestrava::backup
