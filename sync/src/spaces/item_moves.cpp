// Moving an item into a space and out of one: the reads of an attempt, the body built under the
// vault's lock, the request, and the returned entry kept; the rule of one pass and one retry.
#include "kestrava/sync/spaces/item_moves.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "circle_wraps.hpp"
#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/destinations.hpp"
#include "kestrava/sync/spaces/grants.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/sync/spaces/space_details.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

using detail::under_vault_lock;
using detail::vault_error;

using Read = std::function<SyncResult<void>()>;

// Every read on its own thread at once; the failure that came first is the result. The others
// run to their end (a blocking request cannot be called back) and their answers are dropped.
SyncResult<void> read_together(const std::vector<Read>& reads) {
    // Both locals are declared before the inner block, whose end destroys the jthreads and so
    // joins them. After that brace no worker can still write `first`, which is why it is read
    // below without the mutex.
    std::mutex guard;
    std::optional<SyncError> first;
    {
        std::vector<std::jthread> threads;
        threads.reserve(reads.size());
        for (const auto& read : reads)
            threads.emplace_back([&guard, &first, &read] {
                // `read` is a reference into the caller's vector, so that vector has to stay alive
                // and unchanged until the join. An exception leaving `read()` would end the
                // program, as it does on any std::thread, so failures must come back as results.
                auto done = read();
                if (done) return;
                const std::lock_guard hold(guard);
                if (!first) first = std::move(done.error());
            });
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

// Turns a sealing or wrapping failure into the vault kind of SyncError, so it reaches the caller
// in the same form as a database failure and is not taken for a server answer worth a retry.
std::unexpected<SyncError> move_crypto_failure(vault::CryptoError e) {
    return std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(e)));
}

JsonValue move_wrap_value(const KeyWrapBody& wrap) {
    JsonObject o;
    o.insert("granteeKeyEpoch", JsonValue::uint(wrap.grantee_key_epoch));
    o.insert("wrappedKey", base64url_encode(wrap.wrapped_key));
    o.insert("signature", base64url_encode(wrap.signature));
    return JsonValue::object(std::move(o));
}

// A view, not a copy: the text must outlive the span. In `seal_next_version` the JSON text stays
// in scope until the sealing is done.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The local item sealed with `key` as version `version` and signed by the account as its author
// over `owner`.
struct SealedNext {
    Bytes ciphertext;
    vault::Signature signature{};
};
// Used by both directions of a move, with the lock already held. `owner` is the owner the item is
// going to, not the one it has now, so the signature ties this version to its destination; signing
// over the old owner would not describe the moved item.
SyncResult<SealedNext> seal_next_version(OpenVault& v, const CircleKeys& ring, const vault::ItemKey& key,
                                         const IdBytes& item, std::uint64_t version,
                                         const vault::Owner& owner) {
    // The content comes from the local item and not from the server row. This is why
    // `retry_after_sync` runs a sync pass before the first attempt when the item has unsent
    // changes.
    auto local = vault::db::read_item(v, vault::ItemId{item});
    if (!local) return std::unexpected(vault_error(std::move(local.error())));
    auto text = vault::item_to_json(*local);  // wiped when it leaves scope
    if (!text) return std::unexpected(vault_error(std::move(text.error())));
    auto sealed = vault::seal_item(key, item, version, text_bytes(text->view()));
    if (!sealed) return move_crypto_failure(sealed.error());
    // The ciphertext is moved into `out` first and signed from there; `sealed` is spent after this
    // line and must not be read again.
    SealedNext out{std::move(*sealed), {}};
    out.signature = vault::sign_item_version(
        ring.signing_key(),
        vault::ItemVersion{item, owner, version, key.epoch, ring.account_id(), out.ciphertext});
    return out;
}

// The item's server row, or InvalidResponse when there is none.
SyncResult<vault::db::ServerItemRow> required_row(OpenVault& v, const IdBytes& item) {
    // Two layers to check: the outer result fails when the database does, while the inner optional
    // is empty when the item has no server row. Without such a row there is no version to build
    // on, so a move cannot start.
    auto row = vault::db::read_server_item(v, vault::ItemId{item});
    if (!row) return std::unexpected(vault_error(std::move(row.error())));
    if (!*row) return std::unexpected(SyncError::invalid_response());
    return std::move(**row);
}

