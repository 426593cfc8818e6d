// The follow of a publication of the open vault: the items it lists read again and placed
// among the entries, on the main thread for a few, or read aside on another thread and applied
// on the main thread once read; a full reload where only that gives the same snapshot. The
// calls are the window's, declared in command/vault_snapshot.hpp; the read and the apply are
// follow_read and follow_apply.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "command/snapshot/follow_apply.hpp"
#include "command/snapshot/follow_read.hpp"
#include "command/snapshot/listing.hpp"
#include "command/snapshot/security_count.hpp"
#include "command/vault_snapshot.hpp"
#include "globals/one_read.hpp"
#include "i18n/translations.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command::snapshot {

// Made by a follow on the main thread, run by one other thread (run_update_read), applied on the
// main thread once run (finish_update_read). `result` is written by the thread that runs it and
// read on the main thread after; the other inputs stay as made, the publications that come
// meanwhile (`later`) are the main thread's.
struct UpdateRead {
    std::shared_ptr<db::SharedVault> vault;
    db::VaultChanges changes;
    bool pulled_all = false;
    // The published index the read counts from; held, so no update changes it in place meanwhile.
    std::shared_ptr<const vault::ReuseIndex> reuse;
    std::int64_t now = 0;
    std::vector<ItemId> notices;  // the items of the state's received notices
    ListTexts texts;
    std::optional<std::uint64_t> revision;  // the publication read
    vault::ParallelRunner runner;           // lends threads to the entries and the count

    db::VaultChanges later;
    std::optional<std::uint64_t> later_revision;

    std::optional<db::VaultResult<std::optional<ChangedSection>>> result;
    std::atomic<bool> dropped{false};
};

std::size_t listed_items(const UpdateRead& read) {
    return read.changes.items.size();
}

namespace {

// What update_vault_items asks before it reads: false where only a full reload can tell.
bool can_update(const CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes,
                std::int64_t now) {
    if (state.snapshot_rest || changes.all || !item_tables_only(changes)) return false;
    const auto* published = ctx.globals.try_get<PasswordReuse>();
    if (published == nullptr || !published->index) return false;
    // On another day an item not listed may have started or stopped expiring.
    if (day_of(now) != state.security_day) return false;
    // The index's ids are the entries' in one compact vector: quicker to scan than the entries.
    return state.search_index.ids.size() == state.entries.size();
}

std::vector<ItemId> notice_items(const CommandState& state) {
    std::vector<ItemId> out;
    out.reserve(state.received_notices.size());
    for (const auto& notice : state.received_notices) out.push_back(notice.item_id);
    return out;
}

constexpr std::size_t kFewChanged = 256;

// Whether the items a publication lists may be read again rather than the whole vault.
bool few_changed(const CommandState& state, const db::VaultChanges* changed, bool aside) {
    // Past a few hundred, an item read again costs more than its share of a full reload once
    // they are about half the entries; read aside, what counts is the main thread's share,
    // which a full reload takes whole.
    return changed != nullptr && (aside || changed->items.size() <= kFewChanged ||
                                  changed->items.size() * 2 <= state.entries.size());
}

// A publication that comes while a read is pending waits for it when it too can be followed by
// its items, however many the publications since list together: they are read aside in their
// turn, where a full reload would read the whole vault on the main thread, waiting for a sync's
// pages; false when only a full reload will do.
bool wait_for_read(UpdateRead& read, const db::VaultChanges* changed, std::uint64_t changed_from,
                   std::optional<std::uint64_t> revision) {
    if (changed == nullptr || changed->all || !item_tables_only(*changed) || !revision) return false;
    const auto followed = read.later_revision ? read.later_revision : read.revision;
    if (followed != changed_from) return false;
    read.later.items.insert(changed->items.begin(), changed->items.end());
    read.later.tables.insert(changed->tables.begin(), changed->tables.end());
    read.later.records.insert(changed->records.begin(), changed->records.end());
    read.later_revision = revision;
    return true;
}

}  // namespace

}  // namespace kestrava::command::snapshot

