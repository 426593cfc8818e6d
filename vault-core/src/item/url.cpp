// Absolute URL parsing after the WHATWG URL Standard, reduced to scheme, host and port.
#include "kestrava/vault/item/url.hpp"

#include <arpa/inet.h>
#include <sodium.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "item/domain_names.hpp"
#include "support/ascii.hpp"

namespace kestrava::vault {
namespace {

// Splits an absolute URL into scheme, host, port and query, and brings the host to one canonical
// spelling so that equal sites compare equal. parse_url cleans the text, cuts it into views of one
// working copy and hands the host text to parse_host, which settles on an IPv6 address, an opaque
// host, an IPv4 address or a domain. Domains pass through domain_to_ascii, which calls the shared
// ICU converter only for names that are not already plain. A step that refuses its input makes the
// whole parse return nullopt. User info is dropped and does not reach the Url.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(char c) {
    return detail::hex_digit_value(c) >= 0;
}

// Expects a lower-case scheme, which is why parse_url lowers it first. For these schemes a
// backslash counts as a slash, an empty host is refused by parse_host, and the host is treated as
// a domain or IP address instead of being kept as written.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

SecretString percent_decode(std::string_view s) {
    SecretString out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An incomplete or malformed escape stays as it is: "%41" becomes "A", while "%4" and
        // "%zz" are copied unchanged. The text is decoded once only, so "%2541" ends as "%41".
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(detail::hex_digit_value(s[i + 1]) * 16 +
                                            detail::hex_digit_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The percent sign is left out on purpose of this list's two uses: opaque hosts may keep escapes,
// while is_forbidden_domain_char adds it for domains.
bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Applied after decoding and conversion, so a character that was hidden in an escape, or a percent
// sign left after decoding, is still refused.
bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

const UIDNA* uts46() {
    // Opened once, on first use, and kept for the life of the process. A failed open is remembered
    // as null, after which names that need the converter are refused while plain ASCII names still
    // parse. The nontransitional option keeps letters such as the German sharp s instead of
    // mapping them to "ss".
    static UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                   &status);
        return U_FAILURE(status) ? nullptr : p;
    }();
    return idna;
}

// Lower-case letters, digits, hyphens and dots, with no label that begins "xn--": a name
// the converter gives back as it is, whose labels it may fault only on what the URL standard
// ignores (their hyphens, their lengths, an empty one).
bool is_plain_ascii_domain(std::string_view domain) {
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const char c = domain[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
        // Labels beginning "xn--" carry Punycode that has to be validated, so they go to the
        // converter. The test runs only where a label starts, at the front or just after a dot.
        if ((i == 0 || domain[i - 1] == '.') && domain.substr(i).starts_with("xn--")) return false;
    }
    return true;
}

// Nearly every stored site's host is plain: it skips the converter and the scratch buffer
// made for it, at each site of every listing.
std::optional<SecretString> domain_to_ascii(std::string_view domain) {
    if (!domain.empty() && is_plain_ascii_domain(domain)) return SecretString(domain);
    return detail::uts46_to_ascii(domain);
}

// Gives at least one part, an empty one for empty text, so callers may use back() without a check.
// "a..b" gives "a", "" and "b". The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored. Once this returns
// true, parse_host refuses the host if parse_ipv4 fails, so "example.1" is an error and not a
// domain.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), detail::is_ascii_digit)) return true;
    // A bare "0x" counts as a number too, because all_of is true for an empty range; ipv4_number
    // reads it as 0.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

// Reads one part as hexadecimal after "0x", octal after a leading 0, and decimal otherwise: "0x1F"
// is 31, "010" is 8, and "08" is refused because 8 is no octal digit. A single "0" stays decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t v = 0;
    for (char c : part) {
        unsigned d;
        if (radix == 16 && is_hex(c))
            d = static_cast<unsigned>(detail::hex_digit_value(c));
        else if (detail::is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix)
            d = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        v = v * radix + d;
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturate: any such value is refused
    }
    return v;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the earlier ones leave. "127.1" has two numbers, so the
    // last may use 8 * (5 - 2) = 24 bits, and the result is 127.0.0.1. With four numbers the last
    // gets 8 bits, with one it gets 32.
    const unsigned shift_bits = 8u * static_cast<unsigned>(5 - numbers.size());
    if (shift_bits < 64 && numbers.back() >= (1ull << shift_bits)) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// Fills host_kind, host and, for IP addresses, ip. On false the Url may be half filled, so the
// caller has to discard it.
bool parse_host(std::string_view input, bool special, Url& url) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return false;
        const SecretString inner(input.substr(1, input.size() - 2));
        in6_addr addr{};
        // A zone suffix such as "%eth0" is refused before inet_pton sees the text.
        if (inner.view().find('%') != std::string_view::npos ||
            inet_pton(AF_INET6, inner.c_str(), &addr) != 1)
            return false;
        std::copy(std::begin(addr.s6_addr), std::end(addr.s6_addr), url.ip.begin());
        char text[INET6_ADDRSTRLEN] = {};
        // Writing the address back from its bytes gives one spelling: "[0:0:0:0:0:0:0:1]" becomes
        // "[::1]".
        inet_ntop(AF_INET6, &addr, text, sizeof text);
        url.host_kind = UrlHostKind::Ipv6;
        url.host = SecretString("[");
        url.host.append(text).append("]");
        // sodium_memzero is used because an ordinary clear of a buffer that is about to die may be
        // optimized away.
        sodium_memzero(text, sizeof text);
        sodium_memzero(&addr, sizeof addr);
        return true;
    }
    if (!special) {
        for (unsigned char c : input)
            if (c != '%' && is_forbidden_host_char(c)) return false;
        url.host_kind = input.empty() ? UrlHostKind::None : UrlHostKind::Opaque;
        url.host = SecretString(input);
        return true;
    }
    if (input.empty()) return false;
    // Most hosts hold no escape: they go to the converter as written, without a decoded copy.
    auto ascii = input.find('%') == std::string_view::npos ? domain_to_ascii(input)
                                                           : domain_to_ascii(percent_decode(input));
    if (!ascii) return false;
    for (unsigned char c : ascii->view())
        if (is_forbidden_domain_char(c)) return false;
    if (ends_in_number(*ascii)) {
        const auto v4 = parse_ipv4(*ascii);
        if (!v4) return false;
        url.host_kind = UrlHostKind::Ipv4;
        url.ip = {};
        for (int i = 0; i < 4; ++i)
            url.ip[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*v4 >> (24 - 8 * i));
        url.host.clear();
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0) url.host.push_back('.');
            char digits[4] = {};
            const int n = std::snprintf(digits, sizeof digits, "%u", unsigned{url.ip[i]});
            url.host.append(std::string_view(digits, static_cast<std::size_t>(n)));
            sodium_memzero(digits, sizeof digits);
        }
        return true;
    }
    url.host_kind = UrlHostKind::Domain;
    url.host = std::move(*ascii);
    return true;
}

