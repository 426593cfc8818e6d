// Protocol Buffers wire-format walker.
#include "kestrava/vault/protobuf/protobuf_fields.hpp"

namespace kestrava::vault {
namespace {

// Takes seven bits per byte, lowest group first, and moves the cursor past each byte it reads. The
// bytes AC 02 give 0x2C | 2 << 7 = 300. Input that ends early, or a tenth byte with its high bit
// still set, gives nullopt with those bytes already consumed.
std::optional<std::uint64_t> read_varint(ProtobufCursor& c) noexcept {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (c.rest.empty()) return std::nullopt;
        const std::uint8_t b = c.rest.front();
        c.rest = c.rest.subspan(1);
        const unsigned shift = 7u * static_cast<unsigned>(i);
        if (shift < 64) value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace

// A nullopt stands for the end of input and for malformed input alike.
std::optional<ProtobufField> next_protobuf_field(ProtobufCursor& c) noexcept {
    for (;;) {
        if (c.rest.empty()) return std::nullopt;
        const auto key = read_varint(c);
        if (!key) return std::nullopt;
        // Key 0x12 is field 2 with wire type 2.
        const std::uint64_t number = *key >> 3;
        switch (*key & 7) {
            case 0: {
                if (c.rest.empty()) return std::nullopt;
                const auto v = read_varint(c);
                if (!v) return std::nullopt;
                return ProtobufField{number, *v};
            }
            case 2: {
                const auto len = read_varint(c);
                // Compared in 64 bits before the casts below, so narrowing cannot turn a huge
                // length into one that fits.
                if (!len || *len > c.rest.size()) return std::nullopt;
                const auto bytes = c.rest.first(static_cast<std::size_t>(*len));
                c.rest = c.rest.subspan(static_cast<std::size_t>(*len));
                return ProtobufField{number, bytes};
            }
            case 1:
                if (c.rest.size() < 8) return std::nullopt;
                c.rest = c.rest.subspan(8);
                continue;
            case 5:
                if (c.rest.size() < 4) return std::nullopt;
                c.rest = c.rest.subspan(4);
                continue;
            default:
                // Emptying the cursor makes later calls end too, instead of resuming inside a
                // value of unknown length.
                c.rest = {};
                return std::nullopt;
        }
    }
}

}  // namespace kestrava::vault