// Steps of a move into a space that run under the lock: the checks, the sealing, the wraps and
// the signatures.
SyncResult<MoveIntoBody> move_into_body(OpenVault& v, const SpaceDetails& details,
                                        const AccessListJson& access, const IdBytes& item, bool after_sync) {
    // Nothing is sent from here. A failure at any step returns before a body exists, so the server
    // sees either a complete move or no request.
    const IdBytes& space = details.space.id;
    // Stays empty when the space has no such group, which lets the check below tell "no group"
    // from a group at some epoch. `after_sync` tells it whether a sync pass already ran ahead of
    // this attempt.
    const std::optional<std::uint64_t> everyone_epoch =
        details.everyone ? std::optional(details.everyone->key_epoch) : std::nullopt;
    if (auto fresh = check_built_in_group(v, space, everyone_epoch, after_sync); !fresh)
        return std::unexpected(std::move(fresh.error()));
    auto ring = load_space_keys(v);
    if (!ring) return std::unexpected(std::move(ring.error()));
    auto row = required_row(v, item);
    if (!row) return std::unexpected(std::move(row.error()));
    // Only an item owned by this very account may go in. One that a space already owns is refused
    // here, before its key is opened; leaving a space goes through `move_out_package` instead.
    if (row->owner.kind != vault::MemberKind::User || row->owner.id != ring->account_id())
        return std::unexpected(forbidden_error());
    auto key = unwrap_with_owner_key(*ring, *row);  // wiped with it, on every path
    if (!key) return std::unexpected(std::move(key.error()));

    MoveIntoBody body;
    // The version follows the server row: a row at version 7 gives baseVersion 7 and version 8.
    // The new version is also part of what is sealed and signed, so the number sent and the number
    // signed must stay the same.
    body.base_version = row->version;
    body.version = row->version + 1;
    // The item key is kept on the way in, and with it its epoch. The way out differs, as it hands
    // the sealed version to `rekey_item`.
    body.key_epoch = key->epoch;
    body.space = space;
    auto sealed =
        seal_next_version(v, *ring, *key, item, body.version, vault::Owner{vault::MemberKind::Space, space});
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    body.ciphertext = std::move(sealed->ciphertext);
    body.signature = sealed->signature;

    // The same grantee value goes into the wrap and into the signed grant, and both use the key
    // epoch from `details`. Changing one without the other would leave a signature that does not
    // describe the wrap.
    const vault::Grantee to_space{vault::GranteeKind::Space, space};
    auto wrapped =
        vault::wrap_item_key(*key, item, to_space, details.space.key_epoch, details.space.public_key);
    if (!wrapped) return move_crypto_failure(wrapped.error());
    body.space_access.grantee_key_epoch = details.space.key_epoch;
    body.space_access.signature = vault::sign_item_access(
        ring->signing_key(), vault::ItemAccessGrant{item, to_space, vault::ShareLevel::Manage, key->epoch,
                                                    details.space.key_epoch, *wrapped, ring->account_id()});
    // Moved only after signing, because the grant signed above reads `*wrapped`. Placed earlier,
    // this line would leave the signature covering an emptied value.
    body.space_access.wrapped_key = std::move(*wrapped);

    // This group is looked up through the vault; `details.everyone` only supplied the epoch for
    // the check at the top. When there is none, `everyone_access` stays empty and the JSON leaves
    // the field out.
    auto everyone = find_system_group(v, space);
    if (!everyone) return std::unexpected(std::move(everyone.error()));
    if (*everyone) {
        const GroupTarget group{(*everyone)->id, (*everyone)->key_epoch, (*everyone)->public_key};
        auto grant = grant_item_to_group(*key, item, ring->account_id(), ring->signing_key(), group);
        if (!grant) return std::unexpected(std::move(grant.error()));
        body.everyone_access = std::move(*grant);
    }

    // Ids of the destination's members, used to tell people inside the space from those who hold
    // only a direct grant on the item.
    std::set<IdBytes> members;
    for (const auto& m : details.members) members.insert(m.id);
    for (const auto& e : access.entries) {
        // Picks direct grants to people at the manage level who are not members of the space. With
        // A (user, manage, member), B (user, manage, not a member), C (user, edit) and a group at
        // manage, only B gets a downgrade entry.
        if (e.grantee_type != "user" || e.permission != "manage" || members.contains(e.grantee_id)) continue;
        // The wrapped key is about to be signed again, so its shape is checked first. One
        // malformed entry ends the whole move instead of being passed over, since passing over it
        // would leave that person at the manage level.
        if (!vault::split_wrapped_key(e.wrapped_key)) return std::unexpected(SyncError::invalid_response());
        // The key stays as it is: the person keeps it, and only the level signed for it drops.
        const vault::ItemAccessGrant edit{item,
                                          {vault::GranteeKind::User, e.grantee_id},
                                          vault::ShareLevel::Edit,
                                          e.item_key_epoch,
                                          e.grantee_key_epoch,
                                          e.wrapped_key,
                                          ring->account_id()};
        // Only the grantee and the signature are sent, yet the signature also covers the key
        // epochs and wrapped key from the access list. It therefore holds only together with those
        // exact values.
        body.downgrades.push_back({e.grantee_id, vault::sign_item_access(ring->signing_key(), edit)});
    }
    return body;
}

