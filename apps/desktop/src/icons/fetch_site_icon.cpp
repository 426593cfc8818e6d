// The accepted body is normalised once: the scan's acceptor keeps the result it made.
#include "icons/fetch_site_icon.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QtConcurrent>
#include <limits>

#include "icons/normalize_icon.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "site_fetch/scan_site_icons.hpp"

namespace kestrava::icons {

namespace {

constexpr int kFetchThreads = 16;
// Above the default of everything else: what waits for nobody gives way to everything else.
constexpr int kFetchNice = 10;

void lower_this_thread() {
    thread_local const bool lowered = [] {
        prctl(PR_SET_NAME, "kestrava-icons", 0, 0, 0);
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kFetchNice);
        return true;
    }();
    (void)lowered;
}

// The site a queued fetch carries is an item's: wiped when the task goes, run or not.
struct QueuedSite {
    std::string text;
    explicit QueuedSite(std::string site) : text(std::move(site)) {}
    QueuedSite(const QueuedSite&) = default;
    QueuedSite(QueuedSite&&) noexcept = default;
    QueuedSite& operator=(const QueuedSite&) = delete;
    QueuedSite& operator=(QueuedSite&&) = delete;
    ~QueuedSite() { vault::wipe_text(text); }
};

}  // namespace

std::int64_t epoch_ms(std::chrono::system_clock::time_point t) noexcept {
    const auto since = t.time_since_epoch();
    if (since.count() < 0) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::duration<long double, std::milli>>(since).count();
    if (ms >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

SiteFetch fetch_site_icon(std::string_view site, const site_fetch::SiteHttpClient& client,
                          std::chrono::system_clock::time_point now) {
    std::optional<NormalizedIcon> kept;
    site_fetch::SiteSession session(client);
    auto scanned = site_fetch::scan_site_icons(
        site, session, [&](std::span<const std::uint8_t> body, const std::optional<std::string>& type) {
            kept = normalize_icon(body, type ? std::optional<std::string_view>(*type) : std::nullopt);
            return kept.has_value();
        });
    if (!scanned || !kept)
        return SiteFetch{std::nullopt, session.network_down() && !session.network_reached()};
    vault::SiteIcon icon;
    icon.site = std::string(site);
    icon.media_type = kept->media_type;
    icon.data = std::move(kept->data);
    icon.name = std::move(scanned->name);
    icon.fetched_at = epoch_ms(now);
    icon.tile = kIconTile;
    return SiteFetch{std::move(icon), false};
}

QThreadPool& site_fetch_pool() {
    static QThreadPool pool;
    static const bool made = [] {
        pool.setObjectName("kestrava-icons");
        pool.setMaxThreadCount(kFetchThreads);
        return true;
    }();
    (void)made;
    return pool;
}

QFuture<SiteFetch> start_site_icon_fetch(std::string site,
                                         std::shared_ptr<const site_fetch::SiteHttpClient> client,
                                         bool first) {
    return QtConcurrent::task([site = QueuedSite(std::move(site)), client = std::move(client)] {
               lower_this_thread();
               SiteFetch fetched = fetch_site_icon(site.text, *client, std::chrono::system_clock::now());
               // The site's URLs went through this thread's stack and vector registers, which an
               // idle thread of the pool keeps.
               site_fetch::wipe_stack_below();
               vault::wipe_vector_registers();
               return fetched;
           })
        .onThreadPool(site_fetch_pool())
        .withPriority(first ? 1 : 0)
        .spawn();
}

}  // namespace kestrava::icons
