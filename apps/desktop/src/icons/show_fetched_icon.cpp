// Bringing a finished per-site fetch back to the one that asked for it.
#include "icons/show_fetched_icon.hpp"

#include <QFutureWatcher>

namespace kestrava::icons {

void show_fetched_icon(QFuture<SiteFetch> fetch, QObject* context, std::function<void(SiteFetch)> answer) {
    // A watcher owned by the context, not `then(context, …)`: Qt 6.4 asserts that a context
    // given to `then` still lives when the fetch ends, and the form may be gone by then.
    auto* watcher = new QFutureWatcher<SiteFetch>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, answer = std::move(answer)] {
        SiteFetch result;
        QFuture<SiteFetch> done = watcher->future();
        if (!done.isCanceled() && done.resultCount() > 0) {
            try {
                // Taken, not copied: an icon names its site, which a copy left behind would keep.
                result = done.takeResult();
            } catch (...) {
                result = SiteFetch{};  // a failed fetch gives no icon
            }
        }
        watcher->deleteLater();
        answer(std::move(result));
    });
    watcher->setFuture(std::move(fetch));
}

}  // namespace kestrava::icons
