// Where the providers keep their private keys: a text secret per tag. The Linux store is the
// Secret Service (libsecret); the memory store is the test double.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::platform {

class KeyStore {
  public:
    virtual ~KeyStore() = default;
    // Failures carry the store's own error text.
    [[nodiscard]] virtual std::expected<void, std::string> store(std::string_view tag,
                                                                 const vault::SecretString& value) = 0;
    // None when no key has the tag.
    [[nodiscard]] virtual std::expected<std::optional<vault::SecretString>, std::string> lookup(
        std::string_view tag) = 0;
    // Removing a missing key succeeds.
    [[nodiscard]] virtual std::expected<void, std::string> remove(std::string_view tag) = 0;
};

// Keys in the user's Secret Service (default collection), labelled "Kestrava", found by
// the attribute "tag". Without a running Secret Service every call fails with libsecret's
// text and nothing is written anywhere else.
class SecretServiceKeyStore final : public KeyStore {
  public:
    std::expected<void, std::string> store(std::string_view tag, const vault::SecretString& value) override;
    std::expected<std::optional<vault::SecretString>, std::string> lookup(std::string_view tag) override;
    std::expected<void, std::string> remove(std::string_view tag) override;
};

// Test double: keys in memory, with a switch that makes every call fail.
class MemoryKeyStore final : public KeyStore {
  public:
    std::expected<void, std::string> store(std::string_view tag, const vault::SecretString& value) override;
    std::expected<std::optional<vault::SecretString>, std::string> lookup(std::string_view tag) override;
    std::expected<void, std::string> remove(std::string_view tag) override;

    std::size_t size() const;
    void set_unavailable(std::optional<std::string> error);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, vault::SecretString, std::less<>> keys_;
    std::optional<std::string> error_;
};

}  // namespace kestrava::platform
