// The bridge's readers over any bytes: the frame reader (what the extension sends), the
// request envelope inside an opened sealed frame, and the paired-extensions file. Each either
// refuses or gives a value that holds together; a sealed payload opens to what was sealed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/bridge/channel.hpp"
#include "kestrava/bridge/frames.hpp"
#include "kestrava/bridge/pairings.hpp"
#include "kestrava/bridge/requests.hpp"

using namespace kestrava::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto frame = parse_extension_frame(text)) {
        if (auto* sealed = std::get_if<Sealed>(&*frame)) {
            if (auto bytes = decode_base64(sealed->data.view())) {
                // Strict base64 gives back exactly the text it was read from.
                SealedReply reply;
                reply.data = std::move(*bytes);
                const auto json = reply_frame_json(reply);
                if (json.view().find(sealed->data.view()) == std::string_view::npos) std::abort();
            }
        }
    }
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto head = read_call_head(bytes)) {
        if (head->kind >= kRequestKinds.size()) std::abort();
    }
    SessionKeys keys;
    auto sealed = seal_next(keys, bytes);
    if (!sealed) std::abort();
    auto opened = open_next(keys, *sealed);
    if (!opened || opened->size() != size || !std::equal(opened->begin(), opened->end(), data)) std::abort();
    if (auto pairings = parse_pairings(text)) {
        auto again = parse_pairings(serialise_pairings(*pairings).view());
        if (!again || again->size() != pairings->size()) std::abort();
    }
    return 0;
}
