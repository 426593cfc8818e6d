/*
 * Finds the web address a request is for: the first site that yields one wins, and a passkey's
 * rp_id is used only when none does.
 */
#include "kestrava/autofill/site.hpp"

#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::autofill {

namespace {

bool is_web_page(const vault::Url& url) {
    return url.scheme == "http" || url.scheme == "https";
}

std::optional<vault::Url> as_host(std::string_view host) {
    std::string text = "https://";
    text.append(host);
    text.push_back('/');
    return vault::parse_url(text);
}

}  // namespace

std::optional<vault::Url> request_site(std::span<const std::string> sites,
                                       const std::optional<PasskeyAsk>& passkey) {
    for (const auto& entry : sites) {
        const std::string_view trimmed = vault::trim_white_space(entry);
        if (trimmed.empty()) continue;
        if (auto url = vault::parse_url(trimmed); url && is_web_page(*url)) return url;
        if (auto url = as_host(trimmed)) return url;
    }
    if (passkey) return as_host(passkey->rp_id);
    return std::nullopt;
}

}  // namespace kestrava::autofill