// The answer of a move: the accepted entry kept, a conflict as 409 "version_conflict".
SyncResult<void> finish_move(const SpaceCall& call, const IdBytes& item, ItemWriteOutcome outcome) {
    // The server has already taken the move at this point. An error from keeping the entry is
    // still returned, so a failed result does not prove that the item stayed where it was.
    if (auto* accepted = std::get_if<ItemAccepted>(&outcome))
        return store_moved_item_entry(call, item, accepted->response.item);
    // The status matters: `retry_after_sync` looks for an API error with 409, and a conflict
    // reported in another form would not get its second attempt.
    if (std::holds_alternative<ItemConflict>(outcome))
        return std::unexpected(SyncError::api(409, "version_conflict"));
    // std::get throws when the outcome holds something else, so a new alternative in
    // ItemWriteOutcome needs its own branch above this line.
    return std::unexpected(std::move(std::get<SyncError>(outcome)));
}

// Shared by both directions, which differ only in `tail` and `body`. It runs after the vault lock
// has been released, so the lock is not held while the server answers.
SyncResult<void> send_move(const SpaceCall& call, const IdBytes& item, std::string_view tail,
                           const JsonObject& body) {
    auto request =
        authorized_request(call.client, Method::Post, item_path(item) + std::string(tail), call.token);
    if (!request) return std::unexpected(std::move(request.error()));
    attach_json(*request, body);
    return finish_move(call, item, check_item_upload(*request));
}

// What a move out reads under the lock: the sealed next version handed to the re-keying.
SyncResult<RekeyPackage> move_out_package(OpenVault& v, std::uint64_t own_key_epoch, const IdBytes& item,
                                          const std::optional<SpaceDetails>& destination,
                                          const AccessListJson& access, const VersionsJson& versions) {
    auto ring = load_space_keys(v);
    if (!ring) return std::unexpected(std::move(ring.error()));
    auto row = required_row(v, item);
    if (!row) return std::unexpected(std::move(row.error()));
    // Three refusals before a key is opened: the item is not owned by a space, the row's level is
    // below manage, or the destination is the space that already owns it. The last would otherwise
    // make a new version for a move that goes nowhere.
    if (row->owner.kind != vault::MemberKind::Space || row->level != vault::ShareLevel::Manage ||
        (destination && destination->space.id == row->owner.id))
        return std::unexpected(forbidden_error());

    // Starts as a move back to the account itself, with no circle key and no member set; a
    // destination replaces all three parts together so they cannot get mixed.
    MoveTarget target{{vault::MemberKind::User, ring->account_id()}, std::nullopt, std::nullopt};
    if (destination) {
        std::set<IdBytes> members;
        for (const auto& m : destination->members) members.insert(m.id);
        target = MoveTarget{{vault::MemberKind::Space, destination->space.id},
                            CheckedCircleKey{destination->space.public_key, destination->space.key_epoch},
                            std::move(members)};
    }
    auto key = unwrap_with_owner_key(*ring, *row);
    if (!key) return std::unexpected(std::move(key.error()));
    // Keeps the row it was built from as `base`. A row at version 4 gives version 5 here and
    // baseVersion 4 in the JSON, which reads it back through `base`.
    ItemUpload upload;
    upload.id = row->id;
    upload.base = *row;
    upload.version = row->version + 1;
    upload.key_epoch = key->epoch;
    // The owner in the upload and the owner signed just below both come from `target.owner`. They
    // have to agree, as the signature covers the owner.
    upload.owner = target.owner;
    auto sealed = seal_next_version(v, *ring, *key, item, upload.version, target.owner);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    upload.ciphertext = std::move(sealed->ciphertext);
    upload.signature = sealed->signature;
    // The package that comes back carries the upload, the grants, the history and the previous
    // entries, and `build_move_out_json` takes the whole request from it.
    return rekey_item(v, *row, upload, access, versions, own_key_epoch, target);
}

