// Circles for the spaces tests: records signed in the test with vault-core keys, cached in a real
// vault's `server_circles` as the sync pass caches them, and read back.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::sync::testing {

using OJson = nlohmann::ordered_json;

inline std::string b64u(std::span<const std::uint8_t> bytes) {
    return vault::base64url_encode(bytes);
}

inline std::string id_text(const IdBytes& id) {
    return uuid_text(id);
}

// A circle's key pair made from a seed byte, so that cases stay reproducible.
struct LocalCircle {
    IdBytes id{};
    // The space a group belongs to, written out by group_record as spaceId. space_record doesn't
    // read it, and the tests pass a space's own id here.
    IdBytes space_id{};
    std::uint64_t epoch = 1;
    // Kept beside the public key because space_grant and group_grant wrap this very key for
    // someone else.
    vault::Key private_key;
    vault::PublicKey public_key{};
};

inline LocalCircle local_circle(const IdBytes& id, const IdBytes& space_id, std::uint8_t seed,
                                std::uint64_t epoch = 1) {
    LocalCircle c;
    c.id = id;
    c.space_id = space_id;
    c.epoch = epoch;
    // The bytes count up from seed * 7, cut to eight bits: seed 2 gives 14, 15 and so on up to 45.
    // As 7 is odd, no two seed values start at the same byte, so circles with different seeds get
    // different private keys.
    for (std::size_t i = 0; i < c.private_key.size(); ++i)
        c.private_key[i] = static_cast<std::uint8_t>(seed * 7 + i);
    // Has to follow the loop above, since the public key is computed from the finished private
    // key.
    c.public_key = vault::x25519_public_key(c.private_key);
    return c;
}

// A space record in write order, its public key signed by `signer`.
inline OJson space_record(const LocalCircle& s, const vault::SigningKey& signer, const IdBytes& signer_id,
                          std::string_view role = "owner") {
    // The ordered JSON type keeps members in the order they're assigned. Tests cut and replace
    // pieces of the dumped text, such as "keyEpoch":1 with its comma, so moving a member here can
    // break their search strings.
    OJson o = OJson::object();
    o["id"] = id_text(s.id);
    o["name"] = "Home";
    o["role"] = role;
    o["keyEpoch"] = s.epoch;
    o["publicKey"] = b64u(s.public_key);
    // The signature covers the id, the epoch and the public key. A test may change role, plan,
    // policies or flags afterwards and the record still verifies, but changing keyEpoch or
    // publicKey breaks it.
    o["publicKeySignature"] =
        b64u(vault::ed25519_sign(signer, vault::space_public_key_transcript(s.id, s.epoch, s.public_key)));
    o["signedBy"] = id_text(signer_id);
    o["rotationPending"] = false;
    o["plan"] = nullptr;
    o["policies"] = OJson{{"confirmMembers", false}, {"memberExport", false}, {"defaultToSpace", false}};
    // Null stands for no grant. A test that needs one puts an object with the shape made by
    // space_grant here.
    o["key"] = nullptr;
    o["everyonePending"] = false;
    return o;
}

inline OJson group_record(const LocalCircle& g, const vault::SigningKey& signer, const IdBytes& signer_id) {
    OJson o = OJson::object();
    o["id"] = id_text(g.id);
    o["spaceId"] = id_text(g.space_id);
    o["name"] = "Team";
    o["keyEpoch"] = g.epoch;
    o["publicKey"] = b64u(g.public_key);
    // The group's own transcript is signed, again over id, epoch and key. spaceId isn't part of
    // it, so a record moved to another space keeps a valid signature.
    o["publicKeySignature"] =
        b64u(vault::ed25519_sign(signer, vault::group_public_key_transcript(g.id, g.epoch, g.public_key)));
    o["signedBy"] = id_text(signer_id);
    o["rotationPending"] = false;
    o["role"] = nullptr;
    o["key"] = nullptr;
    o["spaceKey"] = nullptr;
    o["system"] = false;
    return o;
}

// The space's key wrapped for a person and signed by `granter`, as the service stores it.
inline OJson space_grant(const LocalCircle& s, const IdBytes& person, std::uint64_t person_epoch,
                         const vault::PublicKey& person_key, const vault::SigningKey& granter,
                         const IdBytes& granter_id) {
    const auto wrapped = vault::wrap_space_key(vault::EpochKey{s.private_key, s.epoch}, s.id, person,
                                               person_epoch, person_key);
    EXPECT_TRUE(wrapped.has_value());
    // Signed after wrapping, because the transcript takes the digest of the wrapped bytes. The
    // same bytes must then go into the record; wrapping a second time for the JSON would leave a
    // signature over something else.
    const auto sig = vault::ed25519_sign(
        granter, vault::space_key_grant_transcript(s.id, s.epoch, person, person_epoch,
                                                   vault::wrapped_key_digest(*wrapped), granter_id));
    return OJson{{"keyEpoch", s.epoch},
                 {"granteeKeyEpoch", person_epoch},
                 {"wrappedKey", b64u(*wrapped)},
                 {"wrappedBy", id_text(granter_id)},
                 {"signature", b64u(sig)}};
}

