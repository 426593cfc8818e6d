// The fetcher's decisions, its fetch batches (a shared queue, workers and one collector) and
// the bookkeeping that tells its own writes from changes made by others.
#include "icons/icon_fetcher.hpp"

#include <algorithm>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::icons {

namespace {

void decrement(std::uint64_t& counter) {
    if (counter > 0) --counter;
}

// Site names are item text: each set's strings are zeroed before their nodes are freed.
void wipe_sites(std::set<std::string>& sites) {
    while (!sites.empty()) {
        auto node = sites.extract(sites.begin());
        vault::wipe_text(node.value());
    }
}

// Drops `site` from `sites`, its copy wiped.
void erase_site(std::set<std::string>& sites, const std::string& site) {
    if (auto node = sites.extract(site)) vault::wipe_text(node.value());
}

// Empties a map keyed by sites, each key wiped.
template <typename Value>
void wipe_site_keys(std::map<std::string, Value>& by_site) {
    while (!by_site.empty()) {
        auto node = by_site.extract(by_site.begin());
        vault::wipe_text(node.key());
    }
}

}  // namespace

// One fetch batch. The queue is shared by the workers; `inbox` is the channel to the collector,
// which reads it only while no store of its own is in flight.
struct Fetcher::Batch {
    VaultHandle vault;
    std::deque<std::string> queue;
    std::map<std::string, std::vector<vault::ItemId>> waiting_ids;
    std::set<std::string> waiting;
    std::vector<vault::SiteIcon> held;
    std::deque<Message> inbox;
    std::size_t senders = 0;  // workers still running
    std::uint64_t remaining = 0;
    std::chrono::steady_clock::time_point last_flush{};
    bool flushing = false;
    bool ended = false;
    std::size_t offline_streak = 0;  // answers in a row that found the network down
    bool stopped = false;            // the computer is offline: no further site is started

    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        for (auto& site : queue) vault::wipe_text(site);
        wipe_site_keys(waiting_ids);
        wipe_sites(waiting);
        for (auto& icon : held) vault::wipe_text(icon.site);
        for (auto& message : inbox) vault::wipe_text(message.site);
    }
};

std::shared_ptr<Fetcher> Fetcher::create(FetcherServices services) {
    return std::shared_ptr<Fetcher>(new Fetcher(std::move(services)));
}

bool Fetcher::still_open(const VaultHandle& vault) const {
    const VaultHandle open = services_.open_vault ? services_.open_vault() : nullptr;
    return open != nullptr && open == vault;
}

Fetcher::~Fetcher() {
    attempted_->clear();  // a look still under way may hold the set a little longer
}

void Fetcher::forget_attempted_site(const std::string& site) {
    attempted_->erase(site);
}

void Fetcher::icons_on_vault_change() {
    const VaultHandle open = services_.open_vault ? services_.open_vault() : nullptr;
    if (!open) {
        // Nothing that names an item's site outlives the lock: the next unlock tries them again.
        attempted_->clear();
        later_ = 0;
        if (writes_ > 0) {
            change_pending_ = true;
        } else {
            seen_revision_.reset();
        }
        return;
    }
    const std::uint64_t rev = services_.revision ? services_.revision() : 0;
    if (writes_ > 0) {
        change_pending_ = true;
        return;
    }
    if (seen_revision_ == rev) return;
    seen_revision_ = rev;
    start_icon_lookup();
}

void Fetcher::start_icon_lookup() {
    VaultHandle vault = services_.open_vault ? services_.open_vault() : nullptr;
    if (!vault) return;
    if (running_) {
        again_ = true;
        return;
    }
    running_ = true;
    publish_icon_progress();
    // The next chunk: what the batches under way have yet to answer counts against it, so that
    // looks during a batch never queue more than one chunk's worth of sites.
    const std::uint64_t unanswered = total_ > done_ ? total_ - done_ : 0;
    vault::icons::IconLook look;
    look.max_sites = unanswered < kLookSites ? kLookSites - std::size_t(unanswered) : 0;
    look.tried = [attempted = attempted_](std::string_view site) { return attempted->contains(site); };
    std::weak_ptr<Fetcher> self = weak_from_this();
    services_.find_missing_icons(vault, std::move(look),
                                 [self, vault](vault::db::VaultResult<vault::icons::IconPlan> plan) {
                                     if (auto fetcher = self.lock())
                                         fetcher->look_for_missing_icons(vault, std::move(plan));
                                 });
}

