// Preparing an item write: nothing to send, a new version under the item's key, or a new item
// with its key and grants; plus the body the write carries.
#include "kestrava/sync/engine/item_push.hpp"

#include <algorithm>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "sync_failures.hpp"
#include "write_scope.hpp"

namespace kestrava::sync {

namespace {

using detail::crypto_failure;
using detail::db_failure;
using detail::vault_failure;

using vault::db::PendingChange;
using vault::db::PendingTarget;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The queued content change of one item. One row read by its key: the push calls this for every
// queued item, so reading the whole queue each time would grow with the square of its length.
SyncResult<std::optional<PendingChange>> content_change(vault::db::OpenVault& vault,
                                                        const vault::ItemId& id) {
    const PendingTarget target = PendingTarget::content(id);
    auto stmt = vault.connection.cached("SELECT generation FROM pending WHERE kind = ?1 AND target = ?2");
    if (!stmt) return db_failure(stmt.error());
    if (auto b = stmt->bind_text(1, vault::db::pending_kind_text(target.kind)); !b)
        return db_failure(b.error());
    const std::string target_text = vault::db::pending_target_text(target);
    if (auto b = stmt->bind_text(2, target_text); !b) return db_failure(b.error());
    auto step = stmt->step();
    if (!step) return db_failure(step.error());
    if (!*step) return std::optional<PendingChange>();
    return std::optional<PendingChange>(PendingChange{target, stmt->column_int(0)});
}

// The opened text equals the local one once the seal's trailing space padding is taken off.
bool same_text(std::span<const std::uint8_t> opened, std::string_view local) {
    std::size_t n = opened.size();
    while (n > 0 && opened[n - 1] == ' ') --n;
    return n == local.size() && std::equal(local.begin(), local.end(), opened.begin());
}

// A change the account may not write is set aside, not destroyed: the local copy becomes the
// item's conflict copy and the service's copy comes back with the next apply.
SyncResult<void> set_aside_view_only(vault::db::OpenVault& vault, const vault::db::ServerItemRow& row,
                                     std::string_view text) {
    if (auto kept = vault::db::store_local_conflict(vault, row.id, row.version, bytes_of(text)); !kept)
        return vault_failure(std::move(kept.error()));
    std::fputs("kestrava: sync: a change to a view-only item was set aside\n", stderr);
    if (auto removed = vault::db::remove_pending(vault, PendingTarget::content(row.id)); !removed)
        return vault_failure(std::move(removed.error()));
    if (auto stored = vault::db::store_server_item(vault, row, false); !stored)
        return vault_failure(std::move(stored.error()));
    return {};
}

// A grant still to be wrapped and signed: the slow part, done off the database's thread.
struct PlannedGrant {
    vault::Grantee grantee;
    std::uint64_t grantee_key_epoch = 0;
    vault::PublicKey public_key{};
};

struct NewItemKey {
    vault::ItemKey key;
    std::vector<PlannedGrant> grants;
    std::optional<IdBytes> destination;
    vault::Owner owner;
};

SyncResult<NewItemKey> new_item_key(vault::db::OpenVault& vault, const CircleKeys& ring,
                                    const vault::ItemId& id, std::uint64_t account_key_epoch) {
    auto destination = vault::db::read_destination(vault, id);
    if (!destination) return vault_failure(std::move(destination.error()));
    std::optional<VerifiedSpace> space;
    if (*destination) {
        auto circles = load_visible_circles(vault);
        if (!circles) return std::unexpected(std::move(circles.error()));
        for (auto& s : circles->spaces)
            if (s.id == **destination) space = std::move(s);
        if (!space) return std::unexpected(SyncError::api(403, "forbidden"));
    }
    auto random = vault::random_key();
    if (!random) return vault_failure(VaultError(VaultError::Kind::Random));
    NewItemKey out{vault::ItemKey{*random, 1},
                   {},
                   std::nullopt,
                   vault::Owner{vault::MemberKind::User, ring.account_id()}};
    out.grants.push_back(PlannedGrant{vault::Grantee{vault::GranteeKind::User, ring.account_id()},
                                      account_key_epoch, ring.account_public_key()});
    if (space) {
        out.grants.push_back(PlannedGrant{vault::Grantee{vault::GranteeKind::Space, space->id},
                                          space->key_epoch, space->public_key});
        out.destination = space->id;
        out.owner = vault::Owner{vault::MemberKind::Space, space->id};
    }
    return out;
}

KeyWrapBody wrap_body(const ItemGrant& g) {
    return KeyWrapBody{g.grantee_key_epoch, g.wrapped_key, g.signature};
}

}  // namespace

ItemWrite item_write_of(const ItemUpload& upload) {
    ItemWrite w;
    w.base_version = upload.base ? upload.base->version : 0;
    w.version = upload.version;
    w.key_epoch = upload.key_epoch;
    w.ciphertext = upload.ciphertext;
    w.signature = upload.signature;
    for (const auto& g : upload.grants) {
        if (g.grantee.kind == vault::GranteeKind::Space)
            w.owner_access = wrap_body(g);
        else if (upload.destination)
            w.creator_access = wrap_body(g);
        else
            w.owner_access = wrap_body(g);
    }
    w.owner_space = upload.destination;
    w.conflict = upload.conflict;
    if (upload.base)
        w.previous = SealedVersionBody{upload.base->ciphertext, upload.base->signature, std::nullopt};
    else
        w.previous = SealedVersionBody{upload.ciphertext, upload.signature, std::nullopt};
    return w;
}

SyncResult<ItemGrant> grant_item_key(const CircleKeys& ring, const vault::ItemKey& item_key,
                                     const vault::ItemId& item_id, const vault::Grantee& grantee,
                                     std::uint64_t grantee_key_epoch,
                                     const vault::PublicKey& grantee_public_key, vault::ShareLevel level) {
    auto wrapped =
        vault::wrap_item_key(item_key, item_id.bytes, grantee, grantee_key_epoch, grantee_public_key);
    if (!wrapped) return crypto_failure(wrapped.error());
    ItemGrant out{grantee, grantee_key_epoch, level, std::move(*wrapped), {}};
    out.signature = vault::sign_item_access(
        ring.signing_key(), vault::ItemAccessGrant{item_id.bytes, grantee, level, item_key.epoch,
                                                   grantee_key_epoch, out.wrapped_key, ring.account_id()});
    return out;
}

namespace {

// What the database gives for one write, before any sealing, wrapping or signing.
struct PlannedUpload {
    ItemUpload upload;  // everything but the ciphertexts, signatures and grants
    vault::ItemKey key{};
    vault::SecretString text;
    std::vector<PlannedGrant> grants;
    std::optional<vault::db::LocalConflict> conflict;
};

SyncResult<std::optional<PlannedUpload>> plan_steps(vault::db::OpenVault& vault, const CircleKeys& ring,
                                                    const vault::ItemId& id,
                                                    std::uint64_t account_key_epoch) {
    using Nothing = std::optional<PlannedUpload>;
    auto change = content_change(vault, id);
    if (!change) return std::unexpected(std::move(change.error()));
    if (!*change) return Nothing();

    auto item = vault::db::read_item(vault, id);
    if (!item) {
        if (item.error().kind() != VaultError::Kind::ItemNotFound)
            return vault_failure(std::move(item.error()));
        if (auto removed = vault::db::remove_pending(vault, (*change)->target); !removed)
            return vault_failure(std::move(removed.error()));
        return Nothing();
    }
    auto text = vault::item_to_json(*item);  // wiped when it leaves scope, on every path
    if (!text) return vault_failure(std::move(text.error()));

    auto row = vault::db::read_server_item(vault, id);
    if (!row) return vault_failure(std::move(row.error()));
    if (*row && (*row)->level == vault::ShareLevel::View) {
        if (auto aside = set_aside_view_only(vault, **row, text->view()); !aside)
            return std::unexpected(std::move(aside.error()));
        return Nothing();
    }
    auto conflict = vault::db::read_local_conflict(vault, id);
    if (!conflict) return vault_failure(std::move(conflict.error()));

    PlannedUpload plan;
    ItemUpload& upload = plan.upload;
    upload.id = id;
    upload.change = **change;
    if (*row) {
        const auto& base = **row;
        auto unwrapped = unwrap_with_owner_key(ring, base);
        if (!unwrapped) return std::unexpected(std::move(unwrapped.error()));
        plan.key = std::move(*unwrapped);
        if (!*conflict) {
            auto opened = vault::open_item(plan.key, id.bytes, base.version, base.ciphertext);
            // An item the service wants sealed under a new key goes out even unchanged.
            if (opened && same_text(*opened, text->view()) && !base.rekey_pending) {
                if (auto removed = vault::db::remove_pending_if_unchanged(vault, **change); !removed)
                    return vault_failure(std::move(removed.error()));
                return Nothing();
            }
        }
        upload.version = base.version + 1;
        upload.key_epoch = base.key_epoch;
        upload.owner = base.owner;
        upload.base = base;
    } else {
        auto fresh = new_item_key(vault, ring, id, account_key_epoch);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        plan.key = std::move(fresh->key);
        upload.version = 1;
        upload.key_epoch = plan.key.epoch;
        upload.owner = fresh->owner;
        plan.grants = std::move(fresh->grants);
        upload.destination = fresh->destination;
    }
    plan.text = std::move(*text);
    plan.conflict = std::move(*conflict);
    return std::optional<PlannedUpload>(std::move(plan));
}

// The sealing, wrapping and signing of a planned write. Touches no database and no shared
// state, so plans may be sealed on several threads at once.
SyncResult<ItemUpload> seal_plan(const CircleKeys& ring, PlannedUpload& plan) {
    ItemUpload& upload = plan.upload;
    const vault::ItemId& id = upload.id;
    for (const auto& g : plan.grants) {
        auto granted = grant_item_key(ring, plan.key, id, g.grantee, g.grantee_key_epoch, g.public_key);
        if (!granted) return std::unexpected(std::move(granted.error()));
        upload.grants.push_back(std::move(*granted));
    }
    auto sealed = vault::seal_item(plan.key, id.bytes, upload.version, bytes_of(plan.text.view()));
    if (!sealed) return crypto_failure(sealed.error());
    upload.ciphertext = std::move(*sealed);
    upload.signature = vault::sign_item_version(
        ring.signing_key(), vault::ItemVersion{id.bytes, upload.owner, upload.version, upload.key_epoch,
                                               ring.account_id(), upload.ciphertext});
    if (plan.conflict) {
        const auto& copy = *plan.conflict;
        auto sealed_copy = vault::seal_conflict(plan.key, id.bytes, copy.base, copy.plaintext);
        if (!sealed_copy) return crypto_failure(sealed_copy.error());
        ConflictBody body{copy.base, std::move(*sealed_copy), {}};
        body.signature = vault::sign_conflict_version(
            ring.signing_key(), vault::ItemVersion{id.bytes, upload.owner, copy.base, upload.key_epoch,
                                                   ring.account_id(), body.ciphertext});
        upload.conflict = std::move(body);
        upload.conflict_sent = true;
    }
    return std::move(upload);
}

// Threads for sealing `count` plans: none of its own below a few dozen (a thread costs more
// than a few seals), at most eight.
unsigned seal_threads(std::size_t count) {
    constexpr std::size_t kPlansPerThread = 32;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t wanted = count / kPlansPerThread;
    return static_cast<unsigned>(std::clamp<std::size_t>(wanted, 1, std::min(cores, 8u)));
}

}  // namespace

SyncResult<std::optional<ItemUpload>> prepare_item_push(vault::db::OpenVault& vault, const CircleKeys& ring,
                                                        const vault::ItemId& id,
                                                        std::uint64_t account_key_epoch) {
    auto out = prepare_item_pushes(vault, ring, std::span(&id, 1), account_key_epoch);
    return std::move(out.front());
}

std::vector<SyncResult<std::optional<ItemUpload>>> prepare_item_pushes(vault::db::OpenVault& vault,
                                                                       const CircleKeys& ring,
                                                                       std::span<const vault::ItemId> ids,
                                                                       std::uint64_t account_key_epoch) {
    using Prepared = SyncResult<std::optional<ItemUpload>>;
    std::vector<SyncResult<std::optional<PlannedUpload>>> plans;
    plans.reserve(ids.size());
    {
        // One transaction for the database half (none of its own inside the caller's): its reads
        // then take the file lock once instead of once per statement.
        detail::KeptBatch batch(vault.connection);
        for (const auto& id : ids) plans.push_back(plan_steps(vault, ring, id, account_key_epoch));
        if (auto done = batch.finish(); !done) {
            for (auto& p : plans)
                if (p) p = std::unexpected(SyncError::vault(vault::db::db_error(done.error())));
        }
    }

    std::vector<Prepared> out(plans.size(), Prepared(std::optional<ItemUpload>()));
    auto seal_one = [&](std::size_t i) {
        if (!plans[i]) {
            out[i] = std::unexpected(std::move(plans[i].error()));
        } else if (*plans[i]) {
            auto sealed = seal_plan(ring, **plans[i]);
            if (sealed)
                out[i] = std::optional<ItemUpload>(std::move(*sealed));
            else
                out[i] = std::unexpected(std::move(sealed.error()));
        }
    };
    const unsigned threads = seal_threads(plans.size());
    if (threads == 1) {
        for (std::size_t i = 0; i < plans.size(); ++i) seal_one(i);
        return out;
    }
    // Each worker takes every threads-th plan and writes only its own slots: the results keep
    // the order of `ids` whatever the timing.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    auto stripe = [&](unsigned t) {
        for (std::size_t i = t; i < plans.size(); i += threads) seal_one(i);
    };
    for (unsigned t = 0; t < threads; ++t) {
        try {
            workers.emplace_back(stripe, t);
        } catch (const std::system_error&) {
            // No thread to be had: this one seals the stripes left.
            for (unsigned rest = t; rest < threads; ++rest) stripe(rest);
            break;
        }
    }
    workers.clear();
    return out;
}

}  // namespace kestrava::sync
