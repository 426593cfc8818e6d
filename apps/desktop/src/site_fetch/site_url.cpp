// curl_url handles: a base URL set first, then the reference set on the same handle.
#include "site_fetch/site_url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "kestrava/sync/client/curl_url.hpp"
#include "site_fetch/utf8_text.hpp"

namespace kestrava::site_fetch {

namespace {

// Turns text into a SiteUrl, resolves references, derives the name to look up and decides whether
// a URL may be fetched. Both parsing functions load a curl_url handle and finish in read_url,
// which copies the parts out; lookup_name parses the finished text again when it needs the
// punycode host. These flags are used wherever a whole URL is set, so that text parsed twice is
// read by the same rules. A failure at any step gives none, never a half-filled SiteUrl.
constexpr unsigned kUrlFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;

// A part of the URL in a wiping buffer; libcurl's own copy is wiped as it frees it.
std::optional<SiteText> url_part(const sync::CurlUrl& url, CURLUPart part) {
    char* out = nullptr;
    // A part the URL lacks and a failed read both come out as none; callers choose which parts are
    // required.
    if (curl_url_get(url.u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    SiteText text(out);
    curl_free(out);
    return text;
}

std::optional<SiteUrl> read_url(sync::CurlUrl& url) {
    auto scheme = url_part(url, CURLUPART_SCHEME);
    auto host = url_part(url, CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    SiteText lower = *host;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower != *host && curl_url_set(url.u, CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto text = url_part(url, CURLUPART_URL);
    if (!text) return std::nullopt;
    SiteUrl out;
    out.text = std::move(*text);
    out.scheme = std::string(scheme->data(), scheme->size());
    out.host = std::move(lower);
    const auto user = url_part(url, CURLUPART_USER);
    // An empty user name counts as none, whereas a password counts as soon as libcurl reports one,
    // even an empty one.
    out.has_user = user && !user->empty();
    out.has_password = url_part(url, CURLUPART_PASSWORD).has_value();
    out.path = url_part(url, CURLUPART_PATH).value_or("/");
    if (auto port = url_part(url, CURLUPART_PORT)) {
        const long value = std::strtol(port->c_str(), nullptr, 10);
        if (value <= 0 || value > 65535) return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

bool is_ipv4(const SiteText& host) {
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

}  // namespace

std::optional<SiteUrl> parse_site_url(std::string_view text) {
    sync::CurlUrl url;
    if (!url.u) return std::nullopt;
    const SiteText copy(text);
    // libcurl reads a C string and would drop everything after a zero byte without an error, so
    // such text is refused first.
    if (copy.find('\0') != SiteText::npos) return std::nullopt;
    if (curl_url_set(url.u, CURLUPART_URL, copy.c_str(), kUrlFlags) != CURLUE_OK) return std::nullopt;
    return read_url(url);
}

std::optional<SiteUrl> resolve_site_url(const SiteUrl& base, std::string_view reference) {
    sync::CurlUrl url;
    if (!url.u) return std::nullopt;
    const SiteText copy(reference);
    if (copy.find('\0') != SiteText::npos) return std::nullopt;
    if (curl_url_set(url.u, CURLUPART_URL, base.text.c_str(), kUrlFlags) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.u, CURLUPART_URL, copy.c_str(), kUrlFlags) != CURLUE_OK) return std::nullopt;
    return read_url(url);
}

std::optional<SiteText> lookup_name(const SiteUrl& url) {
    SiteText name = url.host;
    // An ASCII host is already in its lookup form, so only one with bytes from 0x80 up is parsed
    // again for conversion.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        sync::CurlUrl parsed;
        if (!parsed.u || curl_url_set(parsed.u, CURLUPART_URL, url.text.c_str(), kUrlFlags) != CURLUE_OK)
            return std::nullopt;
        char* ace = nullptr;
        if (curl_url_get(parsed.u, CURLUPART_HOST, &ace, CURLU_PUNYCODE) != CURLUE_OK || !ace)
            return std::nullopt;
        name = ace;
        curl_free(ace);
    }
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

bool site_fetch_allowed(const SiteUrl& url) {
    if (url.scheme != "https") return false;
    if (url.has_user || url.has_password) return false;
    // The emptiness test must come first, as front() needs a character. IPv6 hosts are recognised
    // by their bracket, IPv4 ones by parsing.
    if (url.host.empty() || url.host.front() == '[' || is_ipv4(url.host)) return false;
    std::string_view domain = url.host;
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.find('.') == std::string_view::npos) return false;
    // The leading dot makes the match fall on a whole label: "nas.local" is refused,
    // "nas.notlocal" is not. A bare "local" has already failed the dot test above.
    for (std::string_view suffix : {".localhost", ".local", ".internal"}) {
        if (domain.ends_with(suffix)) return false;
    }
    return true;
}

}  // namespace kestrava::site_fetch
