// Reading an activity page with its times and item titles.
#include "space_calls/space_activity.hpp"

#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "profile/account_stores.hpp"

namespace kestrava::space_calls {

// Turns one page of activity entries into events in two passes: the first moves each entry into
// its event and reads its time, the second adds item titles with the vault unlocked.
// read_space_activity fetches the page and runs this inside the same request, so done receives
// finished events. Order and number of the entries are kept, since an event without a time or
// title still goes out.
std::vector<ActivityEvent> activity_events_of(vault::db::SharedVault& vault,
                                              std::vector<sync::ActivityEntry> entries) {
    std::vector<ActivityEvent> out;
    out.reserve(entries.size());
    for (auto& e : entries) {
        ActivityEvent event{std::move(e), std::nullopt, std::nullopt};
        // Read from event.entry, because e has just been moved from.
        event.at = profile::stores::parse_rfc3339(event.entry.created_at);
        out.push_back(std::move(event));
    }
    (void)vault.with_unlocked([&](vault::db::OpenVault& open) -> vault::db::VaultResult<void> {
        for (auto& event : out) {
            const auto& target = event.entry.target;
            if (!target || target->target_type != "item") continue;
            auto id = vault::parse_item_id(target->target_id);
            // An id that does not parse costs only this event its title; the loop goes on with the
            // rest.
            if (!id) continue;
            auto item = vault::db::read_live_item(open, *id);
            // The title is copied into a string of its own, as the item it views is gone at the
            // end of this pass.
            if (item) event.item_title = std::string(item->title.view());
        }
        return {};
    });
    return out;
}

void read_space_activity(QObject* context, SpaceTarget target, sync::ActivityQuery query,
                         SpaceDone<ActivityPageRead> done) {
    run_space_request<ActivityPageRead>(
        context, std::move(target), std::move(query),
        [](const sync::SpaceCall& call, const sync::SyncPass&,
           const sync::ActivityQuery& q) -> sync::SyncResult<ActivityPageRead> {
            auto page = sync::list_space_activity(call.client, call.token, q);
            // A failed fetch is passed on before the vault is touched.
            if (!page) return std::unexpected(std::move(page.error()));
            return ActivityPageRead{activity_events_of(call.vault, std::move(page->entries)),
                                    std::move(page->next)};
        },
        std::move(done));
}

}  // namespace kestrava::space_calls
