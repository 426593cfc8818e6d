// Spaces, groups and invitations through the stand-in's endpoints with vault-core keys.
#include "kestrava/standin/circles.hpp"

#include <sodium.h>

#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::standin {

namespace {

using OJson = nlohmann::ordered_json;

// The wrap functions take a private key together with its epoch; this pairs them from the circle,
// so a wrap carries the epoch the circle holds at that moment.
vault::EpochKey epoch_key(const TestCircle& c) {
    vault::EpochKey k;
    k.key = c.private_key;
    k.epoch = c.epoch;
    return k;
}

// Any status but 204 is an error, other 2xx answers included. An exchange that failed has status 0
// and so ends up here too.
std::expected<void, std::string> expect_204(const RawAnswer& a, std::string_view what) {
    if (a.status == 204) return {};
    return std::unexpected(std::string(what) + ": status " + std::to_string(a.status) + " " + a.body);
}

// Empty for a value that is not a string, such as null, and for text that does not decode, so the
// grant openers can report both as malformed.
std::optional<vault::Bytes> unb64_member(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    auto d = vault::base64url_decode(v.get<std::string>());
    if (!d) return std::nullopt;
    return vault::Bytes(d->begin(), d->end());
}

}  // namespace

// The public key is computed from the private one, so the random fill has to come first. Any
// random bytes will do as an X25519 private key, since the scalar is clamped when used. For a
// space the caller passes the same id twice.
TestCircle new_circle_keys(const vault::IdBytes& id, const vault::IdBytes& space_id, std::uint64_t epoch) {
    TestCircle c;
    c.id = id;
    c.space_id = space_id;
    c.epoch = epoch;
    randombytes_buf(c.private_key.data(), c.private_key.size());
    c.public_key = vault::x25519_public_key(c.private_key);
    return c;
}

// Computed from the private half in the keyset at each call, so it follows the keyset if a test
// changes it.
vault::PublicKey encryption_public_key(const TestAccount& account) {
    return vault::x25519_public_key(account.keyset.encryption_key);
}

// Wraps first and signs second, because the signature covers a digest of the wrapped bytes. Both
// steps name the same space, epoch, grantee and grantee identity epoch; open_space_grant has to
// supply those values again to unwrap.
OJson space_key_wrap(const TestAccount& granter, const TestCircle& space, const TestAccount& grantee) {
    const auto wrapped = vault::wrap_space_key(epoch_key(space), space.id, grantee.id, grantee.identity_epoch,
                                               encryption_public_key(grantee));
    const auto sig = vault::ed25519_sign(
        granter.keyset.signing_key,
        vault::space_key_grant_transcript(space.id, space.epoch, grantee.id, grantee.identity_epoch,
                                          vault::wrapped_key_digest(*wrapped), granter.id));
    return OJson{{"wrappedKey", b64url(*wrapped)}, {"signature", b64url(sig)}};
}

// Same order as for a space key, but the recipient is named as a Member of kind User, since a
// group key can also be wrapped for a space. open_group_grant builds the same Member.
OJson group_key_wrap(const TestAccount& granter, const TestCircle& group, const TestAccount& grantee) {
    const vault::Member member{vault::MemberKind::User, grantee.id};
    const auto wrapped = vault::wrap_group_key(epoch_key(group), group.id, member, grantee.identity_epoch,
                                               encryption_public_key(grantee));
    const auto sig = vault::ed25519_sign(
        granter.keyset.signing_key,
        vault::group_key_grant_transcript(group.id, group.epoch, member, grantee.identity_epoch,
                                          vault::wrapped_key_digest(*wrapped), granter.id));
    return OJson{{"wrappedKey", b64url(*wrapped)}, {"signature", b64url(sig)}};
}

