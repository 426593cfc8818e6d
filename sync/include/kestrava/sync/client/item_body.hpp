// The body of an item write: the sealed item, its signature and key epoch, and the grants that
// let its owner, creator and the people, groups or space it is shared with open its key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/client/body.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::sync {

struct KeyWrapBody {
    std::uint64_t grantee_key_epoch = 0;
    Bytes wrapped_key;
    vault::Signature signature{};
};

struct AccessGrantBody {
    std::string grantee_type;  // "user", "group" or "space"
    IdBytes grantee_id{};
    std::string permission;
    std::uint64_t grantee_key_epoch = 0;
    Bytes wrapped_key;
    vault::Signature signature{};
};

struct SealedVersionBody {
    Bytes ciphertext;
    vault::Signature signature{};
    std::optional<IdBytes> id;
};

struct ConflictBody {
    std::uint64_t base_version = 0;
    Bytes ciphertext;
    vault::Signature signature{};
};

struct ItemWrite {
    std::uint64_t base_version = 0;
    std::uint64_t version = 0;
    std::uint64_t key_epoch = 0;
    Bytes ciphertext;
    vault::Signature signature{};
    std::optional<KeyWrapBody> owner_access;
    std::optional<IdBytes> owner_space;
    std::optional<KeyWrapBody> creator_access;
    std::optional<ConflictBody> conflict;
    std::vector<AccessGrantBody> access;
    std::vector<SealedVersionBody> history;
    SealedVersionBody previous;
};

// Twelve keys at most in their fixed order; absent optional parts are left out, never null.
JsonObject build_item_upload_json(const ItemWrite& item);

}  // namespace kestrava::sync
