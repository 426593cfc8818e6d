// Reading the cached circles and checking each one's published key before it is trusted.
#include "kestrava/sync/spaces/circles.hpp"

#include <sodium.h>

#include <algorithm>

#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

using detail::bad_response;

// Turns cached circle rows into spaces and groups whose published keys have been checked. The load
// functions pair the decoded rows with the signing keys and with the notes of keys seen earlier.
// open_space and open_group then put each record through verify_circle_key, which wants a valid
// signature from a known signer and a key that agrees with those notes. In the bulk load a record
// that fails is dropped without an error, so callers see a shorter list, not a failure.
PageSpaceRole page_role(SpaceRole role) noexcept {
    switch (role) {
        case SpaceRole::Owner:
            return PageSpaceRole::Owner;
        case SpaceRole::Admin:
            return PageSpaceRole::Admin;
        case SpaceRole::Member:
            break;
    }
    return PageSpaceRole::Member;
}

// The inverse of page_role. In both, a value outside the named ones comes out as Member, so an
// unexpected number never turns into Owner or Admin.
SpaceRole wire_role(PageSpaceRole role) noexcept {
    switch (role) {
        case PageSpaceRole::Owner:
            return SpaceRole::Owner;
        case PageSpaceRole::Admin:
            return SpaceRole::Admin;
        case PageSpaceRole::Member:
            break;
    }
    return SpaceRole::Member;
}

// Matches the exact lower-case words: "Manager" or an empty text gives nullopt, and the caller
// decides whether to drop the record or keep it without a role.
std::optional<GroupRole> parse_group_role(std::string_view text) {
    if (text == "manager") return GroupRole::Manager;
    if (text == "member") return GroupRole::Member;
    return std::nullopt;
}

// The role stays text here and is parsed in read_group_members, so an unknown word costs one
// member and not the decoding of the whole answer.
wire::Read read_json(wire::JsonReader& r, GroupMemberJson& o) {
    using T = GroupMemberJson;
    return wire::read_fields(r, o, wire::required("userId", &T::user_id), wire::required("role", &T::role),
                             wire::required("current", &T::current));
}

// Only a failed read of the rows is an error. A row whose JSON does not decode, or whose kind is
// neither "space" nor "group", is passed over, so one bad record does not hide the others.
SyncResult<CachedCircles> read_cached_circles(vault::db::OpenVault& vault) {
    auto rows = vault::db::list_circles(vault);
    if (!rows) return std::unexpected(SyncError::vault(std::move(rows.error())));
    CachedCircles out;
    for (const auto& row : *rows) {
        if (row.kind == "space") {
            if (auto s = decode_record<SpaceJson>(row.json)) out.spaces.push_back(std::move(*s));
        } else if (row.kind == "group") {
            if (auto g = decode_record<GroupJson>(row.json)) out.groups.push_back(std::move(*g));
        }
    }
    return out;
}

// Decides who may introduce a key for an epoch not seen before: the account itself, a person it
// has met, or a noted keeper of this circle. When a space is given, as open_group does, a keeper
// of that space counts too.
bool may_sign_next_epoch(const SignerKeys& signers, std::string_view kind, const IdBytes& id,
                         const std::optional<IdBytes>& space, const IdBytes& person) {
    if (person == signers.account_id || signers.notes.met.contains(person)) return true;
    const auto held = [&](std::string_view k, const IdBytes& circle) {
        const auto it = signers.notes.keepers.find({std::string(k), circle});
        return it != signers.notes.keepers.end() && it->second.contains(person);
    };
    return held(kind, id) || (space && held("space", *space));
}

namespace {

// A signed key is this circle's only when it is the key first seen for its epoch, or a key for
// an epoch beyond every one seen that someone known to hold the circle's key signed. An epoch
// below the newest one seen that was never seen itself is an old key brought back.
bool fits_pins(const SignerKeys& signers, std::string_view kind, const IdBytes& id, std::uint64_t key_epoch,
               const vault::PublicKey& key, const IdBytes& signed_by, const std::optional<IdBytes>& space) {
    const auto pinned = signers.notes.pins.find({std::string(kind), id});
    // With no key noted yet there is nothing to compare against, so the signature check in
    // verify_circle_key decides alone. The empty test also guards rbegin below, which is undefined
    // on an empty map.
    if (pinned == signers.notes.pins.end() || pinned->second.empty()) return true;
    // An epoch keeps the first key noted for it: a different key for the same epoch is refused
    // whoever signed it.
    if (const auto at = pinned->second.find(key_epoch); at != pinned->second.end())
        return sodium_memcmp(at->second.data(), key.data(), key.size()) == 0;
    // With epochs 1 and 3 noted, epoch 2 is refused here because 2 is below 3, while epoch 4 goes
    // on to the question of who signed it.
    if (key_epoch < pinned->second.rbegin()->first) return false;
    return may_sign_next_epoch(signers, kind, id, space, signed_by);
}

}  // namespace

