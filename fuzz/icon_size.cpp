// One token of a sizes attribute: any text gives a size or none, never more than the digits say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "site_fetch/parse_icon_size.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    const auto parsed = kestrava::site_fetch::parse_icon_size(token);
    if (parsed && token.find_first_of("xX") == std::string_view::npos) std::abort();
    return 0;
}
