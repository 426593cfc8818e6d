// The native host's frame reader and start-request matcher over any bytes, handed out in
// pieces of a size the first byte picks: every frame read is a slice of the input with its own
// length in front, the reader never runs past the input, and a matched start request is the
// message with white space removed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrava/native_host/frames.hpp"

using namespace kestrava::native_host;

namespace {

class PieceSource final : public ByteSource {
  public:
    PieceSource(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    ssize_t read_some(std::span<std::uint8_t> into) override {
        const std::size_t n = std::min({into.size(), piece_, size_ - at_});
        std::memcpy(into.data(), data_ + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    std::size_t at() const { return at_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    PieceSource source(data + 1, size - 1, 1 + data[0] % 16);
    std::size_t frame_start = 0;
    for (;;) {
        auto frame = read_frame(source);
        if (!frame || !*frame) break;
        const auto& payload = **frame;
        if (payload.size() > kMaxFrame || source.at() != frame_start + 4 + payload.size()) std::abort();
        const auto header = frame_header(static_cast<std::uint32_t>(payload.size()));
        if (std::memcmp(header.data(), data + 1 + frame_start, 4) != 0) std::abort();
        if (!payload.empty() && std::memcmp(payload.data(), data + 1 + frame_start + 4, payload.size()) != 0)
            std::abort();
        if (is_start_app(payload)) {
            std::string kept;
            for (std::uint8_t c : payload) {
                if (std::strchr(" \t\n\f\r", c) == nullptr || c == 0) kept.push_back(static_cast<char>(c));
            }
            if (kept != kStartApp) std::abort();
        }
        frame_start = source.at();
    }
    return 0;
}
