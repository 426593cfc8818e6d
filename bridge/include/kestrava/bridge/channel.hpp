// The sealed channel of one session: AES-256-GCM under a key per direction, the nonce four
// zero bytes and the frame counter big-endian, the associated data fixed. Each direction takes
// exactly the next counter, so a replayed, dropped or reordered frame fails to open.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

inline constexpr std::string_view kFrameLabel = "kestrava/bridge/frame/v1";
// Counters stop one short of their largest value, so no nonce repeats under one key.
inline constexpr std::uint64_t kCounterLimit = std::numeric_limits<std::uint64_t>::max();

struct SessionKeys {
    vault::Key receive_key;
    std::uint64_t receive_counter = 0;
    vault::Key send_key;
    std::uint64_t send_counter = 0;
};

// The 12-byte nonce of a counter.
std::array<std::uint8_t, 12> frame_nonce(std::uint64_t counter) noexcept;

// Ciphertext and tag of `plaintext` under `key` with the nonce of `counter`; none when the
// plaintext is too long for the mode or the cipher fails.
[[nodiscard]] std::optional<vault::SecretBytes> seal_with(const vault::Key& key, std::uint64_t counter,
                                                          std::span<const std::uint8_t> plaintext);
// The plaintext of ciphertext and tag, or none on a short input or a wrong tag.
[[nodiscard]] std::optional<vault::SecretBytes> open_with(const vault::Key& key, std::uint64_t counter,
                                                          std::span<const std::uint8_t> sealed);

// Seals with the send key and advances the send counter; none (counter unchanged) at the limit.
[[nodiscard]] std::optional<vault::SecretBytes> seal_next(SessionKeys& keys,
                                                          std::span<const std::uint8_t> plaintext);
// Opens with the receive key and advances the receive counter; none (counter unchanged) when
// the frame does not open or the counter is at its limit.
[[nodiscard]] std::optional<vault::SecretBytes> open_next(SessionKeys& keys,
                                                          std::span<const std::uint8_t> sealed);

}  // namespace kestrava::bridge
