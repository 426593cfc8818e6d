// Who holds access to an item, checked: grants whose signatures, signers and keys check, with
// names, levels and changed-key marks; giving a person access and taking a grant away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/client/access_list.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::sync {

using vault::GranteeKind;
using vault::ShareLevel;

struct PersonGrant {
    std::string email;
    std::optional<std::string> name;
    IdBytes person{};
    bool owner = false;
    bool me = false;
    bool deleted = false;
    bool verified = false;
    bool changed_keys = false;
    // The account met the person itself (or it is the account): a person seen only in the
    // service's answers still needs to be confirmed.
    bool met = false;
    ShareLevel level = ShareLevel::View;
    std::optional<bool> member;
    friend bool operator==(const PersonGrant&, const PersonGrant&) = default;
};

struct GroupGrant {
    std::string name;
    IdBytes group{};
    ShareLevel level = ShareLevel::View;
    friend bool operator==(const GroupGrant&, const GroupGrant&) = default;
};

struct ItemAccess {
    std::vector<PersonGrant> people;
    std::vector<GroupGrant> groups;
    std::uint32_t members = 0;
    bool in_space = false;
    IdBytes space{};
    std::optional<ShareLevel> everyone;
    friend bool operator==(const ItemAccess&, const ItemAccess&) = default;
};

struct AccessRequest {
    IdBytes item{};
    GranteeKind grantee_type = GranteeKind::User;
    IdBytes grantee{};
    ShareLevel level = ShareLevel::View;
    std::uint64_t item_key_epoch = 0;
    std::uint64_t grantee_key_epoch = 0;
    Bytes wrapped_key;
    vault::Signature signature{};
};

// "v1/items/{item}/access/{user|group|space}/{grantee}".
std::string access_path(const IdBytes& item, GranteeKind type, const IdBytes& grantee);

// The list checked against the contacts (trusting listed people on first sight, fetching the
// signers' keys), the item's row refreshed; grants that fail a check are left out.
[[nodiscard]] SyncResult<ItemAccess> resolve_item_access(vault::db::SharedVault& vault,
                                                         const ServiceClient& client, std::string_view token,
                                                         const AccessListJson& list);
[[nodiscard]] SyncResult<ItemAccess> load_item_access(vault::db::SharedVault& vault,
                                                      const ServiceClient& client, std::string_view token,
                                                      const IdBytes& item);

// PUT of one grant; the new list, which must be about that item.
[[nodiscard]] SyncResult<AccessListJson> put_item_access(const ServiceClient& client, std::string_view token,
                                                         const AccessRequest& request);
// DELETE of one grant; the list when the answer carries one.
[[nodiscard]] SyncResult<std::optional<AccessListJson>> delete_item_access(const ServiceClient& client,
                                                                           std::string_view token,
                                                                           const IdBytes& item,
                                                                           GranteeKind type,
                                                                           const IdBytes& grantee);

// Wraps the item key for a trusted contact, signs the grant and sends it. Api 409 "not_synced"
// without a server row; InvalidResponse without a contacts row; KeysChanged while the person's
// new keys are not accepted. Nothing is sent in those cases.
[[nodiscard]] SyncResult<ItemAccess> grant_item_access(vault::db::SharedVault& vault,
                                                       const ServiceClient& client, std::string_view token,
                                                       const IdBytes& item, const IdBytes& person,
                                                       ShareLevel level);

// The removal of someone else's grant noted under the caller's hold: recorded at the item key's
// epoch (the stored row's, else `listed_epoch`), the item marked for a re-key and a change of it
// queued, so that the next push seals it under a new key without the grantee; a person removed
// no longer writes the account's own item. Nothing for the account's own grant.
[[nodiscard]] vault::db::VaultResult<void> note_revocation(vault::db::OpenVault& vault, const IdBytes& item,
                                                           GranteeKind type, const IdBytes& grantee,
                                                           std::uint64_t listed_epoch);

// Removes a grant. The removal of someone else's grant is recorded (with the item key's epoch),
// so that no re-key wraps the item's next key for them whatever list the service shows then,
// and they no longer write the account's own item. An answer without a list purges the item
// here only when the grant removed was the account's own, or when the service then refuses the
// account the list (403, 404).
[[nodiscard]] SyncResult<ItemAccess> revoke_item_access(vault::db::SharedVault& vault,
                                                        const ServiceClient& client, std::string_view token,
                                                        const IdBytes& item, GranteeKind type,
                                                        const IdBytes& grantee);

}  // namespace kestrava::sync
