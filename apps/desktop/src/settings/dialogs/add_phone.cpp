// Building the add-a-phone code on a background worker.
#include "settings/dialogs/add_phone.hpp"

#include "account/server.hpp"
#include "controls/qr_code.hpp"
#include "kestrava/vault/account/recovery.hpp"

namespace kestrava::settings::dialogs {

std::optional<QrMatrix> build_add_phone_code(const std::string& email, const std::optional<std::string>& name,
                                             account::AccountState& state) {
    std::optional<vault::AccountKey> key = account::read_account_key(state);
    if (!key) return std::nullopt;
    std::optional<std::string_view> shown;
    // Only a view of `name`, which outlives the call that builds the link.
    if (name) shown = *name;
    vault::SecretString link = vault::add_device_link(email, shown, *key);
    // The link now carries the key, so the key is dropped before the slower encoding. The link
    // goes right after encoding, ahead of the failure check, so both outcomes clear it.
    key.reset();
    auto encoded = controls::encode_qr(link.view());
    link.clear();
    if (!encoded) return std::nullopt;
    QrMatrix matrix;
    matrix.width = encoded->n;
    // Shared and const: copies of the matrix point at the same modules instead of duplicating
    // them.
    matrix.dark = std::make_shared<const vault::SecretBits>(std::move(encoded->dark));
    return matrix;
}

}  // namespace kestrava::settings::dialogs