void Fetcher::look_for_missing_icons(const VaultHandle& vault,
                                     vault::db::VaultResult<vault::icons::IconPlan> plan) {
    bool again = again_;
    running_ = false;
    again_ = false;
    later_ = 0;
    if (!still_open(vault)) {
        // The vault was locked or another one opened: the look's result means nothing now.
    } else if (!plan) {
        if (services_.log)
            services_.log("kestrava: could not look for missing icons: " + plan.error().message());
    } else {
        if (!plan->updates.empty()) {
            ++copies_;
            ++writes_;
            std::weak_ptr<Fetcher> self = weak_from_this();
            services_.save_icon_updates(vault, std::move(plan->updates),
                                        [self, vault](vault::db::VaultResult<vault::icons::CounterPair> r) {
                                            if (auto fetcher = self.lock())
                                                fetcher->copy_site_icons(vault, std::move(r));
                                        });
        }
        std::vector<std::string> sites;
        // Offline, the sites wait for the pause to end: they are not marked as tried.
        if (!offline_pause()) {
            for (auto& site : plan->sites) {
                if (attempted_->insert(site)) sites.push_back(site);
            }
            if (plan->site_count > plan->sites.size()) later_ = plan->site_count - plan->sites.size();
        }
        for (auto& site : plan->sites) vault::wipe_text(site);
        if (!sites.empty()) {
            ++batches_;
            total_ += sites.size();
            publish_icon_progress();
            start_batch(vault, sites, std::move(plan->waiting));
        } else if (later_ > 0 && batches_ == 0) {
            again = true;  // the item form took this chunk's sites meanwhile: on to the next
        }
        for (auto& site : sites) vault::wipe_text(site);
    }
    if (plan) wipe_site_keys(plan->waiting);  // what no batch took
    if (again) start_icon_lookup();
    publish_icon_progress();
}

void Fetcher::copy_site_icons(const VaultHandle& vault,
                              vault::db::VaultResult<vault::icons::CounterPair> result) {
    std::optional<vault::icons::CounterPair> counters;
    if (result) {
        counters = *result;
    } else if (services_.log) {
        services_.log("kestrava: could not copy the sites' icons: " + result.error().message());
    }
    finish_icon_write(vault, counters);
    decrement(copies_);
    publish_icon_progress();
}

void Fetcher::finish_icon_write(const VaultHandle& vault, std::optional<vault::icons::CounterPair> counters) {
    const std::uint64_t writes_before = writes_;
    decrement(writes_);
    if (counters && still_open(vault) && (!seen_revision_ || *seen_revision_ == counters->before)) {
        seen_revision_ = counters->after;
    }
    if (writes_before >= 2) return;
    if (change_pending_) {
        change_pending_ = false;
        icons_on_vault_change();
    }
}

bool Fetcher::offline_pause() const {
    return offline_until_ && services_.now() < *offline_until_;
}

void Fetcher::publish_icon_progress() {
    const bool busy = running_ || batches_ > 0 || copies_ > 0;
    std::optional<IconProgressPair> value;
    if (busy) {
        value = IconProgressPair{done_, total_ + later_};
    } else {
        done_ = 0;
        total_ = 0;
        later_ = 0;
    }
    if (value == progress_) return;
    // Becoming busy or idle shows at once; the counts in between at most every kProgressEvery, so
    // that thousands of answers do not each notify every observer of the globals.
    const auto now = services_.now();
    const bool edge = value.has_value() != progress_.has_value();
    if (edge || !services_.after || !progress_at_ || now - *progress_at_ >= kProgressEvery) {
        progress_ = value;
        progress_at_ = now;
        if (services_.progress_changed) services_.progress_changed(value);
        return;
    }
    if (progress_timer_) return;
    progress_timer_ = true;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kProgressEvery - (now - *progress_at_));
    services_.after(wait, [self = weak_from_this()] {
        auto fetcher = self.lock();
        if (!fetcher) return;
        fetcher->progress_timer_ = false;
        fetcher->publish_icon_progress();
    });
}

void Fetcher::start_batch(const VaultHandle& vault, const std::vector<std::string>& sites,
                          std::map<std::string, std::vector<vault::ItemId>> waiting) {
    auto batch = std::make_shared<Batch>();
    batch->vault = vault;
    batch->queue.assign(sites.begin(), sites.end());
    batch->waiting_ids = std::move(waiting);
    batch->waiting.insert(sites.begin(), sites.end());
    batch->remaining = sites.size();
    batch->last_flush = services_.now();
    const std::size_t workers = std::min(sites.size(), kFetchWorkers);
    // Every sender exists before the first one runs, so an early finish cannot close the channel.
    batch->senders = workers;
    for (std::size_t i = 0; i < workers; ++i) fetch_worker(batch);
}

void Fetcher::fetch_worker(const std::shared_ptr<Batch>& batch) {
    if (!still_open(batch->vault) || batch->stopped || batch->queue.empty()) {
        --batch->senders;
        collect_fetched_icons(batch);
        return;
    }
    // A moved short string keeps its characters in place: each source is wiped as it goes.
    std::string site = std::move(batch->queue.front());
    vault::wipe_text(batch->queue.front());
    batch->queue.pop_front();
    std::weak_ptr<Fetcher> self = weak_from_this();
    std::string fetched = site;  // the fetch's own copy, moved into it
    services_.fetch(std::move(fetched), [self, batch, site = std::move(site)](SiteFetch answer) mutable {
        auto fetcher = self.lock();
        if (!fetcher) {
            vault::wipe_text(site);
            return;
        }
        batch->inbox.push_back(Message{std::move(site), std::move(answer)});
        vault::wipe_text(site);
        fetcher->collect_fetched_icons(batch);
        fetcher->fetch_worker(batch);
    });
}

