// Membership changes, leaving, renaming and deleting a space.
#include "kestrava/sync/spaces/membership.hpp"

#include <algorithm>
#include <set>

#include "kestrava/sync/account/account.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/grants.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

// confirm_member adds "/confirmation" to this path; role changes, removals and leaving send to it
// as it stands.
std::string member_path(const IdBytes& space, const IdBytes& person) {
    return "v1/spaces/" + uuid_text(space) + "/members/" + uuid_text(person);
}

// The pointer leads into details.members, so it is good only while that SpaceDetails lives
// unchanged. Null means the person is not listed, which the callers answer with invalid_response.
const SpaceMember* member_of(const SpaceDetails& details, const IdBytes& person) {
    for (const auto& m : details.members)
        if (m.id == person) return &m;
    return nullptr;
}

// The same test as in space_admin_ids. Callers compare the old role with the new one to tell
// whether the key must be handed over, replaced or left alone.
bool holds_space_key(SpaceRole role) {
    return role != SpaceRole::Member;
}

bool in_group(const SpaceGroup& g, const IdBytes& person) {
    return std::ranges::any_of(g.members, [&](const SpaceGroupMember& m) { return m.user_id == person; });
}

// A group to rotate in a removal, with the people its new key goes to.
struct GroupToRotate {
    // Points into the SpaceDetails passed to groups_to_rotate, which must outlive this entry.
    const SpaceGroup* group;
    std::vector<IdBytes> members;
};

// The removed person's groups in order, then the everyone group when the account holds its key.
// The everyone group's new key goes only to members whose keys are trusted now; the everyone
// completion grants it to the others once they are.
SyncResult<std::vector<GroupToRotate>> groups_to_rotate(const SpaceCall& call, const SpaceDetails& details,
                                                        const IdBytes& person) {
    std::vector<GroupToRotate> out;
    for (const auto& g : details.groups) {
        if (!in_group(g, person)) continue;
        GroupToRotate r{&g, {}};
        // No trust check here: build_group_rotation later skips members the account took out of
        // the group or space, and those it has no automatic keys for.
        for (const auto& m : g.members)
            if (m.user_id != person) r.members.push_back(m.user_id);
        out.push_back(std::move(r));
    }
    if (!details.everyone || !in_group(*details.everyone, person)) return out;
    const SpaceGroup& everyone = *details.everyone;
    return detail::under_vault_lock<std::vector<GroupToRotate>>(
        call.vault, [&](OpenVault& v) -> SyncResult<std::vector<GroupToRotate>> {
            auto ring = load_space_keys(v);
            if (!ring) return std::unexpected(std::move(ring.error()));
            // A missing everyone key does not stop the removal; the other groups still rotate, and
            // seal_space_rotation passes over the everyone group in the same case.
            if (!find_group_key(*ring, everyone.id)) return std::move(out);
            GroupToRotate r{&everyone, {}};
            for (const auto& m : everyone.members) {
                if (m.user_id == person) continue;
                auto keys = trusted_keys_of(v, call.own_key_epoch, m.user_id);
                if (keys) {
                    r.members.push_back(m.user_id);
                } else if (keys.error().kind() != SyncError::InvalidResponse &&
                           keys.error().kind() != SyncError::KeysChanged) {
                    // Any other error says nothing about this member's keys, so it ends the call
                    // instead of quietly leaving them out.
                    return std::unexpected(std::move(keys.error()));
                }
            }
            out.push_back(std::move(r));
            return std::move(out);
        });
}

}  // namespace

