// Typed texts of the password tools: timestamps, phone numbers as typed and as stored. The first
// byte picks the region.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/phone/phone.hpp"
#include "kestrava/vault/strength/strength.hpp"

using namespace kestrava::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kRegions[] = {"US", "BR", "GB", "DE", "IN", "ZZ", "pt", ""};
    if (size == 0) return 0;
    const std::string_view region = kRegions[data[0] % std::size(kRegions)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)parse_timestamp(text);
    (void)format_phone_number(text, region);
    (void)format_phone_international(text, region);
    (void)rate_password(text);
    return 0;
}