// The people the access list names, each whose published keys check, recorded as contacts.
SyncResult<void> record_listed_people(const SpaceCall& call, const AccessListJson& access) {
    // The bundles are checked before the lock is taken, so it is held only for the contact
    // updates. A person whose bundle does not verify is left out without failing the move.
    std::vector<CheckedPerson> people;
    for (const auto& p : access.people)
        if (auto checked = verify_key_bundle(p)) people.push_back(std::move(*checked));
    return under_vault_lock<void>(call.vault, [&](OpenVault& v) -> SyncResult<void> {
        // Unlike a bundle that does not verify, a failure here ends the loop and, through
        // `post_item_move_out`, the attempt.
        for (const auto& p : people)
            if (auto trust = check_contact_keys(v, p); !trust)
                return std::unexpected(std::move(trust.error()));
        return {};
    });
}

}  // namespace

// Without unsent changes and without a conflict there is one attempt and no pass. A 409 then adds
// a pass and a second attempt. With unsent changes the order is pass, attempt, and on a 409
// another pass and the last attempt.
SyncResult<void> retry_after_sync(const SpaceCall& call, const SyncPass& pass, const IdBytes& item,
                                  const MoveAttempt& attempt) {
    // The lock covers this check alone and is released before `pass` runs.
    auto unsent =
        under_vault_lock<bool>(call.vault, [&](OpenVault& v) { return item_has_unsent_changes(v, item); });
    if (!unsent) return std::unexpected(std::move(unsent.error()));
    if (*unsent) {
        if (auto report = pass(call.client, call.token); !report)
            return std::unexpected(std::move(report.error()));
    }
    // The flag tells the attempt whether a pass has just run: false here when nothing was unsent,
    // true otherwise.
    auto first = attempt(*unsent);
    // Success and every other error go straight back. The test looks at the kind and status only,
    // so a 409 from one of the attempt's reads leads to a retry just as a version conflict does.
    if (first || first.error().kind() != SyncError::Api || first.error().status() != 409) return first;
    if (auto report = pass(call.client, call.token); !report)
        return std::unexpected(std::move(report.error()));
    // This result is final, even when it is another 409, so two writers cannot keep each other
    // looping.
    return attempt(true);
}

JsonObject build_move_into_json(const MoveIntoBody& body) {
    JsonObject o;
    o.insert("baseVersion", JsonValue::uint(body.base_version));
    o.insert("version", JsonValue::uint(body.version));
    o.insert("keyEpoch", JsonValue::uint(body.key_epoch));
    o.insert("ciphertext", base64url_encode(body.ciphertext));
    o.insert("signature", base64url_encode(body.signature));
    o.insert("spaceId", uuid_value(body.space));
    o.insert("spaceAccess", move_wrap_value(body.space_access));
    // The array is written even when it is empty, while `everyoneAccess` below appears only when a
    // grant was made.
    JsonValue::Array downgrades;
    for (const auto& d : body.downgrades) {
        JsonObject entry;
        entry.insert("granteeId", uuid_value(d.grantee));
        entry.insert("signature", base64url_encode(d.signature));
        downgrades.push_back(JsonValue::object(std::move(entry)));
    }
    o.insert("downgrades", JsonValue::array(std::move(downgrades)));
    if (body.everyone_access) o.insert("everyoneAccess", JsonValue::object(*body.everyone_access));
    return o;
}