// Writes the verification into the vault first and tells the service second. If the request fails
// the local marks stay, and a repeated call finds both set and only sends again.
SyncResult<void> confirm_member(const SpaceCall& call, const IdBytes& space, const IdBytes& person) {
    auto epoch =
        detail::under_vault_lock<std::uint64_t>(call.vault, [&](OpenVault& v) -> SyncResult<std::uint64_t> {
            auto row = vault::db::read_contact(v, person);
            if (!row) return std::unexpected(detail::vault_error(std::move(row.error())));
            if (!*row) return std::unexpected(SyncError::invalid_response());
            // A verification made for the trusted keys must not cover keys that wait to be accepted.
            if ((*row)->changed) return std::unexpected(SyncError::keys_changed(person));
            if (!(*row)->verified || !(*row)->met) {
                (*row)->verified = true;
                (*row)->met = true;
                if (auto stored = vault::db::store_contact(v, **row); !stored)
                    return std::unexpected(detail::vault_error(std::move(stored.error())));
                if (auto queued = vault::db::queue_pending_change(
                        v.connection, vault::db::PendingTarget::record("contacts"));
                    !queued)
                    return std::unexpected(detail::vault_error(std::move(queued.error())));
            }
            // Read in the same locked step as the check for changed keys, so the epoch sent
            // belongs to the keys that were verified.
            return (*row)->identity_epoch;
        });
    if (!epoch) return std::unexpected(std::move(epoch.error()));
    JsonObject body;
    body.insert("identityEpoch", JsonValue::uint(*epoch));
    return send_space_request(call, Method::Put, member_path(space, person) + "/confirmation", &body);
}

// The request carries the role and at most one key change: a rotation when a key holder becomes
// Member, the wrapped current key when a Member becomes a holder, and nothing more when neither
// line is crossed.
SyncResult<void> change_member_role(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                                    const IdBytes& person, SpaceRole role, const AccountProof* proof) {
    // Done before anything is fetched or noted, so a failed proof leaves no trace in the vault.
    if (proof)
        if (auto done = reauthenticate(call.client, call.token, proof->row, proof->login_key); !done)
            return done;
    auto details = fetch_space(call.client, call.token, call.vault, space);
    if (!details) return std::unexpected(std::move(details.error()));
    const SpaceMember* member = member_of(*details, person);
    if (!member) return std::unexpected(SyncError::invalid_response());
    JsonObject body;
    body.insert("role", JsonValue::text(std::string(space_role_word(role))));
    if (role == SpaceRole::Member && holds_space_key(member->role)) {
        // Taken back before the rotation, so that no device's rotation wraps the next key for them.
        if (auto back = detail::under_vault_lock<bool>(
                call.vault, [&](OpenVault& v) { return note_space_key_given(v, person, space, false); });
            !back)
            return std::unexpected(std::move(back.error()));
        // The fetched details still list the person with the old role, so they are left out by id.
        // Their group memberships stay, so no group rotates and the last set is empty.
        auto rotation = build_space_rotation(call, *details, space_admin_ids(details->members, person), {});
        if (!rotation) return std::unexpected(std::move(rotation.error()));
        rotation->new_key.key.wipe();
        body.insert("rotation", JsonValue::object(std::move(rotation->body)));
    } else if (holds_space_key(role) && !holds_space_key(member->role)) {
        // Gaining the key needs no new epoch: the space's present key is wrapped for the person.
        auto key = detail::under_vault_lock<JsonObject>(
            call.vault, [&](OpenVault& v) { return grant_space_key(v, call.own_key_epoch, space, person); });
        if (!key) return std::unexpected(std::move(key.error()));
        body.insert("key", JsonValue::object(std::move(*key)));
    }
    if (auto sent = send_space_request(call, Method::Put, member_path(space, person), &body); !sent)
        return sent;
    // Runs only once the service has accepted the change, and its outcome does not alter the
    // result.
    sync_after_accepted(call, pass);
    return {};
}

