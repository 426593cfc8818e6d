// Building the key ring from the cached circles, and opening item keys held through it.
#include "kestrava/sync/spaces/key_ring.hpp"

#include <sodium.h>

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

namespace {

using detail::bad_response;

// A wrapped key starts with the encapsulated public key, so it must be longer than this to hold
// any ciphertext. With 32-byte X25519 keys, 32 bytes is refused and 33 is the first length to
// pass.
constexpr std::size_t kEncSize = std::tuple_size_v<vault::PublicKey>;
constexpr std::size_t kSignatureSize = std::tuple_size_v<vault::Signature>;

// The unwrapped key belongs to the circle only when it gives the published public key.
bool matches(const vault::Key& private_key, const vault::PublicKey& published) {
    // The public key is derived again from the private one, so a key that unwraps without error
    // but belongs to another pair is still caught.
    const vault::PublicKey derived = vault::x25519_public_key(private_key);
    return sodium_memcmp(derived.data(), published.data(), published.size()) == 0;
}

// The grant's signer is trusted and signed exactly this transcript.
bool grant_signed(const KeyWrapJson& grant, const vault::Transcript& transcript, const SignerKeys& signers) {
    vault::Signature sig{};
    if (!copy_exact_bytes(grant.signature, sig)) return false;
    // The signer is looked up by the id the grant names. The callers put that same id into the
    // transcript, so changing it in the grant also breaks the signature. An unknown signer counts
    // as unsigned.
    const auto signer = signers.signing.find(grant.wrapped_by);
    if (signer == signers.signing.end()) return false;
    return vault::ed25519_verify(signer->second, transcript, sig).has_value();
}

// The space's own grant to the account, proven; none when any step fails.
std::optional<vault::EpochKey> open_space_grant(const SpaceJson& space, const vault::PublicKey& published,
                                                const CircleKeys& ring, const SignerKeys& signers) {
    // The grant must be for the space's current epoch: a space at epoch 3 with a grant for epoch 2
    // opens nothing.
    if (!space.key || space.key->key_epoch != space.key_epoch || !space.key->grantee_key_epoch)
        return std::nullopt;
    const KeyWrapJson& grant = *space.key;
    if (grant.wrapped_key.size() <= kEncSize || grant.signature.size() != kSignatureSize) return std::nullopt;
    // The space id, its epoch and the account id come from the space and the ring, so a signature
    // made for another space or another account does not verify here.
    const auto transcript = vault::space_key_grant_transcript(
        space.id, space.key_epoch, ring.account_id(), *grant.grantee_key_epoch,
        vault::wrapped_key_digest(grant.wrapped_key), grant.wrapped_by);
    if (!grant_signed(grant, transcript, signers)) return std::nullopt;
    auto key =
        vault::unwrap_space_key(ring.account_key(), ring.account_public_key(), space.id, space.key_epoch,
                                ring.account_id(), *grant.grantee_key_epoch, grant.wrapped_key);
    if (!key) return std::nullopt;
    // The signature shows who made the grant; this shows that the key inside fits the space. A key
    // that does not fit is wiped before it is dropped.
    if (!matches(key->key, published)) {
        key->key.wipe();
        return std::nullopt;
    }
    return std::move(*key);
}

// The group's published key, signed and pinned; what the group must give for any grant of it.
SyncResult<vault::PublicKey> group_public_key(const GroupJson& group, const SignerKeys& signers) {
    return verify_circle_key("group", group.id, group.key_epoch, group.public_key, group.public_key_signature,
                             group.signed_by, signers, group.space_id);
}

// One grant of a group whose published key is proven, opened with the recipient's key pair.
SyncResult<vault::EpochKey> open_group_grant(const vault::Key& recipient,
                                             const vault::PublicKey& recipient_public, const GroupJson& group,
                                             const vault::PublicKey& published, const KeyWrapJson& grant,
                                             const vault::Member& grantee, std::uint64_t grantee_key_epoch,
                                             const SignerKeys& signers) {
    // Lengths are checked before anything is hashed or unwrapped. Unlike `open_space_grant`, a
    // failure here is an error and not an empty result; `load_space_keys` treats both as "not
    // opened".
    if (grant.wrapped_key.size() <= kEncSize || grant.signature.size() != kSignatureSize)
        return bad_response();
    // The grant's own keyEpoch is not compared: a grant for another group epoch fails the signature.
    const auto transcript =
        vault::group_key_grant_transcript(group.id, group.key_epoch, grantee, grantee_key_epoch,
                                          vault::wrapped_key_digest(grant.wrapped_key), grant.wrapped_by);
    if (!grant_signed(grant, transcript, signers)) return bad_response();
    auto key = vault::unwrap_group_key(recipient, recipient_public, group.id, group.key_epoch, grantee,
                                       grantee_key_epoch, grant.wrapped_key);
    if (!key) return bad_response();
    if (!matches(key->key, published)) {
        key->key.wipe();
        return bad_response();
    }
    return std::move(*key);
}

}  // namespace

