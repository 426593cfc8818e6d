// The change pages and the full listing.
#include "kestrava/sync/engine/pull.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/engine/circle_cache.hpp"
#include "kestrava/sync/engine/item_entries.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/engine/refused_items.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "write_scope.hpp"

namespace kestrava::sync {

namespace {

using vault::db::OpenVault;
using vault::db::SharedVault;

std::unexpected<SyncError> pull_vault_failure(VaultError e) {
    return std::unexpected(SyncError::vault(std::move(e)));
}

std::unexpected<SyncError> pull_db_failure(const vault::db::SqliteError& e) {
    return pull_vault_failure(vault::db::db_error(e));
}

// Runs `f(OpenVault&)` (giving a SyncResult) under the lock, on a locked vault too: the pull
// writes only the server tables. Closed when no vault is held.
template <typename F>
auto with_held_vault(SharedVault& vault, F&& f) -> std::invoke_result_t<F, OpenVault&> {
    return vault.with_slot([&](std::optional<OpenVault>& slot) -> std::invoke_result_t<F, OpenVault&> {
        if (!slot) return std::unexpected(SyncError::closed());
        return f(*slot);
    });
}

template <typename T>
SyncResult<T> from_vault(vault::db::VaultResult<T> r) {
    if (!r) return pull_vault_failure(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

// The change-list texts that raise the report's flags; compared exactly.
void note_changes(const std::vector<std::string>& changed, SyncReport& report) {
    for (const auto& c : changed) {
        if (c == "device") report.devices_changed = true;
        if (c == "profile" || c == "account") report.account_changed = true;
        if (c == "invitations") report.invitations_changed = true;
        if (c == "spaces") report.members_changed = true;
    }
}

// One page's writes, under one hold of the lock and in one transaction: items, removals,
// records, people, cursor last. A failing step keeps the writes before it and the old cursor; a
// process killed inside the block loses the whole page, which the next pull asks for again.
// `resent` is set when the page brought again a version a page brought before.
SyncResult<void> store_page(OpenVault& v, const SyncJson& page, CheckedEntries checked, SyncReport& report,
                            const vault::ParallelRunner& runner, std::int64_t now_ms, bool& resent) {
    detail::KeptBatch batch(v.connection);
    // Refused entries are kept for later passes: the cursor moves past them with the page.
    std::vector<Refusal> refusals;
    if (auto staged =
            stage_pulled_items(v, page.items, std::move(checked), report, runner, &refusals, &resent);
        !staged)
        return staged;
    if (auto marked = mark_refusals(v, refusals, now_ms); !marked) return marked;
    for (const auto& id : page.removed)
        if (auto released = from_vault(vault::db::release_removed_item(v, vault::ItemId{id})); !released)
            return std::unexpected(std::move(released.error()));
    for (const auto& record : page.records)
        if (auto staged = stage_pulled_record(v, record); !staged) return staged;
    auto people = upsert_people(v, page.people);
    if (!people) return std::unexpected(std::move(people.error()));
    if (*people) report.people_changed = true;
    if (auto stored = from_vault(vault::db::set_sync_cursor(v, page.cursor)); !stored) return stored;
    if (auto done = batch.finish(); !done) return pull_db_failure(done.error());
    return {};
}

// The items a page opened ahead, left for the apply: the map's nodes move over whole, a later
// page's copy of an item taking an earlier one's place, so the hold neither copies nor allocates.
void hand_over_opened(OpenedItems& to, OpenedItems& from) {
    while (!from.empty()) {
        auto placed = to.insert(from.extract(from.begin()));
        if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
    }
}

bool names_an_item_twice(const std::vector<ItemJson>& items) {
    std::set<IdBytes> seen;
    for (const auto& item : items)
        if (!seen.insert(item.id).second) return true;
    return false;
}

// Whether the pages go on after `page`, asked for at `cursor`.
bool page_goes_on(const SyncJson& page, std::uint64_t cursor) {
    return page.more && page.cursor != cursor;
}

// At most this many pages read ahead are stored in one hold of the lock, so the window's reads
// never wait behind more than a few pages' writes.
constexpr std::size_t kPagesPerHold = 8;
// How long a block of pages waits for the rest of its pages before it is stored: each block
// costs a commit, which a busy disk makes the longest part of its hold, while the pages come
// one round trip after another.
constexpr std::chrono::milliseconds kBlockWait{60};

SyncResult<SyncJson> fetch_change_page(const PullContext& service, std::uint64_t cursor) {
    return request_json<SyncJson>(service.client, Method::Get, "v1/sync?cursor=" + std::to_string(cursor),
                                  service.token);
}

// A fetched page with its entries checked ahead, against the signer keys the vault held when
// the check began; the store checks again when they changed meanwhile.
struct FetchedPage {
    SyncResult<SyncJson> page;
    CheckedEntries checked;
};

// Pages read ahead of their store: one thread asks for each page as soon as the page before is
// read (its cursor is the next request's), another checks each read page's entries on the
// runner, so the requests, the reading and the checks of later pages go on while a page is
// stored. Pages come out in order. Reading ends after a failed answer, after the last page and
// after a page that does not move the cursor; at most kReadAhead pages wait for their store.
// Neither thread touches the vault. Destroying the feed stops it (an answer under way is read
// to its end first) and drops the pages not taken.
class PageFeed {
  public:
    // With `ring`, each checked page's items are opened with it too while `vault` holds an
    // unlocked vault.
    PageFeed(const PullContext& service, std::uint64_t cursor, SignerKeys signers, const SharedVault& vault,
             std::shared_ptr<const OwnedCircleKeys> ring)
        : service_(service),
          vault_(vault),
          signers_(std::make_shared<const SignerKeys>(std::move(signers))),
          ring_(std::move(ring)) {
        fetcher_ = std::thread([this, cursor] { fetch_pages(cursor); });
        checker_ = std::thread([this] { check_pages(); });
    }
    PageFeed(const PageFeed&) = delete;
    PageFeed& operator=(const PageFeed&) = delete;
    ~PageFeed() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        fetcher_.join();
        checker_.join();
    }

    // The next page, once read and checked. Called only after a page that moved the cursor and
    // has more, so reading did not end before it.
    FetchedPage next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return checked_ > 0 || (read_all_ && slots_.empty()); });
        if (slots_.empty()) return {std::unexpected(SyncError::invalid_response()), {}};
        FetchedPage out = std::move(slots_.front());
        slots_.pop_front();
        --checked_;
        changed_.notify_all();
        return out;
    }

