// The kinds that fill a page: what could be filled there, the values of one chosen item, a
// login's current one-time code and a new password.
#include <algorithm>

#include "dispatch_support.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/generator/generator.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/totp/totp.hpp"
#include "listing.hpp"

namespace kestrava::bridge::detail {
namespace {

// Applies to each list of an answer separately, not to the answer as a whole.
constexpr std::size_t kFillListLimit = 20;

// Changes only A to Z. Bytes of multi-byte UTF-8 characters are outside that range and pass
// through, so accented capitals keep their case.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The summaries of one kind, not archived, by lower-case display title, ties in vault order.
std::vector<ItemSummary> kind_summaries(const Listing& listing, vault::ItemContentKind kind) {
    std::vector<ItemSummary> out;
    for (const std::size_t at : listing.by_title) {
        const ListedItem& item = *listing.items[at];
        if (out.size() == kFillListLimit) break;
        // Skipped items do not use up the limit, so the list can reach 20 even when many other
        // kinds come first in title order.
        if (item.kind == kind && !item.archived) out.push_back(item.summary);
    }
    return out;
}

// The summaries of the first of `items` that `keep` takes.
template <typename Keep>
std::vector<ItemSummary> listed_summaries(const std::vector<const ListedItem*>& items, Keep keep) {
    std::vector<ItemSummary> out;
    for (const auto* item : items) {
        if (out.size() == kFillListLimit) break;
        if (keep(*item)) out.push_back(item->summary);
    }
    return out;
}

// Copies out the values a page may receive. The item must be a login, a card or an identity:
// whatever is not one of the first two is read as an identity, and `std::get` throws if it is
// something else. Callers get their item from `item_for_page`, which gives just these three kinds.
payload::FillData fill_data_of(const vault::Item& item) {
    if (const auto* login = std::get_if<vault::Login>(&item.content)) {
        payload::FillLogin out;
        out.username = std::string(login->username.view());
        out.password = vault::SecretString(login->password.view());
        // The sign-in part is set only when the login has a sign-in method that stands in for a
        // password; otherwise it stays unset. The provider is sent in its matched form and the
        // account without surrounding white space.
        if (const vault::SignIn* method = vault::password_less_sign_in(*login)) {
            out.sign_in = payload::FillLogin::SignIn{
                std::string(vault::match_sign_in_provider(method->provider.view()).view()),
                std::string(vault::trim_white_space(method->account.view()))};
        }
        return out;
    }
    if (const auto* card = std::get_if<vault::CreditCard>(&item.content)) {
        payload::FillCard out;
        out.cardholder_name = unicode_upper(vault::trim_white_space(card->cardholder_name.view()));
        out.number = vault::SecretString(card->number.view());
        // Without an expiry, month and year keep the defaults of FillCard.
        if (card->expiry) {
            out.expiry_month = card->expiry->month;
            out.expiry_year = card->expiry->year;
        }
        out.security_code = vault::SecretString(card->security_code.view());
        return out;
    }
    const vault::Identity& id = *std::get<vault::Boxed<vault::Identity>>(item.content);
    payload::FillIdentity out;
    const auto text = [](const vault::SecretString& s) { return std::string(s.view()); };
    out.first_name = text(id.first_name);
    out.middle_name = text(id.middle_name);
    out.last_name = text(id.last_name);
    out.email = text(id.email);
    out.phone = text(id.phone);
    // For a company the field takes the legal name, or the trade name when the legal name is
    // empty; for other entities it takes the identity's own company field. The trade name is also
    // sent separately below, so both fields can hold the same text.
    if (id.entity == vault::IdentityEntity::Company)
        out.company = text(id.legal_name.empty() ? id.trade_name : id.legal_name);
    else
        out.company = text(id.company);
    out.trade_name = text(id.trade_name);
    out.tax_id = vault::SecretString(id.tax_id.view());
    out.state_registration = text(id.state_registration);
    out.line1 = text(id.address.line1);
    out.line2 = text(id.address.line2);
    out.city = text(id.address.city);
    out.region = text(id.address.region);
    out.postal_code = text(id.address.postal_code);
    out.country = text(id.address.country);
    return out;
}

}  // namespace

// Builds its lists from the listing's summaries, so no password or code is part of the answer. One
// login can appear in several lists, for example under both codes and logins.
DispatchOutcome suggest(const DispatchContext& context, const BridgeRequest& request) {
    return with_vault(context, [&](vault::db::OpenVault& v) -> DispatchOutcome {
        auto listing = listing_of(context, v);
        if (!listing) return refuse(listing.error());
        const auto page = vault::parse_url(request.url);
        // An address that does not parse is not a failure: the answer is an empty set of
        // suggestions. A locked vault or a listing that fails is refused before this point.
        if (!page) return answer(payload::Suggestions{});
        const auto logins = listed_page_logins(**listing, *page);
        payload::Suggestions out;
        out.codes = listed_summaries(logins, [](const ListedItem& i) { return i.has_totp; });
        out.logins = listed_summaries(logins, [](const ListedItem&) { return true; });
        // Cards and identities do not depend on the site, so the secure origin is the one
        // condition the page must meet for them. On other pages both lists stay empty while
        // matching logins are still offered.
        if (vault::is_secure_origin(*page)) {
            out.cards = kind_summaries(**listing, vault::ItemContentKind::CreditCard);
            out.identities = kind_summaries(**listing, vault::ItemContentKind::Identity);
        }
        out.sign_ins = listed_summaries(logins, [](const ListedItem& i) { return !i.sign_ins.empty(); });
        for (const auto* item : logins) {
            for (const auto& [provider, account] : item->sign_ins) {
                // Leaves the inner loop only. The outer loop goes on, but adds nothing more once
                // the list is full.
                if (out.sign_in_with.size() == kFillListLimit) break;
                if (!vault::is_known_provider(provider)) continue;
                payload::SignInEntry entry{vault::item_id_text(item->id),
                                           std::string(vault::match_sign_in_provider(provider).view()),
                                           std::string(vault::trim_white_space(account))};
                // Entries count as the same when provider and account agree, ignoring ASCII case
                // in the account: "Me@mail" and "me@mail" under one provider give one entry. The
                // first one met stays, so the order of `logins` decides which item it points to.
                const std::string folded = ascii_lower(entry.account);
                const bool repeated =
                    std::any_of(out.sign_in_with.begin(), out.sign_in_with.end(), [&](const auto& e) {
                        return e.provider == entry.provider && ascii_lower(e.account) == folded;
                    });
                if (!repeated) out.sign_in_with.push_back(std::move(entry));
            }
        }
        return answer(std::move(out));
    });
}

DispatchOutcome fill(const DispatchContext& context, const BridgeRequest& request) {
    return with_vault(context, [&](vault::db::OpenVault& v) -> DispatchOutcome {
        // The item is checked against the page again here, so an id taken from an earlier
        // suggestion does not fill a page it does not belong to.
        auto item = item_for_page(v, request.item.value_or(""), request.url);
        if (!item) return refuse(item.error());
        payload::Fill out{fill_data_of(*item)};
        // Runs after the item was accepted and its values were read, so refused requests are not
        // reported. The callback is optional and is told the kind of item, not its values.
        if (context.filled) context.filled(vault::content_kind(item->content));
        return answer(std::move(out));
    });
}

DispatchOutcome fill_code(const DispatchContext& context, const BridgeRequest& request) {
    return with_vault(context, [&](vault::db::OpenVault& v) -> DispatchOutcome {
        auto item = item_for_page(v, request.item.value_or(""), request.url);
        if (!item) return refuse(item.error());
        const auto* login = std::get_if<vault::Login>(&item->content);
        if (!login || !login->totp) return refuse(failure(FailureCode::not_found));
        auto code = vault::totp_code(*login->totp);
        payload::Code out{vault::SecretString(code.code)};
        // Clears the local digits after the reply has been built from them; done earlier, it would
        // send a blanked code.
        std::fill(code.code.begin(), code.code.end(), '\0');
        return answer(std::move(out));
    });
}

// Needs no context, so it works while the vault is locked or absent. The style is fixed to Random,
// and the request sets just the length and the character choices.
DispatchOutcome generate_password(const BridgeRequest& request) {
    vault::PasswordRecipe recipe;
    recipe.style = vault::PasswordStyle::Random;
    recipe.length = request.options.length;
    recipe.lowercase = request.options.lowercase;
    recipe.uppercase = request.options.uppercase;
    recipe.digits = request.options.digits;
    recipe.symbols = request.options.symbols;
    recipe.avoid_ambiguous = request.options.avoid_ambiguous;
    auto made = vault::make_password(recipe);
    if (!made) {
        // The two errors the request's options can cause name the option at fault; the rest are
        // reported as internal.
        switch (made.error().kind) {
            case vault::GeneratorError::Kind::NoCharacterTypes:
                return refuse(invalid("characterTypes"));
            case vault::GeneratorError::Kind::LengthOutOfRange:
                return refuse(invalid("length"));
            default:
                return refuse(failure(FailureCode::internal));
        }
    }
    // The entropy is worked out from the recipe, not from the password made, so equal options give
    // equal figures.
    return answer(payload::Password{std::move(*made), vault::generator_entropy_bits(recipe)});
}

}  // namespace kestrava::bridge::detail
