// The passkey kinds: which stored passkeys fit a page, whether one may be made there, and,
// once the owner confirmed, signing a sign-in or making a new passkey. Only the continuations
// after the owner's answer touch keys or write.
#include <algorithm>
#include <cstdio>

#include "dispatch_support.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/passkey/passkey.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::bridge::detail {
namespace {

using vault::db::OpenVault;

constexpr std::size_t kMaxCredentials = 256;
// The limits on credential, challenge and user id are compared with the decoded bytes, not the
// base64url text: 1023 bytes arrive as 1364 characters.
constexpr std::size_t kMaxCredential = 1023;
constexpr std::size_t kMaxChallenge = 1024;
constexpr std::size_t kMaxUserId = 64;
constexpr std::size_t kMaxPasskeyName = 1024;
constexpr std::size_t kPasskeyListLimit = 20;

// Changes A to Z only and leaves other bytes as they are, so the result does not depend on a
// locale.
std::string lower_ascii_letters(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A parent of the host may stand for it only when it is a registrable domain or below one.
bool registrable_parent(std::string_view host, std::string_view id) {
    // The size test comes first so that the index below cannot wrap around. For the host
    // login.example.com and the id example.com the index is 17 - 11 - 1 = 5, which is the dot. For
    // notexample.com it is 2, the letter t, so a name that merely ends alike is refused. Equal
    // names give false here; the caller compares those itself.
    if (host.size() <= id.size() || !host.ends_with(id) || host[host.size() - id.size() - 1] != '.')
        return false;
    // A suffix such as com passes the dot test for example.com but has no registrable domain, so a
    // page cannot claim it. The URL is put together by hand only to ask that question.
    vault::Url parent;
    parent.scheme = "https";
    parent.host_kind = vault::UrlHostKind::Domain;
    parent.host = vault::SecretString(id);
    return vault::registrable_domain(parent).has_value();
}

}  // namespace

// Settles which relying party a page may act for. Every passkey request goes through here before
// the vault is opened, and the later steps use the id and origin from the result instead of the
// request's own text.
std::expected<RelyingParty, BridgeFailure> resolve_relying_party(std::string_view url,
                                                                 const std::optional<std::string>& rp_id) {
    auto page = vault::parse_url(url);
    if (!page) return std::unexpected(invalid("url"));
    // Hosts that are not domain names, such as IP addresses, and origins that are not secure
    // cannot have passkeys here. They are reported against rpId, while a URL that does not parse
    // is reported against url.
    if (page->host_kind != vault::UrlHostKind::Domain || !vault::is_secure_origin(*page))
        return std::unexpected(invalid("rpId"));
    RelyingParty out;
    if (!rp_id) {
        // Without an id in the request, the page's full host is the id, with no parent domain
        // tried.
        out.rp_id = std::string(page->host.view());
    } else {
        out.rp_id = lower_ascii_letters(*rp_id);
        if (out.rp_id != page->host && !registrable_parent(page->host, out.rp_id))
            return std::unexpected(invalid("rpId"));
    }
    // The origin has to be read before the page is moved from on the next line.
    out.origin = std::string(page->origin().view());
    out.page = std::move(*page);
    return out;
}

namespace {

// Text that does not decode, an empty value and one above max all give the same failure, naming
// the field. An absent value sent as empty text is therefore refused as well.
std::expected<vault::SecretBytes, BridgeFailure> decode_value(std::string_view field, std::string_view text,
                                                              std::size_t max) {
    auto bytes = vault::base64url_decode(text);
    if (!bytes || bytes->empty() || bytes->size() > max) return std::unexpected(invalid(std::string(field)));
    return std::move(*bytes);
}

// An empty list is valid and stays empty. One bad entry refuses the whole list, so a caller never
// works with a partly decoded one.
std::expected<std::vector<vault::SecretBytes>, BridgeFailure> decode_credential_list(
    const std::vector<std::string>& texts) {
    if (texts.size() > kMaxCredentials) return std::unexpected(invalid("credential"));
    std::vector<vault::SecretBytes> out;
    for (const auto& text : texts) {
        auto bytes = decode_value("credential", text, kMaxCredential);
        if (!bytes) return std::unexpected(bytes.error());
        out.push_back(std::move(*bytes));
    }
    return out;
}

bool same_bytes(const vault::SecretBytes& a, const vault::SecretBytes& b) {
    // The sizes must be compared first, because this form of std::equal reads as many bytes from b
    // as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The relying party is part of the match, so the same credential id stored for another site does
// not count.
bool passkey_matches(const vault::Passkey& p, std::string_view rp_id, const vault::SecretBytes& credential) {
    return p.rp_id.view() == rp_id && same_bytes(p.credential_id, credential);
}

// The first live login holding the passkey, and the passkey's position in it.
struct Found {
    vault::Item item;
    // The index holds only while the login's passkeys list is not reordered or erased from.
    std::size_t position = 0;
};
std::expected<Found, BridgeFailure> find_passkey_login(OpenVault& v, std::string_view rp_id,
                                                       const vault::SecretBytes& credential) {
    auto items = list_bridge_items(v);
    if (!items) return std::unexpected(items.error());
    for (auto& item : *items) {
        const auto* login = std::get_if<vault::Login>(&item.content);
        if (!login) continue;
        for (std::size_t i = 0; i < login->passkeys.size(); ++i) {
            // The item is moved out of the local list, so the caller owns it and can change and
            // save it after that list is gone.
            if (passkey_matches(login->passkeys[i], rp_id, credential)) return Found{std::move(item), i};
        }
    }
    return std::unexpected(failure(FailureCode::not_found));
}

std::string b64(std::span<const std::uint8_t> bytes) {
    return vault::base64url_encode(bytes);
}
std::string b64(std::string_view text) {
    return vault::base64url_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The request itself is answered with a plain internal failure, so the reason appears only in this
// line on stderr.
void passkey_error(vault::PasskeyError error) {
    const std::string line =
        "kestrava: passkey error: " + std::string(vault::passkey_error_message(error)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The login that receives a new passkey: the named one when it may be changed and belongs to
// the page, else a new login for the relying party.
std::expected<vault::Item, BridgeFailure> passkey_target_login(OpenVault& v, const RelyingParty& rp,
                                                               const std::optional<std::string>& item_id,
                                                               std::int64_t now) {
    if (item_id) {
        // The right to change the item is checked before it is read, so a login that may not be
        // changed is refused whichever page asks.
        if (auto allowed = check_change_allowed(v, *item_id); !allowed)
            return std::unexpected(allowed.error());
        auto item = item_for_page(v, *item_id, rp.origin);
        if (!item) return std::unexpected(item.error());
        // A named item of another kind is answered as not found, the same as when no login holds a
        // passkey.
        if (!std::holds_alternative<vault::Login>(item->content))
            return std::unexpected(failure(FailureCode::not_found));
        return item;
    }
    // Nothing is saved here. passkey_create calls this only to learn whether a target exists and
    // drops the result; finish_passkey_creation calls it again and saves what it gets.
    vault::Login login;
    login.urls.push_back(vault::SecretString(rp.origin));
    vault::Item item = vault::new_item(std::move(login), now);
    std::string_view title = rp.rp_id;
    if (title.starts_with("www.")) title.remove_prefix(4);
    item.title = vault::SecretString(title);
    return item;
}

// Runs after the owner's answer. It looks the passkey up again instead of keeping the item from
// the first step, since the vault may have changed while the question was open.
DispatchOutcome finish_passkey_sign_in(const DispatchContext& context, const RelyingParty& rp,
                                       const vault::SecretBytes& credential,
                                       const vault::SecretBytes& challenge) {
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto found = find_passkey_login(v, rp.rp_id, credential);
        if (!found) return refuse(found.error());
        // This must be a reference into found->item: signing works on the passkey in place, and a
        // changed counter then goes out with save_item.
        auto& passkey = std::get<vault::Login>(found->item.content).passkeys[found->position];
        const std::uint32_t before = passkey.sign_count;
        vault::PasskeyRequest request{rp.rp_id, rp.origin,
                                      std::vector<std::uint8_t>(challenge.begin(), challenge.end())};
        auto signed_in = vault::sign_passkey_assertion(request, passkey);
        if (!signed_in) {
            passkey_error(signed_in.error());
            return refuse(failure(FailureCode::internal));
        }
        // The changed counter is saved before the answer is built, so a failed save gives out no
        // signature. When the counter did not move, nothing is written.
        if (passkey.sign_count != before) {
            if (auto done = vault::db::save_item(v, found->item); !done)
                return refuse(bridge_failure_of(done.error()));
        }
        payload::PasskeyAssertion out;
        out.credential = b64(passkey.credential_id);
        out.client_data_json = b64(signed_in->client_data_json);
        out.authenticator_data = b64(signed_in->authenticator_data);
        out.signature = b64(signed_in->signature);
        // An empty user handle leaves the member unset instead of sending an empty string.
        if (!passkey.user_handle.empty()) out.user_handle = b64(passkey.user_handle);
        // Only the counter changed: the windows need not reread, and nothing waits to sync
        // beyond what the save queued.
        return answer(std::move(out), passkey.sign_count != before ? FollowUpAction(follow_up::Saved{})
                                                                   : FollowUpAction(follow_up::None{}));
    });
}

// What the creation needs once the owner has answered, held by value so that it does not rely on
// the request still existing.
struct Creation {
    RelyingParty rp;
    vault::SecretBytes user_id;
    std::string user_name;
    std::string display_name;
    vault::SecretBytes challenge;
    // The login chosen to receive the passkey, or nothing when a new login is to be made.
    std::optional<std::string> item;
};

DispatchOutcome finish_passkey_creation(const DispatchContext& context, const Creation& c) {
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        // One time is used for a new login, the passkey and the update mark, so they agree.
        const std::int64_t now = vault::current_time_millis();
        // The target is worked out again, with the change right and page checks, because either
        // may have changed since passkey_create tested them.
        auto target = passkey_target_login(v, c.rp, c.item, now);
        if (!target) return refuse(target.error());
        vault::PasskeyRequest request{c.rp.rp_id, c.rp.origin,
                                      std::vector<std::uint8_t>(c.challenge.begin(), c.challenge.end())};
        auto made = vault::create_passkey(request, c.user_id, c.user_name, c.display_name, now);
        if (!made) {
            passkey_error(made.error());
            return refuse(failure(FailureCode::internal));
        }
        auto& login = std::get<vault::Login>(target->content);
        // The same account at the same site is replaced; the others stay in their order.
        std::erase_if(login.passkeys, [&](const vault::Passkey& p) {
            // Both the relying party and the user handle have to match. A second account at the
            // same site has another handle and keeps its passkey.
            return p.rp_id.view() == c.rp.rp_id && same_bytes(p.user_handle, c.user_id);
        });
        login.passkeys.push_back(made->passkey);
        // A name the login already has is kept, even when it differs from the one sent with the
        // passkey.
        if (login.username.empty()) login.username = vault::SecretString(c.user_name);
        vault::touch_updated_at(*target, now);
        if (auto done = vault::db::save_item(v, *target); !done)
            return refuse(bridge_failure_of(done.error()));
        payload::PasskeyCreated out;
        out.item = build_item_summary(*target, site_icons_after_save(v));
        out.credential = b64(made->credential_id);
        out.client_data_json = b64(made->client_data_json);
        out.authenticator_data = b64(made->authenticator_data);
        out.attestation_object = b64(made->attestation_object);
        out.public_key = b64(made->public_key_spki);
        return answer(std::move(out), follow_up::Saved{});
    });
}

}  // namespace

// Lists the passkeys a page may use. The request is checked in full before the vault is opened,
// and nothing here signs or writes.
DispatchOutcome passkey_find(const DispatchContext& context, const BridgeRequest& request) {
    auto rp = resolve_relying_party(request.url, request.rp_id);
    if (!rp) return refuse(rp.error());
    auto allow = decode_credential_list(request.allow);
    if (!allow) return refuse(allow.error());
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto items = list_bridge_items(v);
        if (!items) return refuse(items.error());
        // The lower-case keys are made once for each passkey and kept beside the choice, so the
        // sort does not convert text at each comparison while the answer keeps the original
        // spelling.
        struct Choice {
            std::string title_key;
            std::string user_key;
            payload::PasskeyChoice choice;
        };
        std::vector<Choice> kept;
        for (const auto& item : *items) {
            const auto* login = std::get_if<vault::Login>(&item.content);
            if (!login) continue;
            const std::string title(vault::display_title(item).view());
            for (const auto& p : login->passkeys) {
                if (p.rp_id.view() != rp->rp_id) continue;
                // An empty allow list means no restriction: every passkey of the relying party is
                // kept.
                if (!allow->empty() &&
                    std::none_of(allow->begin(), allow->end(), [&](const vault::SecretBytes& id) {
                        return same_bytes(p.credential_id, id);
                    }))
                    continue;
                kept.push_back({unicode_lower(title),
                                unicode_lower(p.user_name.view()),
                                {b64(p.credential_id), std::string(p.user_name.view()), title}});
            }
        }
        // Sorting goes by title, then by user name, and the stable sort leaves full ties in vault
        // order.
        std::stable_sort(kept.begin(), kept.end(), [](const Choice& a, const Choice& b) {
            return a.title_key != b.title_key ? a.title_key < b.title_key : a.user_key < b.user_key;
        });
        payload::Passkeys out{rp->rp_id, {}};
        for (auto& k : kept) {
            // The cut comes after the sort, so of 30 matches the first 20 by title are sent, not
            // the first 20 found.
            if (out.passkeys.size() == kPasskeyListLimit) break;
            out.passkeys.push_back(std::move(k.choice));
        }
        return answer(std::move(out));
    });
}