    // The next page if it is read and checked by now, and was read whole; none otherwise (a
    // failed answer waits for next()).
    std::optional<FetchedPage> take_ready() {
        std::lock_guard lock(mutex_);
        if (checked_ == 0 || !slots_.front().page) return std::nullopt;
        FetchedPage out = std::move(slots_.front());
        slots_.pop_front();
        --checked_;
        changed_.notify_all();
        return out;
    }

    // Waits until `count` pages are read and checked, the reading has ended, or `longest` has
    // passed, whichever comes first.
    void wait_ready(std::size_t count, std::chrono::milliseconds longest) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, longest,
                          [&] { return checked_ >= count || (read_all_ && checked_ == slots_.size()); });
    }

    // The signer keys the vault holds now, for the pages checked from here on.
    void use_signers(SignerKeys signers) {
        auto keys = std::make_shared<const SignerKeys>(std::move(signers));
        std::lock_guard lock(mutex_);
        signers_ = std::move(keys);
    }

  private:
    // Several holds' worth: while the window or an apply holds the lock, the requests go on
    // (each page costs a round trip, and the next one's cursor is in it), and the next hold then
    // finds a full block read.
    static constexpr std::size_t kReadAhead = 4 * kPagesPerHold;

    void fetch_pages(std::uint64_t cursor) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || slots_.size() < kReadAhead; });
                if (stop_) break;
            }
            auto page = fetch_change_page(service_, cursor);
            const bool go_on = page && page->more && page->cursor != cursor;
            if (go_on) cursor = page->cursor;
            {
                std::lock_guard lock(mutex_);
                slots_.push_back({std::move(page), {}});
            }
            changed_.notify_all();
            if (!go_on) break;
        }
        {
            std::lock_guard lock(mutex_);
            read_all_ = true;
        }
        changed_.notify_all();
    }

    // Slots are checked in order; the one being checked is never taken or moved meanwhile (a
    // deque keeps its elements in place as others are added or taken from the front).
    void check_pages() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || checked_ < slots_.size() || read_all_; });
            if (stop_ || checked_ == slots_.size()) return;
            FetchedPage& slot = slots_[checked_];
            const auto signers = signers_;
            const auto ring = ring_;
            lock.unlock();
            if (slot.page) {
                slot.checked = check_pulled_items(slot.page->items, *signers, service_.runner);
                if (ring && vault_.holds_unlocked())
                    open_checked_items(slot.checked, ring->ring(), service_.runner);
            }
            lock.lock();
            ++checked_;
            changed_.notify_all();
        }
    }

    const PullContext& service_;
    const SharedVault& vault_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FetchedPage> slots_;  // read pages in order, the first `checked_` of them checked
    std::size_t checked_ = 0;
    bool read_all_ = false;
    bool stop_ = false;
    std::shared_ptr<const SignerKeys> signers_;
    std::shared_ptr<const OwnedCircleKeys> ring_;
    std::thread fetcher_;
    std::thread checker_;
};

