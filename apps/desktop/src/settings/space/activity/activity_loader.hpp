// The Activity tab's log of the selected space, loaded a page at a time: the fields the tab draws
// from, the first-page and next-page loads and the arrival of their outcomes. Qt-free: the fetch,
// the vault check and the redraw come in as hooks; everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/space/activity/activity_sentence.hpp"
#include "space_calls/space_activity.hpp"

namespace kestrava::settings::activity {

using sync::IdBytes;

struct ActivityState {
    std::vector<space_calls::ActivityEvent> events;  // in the order the pages delivered them
    // Everyone the pages loaded for this space named, as their events kept them, each once in
    // the order met: the person filter still offers those who left. Kept across loads.
    std::vector<ActivityPerson> named;
    std::optional<std::string> cursor;  // the last page's `next`; none: no further page
    std::optional<std::string> kind;    // category filter
    std::optional<IdBytes> actor;       // filter on who acted
    bool loading = false;
    bool failed = false;
    bool loaded = false;  // an outcome arrived for this space
};

// What one load asks the service for.
struct ActivityRequest {
    IdBytes space{};
    std::optional<IdBytes> actor;
    std::optional<std::string> category;
    std::optional<std::string> cursor;  // none for a first page
    friend bool operator==(const ActivityRequest&, const ActivityRequest&) = default;
};
using ActivityOutcome = account::CallResult<space_calls::ActivityPageRead>;
using ActivityArrival = std::function<void(ActivityOutcome)>;

struct ActivityHooks {
    std::function<bool()> vault_open;
    // Starts the request; the arrival is called once, on the main thread, or never when the
    // window went away.
    std::function<void(ActivityRequest, ActivityArrival)> fetch;
    std::function<void()> changed;  // redraw
};

class ActivityLoader {
  public:
    explicit ActivityLoader(ActivityHooks hooks);
    ActivityLoader(const ActivityLoader&) = delete;
    ActivityLoader& operator=(const ActivityLoader&) = delete;

    // Resets every field, filters included; a load still running for the previous space is
    // then ignored when it ends.
    void select_space(std::optional<IdBytes> space);
    // The tab was chosen: the first page loads once per selected space.
    void open_tab();
    // Filters: set, then a first-page load. Chosen while a page loads, the filter is kept and a
    // first-page load with the current filters follows when that load ends, its page unused.
    void choose_actor(std::optional<IdBytes> actor);
    void choose_kind(std::optional<std::string> kind);
    // The page after the cursor, appended; ignored while a load runs or without a cursor.
    void load_more();

    const ActivityState& state() const { return state_; }
    const std::optional<IdBytes>& space() const { return space_; }

  private:
    void load_space_activity(bool more);
    void arrive(IdBytes space, std::uint64_t ticket, ActivityOutcome outcome);
    void notify() const;

    ActivityHooks hooks_;
    std::optional<IdBytes> space_;
    ActivityState state_;
    // The running load's number; arrivals of any other load are dropped.
    std::uint64_t ticket_ = 0;
    std::uint64_t issued_ = 0;
    bool refetch_ = false;
    std::shared_ptr<ActivityLoader*> self_ = std::make_shared<ActivityLoader*>(this);
};

}  // namespace kestrava::settings::activity
