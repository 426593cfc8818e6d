// The three locked sections of the reload and the entries built from what they read.
#include "command/vault_snapshot.hpp"

#include <sys/mman.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "backup/spare_key_code.hpp"
#include "command/search_fold.hpp"
#include "command/selection.hpp"
#include "globals/one_read.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "kestrava/vault/support/parallel.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command {

namespace db = vault::db;
using vault::Item;
using vault::ItemId;

namespace {

// The access fields of one item as the first section read them.
struct Access {
    std::optional<std::int64_t> trashed_at;
    std::optional<std::string> first_host;  // a login's first_site_host
    bool mine = true;
    bool in_space = false;
    SpaceId space_id{};
    bool received = false;
    bool shared = false;
    bool owner_deleted = false;
    bool can_manage = true;
    bool can_edit = true;
    std::optional<db::Id16> owner_person;  // the other person who owns the item

    Access() = default;
    Access(const Access&) = default;
    Access(Access&&) noexcept = default;
    Access& operator=(const Access&) = default;
    Access& operator=(Access&&) noexcept = default;
    ~Access() {
        if (first_host) vault::wipe_text(*first_host);
    }
};

// An entry's trash, ownership and permission fields, as its row's access gives them.
void copy_access_to_entry(VaultEntry& e, const Access& w) {
    e.trashed_at = w.trashed_at;
    e.trashed = w.trashed_at.has_value();
    e.mine = w.mine;
    e.in_space = w.in_space;
    e.space_id = w.space_id;
    e.received = w.received;
    e.shared = w.shared;
    e.owner_deleted = w.owner_deleted;
    e.can_manage = w.can_manage;
    e.can_edit = w.can_edit;
}

// The working rows: the live items, then the trashed ones, each with its access fields. The
// items are the read cache's own entries, lent rather than copied.
struct FirstSection {
    std::vector<std::shared_ptr<const db::ItemCacheEntry>> rows;
    std::vector<Access> access;
    std::map<std::string, vault::SiteIcon> icons;
    std::vector<SpaceLabel> spaces;  // in the reader's order
    std::optional<std::string> spaces_error;
    // False while the logins' hosts, and so whether `icons` is wanted, are still to be found.
    bool hosts_found = true;
    bool icons_read = false;
    // The subtitles of the spare keys kept for other people, by item.
    std::unordered_map<ItemId, std::string, ItemIdHash> kept_keys;
};

std::size_t row_count(const FirstSection& f) {
    return f.rows.size();
}
const Item& row_item(const FirstSection& f, std::size_t i) {
    return f.rows[i]->item;
}

void write_error(std::string_view action, std::string_view message) {
    std::fprintf(stderr, "kestrava: could not %.*s: %.*s\n", int(action.size()), action.data(),
                 int(message.size()), message.data());
}

// A spare key kept for someone else reads "Ana's account" where one's own reads its e-mail, as
// its details do: the two carry the same title. None for any other item, or when the owner is
// not known here.
std::optional<std::string> kept_key_subtitle(db::OpenVault& vault, const Item& item, const Access& w,
                                             const ListTexts& texts) {
    if (!w.owner_person) return std::nullopt;
    const auto* code = std::get_if<vault::AccountCode>(&item.content);
    if (code == nullptr || !backup::spare_key_code_kind(code->code.view())) return std::nullopt;
    auto contact = db::read_contact(vault, *w.owner_person);
    if (!contact || !*contact || (*contact)->email.empty()) return std::nullopt;
    const i18n::Placeholder name{"name", (*contact)->email};
    return i18n::fill_placeholders(texts.account_of, std::span(&name, 1));
}

void apply_access(Access& w, const db::ServerItemRow* row, const db::Id16& account) {
    if (!row) return;
    w.mine = false;
    if (row->owner.kind == vault::OwnerKind::Space) {
        w.in_space = true;
        w.space_id = row->owner.id;
    } else {
        w.mine = row->owner.id == account;
        w.received = !w.mine && row->grantee.kind == vault::GranteeKind::User && row->grantee.id == account;
        if (!w.mine) w.owner_person = row->owner.id;
        w.shared = row->access_count > 1;
    }
    w.owner_deleted = row->owner_deleted;
    w.can_manage = !row->owner_deleted && row->level == vault::ShareLevel::Manage;
    w.can_edit = !row->owner_deleted && row->level != vault::ShareLevel::View;
}

// Rows per task handed to lent threads.
constexpr std::size_t kEntriesPerTask = 256;

void in_chunks(const vault::ParallelRunner& runner, std::size_t count,
               const std::function<void(std::size_t)>& one) {
    const std::size_t tasks = (count + kEntriesPerTask - 1) / kEntriesPerTask;
    const auto chunk = [&](std::size_t task) {
        const std::size_t end = std::min(count, (task + 1) * kEntriesPerTask);
        for (std::size_t i = task * kEntriesPerTask; i < end; ++i) one(i);
    };
    if (runner) {
        runner(tasks, chunk);
    } else {
        for (std::size_t t = 0; t < tasks; ++t) chunk(t);
    }
}

const vault::Login* login_of(const Item& item) {
    return std::get_if<vault::Login>(&item.content);
}

// Also notes each login's first site host, which the icons use again; the hosts are read on
// the lent threads. Only the rows at `among` when given.
bool needs_icon_table(FirstSection& f, const vault::ParallelRunner& runner,
                      std::span<const std::uint32_t> among = {}) {
    const bool all = among.empty();
    std::vector<char> needs(all ? row_count(f) : among.size(), 0);
    in_chunks(runner, needs.size(), [&](std::size_t k) {
        const std::size_t i = all ? k : among[k];
        const Item& item = row_item(f, i);
        const auto* login = login_of(item);
        if (!login) return;
        auto& host = f.access[i].first_host;
        host = vault::first_site_host(std::span<const vault::SecretString>(login->urls));
        if (!host) return;
        const auto& own = item.site_icon;
        if (!own || own->site != *host || !icon_format(own->media_type)) needs[k] = 1;
    });
    return std::ranges::find(needs, 1) != needs.end();
}

// With `hosts_from_rows`, a listing of at least that many rows leaves the hosts and the icon
// table to the caller (hosts_found false): a first screenful needs only its own rows'.
db::VaultResult<FirstSection> read_first_section(db::OpenVault& vault, ReloadContext& ctx,
                                                 std::optional<std::size_t> hosts_from_rows = std::nullopt) {
    auto listed = db::list_shared_rows(vault, ctx.runner);
    if (!listed) return std::unexpected(listed.error());
    // Server rows only give the listed items their access: a pull that has not applied any
    // item yet has nothing to read here.
    db::VaultResult<std::vector<db::ServerItemRow>> server{};
    if (!listed->live.empty() || !listed->trashed.empty()) server = db::list_server_items(vault);
    if (!server) return std::unexpected(server.error());
    std::unordered_map<ItemId, std::size_t, ItemIdHash> by_id;
    for (std::size_t i = 0; i < server->size(); ++i) by_id[(*server)[i].id] = i;

    FirstSection out;
    const std::size_t live_count = listed->live.size();
    out.rows = std::move(listed->live);
    out.rows.insert(out.rows.end(), std::make_move_iterator(listed->trashed.begin()),
                    std::make_move_iterator(listed->trashed.end()));
    out.access.resize(row_count(out));
    for (std::size_t i = 0; i < out.access.size(); ++i) {
        Access& a = out.access[i];
        if (i >= live_count) a.trashed_at = listed->trashed_at[i - live_count];
        const auto it = by_id.find(row_item(out, i).id);
        apply_access(a, it == by_id.end() ? nullptr : &(*server)[it->second], vault.account.id);
        if (a.owner_person && std::holds_alternative<vault::AccountCode>(row_item(out, i).content))
            if (auto kept = kept_key_subtitle(vault, row_item(out, i), a, ctx.texts))
                out.kept_keys.emplace(row_item(out, i).id, std::move(*kept));
    }

    if (hosts_from_rows && row_count(out) >= *hosts_from_rows) {
        out.hosts_found = false;
    } else if (needs_icon_table(out, ctx.runner)) {
        auto icons = db::list_site_icons(vault);
        if (!icons) return std::unexpected(icons.error());
        out.icons = std::move(*icons);
        out.icons_read = true;
    }
    auto spaces = ctx.read_spaces(vault);
    if (spaces) {
        out.spaces = std::move(*spaces);
    } else {
        out.spaces_error = spaces.error();
    }
    return out;
}

// Stable by the lower-case name.
std::vector<SpaceLabel> sorted_spaces(std::vector<SpaceLabel> spaces) {
    std::vector<std::string> keys;
    for (const auto& s : spaces) keys.push_back(sort_key(s.name));
    std::vector<std::size_t> order(spaces.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return keys[a] < keys[b]; });
    std::vector<SpaceLabel> sorted;
    for (auto i : order) sorted.push_back(std::move(spaces[i]));
    return sorted;
}

struct SecuritySection {
    std::shared_ptr<vault::ReuseIndex> reuse;
    std::set<ItemId> with_issue;
};

// Whether one of a counted item's findings is not ignored.
bool shows_any(const vault::SecurityState& state, const vault::SecurityItemView& view, const auto& findings) {
    return std::ranges::any_of(findings, [&](const auto& f) {
        return !vault::is_dismissed(state.dismissed, view, f.kind, f.basis);
    });
}

