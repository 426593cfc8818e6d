// Recognising and loading the vault's spare keys.
#include "backup/spare_keys.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "globals/app_globals.hpp"
#include "globals/followed_items.hpp"
#include "globals/one_read.hpp"
#include "globals/serial_pool.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/sqlite.hpp"

namespace kestrava::backup {

namespace {

sync::Keeper keeper_from_grant(const sync::PersonGrant& p) {
    return sync::Keeper{p.email, p.name, p.person};
}

std::shared_ptr<vault::db::SharedVault> session_vault(globals::Globals& globals) {
    const auto* session = globals.try_get<session::Session>();
    if (session == nullptr || !session->vault || !session->vault->holds_unlocked()) return nullptr;
    return session->vault;
}

}  // namespace

vault::db::VaultResult<std::optional<SpareKey>> spare_key_of_item(vault::db::OpenVault& vault,
                                                                  const vault::Item& item) {
    const auto* account = std::get_if<vault::AccountCode>(&item.content);
    if (account == nullptr) return std::optional<SpareKey>{};
    const auto kind = spare_key_code_kind(account->code);
    if (!kind) return std::optional<SpareKey>{};
    auto row = vault::db::read_server_item(vault, item.id);
    if (!row) return std::unexpected(row.error());
    const bool own_email = ascii_folded_equal(account->email, vault.account.email);
    if (!*row) {
        if (!own_email) return std::optional<SpareKey>{};
        return std::optional<SpareKey>{SpareKey{item.id, 1, *kind, true}};
    }
    const auto& r = **row;
    if (r.owner.kind == vault::OwnerKind::Space) return std::optional<SpareKey>{};
    const std::uint32_t count = std::max<std::uint32_t>(r.access_count, 1);
    if (r.owner.id != vault.account.id)
        return std::optional<SpareKey>{SpareKey{item.id, count, *kind, false}};
    if (!own_email) return std::optional<SpareKey>{};
    return std::optional<SpareKey>{SpareKey{item.id, count, *kind, true}};
}

State* current_backup_state(globals::Globals& globals) {
    State* state = globals.try_get<State>();
    // Start-up creates it before anything can ask; a release build carries on without it.
    assert(state != nullptr && "the spare-key state is created at start-up");
    return state;
}

namespace {

using KeptKeys = globals::FollowedItems<SpareKey>;

// One listed item as it now stands: its spare key with its row's place, or none (not a spare
// key, in the trash, or purged).
struct ReadAgain {
    vault::ItemId id;
    std::optional<std::pair<std::int64_t, SpareKey>> key;
};

// The observer's reading off the main thread: of every live item (at 100,000 items its pass
// held the main thread for a tenth of a second at each unlock), or of the items a publication
// lists, on top of the kept keys (behind a sync's page the main thread waited for the vault that
// long). A scan of every item starts once no window is making its first list of the vault; the
// publications that come meanwhile are noted and their items read again, aside too, once it
// lands. Main thread, but for `read` and `again`, which the reading thread fills before it ends.
struct AsideScan {
    std::weak_ptr<vault::db::SharedVault> vault;
    globals::PublicationsSince since;               // from the publication it reads
    std::optional<std::set<vault::ItemId>> listed;  // none: every item
    bool started = false;
    std::atomic<bool> dropped{false};
    std::optional<vault::db::VaultResult<KeptKeys>> read;
    std::optional<vault::db::VaultResult<std::vector<ReadAgain>>> again;
};

// The spare keys as last read, per item, for the session observer to follow the publications.
struct FollowedSpareKeys {
    static constexpr std::string_view kGlobalName = "kestrava::backup::FollowedSpareKeys";
    globals::FollowedItems<SpareKey> keys;
    std::shared_ptr<AsideScan> aside;  // the scan under way, if any
};

// Every live item read: the spare keys, each at its row's place.
vault::db::VaultResult<KeptKeys> read_every_spare_key(vault::db::OpenVault& v) {
    // The cache's items lent, not copied: copying every item costs more than the rest.
    auto items = vault::db::list_shared_items(v, vault::db::ItemFilter::Live);
    if (!items) return std::unexpected(items.error());
    KeptKeys kept;
    for (const auto& entry : *items) {
        auto key = spare_key_of_item(v, entry->item);
        if (!key) return std::unexpected(key.error());
        if (!*key) continue;
        // Spare keys are few: one look-up each is cheaper than every row's place.
        auto rowid = vault::db::read_item_rowid(v, entry->item.id);
        if (!rowid) return std::unexpected(rowid.error());
        kept.put(entry->item.id, *rowid, **key);
    }
    return kept;
}

vault::db::VaultResult<std::vector<ReadAgain>> read_listed_spare_keys(vault::db::OpenVault& v,
                                                                      const std::set<vault::ItemId>& listed) {
    std::vector<ReadAgain> out;
    out.reserve(listed.size());
    for (const auto& id : listed) {
        ReadAgain& one = out.emplace_back(ReadAgain{id, std::nullopt});
        auto place = vault::db::read_item_place(v, id);
        if (!place) return std::unexpected(place.error());
        if (!*place || !(*place)->entry) continue;
        auto key = spare_key_of_item(v, (*place)->entry->item);
        if (!key) return std::unexpected(key.error());
        if (*key) one.key.emplace((*place)->rowid, **key);
    }
    return out;
}

vault::db::VaultResult<std::vector<ReadAgain>> read_again(vault::db::SharedVault& vault,
                                                          const std::set<vault::ItemId>& listed) {
    return vault.with_unlocked([&](vault::db::OpenVault& v) {
        return globals::in_one_read(v, [&](auto& held) { return read_listed_spare_keys(held, listed); });
    });
}

void put_again(KeptKeys& kept, const std::vector<ReadAgain>& again) {
    for (const auto& one : again) {
        if (one.key)
            kept.put(one.id, one.key->first, one.key->second);
        else
            kept.erase(one.id);
    }
}

// `kept` with the listed items read again; false when the read failed.
bool follow_listed(vault::db::SharedVault& vault, KeptKeys& kept, const std::set<vault::ItemId>& listed) {
    auto again = read_again(vault, listed);
    if (!again) return false;
    put_again(kept, *again);
    return true;
}

void report_scan_failure(const vault::db::VaultError& error) {
    const std::string message = error.message();
    std::fprintf(stderr, "kestrava: could not read the account items: %s\n", message.c_str());
}

// The kept keys brought up to the session's vault: only the items of a publication that
// follows them when it can, else every live item. False when the read failed (written to
// standard error); the kept keys then reflect nothing.
bool refresh_kept_keys(globals::Globals& globals, const std::shared_ptr<vault::db::SharedVault>& vault,
                       KeptKeys& kept, bool follow) {
    const auto& session = globals.get<session::Session>();
    const std::set<vault::ItemId>* listed = follow ? kept.followable(session) : nullptr;
    if (listed != nullptr && follow_listed(*vault, kept, *listed)) {
        kept.reflect(vault, session.revision);
        return true;
    }
    auto scanned = vault->with_unlocked(
        [](vault::db::OpenVault& v) { return globals::in_one_read(v, read_every_spare_key); });
    if (!scanned) {
        kept.forget();
        report_scan_failure(scanned.error());
        return false;
    }
    kept = std::move(*scanned);
    kept.reflect(vault, session.revision);
    return true;
}

// The state's list from the kept keys (none when `read` is false), notifying when it changed
// or when a lock leaves given-up invitations or delivery attempts to clear.
void publish_kept_keys(globals::Globals& globals, State& state, const KeptKeys& kept, bool read, bool open) {
    std::vector<SpareKey> fresh;
    if (read) {
        fresh.reserve(kept.rows().size());
        for (const auto& [rowid, key] : kept.rows()) fresh.push_back(key.second);
    }
    const bool forced = !open && (!state.given_up.empty() || !state.delivery_attempts.empty());
    if (fresh == state.spare_keys && !forced) return;
    state.spare_keys = std::move(fresh);
    if (!open) {
        state.given_up.clear();
        state.delivery_attempts.clear();
    }
    globals.notify<State>();
}

QThreadPool& aside_scan_pool() {
    static globals::SerialPool pool("kestrava-spare-read");
    return pool;
}

void drop_aside(FollowedSpareKeys& followed) {
    if (followed.aside) followed.aside->dropped = true;
    followed.aside.reset();
}

void start_aside_scan(globals::Globals& globals);

// A scan for the session's publication `revision`: of every item, or of the `listed` ones on
// top of the kept keys, which reflect the publication before.
void begin_aside_scan(globals::Globals& globals, FollowedSpareKeys& followed,
                      const std::shared_ptr<vault::db::SharedVault>& vault, std::uint64_t revision,
                      std::optional<std::set<vault::ItemId>> listed = std::nullopt) {
    drop_aside(followed);
    followed.aside = std::make_shared<AsideScan>();
    followed.aside->vault = vault;
    followed.aside->since.revision = revision;
    followed.aside->listed = std::move(listed);
    // One turn later: a window takes the same publication after this observer, and marks its
    // first listing then.
    QTimer::singleShot(0, &globals, [&globals] { start_aside_scan(globals); });
}

// The scan landed: its keys, the items named since read again, become the state's list.
void land_aside_scan(globals::Globals& globals, const std::shared_ptr<AsideScan>& aside) {
    auto* followed = globals.try_get<FollowedSpareKeys>();
    State* state = globals.try_get<State>();
    if (followed == nullptr || state == nullptr || followed->aside != aside) return;
    followed->aside.reset();
    const auto vault = session_vault(globals);
    if (!vault || aside->vault.lock() != vault) return;
    const auto& session = globals.get<session::Session>();
    if (aside->since.everything) {
        begin_aside_scan(globals, *followed, vault, session.revision);
        return;
    }
    if (aside->listed) {
        if (!aside->again || !*aside->again) {
            followed->keys.forget();
            begin_aside_scan(globals, *followed, vault, session.revision);
            return;
        }
        // Nothing changes the kept keys while a scan is under way.
        put_again(followed->keys, **aside->again);
    } else {
        if (!aside->read || !*aside->read) {
            followed->keys.forget();
            if (aside->read) report_scan_failure(aside->read->error());
            publish_kept_keys(globals, *state, followed->keys, false, true);
            return;
        }
        followed->keys = std::move(**aside->read);
    }
    aside->read.reset();
    aside->again.reset();
    // What was written since is read aside in its turn; published once the scan caught up.
    if (!aside->since.items.empty()) {
        begin_aside_scan(globals, *followed, vault, aside->since.revision, std::move(aside->since.items));
        return;
    }
    followed->keys.reflect(vault, aside->since.revision);
    publish_kept_keys(globals, *state, followed->keys, true, true);
}

void start_aside_scan(globals::Globals& globals) {
    auto* followed = globals.try_get<FollowedSpareKeys>();
    if (followed == nullptr || !followed->aside || followed->aside->started) return;
    // Its end starts a scan of every item; a few listed ones are read meanwhile.
    if (!followed->aside->listed && globals::first_listing_under_way(globals)) return;
    auto aside = followed->aside;
    auto vault = aside->vault.lock();
    if (!vault) return;
    aside->started = true;
    QPointer<globals::Globals> target(&globals);
    aside_scan_pool().start([aside, vault = std::move(vault), target] {
        if (!aside->dropped && aside->listed) {
            auto again = read_again(*vault, *aside->listed);
            if (!aside->dropped) aside->again = std::move(again);
        } else if (!aside->dropped) {
            auto read = vault->with_unlocked(
                [](vault::db::OpenVault& v) { return globals::in_one_read(v, read_every_spare_key); });
            // A lock meanwhile: what was read goes with this thread.
            if (!aside->dropped) aside->read = std::move(read);
        }
        globals::Globals* g = target.data();
        if (g == nullptr) return;
        QMetaObject::invokeMethod(
            g, [g, aside] { land_aside_scan(*g, aside); }, Qt::QueuedConnection);
    });
}

// The session observer's step: a publication that the kept keys cannot follow is scanned aside;
// one that comes while a scan is under way is noted for it.
bool follow_aside(globals::Globals& globals, FollowedSpareKeys& followed,
                  const std::shared_ptr<vault::db::SharedVault>& vault) {
    const auto& session = globals.get<session::Session>();
    if (auto& aside = followed.aside) {
        if (aside->vault.lock() == vault) {
            aside->since.note(session);
            return true;
            return true;
        }
        drop_aside(followed);
    }
    const auto* listed = followed.keys.followable(session);
    if (listed == nullptr) {
        begin_aside_scan(globals, followed, vault, session.revision);
    } else if (listed->empty()) {
        followed.keys.reflect(vault, session.revision);
    } else {
        // Even a few items are read aside: a sync holds the vault for a whole page meanwhile.
        begin_aside_scan(globals, followed, vault, session.revision, *listed);
    }
    return true;
}

void refresh_spare_keys(globals::Globals& globals, bool follow) {
    State* state = globals.try_get<State>();
    if (state == nullptr) return;
    auto* followed = globals.try_get<FollowedSpareKeys>();
    KeptKeys scratch;
    KeptKeys& kept = followed != nullptr ? followed->keys : scratch;
    std::vector<SpareKey> fresh;
    const auto vault = session_vault(globals);
    if (vault && follow && followed != nullptr && follow_aside(globals, *followed, vault)) return;
    // A reading here stands for what the vault holds now: a scan under way would land older.
    if (followed != nullptr) drop_aside(*followed);
    if (vault) {
        if (refresh_kept_keys(globals, vault, kept, follow)) {
            fresh.reserve(kept.rows().size());
            for (const auto& [rowid, key] : kept.rows()) fresh.push_back(key.second);
        }
    } else {
        kept.forget();
    }
    const bool forced = !vault && (!state->given_up.empty() || !state->delivery_attempts.empty());
    if (fresh == state->spare_keys && !forced) return;
    state->spare_keys = std::move(fresh);
    if (!vault) {
        state->given_up.clear();
        state->delivery_attempts.clear();
    }
    globals.notify<State>();
}

}  // namespace

void load_spare_keys(globals::Globals& globals) {
    refresh_spare_keys(globals, false);
}

void follow_spare_keys(globals::Globals& globals) {
    refresh_spare_keys(globals, true);
}

bool spare_keys_settled(const globals::Globals& globals) {
    const auto* followed = globals.try_get<FollowedSpareKeys>();
    return followed == nullptr || !followed->aside;
}

std::uint32_t item_access_count(globals::Globals& globals, const vault::ItemId& item) {
    const auto vault = session_vault(globals);
    if (!vault) return 1;
    auto row =
        vault->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_server_item(v, item); });
    if (!row || !*row || (**row).access_count == 0) return 1;
    return (**row).access_count;
}

