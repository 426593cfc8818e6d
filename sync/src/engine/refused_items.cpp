// The marks of refused items and their tries.
#include "kestrava/sync/engine/refused_items.hpp"

#include <algorithm>
#include <climits>
#include <optional>

#include "kestrava/sync/engine/item_entries.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "sync_failures.hpp"
#include "write_scope.hpp"

namespace kestrava::sync {

namespace {

using detail::db_failure;
using detail::vault_failure;

constexpr std::uint64_t kLongestWait = 31;
// The count stops growing here; the wait stopped long before.
constexpr std::int64_t kMostTries = 1'000'000;

// `f(OpenVault&)` under the lock, on a locked vault too (only server tables are written);
// Closed when no vault is held.
template <typename F>
auto on_held_vault(vault::db::SharedVault& vault, F&& f) -> std::invoke_result_t<F, vault::db::OpenVault&> {
    return vault.with_slot(
        [&](std::optional<vault::db::OpenVault>& slot) -> std::invoke_result_t<F, vault::db::OpenVault&> {
            if (!slot) return std::unexpected(SyncError::closed());
            return f(*slot);
        });
}

std::optional<IdBytes> id_of_blob(std::span<const std::uint8_t> blob) {
    IdBytes id{};
    if (blob.size() != id.size()) return std::nullopt;
    std::copy(blob.begin(), blob.end(), id.begin());
    return id;
}

// The marked items whose wait is over, the longest due first, leaving out those a local change
// holds back (the push sends that change first). A due item held back or past `limit` waits its
// delay again without a try counted. `beyond` is set when items were left past the limit,
// `unlisted_beyond` when one of them no listing named yet.
SyncResult<std::vector<IdBytes>> take_due_items(vault::db::OpenVault& v, std::int64_t now, std::size_t limit,
                                                bool& beyond, bool& unlisted_beyond) {
    auto stmt = v.connection.prepare(
        "SELECT id, tries, listed FROM refused_items WHERE due_at <= ?1 OR due_at > ?1 + ?2 "
        "ORDER BY due_at, id");
    if (!stmt) return db_failure(stmt.error());
    if (auto b = stmt->bind_int(1, now); !b) return db_failure(b.error());
    if (auto b = stmt->bind_int(2, kLongestRefusedWaitMs); !b) return db_failure(b.error());
    std::vector<IdBytes> due;
    std::vector<std::pair<IdBytes, std::uint64_t>> later;
    for (;;) {
        auto step = stmt->step();
        if (!step) return db_failure(step.error());
        if (!*step) break;
        const auto id = id_of_blob(stmt->column_blob(0));
        if (!id) continue;
        const auto tries =
            static_cast<std::uint64_t>(std::clamp<std::int64_t>(stmt->column_int(1), 1, kMostTries));
        auto held = detail::has_pending_change(v, vault::db::PendingTarget::content(vault::ItemId{*id}));
        if (!held) return std::unexpected(std::move(held.error()));
        if (*held) {
            later.emplace_back(*id, tries);
        } else if (due.size() < limit) {
            due.push_back(*id);
        } else {
            beyond = true;
            if (stmt->column_int(2) == 0) unlisted_beyond = true;
            later.emplace_back(*id, tries);
        }
    }
    detail::KeptBatch batch(v.connection);
    for (const auto& [id, tries] : later) {
        auto wait = v.connection.cached("UPDATE refused_items SET due_at = ?2 WHERE id = ?1");
        if (!wait) return db_failure(wait.error());
        if (auto b = wait->bind_blob(1, id); !b) return db_failure(b.error());
        if (auto b = wait->bind_int(2, now + refused_item_delay(tries)); !b) return db_failure(b.error());
        if (auto done = wait->run(); !done) return db_failure(done.error());
    }
    if (auto done = batch.finish(); !done) return db_failure(done.error());
    return due;
}

}  // namespace

std::uint64_t refused_item_wait(std::uint64_t tries) {
    if (tries <= 1) return 0;
    if (tries > 6) return kLongestWait;
    return std::min(kLongestWait, (std::uint64_t{1} << (tries - 1)) - 1);
}

std::int64_t refused_item_delay(std::uint64_t tries) {
    return std::min(kLongestRefusedWaitMs,
                    static_cast<std::int64_t>(refused_item_wait(tries) + 1) * kRefusedStepMs);
}

SyncResult<std::map<IdBytes, std::uint64_t>> read_refused_items(vault::db::OpenVault& v) {
    auto stmt = v.connection.cached("SELECT id, announced FROM refused_items");
    if (!stmt) return db_failure(stmt.error());
    std::map<IdBytes, std::uint64_t> out;
    for (;;) {
        auto step = stmt->step();
        if (!step) return db_failure(step.error());
        if (!*step) return out;
        if (const auto id = id_of_blob(stmt->column_blob(0)))
            out.emplace(*id, static_cast<std::uint64_t>(std::max<std::int64_t>(stmt->column_int(1), 0)));
    }
}

SyncResult<std::size_t> count_unheld_refusals(vault::db::OpenVault& v) {
    auto stmt = v.connection.cached(
        "SELECT count(*) FROM refused_items WHERE NOT EXISTS "
        "(SELECT 1 FROM server_items WHERE server_items.id = refused_items.id)");
    if (!stmt) return db_failure(stmt.error());
    auto step = stmt->step();
    if (!step) return db_failure(step.error());
    return *step ? static_cast<std::size_t>(std::max<std::int64_t>(stmt->column_int(0), 0)) : 0;
}

namespace {

// One refusal written; `room` is how many more ids without a service row may be marked, counted
// down (none: a lazily counted bound not read yet).
SyncResult<void> write_mark(vault::db::OpenVault& v, const IdBytes& item, std::string_view reason,
                            std::int64_t now_ms, std::uint64_t announced, std::optional<std::size_t>& room) {
    std::uint64_t tries = 1;
    {
        auto read = v.connection.cached("SELECT tries FROM refused_items WHERE id = ?1");
        if (!read) return db_failure(read.error());
        if (auto b = read->bind_blob(1, item); !b) return db_failure(b.error());
        auto step = read->step();
        if (!step) return db_failure(step.error());
        if (*step)
            tries += static_cast<std::uint64_t>(std::clamp<std::int64_t>(read->column_int(0), 0, kMostTries));
    }
    if (tries == 1) {
        auto held = v.connection.cached("SELECT 1 FROM server_items WHERE id = ?1");
        if (!held) return db_failure(held.error());
        if (auto b = held->bind_blob(1, item); !b) return db_failure(b.error());
        auto step = held->step();
        if (!step) return db_failure(step.error());
        // The items this device holds are bounded by the vault itself; other ids only by the cap.
        if (!*step) {
            if (!room) {
                auto unheld = count_unheld_refusals(v);
                if (!unheld) return std::unexpected(std::move(unheld.error()));
                room = kMostUnheldRefusals - std::min(*unheld, kMostUnheldRefusals);
            }
            if (*room == 0) return {};
            --*room;
        }
    }
    auto write = v.connection.cached(
        "INSERT INTO refused_items (id, tries, wait, reason, due_at, announced) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6) "
        "ON CONFLICT (id) DO UPDATE SET tries = excluded.tries, wait = excluded.wait, reason = "
        "excluded.reason, due_at = excluded.due_at, announced = max(announced, excluded.announced)");
    if (!write) return db_failure(write.error());
    if (auto b = write->bind_blob(1, item); !b) return db_failure(b.error());
    if (auto b = write->bind_int(2, static_cast<std::int64_t>(tries)); !b) return db_failure(b.error());
    if (auto b = write->bind_int(3, static_cast<std::int64_t>(refused_item_wait(tries))); !b)
        return db_failure(b.error());
    if (auto b = write->bind_text(4, reason); !b) return db_failure(b.error());
    if (auto b = write->bind_int(5, now_ms + refused_item_delay(tries)); !b) return db_failure(b.error());
    const auto kept = static_cast<std::int64_t>(std::min<std::uint64_t>(announced, INT64_MAX));
    if (auto b = write->bind_int(6, kept); !b) return db_failure(b.error());
    if (auto done = write->run(); !done) return db_failure(done.error());
    return {};
}

}  // namespace

SyncResult<void> mark_item_refused(vault::db::OpenVault& v, const IdBytes& item, std::string_view reason,
                                   std::int64_t now_ms, std::uint64_t announced) {
    std::optional<std::size_t> room;
    return write_mark(v, item, reason, now_ms, announced, room);
}

SyncResult<void> mark_refusals(vault::db::OpenVault& v, std::span<const Refusal> refusals,
                               std::int64_t now_ms) {
    // The bound is counted once for the batch: a page of forged entries costs one count.
    std::optional<std::size_t> room;
    for (const auto& r : refusals)
        if (auto marked = write_mark(v, r.item, r.reason, now_ms, r.announced, room); !marked) return marked;
    return {};
}

SyncResult<void> clear_item_refused(vault::db::OpenVault& v, const IdBytes& item) {
    auto stmt = v.connection.cached("DELETE FROM refused_items WHERE id = ?1");
    if (!stmt) return db_failure(stmt.error());
    if (auto b = stmt->bind_blob(1, item); !b) return db_failure(b.error());
    if (auto done = stmt->run(); !done) return db_failure(done.error());
    return {};
}

SyncResult<RefusedTries> refetch_refused_items(vault::db::SharedVault& vault, const PullContext& service,
                                               SyncReport& report) {
    RefusedTries tries;
    bool beyond = false;
    auto due = on_held_vault(vault, [&](vault::db::OpenVault& v) {
        return take_due_items(v, pass_now_ms(service.clock), kMostRefetchesPerPass, beyond, tries.list);
    });
    if (!due) return std::unexpected(std::move(due.error()));
    tries.asked = due->size();
    if (due->empty()) return tries;

    std::vector<std::optional<SyncResult<ItemJson>>> fetched(due->size());
    run_fanned_out(fetched.size(), kFanOut,
                   [&](std::size_t i) { fetched[i] = fetch_item(service.client, service.token, (*due)[i]); });
    std::vector<ItemJson> rows;
    std::vector<std::pair<IdBytes, SyncError>> failed;
    std::vector<IdBytes> gone;
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        auto& f = *fetched[i];
        const IdBytes& asked = (*due)[i];
        if (f) {
            // Another item's entry in this one's place takes nothing of either.
            if (f->id == asked)
                rows.push_back(std::move(*f));
            else
                failed.emplace_back(asked, SyncError::invalid_response());
            continue;
        }
        const SyncError& e = f.error();
        if (e.kind() == SyncError::Api && (e.status() == 403 || e.status() == 404))
            gone.push_back(asked);
        else
            failed.emplace_back(asked, e);
    }
    // The service says some are gone: the listing says which of those left past the bound are
    // gone too, at once rather than a pass's bound at a time.
    if (beyond && !gone.empty()) tries.list = true;
    if (!rows.empty()) {
        if (auto keys = fetch_user_keys(vault, service.client, service.token, collect_signer_ids(rows));
            !keys) {
            for (const auto& row : rows) failed.emplace_back(row.id, keys.error());
            rows.clear();
        }
    }
    // The waits run from the end of the fetches, not from their start.
    const std::int64_t now = pass_now_ms(service.clock);
    auto done = on_held_vault(vault, [&](vault::db::OpenVault& v) -> SyncResult<void> {
        for (const auto& id : gone)
            if (auto cleared = clear_item_refused(v, id); !cleared) return cleared;
        std::vector<Refusal> missed;
        for (const auto& [id, error] : failed) missed.push_back({id, error.message()});
        if (auto marked = mark_refusals(v, missed, now); !marked) return marked;
        report.failed += missed.size();
        // Staging takes each entry (its mark goes) or refuses it again (its wait grows).
        if (rows.empty()) return {};
        std::vector<Refusal> again;
        if (auto staged = stage_pulled_items(v, rows, report, service.runner, &again); !staged) return staged;
        return mark_refusals(v, again, now);
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return tries;
}

SyncResult<std::optional<std::int64_t>> next_refused_try(vault::db::OpenVault& v, std::int64_t now_ms) {
    // An item a local change holds back waits for that change to go out, which runs passes of its
    // own; it is not due before.
    auto stmt = v.connection.cached(
        "SELECT min(due_at) FROM refused_items WHERE lower(hex(id)) NOT IN "
        "(SELECT target FROM pending WHERE kind = 'content')");
    if (!stmt) return db_failure(stmt.error());
    auto step = stmt->step();
    if (!step) return db_failure(step.error());
    if (!*step || stmt->type(0) == SQLITE_NULL) return std::optional<std::int64_t>{};
    const std::int64_t due = stmt->column_int(0);
    if (due <= now_ms || due - now_ms > kLongestRefusedWaitMs) return std::optional<std::int64_t>{0};
    return std::optional<std::int64_t>{due - now_ms};
}

SyncResult<void> clear_unlisted_refusals(vault::db::OpenVault& v, const std::set<IdBytes>& listed) {
    auto marked = read_refused_items(v);
    if (!marked) return std::unexpected(std::move(marked.error()));
    for (const auto& [id, announced] : *marked)
        if (!listed.contains(id))
            if (auto cleared = clear_item_refused(v, id); !cleared) return cleared;
    auto noted = v.connection.cached("UPDATE refused_items SET listed = 1 WHERE listed = 0");
    if (!noted) return db_failure(noted.error());
    if (auto done = noted->run(); !done) return db_failure(done.error());
    return {};
}

SyncResult<std::vector<HeldBack>> refused_items(vault::db::OpenVault& v) {
    auto stmt = v.connection.cached("SELECT id, reason FROM refused_items ORDER BY id");
    if (!stmt) return db_failure(stmt.error());
    std::vector<HeldBack> out;
    for (;;) {
        auto step = stmt->step();
        if (!step) return db_failure(step.error());
        if (!*step) return out;
        if (const auto id = id_of_blob(stmt->column_blob(0)))
            out.push_back(HeldBack{uuid_text(*id), std::string(stmt->column_text(1))});
    }
}

}  // namespace kestrava::sync
