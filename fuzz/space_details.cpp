// Feeds arbitrary bytes to the readers of a space's details and of a circle's listed items: none
// may crash, reading twice gives the same record, and a read group converts without gaining members.
#include "kestrava/sync/spaces/space_details.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::sync;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto details = decode_record<SpaceDetailJson>(text);
    auto again = decode_record<SpaceDetailJson>(text);
    if (details.has_value() != again.has_value() || (details && !(*details == *again))) std::abort();
    if (details) {
        for (const auto& g : details->groups)
            if (convert_group_detail(g).members.size() > g.members.size()) std::abort();
    }
    auto listed = decode_record<ListedItemsJson>(text);
    auto listed_again = decode_record<ListedItemsJson>(text);
    if (listed.has_value() != listed_again.has_value() || (listed && !(*listed == *listed_again)))
        std::abort();
    return 0;
}