SyncResult<std::vector<vault::ItemId>> server_item_ids(OpenVault& v) {
    auto stmt = v.connection.prepare("SELECT id FROM server_items");
    if (!stmt) return pull_db_failure(stmt.error());
    std::vector<vault::ItemId> out;
    for (;;) {
        auto step = stmt->step();
        if (!step) return pull_db_failure(step.error());
        if (!*step) return out;
        const auto blob = stmt->column_blob(0);
        vault::ItemId id;
        if (blob.size() != id.bytes.size())
            return pull_vault_failure(VaultError(VaultError::Kind::Corrupted));
        std::copy(blob.begin(), blob.end(), id.bytes.begin());
        out.push_back(id);
    }
}

// What the listing asks of the local rows: the items to fetch, in listing order, the versions it
// names above those held, and whether any record is newer than the stored one.
struct ListingNeeds {
    std::vector<IdBytes> fetch;
    AnnouncedVersions announced;
    bool records = false;
};

// Also drops the marks kept for a newer version than the one held where the listing names none.
SyncResult<ListingNeeds> compare_listing(OpenVault& v, const ManifestJson& listing,
                                         std::size_t refused_fetches) {
    ListingNeeds out;
    // Refused items are asked for on their own back-off; a listing asks for a few of them, within
    // what the pass's bound has left, so that a service naming thousands never gets a request each.
    auto refused = read_refused_items(v);
    if (!refused) return std::unexpected(std::move(refused.error()));
    // With as many ids marked as are kept, the ids past them that this device never held are
    // asked for within the same bound: they may be the rest of a flood that left no mark.
    auto unheld = count_unheld_refusals(v);
    if (!unheld) return std::unexpected(std::move(unheld.error()));
    const bool flooded = *unheld >= kMostUnheldRefusals;
    for (const auto& r : listing.records) {
        auto stored = from_vault(vault::db::read_server_record(v, r.name));
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!*stored || (*stored)->version < r.version) out.records = true;
    }
    for (const auto& item : listing.items) {
        auto stored = from_vault(vault::db::read_server_item(v, vault::ItemId{item.id}));
        if (!stored) return std::unexpected(std::move(stored.error()));
        const auto& row = *stored;
        const auto mark = refused->find(item.id);
        if (row && mark != refused->end() && mark->second != 0 && item.version <= row->version) {
            if (auto cleared = clear_item_refused(v, item.id); !cleared)
                return std::unexpected(cleared.error());
            refused->erase(mark);
        }
        if (!row || row->version < item.version ||
            row->trashed_at.has_value() != item.deleted_at.has_value()) {
            if (refused->contains(item.id) || (!row && flooded)) {
                if (refused_fetches == 0) continue;
                --refused_fetches;
            }
            out.fetch.push_back(item.id);
            if (row && row->version < item.version) out.announced.emplace(item.id, item.version);
        }
    }
    return out;
}