void Fetcher::collect_fetched_icons(const std::shared_ptr<Batch>& batch) {
    while (!batch->flushing && !batch->inbox.empty()) {
        Message message = std::move(batch->inbox.front());
        vault::wipe_text(batch->inbox.front().site);
        batch->inbox.pop_front();
        decrement(batch->remaining);
        ++done_;
        publish_icon_progress();
        if (message.answer.icon) {
            batch->held.push_back(std::move(*message.answer.icon));
        } else if (!message.answer.offline) {
            erase_site(batch->waiting, message.site);
        }
        // A site that met the network down stays unsettled: tried again if the batch stops.
        batch->offline_streak = message.answer.offline ? batch->offline_streak + 1 : 0;
        vault::wipe_text(message.site);
        if (batch->offline_streak >= kOfflineAnswers && !batch->stopped) stop_offline(batch);
        const bool old_enough =
            !batch->held.empty() && std::chrono::duration_cast<std::chrono::seconds>(
                                        services_.now() - batch->last_flush) > kFlushAfter;
        if (batch->held.size() >= kFlushCount || old_enough) {
            batch->flushing = true;
            std::weak_ptr<Fetcher> self = weak_from_this();
            keep_site_icons(batch, std::exchange(batch->held, {}),
                            [self, batch](std::vector<std::string> stored) {
                                auto fetcher = self.lock();
                                if (!fetcher) return;
                                for (const auto& site : stored) erase_site(batch->waiting, site);
                                batch->last_flush = fetcher->services_.now();
                                batch->flushing = false;
                                fetcher->collect_fetched_icons(batch);
                            });
        }
    }
    if (batch->flushing || !batch->inbox.empty() || batch->senders > 0 || batch->ended) return;
    // The channel is closed: a last flush of whatever is held, then the batch ends.
    batch->ended = true;
    if (batch->held.empty()) {
        end_batch(batch);
        return;
    }
    batch->flushing = true;
    std::weak_ptr<Fetcher> self = weak_from_this();
    keep_site_icons(batch, std::exchange(batch->held, {}), [self, batch](std::vector<std::string> stored) {
        auto fetcher = self.lock();
        if (!fetcher) return;
        for (const auto& site : stored) erase_site(batch->waiting, site);
        batch->flushing = false;
        fetcher->end_batch(batch);
    });
}

void Fetcher::keep_site_icons(const std::shared_ptr<Batch>& batch, std::vector<vault::SiteIcon> icons,
                              Done<std::vector<std::string>> stored) {
    if (icons.empty() || !still_open(batch->vault)) {
        stored({});
        return;
    }
    std::vector<vault::ItemId> ids;
    for (const auto& icon : icons) {
        if (auto it = batch->waiting_ids.find(icon.site); it != batch->waiting_ids.end()) {
            ids.insert(ids.end(), it->second.begin(), it->second.end());
        }
    }
    ++writes_;
    std::weak_ptr<Fetcher> self = weak_from_this();
    services_.store_site_icons(
        batch->vault, std::move(icons), std::move(ids),
        [self, vault = batch->vault,
         stored = std::move(stored)](vault::db::VaultResult<vault::icons::StoredIcons> r) {
            auto fetcher = self.lock();
            if (!fetcher) return;
            std::vector<std::string> sites;
            std::optional<vault::icons::CounterPair> counters;
            if (r) {
                sites = std::move(r->sites);
                counters = r->counters;
            } else if (fetcher->services_.log) {
                fetcher->services_.log("kestrava: could not keep the sites' icons: " + r.error().message());
            }
            fetcher->finish_icon_write(vault, counters);
            stored(std::move(sites));
        });
}

void Fetcher::stop_offline(const std::shared_ptr<Batch>& batch) {
    batch->stopped = true;
    batch->queue.clear();
    const bool pausing = offline_pause();
    offline_until_ = services_.now() + kOfflinePause;
    if (!pausing) retry_after_pause();
}

void Fetcher::retry_after_pause() {
    if (!services_.after || !offline_until_) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*offline_until_ - services_.now());
    services_.after(std::max(wait, std::chrono::milliseconds(1)), [self = weak_from_this()] {
        auto fetcher = self.lock();
        if (!fetcher) return;
        if (fetcher->offline_pause()) {
            fetcher->retry_after_pause();  // a later stop made the pause longer
        } else {
            fetcher->start_icon_lookup();
        }
    });
}

void Fetcher::end_batch(const std::shared_ptr<Batch>& batch) {
    // Sites left unsettled by a lock or by the network going away are tried again later.
    if (!still_open(batch->vault) || batch->stopped) {
        for (const auto& site : batch->waiting) attempted_->erase(site);
    }
    // The sites it will not answer leave the count first, so that the next look may plan them.
    decrement(batches_);
    total_ = total_ >= batch->remaining ? total_ - batch->remaining : 0;
    start_icon_lookup();
    publish_icon_progress();
}

}  // namespace kestrava::icons
