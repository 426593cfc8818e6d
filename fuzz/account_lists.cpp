// Feeds arbitrary bytes to the readers of the spaces and devices answers: none may crash,
// reading twice gives the same record, and a read list converts without crashing.
#include "kestrava/sync/client/account_lists.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::sync;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto spaces = decode_record<SpaceListJson>(text);
    auto again = decode_record<SpaceListJson>(text);
    if (spaces.has_value() != again.has_value() || (spaces && !(*spaces == *again))) std::abort();
    if (spaces) {
        auto turned = spaces_from_answer(*spaces);
        if (turned && turned->size() != spaces->spaces.size()) std::abort();
    }
    auto devices = decode_record<DevicesJson>(text);
    auto devices_again = decode_record<DevicesJson>(text);
    if (devices.has_value() != devices_again.has_value() || (devices && !(*devices == *devices_again)))
        std::abort();
    (void)form_urlencode(text);
    return 0;
}
