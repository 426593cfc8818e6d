// The device a sign-in presents to the service, kept in "joining-device.json" beside device.json
// from before the login request until the account is installed: a sign-in cut short after the
// service registered the device (a kill, a crash, a lost answer) leaves no stranger on the
// account, since the next sign-in from this data folder to the same account presents the same
// device again. The device key is sealed to a device key of its own, as in device.json; the file
// goes through the private-file writer. Blocking; any thread; one sign-in at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "account/device_identity.hpp"
#include "account/device_secrets.hpp"
#include "kestrava/platform/key_providers.hpp"

namespace kestrava::account {

struct JoiningDeviceStore {
    std::filesystem::path path;  // joining-device.json in the data folder
    platform::DeviceEnclaveKeys* keys = nullptr;
};

// The store beside `device_secrets`' device.json, with its keys.
[[nodiscard]] JoiningDeviceStore joining_device_store(const DeviceSecretsStore& device_secrets);

// Keeps `device` as the one presented for `email`, replacing what was kept before. Failed when
// the key store or the file write fails (nothing is kept then).
[[nodiscard]] std::expected<void, SecretsError> keep_joining_device(const JoiningDeviceStore& store,
                                                                    std::string_view email,
                                                                    const DeviceIdentity& device);

// The device kept for `email` (the same address, letter case aside), with the computer's name
// as it is now; none when nothing was kept, it was kept for another address, or it does not read
// or open.
[[nodiscard]] std::optional<DeviceIdentity> kept_joining_device(const JoiningDeviceStore& store,
                                                                std::string_view email);

// Forgets the kept device: its sealing key, then the file.
void forget_joining_device(const JoiningDeviceStore& store);

}  // namespace kestrava::account
