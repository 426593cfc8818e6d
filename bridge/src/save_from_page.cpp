// The kinds that check and save what a page showed: a login form, a sign-in with another
// provider and a one-time-code setup. The only writers among the extension's requests.
#include <algorithm>
#include <cstdio>

#include "dispatch_support.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transfer/code_links.hpp"

namespace kestrava::bridge::detail {
namespace {

using vault::db::OpenVault;

constexpr std::size_t kMaxUserName = 1024;
constexpr std::size_t kMaxPassword = 4096;
constexpr std::size_t kMaxProvider = 100;
constexpr std::size_t kMinLink = 10;
constexpr std::size_t kMaxLink = 4096;
constexpr std::size_t kSaveListLimit = 20;

// Plain http pages are accepted here, unlike for passkeys, but a URL of another scheme or without
// a host is refused.
std::expected<vault::Url, BridgeFailure> check_page_url(std::string_view text) {
    auto url = vault::parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
        return std::unexpected(invalid("url"));
    return std::move(*url);
}

struct LoginForm {
    vault::Url page;
    vault::SecretString username;
    vault::SecretString password;
};

// The user name is trimmed and may end up empty, which login_candidates treats as a form without a
// name. The password is required and is kept exactly as typed, since spaces can be part of it.
std::expected<LoginForm, BridgeFailure> check_login_form(const BridgeRequest& r) {
    auto page = check_page_url(r.url);
    if (!page) return std::unexpected(page.error());
    const auto username = vault::trim_white_space(r.username);
    if (username.size() > kMaxUserName) return std::unexpected(invalid("username"));
    if (r.password.empty() || r.password.size() > kMaxPassword) return std::unexpected(invalid("password"));
    return LoginForm{std::move(*page), vault::SecretString(username), vault::SecretString(r.password.view())};
}

struct SignInForm {
    vault::Url page;
    std::string provider;
    std::string account;
};

// The provider is replaced by what match_sign_in_provider makes of it, and an empty result is
// refused. The account may be empty.
std::expected<SignInForm, BridgeFailure> check_sign_in_form(const BridgeRequest& r) {
    auto page = check_page_url(r.url);
    if (!page) return std::unexpected(page.error());
    std::string provider(vault::match_sign_in_provider(r.provider).view());
    if (provider.empty() || provider.size() > kMaxProvider) return std::unexpected(invalid("provider"));
    const auto account = vault::trim_white_space(r.account);
    if (account.size() > kMaxUserName) return std::unexpected(invalid("account"));
    return SignInForm{std::move(*page), std::move(provider), std::string(account)};
}

struct CodeLink {
    vault::Url page;
    vault::CodeLinkEntry entry;  // its secret is wiped with it
};

bool starts_with_otpauth(std::string_view link) {
    constexpr std::string_view prefix = "otpauth://";
    if (link.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = link[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::expected<CodeLink, BridgeFailure> check_code_link(const BridgeRequest& r) {
    auto page = check_page_url(r.url);
    if (!page) return std::unexpected(page.error());
    const auto link = vault::trim_white_space(r.link.view());
    if (link.size() < kMinLink || link.size() > kMaxLink || !starts_with_otpauth(link))
        return std::unexpected(invalid("link"));
    auto entries = vault::import_otpauth_migration(link);
    // The import returns a list, but this request is about one code, so no entry and several
    // entries are both refused.
    if (entries.size() != 1) return std::unexpected(invalid("link"));
    return CodeLink{std::move(*page), std::move(entries.front())};
}

// Only the stored name is trimmed here; the callers pass a form name that is trimmed already.
bool same_user_name(std::string_view stored, std::string_view form) {
    std::string a = unicode_lower(vault::trim_white_space(stored));
    std::string b = unicode_lower(form);
    // The result has to be taken before the two lower-case copies are wiped.
    const bool same = a == b;
    vault::wipe_text(a);
    vault::wipe_text(b);
    return same;
}

// The item must hold a login, as std::get throws for any other kind. The callers pass items that
// came from page_logins.
const vault::Login& login_of(const vault::Item* item) {
    return std::get<vault::Login>(item->content);
}

// Either known is set and changed is empty, or known is null and changed lists the logins the form
// might update. The pointers refer to the caller's item list and last only as long as it does.
struct Candidates {
    const vault::Item* known = nullptr;
    std::vector<const vault::Item*> changed;
};

// Tries the closest match first: the same name and password, then a nameless login with the same
// password, then the same name with another password. Take stored logins with no name and p1, and
// ann with p2. A form of ann and p1 finds only the first as changed, and ann's own login is not
// added.
Candidates login_candidates(const std::vector<const vault::Item*>& logins, const LoginForm& form) {
    Candidates out;
    for (const auto* item : logins) {
        const auto& login = login_of(item);
        if (login.password.view() != form.password.view()) continue;
        // A form without a user name is known as soon as the password fits.
        if (!form.username.empty() && !same_user_name(login.username.view(), form.username)) continue;
        out.known = item;
        return out;
    }
    // With neither a name nor a matching password there is nothing to narrow by, so every login of
    // the page is a candidate.
    if (form.username.empty()) {
        out.changed = logins;
        return out;
    }
    // A login without a name but with this password is probably the same account, so it is
    // preferred to one that shares only the name.
    for (const auto* item : logins) {
        const auto& login = login_of(item);
        if (login.username.empty() && login.password.view() == form.password.view())
            out.changed.push_back(item);
    }
    if (!out.changed.empty()) return out;
    for (const auto* item : logins) {
        if (same_user_name(login_of(item).username.view(), form.username)) out.changed.push_back(item);
    }
    return out;
}

// The stored provider goes through the same matching as the form's, so two spellings that map to
// one name compare equal. Provider and account must fit in the same sign-in method, not in two
// different ones of a login.
const vault::Item* find_sign_in_login(const std::vector<const vault::Item*>& logins, const SignInForm& form) {
    for (const auto* item : logins) {
        for (const auto& method : login_of(item).sign_ins) {
            if (std::string_view(vault::match_sign_in_provider(method.provider.view()).view()) ==
                    form.provider &&
                vault::sign_in_accounts_match(method.account.view(), form.account))
                return item;
        }
    }
    return nullptr;
}

// The page's host without one leading "www.".
vault::SecretString host_title(const vault::Url& page) {
    std::string_view host = page.host;
    if (host.starts_with("www.")) host.remove_prefix(4);
    return vault::SecretString(host);
}

// The login gets the page's origin, not its full address, so the path and query are not stored.
// The title is left to the caller.
vault::Item new_login_for(const vault::Url& page, std::int64_t now) {
    vault::Login login;
    login.urls.push_back(page_origin(page));
    return vault::new_item(std::move(login), now);
}

// Skips the items the account may not change, and the limit counts only those kept. With 30 items
// of which the first 5 may not be changed, the result holds items 6 to 25.
std::vector<ItemSummary> changeable_summaries(OpenVault& v, const std::vector<const vault::Item*>& items,
                                              const SiteIcons& icons,
                                              std::vector<const vault::Item*>* kept = nullptr) {
    std::vector<ItemSummary> out;
    for (const auto* item : items) {
        if (out.size() == kSaveListLimit) break;
        if (!check_change_allowed(v, vault::item_id_text(item->id))) continue;
        out.push_back(build_item_summary(*item, icons));
        // Filled in step with the result, so kept[i] is the item behind summary i.
        if (kept) kept->push_back(item);
    }
    return out;
}

// Only builds the answer and its follow-up; the item must already be stored.
DispatchOutcome saved(OpenVault& v, const vault::Item& item) {
    return answer(payload::Saved{build_item_summary(item, site_icons_after_save(v))}, follow_up::Saved{});
}

// Saves a new item and gives it its space. A failed placing is answered, not `saved`: the item
// stays saved, among the account's own items, so the windows are still told to read it.
DispatchOutcome save_new(OpenVault& v, const vault::Item& item) {
    // Saving comes before placing, so an item that could not be saved is not given a space.
    if (auto done = vault::db::save_item(v, item); !done) return refuse(bridge_failure_of(done.error()));
    if (auto placed = place_new_item(v, item.id); !placed) {
        DispatchOutcome out = refuse(placed.error());
        out.follow_up = follow_up::Saved{};
        return out;
    }
    return saved(v, item);
}

// The update mark is set before the save so that it is stored with the change.
DispatchOutcome save_changed(OpenVault& v, vault::Item& item, std::int64_t now) {
    vault::touch_updated_at(item, now);
    if (auto done = vault::db::save_item(v, item); !done) return refuse(bridge_failure_of(done.error()));
    return saved(v, item);
}

// The item named by the request, when the account may change it and it belongs to the page.
std::expected<vault::Item, BridgeFailure> changeable_item_for_page(OpenVault& v, const BridgeRequest& r) {
    // A request without an item goes through the same checks with an empty id.
    const std::string id = r.item.value_or("");
    if (auto allowed = check_change_allowed(v, id); !allowed) return std::unexpected(allowed.error());
    return item_for_page(v, id, r.url);
}

}  // namespace

// Tells whether a submitted form is already stored, would change a login, or is new, without
// writing. save_login sorts the form with the same login_candidates, so both agree on what is
// known.
DispatchOutcome check_login(const DispatchContext& context, const BridgeRequest& request) {
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto items = list_bridge_items(v);
        if (!items) return refuse(items.error());
        auto form = check_login_form(request);
        if (!form) return refuse(form.error());
        // The list returned by page_logins is temporary, but the pointers kept in found refer to
        // items, which lives to the end of this lambda.
        const auto found = login_candidates(page_logins(*items, form->page), *form);
        payload::LoginCheck out;
        if (found.known)
            out.outcome = payload::LoginOutcome::known;
        else if (!found.changed.empty())
            out.outcome = payload::LoginOutcome::changed;
        auto icons = site_icons_of(v);
        if (!icons) return refuse(icons.error());
        // For a known login the changed list is empty, so no logins are sent along.
        out.logins = summaries_of(found.changed, *icons, kSaveListLimit);
        return answer(std::move(out));
    });
}

DispatchOutcome save_login(const DispatchContext& context, const BridgeRequest& request) {
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto items = list_bridge_items(v);
        if (!items) return refuse(items.error());
        auto form = check_login_form(request);
        if (!form) return refuse(form.error());
        const auto found = login_candidates(page_logins(*items, form->page), *form);
        // Saving the same form again answers with the existing login and writes nothing, so a
        // repeated request does not make a duplicate.
        if (found.known) return saved(v, *found.known);
        // Logins that might have been updated are not considered here: the request asks for a new
        // login, and update_login handles the other case.
        vault::Item item = new_login_for(form->page, vault::current_time_millis());
        item.title = host_title(form->page);
        auto& login = std::get<vault::Login>(item.content);
        login.username = vault::SecretString(form->username);
        // The password is moved out of the form, so the form's copy must not be read after this.
        login.password = std::move(form->password);
        return save_new(v, item);
    });
}

