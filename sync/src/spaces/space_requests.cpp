// Making and changing spaces and groups on the service.
#include "kestrava/sync/spaces/space_requests.hpp"

#include <algorithm>
#include <cstdio>

#include "circle_wraps.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/grants.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

// Creates and changes spaces, groups and memberships by sending JSON requests to the service, with
// the keys they need wrapped and signed on this device. Work that needs keys or contacts runs as a
// step under the vault lock and yields a finished body; the request goes out after the lock is
// released. The functions that are handed a sync pass run it once the service has accepted the
// change, and its failure is printed instead of returned. New ids are made here before the
// request, since wraps and signatures are bound to them.
std::string space_path(const IdBytes& space) {
    return "v1/spaces/" + uuid_text(space);
}
std::string group_path(const IdBytes& group) {
    return "v1/groups/" + uuid_text(group);
}

using detail::object_value;

// A name to send: trimmed, and refused here when nothing is left.
SyncResult<std::string> group_name(std::string_view typed) {
    const auto trimmed = vault::trim_white_space(typed);
    // Built as an API error with status 400, so a caller can treat this local refusal like one
    // sent by the service.
    if (trimmed.empty()) return std::unexpected(SyncError::api(400, "invalid_request"));
    return std::string(trimmed);
}

// Must run under the vault lock, since it reads the account's keys from the open vault. The new
// space key enters the body only as a wrap for the creator, next to its public half and a
// signature over that half.
SyncResult<JsonObject> new_space_body(OpenVault& v, const SpaceCall& call, const IdBytes& id,
                                      std::string_view name, bool family) {
    auto key = detail::new_circle_key(1);
    if (!key) return std::unexpected(std::move(key.error()));
    const auto by = detail::granter_of(v);
    const auto public_key = vault::x25519_public_key(key->key);
    // The creator is the first holder of the key. The wrap names the epoch of the account's own
    // key, which is separate from the space key's epoch: an account at epoch 4 still creates a
    // space key at epoch 1.
    const PersonKeys self{v.account.encryption_public_key, v.account.id, call.own_key_epoch};
    auto grant = detail::wrap_space_for(by, *key, id, self);
    if (!grant) return std::unexpected(std::move(grant.error()));
    JsonObject body;
    body.insert("id", uuid_value(id));
    body.insert("name", JsonValue::text(std::string(vault::trim_white_space(name))));
    body.insert("plan", JsonValue::text(family ? "family" : "business"));
    body.insert("publicKey", base64url_encode(public_key));
    // The epoch signed here must equal the one given to new_circle_key above, or the signature
    // would describe a different key version.
    body.insert("publicKeySignature", detail::signed_space_public_key(by, id, 1, public_key));
    body.insert("key", object_value(std::move(*grant)));
    return body;
}

}  // namespace

