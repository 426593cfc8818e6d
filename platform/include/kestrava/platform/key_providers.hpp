// The two key providers that keep this device's secrets sealed: `EnclaveKeys` for quick
// unlock (each use after a user-presence check) and `DeviceKeys` for the device secrets
// (no prompt). A key is named by its tag, "keychain:" and 32 lower-case hex digits; the
// callers keep the tags and the sealed bytes in their own files. Providers hold no state of
// their own and may be called from any thread; every call blocks until the system answers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::platform {

using KeyTag = std::vector<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kKeyTagPrefix = "keychain:";
inline constexpr std::size_t kKeyTagSize = 41;

enum class EnclaveFailure : std::uint8_t {
    // The user or the system cancelled the presence check; show nothing, let them retry.
    Cancelled = 0,
    // Too many failed attempts; the caller falls back to the master password.
    LockedOut = 1,
    // Anything else (already written to standard error where there was something to say).
    Failed = 2,
};

enum class DeviceKeysFailure : std::uint8_t {
    // The device keys failed, whatever the cause; callers turn it into their own error.
    Failed,
};

std::string_view enclave_failure_message(EnclaveFailure failure);
std::string_view device_keys_failure_message(DeviceKeysFailure failure);

// A fresh tag from 16 random bytes with the version-4 UUID bits set.
KeyTag make_key_tag();
// Whether the bytes have the form of a tag (prefix and at least nine bytes).
bool looks_like_key_tag(std::span<const std::uint8_t> tag);

class EnclaveKeys {
  public:
    virtual ~EnclaveKeys() = default;
    // The current biometry state (opaque bytes that change with the enrolled fingers), or
    // none when quick unlock cannot be offered on this system.
    [[nodiscard]] virtual std::optional<Bytes> biometry_state() = 0;
    // Makes a key bound to the current biometry state and returns its tag.
    [[nodiscard]] virtual std::expected<KeyTag, EnclaveFailure> create_enclave_key() = 0;
    [[nodiscard]] virtual std::expected<Bytes, EnclaveFailure> seal_with_enclave(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) = 0;
    // Asks for the user's presence with `reason` first.
    [[nodiscard]] virtual std::expected<vault::SecretBytes, EnclaveFailure> open_with_enclave(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed, std::string_view reason) = 0;
    // A missing key is no error; other failures are written to standard error.
    virtual void delete_enclave_key(std::span<const std::uint8_t> tag) = 0;
};

class DeviceKeys {
  public:
    virtual ~DeviceKeys() = default;
    [[nodiscard]] virtual std::expected<KeyTag, DeviceKeysFailure> create_device_key() = 0;
    [[nodiscard]] virtual std::expected<Bytes, DeviceKeysFailure> seal_device_secret(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) = 0;
    [[nodiscard]] virtual std::expected<vault::SecretBytes, DeviceKeysFailure> open_device_secret(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed) = 0;
    virtual void delete_enclave_key(std::span<const std::uint8_t> tag) = 0;
};

// The name the application core's callers use for the device-key provider.
using DeviceEnclaveKeys = DeviceKeys;

}  // namespace kestrava::platform