JsonObject build_move_out_json(const RekeyPackage& package, const std::optional<IdBytes>& destination) {
    const ItemUpload& u = package.upload;
    ItemWrite w;
    // A package from `move_out_package` has a base, so this is the server row's version; 0 stands
    // for an upload built on no earlier version.
    w.base_version = u.base ? u.base->version : 0;
    w.version = u.version;
    w.key_epoch = u.key_epoch;
    w.ciphertext = u.ciphertext;
    w.signature = u.signature;
    w.owner_space = destination;
    w.conflict = u.conflict;
    // The grantee that counts as the new owner: the destination space, or else the user in
    // `u.owner`, which `move_out_package` set to the account.
    const vault::Grantee owner = destination ? vault::Grantee{vault::GranteeKind::Space, *destination}
                                             : vault::Grantee{vault::GranteeKind::User, u.owner.id};
    for (const auto& g : package.grants) {
        // The owner's grant is split from the rest and carries no kind or level. For a move to
        // space S with grants for S, user A and group G, S fills `owner_access` while A and G go
        // to `access` with their kind and level words.
        if (g.grantee == owner) {
            w.owner_access = KeyWrapBody{g.grantee_key_epoch, g.wrapped_key, g.signature};
            continue;
        }
        w.access.push_back(AccessGrantBody{std::string(grantee_kind_word(g.grantee.kind)), g.grantee.id,
                                           std::string(vault::share_level_word(g.permission)),
                                           g.grantee_key_epoch, g.wrapped_key, g.signature});
    }
    w.history = package.history;
    w.previous = package.previous;
    JsonObject o = build_item_upload_json(w);
    // Added on top of the ordinary upload fields. A move back to the account gets no `spaceId`
    // from this function.
    if (destination) o.insert("spaceId", uuid_value(*destination));
    return o;
}

// Takes an open vault and does no locking of its own, so the caller must already hold the lock, as
// `post_item_move_out` does. The access list and versions have to be fetched beforehand.
SyncResult<JsonObject> prepare_move_out(OpenVault& vault, std::uint64_t own_key_epoch, const IdBytes& item,
                                        const std::optional<SpaceDetails>& destination,
                                        const AccessListJson& access, const VersionsJson& versions) {
    auto package = move_out_package(vault, own_key_epoch, item, destination, access, versions);
    if (!package) return std::unexpected(std::move(package.error()));
    return build_move_out_json(*package, destination ? std::optional(destination->space.id) : std::nullopt);
}

SyncResult<void> store_moved_item_entry(const SpaceCall& call, const IdBytes& item, const ItemJson& entry) {
    // The keys of the entry's author and of whoever granted the access are requested before the
    // lock is taken. Only the failure of this call matters here; the verification below reads its
    // signers from the vault.
    if (auto keys =
            fetch_user_keys(call.vault, call.client, call.token, {entry.author_id, entry.access.granted_by});
        !keys)
        return std::unexpected(std::move(keys.error()));
    return under_vault_lock<void>(call.vault, [&](OpenVault& v) -> SyncResult<void> {
        auto signers = load_contacts_by_id(v);
        if (!signers) return std::unexpected(vault_error(std::move(signers.error())));
        auto row = verify_item_entry(entry, *signers);
        if (!row) return std::unexpected(std::move(row.error()));
        // An entry can verify and still be for another item, so its id is compared with the one
        // that was moved.
        if (row->id.bytes != item) return std::unexpected(SyncError::invalid_response());
        auto edited = vault::db::has_pending(v, vault::db::PendingTarget::content(row->id));
        if (!edited) return std::unexpected(vault_error(std::move(edited.error())));
        // The item was edited while the request was under way, so the local content is no longer
        // what was sealed. Storing the row as already applied would be wrong then; the move still
        // counts as done.
        if (*edited) return {};
        auto stored = vault::db::read_server_item(v, row->id);
        if (!stored) return std::unexpected(vault_error(std::move(stored.error())));
        // Keeps a newer row that got there first: with version 9 stored, an answer at version 8 is
        // dropped. An equal version is written again.
        if (*stored && (*stored)->version > row->version) return {};
        // The local item is the content just sealed, so the row needs no applying.
        if (auto kept = vault::db::store_server_item(v, *row, true); !kept)
            return std::unexpected(vault_error(std::move(kept.error())));
        return {};
    });
}

