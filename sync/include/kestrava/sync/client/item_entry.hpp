// Checking an item entry the service sent: the version and grant signatures by people whose keys
// this account holds, the owner and grantee words, the levels and the times; and opening the
// item key it carries. Pure apart from load_contacts_by_id, which reads the vault.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/client/trust_notes.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::sync {

// The signing keys of the account and of every stored contact, by person id, with what the
// account keeps of its trust beyond them.
struct SignerKeys {
    IdBytes account_id{};
    std::map<IdBytes, vault::PublicKey> signing;
    TrustNotes notes;
    bool operator==(const SignerKeys&) const = default;
};

// Copies `bytes` into `out` when the sizes are equal; false otherwise.
template <std::size_t N>
bool copy_exact_bytes(const Bytes& bytes, std::array<std::uint8_t, N>& out) {
    if (bytes.size() != N) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// Database or Corrupted as the vault reports them. Reads the trust notes too.
[[nodiscard]] vault::db::VaultResult<SignerKeys> load_contacts_by_id(vault::db::OpenVault& vault);

// "view" and "fill" give view, "edit", "manage"; none for any other word (case-sensitive).
std::optional<vault::ShareLevel> parse_permission(std::string_view word);
// "user", "group", "space"; none otherwise. The wire words of grantees and owners.
std::optional<vault::GranteeKind> parse_grantee_kind(std::string_view word);
std::string_view grantee_kind_word(vault::GranteeKind kind);

// The checked row to store, or InvalidResponse for any failed check. A version and a grant of
// an item the account owns are accepted only from the account or from a person its verified
// grants let write it (`signers.notes.writers`).
[[nodiscard]] SyncResult<vault::db::ServerItemRow> verify_item_entry(const ItemJson& entry,
                                                                     const SignerKeys& signers);

// The item key of a row granted to the account itself, opened with the account's private key;
// InvalidResponse for a grant to anyone else. The key ring's overload (spaces/key_ring.hpp)
// opens the same rows, and those held through a space or a group, with public keys it computed
// once.
[[nodiscard]] SyncResult<vault::ItemKey> unwrap_with_owner_key(const vault::db::ServerItemRow& row,
                                                               const vault::Key& own_private_key,
                                                               const IdBytes& account_id);

}  // namespace kestrava::sync
