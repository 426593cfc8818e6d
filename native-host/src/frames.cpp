// Reading and writing native-messaging frames.
#include "kestrava/native_host/frames.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrava::native_host {
namespace {

// Fills `into` completely. The count read when the source ended or failed first, with the
// reason, else `into.size()`.
struct Filled {
    std::size_t count = 0;
    bool failed = false;
};

Filled fill(ByteSource& source, std::span<std::uint8_t> into) {
    Filled filled;
    // One read may return fewer bytes than asked for, so it goes on from the count reached until
    // the span is full.
    while (filled.count < into.size()) {
        const ssize_t n = source.read_some(into.subspan(filled.count));
        if (n < 0) {
            filled.failed = true;
            return filled;
        }
        // The end leaves failed unset, so read_frame can tell a source that ended from one that
        // broke by the count alone.
        if (n == 0) return filled;
        filled.count += static_cast<std::size_t>(n);
    }
    return filled;
}

}  // namespace

std::string_view frame_error_message(FrameError error) {
    switch (error) {
        case FrameError::ReadFailed:
            return "the frame could not be read";
        case FrameError::CutShort:
            return "the frame was cut short";
        case FrameError::TooLarge:
            return "message is too large";
    }
    return "the frame could not be read";
}

ssize_t FdSource::read_some(std::span<std::uint8_t> into) {
    if (into.empty()) return 0;
    // The descriptor is read only once the buffer is used up. One read may take in bytes of later
    // frames, so the same FdSource must serve the whole stream.
    if (start_ == end_) {
        ssize_t n = 0;
        do {
            n = ::read(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        // start_ and end_ are still equal here, so the next call tries the descriptor again.
        if (n <= 0) return n < 0 ? -1 : 0;
        start_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    // With 10 bytes buffered and 4 asked for, 4 are copied and 6 wait for the next call.
    const std::size_t count = std::min(into.size(), end_ - start_);
    std::memcpy(into.data(), buffer_.data() + start_, count);
    start_ += count;
    return static_cast<ssize_t>(count);
}

std::expected<std::optional<std::vector<std::uint8_t>>, FrameError> read_frame(ByteSource& source) {
    std::array<std::uint8_t, 4> header{};
    const Filled head = fill(source, header);
    if (head.failed) return std::unexpected(FrameError::ReadFailed);
    if (head.count == 0) return std::nullopt;
    if (head.count < header.size()) return std::unexpected(FrameError::CutShort);
    std::uint32_t length = 0;
    std::memcpy(&length, header.data(), sizeof length);
    // Checked before the payload is allocated, since four bytes could otherwise ask for almost 4
    // GiB.
    if (length > kMaxFrame) return std::unexpected(FrameError::TooLarge);

    std::vector<std::uint8_t> payload(length);
    // A length of zero reads nothing and gives an empty payload, which differs from the none of a
    // clean end.
    const Filled body = fill(source, payload);
    if (body.failed) return std::unexpected(FrameError::ReadFailed);
    if (body.count < payload.size()) return std::unexpected(FrameError::CutShort);
    return payload;
}

std::array<std::uint8_t, 4> frame_header(std::uint32_t payload_size) {
    std::array<std::uint8_t, 4> header{};
    std::memcpy(header.data(), &payload_size, sizeof payload_size);
    return header;
}

bool is_start_app(std::span<const std::uint8_t> payload) {
    std::size_t matched = 0;
    for (std::uint8_t c : payload) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
        // The size test comes first: it keeps the index in range and refuses anything but white
        // space after the full text.
        if (matched == kStartApp.size() || c != static_cast<std::uint8_t>(kStartApp[matched])) return false;
        ++matched;
    }
    // An empty payload or a mere beginning of the text ends with a smaller count and is refused.
    return matched == kStartApp.size();
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, as retrying it could loop forever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_frame(int fd, std::span<const std::uint8_t> payload) {
    const auto header = frame_header(static_cast<std::uint32_t>(payload.size()));
    // The payload is not tried if the header fails. After false, part of a frame may already be
    // written, so the stream may no longer stand at a frame boundary.
    return write_all(fd, header) && write_all(fd, payload);
}

bool write_frame(int fd, std::string_view payload) {
    return write_frame(fd, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

}  // namespace kestrava::native_host
