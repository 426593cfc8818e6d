// The security count of a listing, and what a follow brings along of it.
#include "command/snapshot/security_count.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "command/snapshot/follow_read.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::command::snapshot {

namespace {

// Whether one of a counted item's findings is not ignored.
bool shows_any(const vault::SecurityState& state, const vault::SecurityItemView& view, const auto& findings) {
    return std::ranges::any_of(findings, [&](const auto& f) {
        return !vault::is_dismissed(state.dismissed, view, f.kind, f.basis);
    });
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
        const auto it = index.by_item.find(view.id);
        if (it == index.by_item.end() || it->second != fingerprints[j])
            differs.store(true, std::memory_order_relaxed);
    });
    return !differs.load();
}

std::uint64_t count_of(const vault::ReuseIndex& reuse, const vault::FingerprintKey& fingerprint) {
    const auto it = reuse.by_fingerprint.find(fingerprint);
    return it == reuse.by_fingerprint.end() ? 0 : it->second;
}

// Each password touched, with its count before the change. Looked up once per listed row: a
// part of a first pull touches as many passwords as it has logins.
using Touched =
    std::unordered_map<vault::FingerprintKey, std::uint64_t, vault::FingerprintKeyHash,
                       std::equal_to<vault::FingerprintKey>,
                       vault::ZeroingAllocator<std::pair<const vault::FingerprintKey, std::uint64_t>>>;

// The listed items as the count reads them now, their views and fingerprints, and whether any
// of them enters, leaves or changes its password's count in `previous_reuse`.
void read_listed(ListedCount& l, const vault::ReuseIndex& previous_reuse, const vault::ParallelRunner& runner,
                 const ChangedSection& out) {
    l.views.resize(out.rows.size());
    l.fingerprints.resize(out.rows.size());
    std::vector<char> moved(out.rows.size(), 0);
    const vault::PasswordFingerprinter fingerprint(l.security.salt);
    in_chunks(runner, out.rows.size(), [&](std::size_t i) {
        const auto& r = out.rows[i];
        if (counted_for_security(r)) {
            l.views[i] = vault::security_item_view(r.row->item);
            if (l.views[i].kind == vault::SecurityItemView::Kind::Login && !l.views[i].password.empty())
                l.fingerprints[i] = fingerprint(l.views[i].password);
        }
        const auto it = previous_reuse.by_item.find(r.id);
        const bool was = it != previous_reuse.by_item.end();
        moved[i] = was != l.fingerprints[i].has_value() || (was && it->second != *l.fingerprints[i]) ? 1 : 0;
    });
    l.moved = std::ranges::find(moved, 1) != moved.end();
}

// Each listed item checked again against `reuse`.
void check_listed(const ListedCount& l, const vault::ReuseIndex& reuse, std::int64_t now,
                  const vault::ParallelRunner& runner, ChangedSection& out) {
    std::vector<char> issue(out.rows.size(), 0);
    const vault::SecretString none;
    in_chunks(runner, out.rows.size(), [&](std::size_t i) {
        const auto& r = out.rows[i];
        issue[i] = counted_for_security(r) &&
                           shows_issue(l.security, l.views[i], l.fingerprints[i] ? *l.fingerprints[i] : none,
                                       reuse, now, r.access.can_edit)
                       ? 1
                       : 0;
    });
    for (std::size_t i = 0; i < out.rows.size(); ++i) out.issues.emplace_back(out.rows[i].id, issue[i] != 0);
}

// Moves the listed items' fingerprints in `reuse` from what it held to what they read now.
Touched move_listed_counts(vault::ReuseIndex& reuse, const ListedCount& l, const ChangedSection& out) {
    Touched touched;
    const auto touch = [&](const vault::FingerprintKey& fingerprint) {
        if (!touched.contains(fingerprint)) touched.emplace(fingerprint, count_of(reuse, fingerprint));
    };
    for (const auto& r : out.rows)
        if (const auto it = reuse.by_item.find(r.id); it != reuse.by_item.end()) touch(it->second);
    for (const auto& fingerprint : l.fingerprints)
        if (fingerprint) touch(*fingerprint);
    for (const auto& r : out.rows) {
        const auto it = reuse.by_item.find(r.id);
        if (it == reuse.by_item.end()) continue;
        if (const auto count = reuse.by_fingerprint.find(it->second); count != reuse.by_fingerprint.end())
            if (--count->second == 0) reuse.by_fingerprint.erase(count);
        reuse.by_item.erase(it);
    }
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        if (!l.fingerprints[i]) continue;
        const vault::FingerprintKey fingerprint(*l.fingerprints[i]);
        ++reuse.by_fingerprint[fingerprint];
        reuse.by_item[out.rows[i].id] = fingerprint;
    }
    return touched;
}

