// Handing spare keys to keepers who agreed, and taking a run's lists.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "backup/backup_lists.hpp"
#include "backup/spare_key_work.hpp"

namespace kestrava::backup {

namespace {

// One delivery under way: what it was given and what came back, in order.
struct DeliveryRun {
    // The state's generation; a sign-in meanwhile replaces the state, and nothing lands.
    std::optional<std::uint64_t> started_in;
    // Not changed once the run has started: references into it are held across a reply, and `next`
    // indexes the one being shared, reaching the size when all were tried.
    std::vector<sync::CheckedInvitation> invitations;
    std::size_t next = 0;
    std::vector<std::pair<vault::ItemId, sync::ItemAccess>> shared;
    std::vector<std::pair<sync::IdBytes, RequestFailure>> failures;
};

// Lands the results of the whole run in one go. A run that began without a state has no
// generation, which equals no number, so it lands nothing either.
void finish_delivery(const SpareKeyWork& work, DeliveryRun& run) {
    State* state = work.state ? work.state() : nullptr;
    if (state == nullptr || state->generation != run.started_in) return;
    count_delivery_failures(*state, run.failures);
    if (work.notify) work.notify();
    for (const auto& [item, access] : run.shared)
        if (work.record_keepers) work.record_keepers(item, KeeperOutcome(access));
    // A run in which nothing was shared asks for no sync.
    if (!run.shared.empty() && work.request_sync) work.request_sync();
}

// Shares one invitation at a time: the reply's handler advances `next` and calls this again until
// the list is used up. The handler holds both shared pointers, which keeps the run alive between
// replies. With no way to share, the run finishes at once, so that `delivery_running` is cleared
// all the same.
void deliver_next(const std::shared_ptr<const SpareKeyWork>& work, const std::shared_ptr<DeliveryRun>& run) {
    if (run->next >= run->invitations.size() || !work->share_with_keeper) {
        finish_delivery(*work, *run);
        return;
    }
    const sync::CheckedInvitation& invitation = run->invitations[run->next];
    work->share_with_keeper(invitation, [work, run](AccessAnswer answer) {
        const sync::CheckedInvitation& tried = run->invitations[run->next];
        if (answer) {
            run->shared.emplace_back(vault::ItemId{tried.item}, std::move(*answer));
        } else if (answer.error().kind != RequestFailure::Kind::Offline) {
            if (work->error_line)
                work->error_line("kestrava: could not share with who was invited: " + answer.error().text);
            run->failures.emplace_back(tried.invitation, std::move(answer.error()));
        }
        ++run->next;
        deliver_next(work, run);
    });
}

// A delivery of the ready invitations, of one item only when `item` is given.
void start_delivery_of(const std::shared_ptr<const SpareKeyWork>& work,
                       const std::optional<vault::ItemId>& item) {
    if (!work->can_request || !work->can_request()) return;
    State* state = work->state ? work->state() : nullptr;
    if (state == nullptr) return;
    auto chosen = invitations_to_deliver(*state);
    if (item) std::erase_if(chosen, [&](const sync::CheckedInvitation& i) { return i.item != item->bytes; });
    // One delivery at a time: a call during a running one is dropped, not queued, and its
    // invitations wait for a later start.
    if (chosen.empty() || state->delivery_running) return;
    // Set before the run starts, because a run may finish before the call below returns, and
    // finishing clears it.
    state->delivery_running = true;
    if (work->notify) work->notify();
    run_spare_key_delivery(work, std::move(chosen));
}

}  // namespace

// Whether one failure is enough to give the invitation up. Only a server's refusal with one of
// these codes counts; with any other failure the invitation is given up once its tries reach
// `kDeliveryTries`.
bool gives_up_at_once(const RequestFailure& failure) {
    static constexpr std::array<std::string_view, 7> kCodes = {
        "keys_changed", "item_trashed", "forbidden",      "not_found",
        "not_joined",   "not_invited",  "invalid_grantee"};
    return failure.kind == RequestFailure::Kind::Server &&
           std::ranges::find(kCodes, failure.code) != kCodes.end();
}

std::vector<sync::CheckedInvitation> invitations_to_deliver(const State& state) {
    std::vector<sync::CheckedInvitation> out;
    if (!state.backup) return out;
    sync::InvitationCursor cursor{state.backup->invitations};
    while (auto next = sync::next_invitation_to_deliver(cursor, state.given_up))
        out.push_back(std::move(*next));
    return out;
}

// Ends the delivery in the state and books its failures. It has to run even with an empty list,
// since it is what clears `delivery_running`.
void count_delivery_failures(State& state,
                             const std::vector<std::pair<sync::IdBytes, RequestFailure>>& failures) {
    state.delivery_running = false;
    for (const auto& [id, failure] : failures) {
        std::uint8_t& tries = state.delivery_attempts[id];
        // A new entry starts at 0, so the first failure makes it 1. Stopping at 255 keeps the byte
        // from wrapping to 0, which would start the count over.
        if (tries < 255) ++tries;
        if (gives_up_at_once(failure) || tries >= kDeliveryTries) state.given_up.insert(id);
    }
}

// Takes the lists first, so that the delivery and the keeper fetch below both work from the new
// state. Those two start even when the lists brought no change, which gives invitations left over
// from an offline run another chance.
void apply_backup_lists(const std::shared_ptr<const SpareKeyWork>& work,
                        const std::optional<sync::Backup>& lists) {
    State* state = work->state ? work->state() : nullptr;
    if (state == nullptr) return;
    if (take_backup_lists(*state, lists) && work->notify) work->notify();
    start_spare_key_delivery(work);
    refresh_spare_key_keepers(work);
}

void start_spare_key_delivery(const std::shared_ptr<const SpareKeyWork>& work) {
    start_delivery_of(work, std::nullopt);
}

void deliver_spare_keys(const std::shared_ptr<const SpareKeyWork>& work, const vault::ItemId& item) {
    start_delivery_of(work, item);
}

// Remembers the generation before the first share, so that the end of the run can tell whether the
// state is still the one it began with. The caller has already set `delivery_running`.
void run_spare_key_delivery(const std::shared_ptr<const SpareKeyWork>& work,
                            std::vector<sync::CheckedInvitation> invitations) {
    auto run = std::make_shared<DeliveryRun>();
    if (const State* state = work->state ? work->state() : nullptr) run->started_in = state->generation;
    run->invitations = std::move(invitations);
    deliver_next(work, run);
}

}  // namespace kestrava::backup
