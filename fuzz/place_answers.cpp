// Feeds arbitrary bytes to the readers of the address-suggestion and address answers: none may
// crash, and reading twice gives the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/sync/client/places.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::sync;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto suggestions = decode_place_suggestions(text);
    auto again = decode_place_suggestions(text);
    if (suggestions.has_value() != again.has_value() || (suggestions && !(*suggestions == *again)))
        std::abort();
    auto address = decode_place_address(text);
    auto address_again = decode_place_address(text);
    if (address.has_value() != address_again.has_value() || (address && !(*address == *address_again)))
        std::abort();
    return 0;
}