// Here the recipient is the space itself: its id, its public key and its epoch stand where a
// person's id, key and identity epoch stand in group_key_wrap. After a change of the space's key
// pair, `space` must be the current one, or the wrap is made for the old key.
OJson group_space_key_wrap(const TestAccount& granter, const TestCircle& group, const TestCircle& space) {
    const vault::Member member{vault::MemberKind::Space, space.id};
    const auto wrapped =
        vault::wrap_group_key(epoch_key(group), group.id, member, space.epoch, space.public_key);
    const auto sig = vault::ed25519_sign(
        granter.keyset.signing_key,
        vault::group_key_grant_transcript(group.id, group.epoch, member, space.epoch,
                                          vault::wrapped_key_digest(*wrapped), granter.id));
    return OJson{{"wrappedKey", b64url(*wrapped)}, {"signature", b64url(sig)}};
}

// The id is made here, not by the service, because the public key signature and the first grant
// both cover it. The private key leaves only in wrapped form, so the returned circle is what later
// grants are made from.
std::expected<TestCircle, std::string> create_space(const StandIn& s, const TestAccount& owner,
                                                    std::string_view name, std::string_view plan) {
    const auto id = vault::new_item_id().bytes;
    TestCircle space = new_circle_keys(id, id, 1);
    OJson b = OJson::object();
    b["id"] = uuid_text(id);
    b["name"] = name;
    b["plan"] = plan;
    b["publicKey"] = b64url(space.public_key);
    b["publicKeySignature"] = b64url(vault::ed25519_sign(
        owner.keyset.signing_key, vault::space_public_key_transcript(id, 1, space.public_key)));
    // The owner is granter and grantee at once, which gives the space its first stored grant.
    b["key"] = space_key_wrap(owner, space, owner);
    auto done = expect_204(s.call("POST", "v1/spaces", b, owner.device.token), "create space");
    if (!done) return std::unexpected(done.error());
    return space;
}

// Only the people in `members` get a grant: the admin signs them all but must be in the list to
// receive one. Neither an empty list nor a person listed twice is caught here.
std::expected<TestCircle, std::string> create_everyone(const StandIn& s, const TestAccount& admin,
                                                       const TestCircle& space,
                                                       const std::vector<const TestAccount*>& members) {
    TestCircle group = new_circle_keys(vault::new_item_id().bytes, space.id, 1);
    OJson b = OJson::object();
    b["id"] = uuid_text(group.id);
    b["publicKey"] = b64url(group.public_key);
    b["publicKeySignature"] = b64url(vault::ed25519_sign(
        admin.keyset.signing_key, vault::group_public_key_transcript(group.id, 1, group.public_key)));
    // The update merges the wrap into the same object, giving {"spaceKeyEpoch": 1, "wrappedKey":
    // ..., "signature": ...} for a space at epoch 1. The member entries below are built the same
    // way around "userId".
    OJson space_key = OJson{{"spaceKeyEpoch", space.epoch}};
    space_key.update(group_space_key_wrap(admin, group, space));
    b["spaceKey"] = std::move(space_key);
    OJson list = OJson::array();
    for (const TestAccount* m : members) {
        OJson e = OJson{{"userId", uuid_text(m->id)}};
        e.update(group_key_wrap(admin, group, *m));
        list.push_back(std::move(e));
    }
    b["members"] = std::move(list);
    auto done =
        expect_204(s.call("POST", "v1/spaces/" + uuid_text(space.id) + "/everyone", b, admin.device.token),
                   "create everyone group");
    if (!done) return std::unexpected(done.error());
    return group;
}