// Whether a counted item shows an alert that is not ignored.
bool shows_issue(const vault::SecurityState& state, const vault::SecurityItemView& view,
                 const vault::ReuseIndex& reuse, std::int64_t now, bool can_edit) {
    return can_edit && shows_any(state, view, vault::check_item_security(state, view, reuse, now));
}
// The same with the login's fingerprint made beforehand (empty for any other item).
bool shows_issue(const vault::SecurityState& state, const vault::SecurityItemView& view,
                 const vault::SecretString& fingerprint, const vault::ReuseIndex& reuse, std::int64_t now,
                 bool can_edit) {
    return can_edit &&
           shows_any(state, view, vault::check_item_security(state, view, fingerprint, reuse, now));
}

// Whether `index` is what count_password_reuse makes of the counted items and their
// fingerprints: the same logins, each with the same fingerprint (the counts follow from those).
bool counts_the_same(const vault::ReuseIndex& index, const std::vector<vault::SecurityItemView>& counted,
                     const std::vector<vault::SecretString>& fingerprints,
                     const vault::ParallelRunner& runner) {
    const auto fingerprinted = [](const vault::SecurityItemView& view) {
        return view.kind == vault::SecurityItemView::Kind::Login && !view.password.empty();
    };
    if (static_cast<std::size_t>(std::ranges::count_if(counted, fingerprinted)) != index.by_item.size())
        return false;
    std::atomic<bool> differs{false};
    in_chunks(runner, counted.size(), [&](std::size_t j) {
        const auto& view = counted[j];
        if (differs.load(std::memory_order_relaxed) || !fingerprinted(view)) return;
        const auto it = index.by_item.find(vault::item_id_text(view.id));
        if (it == index.by_item.end() || it->second != fingerprints[j])
            differs.store(true, std::memory_order_relaxed);
    });
    return !differs.load();
}

// `previous` is the published index, taken again when the rows count the same: counting anew
// and dropping the old one cost more than the comparison.
SecuritySection check_security(const vault::SecurityState& state, const FirstSection& rows, std::int64_t now,
                               const vault::ParallelRunner& runner,
                               const std::shared_ptr<const vault::ReuseIndex>& previous = nullptr) {
    // The counted rows (live, unarchived) hold every row that is checked.
    std::vector<std::size_t> counted_rows;
    std::vector<vault::SecurityItemView> counted;
    for (std::size_t i = 0; i < row_count(rows); ++i) {
        const Item& item = row_item(rows, i);
        if (item.archived_at || rows.access[i].trashed_at) continue;
        counted_rows.push_back(i);
        counted.push_back(vault::security_item_view(item));
    }
    // Each password's fingerprint once, spread over the lent threads; the counting and the checks
    // below read them.
    std::vector<vault::SecretString> fingerprints(counted.size());
    {
        const vault::PasswordFingerprinter fingerprint(state.salt);
        in_chunks(runner, counted.size(), [&](std::size_t j) {
            const auto& view = counted[j];
            if (view.kind == vault::SecurityItemView::Kind::Login && !view.password.empty())
                fingerprints[j] = fingerprint(view.password);
        });
    }
    // Every published index is made here, none const.
    auto reuse =
        previous && counts_the_same(*previous, counted, fingerprints, runner)
            ? std::const_pointer_cast<vault::ReuseIndex>(previous)
            : std::make_shared<vault::ReuseIndex>(vault::count_password_reuse(counted, fingerprints));
    std::vector<char> has_issue(counted.size(), 0);
    in_chunks(runner, counted.size(), [&](std::size_t j) {
        has_issue[j] = shows_issue(state, counted[j], fingerprints[j], *reuse, now,
                                   rows.access[counted_rows[j]].can_edit)
                           ? 1
                           : 0;
    });
    std::set<ItemId> with_issue;
    for (std::size_t j = 0; j < counted.size(); ++j)
        if (has_issue[j]) with_issue.insert(counted[j].id);
    return {.reuse = std::move(reuse), .with_issue = std::move(with_issue)};
}

SecuritySection read_security_section(db::OpenVault& vault, const FirstSection& rows, std::int64_t now,
                                      const vault::ParallelRunner& runner,
                                      const std::shared_ptr<const vault::ReuseIndex>& previous) {
    return check_security(vault::load_security_state(vault), rows, now, runner, previous);
}

