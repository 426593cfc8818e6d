// Bringing a finished per-site fetch back to the item form that asked for it. Main thread.
#pragma once

#include <QFuture>
#include <QObject>

#include <functional>
#include <optional>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::icons {

// Takes the fetch's icon once it is done and hands it to `answer` on the main thread, only
// while `context` (the asking form's owner) lives; a failed or cancelled fetch hands none. The
// form's answer compares the icon's site with its current one and redraws.
void show_fetched_icon(QFuture<std::optional<vault::SiteIcon>> fetch, QObject* context,
                       std::function<void(std::optional<vault::SiteIcon>)> answer);

}  // namespace kestrava::icons
