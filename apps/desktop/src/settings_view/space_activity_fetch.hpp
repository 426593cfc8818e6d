// The Activity tab's loader wired to the account layer: the vault check on the session's open
// vault and each load as one read of the log on the "kestrava-api" pool, its outcome handed back
// on the main thread while `context` exists. Main thread.
#pragma once

#include <QObject>

#include "settings/space/activity/activity_loader.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::settings_view {

// The query of one load: the filters and the cursor; never a target or a time range.
[[nodiscard]] sync::ActivityQuery activity_query_of(const settings::activity::ActivityRequest& request);

[[nodiscard]] settings::activity::ActivityHooks account_activity_hooks(QObject* context,
                                                                       space_calls::SpaceTarget target);

}  // namespace kestrava::settings_view
