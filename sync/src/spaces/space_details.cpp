// Reading one space's details and checking its people's keys.
#include "kestrava/sync/spaces/space_details.hpp"

#include <algorithm>
#include <set>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;
namespace w = wire;

w::Read read_json(w::JsonReader& r, MemberJson& o) {
    using T = MemberJson;
    // Role is read here as plain text and becomes a SpaceRole only in check_member, so an unknown
    // role word is dealt with there and not by the field list.
    return w::read_fields(
        r, o, w::required("id", &T::id), w::required("email", &T::email), w::optional("name", &T::name),
        w::optional("avatarVersion", &T::avatar_version), w::required("identityEpoch", &T::identity_epoch),
        w::required("encryptionPublicKey", &T::encryption_public_key),
        w::required("signingPublicKey", &T::signing_public_key),
        w::required("identitySignature", &T::identity_signature), w::optional("deleted", &T::deleted),
        w::optional("member", &T::member), w::required("role", &T::role),
        w::optional("confirmed", &T::confirmed), w::optional("needsSpaceKey", &T::needs_space_key));
}

w::Read read_json(w::JsonReader& r, GroupDetailJson& o) {
    using T = GroupDetailJson;
    return w::read_fields(r, o, w::required("id", &T::id), w::required("name", &T::name),
                          w::required("keyEpoch", &T::key_epoch),
                          w::required("rotationPending", &T::rotation_pending),
                          w::required("members", &T::members));
}

w::Read read_json(w::JsonReader& r, SentInvitationJson& o) {
    using T = SentInvitationJson;
    return w::read_fields(r, o, w::required("id", &T::id), w::required("email", &T::email),
                          w::required("role", &T::role), w::required("expiresAt", &T::expires_at));
}

w::Read read_json(w::JsonReader& r, SpaceDetailJson& o) {
    using T = SpaceDetailJson;
    // The everyone group is optional, and check_details skips its checks when it is absent; the
    // other four parts are required.
    return w::read_fields(r, o, w::required("space", &T::space), w::required("members", &T::members),
                          w::required("groups", &T::groups), w::optional("everyone", &T::everyone),
                          w::required("invitations", &T::invitations));
}

// Used for ordinary groups and for the everyone group alike. A member whose role text
// parse_group_role does not know is left out, while the group and its other members stay: three
// members with one unknown role give a group of two.
SpaceGroup convert_group_detail(const GroupDetailJson& g) {
    // Filled by position, so the order must follow the fields of SpaceGroup; the closing empty
    // braces are the member list filled below.
    SpaceGroup out{g.id, g.name, g.key_epoch, g.rotation_pending, {}};
    for (const auto& m : g.members)
        if (auto role = parse_group_role(m.role))
            out.members.push_back(SpaceGroupMember{m.user_id, *role, m.current});
    return out;
}