// Whether a counted row shows an alert that needs no reuse count (breached, weak, expiring):
// then check_security counts it too, so its count is not 0. Stops looking once one is found.
bool shows_issue_without_reuse(const vault::SecurityState& state, const FirstSection& rows, std::int64_t now,
                               const vault::ParallelRunner& runner) {
    const vault::ReuseIndex no_reuse;
    const vault::PasswordFingerprinter fingerprinter(state.salt);
    std::atomic<bool> found{false};
    in_chunks(runner, row_count(rows), [&](std::size_t i) {
        if (found.load(std::memory_order_relaxed)) return;
        const Item& item = row_item(rows, i);
        if (item.archived_at || rows.access[i].trashed_at || !rows.access[i].can_edit) return;
        const auto view = vault::security_item_view(item);
        // A finding's dismissal is keyed by the fingerprint, as check_security makes it.
        vault::SecretString fingerprint;
        if (view.kind == vault::SecurityItemView::Kind::Login && !view.password.empty())
            fingerprint = fingerprinter(view.password);
        if (shows_issue(state, view, fingerprint, no_reuse, now, true))
            found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

// Still shared: not in the trash, and not dropped by its owner.
bool still_shared(const db::ServerItemRow& r) {
    return !r.trashed_at && !r.owner_deleted;
}

bool is_received_row(const db::ServerItemRow& r, const db::Id16& me) {
    return db::granted_by_another_user(r, me) && still_shared(r);
}

using TimedNotice = std::pair<std::int64_t, ItemReceived>;

// The notice of one received row, or none: already seen, in the trash, archived or unreadable.
db::VaultResult<std::optional<TimedNotice>> received_notice(db::OpenVault& vault,
                                                            const db::ServerItemRow& row,
                                                            const std::set<ItemId>& marks) {
    if (marks.contains(row.id)) return std::nullopt;
    auto trashed_at = db::read_trashed_at(vault, row.id);
    if (!trashed_at || *trashed_at) return std::nullopt;
    auto item = db::read_item(vault, row.id);
    if (!item || item->archived_at) return std::nullopt;
    std::string sharer;
    auto granter = db::read_contact(vault, row.granted_by);
    if (!granter) return std::unexpected(granter.error());
    if (*granter) {
        sharer = (*granter)->email;
    } else if (row.owner.kind == vault::OwnerKind::User) {
        auto owner = db::read_contact(vault, row.owner.id);
        if (!owner) return std::unexpected(owner.error());
        if (*owner) sharer = (*owner)->email;
    }
    // An untitled item is named by its kind, as its row in the list is.
    std::string title = item->title.empty()
                            ? i18n::kind_label(vault::content_kind_name(vault::content_kind(item->content)))
                            : std::string(item->title.view());
    return TimedNotice(row.updated_at, ItemReceived{.sharer_name = std::move(sharer),
                                                    .item_title = std::move(title),
                                                    .item_id = row.id,
                                                    .level = static_cast<std::uint8_t>(row.level)});
}

// Without marks, every item received so far is marked seen, but only once `pulled_all`: a run
// has ended well since start. Until then the first pull may still be on its way, page by page (its
// cursor moves with each), or have failed part-way, and the items shared before this device
// synced may be on the pages to come.
db::VaultResult<std::vector<ItemReceived>> read_received_section(db::OpenVault& vault, bool pulled_all) {
    auto received = list_received_items(vault);
    if (!received) return std::unexpected(received.error());
    auto marks = load_received_marks(vault);
    if (!marks) return std::unexpected(marks.error());
    std::vector<ItemReceived> notices;
    if (!*marks) {
        auto cursor = db::read_sync_cursor(vault);
        if (!cursor) return std::unexpected(cursor.error());
        if (*cursor != 0 && pulled_all) {
            std::set<ItemId> all;
            for (const auto& r : *received) all.insert(r.id);
            if (auto saved = save_received_marks(vault, all); !saved) return std::unexpected(saved.error());
        }
        return notices;
    }
    std::vector<TimedNotice> found;
    for (const auto& row : *received) {
        auto notice = received_notice(vault, row, **marks);
        if (!notice) return std::unexpected(notice.error());
        if (*notice) found.push_back(std::move(**notice));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [at, notice] : found) notices.push_back(std::move(notice));
    return notices;
}

auto received_reader(const ReloadContext& ctx) {
    const bool pulled_all = syncing::syncing_snapshot(ctx.globals).synced_at.has_value();
    return [pulled_all](db::OpenVault& v) { return read_received_section(v, pulled_all); };
}

std::string upper_case(std::string_view text) {
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString upper = s;
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    return out;
}

void empty_snapshot(CommandState& state) {
    for (auto& e : state.entries) wipe_entry_texts(e);
    wipe_index_texts(state.search_index);
    state.entries.clear();
    state.entry_rows.clear();
    state.search_index = {};
    state.received_notices.clear();
    state.space_labels.clear();
    state.icon_images = {};
    state.security_issue_count = 0;
    state.security_issue_items.clear();
    state.snapshot_revision.reset();
    state.tag_counts.valid = false;
}

std::shared_ptr<IconImage> entry_icon(const Item& item, const std::optional<std::string>& host,
                                      const std::map<std::string, vault::SiteIcon>& table,
                                      IconImages& current, const IconImages& previous) {
    if (!host) return nullptr;
    if (item.site_icon && item.site_icon->site == *host)
        if (auto image = icon_image(current, previous, *item.site_icon)) return image;
    const auto it = table.find(*host);
    if (it == table.end()) return nullptr;
    return icon_image(current, previous, it->second);
}

// Asks the kernel for the pages of fresh storage in one call rather than one fault per page
// as the entries are constructed; fault by fault costs more than building the entries.
void populate(void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

constexpr std::uint32_t kNotKept = UINT32_MAX;

std::int64_t day_of(std::int64_t millis) {
    constexpr std::int64_t kDay = 86'400'000;
    return millis / kDay - (millis % kDay < 0 ? 1 : 0);
}

// For each row, the position of the previous snapshot's entry built from the very same row
// (same item, same nonce: its texts cannot differ), or kNotKept.
std::vector<std::uint32_t> kept_entries(const FirstSection& rows, const std::vector<VaultEntry>& previous,
                                        const vault::ParallelRunner& runner) {
    std::vector<std::uint32_t> kept(row_count(rows), kNotKept);
    if (previous.empty()) return kept;
    // The previous entries' ids and nonces side by side, found through an open-addressed table
    // of their positions: a node per entry, allocated and freed on every reload, and a visit to
    // each entry per look-up cost more than the rest of keeping the entries. The hash is keyed
    // afresh, so ids chosen by others cannot crowd one stretch of slots.
    struct Previous {
        ItemId id;
        vault::Nonce nonce;
    };
    std::vector<Previous> ids(previous.size());
    std::size_t size = 16;
    while (size < 2 * previous.size()) size *= 2;
    std::vector<std::uint32_t> table(size, kNotKept);
    const db::ItemIdHash hash = db::ItemIdHash::with_random_key();
    const auto slot_of = [&](const ItemId& id) -> std::uint32_t& {
        for (std::size_t s = hash(id) & (size - 1);; s = (s + 1) & (size - 1))
            if (table[s] == kNotKept || ids[table[s]].id == id) return table[s];
    };
    for (std::uint32_t j = 0; j < previous.size(); ++j) {
        if (!previous[j].row_nonce) continue;
        std::uint32_t& slot = slot_of(previous[j].item_id);
        if (slot != kNotKept) continue;  // the first entry of an id, as a map keeps it
        ids[j] = {.id = previous[j].item_id, .nonce = *previous[j].row_nonce};
        slot = j;
    }
    in_chunks(runner, kept.size(), [&](std::size_t i) {
        const db::ItemCacheEntry& row = *rows.rows[i];
        const std::uint32_t j = slot_of(row.item.id);
        if (j != kNotKept && ids[j].nonce == row.nonce) kept[i] = j;
    });
    // One row per entry, whatever the listing holds: the first one keeps it.
    std::vector<bool> taken(previous.size(), false);
    for (auto& j : kept) {
        if (j == kNotKept) continue;
        if (taken[j])
            j = kNotKept;
        else
            taken[j] = true;
    }
    return kept;
}

// The order of the rows (stable by `keys`) when the kept rows still stand in their entries'
// order: those rows in that order merged with the others. False when the kept rows are out of
// order, or too few are kept for the shortcut to pay.
bool previous_order(const std::vector<std::uint32_t>& kept, std::size_t places,
                    const std::vector<std::string>& keys, std::vector<std::uint32_t>& order) {
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const int c = keys[a].compare(keys[b]);
        return c < 0 || (c == 0 && a < b);
    };
    if (places == 0) return false;
    std::vector<std::uint32_t> by_place(places, kNotKept);
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == kNotKept)
            fresh.push_back(i);
        else
            by_place[kept[i]] = i;
    }
    if (fresh.size() > kept.size() / 4) return false;
    std::vector<std::uint32_t> old;
    old.reserve(kept.size() - fresh.size());
    for (const auto i : by_place)
        if (i != kNotKept) {
            if (!old.empty() && !before(old.back(), i)) return false;
            old.push_back(i);
        }
    std::ranges::sort(fresh, before);
    order.resize(kept.size());
    std::ranges::merge(old, fresh, order.begin(), before);
    return true;
}

// Each row's sort key: the lower-case form of its title as shown.
std::vector<std::string> row_sort_keys(const FirstSection& rows, const vault::ParallelRunner& runner) {
    std::vector<std::string> keys(row_count(rows));
    in_chunks(runner, keys.size(),
              [&](std::size_t i) { keys[i] = sort_key(vault::display_title(row_item(rows, i)).view()); });
    return keys;
}

// Moves every element to its place: afterwards v[k] holds what v[from[k]] held (`from` is a
// permutation of the positions). Moving within one vector spares a second vector of entries
// in fresh memory, whose construction alone costs more than the moves.
void permute_in_place(std::vector<VaultEntry>& v, const std::vector<std::uint32_t>& from) {
    std::vector<bool> placed(v.size(), false);
    for (std::size_t start = 0; start < v.size(); ++start) {
        if (placed[start] || from[start] == start) continue;
        VaultEntry held = std::move(v[start]);
        std::size_t at = start;
        while (from[at] != start) {
            v[at] = std::move(v[from[at]]);
            placed[at] = true;
            at = from[at];
        }
        v[at] = std::move(held);
        placed[at] = true;
    }
}

// The entries of the rows in their order (stable by the lower-case title), with their access
// fields and icons. An entry of `previous` built from an unchanged row is moved to its place
// rather than built again; the other rows are built in the places left over, so the
// vector's memory serves again. The icons cache becomes the one of this reload.
std::vector<VaultEntry> build_entries(const FirstSection& rows, std::vector<VaultEntry> previous,
                                      IconImages& icons, const vault::ParallelRunner& runner,
                                      std::vector<std::string> keys = {}) {
    const std::size_t n = row_count(rows);
    const std::vector<std::uint32_t> kept = kept_entries(rows, previous, runner);
    // The order first, so that each entry is built once in its place.
    std::vector<std::uint32_t> order(n);
    {
        if (keys.size() != n) keys = row_sort_keys(rows, runner);
        if (!previous_order(kept, previous.size(), keys, order)) {
            std::iota(order.begin(), order.end(), 0u);
            vault::parallel_stable_sort(
                order, [&](auto a, auto b) { return keys[a] < keys[b]; }, runner);
        }
        for (auto& key : keys) wipe_text(key);
    }
    std::vector<VaultEntry> entries = std::move(previous);
    const std::size_t places = std::max(n, entries.size());
    if (entries.capacity() < places) {
        entries.reserve(places);
        populate(entries.data() + entries.size(), (places - entries.size()) * sizeof(VaultEntry));
    }
    entries.resize(places);
    // Place k takes its kept entry, or else any slot no kept entry claims; what is left over
    // goes past the rows and is dropped.
    std::vector<std::uint32_t> from(places, kNotKept);
    std::vector<bool> claimed(places, false);
    for (std::size_t k = 0; k < n; ++k)
        if (kept[order[k]] != kNotKept) {
            from[k] = kept[order[k]];
            claimed[from[k]] = true;
        }
    std::uint32_t free_slot = 0;
    for (std::size_t k = 0; k < places; ++k) {
        if (from[k] != kNotKept) continue;
        while (claimed[free_slot]) ++free_slot;
        from[k] = free_slot++;
    }
    permute_in_place(entries, from);
    in_chunks(runner, n, [&](std::size_t k) {
        const std::size_t i = order[k];
        const Access& w = rows.access[i];
        VaultEntry& e = entries[k];
        if (kept[i] == kNotKept) {
            wipe_entry_texts(e);
            const auto kept_key = rows.kept_keys.find(row_item(rows, i).id);
            e = entry_from_item(row_item(rows, i),
                                kept_key != rows.kept_keys.end() ? &kept_key->second : nullptr);
            e.row_nonce = rows.rows[i]->nonce;
        }
        copy_access_to_entry(e, w);
    });
    for (std::size_t k = n; k < places; ++k) wipe_entry_texts(entries[k]);
    entries.resize(n);
    // The icon cache is one map: filled here, on this thread.
    const IconImages previous_icons = std::move(icons);
    IconImages current;
    for (std::size_t k = 0; k < n; ++k)
        entries[k].icon = entry_icon(row_item(rows, order[k]), rows.access[order[k]].first_host, rows.icons,
                                     current, previous_icons);
    icons = std::move(current);
    return entries;
}

// The rows whose entries make the home list's first `rows` rows exactly as the whole snapshot
// lists them with nothing asked from outside, in the entries' order (stable by the sort key):
// the suggested ones, the first favourites and the first other listed rows. A list over a part
// of the entries in their order picks the same suggestions from the same best ones, and lists
// the same favourites and other rows first.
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

// Tables whose writes the snapshot follows by re-reading the listed items: the items' own
// rows, and tables it never reads (the sync cursor only when the received marks are missing,
// which the update leaves to a full reload).
bool item_tables_only(const db::VaultChanges& changes) {
    static constexpr std::array<std::string_view, 8> kFollowed = {
        "items",     "server_items", "pending",       "destinations",
        "conflicts", "sync_state",   "refused_items", "server_records"};
    return std::ranges::all_of(changes.tables, [&](const std::string& table) {
        // Of the named records, the received marks alone: the notices are
        // then all read again.
        if (table == "records")
            return std::ranges::all_of(changes.records,
                                       [](const std::string& name) { return name == kReceivedRecord; });
        return std::ranges::find(kFollowed, std::string_view(table)) != kFollowed.end();
    });
}

// One listed item as read again: its row (none once purged) with the access fields.
struct ChangedRow {
    ItemId id;
    std::shared_ptr<const db::ItemCacheEntry> row;
    Access access;
    std::optional<TimedNotice> notice;
    std::optional<std::string> kept_key;  // the subtitle of a spare key kept for someone else
    std::optional<std::int64_t> rowid;    // its place in the table's order
    // With a row: the sort key of its title and its entry, all but the icon, built with the read.
    std::string key;
    std::optional<VaultEntry> entry;
};

// A change made in place to the published reuse index, undone when dropped unless kept: the
// entries of the items it changed as they were before.
class ReuseEdit {
  public:
    ReuseEdit() = default;
    ReuseEdit(ReuseEdit&& other) noexcept
        : index_(std::exchange(other.index_, nullptr)), before_(std::move(other.before_)) {}
    ReuseEdit& operator=(ReuseEdit&&) = delete;
    ~ReuseEdit() {
        if (index_ != nullptr) restore();
    }
    [[nodiscard]] bool active() const { return index_ != nullptr; }
    void start(vault::ReuseIndex& index) { index_ = &index; }
    // Notes an item's entry before its first change.
    void note(const std::string& id_text) {
        const auto it = index_->by_item.find(id_text);
        before_.emplace_back(id_text, it == index_->by_item.end()
                                          ? std::nullopt
                                          : std::optional<vault::SecretString>(it->second));
    }
    void keep() { index_ = nullptr; }

  private:
    void restore() {
        auto& ix = *index_;
        for (auto& [id_text, fingerprint] : before_) {
            if (const auto it = ix.by_item.find(id_text); it != ix.by_item.end()) {
                if (const auto count = ix.by_fingerprint.find(it->second); count != ix.by_fingerprint.end())
                    if (--count->second == 0) ix.by_fingerprint.erase(count);
                ix.by_item.erase(it);
            }
            if (!fingerprint) continue;
            ++ix.by_fingerprint[*fingerprint];
            ix.by_item[id_text] = std::move(*fingerprint);
        }
    }

    vault::ReuseIndex* index_ = nullptr;
    std::vector<std::pair<std::string, std::optional<vault::SecretString>>> before_;
};

struct ChangedSection {
    std::vector<ChangedRow> rows;
    std::map<std::string, vault::SiteIcon> icons;
    std::shared_ptr<vault::ReuseIndex> reuse;  // a changed copy to publish; none when the published one stays
    ReuseEdit reuse_edit;                      // or the published one changed in place
    std::vector<std::pair<ItemId, bool>> issues;  // each item checked again, and whether it shows one
    // The update time of each standing notice, by item.
    std::unordered_map<ItemId, std::int64_t, ItemIdHash> notice_times;
    bool no_notices = false;
    // Every notice, read as a full reload reads them: the marks were written since, or a first
    // pull has just ended and they are written now.
    std::optional<std::vector<ItemReceived>> all_notices;
    // Whether the listed rows are the table's last of those the snapshot holds (the rows after
    // them were written since, and come with a later publication): among the entries of an equal
    // title they then come after those of their side of the trash, in their rows' order, as a
    // listing reads them.
    bool listed_last = false;
    std::vector<ItemId> written_since;  // the rows after them that are not listed

    ChangedSection() = default;
    ChangedSection(ChangedSection&&) noexcept = default;
    ChangedSection& operator=(ChangedSection&&) = delete;
    ~ChangedSection() {
        for (auto& r : rows) {
            wipe_text(r.key);
            if (r.entry) wipe_entry_texts(*r.entry);
        }
    }
};

bool counted_for_security(const ChangedRow& r) {
    return r.row && !r.row->item.archived_at && !r.access.trashed_at;
}

// The received marks, and whether the notices are read whole (into `out.all_notices`) or not at
// all (`out.no_notices`).
db::VaultResult<std::optional<std::set<ItemId>>> read_notice_marks(db::OpenVault& vault,
                                                                   const db::VaultChanges& changes,
                                                                   bool pulled_all, ChangedSection& out) {
    auto marks = load_received_marks(vault);
    if (!marks) return std::unexpected(marks.error());
    bool all_notices = changes.records.contains(kReceivedRecord);
    if (!*marks) {
        // Without marks a vault never synced, or still in its first pull, shows no notices; once
        // a run has ended well they are written, as the full reload writes them.
        auto cursor = db::read_sync_cursor(vault);
        if (!cursor) return std::unexpected(cursor.error());
        if (*cursor != 0 && pulled_all)
            all_notices = true;
        else
            out.no_notices = true;
    }
    if (all_notices) {
        auto notices = read_received_section(vault, pulled_all);
        if (!notices) return std::unexpected(notices.error());
        out.all_notices = std::move(*notices);
        out.no_notices = false;
    }
    return std::move(*marks);
}

// The listed items' rows, their access fields and notices, added to `out.rows`; false where only
// a full reload can tell. Notes whether a login's site wants the icon table.
db::VaultResult<bool> read_changed_rows(db::OpenVault& vault, std::span<const ItemId> ids,
                                        const std::optional<std::set<ItemId>>& marks, const ListTexts& texts,
                                        ChangedSection& out, bool& icon_table) {
    for (const auto& id : ids) {
        ChangedRow r{.id = id,
                     .row = nullptr,
                     .access = {},
                     .notice = std::nullopt,
                     .kept_key = std::nullopt,
                     .rowid = std::nullopt,
                     .key = {},
                     .entry = std::nullopt};
        auto shared = db::read_shared_item(vault, id);
        if (!shared && shared.error().kind() != db::VaultErrorKind::ItemNotFound) return false;
        auto server = db::read_server_item(vault, id);
        if (!server) return std::unexpected(server.error());
        if (shared) {
            r.row = std::move(*shared);
            auto at = db::read_trashed_at(vault, id);
            if (!at) return std::unexpected(at.error());
            r.access.trashed_at = *at;
            apply_access(r.access, *server ? &**server : nullptr, vault.account.id);
            r.kept_key = kept_key_subtitle(vault, r.row->item, r.access, texts);
            auto rowid = db::read_item_rowid(vault, id);
            if (!rowid) return std::unexpected(rowid.error());
            r.rowid = *rowid;
            if (const auto* login = login_of(r.row->item)) {
                auto& host = r.access.first_host;
                host = vault::first_site_host(std::span<const vault::SecretString>(login->urls));
                const auto& own = r.row->item.site_icon;
                if (host && (!own || own->site != *host || !icon_format(own->media_type))) icon_table = true;
            }
        }
        if (!out.all_notices && marks && *server && is_received_row(**server, vault.account.id)) {
            auto notice = received_notice(vault, **server, *marks);
            if (!notice) return std::unexpected(notice.error());
            r.notice = std::move(*notice);
        }
        out.rows.push_back(std::move(r));
    }
    return true;
}

// The rest of the section once the rows are read: their order among the rows written since, the
// standing notices' times, the icon table, the entries and the security count; false where only
// a full reload can tell.
db::VaultResult<bool> read_changed_rest(db::OpenVault& vault, std::span<const ItemId> notice_items,
                                        const std::set<ItemId>& ids, const vault::ReuseIndex& previous_reuse,
                                        vault::ReuseIndex* own, std::int64_t now, bool icon_table,
                                        ChangedSection& out) {
    std::optional<std::int64_t> first_listed;
    std::size_t present = 0;
    for (const auto& r : out.rows)
        if (r.rowid) {
            ++present;
            first_listed = std::min(first_listed.value_or(*r.rowid), *r.rowid);
        }
    if (first_listed) {
        // A few rows written since are looked at; past them the order is left to a listing.
        constexpr std::size_t kWrittenSince = 1024;
        auto after = db::list_item_ids_from_rowid(vault, *first_listed, present + kWrittenSince + 1);
        if (!after) return std::unexpected(after.error());
        if (after->size() <= present + kWrittenSince) {
            out.listed_last = true;
            for (const auto& id : *after)
                if (!ids.contains(id)) out.written_since.push_back(id);
        }
    }
    for (const auto& item : notice_items) {
        if (out.no_notices || out.all_notices || ids.contains(item)) continue;
        auto server = db::read_server_item(vault, item);
        if (!server) return std::unexpected(server.error());
        if (!*server) return false;
        out.notice_times.emplace(item, (*server)->updated_at);
    }
    if (icon_table) {
        auto icons = db::list_site_icons(vault);
        if (!icons) return std::unexpected(icons.error());
        out.icons = std::move(*icons);
    }
    for (auto& r : out.rows) {
        if (!r.row) continue;
        const Item& item = r.row->item;
        r.key = sort_key(vault::display_title(item).view());
        VaultEntry e = entry_from_item(item, r.kept_key ? &*r.kept_key : nullptr);
        e.row_nonce = r.row->nonce;
        copy_access_to_entry(e, r.access);
        r.entry = std::move(e);
    }

    // The reuse index as count_password_reuse would count the rows now, and the items whose
    // count may have moved: the listed ones and every other login sharing a password touched.
    const vault::SecurityState security = vault::load_security_state(vault);
    std::vector<vault::SecurityItemView> views(out.rows.size());
    std::vector<std::optional<vault::SecretString>> fingerprints(out.rows.size());
    bool moved = false;  // whether any listed item enters, leaves or changes its password's count
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        const auto& r = out.rows[i];
        if (counted_for_security(r)) {
            views[i] = vault::security_item_view(r.row->item);
            if (views[i].kind == vault::SecurityItemView::Kind::Login && !views[i].password.empty())
                fingerprints[i] = vault::password_fingerprint(security.salt, views[i].password);
        }
        const auto it = previous_reuse.by_item.find(vault::item_id_text(r.id));
        const bool was = it != previous_reuse.by_item.end();
        if (was != fingerprints[i].has_value() || (was && it->second != *fingerprints[i])) moved = true;
    }
    if (!moved) {
        // The index stays as published (copying it costs more than the rest of the update).
        for (std::size_t i = 0; i < out.rows.size(); ++i) {
            const auto& r = out.rows[i];
            const bool issue = counted_for_security(r) &&
                               shows_issue(security, views[i], previous_reuse, now, r.access.can_edit);
            out.issues.emplace_back(r.id, issue);
        }
        return true;
    }
    if (own != nullptr) {
        out.reuse_edit.start(*own);
        for (const auto& r : out.rows) out.reuse_edit.note(vault::item_id_text(r.id));
    } else {
        out.reuse = std::make_shared<vault::ReuseIndex>(previous_reuse);
    }
    auto& reuse = own != nullptr ? *own : *out.reuse;
    const auto count_of = [&](const vault::SecretString& fingerprint) -> std::uint64_t {
        const auto it = reuse.by_fingerprint.find(fingerprint);
        return it == reuse.by_fingerprint.end() ? 0 : it->second;
    };
    // Each password touched, with its count before the change.
    std::vector<std::pair<vault::SecretString, std::uint64_t>> touched;
    const auto touch = [&](const vault::SecretString& fingerprint) {
        if (std::ranges::find(touched, fingerprint, &decltype(touched)::value_type::first) == touched.end())
            touched.emplace_back(fingerprint, count_of(fingerprint));
    };
    for (const auto& r : out.rows)
        if (const auto it = reuse.by_item.find(vault::item_id_text(r.id)); it != reuse.by_item.end())
            touch(it->second);
    for (const auto& fingerprint : fingerprints)
        if (fingerprint) touch(*fingerprint);
    for (const auto& r : out.rows) {
        const auto it = reuse.by_item.find(vault::item_id_text(r.id));
        if (it == reuse.by_item.end()) continue;
        if (const auto count = reuse.by_fingerprint.find(it->second); count != reuse.by_fingerprint.end())
            if (--count->second == 0) reuse.by_fingerprint.erase(count);
        reuse.by_item.erase(it);
    }
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        if (!fingerprints[i]) continue;
        vault::SecretString fingerprint = std::move(*fingerprints[i]);
        ++reuse.by_fingerprint[fingerprint];
        reuse.by_item[vault::item_id_text(out.rows[i].id)] = std::move(fingerprint);
    }
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        const auto& r = out.rows[i];
        const bool issue =
            counted_for_security(r) && shows_issue(security, views[i], reuse, now, r.access.can_edit);
        out.issues.emplace_back(r.id, issue);
    }
    // Another login using a touched password shows it reused while the count is 2 or more: only
    // a count that crosses that line can change its finding, and then at most one other login
    // uses it (the count below 2 on one side), so the search ends once those are found.
    std::vector<vault::SecretString> crossing;
    std::size_t others = 0;
    for (const auto& [fingerprint, before] : touched) {
        const std::uint64_t after = count_of(fingerprint);
        if ((before >= 2) == (after >= 2)) continue;
        std::uint64_t listed = 0;
        for (const auto& r : out.rows)
            if (const auto it = reuse.by_item.find(vault::item_id_text(r.id));
                it != reuse.by_item.end() && it->second == fingerprint)
                ++listed;
        others += after - listed;
        crossing.push_back(fingerprint);
    }
    if (others != 0) {
        for (const auto& [id_text, fingerprint] : reuse.by_item) {
            if (std::ranges::find(crossing, fingerprint) == crossing.end()) continue;
            const auto id = vault::parse_item_id(id_text);
            if (!id) return std::unexpected(vault::VaultError(db::VaultErrorKind::Corrupted));
            if (ids.contains(*id)) continue;
            // Indexed, so live and unarchived; its access fields as the full reload reads them.
            auto item = db::read_item(vault, *id);
            if (!item) return false;
            auto server = db::read_server_item(vault, *id);
            if (!server) return std::unexpected(server.error());
            Access access;
            apply_access(access, *server ? &**server : nullptr, vault.account.id);
            const auto view = vault::security_item_view(*item);
            out.issues.emplace_back(*id, shows_issue(security, view, reuse, now, access.can_edit));
            if (--others == 0) break;
        }
    }
    return true;
}