void record_item_keepers(State& state, const vault::ItemId& item, const sync::ItemAccess& access,
                         std::uint32_t access_count) {
    KeeperRecord record;
    record.access_count = access_count;
    for (const auto& p : access.people) {
        if (p.owner && !record.owner) record.owner = keeper_from_grant(p);
        if (!p.owner && !p.me && !p.deleted) record.keepers.push_back(keeper_from_grant(p));
    }
    state.keeper_records.insert_or_assign(item, std::move(record));
}

std::optional<SpareKeyEntry> spare_key_entry(const State& state, std::uint8_t kind) {
    const auto key =
        std::ranges::find_if(state.spare_keys, [&](const SpareKey& k) { return k.mine && k.kind == kind; });
    if (key == state.spare_keys.end()) return std::nullopt;
    return sync::build_spare_key_entry(state.backup, state.keeper_records, *key);
}

void start_spare_key_state(globals::Globals& globals) {
    globals.set(State{});
    globals.set(FollowedSpareKeys{});
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        if (name == QLatin1String(session::Session::kGlobalName.data(),
                                  qsizetype(session::Session::kGlobalName.size())))
            follow_spare_keys(globals);
        else if (name == QLatin1String(session::FirstListing::kGlobalName.data(),
                                       qsizetype(session::FirstListing::kGlobalName.size())))
            start_aside_scan(globals);
    });
    load_spare_keys(globals);
}

}  // namespace kestrava::backup