// Unlike the everyone group, this one has a name and a single personal grant, to the admin who
// creates it; the other grant is the one wrapped for the space's key.
std::expected<TestCircle, std::string> create_group(const StandIn& s, const TestAccount& admin,
                                                    const TestCircle& space, std::string_view name) {
    TestCircle group = new_circle_keys(vault::new_item_id().bytes, space.id, 1);
    OJson b = OJson::object();
    b["id"] = uuid_text(group.id);
    b["name"] = name;
    b["publicKey"] = b64url(group.public_key);
    b["publicKeySignature"] = b64url(vault::ed25519_sign(
        admin.keyset.signing_key, vault::group_public_key_transcript(group.id, 1, group.public_key)));
    b["key"] = group_key_wrap(admin, group, admin);
    OJson space_key = OJson{{"spaceKeyEpoch", space.epoch}};
    space_key.update(group_space_key_wrap(admin, group, space));
    b["spaceKey"] = std::move(space_key);
    auto done =
        expect_204(s.call("POST", "v1/spaces/" + uuid_text(space.id) + "/groups", b, admin.device.token),
                   "create group");
    if (!done) return std::unexpected(done.error());
    return group;
}

// The signature ties the invitation to the id, the space's epoch and public key, the invitee's
// email and the role, so a change to one of these needs a new signature. The space's private key
// is not in the body; the only key it can carry is that of the everyone group.
OJson invitation_body(const TestAccount& inviter, const TestCircle& space, const vault::IdBytes& id,
                      const TestAccount& invitee, std::string_view role, const TestCircle* everyone) {
    // Any text but "admin" is signed as Member, while the body carries the role as given.
    const vault::SpaceRole space_role = role == "admin" ? vault::SpaceRole::Admin : vault::SpaceRole::Member;
    OJson b = OJson::object();
    b["id"] = uuid_text(id);
    b["email"] = invitee.email;
    b["role"] = role;
    b["spaceKeyEpoch"] = space.epoch;
    b["signature"] = b64url(
        vault::ed25519_sign(inviter.keyset.signing_key,
                            vault::space_invitation_transcript(space.id, id, space.epoch, space.public_key,
                                                               invitee.email, space_role, inviter.id)));
    // Without an everyone group the member is left out altogether, not sent as null. With one, the
    // two epochs name the keys used: the group's key that is wrapped and the invitee's identity
    // key it is wrapped for.
    if (everyone) {
        OJson e = OJson{{"keyEpoch", everyone->epoch}, {"granteeKeyEpoch", invitee.identity_epoch}};
        e.update(group_key_wrap(inviter, *everyone, invitee));
        b["everyone"] = std::move(e);
    }
    return b;
}

std::expected<vault::IdBytes, std::string> invite(const StandIn& s, const TestAccount& inviter,
                                                  const TestCircle& space, const TestAccount& invitee,
                                                  std::string_view role, const TestCircle* everyone) {
    // Made before the body because the inviter's signature covers it, and handed out only after a
    // 204.
    const auto id = vault::new_item_id().bytes;
    auto done =
        expect_204(s.call("POST", "v1/spaces/" + uuid_text(space.id) + "/invitations",
                          invitation_body(inviter, space, id, invitee, role, everyone), inviter.device.token),
                   "invite");
    if (!done) return std::unexpected(done.error());
    return id;
}

// Sends an empty object under the invitee's own session; no key or signature goes with the
// acceptance.
std::expected<void, std::string> accept_invitation(const StandIn& s, const TestAccount& invitee,
                                                   const vault::IdBytes& invitation) {
    return expect_204(s.call("POST", "v1/invitations/" + uuid_text(invitation) + "/accept", OJson::object(),
                             invitee.device.token),
                      "accept");
}

