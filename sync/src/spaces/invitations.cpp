// Invitations waiting for the account, and inviting a person to a space.
#include "kestrava/sync/spaces/invitations.hpp"

#include "circle_wraps.hpp"
#include "kestrava/sync/sharing/circle_lookup.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/grants.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;
namespace w = wire;

// Reads the invitations waiting for the account and sends new ones to a space. An incoming one is
// shown only if the inviter's key bundle, the contact's keys and the signature over the invitation
// all hold up. An outgoing one is built and signed under the vault lock and sent after the lock is
// released. Given a sync pass, a refusal for a stale key leads to one pass and one more try.
w::Read read_json(w::JsonReader& r, InvitationSpaceJson& o) {
    using T = InvitationSpaceJson;
    return w::read_fields(r, o, w::required("id", &T::id), w::required("name", &T::name),
                          w::required("keyEpoch", &T::key_epoch), w::required("publicKey", &T::public_key));
}

w::Read read_json(w::JsonReader& r, InvitationJson& o) {
    using T = InvitationJson;
    return w::read_fields(r, o, w::required("id", &T::id), w::required("email", &T::email),
                          w::required("role", &T::role), w::required("space", &T::space),
                          w::required("invitedBy", &T::invited_by), w::required("signature", &T::signature),
                          w::required("expiresAt", &T::expires_at));
}

w::Read read_json(w::JsonReader& r, InvitationsJson& o) {
    return w::read_fields(r, o, w::required("invitations", &InvitationsJson::invitations));
}

namespace {

// Carries the number over unchanged, so the two enums must give each role the same value. If they
// drift apart, the signed role differs from the role word sent beside it.
vault::SpaceRole transcript_role(SpaceRole role) {
    return static_cast<vault::SpaceRole>(static_cast<std::uint8_t>(role));
}

}  // namespace

// An invitation that does not hold up is skipped and the rest are still returned, while a vault
// error ends the whole call, since it says nothing about any single invitation.
SyncResult<std::vector<IncomingInvitation>> check_invitations(OpenVault& v, const InvitationsJson& answer) {
    std::vector<IncomingInvitation> out;
    for (const auto& inv : answer.invitations) {
        auto inviter = verify_key_bundle(inv.invited_by);
        if (!inviter) continue;
        auto trust = check_contact_keys(v, *inviter);
        if (!trust) return std::unexpected(std::move(trust.error()));
        // Passed over even when the signature would verify, because the keys now presented are not
        // the ones this account has on record for the inviter.
        if (*trust == KeyTrust::Changed) continue;
        vault::PublicKey space_key{};
        vault::Signature signature{};
        if (!copy_exact_bytes(inv.space.public_key, space_key) || !copy_exact_bytes(inv.signature, signature))
            continue;
        const auto role = parse_space_role(inv.role);
        if (!role) continue;
        // Rebuilt from the fields as received, so a change to the space key, its epoch, the
        // address or the role makes the check below fail. The space's name is not passed in, so
        // the signature does not vouch for it.
        const auto transcript =
            vault::space_invitation_transcript(inv.space.id, inv.id, inv.space.key_epoch, space_key,
                                               inv.email, transcript_role(*role), inviter->id);
        if (!vault::ed25519_verify(inviter->signing_public_key, transcript, signature)) continue;
        auto contact = vault::db::read_contact(v, inviter->id);
        if (!contact) return std::unexpected(detail::vault_error(std::move(contact.error())));
        // Read after check_contact_keys, which may have touched the contact. It only marks the
        // entry: an invitation from someone not yet met is still listed, with met false.
        const bool met = *contact && (*contact)->met;
        out.push_back(IncomingInvitation{inv.id, inv.space.id, inv.space.name, *role, inviter->email,
                                         inv.expires_at, inviter->id, met});
    }
    return out;
}