SyncResult<void> post_item_move(const SpaceCall& call, const IdBytes& item, const IdBytes& space,
                                bool after_sync) {
    // Each read fills its own optional, so the threads share none of these variables and need no
    // mutex for them.
    std::optional<SpaceDetails> details;
    std::optional<AccessListJson> access;
    auto read = read_together({
        [&]() -> SyncResult<void> {
            auto d = fetch_space(call.client, call.token, call.vault, space);
            if (!d) return std::unexpected(std::move(d.error()));
            details = std::move(*d);
            return {};
        },
        [&]() -> SyncResult<void> {
            auto a = fetch_item_access(call.client, call.token, item);
            if (!a) return std::unexpected(std::move(a.error()));
            access = std::move(*a);
            return {};
        },
    });
    // Past this line both optionals hold a value, because a read that left one empty has returned
    // an error. The dereferences below depend on that.
    if (!read) return read;
    // Checks, sealing and signatures share one hold of the lock, so they all work on the same
    // vault state.
    auto body = under_vault_lock<MoveIntoBody>(
        call.vault, [&](OpenVault& v) { return move_into_body(v, *details, *access, item, after_sync); });
    if (!body) return std::unexpected(std::move(body.error()));
    return send_move(call, item, "/move", build_move_into_json(*body));
}

SyncResult<void> move_item_into_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& item,
                                      const IdBytes& space) {
    // Each attempt runs `post_item_move` from the start, so a second one fetches the space and the
    // access list again and builds its version on the row the pass left behind.
    return retry_after_sync(call, pass, item,
                            [&](bool after_sync) { return post_item_move(call, item, space, after_sync); });
}

SyncResult<void> post_item_move_out(const SpaceCall& call, const IdBytes& item,
                                    const std::optional<IdBytes>& destination, bool after_sync) {
    std::optional<SpaceDetails> details;
    std::optional<AccessListJson> access;
    std::optional<VersionsJson> versions;
    std::vector<Read> reads{
        [&]() -> SyncResult<void> {
            auto a = fetch_item_access(call.client, call.token, item);
            if (!a) return std::unexpected(std::move(a.error()));
            access = std::move(*a);
            return {};
        },
        [&]() -> SyncResult<void> {
            auto v = fetch_item_versions(call.client, call.token, item);
            if (!v) return std::unexpected(std::move(v.error()));
            versions = std::move(*v);
            return {};
        },
    };
    // Read only for a move to another space. Otherwise `details` stays empty, and the later steps
    // take that to mean a move back to the account.
    if (destination)
        reads.push_back([&]() -> SyncResult<void> {
            auto d = fetch_space(call.client, call.token, call.vault, *destination);
            if (!d) return std::unexpected(std::move(d.error()));
            details = std::move(*d);
            return {};
        });
    if (auto read = read_together(reads); !read) return read;

    // The destination's built-in group is checked in its own hold of the lock, ahead of the
    // contact updates, the key requests and the re-keying, so a failure here costs none of that
    // work.
    if (details) {
        const std::optional<std::uint64_t> everyone_epoch =
            details->everyone ? std::optional(details->everyone->key_epoch) : std::nullopt;
        auto fresh = under_vault_lock<void>(call.vault, [&](OpenVault& v) {
            return check_built_in_group(v, details->space.id, everyone_epoch, after_sync);
        });
        if (!fresh) return fresh;
    }
    // Listed people are recorded before the body is built, since the re-keying works from the same
    // access list and the vault.
    if (auto recorded = record_listed_people(call, *access); !recorded) return recorded;
    // Takes the id in `signed_by`, or the author when that is absent, and the set drops repeats.
    // Versions by A, A and B, the last signed by C, give A and C.
    std::set<IdBytes> signers;
    for (const auto& v : versions->versions) signers.insert(v.signed_by ? *v.signed_by : v.author_id);
    // With no versions there is nobody to look up, and the request is left out.
    if (!signers.empty())
        if (auto keys = fetch_user_keys(call.vault, call.client, call.token, signers); !keys)
            return std::unexpected(std::move(keys.error()));

    auto body = under_vault_lock<JsonObject>(call.vault, [&](OpenVault& v) {
        return prepare_move_out(v, call.own_key_epoch, item, details, *access, *versions);
    });
    if (!body) return std::unexpected(std::move(body.error()));
    return send_move(call, item, "/move-out", *body);
}

// An empty `destination` moves the item back to the account itself; a set one moves it straight to
// that space with one request.
SyncResult<void> move_item_out_of_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& item,
                                        const std::optional<IdBytes>& destination) {
    return retry_after_sync(call, pass, item, [&](bool after_sync) {
        return post_item_move_out(call, item, destination, after_sync);
    });
}

}  // namespace kestrava::sync