// Builds the body only; sending it is up to the caller, who should go on with `next` in place of
// `group` once the service has taken it. A person left out of `members` gets no wrap of the new
// key, which is how a rotation drops someone.
OJson group_rotation_body(const TestAccount& actor, const TestCircle& group, const TestCircle& space,
                          const std::vector<const TestAccount*>& members, const nlohmann::json& items,
                          TestCircle& next) {
    // From here on every wrap and signature uses `next`. A group at epoch 3 gives keyEpoch 4, and
    // the public key signature covers 4 as well; the space stays at its own epoch.
    next = new_circle_keys(group.id, group.space_id, group.epoch + 1);
    OJson b = OJson::object();
    b["groupId"] = uuid_text(group.id);
    b["keyEpoch"] = next.epoch;
    b["publicKey"] = b64url(next.public_key);
    b["publicKeySignature"] = b64url(vault::ed25519_sign(
        actor.keyset.signing_key, vault::group_public_key_transcript(group.id, next.epoch, next.public_key)));
    b["spaceKey"] = group_space_key_wrap(actor, next, space);
    OJson list = OJson::array();
    for (const TestAccount* m : members) {
        OJson e = OJson{{"userId", uuid_text(m->id)}};
        e.update(group_key_wrap(actor, next, *m));
        list.push_back(std::move(e));
    }
    b["members"] = std::move(list);
    OJson rewrapped = OJson::array();
    // Each entry must have "itemId" and "keyEpoch", as indexing a const JSON object does not check
    // for a missing name. The listed epoch is sent back unchanged: the group's epoch rises, the
    // items' do not.
    for (const auto& i : items) {
        // Opaque to the stand-in: only the shape and the listed epoch count.
        vault::Bytes wrapped(80), sig(64);
        // Random bytes stand in for the wrap and the signature, so item keys sent in this body
        // cannot be opened afterwards with the new group key.
        randombytes_buf(wrapped.data(), wrapped.size());
        randombytes_buf(sig.data(), sig.size());
        rewrapped.push_back(OJson{{"itemId", i["itemId"]},
                                  {"itemKeyEpoch", i["keyEpoch"]},
                                  {"wrappedKey", b64url(wrapped)},
                                  {"signature", b64url(sig)}});
    }
    b["items"] = std::move(rewrapped);
    return b;
}

// The caller names the space and the grantee, while both epochs come from the grant. The grant's
// signature is not read, so a key coming back says nothing about who signed it.
std::expected<vault::Key, std::string> open_space_grant(const TestAccount& grantee,
                                                        const vault::IdBytes& space,
                                                        const nlohmann::json& grant) {
    const auto wrapped = unb64_member(grant["wrappedKey"]);
    // Checked before the get calls below: a negative number, a fraction or a string counts as
    // malformed instead of being converted to an epoch. The names themselves must be present in
    // the grant.
    if (!wrapped || !grant["keyEpoch"].is_number_unsigned() ||
        !grant["granteeKeyEpoch"].is_number_unsigned()) {
        return std::unexpected("malformed grant");
    }
    auto key =
        vault::unwrap_space_key(grantee.keyset.encryption_key, space, grant["keyEpoch"].get<std::uint64_t>(),
                                grantee.id, grant["granteeKeyEpoch"].get<std::uint64_t>(), *wrapped);
    if (!key) return std::unexpected("the space grant does not open");
    // The epoch is dropped; a test can compare the key with the private_key of its TestCircle.
    return key->key;
}

// Opens grants made for a person, as group_key_wrap makes them. The wrap from group_space_key_wrap
// is addressed to the space's key and does not open here.
std::expected<vault::Key, std::string> open_group_grant(const TestAccount& grantee,
                                                        const vault::IdBytes& group,
                                                        const nlohmann::json& grant) {
    const auto wrapped = unb64_member(grant["wrappedKey"]);
    if (!wrapped || !grant["keyEpoch"].is_number_unsigned() ||
        !grant["granteeKeyEpoch"].is_number_unsigned()) {
        return std::unexpected("malformed grant");
    }
    // Must match the Member used when wrapping, kind included.
    const vault::Member member{vault::MemberKind::User, grantee.id};
    auto key =
        vault::unwrap_group_key(grantee.keyset.encryption_key, group, grant["keyEpoch"].get<std::uint64_t>(),
                                member, grant["granteeKeyEpoch"].get<std::uint64_t>(), *wrapped);
    if (!key) return std::unexpected("the group grant does not open");
    return key->key;
}

}  // namespace kestrava::standin