namespace {

// Carries over the identity and key fields that verify_key_bundle takes. Role, confirmed and
// needs_space_key stay behind, and check_member reads them from the MemberJson itself.
PersonJson person_of(const MemberJson& m) {
    PersonJson p;
    p.id = m.id;
    p.email = m.email;
    p.deleted = m.deleted;
    p.identity_epoch = m.identity_epoch;
    p.encryption_public_key = m.encryption_public_key;
    p.signing_public_key = m.signing_public_key;
    p.identity_signature = m.identity_signature;
    p.member = m.member;
    p.name = m.name;
    p.avatar_version = m.avatar_version;
    return p;
}

// Takes a person whose key bundle has already been verified and compares those keys with what the
// vault holds for the contact. An error here ends the whole read, unlike a bundle that fails to
// verify, which only drops that member.
SyncResult<SpaceMember> check_member(OpenVault& v, const MemberJson& m, const CheckedPerson& person,
                                     std::set<IdBytes>& first_seen) {
    auto trust = check_contact_keys(v, person);
    if (!trust) return std::unexpected(std::move(trust.error()));
    // Adds to the set the caller passes on to note_listed_keepers, so a person new at this point
    // is not noted as a keeper from the same answer.
    if (*trust == KeyTrust::New) first_seen.insert(m.id);
    const auto role = parse_space_role(m.role);
    // An unknown space role rejects the whole answer, whereas unknown roles in groups and
    // invitations only drop the entry.
    if (!role) return std::unexpected(SyncError::invalid_response());
    // Two sources are joined: this check's result and the mark stored on the contact row. If the
    // check does not report Changed but the row carries a mark from before, the member is still
    // shown as changed.
    bool changed = *trust == KeyTrust::Changed;
    // The account's own entry counts as met even when it has no contact row.
    bool met = m.id == v.account.id;
    auto row = vault::db::read_contact(v, m.id);
    if (!row) return std::unexpected(detail::vault_error(std::move(row.error())));
    if (*row) {
        changed = changed || (*row)->changed.has_value();
        met = met || (*row)->met;
    }
    return SpaceMember{m.id,    m.email, m.name, m.avatar_version, *role, m.confirmed, m.needs_space_key,
                       changed, met};
}

// Whether the details may name the group as the space's everyone group. Their name and flag are
// the service's word only: a group of another space named there would have its key wrapped for
// this space's people. So a group the account knows, and can hold the key of, stands only where
// the checked circles hold it as this space's built-in group; one it does not know yet (the
// circles not refreshed since) gives it no key to wrap.
SyncResult<bool> everyone_group_stands(OpenVault& v, const IdBytes& group, const IdBytes& space) {
    // This first look only asks whether the group's id is known at all; the verdict on a known
    // group comes from load_circles below.
    auto cached = read_cached_circles(v);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (std::none_of(cached->groups.begin(), cached->groups.end(),
                     [&](const GroupJson& g) { return g.id == group; }))
        return true;
    auto circles = load_circles(v);
    if (!circles) return std::unexpected(std::move(circles.error()));
    // For example, if the details of space A name a cached group that is the built-in group of
    // space B, nothing matches and the result is false. A cached group absent from the checked
    // circles gives false too.
    return std::any_of(circles->groups.begin(), circles->groups.end(), [&](const VerifiedGroup& g) {
        return g.id == group && is_built_in_group_of(g, space);
    });
}

// The people the service lists as the space's admins and owners, and as its groups' managers,
// are noted as holding those keys: a later key of the circle signed by one of them is taken.
// Nobody seen first in this very answer counts.
SyncResult<void> note_listed_keepers(OpenVault& v, const SpaceDetails& d,
                                     const std::set<IdBytes>& first_seen) {
    for (const auto& m : d.members)
        if (m.role != SpaceRole::Member && !first_seen.contains(m.id))
            if (auto k = note_circle_keeper(v, "space", d.space.id, m.id); !k) return k;
    // Pointers into d avoid copying the groups, and stay valid because d is const here and
    // outlives the vector.
    std::vector<const SpaceGroup*> groups;
    for (const auto& g : d.groups) groups.push_back(&g);
    if (d.everyone) groups.push_back(&*d.everyone);
    for (const auto* g : groups)
        for (const auto& m : g->members)
            if (m.role == GroupRole::Manager && !first_seen.contains(m.user_id))
                if (auto k = note_circle_keeper(v, "group", g->id, m.user_id); !k) return k;
    return {};
}

// Runs under the vault lock, called from fetch_space. The set is taken by value, so what
// check_member adds lasts through this call and leaves the caller's set alone.
SyncResult<SpaceDetails> check_details(OpenVault& v, const SpaceDetailJson& d, std::set<IdBytes> first_seen) {
    SpaceDetails out;
    for (const auto& m : d.members) {
        auto person = verify_key_bundle(person_of(m));
        // A member whose key bundle does not verify is left out of the result without failing the
        // read, so the list can be shorter than the one the service sent.
        if (!person) continue;
        auto member = check_member(v, m, *person, first_seen);
        if (!member) return std::unexpected(std::move(member.error()));
        out.members.push_back(std::move(*member));
    }
    auto signers = load_contacts_by_id(v);
    if (!signers) return std::unexpected(detail::vault_error(std::move(signers.error())));
    // The space record is opened against the contacts just loaded, and must open before
    // remember_circle_keys runs: a record that fails here leaves no circle keys remembered.
    auto space = open_space(d.space, *signers);
    if (!space) return std::unexpected(SyncError::invalid_response());
    if (auto pinned = remember_circle_keys(v, {d.space}, {}); !pinned) return std::unexpected(pinned.error());
    out.space = std::move(*space);
    for (const auto& g : d.groups) out.groups.push_back(convert_group_detail(g));
    if (d.everyone) {
        auto built_in = everyone_group_stands(v, d.everyone->id, out.space.id);
        if (!built_in) return std::unexpected(std::move(built_in.error()));
        // When the group does not stand, out.everyone stays empty and the rest of the details are
        // still returned.
        if (*built_in) out.everyone = convert_group_detail(*d.everyone);
    }
    // Works on the converted result and comes after the everyone check, so managers of an everyone
    // group turned down above are not noted.
    if (auto noted = note_listed_keepers(v, out, first_seen); !noted) return std::unexpected(noted.error());
    for (const auto& i : d.invitations)
        if (auto role = parse_space_role(i.role))
            out.invitations.push_back(SentInvitation{i.id, i.email, *role, i.expires_at});
    return out;
}

}  // namespace

SyncResult<SpaceDetails> fetch_space(const ServiceClient& client, std::string_view token,
                                     vault::db::SharedVault& vault, const IdBytes& space_id) {
    auto answer =
        request_json<SpaceDetailJson>(client, Method::Get, "v1/spaces/" + uuid_text(space_id), token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Another space's record would have later steps wrap keys for that space's key.
    if (answer->space.id != space_id) return std::unexpected(SyncError::invalid_response());
    // Whoever signed the space record or wrapped its key is looked up along with the members,
    // since either may be missing from the member list. Signer A, wrapper B and members A and C
    // give the three ids A, B and C.
    std::set<IdBytes> people{answer->space.signed_by};
    if (answer->space.key) people.insert(answer->space.key->wrapped_by);
    for (const auto& m : answer->members) people.insert(m.id);
    std::set<IdBytes> first_seen;
    // Both requests are made before the vault lock is taken for the checks. This one also fills
    // first_seen, which the checks need.
    if (auto fetched = fetch_user_keys(vault, client, token, people, &first_seen); !fetched)
        return std::unexpected(std::move(fetched.error()));
    // The lambda borrows answer and first_seen, which are locals here, so it has to finish before
    // this function returns.
    return detail::under_vault_lock<SpaceDetails>(
        vault, [&](OpenVault& v) { return check_details(v, *answer, first_seen); });
}

}  // namespace kestrava::sync
