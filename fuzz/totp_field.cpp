// Reads arbitrary text as a typed one-time-code entry; any record made must satisfy the
// record's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/vault/item/login_edits.hpp"

using namespace kestrava::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto r = parse_totp_field(text)) {
        if (r->secret.empty() || r->digits < kTotpMinDigits || r->digits > kTotpMaxDigits ||
            r->period < kTotpMinPeriod || r->period > kTotpMaxPeriod)
            std::abort();
    } else if (static_cast<int>(r.error()) > static_cast<int>(TotpError::Period)) {
        std::abort();
    }
    (void)parse_base32_secret(text);
    return 0;
}
