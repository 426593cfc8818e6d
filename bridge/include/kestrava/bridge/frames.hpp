// Frames of the bridge socket: a 4-byte length in this machine's byte order, then one compact
// JSON object. The reader is strict (a listed member repeated or of the wrong type, an unknown
// tag or trailing bytes refuse the frame); base64 members stay text until they are acted on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

using vault::SecretBytes;
using vault::SecretString;

// The largest payload in either direction, itself allowed.
inline constexpr std::uint32_t kMaxFrame = 1'048'576;
inline constexpr std::string_view kTooLarge = "message is too large";

// What the extension sends.
struct PairStart {
    SecretString commitment;
    SecretString client;
};
struct PairReveal {
    SecretString public_key;
    SecretString nonce;
};
struct Hello {
    SecretString pairing;
    SecretString nonce;
    bool notices = false;
};
struct Sealed {
    SecretString data;
};
using ExtensionFrame = std::variant<PairStart, PairReveal, Hello, Sealed>;

// One payload as an extension frame; none when it does not read.
[[nodiscard]] std::optional<ExtensionFrame> parse_extension_frame(std::string_view payload);

// What the application writes.
struct PairReply {
    std::vector<std::uint8_t> public_key;
    std::vector<std::uint8_t> nonce;
};
struct PairDone {
    std::string pairing;
    std::vector<std::uint8_t> proof;
};
struct PairRejected {};
struct HelloReply {
    std::vector<std::uint8_t> nonce;
};
struct UnknownPairing {};
struct SealedReply {
    SecretBytes data;
};
struct AppUnavailable {};
using ReplyFrame =
    std::variant<PairReply, PairDone, PairRejected, HelloReply, UnknownPairing, SealedReply, AppUnavailable>;

// The compact JSON payload of a reply frame, members in their fixed order.
[[nodiscard]] SecretString reply_frame_json(const ReplyFrame& frame);

// Standard padded base64, decoded strictly; none on any deviation.
[[nodiscard]] std::optional<SecretBytes> decode_base64(std::string_view text);

enum class ReadEnd {
    // The peer closed before the first length byte.
    Orderly,
    // A receive failed (its time-out included), or the stream ended inside a frame.
    Broken,
    // The length was above kMaxFrame.
    TooLarge,
};

// Receives exactly `into.size()` bytes; interrupted receives are retried. False on an error
// or when the peer closes first.
[[nodiscard]] bool recv_exact(int socket, std::span<std::uint8_t> into);

// One frame's payload from the socket, in a zeroing buffer of exactly its length.
[[nodiscard]] std::expected<SecretBytes, ReadEnd> read_socket_frame(int socket);

// Writes the length and the payload completely (short writes continue, interruptions are
// retried). False on a failure, a zero-byte write or a payload above kMaxFrame.
[[nodiscard]] bool write_socket_frame(int socket, std::string_view payload);

}  // namespace kestrava::bridge