// Purges the server rows read before the listing was asked for that it does not name, then
// stores the records and the listing's cursor, all in one transaction (the cursor last).
SyncResult<void> finish_listing(OpenVault& v, const std::vector<vault::ItemId>& local_ids,
                                const ManifestJson& listing, const std::vector<RecordJson>& records) {
    detail::KeptBatch batch(v.connection);
    std::set<IdBytes> listed;
    for (const auto& item : listing.items) listed.insert(item.id);
    for (const auto& id : local_ids)
        if (!listed.contains(id.bytes))
            if (auto released = from_vault(vault::db::release_removed_item(v, id)); !released)
                return std::unexpected(std::move(released.error()));
    // An item the service does not list is not this account's: nothing asks for it again.
    if (auto cleared = clear_unlisted_refusals(v, listed); !cleared) return cleared;
    for (const auto& record : records)
        if (auto staged = stage_pulled_record(v, record); !staged) return staged;
    if (auto stored = from_vault(vault::db::set_sync_cursor(v, listing.cursor)); !stored) return stored;
    if (auto done = batch.finish(); !done) return pull_db_failure(done.error());
    return {};
}

}  // namespace

SyncResult<ItemJson> fetch_item(const ServiceClient& client, std::string_view token, const IdBytes& id) {
    auto answer = request_json<ItemResponse>(client, Method::Get, item_path(id), token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->item);
}

SyncResult<bool> sync_circles(SharedVault& vault, const PullContext& service,
                              const std::vector<SpaceJson>& spaces, const std::vector<GroupJson>& groups) {
    if (auto keys =
            fetch_user_keys(vault, service.client, service.token, collect_circle_signers(spaces, groups));
        !keys)
        return std::unexpected(std::move(keys.error()));
    return with_held_vault(vault, [&](OpenVault& v) { return store_circles(v, spaces, groups); });
}

SyncResult<bool> upsert_people(OpenVault& v, const std::vector<PersonJson>& people) {
    bool changed = false;
    for (const auto& p : people) {
        auto stmt = v.connection.cached(
            "INSERT INTO people (id, email, name, avatar_version) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (id) DO UPDATE SET email = excluded.email, name = excluded.name, "
            "avatar_version = excluded.avatar_version "
            "WHERE email IS NOT excluded.email OR name IS NOT excluded.name "
            "OR avatar_version IS NOT excluded.avatar_version");
        if (!stmt) return pull_db_failure(stmt.error());
        if (p.avatar_version && *p.avatar_version > static_cast<std::uint64_t>(INT64_MAX))
            return pull_vault_failure(VaultError(VaultError::Kind::Corrupted));
        if (auto b = stmt->bind_blob(1, p.id); !b) return pull_db_failure(b.error());
        if (auto b = stmt->bind_text(2, p.email); !b) return pull_db_failure(b.error());
        if (auto b = p.name ? stmt->bind_text(3, *p.name) : stmt->bind_null(3); !b)
            return pull_db_failure(b.error());
        if (auto b = p.avatar_version ? stmt->bind_int(4, static_cast<std::int64_t>(*p.avatar_version))
                                      : stmt->bind_null(4);
            !b)
            return pull_db_failure(b.error());
        if (auto done = stmt->run(); !done) return pull_db_failure(done.error());
        if (v.connection.changes() > 0) changed = true;
    }
    return changed;
}

SyncResult<std::optional<BackupJson>> read_listing(SharedVault& vault, const PullContext& service,
                                                   SyncReport& report, std::size_t refused_fetches);

