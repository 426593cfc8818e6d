// Access lists and 409 conflict bodies: the strict answer reader, the value reader (repeated
// keys folded to their last value) and the judging of an item write's 409.
#include "kestrava/sync/client/access_list.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/vault/json/json_reader.hpp"

using namespace kestrava::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto strict = decode_record<AccessListJson>(body);
    const auto strict_conflict = decode_record<ConflictJson>(body);
    AnyJson value;
    if (auto root = kestrava::vault::parse_json(body, value.tree, wire::kRecordDepth)) {
        value.root = *root;
        // What the strict reader takes, the value reader takes alike.
        const auto folded = decode_value<AccessListJson>(value);
        if (strict && !(folded && *folded == *strict)) std::abort();
        const auto folded_conflict = decode_value<ConflictJson>(value);
        if (strict_conflict && !(folded_conflict && *folded_conflict == *strict_conflict)) std::abort();
        (void)holds_entries(value);
    }
    Exchange conflict;
    conflict.status = 409;
    conflict.body = std::string(body);
    (void)judge_item_write(std::move(conflict));
    return 0;
}
