// Authenticator links read into one-time-code entries: a single "otpauth" link of type "totp",
// or an "otpauth-migration" link (a phone's export of many accounts) whose "data" parameter
// carries the accounts as a base64 Protocol Buffers payload. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/totp/totp_record.hpp"

namespace kestrava::vault {

// One account found in a link; the period is always 30 seconds for a migration account.
struct CodeLinkEntry {
    std::string issuer;   // may be empty
    std::string account;  // may be empty
    TotpRecord totp;
    friend bool operator==(const CodeLinkEntry&, const CodeLinkEntry&) = default;
};

// The accounts the link holds, in the order found. Never fails: a text that is not a URL, a
// foreign scheme, a single link that does not parse or a missing or undecodable "data" value
// gives an empty list; a damaged payload gives the accounts read before the damage. HOTP
// accounts, MD5 or other unknown settings and accounts without a secret are left out.
[[nodiscard]] std::vector<CodeLinkEntry> import_otpauth_migration(std::string_view text);

// The same reading, telling an unreadable link (not a URL, a foreign scheme, a single link that
// does not parse, a missing or undecodable "data" value: none) from a readable one that holds
// no usable account (an empty list).
[[nodiscard]] std::optional<std::vector<CodeLinkEntry>> read_code_link(std::string_view text);

}  // namespace kestrava::vault
