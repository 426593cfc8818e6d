// Native-messaging frames: a 4-byte length in this machine's byte order, then that many bytes.
// The host copies frames without reading them, except while it waits for a start request.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrava::native_host {

// The largest payload, itself allowed.
inline constexpr std::uint32_t kMaxFrame = 1'048'576;

inline constexpr std::string_view kAppUnavailable = R"({"type":"app_unavailable"})";
inline constexpr std::string_view kStartApp = R"({"type":"start_app"})";
inline constexpr std::string_view kAppStarting = R"({"type":"app_starting"})";

enum class FrameError {
    // The source failed; the direction ends.
    ReadFailed,
    // The source ended inside a frame's length or payload; the direction ends.
    CutShort,
    // A length above kMaxFrame ("message is too large"); the direction ends.
    TooLarge,
};
[[nodiscard]] std::string_view frame_error_message(FrameError error);

// Where frames are read from: an open descriptor, or bytes in memory in tests and fuzzing.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Some bytes into `into` (> 0), 0 at the end, -1 on a failure. Interruptions are retried.
    virtual ssize_t read_some(std::span<std::uint8_t> into) = 0;
};

// Reads a descriptor through a buffer; does not own the descriptor.
class FdSource final : public ByteSource {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    ssize_t read_some(std::span<std::uint8_t> into) override;

  private:
    int fd_;
    std::array<std::uint8_t, 65536> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// One frame's payload (possibly empty), or none at a clean end: the source ended before the
// first length byte. The payload buffer has exactly the frame's length.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, FrameError> read_frame(
    ByteSource& source);

// The 4 length bytes that go before `payload_size` bytes (at most kMaxFrame).
[[nodiscard]] std::array<std::uint8_t, 4> frame_header(std::uint32_t payload_size);

// Whether the payload is {"type":"start_app"} once every ASCII space, tab, line feed, form feed
// and carriage return is left out, wherever it stands.
[[nodiscard]] bool is_start_app(std::span<const std::uint8_t> payload);

// Writes every byte to the descriptor, retrying interruptions; false on a failure or a write
// of zero bytes.
[[nodiscard]] bool write_all(int fd, std::span<const std::uint8_t> bytes);

// Header and payload to the descriptor; false when any byte could not be written.
[[nodiscard]] bool write_frame(int fd, std::span<const std::uint8_t> payload);
[[nodiscard]] bool write_frame(int fd, std::string_view payload);

}  // namespace kestrava::native_host
