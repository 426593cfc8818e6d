// The background icon fetcher: after every change of the open vault that it did not make
// itself, it looks for logins whose icon is missing or stale, copies icons other logins carry,
// fetches the sites nobody has an icon for (at most 16 at a time per batch) and stores what comes
// back in groups. Qt-free: the vault jobs, the per-site fetch and the clock come in through
// `FetcherServices`, whose completions must arrive on the main thread. All state lives on the
// main thread; no lock is held here (the jobs take the vault's lock for their own work).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "icons/attempted_sites.hpp"
#include "icons/site_fetch_result.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/icons/icon_cache.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::icons {

// How many sites one batch fetches at once.
inline constexpr std::size_t kFetchWorkers = 16;
// Fetched icons are stored once this many are held, or when the last store is old enough.
inline constexpr std::size_t kFlushCount = 48;
inline constexpr std::chrono::seconds kFlushAfter{2};  // whole seconds that must have passed
// This many answers in a row that found the network down stop a batch: the computer is offline,
// and walking every site would only fail the same way.
inline constexpr std::size_t kOfflineAnswers = 4;
// After such a stop no site is fetched for this long; then the fetcher looks again by itself.
inline constexpr std::chrono::minutes kOfflinePause{5};
// A look plans at most this many sites, less those its batches still have to answer; a batch's
// end asks for the next. A vault of a hundred thousand sites is fetched a chunk at a time, and
// nothing holds all its sites at once, online or off.
inline constexpr std::size_t kLookSites = 256;
// The progress between its first and last value is published at most this often.
inline constexpr std::chrono::milliseconds kProgressEvery{250};

// Sites answered and sites queued while the fetcher works; none while it is idle.
using IconProgressPair = std::pair<std::uint64_t, std::uint64_t>;

using VaultHandle = std::shared_ptr<vault::db::SharedVault>;

template <typename T>
using Done = std::function<void(T)>;

// What the fetcher reaches outside. Each asynchronous service calls its completion exactly once,
// later, on the main thread; a fetch that fails or is cancelled answers no icon. `after`, when
// given, runs its function once on the main thread after the delay (without it, progress is
// published at every change and an offline pause ends only with the next look asked for).
struct FetcherServices {
    std::function<VaultHandle()> open_vault;  // the session's open vault; null while locked
    std::function<std::uint64_t()> revision;  // the session's published revision
    std::function<void(VaultHandle, vault::icons::IconLook,
                       Done<vault::db::VaultResult<vault::icons::IconPlan>>)>
        find_missing_icons;
    std::function<void(VaultHandle, std::vector<vault::Item>,
                       Done<vault::db::VaultResult<vault::icons::CounterPair>>)>
        save_icon_updates;
    std::function<void(VaultHandle, std::vector<vault::SiteIcon>, std::vector<vault::ItemId>,
                       Done<vault::db::VaultResult<vault::icons::StoredIcons>>)>
        store_site_icons;
    std::function<void(std::string, Done<SiteFetch>)> fetch;  // one site, unlocked
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    std::function<void(std::string_view)> log;                              // one line for standard error
    std::function<void(std::optional<IconProgressPair>)> progress_changed;  // only on a change
};

class Fetcher : public std::enable_shared_from_this<Fetcher> {
  public:
    [[nodiscard]] static std::shared_ptr<Fetcher> create(FetcherServices services);
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // The session's observer: looks again when the revision moved for a reason other than the
    // fetcher's own writes; remembers changes that arrive while a write is in flight. Locked,
    // it wipes the attempted sites.
    void icons_on_vault_change();
    // Asks for a look; a request during a look gives exactly one more look after it.
    void start_icon_lookup();

    // Sites handed to a fetch since the vault was last unlocked (the lock wipes them all).
    // Removing one makes the next look fetch it again; adding one keeps the looks from fetching it.
    void forget_attempted_site(const std::string& site);
    void add_attempted_site(const std::string& site) { attempted_->insert(site); }
    [[nodiscard]] bool attempted(const std::string& site) const { return attempted_->contains(site); }

    [[nodiscard]] std::optional<IconProgressPair> progress() const { return progress_; }
    // Whether a batch found the computer offline less than the pause ago: no site is fetched.
    [[nodiscard]] bool offline_pause() const;
    [[nodiscard]] std::optional<std::uint64_t> seen_revision() const { return seen_revision_; }
    [[nodiscard]] bool running() const { return running_; }

  private:
    struct Batch;
    struct Message {
        std::string site;
        SiteFetch answer;
    };

    explicit Fetcher(FetcherServices services) : services_(std::move(services)) {}

    bool still_open(const VaultHandle& vault) const;
    void publish_icon_progress();
    void look_for_missing_icons(const VaultHandle& vault,
                                vault::db::VaultResult<vault::icons::IconPlan> plan);
    void copy_site_icons(const VaultHandle& vault, vault::db::VaultResult<vault::icons::CounterPair> result);
    void finish_icon_write(const VaultHandle& vault, std::optional<vault::icons::CounterPair> counters);
    void start_batch(const VaultHandle& vault, const std::vector<std::string>& sites,
                     std::map<std::string, std::vector<vault::ItemId>> waiting);
    void fetch_worker(const std::shared_ptr<Batch>& batch);
    void collect_fetched_icons(const std::shared_ptr<Batch>& batch);
    void keep_site_icons(const std::shared_ptr<Batch>& batch, std::vector<vault::SiteIcon> icons,
                         Done<std::vector<std::string>> stored);
    void end_batch(const std::shared_ptr<Batch>& batch);
    void stop_offline(const std::shared_ptr<Batch>& batch);
    void retry_after_pause();

    FetcherServices services_;
    std::optional<std::uint64_t> seen_revision_;
    std::shared_ptr<AttemptedSites> attempted_ = std::make_shared<AttemptedSites>();  // read by the look
    std::uint64_t writes_ = 0;
    std::uint64_t batches_ = 0;
    std::uint64_t copies_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t later_ = 0;  // sites the last look counted past its chunk: part of the total shown
    bool change_pending_ = false;
    bool running_ = false;
    bool again_ = false;
    std::optional<IconProgressPair> progress_;
    std::optional<std::chrono::steady_clock::time_point> progress_at_;  // its last publication
    bool progress_timer_ = false;                                       // a later publication is due
    std::optional<std::chrono::steady_clock::time_point> offline_until_;
};

}  // namespace kestrava::icons