// Gathers what is needed to ask where a new passkey should go: the page's logins, a suggested one,
// and whether an excluded passkey is already held.
DispatchOutcome passkey_offer(const DispatchContext& context, const BridgeRequest& request) {
    auto rp = resolve_relying_party(request.url, request.rp_id);
    if (!rp) return refuse(rp.error());
    auto exclude = decode_credential_list(request.exclude);
    if (!exclude) return refuse(exclude.error());
    return with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto items = list_bridge_items(v);
        if (!items) return refuse(items.error());
        // The pointers in logins refer to elements of items, which must stay unchanged while they
        // are used.
        const auto logins = page_logins(*items, rp->page);
        payload::PasskeyOffer out;
        out.rp_id = rp->rp_id;
        const std::string wanted = unicode_lower(vault::trim_white_space(request.user_name));
        // Names are compared trimmed and in lower case, and the first login that fits wins. Ann
        // with a trailing space matches ann.
        for (const auto* item : logins) {
            if (unicode_lower(vault::trim_white_space(
                    std::get<vault::Login>(item->content).username.view())) == wanted) {
                out.suggested = vault::item_id_text(item->id);
                break;
            }
        }
        // This goes through all items and not just the page's logins, because a passkey for the
        // relying party may sit in a login that does not fit this page.
        for (const auto& item : *items) {
            const auto* login = std::get_if<vault::Login>(&item.content);
            if (!login || out.excluded) continue;
            for (const auto& id : *exclude) {
                if (std::any_of(login->passkeys.begin(), login->passkeys.end(),
                                [&](const vault::Passkey& p) { return passkey_matches(p, rp->rp_id, id); }))
                    out.excluded = true;
            }
        }
        auto icons = site_icons_of(v);
        if (!icons) return refuse(icons.error());
        out.logins = summaries_of(logins, *icons, kPasskeyListLimit);
        return answer(std::move(out));
    });
}