// The query of what follows the host: after the first "?" that stands before any "#".
std::optional<SecretString> extract_query(std::string_view tail) {
    const std::string_view body = tail.substr(0, tail.find('#'));
    const auto q = body.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    return SecretString(body.substr(q + 1));
}

}  // namespace

namespace detail {

std::optional<SecretString> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    // The size limit also keeps four times the size plus 64 within the int32_t lengths that ICU
    // takes.
    if (!idna || domain.size() > 0x7FFFFFF) return std::nullopt;
    std::vector<char, ZeroingAllocator<char>> out(domain.size() * 4 + 64);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second call gets a buffer of that size.
    // Status has to be reset first, since ICU functions do nothing when they are entered with a
    // failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out = std::vector<char, ZeroingAllocator<char>>(static_cast<std::size_t>(len) + 1);
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // The URL standard turns off hyphen checks and DNS length limits.
    const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports faults in the name through info.errors while status still says success, so both
    // have to be checked.
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    // A name made only of characters the mapping removes, such as a soft hyphen, converts to
    // nothing and is refused.
    if (len <= 0) return std::nullopt;
    // Made at its size: a listing keeps a read address for each website.
    return SecretString(std::string_view(out.data(), static_cast<std::size_t>(len)));
}

}  // namespace detail

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

SecretString Url::origin() const {
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp")
        return {};
    const std::string port_text = port ? ":" + std::to_string(*port) : std::string();
    SecretString out;
    out.reserve(scheme.size() + 3 + host.size() + port_text.size());
    out += scheme;
    out += "://";
    out += host.view();
    out += port_text;
    return out;
}

std::optional<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    // The text may carry a secret (an otpauth link), so the working copy is wiped.
    SecretString buffer;
    buffer.reserve(raw.size());
    // Copied a run at a time, not a byte at a time: every site of a listing comes through here.
    for (std::size_t from = 0; from < raw.size();) {
        const std::size_t to = std::min(raw.find_first_of("\t\n\r", from), raw.size());
        buffer.append(raw.substr(from, to - from));
        from = to + 1;
    }
    // From here on the pieces are views into buffer, which must not change until the parse is
    // done.
    const std::string_view s = buffer.view();

    // Text without a scheme fails here or at the colon test below, which is what sends callers on
    // to parse_url_with_https.
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < s.size() &&
           (is_alpha(s[i]) || detail::is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    Url url;
    for (std::size_t k = 0; k < i; ++k) url.scheme.push_back(detail::ascii_lower(s[k]));
    std::string_view rest = s.substr(i + 1);
    const bool special = is_special(url.scheme);

    auto is_end = [&](char c) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); };
    if (special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        url.query = extract_query(rest);
        return url;  // opaque path, no host
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_end(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    url.query = extract_query(rest.substr(end));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    // The port begins at the first ":" outside brackets.
    std::string_view host_text = authority;
    // Tells a missing port from an empty one: "example.com:" has an empty port text, which is
    // accepted and leaves the port unset.
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // Colons within brackets belong to an IPv6 address, so "[::1]:8080" splits into "[::1]" and
    // "8080".
    for (std::size_t k = 0; k < authority.size(); ++k) {
        if (authority[k] == '[') in_brackets = true;
        if (authority[k] == ']') in_brackets = false;
        if (authority[k] == ':' && !in_brackets) {
            host_text = authority.substr(0, k);
            port_text = authority.substr(k + 1);
            break;
        }
    }
    if (url.scheme == "file") {
        if (port_text) return std::nullopt;
        if (host_text.empty() || host_text == "localhost") return url;
    }
    if (!parse_host(host_text, special, url)) return std::nullopt;
    if (host_text.empty() && port_text) return std::nullopt;
    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!detail::is_ascii_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so port stays below 655,360 and cannot overflow however
            // long the text is. Leading zeros are allowed: "00081" is 81.
            if (port > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    return url;
}

std::optional<Url> parse_url_with_https(std::string_view rest) {
    SecretString text;
    text.reserve(8 + rest.size());
    text.append("https://").append(rest);
    return parse_url(text.view());
}

}  // namespace kestrava::vault