// The form is checked before the vault is opened, and the item must be changeable, belong to the
// page and hold a login.
DispatchOutcome update_login(const DispatchContext& context, const BridgeRequest& request) {
    auto form = check_login_form(request);
    if (!form) return refuse(form.error());
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto item = changeable_item_for_page(v, request);
        if (!item) return refuse(item.error());
        auto* login = std::get_if<vault::Login>(&item->content);
        if (!login) return refuse(failure(FailureCode::not_found));
        const std::int64_t now = vault::current_time_millis();
        vault::set_login_password(*login, std::move(form->password), now);
        // The form's name only fills a gap. A login stored as ann stays ann even if the form says
        // bob.
        if (login->username.empty()) login->username = vault::SecretString(form->username);
        return save_changed(v, *item, now);
    });
}

// Looks for the provider and account among the page's logins. If none has them, it offers the
// logins that could take the sign-in.
DispatchOutcome check_sign_in(const DispatchContext& context, const BridgeRequest& request) {
    auto form = check_sign_in_form(request);
    if (!form) return refuse(form.error());
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto items = list_bridge_items(v);
        if (!items) return refuse(items.error());
        auto logins = page_logins(*items, form->page);
        payload::SignInCheck out;
        // A known sign-in ends the check here, with no suggestion and no list.
        if (find_sign_in_login(logins, *form)) {
            out.known = true;
            return answer(std::move(out));
        }
        const auto same = std::find_if(logins.begin(), logins.end(), [&](const vault::Item* item) {
            return same_user_name(login_of(item).username.view(), form->account);
        });
        if (same != logins.end()) {
            // The id must be read before the rotation, because afterwards same points to a
            // different login.
            out.suggested = vault::item_id_text((*same)->id);
            // Moves the match to the front and keeps the others in order: A, B, C with C matching
            // becomes C, A, B. It also keeps the match from falling behind the list limit.
            std::rotate(logins.begin(), same, same + 1);
        }
        auto icons = site_icons_of(v);
        if (!icons) return refuse(icons.error());
        out.logins = changeable_summaries(v, logins, *icons);
        return answer(std::move(out));
    });
}