SyncResult<vault::EpochKey> unwrap_group_grant(const vault::Key& recipient, const GroupJson& group,
                                               const KeyWrapJson& grant, const vault::Member& grantee,
                                               std::uint64_t grantee_key_epoch, const SignerKeys& signers) {
    // The group's published key is proven before the grant is touched, because the unwrapped key
    // is compared with it. `load_space_keys` has already done this and calls `open_group_grant`
    // directly.
    auto published = group_public_key(group, signers);
    if (!published) return std::unexpected(std::move(published.error()));
    return open_group_grant(recipient, vault::x25519_public_key(recipient), group, *published, grant, grantee,
                            grantee_key_epoch, signers);
}

// Makes a keyset of its own that holds only the account key, and builds `ring_` from it. Members
// are initialised in the order the class declares them, so `keyset_` has to be declared before
// `ring_`.
OwnedCircleKeys::OwnedCircleKeys(const CircleKeys& ring)
    : keyset_(std::make_unique<vault::Keyset>(vault::Keyset{{}, ring.account_key(), {}})),
      ring_(*keyset_, ring.account_id()) {
    // An entry without a recorded public key is not copied, which keeps private and public keys
    // paired in the new ring.
    for (const auto& [id, key] : ring.space_keys())
        if (const auto* public_key = ring.space_public_key(id)) ring_.put_space_key(id, key, *public_key);
    for (const auto& [id, key] : ring.group_keys())
        if (const auto* public_key = ring.group_public_key(id)) ring_.put_group_key(id, key, *public_key);
}

OwnedCircleKeys::~OwnedCircleKeys() {
    // The destructor body runs before the members are destroyed, so the secrets are zeroed while
    // the keyset's memory is still owned.
    vault::zero_keyset_secrets(*keyset_);
}

SyncResult<CircleKeys> load_space_keys(vault::db::OpenVault& vault) {
    // Comes first because the ring is built from the keyset in `vault.state`, which needs an
    // unlocked vault.
    if (!vault.is_unlocked()) return std::unexpected(SyncError::vault(vault::VaultError::Locked));
    auto signers = load_contacts_by_id(vault);
    if (!signers) return std::unexpected(SyncError::vault(std::move(signers.error())));
    auto cached = read_cached_circles(vault);
    if (!cached) return std::unexpected(std::move(cached.error()));

    CircleKeys ring(vault.state->keyset, vault.account.id);
    // Spaces go before groups, as a group's key may be opened with the key of its space. Swapping
    // the loops would lose the groups that are reachable only that way.
    for (const auto& space : cached->spaces) {
        auto opened = open_space(space, *signers);
        // A space that does not verify is passed over, not reported, so one bad entry does not
        // block the others. Its key is then absent from the ring, and `find_space_key` gives null
        // for it.
        if (!opened) continue;
        if (auto key = open_space_grant(space, opened->public_key, ring, *signers))
            ring.put_space_key(space.id, std::move(*key), opened->public_key);
    }
    // Every key put in the ring was just proven to give the published key, which the ring keeps
    // as the key's own instead of deriving it once more.
    for (const auto& group : cached->groups) {
        const auto published = group_public_key(group, *signers);
        if (!published) continue;
        // The grant made directly to the account is tried first. If it is absent or does not open,
        // control falls through to the grant made to the space.
        if (group.key && group.key->grantee_key_epoch) {
            const vault::Member self{vault::MemberKind::User, ring.account_id()};
            if (auto key = open_group_grant(ring.account_key(), ring.account_public_key(), group, *published,
                                            *group.key, self, *group.key->grantee_key_epoch, *signers)) {
                ring.put_group_key(group.id, std::move(*key), *published);
                continue;
            }
        }
        const vault::EpochKey* space_key = find_space_key(ring, group.space_id);
        const vault::PublicKey* space_public = ring.space_public_key(group.space_id);
        // The held space key must have the epoch the grant was wrapped for: a grant for space
        // epoch 4 is passed over when the ring holds epoch 5.
        if (!space_key || !space_public || !group.space_key || group.space_key->key_epoch != space_key->epoch)
            continue;
        const vault::Member space{vault::MemberKind::Space, group.space_id};
        if (auto key = open_group_grant(space_key->key, *space_public, group, *published, *group.space_key,
                                        space, group.space_key->key_epoch, *signers))
            ring.put_group_key(group.id, std::move(*key), *published);
    }
    return ring;
}