// Every refusal gives the same bad_response, so a caller cannot tell a wrong length from an
// unknown signer or a key that breaks with the notes. On success the key comes back as a
// fixed-size value, ready for sealing.
SyncResult<vault::PublicKey> verify_circle_key(std::string_view kind, const IdBytes& id,
                                               std::uint64_t key_epoch, const Bytes& public_key,
                                               const Bytes& signature, const IdBytes& signed_by,
                                               const SignerKeys& signers,
                                               const std::optional<IdBytes>& space) {
    vault::PublicKey key{};
    vault::Signature sig{};
    if (!copy_exact_bytes(public_key, key) || !copy_exact_bytes(signature, sig)) return bad_response();
    vault::Transcript transcript;
    // The kind selects the transcript, so a signature made over a space key does not verify for a
    // group with the same id, epoch and key.
    if (kind == "space") {
        transcript = vault::space_public_key_transcript(id, key_epoch, key);
    } else if (kind == "group") {
        transcript = vault::group_public_key_transcript(id, key_epoch, key);
    } else {
        return bad_response();
    }
    const auto signer = signers.signing.find(signed_by);
    if (signer == signers.signing.end()) return bad_response();
    if (!vault::ed25519_verify(signer->second, transcript, sig)) return bad_response();
    // Runs after the signature check because signed_by is only a claim until then, and fits_pins
    // bases its answer for a new epoch on that person.
    if (!fits_pins(signers, kind, id, key_epoch, key, signed_by, space)) return bad_response();
    return key;
}

// Nothing is copied from the record until its key and role have passed, so a space with an unknown
// role is refused whole.
SyncResult<VerifiedSpace> open_space(const SpaceJson& s, const SignerKeys& signers) {
    auto key = verify_circle_key("space", s.id, s.key_epoch, s.public_key, s.public_key_signature,
                                 s.signed_by, signers);
    if (!key) return std::unexpected(key.error());
    const auto role = parse_space_role(s.role);
    if (!role) return bad_response();
    VerifiedSpace v;
    v.name = s.name;
    v.id = s.id;
    v.key_epoch = s.key_epoch;
    v.public_key = *key;
    v.family = s.plan && *s.plan == "family";
    v.rotation_pending = s.rotation_pending;
    v.confirm_members = s.policies.confirm_members;
    v.member_export = s.policies.member_export;
    v.default_to_space = s.policies.default_to_space;
    v.role = *role;
    // A wrap for an older epoch does not count: with the space at epoch 4 and the wrap at 3,
    // key_granted is false.
    v.key_granted = s.key && s.key->key_epoch == s.key_epoch;
    v.key_holders.push_back(s.signed_by);
    // The signer of the public key is already listed as a holder. Whoever wrapped the key for this
    // account is added only if their grant signature verifies, and that transcript includes the
    // grantee's key epoch, so without it there is nothing to check. A failure here leaves the
    // space open with one holder fewer.
    if (v.key_granted && s.key->grantee_key_epoch && s.key->wrapped_by != s.signed_by) {
        vault::Signature sig{};
        const auto wrapper = signers.signing.find(s.key->wrapped_by);
        if (wrapper != signers.signing.end() && copy_exact_bytes(s.key->signature, sig) &&
            vault::ed25519_verify(wrapper->second,
                                  vault::space_key_grant_transcript(
                                      s.id, s.key_epoch, signers.account_id, *s.key->grantee_key_epoch,
                                      vault::wrapped_key_digest(s.key->wrapped_key), s.key->wrapped_by),
                                  sig))
            v.key_holders.push_back(s.key->wrapped_by);
    }
    // These two fields are filled in only for owners and admins; for a member they keep their
    // initial values.
    if (*role != SpaceRole::Member) {
        v.holds_current_key = s.key && s.key->key_epoch == s.key_epoch;
        v.everyone_pending = s.everyone_pending;
    }
    return v;
}

