// This computer as a new device of an account: its name, a fresh version-4 identifier and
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

// What the name of this computer is made from; every text as the system holds it.
struct ComputerNameSources {
    std::string machine_info;  // /etc/machine-info (PRETTY_HOSTNAME, set with hostnamectl --pretty)
    std::string model;         // /sys/class/dmi/id/product_name
    std::string host_name;
};
// The name this computer goes by in the account's device list: the pretty host name the user
// gave it; else the host name with the computer's model ("vm · ThinkPad T14"), or the host name
// alone when the firmware names no model; "Linux" when there is nothing. Texts that are not
// UTF-8 count as absent; white space around each is trimmed.
[[nodiscard]] std::string computer_name(const ComputerNameSources& sources);
// The same from this computer's files and host name.
std::string computer_name();

// Internal (with "kestrava: vault error: " and the message) when the random source fails.
[[nodiscard]] std::expected<DeviceIdentity, CallError> new_device_identity();

}  // namespace kestrava::account