DispatchOutcome save_sign_in(const DispatchContext& context, const BridgeRequest& request) {
    auto form = check_sign_in_form(request);
    if (!form) return refuse(form.error());
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto items = list_bridge_items(v);
        if (!items) return refuse(items.error());
        // Checked before request.item is looked at, so a sign-in that is already stored is not
        // added to a second login, even when the request names one.
        if (const auto* known = find_sign_in_login(page_logins(*items, form->page), *form))
            return saved(v, *known);
        const std::int64_t now = vault::current_time_millis();
        // Without a chosen item a new login is made; otherwise the sign-in is added to the chosen
        // one.
        if (!request.item) {
            vault::Item item = new_login_for(form->page, now);
            auto& login = std::get<vault::Login>(item.content);
            login.username = vault::SecretString(form->account);
            vault::record_sign_in(login, form->provider, form->account);
            return save_new(v, item);
        }
        auto item = changeable_item_for_page(v, request);
        if (!item) return refuse(item.error());
        auto* login = std::get_if<vault::Login>(&item->content);
        if (!login) return refuse(failure(FailureCode::not_found));
        // A stored name made only of white space counts as missing and is replaced by the account.
        if (vault::trim_white_space(login->username.view()).empty())
            login->username = vault::SecretString(form->account);
        vault::record_sign_in(*login, form->provider, form->account);
        return save_changed(v, *item, now);
    });
}

