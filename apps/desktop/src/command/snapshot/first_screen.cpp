// The first listing after an unlock, a screenful early, and the rest built aside.
#include "command/snapshot/first_screen.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <span>

#include "command/snapshot/entry.hpp"
#include "command/snapshot/listing.hpp"
#include "command/snapshot/order.hpp"
#include "command/snapshot/received_marks.hpp"
#include "kestrava/vault/db/icon_rows.hpp"

namespace kestrava::command::snapshot {

namespace {

// The security count takes longer than the rest of the first screenful; when some item
// shows an alert that needs no reuse count the count is left to the rest, else it is made
// here (it may be 0, which hides the review row). A count that is 0 for want of a shared
// password is known without the reuse index, which the rest makes: at 100,000 logins it held
// the first screenful back by a quarter of a second. Whether it is 0 is taken from the unlock's
// thread when it told on the same day. False when the security state could not be read.
bool first_screen_security(ReloadContext& ctx, const FirstSection& first, std::int64_t now,
                           SnapshotRest& rest, std::optional<SecuritySection>& security) {
    auto security_state =
        ctx.vault.with_unlocked([](db::OpenVault& v) -> db::VaultResult<vault::SecurityState> {
            return vault::load_security_state(v);
        });
    if (security_state) {
        const FirstSecurity told = first.ahead && first.ahead->day == day_of(now)
                                       ? first.ahead->security
                                       : first_security(*security_state, first, now, ctx.runner);
        if (told == FirstSecurity::LeftToTheRest) {
            rest.security_state = std::move(*security_state);
        } else if (told == FirstSecurity::None) {
            security = SecuritySection{};
            rest.security_state = std::move(*security_state);
        } else {
            security = check_security(*security_state, first, now, ctx.runner);
        }
    }
    return security_state.has_value();
}

// The entries of the chosen rows, in that order, with their icons; the icons cache becomes
// the one of these entries.
std::vector<VaultEntry> first_screen_entries(const FirstSection& first,
                                             const std::vector<std::uint32_t>& chosen,
                                             const vault::ParallelRunner& runner, IconImages& icons) {
    std::vector<VaultEntry> entries(chosen.size());
    in_chunks(runner, chosen.size(), [&](std::size_t k) {
        const std::size_t i = chosen[k];
        const auto kept_key = first.kept_keys.find(row_item(first, i).id);
        entries[k] = entry_from_item(row_item(first, i),
                                     kept_key != first.kept_keys.end() ? &kept_key->second : nullptr);
        entries[k].row_nonce = first.rows[i]->nonce;
        copy_access_to_entry(entries[k], first.access[i]);
    });
    const IconImages previous_icons = std::move(icons);
    IconImages current;
    for (std::size_t k = 0; k < chosen.size(); ++k)
        entries[k].icon = entry_icon(row_item(first, chosen[k]), first.access[chosen[k]].first_host,
                                     first.icons, current, previous_icons);
    icons = std::move(current);
    return entries;
}

}  // namespace

void SnapshotRest::build() {
    if (!dropped && !first.hosts_found) find_hosts();
    if (!dropped && security_state) security = check_security(*security_state, first, now, runner);
    if (!dropped) entries = build_entries(first, {}, icons, runner, std::move(keys));
    // The entries hold what the access fields and the icon table gave them: both go before
    // the index is built, which is when the build holds the most.
    first.access = {};
    first.icons = {};
    if (!dropped) {
        index = build_search_index(entries, runner);
        // The entries' own copies of the texts are wiped here: on the main thread, where the
        // rest is applied, that took 40 ms at 100,000 items. There the entries are only pointed
        // at the index again once it has moved.
        read_texts_from_index(entries, index);
        if (on_built) on_built(*this);
    }
    if (dropped) {
        // Nothing of the vault stays behind a lock longer than the build.
        for (auto& e : entries) wipe_entry_texts(e);
        entries.clear();
        security.reset();
    }
    // The rows are not read again once built: they go here rather than on the main thread,
    // where letting 100,000 of them go took a few milliseconds of the turn that applies this.
    first = {};
    {
        std::lock_guard lock(mutex);
        built = true;
    }
    built_signal.notify_all();
}

void SnapshotRest::find_hosts() {
    first.hosts_found = true;
    if (!needs_icon_table(first, runner) || first.icons_read) return;
    auto icons = vault->with_unlocked([](db::OpenVault& v) { return db::list_site_icons(v); });
    if (icons) {
        first.icons = std::move(*icons);
        first.icons_read = true;
    } else if (!dropped) {
        // The list stays without the table's icons until the next read of the vault.
        write_error("read the vault", icons.error().message());
        revision.reset();
        watch.reset();
    }
}

FirstSecurity first_security(const vault::SecurityState& state, const FirstSection& first, std::int64_t now,
                             const vault::ParallelRunner& runner) {
    if (shows_issue_without_reuse(state, first, now, runner)) return FirstSecurity::LeftToTheRest;
    return reuses_a_password(first, runner) ? FirstSecurity::CountNow : FirstSecurity::None;
}

std::shared_ptr<ListedAhead> make_listed_ahead(db::OpenVault& vault, const db::SharedRows& listed,
                                               std::int64_t now, const vault::ParallelRunner& runner) {
    auto access = read_access(vault, listed, runner);
    if (!access) return nullptr;
    FirstSection first;
    first.rows = listed.live;
    first.rows.insert(first.rows.end(), listed.trashed.begin(), listed.trashed.end());
    first.access = std::move(*access);
    auto ahead = std::make_shared<ListedAhead>();
    ahead->keys = row_sort_keys(first, runner);
    ahead->security = first_security(vault::load_security_state(vault), first, now, runner);
    ahead->day = day_of(now);
    ahead->access = std::move(first.access);
    return ahead;
}

std::vector<std::uint32_t> first_screen_rows(const FirstSection& f, const std::vector<std::string>& keys,
                                             const vault::UsageTable& usage, std::int64_t now,
                                             std::size_t rows, const vault::ParallelRunner& runner) {
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const int c = keys[a].compare(keys[b]);
        return c < 0 || (c == 0 && a < b);
    };
    const auto listed = [&](std::size_t i) { return !row_item(f, i).archived_at && !f.access[i].trashed_at; };
    const auto account = [&](std::size_t i) {
        return static_cast<std::uint8_t>(vault::content_kind(row_item(f, i).content)) == kKindAccount;
    };
    // The favourites the home list shows in their own section, before the other rows.
    const auto favourite = [&](std::size_t i) { return row_item(f, i).favorite && !account(i); };
    // The first `count` of `candidates` by `better`, then in the entries' order.
    const auto first_of = [&](std::vector<std::uint32_t> candidates, std::size_t count, const auto& better) {
        count = std::min(count, candidates.size());
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count),
                          candidates.end(), better);
        candidates.resize(count);
        return candidates;
    };

    std::vector<std::uint32_t> used(row_count(f), 0);
    if (!usage.empty()) {
        in_chunks(runner, row_count(f), [&](std::size_t i) {
            if (usage.contains(row_item(f, i).id))
                used[i] = vault::usage_score(usage, row_item(f, i).id, now);
        });
    }
    // The suggestions with no page: by use, then the newest, then the entries' order.
    constexpr std::size_t kSuggested = 5;
    const auto by_suggestion = [&](std::uint32_t a, std::uint32_t b) {
        if (used[a] != used[b]) return used[a] > used[b];
        const auto ua = row_item(f, a).updated_at, ub = row_item(f, b).updated_at;
        if (ua != ub) return ua > ub;
        return before(a, b);
    };
    // The list's first rows among `among`.
    const auto pick = [&](std::span<const std::uint32_t> among) {
        std::vector<std::uint32_t> candidates;
        for (const std::uint32_t i : among)
            if (listed(i) && !account(i) && !row_item(f, i).favorite) candidates.push_back(i);
        const auto suggested = first_of(std::move(candidates), kSuggested, by_suggestion);
        std::vector<std::uint32_t> favourites, others;
        for (const std::uint32_t i : among) {
            if (!listed(i) || std::ranges::find(suggested, i) != suggested.end()) continue;
            (favourite(i) ? favourites : others).push_back(i);
        }
        std::vector<std::uint32_t> out = suggested;
        for (const auto i : first_of(std::move(favourites), rows, before)) out.push_back(i);
        for (const auto i : first_of(std::move(others), rows, before)) out.push_back(i);
        return out;
    };

    std::vector<std::uint32_t> all(row_count(f));
    std::iota(all.begin(), all.end(), 0u);
    constexpr std::size_t kRowsPerPart = 4096;
    if (runner && all.size() > kRowsPerPart) {
        // Each part's own first rows, on the lent threads, hold every row the whole list's
        // first rows take from that part: the whole list's suggestions from a part are among
        // the part's own, so the part's other rows it lists are among the part's first.
        const std::size_t parts = (all.size() + kRowsPerPart - 1) / kRowsPerPart;
        std::vector<std::vector<std::uint32_t>> picked(parts);
        runner(parts, [&](std::size_t p) {
            const std::size_t from = p * kRowsPerPart, to = std::min(all.size(), from + kRowsPerPart);
            picked[p] = pick(std::span(all).subspan(from, to - from));
        });
        all.clear();
        for (const auto& part : picked) all.insert(all.end(), part.begin(), part.end());
    }
    std::vector<std::uint32_t> out = pick(all);
    std::ranges::sort(out, before);
    return out;
}