// Another login using a touched password shows it reused while the count is 2 or more: only
// a count that crosses that line can change its finding, and then at most one other login
// uses it (the count below 2 on one side), so the search ends once those are found.
void note_crossing(ListedCount& l, const vault::ReuseIndex& reuse, const Touched& touched,
                   const ChangedSection& out) {
    // The listed rows that use each password now, counted once for every crossing one.
    std::optional<Touched> listed_with;
    for (const auto& [fingerprint, before] : touched) {
        const std::uint64_t after = count_of(reuse, fingerprint);
        if ((before >= 2) == (after >= 2)) continue;
        if (!listed_with) {
            listed_with.emplace();
            for (const auto& r : out.rows)
                if (const auto it = reuse.by_item.find(r.id); it != reuse.by_item.end())
                    ++(*listed_with)[it->second];
        }
        const auto listed = listed_with->find(fingerprint);
        l.others += after - (listed == listed_with->end() ? 0 : listed->second);
        l.crossing.push_back(fingerprint);
    }
}

}  // namespace

ListedCount count_listed(vault::SecurityState security, const vault::ReuseIndex& previous_reuse,
                         vault::ReuseIndex* own, std::int64_t now, const vault::ParallelRunner& runner,
                         ChangedSection& out) {
    ListedCount l;
    l.security = std::move(security);
    read_listed(l, previous_reuse, runner, out);
    if (!l.moved) {
        // The index stays as published (copying it costs more than the rest of the update).
        check_listed(l, previous_reuse, now, runner, out);
        return l;
    }
    if (own != nullptr) {
        out.reuse_edit.start(*own);
        for (const auto& r : out.rows) out.reuse_edit.note(r.id);
    } else {
        out.reuse = std::make_shared<vault::ReuseIndex>(previous_reuse);
    }
    auto& reuse = own != nullptr ? *own : *out.reuse;
    const Touched touched = move_listed_counts(reuse, l, out);
    check_listed(l, reuse, now, runner, out);
    note_crossing(l, reuse, touched, out);
    l.reuse = &reuse;
    return l;
}

db::VaultResult<bool> check_others(db::OpenVault& vault, const std::set<ItemId>& ids, const ListedCount& l,
                                   std::int64_t now, ChangedSection& out) {
    if (l.others == 0) return true;
    const vault::ReuseIndex& reuse = *l.reuse;
    std::size_t others = l.others;
    const std::unordered_set<vault::FingerprintKey, vault::FingerprintKeyHash,
                             std::equal_to<vault::FingerprintKey>,
                             vault::ZeroingAllocator<vault::FingerprintKey>>
        crossing(l.crossing.begin(), l.crossing.end());
    for (const auto& [id, fingerprint] : reuse.by_item) {
        if (!crossing.contains(fingerprint)) continue;
        if (ids.contains(id)) continue;
        // Indexed, so live and unarchived; its access fields as the full reload reads them.
        auto item = db::read_item(vault, id);
        if (!item) return false;
        auto server = db::read_server_item(vault, id);
        if (!server) return std::unexpected(server.error());
        Access access;
        apply_access(access, *server ? &**server : nullptr, vault.account.id);
        const auto view = vault::security_item_view(*item);
        out.issues.emplace_back(id, shows_issue(l.security, view, reuse, now, access.can_edit));
        if (--others == 0) break;
    }
    return true;
}

bool shows_issue(const vault::SecurityState& state, const vault::SecurityItemView& view,
                 const vault::ReuseIndex& reuse, std::int64_t now, bool can_edit) {
    return can_edit && shows_any(state, view, vault::check_item_security(state, view, reuse, now));
}
bool shows_issue(const vault::SecurityState& state, const vault::SecurityItemView& view,
                 const vault::SecretString& fingerprint, const vault::ReuseIndex& reuse, std::int64_t now,
                 bool can_edit) {
    return can_edit &&
           shows_any(state, view, vault::check_item_security(state, view, fingerprint, reuse, now));
}