// Reads the code setup from the link and offers the logins that could hold it. Nothing is stored
// until save_code.
DispatchOutcome check_code(const DispatchContext& context, const BridgeRequest& request) {
    auto link = check_code_link(request);
    if (!link) return refuse(link.error());
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto items = list_bridge_items(v);
        if (!items) return refuse(items.error());
        const auto logins = page_logins(*items, link->page);
        const vault::TotpRecord& code = link->entry.totp;
        payload::CodeOffer out;
        out.issuer = link->entry.issuer;
        out.account = link->entry.account;
        // Compares against all of the page's logins, including those the account may not change,
        // since the code is held either way.
        out.known = std::any_of(logins.begin(), logins.end(), [&](const vault::Item* item) {
            const auto& totp = login_of(item).totp;
            return totp && *totp == code;
        });
        auto icons = site_icons_of(v);
        if (!icons) return refuse(icons.error());
        std::vector<const vault::Item*> candidates;
        // From here on the candidates are used instead of logins, so a suggestion always names a
        // login that appears in the answer.
        out.logins = changeable_summaries(v, logins, *icons, &candidates);
        for (const auto* item : candidates) {
            // These logins already hold a code, and save_code refuses to put a different one in
            // its place unless the request sets replace.
            if (login_of(item).totp) out.with_code.push_back(vault::item_id_text(item->id));
        }
        const std::string_view account = link->entry.account;
        const auto same = std::find_if(candidates.begin(), candidates.end(), [&](const vault::Item* item) {
            return same_user_name(login_of(item).username.view(), vault::trim_white_space(account));
        });
        // An account match wins. Without one, a sole candidate is suggested whatever its name, and
        // with several candidates nothing is suggested.
        if (!account.empty() && same != candidates.end())
            out.suggested = vault::item_id_text((*same)->id);
        else if (candidates.size() == 1)
            out.suggested = vault::item_id_text(candidates.front()->id);
        return answer(std::move(out));
    });
}

// Stores the code from the link in a new login or in the one the request names. The link is read
// again here, so nothing is carried over from check_code.
DispatchOutcome save_code(const DispatchContext& context, const BridgeRequest& request) {
    auto link = check_code_link(request);
    if (!link) return refuse(link.error());
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        const std::int64_t now = vault::current_time_millis();
        const vault::CodeLinkEntry& entry = link->entry;
        if (!request.item) {
            vault::Item item = new_login_for(link->page, now);
            const auto issuer = vault::trim_white_space(entry.issuer);
            // The issuer gives the title, and the page's host stands in when the issuer is empty
            // or only white space.
            item.title = issuer.empty() ? host_title(link->page) : vault::SecretString(issuer);
            auto& login = std::get<vault::Login>(item.content);
            login.username = vault::SecretString(vault::trim_white_space(entry.account));
            login.totp = entry.totp;
            return save_new(v, item);
        }
        auto item = changeable_item_for_page(v, request);
        if (!item) return refuse(item.error());
        auto* login = std::get_if<vault::Login>(&item->content);
        if (!login) return refuse(failure(FailureCode::not_found));
        // All four settings decide whether the link is what the login holds: a link that only
        // changes the digits or the period is an update like any other.
        if (login->totp && *login->totp == entry.totp) return saved(v, *item);
        // Overwriting a code could lock the owner out of the old setup, so it needs an explicit
        // replace. The failure names that field, which lets the caller ask and send the request
        // again.
        if (login->totp && !request.replace) return refuse(invalid("replace"));
        login->totp = entry.totp;
        // The account fills in a missing user name and leaves an existing one alone.
        if (vault::trim_white_space(login->username.view()).empty())
            login->username = vault::SecretString(vault::trim_white_space(entry.account));
        return save_changed(v, *item, now);
    });
}

}  // namespace kestrava::bridge::detail
