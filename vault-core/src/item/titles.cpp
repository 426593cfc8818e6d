// Display titles and usage scores.
#include "kestrava/vault/item/titles.hpp"

#include <unicode/utf8.h>

#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {
namespace {

// Picks the text an item is shown under and scores how recently it was used. display_title prefers
// the item's own title; without one, fallback_title visits the content with FallbackTitle, which
// derives a name from the fields of that kind and may still come back empty. The site functions
// try parse_url first and fall back to parse_url_with_https, each with its own rule for when to
// retry. usage_score stands apart and works from the usage table alone.
constexpr std::size_t kSummaryChars = 60;

SecretString trimmed(const SecretString& s) {
    return SecretString(trim_white_space(s.view()));
}

// Uses the first line that is not blank. Empty notes still run the loop once, since start equals
// the size, and end in an empty result.
SecretString note_summary(std::string_view notes) {
    std::size_t start = 0;
    while (start <= notes.size()) {
        std::size_t end = notes.find('\n', start);
        if (end == std::string_view::npos) end = notes.size();
        std::string_view line = notes.substr(start, end - start);
        if (end < notes.size() && line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        const std::string_view t = trim_white_space(line);
        if (t.empty()) continue;
        // Count scalar values; cut after the 59th when there are more than 60.
        const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
        const auto len = static_cast<std::int32_t>(t.size());
        std::int32_t i = 0;
        std::size_t count = 0;
        // Byte offset just past the 59th character, so the cut cannot split a UTF-8 sequence. A
        // line of 61 characters becomes 59 and the ellipsis, 60 at most; a line of exactly 60 is
        // kept whole.
        std::int32_t cut = 0;
        while (i < len) {
            UChar32 c;
            U8_NEXT(s, i, len, c);
            ++count;
            if (count == kSummaryChars - 1) cut = i;
        }
        if (count <= kSummaryChars) return SecretString(t);
        SecretString out(trim_white_space_end(t.substr(0, static_cast<std::size_t>(cut))));
        out.append("\u2026");
        return out;
    }
    return {};
}

// Visitor with one overload for each kind of content. It carries the notes because a secure note
// is named from them, and holds only a view, so they must outlive the visit.
struct FallbackTitle {
    std::string_view notes;

    // The first URL that yields a host wins, in stored order; the user name is used when none
    // does.
    SecretString operator()(const Login& l) const {
        for (const auto& url : l.urls)
            if (auto host = site_host(url.view())) return SecretString(*host);
        return trimmed(l.username);
    }
    SecretString operator()(const SecureNote&) const { return note_summary(notes); }
    SecretString operator()(const CreditCard& c) const {
        SecretString issuer = trimmed(c.issuer);
        if (!issuer.empty()) return issuer;
        // The number is examined only when no issuer was entered.
        if (auto name = issuer_name(detect_card_issuer(c.number.view()))) return SecretString(*name);
        return {};
    }
    SecretString operator()(const Boxed<Identity>& boxed) const {
        const Identity& id = *boxed;
        SecretString name;
        if (id.entity == IdentityEntity::Company)
            name = trimmed(!id.trade_name.empty() ? id.trade_name : id.legal_name);
        else
            name = trimmed(join_name_parts(id));
        if (!name.empty()) return name;
        return trimmed(id.email);
    }
    SecretString operator()(const ApiKey& k) const {
        SecretString host = trimmed(k.host);
        if (host.empty()) return SecretString("Key");
        host.append("'s Key");
        return host;
    }
    SecretString operator()(const AccountCode& a) const {
        if (parse_key_code("C1", a.code.view())) return SecretString("Account key");
        return SecretString("Recovery code");
    }
    SecretString operator()(const Wifi& w) const { return trimmed(w.ssid); }
};

}  // namespace

SecretString display_title(const Item& item) {
    SecretString t = trimmed(item.title);
    if (!t.empty()) return t;
    return fallback_title(item.content, item.notes.view());
}

SecretString fallback_title(const ItemContent& content, std::string_view notes) {
    return std::visit(FallbackTitle{notes}, content);
}

SecretString join_name_parts(const Identity& identity) {
    SecretString out;
    // Empty parts are skipped so that no double space appears: "A", "" and "B" give "A B".
    for (const SecretString* part : {&identity.first_name, &identity.middle_name, &identity.last_name}) {
        if (part->empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(part->view());
    }
    return out;
}

std::optional<std::string> site_host(std::string_view site) {
    const std::string_view t = trim_white_space(site);
    if (t.empty()) return std::nullopt;
    auto url = parse_url(t);
    // A bare host with a port reads as a scheme: "example.com:8080" parses with the scheme
    // "example.com" and no host, and only the https retry finds the host.
    if (!url || url->host_kind == UrlHostKind::None) {
        url = parse_url_with_https(t);
        if (!url || url->host_kind == UrlHostKind::None) return std::nullopt;
    }
    std::string_view host = url->host;
    if (host.size() > 3 && host.starts_with("www.")) host.remove_prefix(4);
    return std::string(host);
}

std::optional<std::string> first_site_host_of(const Url& url) {
    if (url.scheme != "https" || url.host_kind == UrlHostKind::None || url.host.empty()) return std::nullopt;
    SecretString host;
    host.reserve(url.host.size() + 6);
    host.append(url.host.view());
    for (char* ch = host.data(); ch != host.data() + host.size(); ++ch)
        if (*ch >= 'A' && *ch <= 'Z') *ch = static_cast<char>(*ch + 32);
    if (url.port) (host += ":") += std::to_string(*url.port);
    return std::string(host.view());
}

// The first website that is not blank decides the result. If it cannot be parsed or is not https,
// the later ones are not tried.
std::optional<std::string> first_site_host(std::span<const SecretString> websites) {
    for (const auto& website : websites) {
        const std::string_view t = trim_white_space(website.view());
        if (t.empty()) continue;
        auto url = parse_url(t);
        if (!url || url->host_kind == UrlHostKind::None) url = parse_url_with_https(t);
        if (!url) return std::nullopt;
        return first_site_host_of(*url);
    }
    return std::nullopt;
}

std::string website_label(std::string_view text) {
    auto url = parse_url(text);
    if (!url) url = parse_url_with_https(text);
    if (url && url->host_kind != UrlHostKind::None && !url->host.empty())
        return std::string(url->host.view());
    return std::string(text);
}

std::uint32_t usage_score(const UsageTable& usage, const ItemId& id, std::int64_t now) {
    const auto it = usage.find(id);
    if (it == usage.end()) return 0;
    std::uint32_t score = 0;
    for (const std::int64_t t : it->second) {
        // Saturating age: a time far in the past cannot wrap into the future.
        std::int64_t age;
        if (__builtin_sub_overflow(now, t, &age)) age = t > now ? INT64_MIN : INT64_MAX;
        // Each bound belongs to the older band, so an age of exactly 86,400,000 earns 70. A time
        // ahead of now has a negative age and earns 100. Ages of 1,000 and 604,800,000 add up to
        // 150.
        const std::uint32_t points = age < 86'400'000      ? 100
                                     : age < 604'800'000   ? 70
                                     : age < 2'592'000'000 ? 50
                                     : age < 7'776'000'000 ? 30
                                                           : 10;
        score += points;
    }
    return score;
}

}  // namespace kestrava::vault
