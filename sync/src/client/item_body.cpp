// The item write body.
#include "kestrava/sync/client/item_body.hpp"

namespace kestrava::sync {

namespace {

// Holds no grantee id or type, unlike the entries of the access array: the field name it is stored
// under, ownerAccess or creatorAccess, tells whose wrap it is.
JsonValue key_wrap(const KeyWrapBody& w) {
    JsonObject o;
    o.insert("granteeKeyEpoch", JsonValue::uint(w.grantee_key_epoch));
    o.insert("wrappedKey", base64url_encode(w.wrapped_key));
    o.insert("signature", base64url_encode(w.signature));
    return JsonValue::object(std::move(o));
}

// Serves both the history entries and the previous version. The id is left out, not written as
// null, when the version has none.
JsonValue sealed_version(const SealedVersionBody& v) {
    JsonObject o;
    o.insert("ciphertext", base64url_encode(v.ciphertext));
    o.insert("signature", base64url_encode(v.signature));
    if (v.id) o.insert("id", uuid_value(*v.id));
    return JsonValue::object(std::move(o));
}

}  // namespace

// Optional parts are omitted when unset, while access, history and previous are always written. An
// item without grants or history therefore sends two empty arrays, not two missing fields.
JsonObject build_item_upload_json(const ItemWrite& item) {
    JsonObject o;
    o.insert("baseVersion", JsonValue::uint(item.base_version));
    o.insert("version", JsonValue::uint(item.version));
    o.insert("keyEpoch", JsonValue::uint(item.key_epoch));
    o.insert("ciphertext", base64url_encode(item.ciphertext));
    o.insert("signature", base64url_encode(item.signature));
    if (item.owner_access) o.insert("ownerAccess", key_wrap(*item.owner_access));
    // The owner is written only for an item of a space, which is why the type is a fixed word; for
    // other items the field is absent.
    if (item.owner_space) {
        JsonObject owner;
        owner.insert("type", JsonValue::text("space"));
        owner.insert("id", uuid_value(*item.owner_space));
        o.insert("owner", JsonValue::object(std::move(owner)));
    }
    if (item.creator_access) o.insert("creatorAccess", key_wrap(*item.creator_access));
    // The conflict carries a base version of its own, separate from the item's baseVersion above,
    // together with its own ciphertext and signature.
    if (item.conflict) {
        JsonObject c;
        c.insert("baseVersion", JsonValue::uint(item.conflict->base_version));
        c.insert("ciphertext", base64url_encode(item.conflict->ciphertext));
        c.insert("signature", base64url_encode(item.conflict->signature));
        o.insert("conflict", JsonValue::object(std::move(c)));
    }
    JsonValue::Array access;
    for (const auto& g : item.access) {
        JsonObject a;
        a.insert("granteeType", JsonValue::text(g.grantee_type));
        a.insert("granteeId", uuid_value(g.grantee_id));
        a.insert("permission", JsonValue::text(g.permission));
        a.insert("granteeKeyEpoch", JsonValue::uint(g.grantee_key_epoch));
        a.insert("wrappedKey", base64url_encode(g.wrapped_key));
        a.insert("signature", base64url_encode(g.signature));
        access.push_back(JsonValue::object(std::move(a)));
    }
    o.insert("access", JsonValue::array(std::move(access)));
    JsonValue::Array history;
    // History keeps the order in which the caller listed it; nothing is sorted or filtered.
    for (const auto& v : item.history) history.push_back(sealed_version(v));
    o.insert("history", JsonValue::array(std::move(history)));
    o.insert("previous", sealed_version(item.previous));
    return o;
}

}  // namespace kestrava::sync