// The pointer leads into the ring's own map, so it must not be used once the ring is gone. Null
// means the ring holds no key for that space.
const vault::EpochKey* find_space_key(const CircleKeys& ring, const IdBytes& space) {
    const auto it = ring.space_keys().find(space);
    return it == ring.space_keys().end() ? nullptr : &it->second;
}

const vault::EpochKey* find_group_key(const CircleKeys& ring, const IdBytes& group) {
    const auto it = ring.group_keys().find(group);
    return it == ring.group_keys().end() ? nullptr : &it->second;
}

SyncResult<vault::PublicKey> public_key_for_wrap(const CircleKeys& ring, vault::GranteeKind kind,
                                                 const IdBytes& circle, std::uint64_t epoch,
                                                 const vault::PublicKey& published) {
    const bool space = kind == vault::GranteeKind::Space;
    const vault::EpochKey* held = space ? find_space_key(ring, circle) : find_group_key(ring, circle);
    // Without a held key of this exact epoch there is nothing to compare with, so the published
    // key is returned as it came. Holding epoch 5 and asking for 6 takes this path.
    if (!held || held->epoch != epoch) return published;
    const vault::PublicKey* own = space ? ring.space_public_key(circle) : ring.group_public_key(circle);
    // At the same epoch the two keys must be equal. A difference means the published key is not
    // the one proven when the ring was built, and wrapping for it is refused.
    if (!own || sodium_memcmp(own->data(), published.data(), published.size()) != 0) return bad_response();
    return *own;
}

SyncResult<vault::ItemKey> unwrap_with_owner_key(const CircleKeys& ring,
                                                 const vault::db::ServerItemRow& row) {
    // Both pointers stay null until a case sets them, and they point into `ring` without copying
    // the private key.
    const vault::Key* holder_key = nullptr;
    const vault::PublicKey* holder_public = nullptr;
    switch (row.grantee.kind) {
        case vault::GranteeKind::User: {
            if (row.grantee.id != ring.account_id()) return bad_response();
            holder_key = &ring.account_key();
            holder_public = &ring.account_public_key();
            break;
        }
        case vault::GranteeKind::Space:
        case vault::GranteeKind::Group: {
            const bool space = row.grantee.kind == vault::GranteeKind::Space;
            const vault::EpochKey* holder =
                space ? find_space_key(ring, row.grantee.id) : find_group_key(ring, row.grantee.id);
            // The row names the epoch it was wrapped for, and the ring holds one key per circle. A
            // row wrapped for epoch 2 cannot be opened with the key of epoch 3, so it is refused
            // before the unwrap.
            if (!holder || holder->epoch != row.grantee_key_epoch) return bad_response();
            holder_key = &holder->key;
            holder_public =
                space ? ring.space_public_key(row.grantee.id) : ring.group_public_key(row.grantee.id);
            break;
        }
    }
    // Catches a circle with no recorded public key, and also a grantee kind that none of the cases
    // handles.
    if (!holder_key || !holder_public) return bad_response();
    // The row stores the two parts apart while the unwrap takes one run of bytes, so they are
    // joined again with the encapsulated key first.
    const Bytes wrapped = vault::concat_parts({row.wrapped_key.enc, row.wrapped_key.ciphertext});
    auto key = vault::unwrap_item_key(*holder_key, *holder_public, row.id.bytes, row.item_key_epoch,
                                      row.grantee, row.grantee_key_epoch, wrapped);
    // A failed unwrap is reported as a vault error, unlike the mismatches above, which count as a
    // bad response.
    if (!key) return std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(key.error())));
    return std::move(*key);
}

}  // namespace kestrava::sync