// Sends one request and drops the content of a successful answer, so callers learn just whether it
// was accepted. A null body sends none, as the deletions do.
SyncResult<void> send_space_request(const SpaceCall& call, Method method, const std::string& path,
                                    const JsonObject* body) {
    auto answer = send_request(call.client, method, path, call.token, body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

std::string_view space_role_word(SpaceRole role) {
    switch (role) {
        case SpaceRole::Owner:
            return "owner";
        case SpaceRole::Admin:
            return "admin";
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // a defined result.
        case SpaceRole::Member:
            break;
    }
    return "member";
}

// The change already stands on the service when this runs. Returning the sync's error would make
// the caller believe the change had failed and perhaps repeat it, so it goes to stderr.
void sync_after_accepted(const SpaceCall& call, const SyncPass& pass) {
    auto report = pass(call.client, call.token);
    if (!report) std::fprintf(stderr, "kestrava: sync failed: %s\n", report.error().message().c_str());
}

SyncResult<IdBytes> submit_new_space(const SpaceCall& call, const SyncPass& pass, std::string_view name,
                                     bool family) {
    // The id is needed before the request, because the key wrap and the public key's signature
    // both include it.
    auto id = detail::new_circle_id();
    if (!id) return std::unexpected(std::move(id.error()));
    auto body = detail::under_vault_lock<JsonObject>(
        call.vault, [&](OpenVault& v) { return new_space_body(v, call, *id, name, family); });
    if (!body) return std::unexpected(std::move(body.error()));
    if (auto sent = send_space_request(call, Method::Post, "v1/spaces", &*body); !sent)
        return std::unexpected(std::move(sent.error()));
    // The space exists now; an everyone group missing here is made by any admin later.
    if (auto details = fetch_space(call.client, call.token, call.vault, *id))
        (void)create_everyone_group(call, *details);
    // Runs last, so that one pass follows both the new space and its everyone group.
    sync_after_accepted(call, pass);
    return *id;
}

// All three policies are sent on each call, so the caller must fill in the current value of those
// it does not mean to change.
SyncResult<void> update_space_policies(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                                       const PoliciesJson& rules) {
    JsonObject policies;
    policies.insert("confirmMembers", JsonValue::boolean(rules.confirm_members));
    policies.insert("memberExport", JsonValue::boolean(rules.member_export));
    policies.insert("defaultToSpace", JsonValue::boolean(rules.default_to_space));
    JsonObject body;
    body.insert("policies", object_value(std::move(policies)));
    if (auto sent = send_space_request(call, Method::Patch, space_path(space), &body); !sent) return sent;
    sync_after_accepted(call, pass);
    return {};
}

SyncResult<void> cancel_invitation(const SpaceCall& call, const IdBytes& space, const IdBytes& invitation) {
    // Whom it was for, read before it goes: an admin invitation noted that the account gave them
    // the space's key, and once cancelled it no longer says so.
    auto details = fetch_space(call.client, call.token, call.vault, space);
    if (!details) return std::unexpected(std::move(details.error()));
    std::optional<std::string> invitee;
    // If no invitation has this id, invitee stays empty: the deletion is still sent and the
    // service decides, but no note is touched afterwards.
    for (const auto& sent : details->invitations)
        if (sent.id == invitation) invitee = normalize_email(sent.email);
    if (auto sent = send_space_request(call, Method::Delete,
                                       space_path(space) + "/invitations/" + uuid_text(invitation), nullptr);
        !sent)
        return sent;
    if (!invitee) return {};
    return detail::under_vault_lock<void>(call.vault, [&](OpenVault& v) -> SyncResult<void> {
        auto contacts = vault::db::list_contacts(v);
        if (!contacts) return std::unexpected(detail::vault_error(std::move(contacts.error())));
        // The loop does not stop at the first match, so several contacts whose addresses normalize
        // to the same text are each handled.
        for (const auto& person : *contacts) {
            if (normalize_email(person.email) != *invitee) continue;
            // A member already holds the key some other way; this invitation was not it.
            const bool member = std::ranges::any_of(details->members, [&](const SpaceMember& m) {
                // Only owners and admins count here. A person with the plain Member role still has
                // the note taken back.
                return m.id == person.id && m.role != SpaceRole::Member;
            });
            if (member) continue;
            // By now the invitation is gone on the service, so an error from here concerns the
            // local note and does not mean that the cancellation failed.
            if (auto back = note_space_key_given(v, person.id, space, false); !back)
                return std::unexpected(std::move(back.error()));
        }
        return {};
    });
}

// The request carries the role together with the key, so the space is fetched first and the
// member's present role is sent back unchanged. No sync follows.
SyncResult<void> give_member_key(const SpaceCall& call, const IdBytes& space, const IdBytes& person) {
    auto details = fetch_space(call.client, call.token, call.vault, space);
    if (!details) return std::unexpected(std::move(details.error()));
    const SpaceMember* member = nullptr;
    for (const auto& m : details->members)
        if (m.id == person) member = &m;
    // Someone who is not in the fetched member list is turned down before any key is wrapped for
    // them.
    if (!member) return std::unexpected(SyncError::invalid_response());
    auto key = detail::under_vault_lock<JsonObject>(
        call.vault, [&](OpenVault& v) { return grant_space_key(v, call.own_key_epoch, space, person); });
    if (!key) return std::unexpected(std::move(key.error()));
    JsonObject body;
    body.insert("role", JsonValue::text(std::string(space_role_word(member->role))));
    body.insert("key", object_value(std::move(*key)));
    return send_space_request(call, Method::Put, space_path(space) + "/members/" + uuid_text(person), &body);
}

SyncResult<void> answer_invitation(const SpaceCall& call, const SyncPass& pass, const IdBytes& invitation,
                                   bool accept, const std::optional<IdBytes>& inviter) {
    // Accepting and declining both post an empty JSON object, not a request without a body.
    const JsonObject empty;
    const auto path = "v1/invitations/" + uuid_text(invitation) + (accept ? "/accept" : "/decline");
    if (auto sent = send_space_request(call, Method::Post, path, &empty); !sent) return sent;
    if (!accept) return {};
    // The user chose to join this person's space: met from now on.
    if (inviter)
        if (auto met = detail::under_vault_lock<void>(call.vault,
                                                      [&](OpenVault& v) { return note_met(v, *inviter); });
            !met)
            std::fprintf(stderr, "kestrava: joined the space, but its inviter was not noted: %s\n",
                         met.error().message().c_str());
    // Joining cannot be undone by a failed sync, so success is still returned. The message is
    // written here, instead of through sync_after_accepted, to say that the join itself worked.
    if (auto report = pass(call.client, call.token); !report)
        std::fprintf(stderr, "kestrava: joined the space, but the sync after it failed: %s\n",
                     report.error().message().c_str());
    return {};
}

SyncResult<IdBytes> create_group(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                                 std::string_view typed) {
    auto name = group_name(typed);
    if (!name) return std::unexpected(std::move(name.error()));
    auto id = detail::new_circle_id();
    if (!id) return std::unexpected(std::move(id.error()));
    auto body = detail::under_vault_lock<JsonObject>(call.vault, [&](OpenVault& v) -> SyncResult<JsonObject> {
        // The space is looked up among the verified ones in the vault, because the group key is
        // about to be wrapped to its public key. A space not found there is refused as forbidden,
        // without asking the service.
        auto visible = load_visible_circles(v);
        if (!visible) return std::unexpected(std::move(visible.error()));
        const VerifiedSpace* target = nullptr;
        for (const auto& s : visible->spaces)
            if (s.id == space) target = &s;
        if (!target) return std::unexpected(forbidden_error());
        auto key = detail::new_circle_key(1);
        if (!key) return std::unexpected(std::move(key.error()));
        const auto by = detail::granter_of(v);
        const auto public_key = vault::x25519_public_key(key->key);
        // The group key is wrapped twice: to the creator's own account key here, and to the
        // space's public key below. Each wrap uses its recipient's epoch, so with an account at
        // epoch 2 and a space at epoch 5 the first takes 2 and the second 5.
        auto own = detail::wrap_group_for(by, *key, *id, vault::Member{vault::MemberKind::User, v.account.id},
                                          call.own_key_epoch, v.account.encryption_public_key);
        if (!own) return std::unexpected(std::move(own.error()));
        auto to_space = detail::wrap_group_for(by, *key, *id, vault::Member{vault::MemberKind::Space, space},
                                               target->key_epoch, target->public_key);
        if (!to_space) return std::unexpected(std::move(to_space.error()));
        JsonObject space_key;
        space_key.insert("spaceKeyEpoch", JsonValue::uint(target->key_epoch));
        // Just these two fields are copied, since the epoch is sent under its own name,
        // spaceKeyEpoch. The wrap has to contain both, because the lookup's result is dereferenced
        // directly.
        for (const char* k : {"wrappedKey", "signature"}) space_key.insert(k, *to_space->find(k));
        JsonObject b;
        b.insert("id", uuid_value(*id));
        b.insert("name", JsonValue::text(*name));
        b.insert("publicKey", base64url_encode(public_key));
        b.insert("publicKeySignature", detail::signed_group_public_key(by, *id, 1, public_key));
        b.insert("key", object_value(std::move(*own)));
        b.insert("spaceKey", object_value(std::move(space_key)));
        return b;
    });
    if (!body) return std::unexpected(std::move(body.error()));
    if (auto sent = send_space_request(call, Method::Post, space_path(space) + "/groups", &*body); !sent)
        return std::unexpected(std::move(sent.error()));
    sync_after_accepted(call, pass);
    return *id;
}

// The name passes through the same trimming and empty check as a new group's, and a refused name
// sends nothing.
SyncResult<void> rename_group(const SpaceCall& call, const SyncPass& pass, const IdBytes& group,
                              std::string_view typed) {
    auto name = group_name(typed);
    if (!name) return std::unexpected(std::move(name.error()));
    JsonObject body;
    body.insert("name", JsonValue::text(*name));
    if (auto sent = send_space_request(call, Method::Patch, group_path(group), &body); !sent) return sent;
    sync_after_accepted(call, pass);
    return {};
}

SyncResult<void> delete_group(const SpaceCall& call, const SyncPass& pass, const IdBytes& group) {
    if (auto sent = send_space_request(call, Method::Delete, group_path(group), nullptr); !sent) return sent;
    sync_after_accepted(call, pass);
    return {};
}

// The person's keys are fetched before the lock is taken, so the network call does not hold the
// vault; trusted_keys_of then looks them up under the lock. No sync follows the request.
SyncResult<void> add_group_member(const SpaceCall& call, const IdBytes& group, const IdBytes& person,
                                  GroupRole role) {
    if (auto fetched = fetch_user_keys(call.vault, call.client, call.token, {person}); !fetched)
        return fetched;
    auto key = detail::under_vault_lock<JsonObject>(call.vault, [&](OpenVault& v) -> SyncResult<JsonObject> {
        auto ring = load_space_keys(v);
        if (!ring) return std::unexpected(std::move(ring.error()));
        // Points into ring, which therefore has to live until the wrap is made and the epoch is
        // read.
        const vault::EpochKey* group_key = find_group_key(*ring, group);
        if (!group_key) return std::unexpected(forbidden_error());
        // Comes before the two notes below, so a person whose keys are not accepted leaves no
        // trace of having been chosen.
        auto to = trusted_keys_of(v, call.own_key_epoch, person);
        if (!to) return std::unexpected(std::move(to.error()));
        // The user chose this person for the group, again if they once took them out.
        if (auto met = note_met(v, person); !met) return std::unexpected(std::move(met.error()));
        if (auto back = note_removed(v, person, group, false); !back)
            return std::unexpected(std::move(back.error()));
        auto wrap = detail::wrap_group_for(detail::granter_of(v), *group_key, group,
                                           vault::Member{vault::MemberKind::User, person}, to->key_epoch,
                                           to->encryption_public_key);
        if (!wrap) return std::unexpected(std::move(wrap.error()));
        JsonObject k;
        // This is the epoch of the group's key, not of the person's. With a group key at epoch 3
        // and a person's key at epoch 7, keyEpoch is 3 and the 7 goes into the wrap.
        k.insert("keyEpoch", JsonValue::uint(group_key->epoch));
        for (const char* name : {"wrappedKey", "signature"}) k.insert(name, *wrap->find(name));
        return k;
    });
    if (!key) return std::unexpected(std::move(key.error()));
    JsonObject body;
    body.insert("role", JsonValue::text(role == GroupRole::Member ? "member" : "manager"));
    body.insert("key", object_value(std::move(*key)));
    return send_space_request(call, Method::Put, group_path(group) + "/members/" + uuid_text(person), &body);
}

// Decides who gets the everyone group's key. Take a member who is met, has unchanged keys and is
// not confirmed: the answer is true while confirm_members is off and false once it is on.
bool eligible_for_everyone(const SpaceDetails& details, const SpaceMember& member,
                           const IdBytes& account_id) {
    // The own account passes before its flags are looked at, so the creator is not shut out by a
    // missing met or confirmed mark.
    if (member.id == account_id) return true;
    return member.met && !member.keys_changed && (!details.space.confirm_members || member.confirmed);
}

// Works from the details it is given, so members who joined after they were fetched are not
// included. It does not sync; submit_new_space does that after calling it.
SyncResult<IdBytes> create_everyone_group(const SpaceCall& call, const SpaceDetails& details) {
    auto id = detail::new_circle_id();
    if (!id) return std::unexpected(std::move(id.error()));
    const auto& space = details.space;
    auto body = detail::under_vault_lock<JsonObject>(call.vault, [&](OpenVault& v) -> SyncResult<JsonObject> {
        auto key = detail::new_circle_key(1);
        if (!key) return std::unexpected(std::move(key.error()));
        const auto by = detail::granter_of(v);
        JsonValue::Array members;
        for (const auto& m : details.members) {
            if (!eligible_for_everyone(details, m, v.account.id)) continue;
            auto removed = removed_from_any(v, m.id, {space.id});
            // A failed lookup ends the creation: going on could hand the key to someone who had
            // been taken out.
            if (!removed) return std::unexpected(std::move(removed.error()));
            if (*removed) continue;
            auto to = trusted_keys_of(v, call.own_key_epoch, m.id);
            if (!to) continue;  // keys not resolvable here: left out, granted once they are
            auto wrap = detail::wrap_group_for(by, *key, *id, vault::Member{vault::MemberKind::User, m.id},
                                               to->key_epoch, to->encryption_public_key);
            // Unlike missing keys, a failed wrap abandons the whole group, and nothing has been
            // sent at this point.
            if (!wrap) return std::unexpected(std::move(wrap.error()));
            JsonObject grant;
            grant.insert("userId", uuid_value(m.id));
            for (const char* name : {"wrappedKey", "signature"}) grant.insert(name, *wrap->find(name));
            members.push_back(object_value(std::move(grant)));
        }
        // The space gets its own wrap whoever was skipped above, so the group is tied to the space
        // even if few members qualified.
        auto to_space =
            detail::wrap_group_for(by, *key, *id, vault::Member{vault::MemberKind::Space, space.id},
                                   space.key_epoch, space.public_key);
        if (!to_space) return std::unexpected(std::move(to_space.error()));
        JsonObject space_key;
        space_key.insert("spaceKeyEpoch", JsonValue::uint(space.key_epoch));
        for (const char* name : {"wrappedKey", "signature"}) space_key.insert(name, *to_space->find(name));
        const auto public_key = vault::x25519_public_key(key->key);
        JsonObject b;
        b.insert("id", uuid_value(*id));
        b.insert("publicKey", base64url_encode(public_key));
        b.insert("publicKeySignature", detail::signed_group_public_key(by, *id, 1, public_key));
        b.insert("spaceKey", object_value(std::move(space_key)));
        b.insert("members", JsonValue::array(std::move(members)));
        return b;
    });
    if (!body) return std::unexpected(std::move(body.error()));
    if (auto sent = send_space_request(call, Method::Post, space_path(space.id) + "/everyone", &*body); !sent)
        return std::unexpected(std::move(sent.error()));
    return *id;
}

}  // namespace kestrava::sync
