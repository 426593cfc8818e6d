// The security report: leaked, reused and weak passwords of logins and expiries of cards and API
// keys, each alert with the basis it was computed from so that an ignored alert returns when
// that value changes. Passwords are only ever compared by keyed fingerprints.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/security/security_state.hpp"

namespace kestrava::vault {

inline constexpr std::int64_t kExpiringSoonWindow = 30 * kMillisPerDay;

// HMAC-SHA-256 under the salt text's bytes of "kestrava/password-fingerprint/v1" and the
// password; the first 16 bytes in lower-case hex, in a zeroing buffer.
[[nodiscard]] SecretString password_fingerprint(std::string_view key, std::string_view password);

// password_fingerprint under one key for many passwords: the keyed state is made once, so each
// password costs only its own hashing. Wipes that state when it goes. Any thread may call a
// const one at a time or together.
class PasswordFingerprinter {
  public:
    explicit PasswordFingerprinter(std::string_view key);
    PasswordFingerprinter(const PasswordFingerprinter&) = delete;
    PasswordFingerprinter& operator=(const PasswordFingerprinter&) = delete;
    ~PasswordFingerprinter();
    [[nodiscard]] SecretString operator()(std::string_view password) const;

  private:
    // libsodium's HMAC-SHA-256 state after the key and the label, kept opaque here.
    alignas(8) std::array<unsigned char, 208> keyed_{};
};

// Hashes item ids under a key drawn once per process: ids chosen by others cannot crowd one
// bucket, and every index hashes alike (so two compare).
struct ReuseItemHash {
    std::size_t operator()(const ItemId& id) const noexcept;
};

// A fingerprint as the reuse index keeps it: password_fingerprint's 16 bytes rather than its 32
// characters of text in a buffer of their own (the index holds one or two per login, for as long
// as the vault is open). Made from a fingerprint's text, so that the index is looked up by one;
// any other text is hashed to 16 bytes, so that texts that differ still differ. Wiped when it
// goes.
struct FingerprintKey {
    std::array<std::uint8_t, 16> bytes{};

    FingerprintKey() = default;
    FingerprintKey(const SecretString& fingerprint);  // NOLINT: looked up by a fingerprint's text
    FingerprintKey(const FingerprintKey&) = default;
    FingerprintKey& operator=(const FingerprintKey&) = default;
    ~FingerprintKey();
    friend bool operator==(const FingerprintKey&, const FingerprintKey&) = default;
};

// The fingerprints are a keyed hash already: their first bytes are spread as well as any hash's.
struct FingerprintKeyHash {
    std::size_t operator()(const FingerprintKey& key) const noexcept {
        std::size_t h = 0;
        std::memcpy(&h, key.bytes.data(), sizeof h);
        return h;
    }
};

// Fingerprints in zeroing buffers, wiped with the index.
struct ReuseIndex {
    std::unordered_map<FingerprintKey, std::uint64_t, FingerprintKeyHash, std::equal_to<FingerprintKey>,
                       ZeroingAllocator<std::pair<const FingerprintKey, std::uint64_t>>>
        by_fingerprint;
    // item -> fingerprint
    std::unordered_map<ItemId, FingerprintKey, ReuseItemHash, std::equal_to<ItemId>,
                       ZeroingAllocator<std::pair<const ItemId, FingerprintKey>>>
        by_item;
};

struct SecurityFinding {
    std::optional<std::int64_t> expires_at;
    std::uint64_t reuse_count = 0;
    std::uint32_t breach_count = 0;
    AlertKind kind = AlertKind::Breached;
    SecretString basis;  // a fingerprint for the password kinds
};

struct SecurityAlert {
    std::optional<std::int64_t> expires_at;
    std::uint64_t reuse_count = 0;
    std::uint32_t breach_count = 0;
    AlertKind kind = AlertKind::Breached;
    ItemId item_id;
    bool dismissed = false;
};

[[nodiscard]] ReuseIndex count_password_reuse(std::string_view salt, std::span<const SecurityItemView> items);
// The same over fingerprints made beforehand: fingerprints[i] is items[i]'s under the salt, and
// is not read for an item that is not a login with a password. The spans have one length.
[[nodiscard]] ReuseIndex count_password_reuse(std::span<const SecurityItemView> items,
                                              std::span<const SecretString> fingerprints);

// The item's findings, breached, reused and weak for a login, at most one expiry finding for a
// card or key. `now` is milliseconds since 1970.
[[nodiscard]] std::vector<SecurityFinding> check_item_security(const SecurityState& state,
                                                               const SecurityItemView& item,
                                                               const ReuseIndex& index, std::int64_t now);
// The same with a login's fingerprint under state.salt made beforehand.
[[nodiscard]] std::vector<SecurityFinding> check_item_security(const SecurityState& state,
                                                               const SecurityItemView& item,
                                                               const SecretString& fingerprint,
                                                               const ReuseIndex& index, std::int64_t now);

// The report entries, pulled one at a time; only the current item's findings are held. The
// items, state and index must outlive the sequence.
class SecurityAlerts {
  public:
    SecurityAlerts(std::span<const SecurityItemView> items, const SecurityState& state,
                   const ReuseIndex& index, std::int64_t now);
    [[nodiscard]] std::optional<SecurityAlert> next();

  private:
    std::span<const SecurityItemView> items_;
    const SecurityState& state_;
    const ReuseIndex& index_;
    std::int64_t now_;
    std::size_t item_ = 0;
    std::vector<SecurityFinding> findings_;
    std::size_t finding_ = 0;
};

[[nodiscard]] SecurityAlerts security_alerts(std::span<const SecurityItemView> items,
                                             const SecurityState& state, const ReuseIndex& index,
                                             std::int64_t now);

// Items with at least one alert that is not ignored.
[[nodiscard]] std::size_t count_distinct_items(std::span<const SecurityAlert> alerts);

// Records that the user ignores the first `kind` finding of `item`, computed against
// `live_items` under the record's (possibly new) salt. Returns false, leaving the object as it
// was, when the item shows no such alert; otherwise the object is to be stored.
[[nodiscard]] bool record_dismissal(SecurityObject& object, const SecurityItemView& item,
                                    std::span<const SecurityItemView> live_items, AlertKind kind,
                                    std::int64_t now);

// Shows again every ignored `kind` alert of the item, whatever its basis.
void withdraw_dismissal(SecurityObject& object, std::string_view item_id, AlertKind kind);

}  // namespace kestrava::vault
