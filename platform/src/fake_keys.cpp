// Test doubles of the key providers.
#include "kestrava/platform/fake_keys.hpp"

namespace kestrava::platform {

// Each operation looks at its own switch first, so a test can make creation fail while sealing and
// opening still work. With the switch off the result is that of real_.
std::expected<KeyTag, DeviceKeysFailure> FakeDeviceKeys::create_device_key() {
    if (fail.create) return std::unexpected(DeviceKeysFailure::Failed);
    return real_.create_device_key();
}

std::expected<Bytes, DeviceKeysFailure> FakeDeviceKeys::seal_device_secret(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) {
    if (fail.seal) return std::unexpected(DeviceKeysFailure::Failed);
    return real_.seal_device_secret(tag, plaintext);
}

std::expected<vault::SecretBytes, DeviceKeysFailure> FakeDeviceKeys::open_device_secret(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed) {
    // Fails before real_ is called, so a forced failure leaves its state as it was.
    if (fail.open) return std::unexpected(DeviceKeysFailure::Failed);
    return real_.open_device_secret(tag, sealed);
}

// Deleting has no switch and no result: it goes through even while the other calls are made to
// fail.
void FakeDeviceKeys::delete_enclave_key(std::span<const std::uint8_t> tag) {
    real_.delete_enclave_key(tag);
}

std::expected<KeyTag, EnclaveFailure> FakeEnclaveKeys::create_enclave_key() {
    // FakeDeviceKeys reports one fixed kind; here it is read from failure_kind at the time of the
    // call, so a test can play a cancelled check or a lockout.
    if (fail.create) return std::unexpected(failure_kind);
    return real_.create_enclave_key();
}

std::expected<Bytes, EnclaveFailure> FakeEnclaveKeys::seal_with_enclave(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) {
    if (fail.seal) return std::unexpected(failure_kind);
    return real_.seal_with_enclave(tag, plaintext);
}

std::expected<vault::SecretBytes, EnclaveFailure> FakeEnclaveKeys::open_with_enclave(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed, std::string_view reason) {
    if (fail.open) return std::unexpected(failure_kind);
    return real_.open_with_enclave(tag, sealed, reason);
}

void FakeEnclaveKeys::delete_enclave_key(std::span<const std::uint8_t> tag) {
    real_.delete_enclave_key(tag);
}

}  // namespace kestrava::platform
