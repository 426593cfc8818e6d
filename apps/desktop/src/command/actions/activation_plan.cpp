// The choice never fails: whatever is missing moves on to the next case and ends in Default.
#include "command/actions/activation_plan.hpp"

#include <vector>

#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::actions {
namespace {

bool web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

EntryActivation make(ActivationKind kind, const VaultEntry& entry) {
    EntryActivation a;
    a.kind = kind;
    a.item = entry.item_id;
    return a;
}

}  // namespace

std::optional<PageAddress> web_page_url(std::optional<PageAddress> page) {
    // A page with another scheme becomes none, so the plan treats it as if no page were in front.
    if (!page || !web_scheme(page->url.scheme)) return std::nullopt;
    return page;
}

std::optional<std::string> site_open_url(std::string_view website) {
    const std::string_view trimmed = vault::trim_white_space(website);
    if (auto url = vault::parse_url(trimmed);
        url && web_scheme(url->scheme) && url->host_kind != vault::UrlHostKind::None && !url->host.empty()) {
        return std::string(trimmed);
    }
    std::string prefixed = "https://" + std::string(trimmed);
    if (auto url = vault::parse_url(prefixed);
        url && url->host_kind != vault::UrlHostKind::None && !url->host.empty()) {
        return prefixed;
    }
    return std::nullopt;
}

std::optional<std::string> first_openable_site(std::span<const std::string> websites) {
    for (const auto& w : websites) {
        // The order of the list decides: the first text that can be opened wins, and those before
        // it are skipped.
        if (auto site = site_open_url(w)) return site;
    }
    return std::nullopt;
}

std::optional<EntryActivation> plan_entry_activation(std::span<const VaultEntry> entries,
                                                     std::size_t position, const WaitingForUser& waiting) {
    // Must come before the indexing below, which a span does not check.
    if (position >= entries.size()) return std::nullopt;
    const VaultEntry& entry = entries[position];
    const bool login = entry.kind == kKindLogin;
    EntryActivation fallback = make(ActivationKind::Default, entry);

    std::vector<std::string> websites;
    for (const auto& w : entry.websites) {
        // Blank websites are left out here; the others keep their text as written, since
        // `site_open_url` trims for itself.
        if (!vault::trim_white_space(w).empty()) websites.emplace_back(w.view());
    }
    std::optional<std::string> provider;
    if (entry.provider_name) provider.emplace(entry.provider_name->view());

    // The order of these cases is their priority: an AutoFill request, then a code link, then the
    // page in front. A case that applies also ends the choice, so a credit card chosen while an
    // AutoFill request waits gives Default, even if a page it could fill is in front.
    if (waiting.autofill_request) {
        if (!login) return fallback;
        EntryActivation a = make(ActivationKind::AnswerAutofill, entry);
        a.autofill = *waiting.autofill_request;
        return a;
    }
    if (waiting.code_link_waiting) {
        if (!login) return fallback;
        // An entry that already has a code gets its own kind, so that the replacement can be told
        // apart from a first save.
        return make(entry.has_totp ? ActivationKind::SaveCodeReplacing : ActivationKind::SaveCodeToItem,
                    entry);
    }
    const std::optional<PageAddress> page = web_page_url(waiting.fill_page);
    if (page) {
        if (entry.kind == kKindCreditCard || entry.kind == kKindIdentity) {
            // Cards and identities go only to a page with a secure origin; on any other page the
            // entry falls back to Default.
            if (!vault::is_secure_origin(page->url)) return fallback;
            EntryActivation a = make(ActivationKind::FillForm, entry);
            a.page = page->text;
            return a;
        }
        if (!login) return fallback;
        // All websites are tried against the page before any is considered for opening, so a match
        // late in the list still fills the page in front.
        for (const auto& w : websites) {
            if (!vault::match_site(w, page->url)) continue;
            EntryActivation a =
                make(provider ? ActivationKind::FillPageWithProvider : ActivationKind::FillPage, entry);
            a.page = page->text;
            if (provider) a.provider = *provider;
            return a;
        }
        const auto site = first_openable_site(websites);
        if (!site) return fallback;
        if (provider) {
            EntryActivation a = make(
                waiting.bridge_fill_waiting ? ActivationKind::OpenSiteWithProvider : ActivationKind::OpenSite,
                entry);
            a.site = *site;
            if (waiting.bridge_fill_waiting) a.provider = *provider;
            return a;
        }
        EntryActivation a = make(ActivationKind::OpenSiteForPage, entry);
        a.page = page->text;
        a.site = *site;
        return a;
    }
    if (!login) return fallback;
    const auto site = first_openable_site(websites);
    if (!site) return fallback;
    EntryActivation a;
    // No page is in front. When the bridge waits for a fill, a provider selects
    // OpenSiteWithProvider and its absence OpenSiteAndFill; otherwise the site is just opened and
    // the provider is left out of the plan.
    if (waiting.bridge_fill_waiting) {
        a = make(provider ? ActivationKind::OpenSiteWithProvider : ActivationKind::OpenSiteAndFill, entry);
        if (provider) a.provider = *provider;
    } else {
        a = make(ActivationKind::OpenSite, entry);
    }
    // Set last because `make` returns a new value, and assigning it to `a` would wipe a site
    // stored earlier.
    a.site = *site;
    return a;
}

}  // namespace kestrava::command::actions
