// Walks arbitrary bytes as a Protocol Buffers message; every slice must lie inside the input
// and the walk must end.
#include "kestrava/vault/protobuf/protobuf_fields.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestrava::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ProtobufCursor cursor{std::span<const std::uint8_t>(data, size)};
    std::size_t last = size + 1;
    while (auto field = next_protobuf_field(cursor)) {
        if (cursor.rest.size() >= last) std::abort();  // every field consumes bytes
        last = cursor.rest.size();
        if (auto* bytes = std::get_if<std::span<const std::uint8_t>>(&field->value)) {
            if (bytes->data() < data || bytes->data() + bytes->size() > data + size) std::abort();
            volatile std::uint8_t sink = 0;
            for (auto b : *bytes) sink = static_cast<std::uint8_t>(sink ^ b);
        }
    }
    if (cursor.rest.data() &&
        (cursor.rest.data() < data || cursor.rest.data() + cursor.rest.size() > data + size))
        std::abort();
    return 0;
}