namespace kestrava::command {

namespace db = vault::db;
using vault::ItemId;

namespace {

// update_vault_items, where `may_go_aside` lets a vault another thread holds be read aside.
bool update_items(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes,
                  bool may_go_aside) {
    using namespace snapshot;
    const std::int64_t now = ctx.now();
    if (!can_update(state, ctx, changes, now)) return false;
    const auto* published = ctx.globals.try_get<PasswordReuse>();
    // Every published index is made here, none const; while the global alone holds it, changing
    // it in place spares copying (and then dropping) every entry for a password or two.
    vault::ReuseIndex* own = published->index.use_count() == 1
                                 ? std::const_pointer_cast<vault::ReuseIndex>(published->index).get()
                                 : nullptr;
    const bool pulled_all = syncing::syncing_snapshot(ctx.globals).synced_at.has_value();
    const std::vector<ItemId> notices = notice_items(state);
    const auto section = [&](db::OpenVault& v) {
        return globals::in_one_read(
            v, [&](db::OpenVault& held) -> db::VaultResult<std::optional<ChangedSection>> {
                auto section = read_changed_section(held, notices, changes, pulled_all, *published->index,
                                                    own, now, ctx.texts);
                if (section && *section)
                    if (auto equal = read_equal_rows(held, state.entries, changes.items, **section); !equal)
                        return std::unexpected(equal.error());
                return section;
            });
    };
    // A sync writing a page or the icon job holds the vault for up to a few hundred
    // milliseconds: rather than wait here, the items are read aside, as many are, and the
    // publications that come meanwhile wait for that read.
    auto tried = may_go_aside ? ctx.vault.try_with_unlocked(section) : std::nullopt;
    if (!tried && may_go_aside && start_update_read(state, ctx, changes)) return true;
    auto read = tried ? std::move(*tried) : ctx.vault.with_unlocked(section);
    if (!read || !*read) return false;
    return apply_changed_section(state, ctx, changes, **read);
}

}  // namespace

bool update_vault_items(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes) {
    return update_items(state, ctx, changes, ctx.update_aside && ctx.revision);
}

void follow_vault_changes(CommandState& state, ReloadContext& ctx, std::uint64_t changed_from,
                          const db::VaultChanges* changed) {
    using namespace snapshot;
    if (state.update_read) {
        if (wait_for_read(*state.update_read, changed, changed_from, ctx.revision)) return;
        drop_update_read(state);
        reload_vault(state, ctx);
        return;
    }
    // The received marks written again make every notice read again, whatever the items.
    const bool aside =
        ctx.update_aside && ctx.revision && changed != nullptr &&
        (changed->items.size() >= ctx.update_aside->from_items || changed->records.contains(kReceivedRecord));
    if (few_changed(state, changed, aside) && state.snapshot_revision == changed_from) {
        if (aside) {
            if (start_update_read(state, ctx, *changed)) return;
        } else if (update_vault_items(state, ctx, *changed)) {
            return;
        }
    }
    reload_vault(state, ctx);
}

bool start_update_read(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes) {
    using namespace snapshot;
    const std::int64_t now = ctx.now();
    if (!ctx.update_aside || !ctx.update_aside->read_aside || !ctx.update_aside->vault ||
        !can_update(state, ctx, changes, now))
        return false;
    drop_update_read(state);
    auto read = std::make_shared<UpdateRead>();
    read->vault = ctx.update_aside->vault;
    read->changes = changes;
    if (const std::size_t per = std::max<std::size_t>(ctx.update_aside->items_per_read, 1);
        ctx.revision && changes.items.size() > per) {
        // The others wait as a publication does (which needs the revision it follows); the
        // tables and records go with both, so each part is read and refused as the whole is.
        // All the notices are read again by this part alone: the later ones read their own
        // items' notices, as any part does, unless a publication meanwhile asks for all again.
        auto split = std::next(read->changes.items.begin(), static_cast<std::ptrdiff_t>(per));
        read->later.items.insert(split, read->changes.items.end());
        read->changes.items.erase(split, read->changes.items.end());
        read->later.tables = changes.tables;
        read->later.records = changes.records;
        read->later.records.erase(std::string(kReceivedRecord));
        read->later_revision = ctx.revision;
    }
    read->pulled_all = syncing::syncing_snapshot(ctx.globals).synced_at.has_value();
    read->reuse = ctx.globals.try_get<PasswordReuse>()->index;
    read->now = now;
    read->notices = notice_items(state);
    read->texts = ctx.texts;
    read->revision = ctx.revision;
    read->runner = ctx.runner;
    state.update_read = read;
    ctx.update_aside->read_aside(std::move(read));
    return true;
}

void run_update_read(UpdateRead& read) {
    using namespace snapshot;
    if (read.dropped || read.result) return;
    // The rows in holds of a few each: a sync writing its pages, and the main thread, wait for
    // the vault that long at most, not for the whole read.
    constexpr std::size_t kRowsPerHold = 128;
    const auto hold = [&](auto&& section) {
        return read.vault->with_unlocked([&](db::OpenVault& v) { return globals::in_one_read(v, section); });
    };
    auto result = [&]() -> db::VaultResult<std::optional<ChangedSection>> {
        ChangedSection out;
        auto marks =
            hold([&](db::OpenVault& v) { return read_notice_marks(v, read.changes, read.pulled_all, out); });
        if (!marks) return std::unexpected(marks.error());
        const std::vector<ItemId> ids(read.changes.items.begin(), read.changes.items.end());
        for (std::size_t at = 0; at < ids.size(); at += kRowsPerHold) {
            if (read.dropped) return std::nullopt;
            const auto some = std::span(ids).subspan(at, std::min(kRowsPerHold, ids.size() - at));
            auto rows =
                hold([&](db::OpenVault& v) { return read_changed_rows(v, some, *marks, read.texts, out); });
            if (!rows) return std::unexpected(rows.error());
            if (!*rows) return std::nullopt;
        }
        if (read.dropped) return std::nullopt;
        const bool icon_table = note_first_hosts(out, read.runner);
        vault::SecurityState security;
        auto rest = hold([&](db::OpenVault& v) -> db::VaultResult<bool> {
            auto read_rest = read_changed_rest(v, read.notices, read.changes.items, icon_table, out);
            if (read_rest && *read_rest) security = vault::load_security_state(v);
            return read_rest;
        });
        if (!rest) return std::unexpected(rest.error());
        if (!*rest) return std::nullopt;
        // The entries and the count with the vault free: held, they were most of a part's last
        // hold, which the sync storing its pages and the main thread waited for.
        build_changed_entries(out, read.runner);
        if (read.dropped) return std::nullopt;
        // Never the published index in place: the main thread reads it meanwhile.
        const ListedCount count =
            count_listed(std::move(security), *read.reuse, nullptr, read.now, read.runner, out);
        if (count.others > 0) {
            auto others = hold(
                [&](db::OpenVault& v) { return check_others(v, read.changes.items, count, read.now, out); });
            if (!others) return std::unexpected(others.error());
            if (!*others) return std::nullopt;
        }
        return out;
    }();
    // What a dropped read found is wiped as it goes.
    if (!read.dropped) read.result.emplace(std::move(result));
}

bool apply_update_read(CommandState& state, ReloadContext& ctx, UpdateRead& read) {
    using namespace snapshot;
    if (!read.result || !*read.result || !**read.result) return false;
    // A reload or another update published its own count since: this read's is out of date.
    const auto* published = ctx.globals.try_get<PasswordReuse>();
    if (published == nullptr || published->index != read.reuse) return false;
    const std::int64_t now = ctx.now();
    if (day_of(now) != day_of(read.now) || !can_update(state, ctx, read.changes, now)) return false;
    const std::optional<std::uint64_t> latest = std::exchange(ctx.revision, read.revision);
    const bool applied = apply_changed_section(state, ctx, read.changes, ***read.result);
    ctx.revision = latest;
    return applied;
}

std::shared_ptr<void> finish_update_read(CommandState& state, ReloadContext& ctx,
                                         const std::shared_ptr<UpdateRead>& read) {
    if (read == nullptr || state.update_read != read) return nullptr;
    state.update_read = nullptr;
    if (!apply_update_read(state, ctx, *read)) {
        reload_vault(state, ctx);
        return nullptr;
    }
    // Out of the read before the publications since are followed: an update that reads them
    // then finds the published index held by the globals alone, as before.
    using Remains = std::pair<decltype(read->result), decltype(read->reuse)>;
    auto remains = std::make_shared<Remains>(std::exchange(read->result, std::nullopt),
                                             std::exchange(read->reuse, nullptr));
    // A copy of the index just published stays here: it may be changed in place only while the
    // globals alone hold it.
    if (auto& applied = remains->first; applied && *applied && **applied) (**applied)->reuse.reset();
    if (read->later_revision) follow_vault_changes(state, ctx, *read->revision, &read->later);
    return remains;
}

void drop_update_read(CommandState& state) {
    if (state.update_read) state.update_read->dropped = true;
    state.update_read = nullptr;
}

}  // namespace kestrava::command

namespace kestrava::command::snapshot {

bool update_written_since(CommandState& state, ReloadContext& ctx) {
    if (!state.snapshot_watch || state.snapshot_rest) return false;
    // The entries and notices hold texts in the language they were read in.
    if (state.snapshot_locale != i18n::current_locale() || state.snapshot_account_of != ctx.texts.account_of)
        return false;
    std::optional<db::VaultChanges> written;
    (void)ctx.vault.with_unlocked([&](db::OpenVault& v) -> db::VaultResult<void> {
        if (v.changes) written = v.changes->take_watched(*state.snapshot_watch);
        return {};
    });
    if (!written || !few_changed(state, &*written, false)) return false;
    // A read aside of a publication would later apply rows older than these.
    drop_update_read(state);
    // As a full read does, before the list is rebuilt; put back where the update refuses.
    const auto category = state.category;
    const auto space = state.category_space;
    forget_unlisted_space(state);
    // Read here even while another thread holds the vault: read aside and refused later, the
    // rows the watch handed over would be noted nowhere, and the reload that follows a refusal
    // would bring in only the rows written after them.
    if (update_items(state, ctx, *written, false)) return true;
    state.category = category;
    state.category_space = space;
    return false;
}

}  // namespace kestrava::command::snapshot
