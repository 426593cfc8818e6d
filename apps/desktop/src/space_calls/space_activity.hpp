// One page of a space's activity log read for the Activity tab: the sync call run through the
// authorised wrapper on the "kestrava-api" pool, each entry's time read, and the titles of the
// items it names read from the vault right there, so that drawing never takes the vault's lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/spaces/activity.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::space_calls {

struct ActivityEvent {
    sync::ActivityEntry entry;
    std::optional<std::chrono::sys_seconds> at;  // none when "createdAt" is no RFC 3339 time
    // The named item's title, when the target is an item the vault holds outside the trash.
    std::optional<std::string> item_title;
    friend bool operator==(const ActivityEvent&, const ActivityEvent&) = default;
};

struct ActivityPageRead {
    std::vector<ActivityEvent> events;
    std::optional<std::string> next;
};

// The events of a page with their times and titles. Titles are read under one hold of the
// vault's lock; a locked or closed vault gives none. Blocking; any thread but the main.
[[nodiscard]] std::vector<ActivityEvent> activity_events_of(vault::db::SharedVault& vault,
                                                            std::vector<sync::ActivityEntry> entries);

// list_space_activity with `query`, then activity_events_of. Main thread.
void read_space_activity(QObject* context, SpaceTarget target, sync::ActivityQuery query,
                         SpaceDone<ActivityPageRead> done);

}  // namespace kestrava::space_calls
