// Bringing a finished per-site fetch back to the item form that asked for it.
#include "icons/show_fetched_icon.hpp"

#include <QFutureWatcher>

namespace kestrava::icons {

void show_fetched_icon(QFuture<std::optional<vault::SiteIcon>> fetch, QObject* context,
                       std::function<void(std::optional<vault::SiteIcon>)> answer) {
    // A watcher owned by the context, not `then(context, …)`: Qt 6.4 asserts that a context
    // given to `then` still lives when the fetch ends, and the form may be gone by then.
    auto* watcher = new QFutureWatcher<std::optional<vault::SiteIcon>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, answer = std::move(answer)] {
        std::optional<vault::SiteIcon> icon;
        const QFuture<std::optional<vault::SiteIcon>> done = watcher->future();
        if (!done.isCanceled() && done.resultCount() > 0) {
            try {
                icon = done.result();
            } catch (...) {
                icon.reset();  // a failed fetch gives no icon
            }
        }
        watcher->deleteLater();
        answer(std::move(icon));
    });
    watcher->setFuture(std::move(fetch));
}

}  // namespace kestrava::icons