void reload_first_screen(CommandState& state, ReloadContext& ctx, FirstSection first, std::int64_t now,
                         const RememberedRow& remembered, std::shared_ptr<db::ChangeWatch> watch) {
    auto rest = std::make_shared<SnapshotRest>();
    rest->screen_rows = ctx.early_screen->rows;
    std::vector<std::string> keys = first.ahead && first.ahead->keys.size() == row_count(first)
                                        ? std::move(first.ahead->keys)
                                        : row_sort_keys(first, ctx.runner);
    const std::vector<std::uint32_t> chosen =
        first_screen_rows(first, keys, ctx.outside.usage_table(), now, rest->screen_rows, ctx.runner);
    // The icon table when the first screenful's own sites want it; the rest finds out for the
    // other rows.
    if (!first.hosts_found && !chosen.empty() && needs_icon_table(first, {}, chosen)) {
        auto icons = ctx.vault.with_unlocked([](db::OpenVault& v) { return db::list_site_icons(v); });
        if (!icons) {
            // As a read that failed (see reload_vault); the home list lists no space.
            for (auto& key : keys) wipe_text(key);
            read_failed(state, ctx, icons.error().message());
            state.shown_codes.clear();
            refresh_results(state, ctx.outside, ctx.texts, ctx.now());
            select_after_reload(state, remembered);
            return;
        }
        first.icons = std::move(*icons);
        first.icons_read = true;
    }
    std::optional<SecuritySection> security;
    const bool security_read = first_screen_security(ctx, first, now, *rest, security);
    publish_password_reuse(ctx.globals, security ? security->reuse : nullptr);
    auto received = ctx.vault.with_unlocked(received_reader(ctx));
    std::vector<VaultEntry> entries = first_screen_entries(first, chosen, ctx.runner, state.icon_images);

    for (auto& e : state.entries) wipe_entry_texts(e);
    state.entries = std::move(entries);
    state.entry_rows.resize(state.entries.size());
    std::iota(state.entry_rows.begin(), state.entry_rows.end(), 0u);
    SearchIndex index = build_search_index(state.entries);
    wipe_index_texts(state.search_index);
    state.search_index = std::move(index);
    read_texts_from_index(state.entries, state.search_index);
    state.space_labels = sorted_spaces(std::move(first.spaces));
    state.received_notices = received ? std::move(*received) : std::vector<ItemReceived>{};
    state.security_issue_items = security ? std::move(security->with_issue) : std::set<ItemId>{};
    state.security_issue_count = state.security_issue_items.size();
    // Pending only while the count is not known; a count known to be 0 is not.
    state.security_count_pending = rest->security_state.has_value() && !security;
    state.tag_counts.valid = false;
    state.snapshot_revision.reset();
    state.snapshot_watch = nullptr;

    rest->first = std::move(first);
    rest->keys = std::move(keys);
    rest->now = now;
    rest->runner = ctx.runner;
    rest->globals = &ctx.globals;
    rest->vault = ctx.early_screen->vault;
    rest->revision = security_read && received ? ctx.revision : std::nullopt;
    if (security_read && received) rest->watch = std::move(watch);
    state.snapshot_rest = rest;
    state.shown_codes.clear();
    refresh_results(state, ctx.outside, ctx.texts, now);
    select_after_reload(state, remembered);
    ctx.early_screen->build_aside(std::move(rest));
}

}  // namespace kestrava::command::snapshot