SyncResult<std::optional<BackupJson>> pull_changes(SharedVault& vault, const PullContext& service,
                                                   SyncReport& report, bool full_listing,
                                                   std::size_t refused_fetches) {
    bool circles_changed = false;
    std::optional<BackupJson> backup;
    struct Start {
        std::uint64_t cursor = 0;
        SignerKeys signers;
        std::shared_ptr<const OwnedCircleKeys> ring;
    };
    auto start = with_held_vault(vault, [&](OpenVault& v) -> SyncResult<Start> {
        auto cursor = from_vault(vault::db::read_sync_cursor(v));
        if (!cursor) return std::unexpected(std::move(cursor.error()));
        auto signers = from_vault(load_contacts_by_id(v));
        if (!signers) return std::unexpected(std::move(signers.error()));
        // The keys the apply would open the items with, copied for the feed; the apply opens
        // what they do not.
        std::shared_ptr<const OwnedCircleKeys> ring;
        if (service.opened && v.is_unlocked())
            if (auto keys = load_space_keys(v)) ring = std::make_shared<const OwnedCircleKeys>(*keys);
        return Start{*cursor, std::move(*signers), std::move(ring)};
    });
    if (!start) return std::unexpected(std::move(start.error()));
    std::uint64_t cursor = start->cursor;
    // Later pages are asked for, read and checked while this one is stored; were a page to fail,
    // the pages read after it are dropped with the feed.
    PageFeed feed(service, cursor, std::move(start->signers), vault, std::move(start->ring));
    // A page taken from the feed to share a hold that it could not join.
    std::optional<FetchedPage> carried;
    bool first_block = true;
    for (;;) {
        FetchedPage fetched = carried ? std::move(*carried) : feed.next();
        // The first page is stored at once, so that its items show; later ones gather into blocks.
        if (fetched.page && page_goes_on(*fetched.page, cursor) && !first_block)
            feed.wait_ready(kPagesPerHold - 1, kBlockWait);
        first_block = false;
        carried.reset();
        if (!fetched.page) {
            auto& error = fetched.page.error();
            if (error.kind() != SyncError::Api || error.status() != 410)
                return std::unexpected(std::move(error));
            report.devices_changed = report.account_changed = report.invitations_changed = true;
            report.members_changed = true;
            return read_listing(vault, service, report, refused_fetches);
        }
        // What a page says beside its rows, taken as it is stored.
        const auto note_page = [&](const SyncJson& page) {
            note_changes(page.changed, report);
            // A page that names an item twice put one entry in another's place: what it left
            // out only the full listing shows.
            if (!full_listing && names_an_item_twice(page.items)) full_listing = true;
            report.recovery = page.recovery;
            backup = page.backup;
        };
        // The pages stored by this round, in order, and the failure that ended it.
        std::vector<SyncJson> stored_pages;
        std::optional<SyncError> failure;
        bool resent = false;
        // Most pages name only signers, circles and writers the vault already knows, and were
        // checked against the keys it holds: those that are read by now are stored in one hold
        // of the lock and one transaction, with nothing to ask the service first. Each hold is
        // one more wait behind the window's reads, and each commit one more wait for the disk.
        // A process killed inside the hold loses those pages, which the next pull asks for again.
        auto held = with_held_vault(vault, [&](OpenVault& v) -> SyncResult<void> {
            // As the asking for unknown signers would: their keys are only checked unlocked.
            if (!v.is_unlocked()) return pull_vault_failure(VaultError(VaultError::Kind::Locked));
            auto signers = from_vault(load_contacts_by_id(v));
            if (!signers) return std::unexpected(std::move(signers.error()));
            const auto known = [&](const std::set<IdBytes>& ids) {
                return std::ranges::all_of(ids,
                                           [&](const IdBytes& id) { return signers->signing.contains(id); });
            };
            detail::KeptBatch batch(v.connection);
            std::uint64_t at = cursor;
            std::optional<FetchedPage> extra;
            for (FetchedPage* next = &fetched; next != nullptr;) {
                SyncJson& page = *next->page;
                const auto groups = merge_group_lists(page.groups, page.everyone);
                if (next->checked.signers != *signers ||
                    !known(collect_circle_signers(page.spaces, groups)) ||
                    !known(collect_signer_ids(page.items)) ||
                    !items_with_unknown_writers(*signers, page.items).empty()) {
                    if (next != &fetched) carried = std::move(*next);
                    break;
                }
                note_page(page);
                auto circles = store_circles(v, page.spaces, groups);
                if (!circles) {
                    failure = std::move(circles.error());
                    break;
                }
                if (*circles) circles_changed = true;
                if (service.opened) hand_over_opened(*service.opened, next->checked.opened);
                auto stored = store_page(v, page, std::move(next->checked), report, service.runner,
                                         pass_now_ms(service.clock), resent);
                if (!stored) {
                    failure = std::move(stored.error());
                    break;
                }
                stored_pages.push_back(std::move(page));
                if (!page_goes_on(stored_pages.back(), at) || stored_pages.size() == kPagesPerHold) break;
                at = stored_pages.back().cursor;
                auto ready = feed.take_ready();
                if (!ready) break;
                extra = std::move(*ready);
                next = &*extra;
            }
            // The stored pages' own work in the same hold and commit, also before a failure.
            if (service.in_hold)
                for (const SyncJson& page : stored_pages)
                    if (auto done = service.in_hold(v, page); !done) {
                        if (!failure) failure = std::move(done.error());
                        break;
                    }
            // A commit that fails rolls the whole block back.
            if (auto done = batch.finish(); !done) {
                if (!failure) failure = pull_db_failure(done.error()).error();
                stored_pages.clear();
            }
            return {};
        });
        if (!held) return std::unexpected(std::move(held.error()));
        if (stored_pages.empty() && !failure) {
            // The page asks the service first: its circles' and items' signers, and the writers
            // of the account's own items it names.
            SyncJson& page = *fetched.page;
            note_page(page);
            const auto groups = merge_group_lists(page.groups, page.everyone);
            auto circles = sync_circles(vault, service, page.spaces, groups);
            if (!circles) return std::unexpected(std::move(circles.error()));
            if (*circles) circles_changed = true;
            std::set<IdBytes> first_seen;
            if (auto keys = fetch_user_keys(vault, service.client, service.token,
                                            collect_signer_ids(page.items), &first_seen);
                !keys)
                return std::unexpected(std::move(keys.error()));
            if (auto writers =
                    learn_item_writers(vault, service.client, service.token, page.items, first_seen);
                !writers)
                return std::unexpected(std::move(writers.error()));
            // Later pages are checked against the signers known now; a store checks again should
            // its own people add signers.
            if (page_goes_on(page, cursor)) {
                auto signers = with_held_vault(vault, [](OpenVault& v) -> SyncResult<SignerKeys> {
                    return from_vault(load_contacts_by_id(v));
                });
                if (!signers) return std::unexpected(std::move(signers.error()));
                // A page read ahead of the keys its people brought is checked again here, off
                // the lock, rather than by its store under it.
                if (fetched.checked.signers != *signers)
                    fetched.checked = check_pulled_items(page.items, *signers, service.runner);
                feed.use_signers(std::move(*signers));
            }
            auto stored = with_held_vault(vault, [&](OpenVault& v) -> SyncResult<void> {
                detail::KeptBatch batch(v.connection);
                if (service.opened) hand_over_opened(*service.opened, fetched.checked.opened);
                if (auto one = store_page(v, page, std::move(fetched.checked), report, service.runner,
                                          pass_now_ms(service.clock), resent);
                    !one)
                    return one;
                if (service.in_hold)
                    if (auto done = service.in_hold(v, page); !done) failure = std::move(done.error());
                if (auto done = batch.finish(); !done) return pull_db_failure(done.error());
                return {};
            });
            if (!stored) return std::unexpected(std::move(stored.error()));
            stored_pages.push_back(std::move(page));
        }
        // A version brought again unchanged may stand where the service recorded a change: the
        // listing names the item's version, and a newer one is asked for.
        if (resent) full_listing = true;
        // The pages stored before a failure are handed on as they would have been one by one.
        for (const SyncJson& page : stored_pages) {
            if (service.after_page)
                if (auto after = service.after_page(page); !after)
                    return std::unexpected(std::move(after.error()));
            if (!page.more) break;
            // A service that asks to go on from the very cursor it was asked with would keep
            // this loop going for ever.
            if (!page_goes_on(page, cursor)) return std::unexpected(SyncError::invalid_response());
            cursor = page.cursor;
        }
        if (failure) return std::unexpected(std::move(*failure));
        if (!stored_pages.back().more) break;
    }
    if (circles_changed) report.circles_changed = true;
    if (circles_changed || full_listing) return read_listing(vault, service, report, refused_fetches);
    return backup;
}

