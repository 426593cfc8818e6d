// Bringing a finished per-site fetch back to the one that asked for it. Main thread.
#pragma once

#include <QFuture>
#include <QObject>
#include <functional>

#include "icons/fetch_site_icon.hpp"

namespace kestrava::icons {

// Takes the fetch's result once it is done and hands it to `answer` on the main thread, only
// while `context` (the asker's owner) lives; a failed or cancelled fetch hands no icon. The
// form's answer compares the icon's site with its current one and redraws.
void show_fetched_icon(QFuture<SiteFetch> fetch, QObject* context, std::function<void(SiteFetch)> answer);

}  // namespace kestrava::icons