namespace kestrava::command {

std::shared_ptr<void> make_first_listing_ahead(vault::db::OpenVault& vault,
                                               const vault::db::SharedRows& listed, std::int64_t now,
                                               const vault::ParallelRunner& runner) {
    return snapshot::make_listed_ahead(vault, listed, now, runner);
}

void run_snapshot_rest(SnapshotRest& rest) {
    if (rest.claim()) rest.build();
}

bool finish_snapshot(CommandState& state, const std::shared_ptr<SnapshotRest>& rest,
                     const CommandOutside& outside, const ListTexts& texts) {
    if (rest == nullptr || state.snapshot_rest != rest) return false;
    if (rest->hurry) rest->hurry();
    if (rest->claim())
        rest->build();
    else
        rest->wait_built();
    const RememberedRow remembered = remember_selection(state);
    state.snapshot_rest.reset();
    if (rest->security) {
        publish_password_reuse(*rest->globals, std::move(rest->security->reuse));
        state.security_issue_items = std::move(rest->security->with_issue);
        state.security_issue_count = state.security_issue_items.size();
    }
    state.security_count_pending = false;
    for (auto& e : state.entries) wipe_entry_texts(e);
    state.entries = std::move(rest->entries);
    state.entry_rows.resize(state.entries.size());
    std::iota(state.entry_rows.begin(), state.entry_rows.end(), 0u);
    wipe_index_texts(state.search_index);
    // The entries were pointed at the index where the rest was built. A text buffer on the heap
    // moves as it is and their views of it still hold; one short enough to sit inside its string
    // is copied, and only what views that is pointed at again: pointing all 100,000 entries
    // again took 9 ms of this turn.
    const std::array moved_from{rest->index.texts.data(), rest->index.titles.data(),
                                rest->index.hosts.data()};
    state.search_index = std::move(rest->index);
    const auto moved = [&](const char* from, const std::string& to) {
        return from == to.data() ? MovedTexts::Range{} : MovedTexts::Range{0, state.entries.size()};
    };
    read_texts_from_index(state.entries, state.search_index,
                          MovedTexts{.texts = moved(moved_from[0], state.search_index.texts),
                                     .titles = moved(moved_from[1], state.search_index.titles),
                                     .hosts = moved(moved_from[2], state.search_index.hosts)});
    state.icon_images = std::move(rest->icons);
    state.tag_counts.valid = false;
    state.snapshot_revision = rest->revision;
    state.snapshot_watch = std::move(rest->watch);
    refresh_results(state, outside, texts, rest->now);
    select_after_reload(state, remembered);
    return true;
}

void complete_snapshot(CommandState& state, const CommandOutside& outside, const ListTexts& texts) {
    if (state.snapshot_rest)
        (void)finish_snapshot(state, std::shared_ptr(state.snapshot_rest), outside, texts);
}

void drop_snapshot_rest(CommandState& state) {
    if (state.snapshot_rest) state.snapshot_rest->dropped = true;
    state.snapshot_rest.reset();
    state.security_count_pending = false;
}

bool lists_first_screen(const CommandState& state, const SearchQuery& query, const CommandOutside& outside) {
    return query.empty() && state.category == kCategoryAll && !outside.requesting_page() &&
           !outside.waiting_code_link() && !outside.pending_autofill_request();
}

void keep_first_screen(CommandState& state) {
    if (!state.snapshot_rest) return;
    std::size_t left = state.snapshot_rest->screen_rows;
    auto& sections = state.results.sections;
    for (auto section = sections.begin(); section != sections.end(); ++section) {
        if (section->rows.size() < left) {
            left -= section->rows.size();
            continue;
        }
        section->rows.resize(left);
        sections.erase(section->rows.empty() ? section : section + 1, sections.end());
        break;
    }
}

}  // namespace kestrava::command
