// This computer as a new device of an account: its host name, a fresh version-4 identifier and
// a fresh Ed25519 device key. Made anew for every join; talks to nobody, writes nothing.
#pragma once

#include <expected>
#include <string>

#include "account/call_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::account {

// The platform text sent beside the identity.
inline constexpr std::string_view kDevicePlatform = "linux";

struct DeviceIdentity {
    std::string name;
    vault::IdBytes id{};
    vault::SigningKey key;
};

// The host name trimmed of white space, or "Linux" when there is none.
std::string computer_name();

// Internal (with "kestrava: vault error: " and the message) when the random source fails.
[[nodiscard]] std::expected<DeviceIdentity, CallError> new_device_identity();

}  // namespace kestrava::account
