// The tag scanner over any text: it never fails, and every map it gives has lower-case names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "site_fetch/find_tags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* element : {"link", "meta"}) {
        for (const auto& tag : kestrava::site_fetch::find_tags(text, element)) {
            for (const auto& [name, value] : tag) {
                for (char c : name) {
                    if (c >= 'A' && c <= 'Z') std::abort();
                }
                if (name.empty()) std::abort();
            }
        }
    }
    (void)kestrava::site_fetch::decode_entities(text);
    return 0;
}
