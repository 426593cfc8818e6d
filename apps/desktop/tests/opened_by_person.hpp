// What another real account of the stand-in reads of an item with its own key.
#pragma once

#include <string>

#include "../../../sync/tests/sharing_support.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"

namespace kestrava::testing_support {

// The item's sealed text as `who` opens it from GET v1/items/{id}; empty when they cannot.
inline std::string opened_by_person(sync::testing::Person& who, const vault::ItemId& item) {
    auto entry = sync::request_json<sync::ItemResponse>(who.client, sync::Method::Get,
                                                        sync::item_path(item.bytes), who.token());
    if (!entry) return {};
    const auto& e = entry->item;
    const vault::Grantee me{vault::GranteeKind::User, who.id()};
    auto key = vault::unwrap_item_key(who.account.keyset.encryption_key, item.bytes, e.access.item_key_epoch,
                                      me, e.access.grantee_key_epoch, e.access.wrapped_key);
    if (!key) return {};
    auto opened = vault::open_item(*key, item.bytes, e.version, e.ciphertext);
    if (!opened) return {};
    return std::string(reinterpret_cast<const char*>(opened->data()), opened->size());
}

}  // namespace kestrava::testing_support