// First half of a sign-in: it checks the request and that the passkey exists, then attaches an
// owner step whose continuation does the signing.
DispatchOutcome passkey_sign_in(const DispatchContext& context, const BridgeRequest& request) {
    auto rp = resolve_relying_party(request.url, request.rp_id);
    if (!rp) return refuse(rp.error());
    auto credential = decode_value("credential", request.credential, kMaxCredential);
    if (!credential) return refuse(credential.error());
    auto challenge = decode_value("challenge", request.challenge, kMaxChallenge);
    if (!challenge) return refuse(challenge.error());
    // The lookup result is dropped. It only spares the owner a question about a passkey that is
    // not there.
    DispatchOutcome first = with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        auto found = find_passkey_login(v, rp->rp_id, *credential);
        if (!found) return refuse(found.error());
        return answer(payload::Done{});
    });
    // A refusal goes back without an owner step, so the owner is not asked.
    if (std::holds_alternative<BridgeFailure>(first.answer)) return first;
    // The continuation shares this tuple, so copying the continuation does not copy the bytes. The
    // credential comes before the challenge, and both have the same type, so swapping them would
    // still compile.
    auto kept = std::make_shared<std::tuple<RelyingParty, vault::SecretBytes, vault::SecretBytes>>(
        std::move(*rp), std::move(*credential), std::move(*challenge));
    first.owner = OwnerStep{
        OwnerCheckKind::PasskeySignIn, std::get<0>(*kept).rp_id, [kept](const DispatchContext& now) {
            return finish_passkey_sign_in(now, std::get<0>(*kept), std::get<1>(*kept), std::get<2>(*kept));
        }};
    return first;
}