// Reads the listed items, their notices and what their passwords change in the reuse index and
// the security count; none when only a full reload can tell. `own` is the published index when
// nothing else holds it: changed in place rather than copied.
db::VaultResult<std::optional<ChangedSection>> read_changed_section(
    db::OpenVault& vault, std::span<const ItemId> notice_items, const db::VaultChanges& changes,
    bool pulled_all, const vault::ReuseIndex& previous_reuse, vault::ReuseIndex* own, std::int64_t now,
    const ListTexts& texts) {
    ChangedSection out;
    auto marks = read_notice_marks(vault, changes, pulled_all, out);
    if (!marks) return std::unexpected(marks.error());
    const std::vector<ItemId> ids(changes.items.begin(), changes.items.end());
    bool icon_table = false;
    auto rows = read_changed_rows(vault, ids, *marks, texts, out, icon_table);
    if (!rows) return std::unexpected(rows.error());
    if (!*rows) return std::nullopt;
    auto rest =
        read_changed_rest(vault, notice_items, changes.items, previous_reuse, own, now, icon_table, out);
    if (!rest) return std::unexpected(rest.error());
    if (!*rest) return std::nullopt;
    return out;
}

// The positions of the listed items among `ids`, in order. A few are compared head first: a
// tree lookup for every entry would cost more than the rest of the update.
std::vector<std::size_t> positions_of(const std::vector<ItemId>& ids, const std::set<ItemId>& listed) {
    std::vector<std::size_t> out;
    const auto head = [](const ItemId& id) {
        std::uint64_t h;
        std::memcpy(&h, id.bytes.data(), sizeof h);
        return h;
    };
    constexpr std::size_t kFew = 8;
    if (listed.size() <= kFew) {
        const std::vector<ItemId> few(listed.begin(), listed.end());
        std::array<std::uint64_t, kFew> heads{};
        for (std::size_t f = 0; f < few.size(); ++f) heads[f] = head(few[f]);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::uint64_t h = head(ids[i]);
            for (std::size_t f = 0; f < few.size(); ++f)
                if (heads[f] == h && few[f] == ids[i]) {
                    out.push_back(i);
                    break;
                }
        }
        return out;
    }
    const std::unordered_set<ItemId, ItemIdHash> many(listed.begin(), listed.end());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (many.contains(ids[i])) out.push_back(i);
    return out;
}

