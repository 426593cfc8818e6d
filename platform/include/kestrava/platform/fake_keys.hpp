// Test doubles of the two key providers: real sealing over keys kept in memory, a scripted
// biometry state and presence answer, and switches that make single steps fail.
#pragma once

#include <memory>

#include "kestrava/platform/stored_keys.hpp"

namespace kestrava::platform {

// Lets tests run the stored-key providers without a real key store or a person at the device. Both
// key fakes own a MemoryKeyStore and a real provider built on it; the enclave one also hands that
// provider a FakePresence. Tests steer them through public fields, set before the call they should
// affect, and count the remaining keys with live_keys.
class FakePresence final : public UserPresence {
  public:
    std::optional<Bytes> state = Bytes{1, 2, 3, 4};
    PresenceAnswer answer = PresenceAnswer::Present;
    std::optional<Bytes> biometry_state() override { return state; }
    PresenceAnswer confirm_presence(std::string_view) override { return answer; }
};

// All switches start off. Deleting a key has no switch here.
struct FakeFailures {
    bool create = false;
    bool seal = false;
    bool open = false;
};

class FakeDeviceKeys final : public DeviceKeys {
  public:
    MemoryKeyStore store;
    FakeFailures fail;

    std::expected<KeyTag, DeviceKeysFailure> create_device_key() override;
    std::expected<Bytes, DeviceKeysFailure> seal_device_secret(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) override;
    std::expected<vault::SecretBytes, DeviceKeysFailure> open_device_secret(
        std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed) override;
    void delete_enclave_key(std::span<const std::uint8_t> tag) override;
    // Keys that exist now.
    std::size_t live_keys() const { return store.size(); }

  private:
    // Has to stay declared after store, since members are constructed in declaration order and
    // this one is built from it.
    StoredDeviceKeys real_{store};
};

class FakeEnclaveKeys final : public EnclaveKeys {
  public:
    MemoryKeyStore store;
    FakePresence presence;
    FakeFailures fail;
    // The failure kind that `create`/`seal`/`open` report when switched to fail.
    EnclaveFailure failure_kind = EnclaveFailure::Failed;

    // Answers from the same presence object that real_ is built with, so a test changes the state
    // in one place.
    std::optional<Bytes> biometry_state() override { return presence.biometry_state(); }
    std::expected<KeyTag, EnclaveFailure> create_enclave_key() override;
    std::expected<Bytes, EnclaveFailure> seal_with_enclave(std::span<const std::uint8_t> tag,
                                                           std::span<const std::uint8_t> plaintext) override;
    std::expected<vault::SecretBytes, EnclaveFailure> open_with_enclave(std::span<const std::uint8_t> tag,
                                                                        std::span<const std::uint8_t> sealed,
                                                                        std::string_view reason) override;
    void delete_enclave_key(std::span<const std::uint8_t> tag) override;
    std::size_t live_keys() const { return store.size(); }

  private:
    // Needs both store and presence constructed first, so it is declared after them.
    StoredEnclaveKeys real_{store, presence};
};

}  // namespace kestrava::platform
