// Field-by-field reader of the Protocol Buffers wire format for authenticator migration
// payloads: no schema, no copies; fixed-width fields are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace kestrava::vault {

// Read position in a caller-owned byte string; the reader advances it.
struct ProtobufCursor {
    std::span<const std::uint8_t> rest;
};

struct ProtobufField {
    std::uint64_t number = 0;
    // Wire type 0 gives the integer, wire type 2 a slice borrowed from the cursor's bytes.
    std::variant<std::uint64_t, std::span<const std::uint8_t>> value;
};

// The next varint or length-delimited field, or none at the end of the message or where the
// bytes cannot be read further (the caller stops at the first none). A group marker or an
// unknown wire type empties the cursor.
[[nodiscard]] std::optional<ProtobufField> next_protobuf_field(ProtobufCursor& cursor) noexcept;

}  // namespace kestrava::vault
