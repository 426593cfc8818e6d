// The device secrets in device.json (the account key, the device key and the recovery code,
// each sealed to a device key) and the quick-unlock enrolment in quick-unlock.json (the
// account-unlock key sealed to a quick-unlock key). Both files go through the private-file
// writer; every save uses a fresh key and deletes the previous one only once the new file is
// in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kestrava/platform/key_providers.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::account {

enum class SecretsError : std::uint8_t {
    // A key step or the file write failed (written to standard error by the layer that saw
    // it); the previous file and its key are still in place.
    Failed,
};
std::string_view secrets_error_message(SecretsError error);

// device.json; binary values are standard padded base64 texts, kept as read.
struct Stored {
    std::string key;
    std::string sealedSecretKey;
    std::string sealedDeviceKey;
    std::optional<std::string> sealedRecoveryCode;
    friend bool operator==(const Stored&, const Stored&) = default;
};

// quick-unlock.json.
struct Enrollment {
    std::string key;
    std::string sealedUnlockKey;
    std::string enrolled;
    std::uint64_t passwordConfirmedAt = 0;
    friend bool operator==(const Enrollment&, const Enrollment&) = default;
};

struct DeviceSecretsStore {
    std::filesystem::path path;  // device.json in the data folder
    platform::DeviceEnclaveKeys* keys = nullptr;
};

struct QuickUnlockStore {
    std::filesystem::path path;  // quick-unlock.json in the data folder
    platform::EnclaveKeys* keys = nullptr;
    std::uint64_t password_period = 0;  // seconds, from the setting passwordEvery
};

// Exact compact bytes of the two records, and their strict readers (none when invalid).
std::string serialize_stored(const Stored& stored);
std::optional<Stored> parse_stored(std::string_view text);
std::string serialize_enrollment(const Enrollment& enrollment);
std::optional<Enrollment> parse_enrollment(std::string_view text);

// Seals the secrets to a fresh device key and writes device.json. `recovery_text` is the
// recovery code's "R1" text (made by the vault's secret-key formatting); it is wiped here as
// soon as it is sealed. Blocking; any thread.
[[nodiscard]] std::expected<void, SecretsError> save_device_secrets(
    const DeviceSecretsStore& store, std::span<const std::uint8_t, 16> account_key,
    std::span<const std::uint8_t, 32> device_key, std::optional<vault::SecretString> recovery_text);
// None when the file is missing, unreadable or invalid.
std::optional<Stored> read_device_secrets(const DeviceSecretsStore& store);
// Whether device.json is there but cannot serve this computer: not a plain file of a bounded
// size, not a record, a value that does not decode, or one of the two sealed keys not opening
// (or opening to the wrong length) while the other opens with the same key. When neither opens
// the keyring is what failed, and the file is not blamed. Blocking (asks the keyring); any
// thread; meant for a failure path only.
bool device_file_damaged(const DeviceSecretsStore& store);
// Deletes the key named in the file, then the file.
void remove_device_secrets(const DeviceSecretsStore& store);

// Enrols quick unlock with `confirmed_at` as the password confirmation. Failed also when no
// biometry state exists or the file cannot be written.
[[nodiscard]] std::expected<void, platform::EnclaveFailure> save_quick_unlock(
    const QuickUnlockStore& store, std::span<const std::uint8_t, 32> unlock_key,
    std::chrono::system_clock::time_point confirmed_at);
std::optional<Enrollment> read_quick_unlock(const QuickUnlockStore& store);
[[nodiscard]] std::expected<void, std::error_code> write_quick_unlock(const std::filesystem::path& path,
                                                                      const Enrollment& enrollment);
void remove_quick_unlock(const QuickUnlockStore& store);

}  // namespace kestrava::account
