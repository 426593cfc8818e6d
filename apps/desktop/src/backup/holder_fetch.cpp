// Fetching who holds a spare key.
#include "backup/spare_key_work.hpp"
#include "backup/spare_keys.hpp"

namespace kestrava::backup {

// Picks the keys whose holders are unknown or out of date, leaving out those already being
// fetched. A record made at count 2 is fetched again when the key says 3. Without a record, an own
// key with count 1 is skipped, as it has no other holder to show.
std::vector<vault::ItemId> keepers_to_fetch(const State& state) {
    std::vector<vault::ItemId> out;
    for (const SpareKey& key : state.spare_keys) {
        if (state.keepers_loading.contains(key.item)) continue;
        if (const auto record = state.keeper_records.find(key.item); record != state.keeper_records.end()) {
            if (record->second.access_count != key.access_count) out.push_back(key.item);
        } else if (!key.mine || key.access_count > 1) {
            out.push_back(key.item);
        }
    }
    return out;
}

void refresh_spare_key_keepers(const std::shared_ptr<const SpareKeyWork>& work) {
    const State* state = work->state ? work->state() : nullptr;
    if (state == nullptr) return;
    // The list is a separate copy, so the fetches may change `keepers_loading` while the loop
    // runs.
    for (const auto& item : keepers_to_fetch(*state)) fetch_spare_key_holders(work, item);
}

void fetch_spare_key_holders(const std::shared_ptr<const SpareKeyWork>& work, const vault::ItemId& item) {
    if (!work->can_request || !work->can_request() || !work->load_holders) return;
    State* state = work->state ? work->state() : nullptr;
    // The insert is both the mark and the test: a second fetch of the same item stops here until
    // the first is answered.
    if (state == nullptr || !state->keepers_loading.insert(item).second) return;
    if (work->notify) work->notify();
    work->load_holders(item, [work, item, started_in = state->generation](AccessAnswer answer) {
        // Read when the answer arrives, not when it was asked for; the record keeps it, and
        // `keepers_to_fetch` compares it later.
        const std::uint32_t count = work->access_count ? work->access_count(item) : 1;
        State* now = work->state ? work->state() : nullptr;
        // A sign-in meanwhile replaced the state: the answer belongs to another account.
        if (now == nullptr || now->generation != started_in) return;
        now->keepers_loading.erase(item);
        if (answer) {
            record_item_keepers(*now, item, *answer, count);
        } else if (answer.error().kind != RequestFailure::Kind::Offline) {
            if (work->error_line)
                work->error_line("kestrava: could not read who keeps a code: " + answer.error().text);
            // An empty record with the current count stops further refreshes from asking again
            // until the count changes. Offline writes no record, so the next refresh asks again.
            now->keeper_records.insert_or_assign(item, KeeperRecord{std::nullopt, {}, count});
        }
        if (work->notify) work->notify();
        if (work->load_spare_keys) work->load_spare_keys();
    });
}

}  // namespace kestrava::backup