// Where `key` falls among the entries, which are in sort_key order of their titles: the first
// place whose key is not below it, and the first whose key is above it.
std::pair<std::size_t, std::size_t> equal_range_of(const std::vector<VaultEntry>& entries,
                                                   const std::string& key) {
    const auto compare = [&](std::size_t i) {
        std::string other = sort_key(entries[i].title);
        const int c = other.compare(key);
        wipe_text(other);
        return c;
    };
    std::size_t lo = 0, hi = entries.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (compare(mid) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::size_t end_lo = lo, end_hi = entries.size();
    while (end_lo < end_hi) {
        const std::size_t mid = end_lo + (end_hi - end_lo) / 2;
        if (compare(mid) <= 0)
            end_lo = mid + 1;
        else
            end_hi = mid;
    }
    return {lo, end_lo};
}

}  // namespace

// Made by the reload on the main thread, built by one thread (run_snapshot_rest), applied on the
// main thread once built (finish_snapshot). Inputs and results are touched only by the thread
// that builds, between its claim and `built`, and by the main thread outside that span.
struct SnapshotRest {
    FirstSection first;
    std::vector<std::string> keys;  // row_sort_keys(first)
    // The state to check the items against when the reload left the count to the rest.
    std::optional<vault::SecurityState> security_state;
    std::int64_t now = 0;
    vault::ParallelRunner runner;
    globals::Globals* globals = nullptr;
    // Where the icon table is read when the rows' hosts, found here, want it.
    std::shared_ptr<db::SharedVault> vault;
    // The revision the applied snapshot stands for (none when a part could not be read).
    std::optional<std::uint64_t> revision;

    std::vector<VaultEntry> entries;
    SearchIndex index;
    IconImages icons;
    std::optional<SecuritySection> security;

    std::size_t screen_rows = 0;  // the list's rows while the rest is pending
    std::atomic<bool> dropped{false};
    std::mutex mutex;
    std::condition_variable built_signal;
    bool claimed = false;  // under `mutex`
    bool built = false;    // under `mutex`

    ~SnapshotRest() {
        for (auto& key : keys) wipe_text(key);
        for (auto& e : entries) wipe_entry_texts(e);
        wipe_index_texts(index);
    }

