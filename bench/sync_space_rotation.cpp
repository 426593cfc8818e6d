// Sealing one space's key rotation with the network left out: 1,000 cached items of the space,
// 50 admins (the account and 49 trusted contacts) and 20 groups whose keys the account holds.
// Each round makes a new space key, 50 space grants, 20 group re-grants and 1,000 item re-wraps.
#include <benchmark/benchmark.h>

#include "bench_circles.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace {

using namespace kestrava;

// Prepares a vault with one space, its groups, its admins and its cached items, then times
// sync::seal_space_rotation over them. prepare() stores the contacts and item rows in the vault
// and returns the matching space details. The benchmark derives the admin ids and the item list
// from the same numbering, once, before the loop. What the call is given therefore agrees with
// what the vault holds.
constexpr int kItems = 1000;
constexpr int kAdmins = 50;
constexpr int kGroups = 20;

// Writes n into the last two bytes, high byte first, so ids are distinct up to 65,535; item 999
// ends in 0x03 0xe7. The first byte keeps contacts (0x30) and items (0x40) apart when their
// numbers are equal.
vault::IdBytes numbered(std::uint8_t kind, int n) {
    vault::IdBytes id{};
    id[0] = kind;
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

sync::SpaceDetails prepare(bench::MadeVault& made) {
    bench::fill_circles(made, 1, kGroups);
    auto& v = made.vault;
    const vault::IdBytes me = v.account.id;
    auto circles = sync::load_circles(v);
    // Checked before front() is used, and so that a short fill cannot pass for a faster rotation.
    if (!circles || circles->spaces.size() != 1 || circles->groups.size() != kGroups) std::abort();
    sync::SpaceDetails details;
    details.space = circles->spaces.front();
    const auto& space = details.space;
    for (const auto& g : circles->groups)
        details.groups.push_back(sync::SpaceGroup{g.id, g.name, g.key_epoch, false, {}});

    // The account comes first, as owner; the contacts added below are admins, which makes kAdmins
    // members in all.
    details.members.push_back(
        sync::SpaceMember{me, "ana@example.com", {}, {}, sync::SpaceRole::Owner, true, false, false});
    for (int i = 1; i < kAdmins; ++i) {
        const auto key = bench::fresh_key();
        vault::db::Contact c;
        c.id = numbered(0x30, i);
        c.email = "admin" + std::to_string(i) + "@example.com";
        c.identity_epoch = 1;
        // Only the public half is kept, and each contact has a different one.
        c.encryption_public_key = vault::x25519_public_key(key.key);
        c.signing_public_key = made.keyset.signing_key.public_key();
        if (!vault::db::store_contact(v, c)) std::abort();
        details.members.push_back(
            sync::SpaceMember{c.id, c.email, {}, {}, sync::SpaceRole::Admin, true, false, false});
    }

    const vault::Grantee to_space{vault::GranteeKind::Space, space.id};
    for (int i = 0; i < kItems; ++i) {
        // A new key for each item, so the rotation has 1,000 different keys to wrap again.
        const auto item_key = bench::fresh_key();
        vault::db::ServerItemRow row;
        row.id = vault::ItemId{numbered(0x40, i)};
        row.version = 1;
        row.key_epoch = 1;
        row.ciphertext = vault::Bytes(200, 0x5a);
        row.author = me;
        row.permission = vault::ShareLevel::Manage;
        row.item_key_epoch = 1;
        row.grantee_key_epoch = space.key_epoch;
        // Wrapped for the space at its current epoch, the same epoch that goes into
        // row.grantee_key_epoch above.
        auto wrapped =
            vault::wrap_item_key(item_key, row.id.bytes, to_space, space.key_epoch, space.public_key);
        if (!wrapped) std::abort();
        auto parts = vault::split_wrapped_key(*wrapped);
        if (!parts) std::abort();
        row.wrapped_key = vault::db::WrappedKeyParts{parts->enc, parts->ciphertext};
        row.granted_by = me;
        row.owner = vault::Owner{vault::MemberKind::Space, space.id};
        row.grantee = to_space;
        row.level = vault::ShareLevel::Manage;
        if (!vault::db::store_server_item(v, row, true)) std::abort();
    }
    return details;
}

void BM_SealSpaceRotation(benchmark::State& state) {
    auto made = bench::make_bench_vault({});
    const auto details = prepare(made);
    std::vector<sync::ListedItemJson> listed;
    // The ids have to be built exactly as in prepare(), with kind 0x40 and the same range; another
    // kind or count would list items that the vault has no row for.
    for (int i = 0; i < kItems; ++i) listed.push_back(sync::ListedItemJson{numbered(0x40, i), 1, "manage"});
    const auto admins = sync::space_admin_ids(details.members, std::nullopt);
    for (auto _ : state) {
        auto rotation = sync::seal_space_rotation(made.vault, 1, details, admins, {}, listed);
        if (!rotation) std::abort();
        benchmark::DoNotOptimize(rotation->body.size());
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_SealSpaceRotation)->Unit(benchmark::kMillisecond);

}  // namespace
