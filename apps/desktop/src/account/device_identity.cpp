// A fresh device identity.
#include "account/device_identity.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::account {

std::string computer_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "Linux";
    std::string_view name(buffer);
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!name.empty() && space(name.front())) name.remove_prefix(1);
    while (!name.empty() && space(name.back())) name.remove_suffix(1);
    if (name.empty()) return "Linux";
    return std::string(name);
}

std::expected<DeviceIdentity, CallError> new_device_identity() {
    const auto failed = [] {
        std::fprintf(
            stderr, "kestrava: vault error: %s\n",
            vault::vault_error_message(vault::db::crypto_to_vault_error(vault::CryptoError::Random)).c_str());
        return std::unexpected(CallError::internal());
    };
    DeviceIdentity identity;
    if (!vault::try_random_bytes(identity.id.data(), identity.id.size())) return failed();
    identity.id[6] = static_cast<std::uint8_t>((identity.id[6] & 0x0F) | 0x40);
    identity.id[8] = static_cast<std::uint8_t>((identity.id[8] & 0x3F) | 0x80);
    auto key = vault::generate_signing_key();
    if (!key) return failed();
    identity.key = std::move(*key);
    identity.name = computer_name();
    return identity;
}

}  // namespace kestrava::account
