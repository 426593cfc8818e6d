// The key ring: the private keys of the spaces and groups the account can open now, each proven
// end to end (circle key signed by a trusted person, grant signed by a trusted person, HPKE
// unwrap, and the unwrapped key matching the published public key). Built per operation under the
// caller's hold of the open vault and dropped at its end; nothing is cached between calls.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// A scoped view over the open vault: it borrows the account's keys from the vault it was built
// from, so it must be dropped before the caller lets go of the vault's lock. It cannot be copied;
// a move leaves the source empty. Every private key it holds is zeroed when replaced or dropped.
class CircleKeys {
  public:
    using KeyMap = std::map<IdBytes, vault::EpochKey>;

    CircleKeys(const vault::Keyset& keyset, const IdBytes& account_id)
        : keyset_(&keyset),
          account_id_(account_id),
          account_public_key_(vault::x25519_public_key(keyset.encryption_key)) {}
    CircleKeys(const CircleKeys&) = delete;
    CircleKeys& operator=(const CircleKeys&) = delete;
    CircleKeys(CircleKeys&&) noexcept = default;
    CircleKeys& operator=(CircleKeys&&) = delete;
    ~CircleKeys() = default;

    // The account's X25519 private key, for grants made to the account as a person.
    const vault::Key& account_key() const noexcept { return keyset_->encryption_key; }
    // Its public key, computed once per ring: grants to the account itself need it per item.
    const vault::PublicKey& account_public_key() const noexcept { return account_public_key_; }
    const vault::SigningKey& signing_key() const noexcept { return keyset_->signing_key; }
    const IdBytes& account_id() const noexcept { return account_id_; }
    const KeyMap& space_keys() const noexcept { return space_keys_; }
    const KeyMap& group_keys() const noexcept { return group_keys_; }

    // Replaces any entry of the id; the replaced key is overwritten.
    void put_space_key(const IdBytes& space, vault::EpochKey key) {
        const auto public_key = vault::x25519_public_key(key.key);
        put(space_keys_, space_public_keys_, space, std::move(key), public_key);
    }
    void put_group_key(const IdBytes& group, vault::EpochKey key) {
        const auto public_key = vault::x25519_public_key(key.key);
        put(group_keys_, group_public_keys_, group, std::move(key), public_key);
    }
    // The same for a key already proven to give `public_key` (x25519_public_key(key.key)).
    void put_space_key(const IdBytes& space, vault::EpochKey key, const vault::PublicKey& public_key) {
        put(space_keys_, space_public_keys_, space, std::move(key), public_key);
    }
    void put_group_key(const IdBytes& group, vault::EpochKey key, const vault::PublicKey& public_key) {
        put(group_keys_, group_public_keys_, group, std::move(key), public_key);
    }
    // The public key of a held entry, computed once when it was put in (every item key opened
    // with the entry needs it); none for an id the ring does not hold.
    const vault::PublicKey* space_public_key(const IdBytes& space) const {
        return find(space_public_keys_, space);
    }
    const vault::PublicKey* group_public_key(const IdBytes& group) const {
        return find(group_public_keys_, group);
    }

  private:
    using PublicKeyMap = std::map<IdBytes, vault::PublicKey>;
    static void put(KeyMap& map, PublicKeyMap& publics, const IdBytes& id, vault::EpochKey key,
                    const vault::PublicKey& public_key) {
        publics[id] = public_key;
        auto [it, added] = map.try_emplace(id);
        it->second = std::move(key);  // SecretArray's assignment writes over the old bytes
    }
    static const vault::PublicKey* find(const PublicKeyMap& publics, const IdBytes& id) {
        const auto it = publics.find(id);
        return it == publics.end() ? nullptr : &it->second;
    }

    const vault::Keyset* keyset_;
    IdBytes account_id_{};
    vault::PublicKey account_public_key_{};
    KeyMap space_keys_;
    KeyMap group_keys_;
    PublicKeyMap space_public_keys_;
    PublicKeyMap group_public_keys_;
};

// A ring that owns its own copy of the account's private key and of every circle key, for
// opening items off the vault's lock while a vault is held; everything is zeroed when it goes.
// It opens only: the account's signing and vault keys are not copied into it.
class OwnedCircleKeys {
  public:
    explicit OwnedCircleKeys(const CircleKeys& ring);
    OwnedCircleKeys(const OwnedCircleKeys&) = delete;
    OwnedCircleKeys& operator=(const OwnedCircleKeys&) = delete;
    ~OwnedCircleKeys();
    const CircleKeys& ring() const noexcept { return ring_; }

  private:
    std::unique_ptr<vault::Keyset> keyset_;  // before ring_, which points at it
    CircleKeys ring_;
};

// Locked (as Vault) when the vault holds no unlocked keys, checked first; Vault for a failed read
// of the contacts or the cache. Circles whose key is not proven are absent, without an error.
[[nodiscard]] SyncResult<CircleKeys> load_space_keys(vault::db::OpenVault& vault);

// The entry of the circle, borrowed from the ring, or none.
const vault::EpochKey* find_space_key(const CircleKeys& ring, const IdBytes& space);
const vault::EpochKey* find_group_key(const CircleKeys& ring, const IdBytes& group);

// Opens one grant of a group's key with the recipient's key: the group checked, the grant signed
// by a trusted person for exactly this grantee and epochs, and the key matching the group's
// published key. The group's private key with the group's epoch, or InvalidResponse.
[[nodiscard]] SyncResult<vault::EpochKey> unwrap_group_grant(const vault::Key& recipient,
                                                             const GroupJson& group, const KeyWrapJson& grant,
                                                             const vault::Member& grantee,
                                                             std::uint64_t grantee_key_epoch,
                                                             const SignerKeys& signers);

// The public key to wrap for a space or group at `epoch`, given the one the service published:
// where the ring holds the circle's key at that epoch, the ring key's own, and the published key
// must be the same (else InvalidResponse); the published key otherwise.
[[nodiscard]] SyncResult<vault::PublicKey> public_key_for_wrap(const CircleKeys& ring,
                                                               vault::GranteeKind kind, const IdBytes& circle,
                                                               std::uint64_t epoch,
                                                               const vault::PublicKey& published);

// The item key of a stored row, opened with the key of the row's grant holder: the account's own
// key, or the ring's key of the space or group at the grant's key epoch. No such key or another
// epoch: InvalidResponse; a wrap that does not open: Vault, as the vault core reports it.
[[nodiscard]] SyncResult<vault::ItemKey> unwrap_with_owner_key(const CircleKeys& ring,
                                                               const vault::db::ServerItemRow& row);

}  // namespace kestrava::sync
