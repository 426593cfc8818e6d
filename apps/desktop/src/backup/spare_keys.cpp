// Recognising and loading the vault's spare keys.
#include "backup/spare_keys.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string>

#include "globals/app_globals.hpp"
#include "globals/followed_items.hpp"
#include "globals/one_read.hpp"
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

// The spare keys as last read, per item, for the session observer to follow the publications.
struct FollowedSpareKeys {
    static constexpr std::string_view kGlobalName = "kestrava::backup::FollowedSpareKeys";
    globals::FollowedItems<SpareKey> keys;
};

using KeptKeys = globals::FollowedItems<SpareKey>;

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

// One listed item as it now stands: its spare key with its row's place, or none (not a spare
// key, in the trash, or purged).
struct ReadAgain {
    vault::ItemId id;
    std::optional<std::pair<std::int64_t, SpareKey>> key;
};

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

// The kept keys brought up to the session's vault: only the items of a publication that
// follows them when it can, else every live item. False when the read failed (written to
// standard error); the kept keys then reflect nothing.
bool refresh_kept_keys(globals::Globals& globals, const std::shared_ptr<vault::db::SharedVault>& vault,
                       KeptKeys& kept, bool follow) {
    const auto& session = globals.get<session::Session>();
    const std::set<vault::ItemId>* listed = follow ? kept.followable(session) : nullptr;
    if (listed != nullptr) {
        auto again = vault->with_unlocked([&](vault::db::OpenVault& v) {
            return globals::in_one_read(v, [&](auto& held) { return read_listed_spare_keys(held, *listed); });
        });
        if (again) {
            for (auto& one : *again) {
                if (one.key)
                    kept.put(one.id, one.key->first, one.key->second);
                else
                    kept.erase(one.id);
            }
            kept.reflect(vault, session.revision);
            return true;
        }
    }
    auto scanned = vault->with_unlocked(
        [](vault::db::OpenVault& v) { return globals::in_one_read(v, read_every_spare_key); });
    if (!scanned) {
        kept.forget();
        const std::string message = scanned.error().message();
        std::fprintf(stderr, "kestrava: could not read the account items: %s\n", message.c_str());
        return false;
    }
    kept = std::move(*scanned);
    kept.reflect(vault, session.revision);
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
    });
    load_spare_keys(globals);
}

}  // namespace kestrava::backup
