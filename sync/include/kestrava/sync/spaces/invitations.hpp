// Invitations to shared spaces: those waiting for the account, each kept only when its inviter's
// keys and signature check out, and a person invited by e-mail with a signed invitation. Blocking
// calls for the account layer's workers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"

namespace kestrava::sync {

// The answer records of GET v1/invitations, as read.
struct InvitationSpaceJson {
    IdBytes id{};
    std::string name;
    std::uint64_t key_epoch = 0;
    Bytes public_key;
    friend bool operator==(const InvitationSpaceJson&, const InvitationSpaceJson&) = default;
};
struct InvitationJson {
    IdBytes id{};
    std::string email;
    std::string role;
    InvitationSpaceJson space;
    PersonJson invited_by;
    Bytes signature;
    std::string expires_at;
    friend bool operator==(const InvitationJson&, const InvitationJson&) = default;
};
struct InvitationsJson {
    std::vector<InvitationJson> invitations;
    friend bool operator==(const InvitationsJson&, const InvitationsJson&) = default;
};
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, InvitationSpaceJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, InvitationJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, InvitationsJson& out);

struct IncomingInvitation {
    IdBytes id{};
    IdBytes space_id{};
    std::string space_name;
    SpaceRole role = SpaceRole::Member;
    std::string inviter_email;
    std::string expires_at;  // as sent; not checked here
    IdBytes inviter{};       // the person whose signature the invitation carries
    // The account met the inviter (on any of its devices): otherwise the service alone vouches
    // for them until the user accepts.
    bool inviter_met = false;
    friend bool operator==(const IncomingInvitation&, const IncomingInvitation&) = default;
};

// GET v1/invitations, then under the vault's lock each invitation checked in order: the
// inviter's key bundle, trust on first use (an inviter met for the first time becomes a contact,
// one with changed keys is left out), the key and signature lengths, the role word and the
// inviter's signature. A failing invitation is left out without an error; a failure of the
// request, the answer or the contacts fails the call. Each kept invitation says whether the
// account has met its inviter.
[[nodiscard]] SyncResult<std::vector<IncomingInvitation>> list_invitations(const ServiceClient& client,
                                                                           std::string_view token,
                                                                           vault::db::SharedVault& vault);

// The invitations kept from an answer, under the caller's hold of the vault.
[[nodiscard]] SyncResult<std::vector<IncomingInvitation>> check_invitations(vault::db::OpenVault& vault,
                                                                            const InvitationsJson& answer);

// POST v1/spaces/{space}/invitations {id, email, role, spaceKeyEpoch, signature[, everyone]}:
// the address trimmed and lower-cased, a new invitation id, the invitation signed by the account;
// the everyone group's key granted to a person the service finds (unless the space asks members
// to be confirmed). Api 400 "invalid_request" for the owner role before anything is sent; a
// failed lookup only leaves the grant out; Api 403 "forbidden" for a space the account does not
// see. No sync pass follows.
[[nodiscard]] SyncResult<void> invite_to_space(const SpaceCall& call, const IdBytes& space,
                                               std::string_view email, SpaceRole role);
// The same, and when the service answers 409 "stale_key" (a key of the space moved on since this
// device cached it), one pass brings the space's current keys and the invitation is made and sent
// once more; the pass's failure, or the second answer, is the result.
[[nodiscard]] SyncResult<void> invite_to_space(const SpaceCall& call, const SyncPass& pass,
                                               const IdBytes& space, std::string_view email, SpaceRole role);

}  // namespace kestrava::sync
