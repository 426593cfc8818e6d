// Feeds arbitrary bytes to the stored-item reader; whatever reads must write and read back
// to the same item.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/vault/item/item_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::vault;
    auto item = read_item_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!item) return 0;
    auto text = write_item_json(*item);
    if (!text) std::abort();
    auto back = read_item_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!back || !(*back == *item)) std::abort();
    auto again = write_item_json(*back);
    if (!again || *again != *text) std::abort();
    return 0;
}
