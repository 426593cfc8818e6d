// A continuation on the context's thread; a failed fetch ends in the failure handler.
#include "icons/show_fetched_icon.hpp"

namespace kestrava::icons {

void show_fetched_icon(QFuture<std::optional<vault::SiteIcon>> fetch, QObject* context,
                       std::function<void(std::optional<vault::SiteIcon>)> answer) {
    auto shared = std::make_shared<std::function<void(std::optional<vault::SiteIcon>)>>(std::move(answer));
    fetch.then(context, [shared](std::optional<vault::SiteIcon> icon) { (*shared)(std::move(icon)); })
        .onFailed(context, [shared] { (*shared)(std::nullopt); });
}

}  // namespace kestrava::icons