    // Claims the build for the calling thread; false when another thread has it.
    bool claim() {
        std::lock_guard lock(mutex);
        return !std::exchange(claimed, true);
    }
    void build() {
        if (!dropped && !first.hosts_found) find_hosts();
        if (!dropped && security_state) security = check_security(*security_state, first, now, runner);
        if (!dropped) entries = build_entries(first, {}, icons, runner, std::move(keys));
        // The entries hold what the access fields and the icon table gave them: both go before
        // the index is built, which is when the build holds the most.
        first.access = {};
        first.icons = {};
        if (!dropped) index = build_search_index(entries, runner);
        if (dropped) {
            // Nothing of the vault stays behind a lock longer than the build.
            for (auto& e : entries) wipe_entry_texts(e);
            entries.clear();
            first = {};
            security.reset();
        }
        {
            std::lock_guard lock(mutex);
            built = true;
        }
        built_signal.notify_all();
    }
    void wait_built() {
        std::unique_lock lock(mutex);
        built_signal.wait(lock, [&] { return built; });
    }

  private:
    void find_hosts() {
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
        }
    }
};

std::string sort_key(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) {
            const icu::UnicodeString s = icu::UnicodeString::fromUTF8(
                icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
            icu::UnicodeString lower = s;
            lower.toLower(icu::Locale::getRoot());
            std::string out;
            lower.toUTF8String(out);
            return out;
        }
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

VaultEntry entry_from_item(const Item& item, const std::string* kept_key) {
    VaultEntry e;
    e.kind = static_cast<std::uint8_t>(vault::content_kind(item.content));
    e.title = std::string(vault::display_title(item).view());
    e.item_id = item.id;
    e.updated_at = item.updated_at;
    e.favorite = item.favorite;
    e.archived = item.archived_at.has_value();
    for (const auto& t : item.tags) e.tags.emplace_back(t.view());
    switch (e.kind) {
        case kKindLogin: {
            const auto& l = std::get<vault::Login>(item.content);
            e.main_field = l.password.empty() ? 0 : 1;
            e.username = std::string(l.username.view());
            for (const auto& u : l.urls) e.websites.emplace_back(u.view());
            for (const auto& p : l.passkeys) e.passkey_sites.emplace_back(p.rp_id.view());
            e.has_totp = l.totp.has_value();
            // A copy made at its size: assigning would round its buffer up to twice the inline one.
            if (!e.username.empty())
                e.subtitle = std::string(e.username);
            else if (!e.websites.empty())
                e.subtitle = vault::website_label(e.websites.front());
            if (l.password.empty())
                for (const auto& s : l.sign_ins)
                    if (vault::is_known_provider(s.provider.view())) {
                        e.provider_name = std::string(vault::provider_display_name(s.provider.view()));
                        break;
                    }
            break;
        }
        case kKindSecureNote:
            e.main_field = 34;
            break;
        case kKindCreditCard: {
            const auto& c = std::get<vault::CreditCard>(item.content);
            e.main_field = 5;
            e.subtitle = upper_case(vault::trim_white_space(c.cardholder_name.view()));
            e.masked_card_number = vault::mask_card_number(c.number.view()).value_or("");
            e.card_issuer = static_cast<std::uint8_t>(vault::detect_card_issuer(c.number.view()));
            break;
        }
        case kKindIdentity:
            e.main_field = 9;
            e.subtitle = std::string(std::get<vault::Boxed<vault::Identity>>(item.content)->tax_id.view());
            e.subtitle_monospace = true;
            break;
        case kKindApiKey:
            e.main_field = 21;
            e.subtitle = std::string(std::get<vault::ApiKey>(item.content).key_id.view());
            e.subtitle_monospace = true;
            break;
        case kKindAccount:
            e.main_field = 25;
            e.subtitle = kept_key != nullptr
                             ? *kept_key
                             : std::string(std::get<vault::AccountCode>(item.content).email.view());
            break;
        case kKindWifi: {
            const auto& w = std::get<vault::Wifi>(item.content);
            e.main_field = w.password.empty() ? 26 : 1;
            e.subtitle = std::string(w.ssid.view());
            break;
        }
        default:
            break;
    }
    // Sized once and wiped after: each growth would leave a copy of the texts in freed memory.
    std::string joined;
    std::size_t joined_size = e.title.size() + e.subtitle.size() + e.masked_card_number.size() + 2;
    for (const auto& t : e.tags) joined_size += t.size() + 1;
    for (const auto& w : e.websites) joined_size += w.size() + 1;
    joined.reserve(joined_size);
    joined += e.title;
    joined += ' ';
    joined += e.subtitle;
    joined += ' ';
    joined += e.masked_card_number;
    for (const auto& t : e.tags) (joined += ' ') += t;
    for (const auto& w : e.websites) (joined += ' ') += w;
    e.search_text = fold_for_search(joined);
    wipe_text(joined);
    e.folded_title = fold_for_search(e.title);
    for (const auto& t : e.tags) e.folded_tags.push_back(fold_for_search(t));
    for (const auto& w : e.websites) {
        EntrySite site{.site = vault::read_stored_site(w), .host = {}};
        if (site.site && site.site->url.host_kind != vault::UrlHostKind::None)
            site.host = sort_key(site.site->url.host);
        e.sites.push_back(std::move(site));
    }
    return e;
}

void publish_password_reuse(globals::Globals& globals, std::shared_ptr<vault::ReuseIndex> index) {
    globals.set(PasswordReuse{.index = std::move(index)});
}

std::expected<std::vector<SpaceLabel>, std::string> read_cached_spaces(db::OpenVault& vault) {
    auto rows = db::list_circles(vault);
    if (!rows) return std::unexpected(rows.error().message());
    std::vector<SpaceLabel> out;
    for (const auto& row : *rows) {
        if (row.kind != "space") continue;
        const auto json = nlohmann::json::parse(row.json, nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("name") || !json["name"].is_string())
            return std::unexpected(std::string("a cached space record is not readable"));
        out.push_back({.name = json["name"].get<std::string>(), .space_id = row.id});
    }
    return out;
}

db::VaultResult<std::vector<db::ServerItemRow>> list_received_items(db::OpenVault& vault) {
    auto rows = db::list_server_items_from_others(vault);
    if (!rows) return std::unexpected(rows.error());
    std::vector<db::ServerItemRow> out;
    for (auto& r : *rows)
        if (still_shared(r)) out.push_back(std::move(r));
    return out;
}

std::optional<std::set<ItemId>> parse_received_marks(std::string_view text) {
    vault::JsonReader reader(text);
    if (!reader.begin_object()) return std::nullopt;
    std::optional<std::set<ItemId>> items;
    std::string_view key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        if (key != "items") {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        if (items) return std::nullopt;
        items.emplace();
        if (!reader.begin_array()) return std::nullopt;
        for (;;) {
            auto element = reader.next_element();
            if (!element) return std::nullopt;
            if (!*element) break;
            vault::SecretString id_text;
            if (!reader.read_text(id_text)) return std::nullopt;
            const auto id = vault::parse_item_id(id_text.view());
            if (!id || vault::item_id_text(*id) != id_text.view()) return std::nullopt;
            items->insert(*id);
        }
    }
    if (reader.peek() != -1) return std::nullopt;
    return items;
}

db::VaultResult<void> remember_received_item(db::OpenVault& vault, const ItemId& item) {
    auto received = list_received_items(vault);
    if (!received) return std::unexpected(received.error());
    std::set<ItemId> still;
    for (const auto& row : *received) still.insert(row.id);
    if (!still.contains(item)) return {};
    auto marks = load_received_marks(vault);
    if (!marks) return std::unexpected(marks.error());
    const std::set<ItemId> known = marks->value_or(still);
    std::set<ItemId> kept;
    std::ranges::copy_if(known, std::inserter(kept, kept.end()),
                         [&](const ItemId& id) { return still.contains(id); });
    kept.insert(item);
    if (kept == known) return {};
    return save_received_marks(vault, kept);
}

db::VaultResult<std::optional<std::set<ItemId>>> load_received_marks(db::OpenVault& vault) {
    auto record = db::load_record(vault, kReceivedRecord);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::optional<std::set<ItemId>>{};
    const auto& bytes = **record;
    return parse_received_marks(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string received_marks_text(const std::set<ItemId>& marks) {
    std::string out = "{\"items\":[";
    bool first = true;
    for (const auto& id : marks) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += vault::item_id_text(id);
        out += '"';
    }
    out += "]}";
    return out;
}

db::VaultResult<void> save_received_marks(db::OpenVault& vault, const std::set<ItemId>& marks) {
    const std::string text = received_marks_text(marks);
    return db::store_record(vault, kReceivedRecord,
                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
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

// Places what `changed` read among the entries and brings the rest of the snapshot along.
bool apply_changed_section(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes,
                           ChangedSection& changed) {
    const std::vector<std::size_t> gone = positions_of(state.search_index.ids, changes.items);
    // How many of the leaving entries stand before position i.
    const auto gone_before = [&](std::size_t i) {
        return static_cast<std::size_t>(std::lower_bound(gone.begin(), gone.end(), i) - gone.begin());
    };
    // The new entries in their order; each must sort apart from every entry that stays and
    // from each other, or their order would be the rows' order: known only for items new to the
    // snapshot whose rows are the table's last (a listing reads the live rows, then the trashed
    // ones, each in the table's order).
    struct Arriving {
        const std::string* key;
        ChangedRow* row;
        bool trashed;
        std::int64_t rowid;
    };
    std::vector<Arriving> arriving;
    for (auto& r : changed.rows)
        if (r.row) arriving.push_back({&r.key, &r, r.access.trashed_at.has_value(), r.rowid.value_or(0)});
    std::ranges::sort(arriving, [](const Arriving& a, const Arriving& b) {
        return std::tie(*a.key, a.trashed, a.rowid) < std::tie(*b.key, b.trashed, b.rowid);
    });
    // A row written since that the snapshot holds (written again) stands after the listed ones.
    const bool by_rows = changed.listed_last &&
                         positions_of(state.search_index.ids, std::set<ItemId>(changed.written_since.begin(),
                                                                               changed.written_since.end()))
                             .empty();
    std::vector<std::size_t> places;  // among the entries that stay
    for (std::size_t j = 0; j < arriving.size();) {
        // The run of arrivals of one title.
        std::size_t end = j + 1;
        while (end < arriving.size() && *arriving[end].key == *arriving[j].key) ++end;
        const auto [lo, hi] = equal_range_of(state.entries, *arriving[j].key);
        const std::size_t staying = (hi - lo) - (gone_before(hi) - gone_before(lo));
        if ((end - j > 1 || staying > 0) && !by_rows) return false;
        std::size_t staying_live = 0;
        if (staying > 0) {
            auto next_gone = std::lower_bound(gone.begin(), gone.end(), lo);
            for (std::size_t i = lo; i < hi; ++i) {
                if (next_gone != gone.end() && *next_gone == i) {
                    ++next_gone;
                    continue;
                }
                if (!state.entries[i].trashed) ++staying_live;
            }
        }
        for (; j < end; ++j)
            places.push_back(lo - gone_before(lo) + (arriving[j].trashed ? staying : staying_live));
    }

    // The notices in their order, newest first; an update time equal to another's is ordered
    // by the server rows' order, which only the full listing reads.
    std::vector<TimedNotice> notices;
    for (auto& notice : state.received_notices)
        if (!changed.no_notices && !changed.all_notices && !changes.items.contains(notice.item_id))
            notices.emplace_back(changed.notice_times.at(notice.item_id), notice);
    for (const auto& r : changed.rows) {
        if (!r.notice) continue;
        for (const auto& [at, other] : notices)
            if (at == r.notice->first) return false;
        notices.push_back(*r.notice);
    }
    std::ranges::stable_sort(notices, [](const auto& a, const auto& b) { return a.first > b.first; });

    // From here on nothing refuses.
    const RememberedRow remembered = remember_selection(state);
    auto& entries = state.entries;
    // Counting the entries that stay from 0: those before `low` keep their places, those from
    // `high` on move by the difference in count; only the window between is rearranged.
    std::size_t low = entries.size(), high = 0;
    if (!gone.empty()) {
        low = gone.front();
        high = gone.back() + 1 - gone.size();
    }
    if (!places.empty()) {
        low = std::min(low, places.front());
        high = std::max(high, places.back());
    }
    high = std::max(high, low);
    const std::size_t old_end = high + gone.size();  // the window's end in the list as it was
    // The entries that stay, packed to the window's front.
    {
        std::size_t to = low;
        auto next_gone = std::lower_bound(gone.begin(), gone.end(), low);
        for (std::size_t i = low; i < old_end; ++i) {
            if (next_gone != gone.end() && *next_gone == i) {
                wipe_entry_texts(entries[i]);
                ++next_gone;
                continue;
            }
            if (to != i) entries[to] = std::move(entries[i]);
            ++to;
        }
    }
    const auto at = [&](std::size_t position) {
        return entries.begin() + static_cast<std::ptrdiff_t>(position);
    };
    if (arriving.size() > gone.size())
        entries.insert(at(old_end), arriving.size() - gone.size(), VaultEntry{});
    else if (arriving.size() < gone.size())
        entries.erase(at(high + arriving.size()), at(old_end));
    // Backwards, so each entry that stays moves once.
    std::size_t from = high;
    for (std::size_t j = arriving.size(); j-- > 0;) {
        const std::size_t to_place = places[j] + j;
        while (from > places[j]) {
            --from;
            entries[from + j + 1] = std::move(entries[from]);
        }
        ChangedRow& r = *arriving[j].row;
        VaultEntry e = std::move(*r.entry);
        r.entry.reset();
        e.icon = entry_icon(r.row->item, r.access.first_host, changed.icons, state.icon_images, IconImages{});
        entries[to_place] = std::move(e);
    }
    // What resolve_entry_rows gives for entries of distinct items, as these are: one per row of
    // a table keyed by the item's id.
    state.entry_rows.resize(entries.size());
    std::iota(state.entry_rows.begin(), state.entry_rows.end(), 0u);
    // The window's index from the fields of the entries that stay, in runs between the new
    // ones, put in place of the old window's.
    std::vector<IndexRun> runs;
    {
        std::size_t j = 0;
        auto next_gone = std::lower_bound(gone.begin(), gone.end(), low);
        // The old position of the next entry that stays.
        auto previous = static_cast<std::uint32_t>(low);
        for (std::size_t k = low; k < high + arriving.size(); ++k) {
            if (j < arriving.size() && places[j] + j == k) {
                runs.push_back({.fresh = true, .first = static_cast<std::uint32_t>(k), .count = 1});
                ++j;
                continue;
            }
            while (next_gone != gone.end() && *next_gone == previous) {
                ++next_gone;
                ++previous;
            }
            if (!runs.empty() && !runs.back().fresh && runs.back().first + runs.back().count == previous)
                ++runs.back().count;
            else
                runs.push_back({.fresh = false, .first = previous, .count = 1});
            ++previous;
        }
    }
    SearchIndex window = splice_search_index(state.search_index, entries, runs);
    const MovedTexts moved = replace_index_window(state.search_index, low, old_end - low, window);
    wipe_index_texts(window);
    read_texts_from_index(entries, state.search_index, moved);

    // An icon fetched again comes under a key of its own: the images no entry shows any more go,
    // or every change followed would leave its icon behind for good.
    std::erase_if(state.icon_images, [](const auto& kept) { return kept.second.use_count() == 1; });

    state.received_notices.clear();
    if (changed.all_notices) state.received_notices = std::move(*changed.all_notices);
    for (auto& [at, notice] : notices) state.received_notices.push_back(std::move(notice));
    if (changed.reuse) publish_password_reuse(ctx.globals, std::move(changed.reuse));
    if (changed.reuse_edit.active()) {
        changed.reuse_edit.keep();
        ctx.globals.notify<PasswordReuse>();
    }
    for (const auto& [id, issue] : changed.issues) {
        if (issue)
            state.security_issue_items.insert(id);
        else
            state.security_issue_items.erase(id);
    }
    state.security_issue_count = state.security_issue_items.size();
    state.tag_counts.valid = false;
    state.snapshot_revision = ctx.revision;

    state.shown_codes.clear();
    refresh_results(state, ctx.outside, ctx.texts, ctx.now());
    select_after_reload(state, remembered);
    return true;
}
}  // namespace

bool update_vault_items(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes) {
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
    auto read = ctx.vault.with_unlocked([&](db::OpenVault& v) {
        return globals::in_one_read(v, [&](db::OpenVault& held) {
            return read_changed_section(held, notices, changes, pulled_all, *published->index, own, now,
                                        ctx.texts);
        });
    });
    if (!read || !*read) return false;
    return apply_changed_section(state, ctx, changes, **read);
}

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

    db::VaultChanges later;
    std::optional<std::uint64_t> later_revision;

    std::optional<db::VaultResult<std::optional<ChangedSection>>> result;
    std::atomic<bool> dropped{false};
};

namespace {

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
// its items; false when only a full reload will do.
bool wait_for_read(UpdateRead& read, const db::VaultChanges* changed, std::uint64_t changed_from,
                   std::optional<std::uint64_t> revision) {
    if (changed == nullptr || changed->all || !item_tables_only(*changed) || !revision) return false;
    const auto followed = read.later_revision ? read.later_revision : read.revision;
    if (followed != changed_from) return false;
    read.later.items.insert(changed->items.begin(), changed->items.end());
    read.later.tables.insert(changed->tables.begin(), changed->tables.end());
    read.later.records.insert(changed->records.begin(), changed->records.end());
    if (read.later.items.size() > db::VaultChanges::kMaxListedItems) return false;
    read.later_revision = revision;
    return true;
}

}  // namespace

void follow_vault_changes(CommandState& state, ReloadContext& ctx, std::uint64_t changed_from,
                          const db::VaultChanges* changed) {
    if (state.update_read) {
        if (wait_for_read(*state.update_read, changed, changed_from, ctx.revision)) return;
        drop_update_read(state);
        reload_vault(state, ctx);
        return;
    }
    const bool aside = ctx.update_aside && ctx.revision && changed != nullptr &&
                       changed->items.size() >= ctx.update_aside->from_items;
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
    const std::int64_t now = ctx.now();
    if (!ctx.update_aside || !ctx.update_aside->read_aside || !ctx.update_aside->vault ||
        !can_update(state, ctx, changes, now))
        return false;
    drop_update_read(state);
    auto read = std::make_shared<UpdateRead>();
    read->vault = ctx.update_aside->vault;
    read->changes = changes;
    read->pulled_all = syncing::syncing_snapshot(ctx.globals).synced_at.has_value();
    read->reuse = ctx.globals.try_get<PasswordReuse>()->index;
    read->now = now;
    read->notices = notice_items(state);
    read->texts = ctx.texts;
    read->revision = ctx.revision;
    state.update_read = read;
    ctx.update_aside->read_aside(std::move(read));
    return true;
}

void run_update_read(UpdateRead& read) {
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
        bool icon_table = false;
        for (std::size_t at = 0; at < ids.size(); at += kRowsPerHold) {
            if (read.dropped) return std::nullopt;
            const auto some = std::span(ids).subspan(at, std::min(kRowsPerHold, ids.size() - at));
            auto rows = hold([&](db::OpenVault& v) {
                return read_changed_rows(v, some, *marks, read.texts, out, icon_table);
            });
            if (!rows) return std::unexpected(rows.error());
            if (!*rows) return std::nullopt;
        }
        if (read.dropped) return std::nullopt;
        // Never the published index in place: the main thread reads it meanwhile.
        auto rest = hold([&](db::OpenVault& v) {
            return read_changed_rest(v, read.notices, read.changes.items, *read.reuse, nullptr, read.now,
                                     icon_table, out);
        });
        if (!rest) return std::unexpected(rest.error());
        if (!*rest) return std::nullopt;
        return out;
    }();
    // What a dropped read found is wiped as it goes.
    if (!read.dropped) read.result.emplace(std::move(result));
}

bool apply_update_read(CommandState& state, ReloadContext& ctx, UpdateRead& read) {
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

void finish_update_read(CommandState& state, ReloadContext& ctx, const std::shared_ptr<UpdateRead>& read) {
    if (read == nullptr || state.update_read != read) return;
    state.update_read = nullptr;
    if (!apply_update_read(state, ctx, *read)) {
        reload_vault(state, ctx);
        return;
    }
    read->result.reset();
    read->reuse.reset();
    if (read->later_revision) follow_vault_changes(state, ctx, *read->revision, &read->later);
}

void drop_update_read(CommandState& state) {
    if (state.update_read) state.update_read->dropped = true;
    state.update_read = nullptr;
}

void run_snapshot_rest(SnapshotRest& rest) {
    if (rest.claim()) rest.build();
}

bool finish_snapshot(CommandState& state, const std::shared_ptr<SnapshotRest>& rest,
                     const CommandOutside& outside, const ListTexts& texts) {
    if (rest == nullptr || state.snapshot_rest != rest) return false;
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
    state.search_index = std::move(rest->index);
    read_texts_from_index(state.entries, state.search_index);
    state.icon_images = std::move(rest->icons);
    state.tag_counts.valid = false;
    state.snapshot_revision = rest->revision;
    // The rows no longer needed go now rather than with the last holder of the rest.
    rest->first = {};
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

namespace {

// A read that failed keeps the previous snapshot, marked as not up to date.
void read_failed(CommandState& state, ReloadContext& ctx, std::string_view message) {
    publish_password_reuse(ctx.globals, nullptr);
    state.snapshot_revision.reset();
    write_error("read the vault", message);
}

// The reload's path for the first listing after an unlock (see reload_vault): the first
// screenful's entries and their list now, the rest handed over.
void reload_first_screen(CommandState& state, ReloadContext& ctx, FirstSection first, std::int64_t now,
                         const RememberedRow& remembered) {
    auto rest = std::make_shared<SnapshotRest>();
    rest->screen_rows = ctx.early_screen->rows;
    std::vector<std::string> keys = row_sort_keys(first, ctx.runner);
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
    // The security count takes longer than the rest of the first screenful; when some item
    // shows an alert that needs no reuse count the count is left to the rest, else it is made
    // here (it may be 0, which hides the review row).
    auto security_state =
        ctx.vault.with_unlocked([](db::OpenVault& v) -> db::VaultResult<vault::SecurityState> {
            return vault::load_security_state(v);
        });
    std::optional<SecuritySection> security;
    if (security_state) {
        if (shows_issue_without_reuse(*security_state, first, now, ctx.runner))
            rest->security_state = std::move(*security_state);
        else
            security = check_security(*security_state, first, now, ctx.runner);
    }
    publish_password_reuse(ctx.globals, security ? security->reuse : nullptr);
    auto received = ctx.vault.with_unlocked(received_reader(ctx));
    std::vector<VaultEntry> entries(chosen.size());
    in_chunks(ctx.runner, chosen.size(), [&](std::size_t k) {
        const std::size_t i = chosen[k];
        const auto kept_key = first.kept_keys.find(row_item(first, i).id);
        entries[k] = entry_from_item(row_item(first, i),
                                     kept_key != first.kept_keys.end() ? &kept_key->second : nullptr);
        entries[k].row_nonce = first.rows[i]->nonce;
        copy_access_to_entry(entries[k], first.access[i]);
    });
    const IconImages previous_icons = std::move(state.icon_images);
    IconImages icons;
    for (std::size_t k = 0; k < chosen.size(); ++k)
        entries[k].icon = entry_icon(row_item(first, chosen[k]), first.access[chosen[k]].first_host,
                                     first.icons, icons, previous_icons);

    for (auto& e : state.entries) wipe_entry_texts(e);
    state.entries = std::move(entries);
    state.entry_rows.resize(state.entries.size());
    std::iota(state.entry_rows.begin(), state.entry_rows.end(), 0u);
    SearchIndex index = build_search_index(state.entries);
    wipe_index_texts(state.search_index);
    state.search_index = std::move(index);
    read_texts_from_index(state.entries, state.search_index);
    state.icon_images = std::move(icons);
    state.space_labels = sorted_spaces(std::move(first.spaces));
    state.received_notices = received ? std::move(*received) : std::vector<ItemReceived>{};
    state.security_issue_items = security ? std::move(security->with_issue) : std::set<ItemId>{};
    state.security_issue_count = state.security_issue_items.size();
    state.security_count_pending = rest->security_state.has_value();
    state.tag_counts.valid = false;
    state.snapshot_revision.reset();

    rest->first = std::move(first);
    rest->keys = std::move(keys);
    rest->now = now;
    rest->runner = ctx.runner;
    rest->globals = &ctx.globals;
    rest->vault = ctx.early_screen->vault;
    rest->revision = security_state && received ? ctx.revision : std::nullopt;
    state.snapshot_rest = rest;
    state.shown_codes.clear();
    refresh_results(state, ctx.outside, ctx.texts, now);
    select_after_reload(state, remembered);
    ctx.early_screen->build_aside(std::move(rest));
}

}  // namespace

void reload_vault(CommandState& state, ReloadContext& ctx) {
    const RememberedRow remembered = remember_selection(state);
    drop_snapshot_rest(state);
    drop_update_read(state);

    // The first listing after an unlock may show its first screenful early (see the header).
    const bool may_list_early = ctx.early_screen && ctx.early_screen->build_aside && state.entries.empty() &&
                                lists_first_screen(state,
                                                   parse_search_filters(state.search_text, state.tag_filters,
                                                                        state.kind_filter, ctx.texts.kinds),
                                                   ctx.outside);
    std::optional<std::size_t> hosts_from_rows;
    if (may_list_early && ctx.early_screen->vault) hosts_from_rows = ctx.early_screen->from_rows;
    auto first = ctx.vault.with_unlocked([&](db::OpenVault& v) {
        return globals::in_one_read(
            v, [&](db::OpenVault& held) { return read_first_section(held, ctx, hosts_from_rows); });
    });
    if (!first && first.error().kind() == db::VaultErrorKind::Locked) {
        publish_password_reuse(ctx.globals, nullptr);
        empty_snapshot(state);
    } else if (!first) {
        read_failed(state, ctx, first.error().message());
    } else {
        if (first->spaces_error) write_error("read the spaces", *first->spaces_error);
        const std::int64_t now = ctx.now();
        state.security_day = day_of(now);
        if (may_list_early && row_count(*first) >= ctx.early_screen->from_rows) {
            reload_first_screen(state, ctx, std::move(*first), now, remembered);
            return;
        }
        const auto* published = ctx.globals.try_get<PasswordReuse>();
        auto security = ctx.vault.with_unlocked([&](db::OpenVault& v) -> db::VaultResult<SecuritySection> {
            return read_security_section(v, *first, now, ctx.runner, published ? published->index : nullptr);
        });
        publish_password_reuse(ctx.globals, security ? security->reuse : nullptr);
        auto received = ctx.vault.with_unlocked(received_reader(ctx));

        state.entries = build_entries(*first, std::move(state.entries), state.icon_images, ctx.runner);
        // What resolve_entry_rows gives for entries of distinct items, as rows of a table keyed
        // by the item's id are.
        state.entry_rows.resize(state.entries.size());
        std::iota(state.entry_rows.begin(), state.entry_rows.end(), 0u);
        SearchIndex index = build_search_index(state.entries, ctx.runner);
        wipe_index_texts(state.search_index);
        state.search_index = std::move(index);
        read_texts_from_index(state.entries, state.search_index);
        state.space_labels = sorted_spaces(std::move(first->spaces));
        state.received_notices = received ? std::move(*received) : std::vector<ItemReceived>{};
        state.security_issue_items = security ? std::move(security->with_issue) : std::set<ItemId>{};
        state.security_issue_count = state.security_issue_items.size();
        state.tag_counts.valid = false;
        // A part that could not be read leaves nothing to bring up to date item by item.
        state.snapshot_revision = security && received ? ctx.revision : std::nullopt;
    }

    if (state.category == kCategorySpace &&
        std::none_of(state.space_labels.begin(), state.space_labels.end(),
                     [&](const SpaceLabel& s) { return s.space_id == state.category_space; })) {
        state.category = kCategoryAll;
        state.category_space = {};
    }
    state.shown_codes.clear();
    refresh_results(state, ctx.outside, ctx.texts, ctx.now());
    select_after_reload(state, remembered);
}

}  // namespace kestrava::command
