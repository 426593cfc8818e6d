// Opening item rows and the helpers around pulled entries.
#include "kestrava/sync/engine/item_entries.hpp"

#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::sync {

// Each step needs the one before: the owner's key unwraps the item key, which opens the ciphertext
// under the row's id and version, and the plaintext is then parsed.
SyncResult<vault::Item> decode_server_item(const CircleKeys& ring, const vault::db::ServerItemRow& row) {
    auto key = unwrap_with_owner_key(ring, row);
    if (!key) return std::unexpected(std::move(key.error()));
    auto plain = vault::open_item(*key, row.id.bytes, row.version, row.ciphertext);
    if (!plain) return std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(plain.error())));
    // Borrows the bytes of plain, which must stay alive until parsing is done.
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    auto item = vault::read_item_json(text);
    // The id inside the plaintext must match the row it was stored under.
    if (!item || item->id != row.id) return std::unexpected(SyncError::invalid_response());
    return std::move(*item);
}

bool same_item_json(const vault::Item& a, const vault::Item& b) {
    const auto left = vault::item_to_json(a);
    const auto right = vault::item_to_json(b);
    // Two items that both fail to serialize count as equal; if just one fails, they differ.
    if (!left || !right) return !left && !right;
    return left->view() == right->view();
}

std::set<IdBytes> collect_signer_ids(std::span<const ItemJson> entries) {
    std::set<IdBytes> out;
    for (const auto& e : entries) {
        out.insert(e.author_id);
        out.insert(e.access.granted_by);
    }
    return out;
}

}  // namespace kestrava::sync