// The group's key wrapped for a person (User) or for its space's key (Space).
inline OJson group_grant(const LocalCircle& g, const vault::Member& to, std::uint64_t to_epoch,
                         const vault::PublicKey& to_key, const vault::SigningKey& granter,
                         const IdBytes& granter_id) {
    const auto wrapped =
        vault::wrap_group_key(vault::EpochKey{g.private_key, g.epoch}, g.id, to, to_epoch, to_key);
    EXPECT_TRUE(wrapped.has_value());
    const auto sig = vault::ed25519_sign(
        granter, vault::group_key_grant_transcript(g.id, g.epoch, to, to_epoch,
                                                   vault::wrapped_key_digest(*wrapped), granter_id));
    // The two epoch fields depend on the receiver. For a person, keyEpoch is the group's epoch and
    // granteeKeyEpoch the person's. For a space, keyEpoch is the space key's epoch and
    // granteeKeyEpoch is null: a group at epoch 3 granted to a space at epoch 1 says keyEpoch 1,
    // and the 3 goes into the wrap and the signature alone.
    OJson o{{"keyEpoch", to.kind == vault::MemberKind::Space ? to_epoch : g.epoch},
            {"granteeKeyEpoch", to.kind == vault::MemberKind::Space ? OJson(nullptr) : OJson(to_epoch)},
            {"wrappedKey", b64u(*wrapped)},
            {"wrappedBy", id_text(granter_id)},
            {"signature", b64u(sig)}};
    return o;
}

// Runs f(OpenVault&) under the vault's lock; the vault must be unlocked.
template <typename F>
void under_lock(vault::db::SharedVault& shared, F&& f) {
    // f gives nothing back, so it reports through gtest or captured variables. An ASSERT failing
    // inside f leaves f alone: this function still sees success and the calling test runs on.
    auto r = shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        f(v);
        return {};
    });
    ASSERT_TRUE(r.has_value());
}

// Replaces every cached circle with `rows` (kind, id, JSON text).
struct CachedRow {
    std::string kind;
    IdBytes id{};
    // Held as raw text so that a test can store what a JSON object can't express, such as a
    // repeated key or bytes after the closing brace.
    std::string json;
};

inline vault::db::VaultResult<void> cache_circles(vault::db::OpenVault& v,
                                                  const std::vector<CachedRow>& rows) {
    // Cleared first, so that a case never reads rows left by the one before it; replacing alone
    // would keep rows under other ids.
    if (auto r = v.connection.exec("DELETE FROM server_circles"); !r)
        return std::unexpected(vault::db::db_error(r.error()));
    for (const auto& row : rows) {
        auto stmt =
            v.connection.cached("INSERT OR REPLACE INTO server_circles (kind, id, json) VALUES (?1, ?2, ?3)");
        if (!stmt) return std::unexpected(vault::db::db_error(stmt.error()));
        if (!stmt->bind_text(1, row.kind) || !stmt->bind_blob(2, row.id) || !stmt->bind_text(3, row.json))
            return vault::db::fail(vault::VaultError::Database);
        auto done = stmt->step();
        if (!done) return std::unexpected(vault::db::db_error(done.error()));
    }
    return {};
}

// Takes the id column from the record itself, so the two agree. Tests that want them to differ, or
// a kind of their own, build a CachedRow directly.
inline CachedRow circle_row(std::string kind, const OJson& o) {
    auto id = vault::parse_item_id(o["id"].get<std::string>());
    EXPECT_TRUE(id.has_value());
    // An id that doesn't parse has already failed the test; the zero id merely lets the function
    // return, as gtest's ASSERT macros can't be used in a function with a result.
    return CachedRow{std::move(kind), id ? id->bytes : IdBytes{}, o.dump()};
}
inline CachedRow space_row(const OJson& o) {
    return circle_row("space", o);
}
inline CachedRow group_row(const OJson& o) {
    return circle_row("group", o);
}

// Stores a person's trusted keys as a contact, as an earlier trust check would have.
inline vault::db::VaultResult<void> trust_contact(vault::db::OpenVault& v, const IdBytes& id,
                                                  const vault::PublicKey& encryption,
                                                  const vault::PublicKey& signing, std::uint64_t epoch = 1) {
    vault::db::Contact c;
    c.id = id;
    // Every contact gets the same address; the tests tell people apart by id and signing key.
    c.email = "someone@example.com";
    c.identity_epoch = epoch;
    c.encryption_public_key = encryption;
    c.signing_public_key = signing;
    return vault::db::store_contact(v, c);
}

}  // namespace kestrava::sync::testing
