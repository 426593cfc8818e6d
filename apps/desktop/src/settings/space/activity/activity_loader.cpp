// Loading the activity log's pages.
#include "settings/space/activity/activity_loader.hpp"

#include <algorithm>

namespace kestrava::settings::activity {

// Loads one space's activity log page by page, with at most one current load at a time. Selecting
// a space, opening the tab, choosing a filter and asking for more all lead to
// `load_space_activity`, except that selecting only resets. Each load takes a new ticket, and
// `arrive` accepts an outcome only when both space and ticket still match.
ActivityLoader::ActivityLoader(ActivityHooks hooks) : hooks_(std::move(hooks)) {}

void ActivityLoader::notify() const {
    if (hooks_.changed) hooks_.changed();
}

void ActivityLoader::select_space(std::optional<IdBytes> space) {
    space_ = space;
    state_ = ActivityState{};
    // No load has number 0, because `issued_` is incremented before use. `issued_` is not reset,
    // so an old arrival can't match even if the same space is selected again.
    ticket_ = 0;
    refetch_ = false;
    notify();
}

void ActivityLoader::open_tab() {
    // `loaded` is also set by a failed outcome, so reopening the tab does not retry.
    if (!state_.loaded) load_space_activity(false);
}

void ActivityLoader::choose_actor(std::optional<IdBytes> actor) {
    if (!space_) return;
    state_.actor = actor;
    if (state_.loading) {
        refetch_ = true;
        notify();
        return;
    }
    load_space_activity(false);
}

void ActivityLoader::choose_kind(std::optional<std::string> kind) {
    if (!space_) return;
    state_.kind = std::move(kind);
    if (state_.loading) {
        refetch_ = true;
        notify();
        return;
    }
    load_space_activity(false);
}

void ActivityLoader::load_more() {
    if (!state_.cursor) return;
    load_space_activity(true);
}

void ActivityLoader::load_space_activity(bool more) {
    if (!hooks_.vault_open || !hooks_.vault_open()) return;
    if (!space_ || state_.loading) return;
    // Copies the filters now; a filter chosen later reaches the service only through `refetch_`.
    ActivityRequest request{*space_, state_.actor, state_.kind, std::nullopt};
    if (more) {
        request.cursor = state_.cursor;
    } else {
        state_.events.clear();
        state_.cursor.reset();
    }
    state_.loading = true;
    state_.failed = false;
    ticket_ = ++issued_;
    notify();
    // The weak pointer expires with the loader, so a late answer does nothing.
    std::weak_ptr<ActivityLoader*> weak = self_;
    hooks_.fetch(std::move(request), [weak, space = *space_, ticket = ticket_](ActivityOutcome outcome) {
        if (auto self = weak.lock()) (*self)->arrive(space, ticket, std::move(outcome));
    });
}

void ActivityLoader::arrive(IdBytes space, std::uint64_t ticket, ActivityOutcome outcome) {
    if (!space_ || *space_ != space || ticket != ticket_) {
        notify();
        return;
    }
    ticket_ = 0;
    // Must be cleared before the reload below, which refuses to start while `loading` is set.
    state_.loading = false;
    state_.loaded = true;
    if (refetch_) {
        // The page answers filters no longer chosen: ask again with the current ones.
        refetch_ = false;
        load_space_activity(false);
        if (!state_.loading) {
            // No load could start (the vault was locked meanwhile): show nothing rather than
            // another filter's events.
            state_.events.clear();
            state_.cursor.reset();
            notify();
        }
        return;
    }
    if (!outcome) {
        // Events and cursor stay, so `load_more` can ask for the same page again.
        state_.failed = true;
    } else {
        for (auto& e : outcome->events) {
            for (auto& person : people_named_by(e)) {
                const bool known = std::any_of(state_.named.begin(), state_.named.end(),
                                               [&](const ActivityPerson& p) { return p.id == person.id; });
                if (!known) state_.named.push_back(std::move(person));
            }
            state_.events.push_back(std::move(e));
        }
        state_.cursor = std::move(outcome->next);
    }
    notify();
}

}  // namespace kestrava::settings::activity
