// Reads arbitrary text as an authenticator link: every entry found must be a valid one-time-code
// record with valid UTF-8 names.
#include "kestrava/vault/transfer/code_links.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/vault/json/json_reader.hpp"

using namespace kestrava::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = import_otpauth_migration(text);
    // The reader that tells an unreadable link apart must agree with the importer.
    const auto read = read_code_link(text);
    if (read ? read->entries.size() != entries.size() : !entries.empty()) std::abort();
    if (read) {
        for (const auto& d : read->dropped)
            if (!json_utf8_valid(d.issuer) || !json_utf8_valid(d.account)) std::abort();
    }
    for (const auto& e : entries) {
        if (e.totp.secret.empty() || e.totp.digits < kTotpMinDigits || e.totp.digits > kTotpMaxDigits ||
            e.totp.period < kTotpMinPeriod || e.totp.period > kTotpMaxPeriod)
            std::abort();
        if (!json_utf8_valid(e.issuer) || !json_utf8_valid(e.account)) std::abort();
    }
    return 0;
}