SecuritySection check_security(const vault::SecurityState& state, const FirstSection& rows, std::int64_t now,
                               const vault::ParallelRunner& runner,
                               const std::shared_ptr<const vault::ReuseIndex>& previous) {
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

bool shows_issue_without_reuse(const vault::SecurityState& state, const FirstSection& rows, std::int64_t now,
                               const vault::ParallelRunner& runner) {
    const vault::ReuseIndex no_reuse;
    const vault::PasswordFingerprinter fingerprinter(state.salt);
    // Without breaches to look a password up in, a login's only finding here is a weak
    // password, which needs no fingerprint to be found: the fingerprint, the most of this pass,
    // is made only for a login that has one.
    const bool breaches = state.breach_check && !state.breaches.empty();
    std::atomic<bool> found{false};
    in_chunks(runner, row_count(rows), [&](std::size_t i) {
        if (found.load(std::memory_order_relaxed)) return;
        const Item& item = row_item(rows, i);
        if (item.archived_at || rows.access[i].trashed_at || !rows.access[i].can_edit) return;
        const auto view = vault::security_item_view(item);
        // A finding's dismissal is keyed by the fingerprint, as check_security makes it.
        vault::SecretString fingerprint;
        if (view.kind == vault::SecurityItemView::Kind::Login && !view.password.empty()) {
            if (!breaches && vault::check_item_security(state, view, fingerprint, no_reuse, now).empty())
                return;
            fingerprint = fingerprinter(view.password);
        }
        if (shows_issue(state, view, fingerprint, no_reuse, now, true))
            found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

bool reuses_a_password(const FirstSection& rows, const vault::ParallelRunner& runner) {
    // Two fingerprints are equal just when the passwords are: the passwords are compared
    // themselves, found by a short hash under a key drawn for this pass alone (no hash that
    // outlives the pass can be tried against guesses). The fingerprints, a keyed SHA-256 and a
    // zeroing buffer each, made this the first screenful's longest step at 100,000 logins.
    std::array<unsigned char, crypto_shorthash_KEYBYTES> key{};
    randombytes_buf(key.data(), key.size());
    const auto password_of = [&](std::size_t i) -> std::string_view {
        const Item& item = row_item(rows, i);
        if (item.archived_at || rows.access[i].trashed_at) return {};
        const auto view = vault::security_item_view(item);
        return view.kind == vault::SecurityItemView::Kind::Login ? view.password : std::string_view{};
    };
    const auto hash_of = [&](std::string_view password) {
        std::array<unsigned char, crypto_shorthash_BYTES> h{};
        crypto_shorthash(h.data(), reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                         key.data());
        std::uint64_t out = 0;
        std::memcpy(&out, h.data(), sizeof out);
        return out;
    };
    std::vector<std::uint64_t> hashes(row_count(rows));
    std::vector<char> counted(row_count(rows), 0);
    in_chunks(runner, row_count(rows), [&](std::size_t i) {
        const std::string_view password = password_of(i);
        if (password.empty()) return;
        hashes[i] = hash_of(password);
        counted[i] = 1;
    });
    // The hashes two passwords share; the rows are looked at again only for these, nearly
    // always none. Found in one pass over a table of at least twice as many slots (0 marks a
    // free slot, the hash 0 is noted apart): sorting the hashes took longer than making them.
    std::size_t capacity = 16;
    while (capacity < 2 * hashes.size()) capacity *= 2;
    std::vector<std::uint64_t> table(capacity, 0);
    std::vector<std::uint64_t> twice;
    bool zero_seen = false;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (!counted[i]) continue;
        const std::uint64_t h = hashes[i];
        if (h == 0) {
            if (std::exchange(zero_seen, true)) twice.push_back(0);
            continue;
        }
        std::size_t at = static_cast<std::size_t>(h) & (capacity - 1);
        while (table[at] != 0 && table[at] != h) at = (at + 1) & (capacity - 1);
        if (table[at] == h)
            twice.push_back(h);
        else
            table[at] = h;
    }
    sodium_memzero(table.data(), table.size() * sizeof table[0]);
    sodium_memzero(hashes.data(), hashes.size() * sizeof hashes[0]);
    std::ranges::sort(twice);
    twice.erase(std::ranges::unique(twice).begin(), twice.end());
    bool shared = false;
    if (!twice.empty()) {
        std::vector<std::pair<std::uint64_t, std::string_view>> alike;
        for (std::size_t i = 0; i < row_count(rows); ++i) {
            if (!counted[i]) continue;
            const std::string_view password = password_of(i);
            if (const auto h = hash_of(password); std::ranges::binary_search(twice, h))
                alike.emplace_back(h, password);
        }
        std::ranges::sort(alike);
        for (std::size_t k = 1; k < alike.size() && !shared; ++k) shared = alike[k] == alike[k - 1];
        sodium_memzero(twice.data(), twice.size() * sizeof twice[0]);
    }
    sodium_memzero(key.data(), key.size());
    return shared;
}

std::int64_t day_of(std::int64_t millis) {
    constexpr std::int64_t kDay = 86'400'000;
    return millis / kDay - (millis % kDay < 0 ? 1 : 0);
}

db::VaultResult<bool> recount_changed(db::OpenVault& vault, const std::set<ItemId>& ids,
                                      const vault::ReuseIndex& previous_reuse, vault::ReuseIndex* own,
                                      std::int64_t now, ChangedSection& out) {
    const ListedCount l = count_listed(vault::load_security_state(vault), previous_reuse, own, now, {}, out);
    return check_others(vault, ids, l, now, out);
}

}  // namespace kestrava::command::snapshot