// Passes the group's space along, so that a keeper of the space's key may sign the group's next
// epoch.
SyncResult<VerifiedGroup> open_group(const GroupJson& g, const SignerKeys& signers) {
    auto key = verify_circle_key("group", g.id, g.key_epoch, g.public_key, g.public_key_signature,
                                 g.signed_by, signers, g.space_id);
    if (!key) return std::unexpected(key.error());
    VerifiedGroup v;
    v.name = g.name;
    v.id = g.id;
    v.space_id = g.space_id;
    v.key_epoch = g.key_epoch;
    v.public_key = *key;
    v.rotation_pending = g.rotation_pending;
    v.system = g.system;
    v.space_granted = granted_to_space(g, g.space_id, signers);
    // Unlike in open_space, an unknown role word does not refuse the record: the group is returned
    // with an empty role.
    if (g.role) v.role = parse_group_role(*g.role);
    return v;
}

Circles open_circles(const std::vector<SpaceJson>& spaces, const std::vector<GroupJson>& groups,
                     const SignerKeys& signers) {
    Circles out;
    for (const auto& s : spaces)
        if (auto v = open_space(s, signers)) out.spaces.push_back(std::move(*v));
    for (const auto& g : groups)
        if (auto v = open_group(g, signers)) out.groups.push_back(std::move(*v));
    return out;
}

// The signers are loaded first because no record can be opened without them. An error means that
// the vault could not be read, not that a circle failed its check.
SyncResult<Circles> load_circles(vault::db::OpenVault& vault) {
    auto signers = load_contacts_by_id(vault);
    if (!signers) return std::unexpected(SyncError::vault(std::move(signers.error())));
    auto cached = read_cached_circles(vault);
    if (!cached) return std::unexpected(std::move(cached.error()));
    return open_circles(cached->spaces, cached->groups, *signers);
}

// Leaves out the system groups, for callers that show circles to the user; find_system_group needs
// them and so starts from load_circles.
SyncResult<Circles> load_visible_circles(vault::db::OpenVault& vault) {
    auto circles = load_circles(vault);
    if (!circles) return circles;
    std::erase_if(circles->groups, [](const VerifiedGroup& g) { return g.system; });
    return circles;
}

// True only for a grant whose signer is known and whose signature covers this group, this space
// and this wrapped key. A missing grant, a wrong signature length and a failed check all give
// false.
bool granted_to_space(const GroupJson& group, const IdBytes& space_id, const SignerKeys& signers) {
    if (!group.space_key) return false;
    const KeyWrapJson& grant = *group.space_key;
    vault::Signature sig{};
    if (!copy_exact_bytes(grant.signature, sig)) return false;
    const auto signer = signers.signing.find(grant.wrapped_by);
    if (signer == signers.signing.end()) return false;
    // Two epochs take part: the group's own and that of the space key it was sealed for. If the
    // group moves from epoch 5 to 6 with the old grant still attached, the transcript says 6, the
    // signature was made over 5, and the answer is false.
    const auto transcript = vault::group_key_grant_transcript(
        group.id, group.key_epoch, vault::Member{vault::MemberKind::Space, space_id}, grant.key_epoch,
        vault::wrapped_key_digest(grant.wrapped_key), grant.wrapped_by);
    return vault::ed25519_verify(signer->second, transcript, sig).has_value();
}

// An empty optional means that no opened group matches, which includes one dropped because its key
// failed the check; an error means that the load failed.
SyncResult<std::optional<VerifiedGroup>> find_system_group(vault::db::OpenVault& vault,
                                                           const IdBytes& space_id) {
    auto circles = load_circles(vault);
    if (!circles) return std::unexpected(std::move(circles.error()));
    for (auto& g : circles->groups)
        if (is_built_in_group_of(g, space_id)) return std::optional<VerifiedGroup>(std::move(g));
    return std::optional<VerifiedGroup>();
}

std::vector<GroupMember> read_group_members(const std::vector<GroupMemberJson>& members) {
    std::vector<GroupMember> out;
    for (const auto& m : members)
        if (const auto role = parse_group_role(m.role)) out.push_back({*role, m.current, m.user_id});
    return out;
}

}  // namespace kestrava::sync
