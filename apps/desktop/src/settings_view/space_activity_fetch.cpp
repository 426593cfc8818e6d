// Loading the activity log through the account layer.
#include "settings_view/space_activity_fetch.hpp"

#include <QPointer>

#include "space_calls/space_activity.hpp"

namespace kestrava::settings_view {

// Copies the tab's request field by field into the sync layer's query; the cursor passes through
// unchanged.
sync::ActivityQuery activity_query_of(const settings::activity::ActivityRequest& request) {
    sync::ActivityQuery query;
    query.space_id = request.space;
    query.actor = request.actor;
    query.category = request.category;
    query.cursor = request.cursor;
    return query;
}

// Fills `vault_open` and `fetch` and leaves `changed` empty, since SpaceActivityView sets that
// itself.
settings::activity::ActivityHooks account_activity_hooks(QObject* context, space_calls::SpaceTarget target) {
    settings::activity::ActivityHooks hooks;
    // A target without a vault counts as closed.
    hooks.vault_open = [vault = target.vault] { return vault && vault->holds_unlocked(); };
    hooks.fetch = [context = QPointer<QObject>(context), target](settings::activity::ActivityRequest request,
                                                                 settings::activity::ActivityArrival arrive) {
        // `context` is tracked weakly: once it is destroyed, a fetch starts no read and `arrive`
        // is not called.
        if (!context) return;
        space_calls::read_space_activity(
            context, target, activity_query_of(request),
            [arrive = std::move(arrive)](account::CallResult<space_calls::ActivityPageRead> r) {
                arrive(std::move(r));
            });
    };
    return hooks;
}

}  // namespace kestrava::settings_view
