// The pieces of item writes that the item, sharing and move endpoints share: key wraps, grants,
// the keys every item write starts with, sealed versions and the caller's view of an item.
#pragma once

#include "state.hpp"

namespace kestrava::standin {

// One key wrapped for one grantee, as a request carries it.
struct KeyWrap {
    std::uint64_t grantee_key_epoch = 0;
    Bytes wrapped_key;
    Bytes signature;
};

struct UploadGrant {
    std::string grantee_type;
    IdBytes grantee_id{};
    std::string permission;
    KeyWrap wrap;
};

// The keys every item write starts with.
struct ItemWrite {
    std::uint64_t base = 0, version = 0, key_epoch = 0;
    Bytes ciphertext, signature;
    const Json* conflict = nullptr;
};

struct SealedVersion {
    Bytes ciphertext;
    Bytes signature;
    std::optional<IdBytes> id;
};

// The item named by the path, seen by the caller at some level.
struct Seen {
    Session session;
    ItemRow item;
    Level level = Level::None;
};

// Wrapped keys are an HPKE encapsulated key and more: over 32 bytes.
bool valid_wrapped_key(const Bytes& b);
bool known_grantee_type(std::string_view t);
// {granteeKeyEpoch, wrappedKey, signature}; 400 for a missing or mistyped key.
Checked<KeyWrap> read_wrap(const Json& obj);
// The optional `access` list of an item write.
Checked<std::vector<UploadGrant>> read_grants(const Json& body);
Checked<ItemWrite> read_item_write(const Json& body);
Checked<SealedVersion> read_sealed(const Json& obj);
// The item of the path (segment 2) seen by the caller; 404 when unknown or unseen.
Checked<Seen> seen_item(Ctx& c);
// Feed rows and the change mark for every account that sees the item now.
Checked<void> feed_viewers(Ctx& c, const IdBytes& item);
// 200 {item} as the account sees it.
Answer item_answer(Ctx& c, const IdBytes& item_id, const IdBytes& account);
Checked<OJson> conflict_refusal_item(Ctx& c, const ItemRow& item, const IdBytes& account);
// Inserts or replaces the grant of the grantee, granted by `granter`.
Checked<void> insert_grant(Ctx& c, const IdBytes& item, std::string_view type, const IdBytes& grantee,
                           std::string_view permission, std::uint64_t item_epoch, const KeyWrap& w,
                           const IdBytes& granter);
// The current version joins the stored versions.
Checked<void> keep_version(Ctx& c, const ItemRow& item);
Checked<void> keep_conflict(Ctx& c, const ItemRow& item, const Json& conflict, const IdBytes& author);

}  // namespace kestrava::standin
