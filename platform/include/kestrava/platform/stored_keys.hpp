// The Linux key providers: P-256 keys kept in a key store (the Secret Service in the
// application), sealing and opening done here with ECIES. Quick-unlock keys are bound to the
// biometry state at their making and used only after a user-presence check.
#pragma once

#include <string_view>

#include "kestrava/platform/key_providers.hpp"
#include "kestrava/platform/key_store.hpp"

namespace kestrava::platform {

enum class PresenceAnswer { Present, Cancelled, LockedOut, Failed };

class UserPresence {
  public:
    virtual ~UserPresence() = default;
    // Digest of the enrolled fingers, or none when quick unlock cannot be offered.
    [[nodiscard]] virtual std::optional<Bytes> biometry_state() = 0;
    // Asks the user to prove presence; blocks until they answer.
    [[nodiscard]] virtual PresenceAnswer confirm_presence(std::string_view reason) = 0;
};

// Presence through polkit (action "com.tormavelink.kestrava.quick-unlock") and the biometry
// state from fprintd's enrolled fingers over the system bus. The state is none when fprintd,
// polkit or the action is missing, or when no finger is enrolled.
class PolkitFprintdPresence final : public UserPresence {
  public:
    std::optional<Bytes> biometry_state() override;
    PresenceAnswer confirm_presence(std::string_view reason) override;
};

inline constexpr const char* kQuickUnlockAction = "com.tormavelink.kestrava.quick-unlock";

class StoredDeviceKeys final : public DeviceKeys {
  public:
    explicit StoredDeviceKeys(KeyStore& store) : store_(store) {}
    std::expected<KeyTag, DeviceKeysFailure> create_device_key() override;
    std::expected<Bytes, DeviceKeysFailure> seal_device_secret(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) override;
    std::expected<vault::SecretBytes, DeviceKeysFailure> open_device_secret(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed) override;
    void delete_enclave_key(std::span<const std::uint8_t> tag) override;

  private:
    KeyStore& store_;
};

class StoredEnclaveKeys final : public EnclaveKeys {
  public:
    StoredEnclaveKeys(KeyStore& store, UserPresence& presence) : store_(store), presence_(presence) {}
    std::optional<Bytes> biometry_state() override { return presence_.biometry_state(); }
    std::expected<KeyTag, EnclaveFailure> create_enclave_key() override;
    std::expected<Bytes, EnclaveFailure> seal_with_enclave(std::span<const std::uint8_t> tag,
                                                           std::span<const std::uint8_t> plaintext) override;
    std::expected<vault::SecretBytes, EnclaveFailure> open_with_enclave(std::span<const std::uint8_t> tag,
                                                                        std::span<const std::uint8_t> sealed,
                                                                        std::string_view reason) override;
    void delete_enclave_key(std::span<const std::uint8_t> tag) override;

  private:
    KeyStore& store_;
    UserPresence& presence_;
};

}  // namespace kestrava::platform