// The request is made before the lock is taken, so a slow answer does not hold up other users of
// the vault.
SyncResult<std::vector<IncomingInvitation>> list_invitations(const ServiceClient& client,
                                                             std::string_view token,
                                                             vault::db::SharedVault& vault) {
    auto answer = request_json<InvitationsJson>(client, Method::Get, "v1/invitations", token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return detail::under_vault_lock<std::vector<IncomingInvitation>>(
        vault, [&](OpenVault& v) { return check_invitations(v, *answer); });
}

namespace {

// One invitation made and sent: a new id, the grant of the everyone key the ring holds now.
SyncResult<void> send_invitation(const SpaceCall& call, const IdBytes& space, const std::string& email,
                                 SpaceRole role, const SyncResult<CheckedPerson>& found) {
    // Made anew on each call, so the second try in invite carries another id and needs its own
    // signature, which covers the id.
    auto made = detail::new_circle_id();
    if (!made) return std::unexpected(std::move(made.error()));
    const IdBytes id = *made;
    auto body = detail::under_vault_lock<JsonObject>(call.vault, [&](OpenVault& v) -> SyncResult<JsonObject> {
        auto circle = find_visible_circle(v, space);
        if (!circle) return std::unexpected(std::move(circle.error()));
        const auto* opened = std::get_if<VerifiedSpace>(&*circle);
        // The id may belong to a group, and only a space can be invited to.
        if (!opened) return std::unexpected(forbidden_error());
        std::optional<JsonObject> everyone;
        // The user typed this person's address: met, as wherever else an address is typed.
        if (found && found->id != v.account.id) {
            auto trust = check_contact_keys(v, *found);
            if (!trust) return std::unexpected(std::move(trust.error()));
            if (*trust != KeyTrust::Changed) {
                if (auto met = note_met(v, found->id); !met) return std::unexpected(std::move(met.error()));
                // Invited again: a removal from this space no longer holds.
                if (auto back = note_removed(v, found->id, space, false); !back)
                    return std::unexpected(std::move(back.error()));
                // An invitation to hold the space's key, signed here, is the account's word that
                // they may; one to join as a member takes an older one back.
                if (auto given = note_space_key_given(v, found->id, space, role != SpaceRole::Member); !given)
                    return std::unexpected(std::move(given.error()));
            }
        }
        // When the space wants its members confirmed, the everyone key is held back from the
        // invitation. Otherwise the grant is tried, and an empty result just leaves the field out.
        if (found && !opened->confirm_members)
            everyone = grant_built_in_group_key(v, call.own_key_epoch, space, *found);
        // Signs the space key's epoch and value as opened here, and the body carries the same
        // epoch. The address must be the normalized one in both, or the recipient's check of the
        // signature fails.
        const auto signature = vault::ed25519_sign(
            detail::granter_of(v).signing_key,
            vault::space_invitation_transcript(space, id, opened->key_epoch, opened->public_key, email,
                                               transcript_role(role), v.account.id));
        JsonObject b;
        b.insert("id", uuid_value(id));
        b.insert("email", JsonValue::text(email));
        b.insert("role", JsonValue::text(std::string(space_role_word(role))));
        b.insert("spaceKeyEpoch", JsonValue::uint(opened->key_epoch));
        b.insert("signature", base64url_encode(owned_signature(signature)));
        if (everyone) b.insert("everyone", JsonValue::object(std::move(*everyone)));
        return b;
    });
    if (!body) return std::unexpected(std::move(body.error()));
    return send_space_request(call, Method::Post, "v1/spaces/" + uuid_text(space) + "/invitations", &*body);
}

// Nobody can be invited as owner; that is refused before any request. A null pass means that the
// first result is final.
SyncResult<void> invite(const SpaceCall& call, const SyncPass* pass, const IdBytes& space,
                        std::string_view typed, SpaceRole role) {
    if (role == SpaceRole::Owner) return std::unexpected(SyncError::api(400, "invalid_request"));
    const std::string email = normalize_email(typed);
    // Nobody found, for whatever reason, only means the invitation goes without the grant.
    const auto found = lookup_users(call.client, call.token, email);
    auto sent = send_invitation(call, space, email, role, found);
    // Only a 409 with stale_key is worth another try, since a sync can bring in the newer space
    // key. If the local space was at epoch 4 and the service is at 5, the pass can fetch 5 and the
    // second call signs over it. Any other error is returned as it is, and so is a second
    // stale_key.
    if (sent || !pass || !sent.error().is_api(409, "stale_key")) return sent;
    if (auto report = (*pass)(call.client, call.token); !report)
        return std::unexpected(std::move(report.error()));
    // The person found earlier is used again, but the space and the everyone grant are read afresh
    // from the vault after the pass.
    return send_invitation(call, space, email, role, found);
}

}  // namespace

// Without a pass, a stale key is reported to the caller, who has to sync and call again.
SyncResult<void> invite_to_space(const SpaceCall& call, const IdBytes& space, std::string_view typed,
                                 SpaceRole role) {
    return invite(call, nullptr, space, typed, role);
}

SyncResult<void> invite_to_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                                 std::string_view typed, SpaceRole role) {
    return invite(call, &pass, space, typed, role);
}

}  // namespace kestrava::sync
