// The local half of moving a space's item back into the account's own vault, the network left
// out: an item with 100 stored versions and 50 people holding it (the account and 49 trusted
// contacts). Each round checks and re-seals every version, wraps a fresh key for every holder and
// writes the body.
#include <benchmark/benchmark.h>

#include "bench_circles.hpp"
#include "bench_items.hpp"
#include "kestrava/sync/spaces/item_moves.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/item_json.hpp"

namespace {

using namespace kestrava;

// Fills a temporary vault with one space, the contacts and one item owned by that space, then
// times sync::prepare_move_out on it. The access list and version history handed to the call are
// built once before the loop, and every round reads them again. The stored row and the history
// share one item key, one signing key, one owner and one author, so an id, epoch or version number
// changed in one place has to be changed in the others.
constexpr int kVersions = 100;
constexpr int kPeople = 50;

// Only the last byte depends on n, so ids stay distinct for 0 to 255; person(300) would equal
// person(44).
vault::IdBytes person(int n) {
    vault::IdBytes id{};
    id[0] = 0x30;
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

struct Prepared {
    vault::IdBytes item{};
    sync::AccessListJson access;
    sync::VersionsJson versions;
};

Prepared prepare(bench::MadeVault& made, const vault::Item& item) {
    bench::fill_circles(made, 1, 0);
    auto& v = made.vault;
    const vault::IdBytes me = v.account.id;
    auto circles = sync::load_circles(v);
    // front() needs a non-empty list, and fill_circles was asked for exactly one space, so another
    // count stops the run before timing starts.
    if (!circles || circles->spaces.size() != 1) std::abort();
    const auto& space = circles->spaces.front();
    const vault::Owner in_space{vault::MemberKind::Space, space.id};
    const auto text = vault::item_to_json(item);
    if (!text) std::abort();
    // The span borrows the buffer of text, which therefore has to live until the last seal_item
    // call below.
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(text->view().data()), text->view().size());
    const auto key = bench::fresh_key();

    Prepared out;
    out.item = item.id.bytes;
    out.access.item.id = item.id.bytes;
    // The number i goes into the seal, the signature and the last byte of the id, so version 100
    // gets an id ending in 0x64.
    for (int i = 1; i <= kVersions; ++i) {
        auto sealed = vault::seal_item(key, item.id.bytes, i, bytes);
        if (!sealed) std::abort();
        sync::VersionJson version;
        version.id = person(0);
        version.id[0] = 0x50;
        version.id[15] = static_cast<std::uint8_t>(i);
        version.kind = "version";
        version.version = i;
        version.key_epoch = 1;
        version.author_id = me;
        version.owner = sync::OwnerRef{"space", space.id};
        // Signs the sealed bytes, so it has to come before they are moved into version.ciphertext.
        const auto sig = vault::sign_item_version(made.keyset.signing_key,
                                                  {item.id.bytes, in_space, version.version, 1, me, *sealed});
        version.signature.assign(sig.begin(), sig.end());
        version.ciphertext = std::move(*sealed);
        out.versions.versions.push_back(std::move(version));
    }

    out.access.entries.push_back(
        sync::EntryJson{"user", me, "manage", 1, 1, vault::Bytes(80, 1), me, {}, false});
    // Starts at 1 because the account itself is the first of the kPeople holders, which leaves 49
    // contacts.
    for (int i = 1; i < kPeople; ++i) {
        vault::db::Contact c;
        c.id = person(i);
        c.email = "person" + std::to_string(i) + "@example.com";
        c.identity_epoch = 1;
        // Each contact gets an encryption key of its own, while the signing key is the account's
        // for all of them.
        c.encryption_public_key = vault::x25519_public_key(bench::fresh_key().key);
        c.signing_public_key = made.keyset.signing_key.public_key();
        if (!vault::db::store_contact(v, c)) std::abort();
        // Odd numbers may manage and even ones may edit: of the 49 contacts 25 manage and 24 edit,
        // and the account is one more manager.
        out.access.entries.push_back(sync::EntryJson{
            "user", c.id, i % 2 ? "manage" : "edit", 1, 1, vault::Bytes(80, 1), me, {}, false});
    }

    const vault::Grantee to_space{vault::GranteeKind::Space, space.id};
    vault::db::ServerItemRow row;
    row.id = item.id;
    // The current row is version 101, one past the newest entry of the history.
    row.version = kVersions + 1;
    row.key_epoch = 1;
    auto current = vault::seal_item(key, item.id.bytes, row.version, bytes);
    if (!current) std::abort();
    row.ciphertext = *current;
    row.author = me;
    row.signature = vault::sign_item_version(made.keyset.signing_key,
                                             {item.id.bytes, in_space, row.version, 1, me, row.ciphertext});
    row.permission = vault::ShareLevel::Manage;
    row.item_key_epoch = 1;
    row.grantee_key_epoch = space.key_epoch;
    // The key is wrapped for the space and not for the account. The grantee and epoch used here
    // are the ones stored in row.grantee and row.grantee_key_epoch, and the two pairs have to stay
    // equal.
    auto wrapped = vault::wrap_item_key(key, item.id.bytes, to_space, space.key_epoch, space.public_key);
    if (!wrapped) std::abort();
    auto parts = vault::split_wrapped_key(*wrapped);
    if (!parts) std::abort();
    row.wrapped_key = vault::db::WrappedKeyParts{parts->enc, parts->ciphertext};
    row.granted_by = me;
    row.owner = in_space;
    row.grantee = to_space;
    row.level = vault::ShareLevel::Manage;
    if (!vault::db::store_server_item(v, row, true)) std::abort();
    return out;
}

void BM_PrepareMoveOut(benchmark::State& state) {
    const auto items = bench::typical_logins(1);
    auto made = bench::make_bench_vault(items);
    const auto prepared = prepare(made, items.front());
    for (auto _ : state) {
        auto body = sync::prepare_move_out(made.vault, 1, prepared.item, std::nullopt, prepared.access,
                                           prepared.versions);
        if (!body) std::abort();
        benchmark::DoNotOptimize(body->size());
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_PrepareMoveOut)->Unit(benchmark::kMillisecond);

}  // namespace