SyncResult<std::optional<BackupJson>> pull_manifest(SharedVault& vault, const PullContext& service,
                                                    SyncReport& report, std::size_t refused_fetches) {
    return read_listing(vault, service, report, refused_fetches);
}

SyncResult<std::optional<BackupJson>> read_listing(SharedVault& vault, const PullContext& service,
                                                   SyncReport& report, std::size_t refused_fetches) {
    // Read before the listing is asked for: a row another pass stores meanwhile is not in this
    // list, so it cannot be purged for being missing from an older listing.
    auto local_ids = with_held_vault(vault, [](OpenVault& v) { return server_item_ids(v); });
    if (!local_ids) return std::unexpected(std::move(local_ids.error()));
    auto listing = request_json<ManifestJson>(service.client, Method::Get, "v1/sync/manifest", service.token);
    if (!listing) return std::unexpected(std::move(listing.error()));
    report.recovery = listing->recovery;
    std::optional<BackupJson> backup = listing->backup;

    const auto groups = merge_group_lists(listing->groups, listing->everyone);
    if (auto circles = sync_circles(vault, service, listing->spaces, groups); !circles)
        return std::unexpected(std::move(circles.error()));

    auto needs =
        with_held_vault(vault, [&](OpenVault& v) { return compare_listing(v, *listing, refused_fetches); });
    if (!needs) return std::unexpected(std::move(needs.error()));

    std::vector<std::optional<SyncResult<ItemJson>>> fetched(needs->fetch.size());
    run_fanned_out(fetched.size(), kFanOut, [&](std::size_t i) {
        fetched[i] = fetch_item(service.client, service.token, needs->fetch[i]);
    });
    std::vector<ItemJson> rows;
    std::optional<SyncError> first_error;
    // Another item's entry in the place of one the listing shows takes nothing of either; the
    // item asked for is refused, and asked for again on its own back-off.
    std::vector<Refusal> misplaced;
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        auto& f = fetched[i];
        if (*f && (*f)->id == needs->fetch[i])
            rows.push_back(std::move(**f));
        else if (*f)
            misplaced.push_back({needs->fetch[i], SyncError::invalid_response().message()});
        else if (!first_error)
            first_error = std::move(f->error());
    }
    if (!misplaced.empty()) {
        report.failed += misplaced.size();
        if (auto marked = with_held_vault(
                vault, [&](OpenVault& v) { return mark_refusals(v, misplaced, pass_now_ms(service.clock)); });
            !marked)
            return std::unexpected(std::move(marked.error()));
    }
    if (!rows.empty()) {
        std::set<IdBytes> first_seen;
        if (auto keys =
                fetch_user_keys(vault, service.client, service.token, collect_signer_ids(rows), &first_seen);
            !keys)
            return std::unexpected(std::move(keys.error()));
        if (auto writers = learn_item_writers(vault, service.client, service.token, rows, first_seen);
            !writers)
            return std::unexpected(std::move(writers.error()));
        if (auto staged = with_held_vault(vault,
                                          [&](OpenVault& v) -> SyncResult<void> {
                                              std::vector<Refusal> refusals;
                                              if (auto s = stage_pulled_items(v, rows, report, service.runner,
                                                                              &refusals, &needs->announced);
                                                  !s)
                                                  return s;
                                              return mark_refusals(v, refusals, pass_now_ms(service.clock));
                                          });
            !staged)
            return std::unexpected(std::move(staged.error()));
    }
    if (first_error) return std::unexpected(std::move(*first_error));

    std::vector<RecordJson> records;
    if (needs->records) {
        auto answer = request_json<RecordsJson>(service.client, Method::Get, "v1/records", service.token);
        if (!answer) return std::unexpected(std::move(answer.error()));
        records = std::move(answer->records);
    }
    if (auto done = with_held_vault(
            vault, [&](OpenVault& v) { return finish_listing(v, *local_ids, *listing, records); });
        !done)
        return std::unexpected(std::move(done.error()));
    return backup;
}

}  // namespace kestrava::sync