// First half of making a passkey. It has the same shape as passkey_sign_in, with
// finish_passkey_creation as the continuation.
DispatchOutcome passkey_create(const DispatchContext& context, const BridgeRequest& request) {
    auto rp = resolve_relying_party(request.url, request.rp_id);
    if (!rp) return refuse(rp.error());
    auto user_id = decode_value("userId", request.user_id, kMaxUserId);
    if (!user_id) return refuse(user_id.error());
    const auto user_name = vault::trim_white_space(request.user_name);
    const auto display_name = vault::trim_white_space(request.user_display_name);
    // The limit applies after trimming and counts bytes. A display name that is too long is also
    // reported as userName.
    if (user_name.size() > kMaxPasskeyName || display_name.size() > kMaxPasskeyName)
        return refuse(invalid("userName"));
    auto challenge = decode_value("challenge", request.challenge, kMaxChallenge);
    if (!challenge) return refuse(challenge.error());
    DispatchOutcome first = with_vault(context, [&](OpenVault& v) -> DispatchOutcome {
        // A trial run: a named login that may not be changed or does not belong to the page is
        // refused before the owner is asked.
        auto target = passkey_target_login(v, *rp, request.item, vault::current_time_millis());
        if (!target) return refuse(target.error());
        return answer(payload::Done{});
    });
    if (std::holds_alternative<BridgeFailure>(first.answer)) return first;
    // The names are copied into strings of their own here, and the page data is moved, so rp must
    // not be used after this statement.
    auto kept =
        std::make_shared<Creation>(Creation{std::move(*rp), std::move(*user_id), std::string(user_name),
                                            std::string(display_name), std::move(*challenge), request.item});
    first.owner =
        OwnerStep{OwnerCheckKind::PasskeyCreate, kept->rp.rp_id,
                  [kept](const DispatchContext& now) { return finish_passkey_creation(now, *kept); }};
    return first;
}

}  // namespace kestrava::bridge::detail