// shared_removal runs a pass, marks the person as removed and gets that mark accepted before it
// calls the lambda. The lambda then builds every rotation and sends them all in one request.
SyncResult<void> remove_member(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                               const IdBytes& person) {
    auto removed =
        shared_removal(call, pass, person, space, [&](RemovalRequest& request) -> SyncResult<void> {
            auto details = fetch_space(call.client, call.token, call.vault, space);
            if (!details) return std::unexpected(std::move(details.error()));
            const SpaceMember* member = member_of(*details, person);
            if (!member) return std::unexpected(SyncError::invalid_response());
            auto groups = groups_to_rotate(call, *details, person);
            if (!groups) return std::unexpected(std::move(groups.error()));
            // These groups get new keys of their own, so the space rotation must not also wrap
            // their old ones.
            std::set<IdBytes> rotating;
            for (const auto& g : *groups) rotating.insert(g.group->id);

            JsonObject body;
            std::optional<JsonObject> space_rotation;
            // Which space key the new group keys are wrapped to. With the space at epoch 4,
            // removing a Member wraps them to epoch 4; removing a key holder rotates the space
            // first and wraps them to epoch 5.
            std::uint64_t space_epoch = details->space.key_epoch;
            vault::PublicKey space_public_key = details->space.public_key;
            if (holds_space_key(member->role)) {
                auto rotation =
                    build_space_rotation(call, *details, space_admin_ids(details->members, person), rotating);
                if (!rotation) return std::unexpected(std::move(rotation.error()));
                space_epoch = rotation->new_key.epoch;
                // Must come before the wipe, since the public half is derived from the private
                // key.
                space_public_key = vault::x25519_public_key(rotation->new_key.key);
                rotation->new_key.key.wipe();
                space_rotation = std::move(rotation->body);
            }
            JsonValue::Array group_rotations;
            for (const auto& g : *groups) {
                // Takes the group's present epoch; build_group_rotation adds the one, so 7 here
                // becomes 8 in the body.
                GroupRotationInput in{g.group->id,        space,       g.members,
                                      g.group->key_epoch, space_epoch, space_public_key};
                auto rotation = build_group_rotation(call, in);
                if (!rotation) return std::unexpected(std::move(rotation.error()));
                // Has to read the rotation before the next line moves it away. The epoch and
                // public key noted here let removal_seen tell later whether a request with a lost
                // answer landed.
                request.carries(g.group->id, *rotation);
                group_rotations.push_back(JsonValue::object(std::move(*rotation)));
            }
            // Sent even when empty, unlike spaceRotation, which is present only when the space key
            // changes.
            body.insert("groupRotations", JsonValue::array(std::move(group_rotations)));
            if (space_rotation) {
                request.carries(space, *space_rotation);
                body.insert("spaceRotation", JsonValue::object(std::move(*space_rotation)));
            }
            // The last step before sending. A failure up to here makes shared_removal take its
            // mark back at once; after it, a lost answer keeps the mark in doubt for the next run.
            if (auto going = request.goes(); !going) return going;
            return send_space_request(call, Method::Delete, member_path(space, person), &body);
        });
    if (!removed) return removed;
    sync_after_accepted(call, pass);
    return {};
}

// Uses the same path as a removal, with the account's own id, but sends no rotation and leaves no
// removal mark.
SyncResult<void> leave_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& space) {
    auto own = detail::under_vault_lock<IdBytes>(
        call.vault, [](OpenVault& v) -> SyncResult<IdBytes> { return v.account.id; });
    if (!own) return std::unexpected(std::move(own.error()));
    if (auto sent = send_space_request(call, Method::Delete, member_path(space, *own), nullptr); !sent)
        return sent;
    sync_after_accepted(call, pass);
    return {};
}

SyncResult<void> rename_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                              std::string_view name) {
    JsonObject body;
    // A name of nothing but white space becomes empty text and is still sent.
    body.insert("name", JsonValue::text(std::string(vault::trim_white_space(name))));
    if (auto sent = send_space_request(call, Method::Patch, "v1/spaces/" + uuid_text(space), &body); !sent)
        return sent;
    sync_after_accepted(call, pass);
    return {};
}

// The proof is a reference here, so it is required, while change_member_role accepts null.
SyncResult<void> delete_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                              const AccountProof& proof) {
    if (auto done = reauthenticate(call.client, call.token, proof.row, proof.login_key); !done) return done;
    if (auto sent = send_space_request(call, Method::Delete, "v1/spaces/" + uuid_text(space), nullptr); !sent)
        return sent;
    sync_after_accepted(call, pass);
    return {};
}

// Order and duplicates are kept and empty pieces dropped: "ann, bo;cy" followed by a newline gives
// ann, bo and cy, the empty piece between comma and space falling away.
std::vector<std::string> split_address_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // After a trailing separator start equals text.size(), where substr still gives an empty view;
    // beyond that it would throw.
    while (start <= text.size()) {
        const auto end = text.find_first_of(",; \n", start);
        const auto piece =
            vault::trim_white_space(text.substr(start, end == std::string_view::npos ? end : end - start));
        // Copies the piece into its own string, so the result does not depend on the caller's
        // text.
        if (!piece.empty()) out.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace kestrava::sync
