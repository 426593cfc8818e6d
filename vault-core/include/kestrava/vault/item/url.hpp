// The part of a WHATWG URL that site matching needs: scheme, host and port of an absolute
// URL, with the standard's host rules (IDNA by UTS #46, IPv4 shorthand, IPv6).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

enum class UrlHostKind : std::uint8_t {
    None,    // no host (an opaque path such as mailto:...)
    Domain,  // an ASCII (punycode) lower-case domain name
    Ipv4,
    Ipv6,
    Opaque,  // the host of a non-special scheme, kept as written
};

struct Url {
    std::string scheme;  // lower case, without ":"
    UrlHostKind host_kind = UrlHostKind::None;
    SecretString host;                  // serialised host; IPv6 in brackets; a site of the vault
    std::array<std::uint8_t, 16> ip{};  // address bytes for Ipv4 (first 4) and Ipv6
    std::optional<std::uint16_t> port;  // absent when none or the scheme's default
    std::optional<SecretString> query;  // after "?" and before "#", as written; may hold a secret

    // The origin as the URL standard serialises it ("https://host[:port]"); empty for
    // schemes without a tuple origin. It names the site, so it comes in a wiping buffer.
    [[nodiscard]] SecretString origin() const;
};

// Parses an absolute URL; none when the text is not one (no base URL is used). Every working
// copy of the text is wiped.
[[nodiscard]] std::optional<Url> parse_url(std::string_view text);
// The same for "https://" followed by `rest` (a site stored without its scheme).
[[nodiscard]] std::optional<Url> parse_url_with_https(std::string_view rest);

// Default port of a special scheme; none for other schemes.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace kestrava::vault
