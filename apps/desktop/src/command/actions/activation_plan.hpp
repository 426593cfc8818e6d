// What choosing an entry of the list does, decided from what waits for the user: an AutoFill
// request, a verification-code link, the browser page that was in front, or nothing. The same
// plan labels the entry's primary action. Pure; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command/vault_entry.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::command::actions {

enum class AutofillKind : std::uint8_t { Password = 0, Passkey = 1, Code = 2 };

// A web page's address: its text as the browser gave it and the address it reads as.
struct PageAddress {
    std::string text;
    vault::Url url;
};

// The plan's variants, in the order the choice tries them.
enum class ActivationKind : std::uint8_t {
    FillPage,              // page
    OpenSiteForPage,       // page, site
    OpenSiteAndFill,       // site
    FillPageWithProvider,  // page, provider
    OpenSiteWithProvider,  // site, provider
    OpenSite,              // site
    FillForm,              // page
    AnswerAutofill,        // autofill
    SaveCodeToItem,
    SaveCodeReplacing,
    Default,  // item
};

struct EntryActivation {
    ActivationKind kind = ActivationKind::Default;
    std::string page;      // the fill page's address text
    std::string site;      // the address to open
    std::string provider;  // the sign-in provider's display name
    AutofillKind autofill = AutofillKind::Password;
    vault::ItemId item;
    friend bool operator==(const EntryActivation&, const EntryActivation&) = default;
};

// What waits, as the window reads it when the entry is chosen.
struct WaitingForUser {
    std::optional<AutofillKind> autofill_request;
    bool code_link_waiting = false;
    std::optional<PageAddress> fill_page;  // kept only for http and https pages
    bool bridge_fill_waiting = false;
};

// The address when its scheme is exactly "http" or "https".
[[nodiscard]] std::optional<PageAddress> web_page_url(std::optional<PageAddress> page);
// A website text as an address to open: as written when it reads as an http or https address
// with a host, else with "https://" in front when that has a host; none otherwise.
[[nodiscard]] std::optional<std::string> site_open_url(std::string_view website);
[[nodiscard]] std::optional<std::string> first_openable_site(std::span<const std::string> websites);

// None when `position` is not within `entries`.
[[nodiscard]] std::optional<EntryActivation> plan_entry_activation(std::span<const VaultEntry> entries,
                                                                   std::size_t position,
                                                                   const WaitingForUser& waiting);

}  // namespace kestrava::command::actions
