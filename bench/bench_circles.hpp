// Cached spaces and groups for the benchmarks of the key ring and the rotations: each space and
// group with a fresh key, signed by the account and granted to it (a group also to its space).
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bench_vault.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::bench {

using OJson = nlohmann::ordered_json;

// Keys, wrapped keys and signatures all pass through here on their way into the JSON, so they
// share one base64url form.
inline std::string b64(std::span<const std::uint8_t> bytes) {
    return vault::base64url_encode(bytes);
}

// Makes a key for epoch 1, the number every record, wrap and transcript in fill_circles also
// states; changing it here alone would make them disagree. Aborts when no key could be made.
inline vault::EpochKey fresh_key() {
    auto k = vault::new_epoch_key(1);
    if (!k) std::abort();
    return std::move(*k);
}

// Stores one space or group as a row whose `kind` tells the two apart. Any failed prepare, bind or
// step aborts, so a benchmark never measures a partly filled table.
inline void insert(vault::db::OpenVault& v, std::string_view kind, const vault::IdBytes& id,
                   const std::string& json) {
    auto stmt = v.connection.cached("INSERT INTO server_circles (kind, id, json) VALUES (?1, ?2, ?3)");
    if (!stmt || !stmt->bind_text(1, kind) || !stmt->bind_blob(2, id) || !stmt->bind_text(3, json) ||
        !stmt->step())
        std::abort();
}

// Builds the JSON of one key grant. Without `grantee_epoch` the field is still written, as null.
// `sig` must already cover the digest of the same `wrapped` bytes, since nothing is checked here.
inline OJson wrap(std::uint64_t epoch, std::optional<std::uint64_t> grantee_epoch,
                  const vault::Bytes& wrapped, const vault::IdBytes& by, const vault::Signature& sig) {
    return OJson{{"keyEpoch", epoch},
                 {"granteeKeyEpoch", grantee_epoch ? OJson(*grantee_epoch) : OJson(nullptr)},
                 {"wrappedKey", b64(wrapped)},
                 {"wrappedBy", sync::uuid_text(by)},
                 {"signature", b64(sig)}};
}

// Adds spaces × (1 + groups_per_space) rows: 3 spaces with 4 groups each give 15. The ids depend
// only on the loop counters, so a second call on the same vault would produce the same ids again.
inline void fill_circles(bench::MadeVault& made, int spaces, int groups_per_space) {
    const auto& keys = made.keyset;
    const vault::IdBytes me = made.vault.account.id;
    // Derived from the keyset's private key, so whatever is wrapped to it below can be opened with
    // `made.keyset`.
    const auto my_public = vault::x25519_public_key(keys.encryption_key);
    // The benchmark vault's row carries no public keys; the ring trusts the account's own.
    made.vault.account.signing_public_key = keys.signing_key.public_key();
    made.vault.account.encryption_public_key = my_public;
    for (int s = 0; s < spaces; ++s) {
        vault::IdBytes sid{};
        sid[0] = 0x10;
        // One byte holds the number, so ids are distinct for up to 256 spaces; number 256 would
        // become 0 again.
        sid[15] = static_cast<std::uint8_t>(s);
        const auto skey = fresh_key();
        // Published in the space's record and used below as the recipient of each group's second
        // wrap, so the space's key opens its groups.
        const auto spub = vault::x25519_public_key(skey.key);
        const auto swrapped = vault::wrap_space_key(skey, sid, me, 1, my_public);
        if (!swrapped) std::abort();
        OJson space = OJson::object();
        space["id"] = sync::uuid_text(sid);
        space["name"] = "Space";
        space["role"] = "owner";
        space["keyEpoch"] = 1;
        space["publicKey"] = b64(spub);
        space["publicKeySignature"] =
            b64(vault::ed25519_sign(keys.signing_key, vault::space_public_key_transcript(sid, 1, spub)));
        space["signedBy"] = sync::uuid_text(me);
        space["rotationPending"] = false;
        space["plan"] = nullptr;
        space["policies"] =
            OJson{{"confirmMembers", false}, {"memberExport", false}, {"defaultToSpace", false}};
        // The signature binds the digest of the very bytes stored as the wrapped key; wrapping
        // again for either use would break the match.
        space["key"] = wrap(
            1, 1, *swrapped, me,
            vault::ed25519_sign(
                keys.signing_key,
                vault::space_key_grant_transcript(sid, 1, me, 1, vault::wrapped_key_digest(*swrapped), me)));
        space["everyonePending"] = false;
        insert(made.vault, "space", sid, space.dump());
        for (int g = 0; g < groups_per_space; ++g) {
            // Starting from the space's id keeps byte 15, so groups of different spaces differ:
            // group 3 of space 2 has 0x20 first, then 3 in byte 14 and 2 in byte 15.
            vault::IdBytes gid = sid;
            gid[0] = 0x20;
            gid[14] = static_cast<std::uint8_t>(g);
            const auto gkey = fresh_key();
            const auto gpub = vault::x25519_public_key(gkey.key);
            const vault::Member self{vault::MemberKind::User, me};
            const vault::Member whole{vault::MemberKind::Space, sid};
            // The same group key is wrapped twice, to the account and to the space, giving two
            // ways to reach it.
            const auto direct = vault::wrap_group_key(gkey, gid, self, 1, my_public);
            const auto via_space = vault::wrap_group_key(gkey, gid, whole, 1, spub);
            if (!direct || !via_space) std::abort();
            OJson group = OJson::object();
            group["id"] = sync::uuid_text(gid);
            group["spaceId"] = sync::uuid_text(sid);
            group["name"] = "Group";
            group["keyEpoch"] = 1;
            group["publicKey"] = b64(gpub);
            group["publicKeySignature"] =
                b64(vault::ed25519_sign(keys.signing_key, vault::group_public_key_transcript(gid, 1, gpub)));
            group["signedBy"] = sync::uuid_text(me);
            group["rotationPending"] = false;
            group["role"] = "member";
            group["key"] =
                wrap(1, 1, *direct, me,
                     vault::ed25519_sign(keys.signing_key,
                                         vault::group_key_grant_transcript(
                                             gid, 1, self, 1, vault::wrapped_key_digest(*direct), me)));
            // The JSON names no grantee epoch for this grant, while the wrap and the signed
            // transcript both use 1, the space key's epoch.
            group["spaceKey"] =
                wrap(1, std::nullopt, *via_space, me,
                     vault::ed25519_sign(keys.signing_key,
                                         vault::group_key_grant_transcript(
                                             gid, 1, whole, 1, vault::wrapped_key_digest(*via_space), me)));
            group["system"] = false;
            insert(made.vault, "group", gid, group.dump());
        }
    }
}

}  // namespace kestrava::bench
