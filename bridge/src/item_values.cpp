// Summaries, whole items and field values for the extension, read from vault items.
#include "kestrava/bridge/item_values.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::bridge {
namespace {

using vault::SecretString;

// Titles and user names pass through here: the result is reserved whole, so its growth leaves
// no copy behind, and the UTF-16 working copy is wiped.
std::string mapped(std::string_view text, bool upper) {
    // ASCII maps letter by letter under the root locale, so most titles need no UTF-16 copy.
    if (std::all_of(text.begin(), text.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        std::string out(text);
        for (char& ch : out) {
            if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        }
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (upper)
        u.toUpper(icu::Locale::getRoot());
    else
        u.toLower(icu::Locale::getRoot());
    std::string out;
    // One UTF-16 unit needs at most 3 bytes of UTF-8, and a surrogate pair only 4 for its two
    // units, so the string does not grow while it is filled. The length is read after the mapping,
    // which may lengthen the text: ß becomes SS.
    out.reserve(static_cast<std::size_t>(u.length()) * 3);
    u.toUTF8String(out);
    const std::int32_t capacity = u.getCapacity();
    // Asking for exactly the present capacity gives the existing buffer rather than a larger one,
    // and the whole of it is cleared, not just the part in use. releaseBuffer(0) then leaves u as
    // an empty string.
    if (UChar* buffer = u.getBuffer(capacity); buffer != nullptr) {
        sodium_memzero(buffer, static_cast<std::size_t>(capacity) * sizeof(UChar));
        u.releaseBuffer(0);
    }
    return out;
}

std::optional<CardBrand> card_brand_of(std::string_view number) {
    const auto issuer = vault::detect_card_issuer(number);
    const auto code = static_cast<std::uint8_t>(issuer);
    // The cast relies on both enums numbering the brands alike up to maestro; an issuer past it
    // has no CardBrand and gives nullopt.
    if (code > static_cast<std::uint8_t>(CardBrand::maestro)) return std::nullopt;
    return static_cast<CardBrand>(code);
}

// Trims and then upper-cases, so "  j doe " becomes "J DOE" and a name of blanks becomes empty.
std::string holder_name(std::string_view name) {
    return unicode_upper(vault::trim_white_space(name));
}

// The user name, or else the label of the first URL, or else nothing; later URLs are not tried.
std::string login_subtitle(const vault::Login& login) {
    if (!login.username.empty()) return std::string(login.username.view());
    if (login.urls.empty()) return {};
    return vault::website_label(login.urls.front().view());
}

// Holder and masked number joined by a space; if one is lacking, the other stands alone without a
// stray space.
std::string card_subtitle(const vault::CreditCard& card) {
    std::string holder = holder_name(card.cardholder_name.view());
    const auto masked = vault::mask_card_number(card.number.view());
    if (!masked) return holder;
    if (holder.empty()) return *masked;
    return holder + " " + *masked;
}

// Line 1, line 2, "city - region", postal code and country, the empty ones left out.
std::string address_text(const vault::Address& a) {
    // City and region share a line: "Porto" and "Norte" give "Porto - Norte", and a lone region
    // stands without the dash. If all parts are empty the result is empty, and the field then
    // counts as absent.
    std::string city = std::string(a.city.view());
    if (!city.empty() && !a.region.empty()) city += " - ";
    city += a.region.view();
    std::string out;
    for (std::string_view part :
         {a.line1.view(), a.line2.view(), std::string_view(city), a.postal_code.view(), a.country.view()}) {
        if (part.empty()) continue;
        if (!out.empty()) out += '\n';
        out += part;
    }
    return out;
}

// "YYYY-MM-DD" of a moment in milliseconds, in UTC.
std::string utc_date(std::int64_t millis) {
    using namespace std::chrono;
    // floor rounds towards the past, so -1 ms falls on 1969-12-31; plain division would bring it
    // to 1970-01-01.
    const auto days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(millis)));
    const year_month_day ymd(days);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

// The fields a kind lists, in order, before its custom fields.
std::vector<FieldKind> kind_fields(const vault::Item& item) {
    using F = FieldKind;
    // Kinds without a branch, such as secure notes, have no fields of their own and show only
    // custom ones. The order here is the order in which build_bridge_item lists them.
    return std::visit(
        [&](const auto& c) -> std::vector<FieldKind> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, vault::Login>) {
                std::vector<FieldKind> out{F::username, F::password};
                // One entry for each URL; build_bridge_item numbers them 0, 1, 2 as it walks the
                // list.
                out.insert(out.end(), c.urls.size(), F::url);
                return out;
            } else if constexpr (std::is_same_v<T, vault::CreditCard>) {
                return {F::cardIssuer, F::cardholderName, F::cardNumber,
                        F::cardExpiry, F::securityCode,   F::pin};
            } else if constexpr (std::is_same_v<T, vault::Boxed<vault::Identity>>) {
                // A company and a person keep their data in the same members: companyId and taxId
                // both read tax_id, and contactName and fullName both read the joined name parts.
                // The entity decides under which names they appear.
                if (c->entity == vault::IdentityEntity::Company)
                    return {F::legalName,   F::tradeName, F::companyId, F::stateRegistration,
                            F::contactName, F::email,     F::phone,     F::address};
                return {F::fullName, F::email, F::phone, F::company, F::taxId, F::address};
            } else if constexpr (std::is_same_v<T, vault::ApiKey>) {
                return {F::keyId, F::apiSecret, F::host, F::expiresOn};
            } else {
                return {};
            }
        },
        item.content);
}

// custom and previousPassword are answered apart because kind_fields does not list them. Positions
// are not checked here; raw_value does that. A login without URLs has no url field.
bool kind_has_field(const vault::Item& item, FieldKind kind) {
    if (kind == FieldKind::custom) return true;
    if (kind == FieldKind::previousPassword) return std::holds_alternative<vault::Login>(item.content);
    for (auto k : kind_fields(item)) {
        if (k == kind) return true;
    }
    return false;
}

// The raw value of a field the item's kind has; empty when it holds nothing.
FieldValue raw_value(const vault::Item& item, BridgeField field) {
    using F = FieldKind;
    // This stays empty for a position past the end, a missing expiry or a field the item's kind
    // does not have; both callers take an empty value as absent.
    FieldValue out;
    // By default a value is open plain text. Passwords, card numbers, security codes, PINs and API
    // secrets pass true for concealed, and that flag is what makes build_bridge_item withhold the
    // value.
    auto set = [&](std::string_view value, bool concealed = false, FieldFormat format = FieldFormat::text) {
        out.value = SecretString(value);
        out.concealed = concealed;
        out.format = format;
    };
    if (field.kind == F::custom) {
        if (field.position < item.fields.size()) {
            const auto& f = item.fields[field.position];
            set(f.value.view(), f.kind == vault::CustomFieldKind::Concealed,
                f.kind == vault::CustomFieldKind::Url     ? FieldFormat::url
                : f.kind == vault::CustomFieldKind::Email ? FieldFormat::email
                                                          : FieldFormat::text);
            out.label = std::string(f.label.view());
        }
        return out;
    }
    if (const auto* login = std::get_if<vault::Login>(&item.content)) {
        switch (field.kind) {
            case F::username:
                set(login->username.view());
                break;
            case F::password:
                set(login->password.view(), true);
                break;
            case F::previousPassword:
                if (field.position < login->previous_passwords.size())
                    set(login->previous_passwords[field.position].password.view(), true);
                break;
            case F::url:
                if (field.position < login->urls.size())
                    set(login->urls[field.position].view(), false, FieldFormat::url);
                break;
            default:
                break;
        }
    } else if (const auto* card = std::get_if<vault::CreditCard>(&item.content)) {
        switch (field.kind) {
            case F::cardIssuer:
                set(card->issuer.view());
                break;
            case F::cardholderName:
                set(holder_name(card->cardholder_name.view()));
                break;
            case F::cardNumber:
                set(card->number.view(), true);
                break;
            case F::cardExpiry:
                if (card->expiry) {
                    char buffer[16];
                    // Month 3 of 2027 becomes "03/2027".
                    std::snprintf(buffer, sizeof buffer, "%02u/%u",
                                  static_cast<unsigned>(card->expiry->month),
                                  static_cast<unsigned>(card->expiry->year));
                    set(buffer);
                }
                break;
            case F::securityCode:
                set(card->security_code.view(), true);
                break;
            case F::pin:
                set(card->pin.view(), true);
                break;
            default:
                break;
        }
    } else if (const auto* boxed = std::get_if<vault::Boxed<vault::Identity>>(&item.content)) {
        const vault::Identity& id = **boxed;
        switch (field.kind) {
            case F::fullName:
            case F::contactName:
                set(vault::join_name_parts(id).view());
                break;
            case F::email:
                set(id.email.view(), false, FieldFormat::email);
                break;
            case F::phone:
                set(id.phone.view());
                break;
            case F::company:
                set(id.company.view());
                break;
            case F::legalName:
                set(id.legal_name.view());
                break;
            case F::tradeName:
                set(id.trade_name.view());
                break;
            case F::stateRegistration:
                set(id.state_registration.view());
                break;
            case F::taxId:
            case F::companyId:
                set(id.tax_id.view());
                break;
            case F::address:
                set(address_text(id.address), false, FieldFormat::multiline);
                break;
            default:
                break;
        }
    } else if (const auto* key = std::get_if<vault::ApiKey>(&item.content)) {
        switch (field.kind) {
            case F::keyId:
                set(key->key_id.view());
                break;
            case F::apiSecret:
                set(key->secret.view(), true);
                break;
            case F::host:
                set(key->host.view());
                break;
            case F::expiresOn:
                if (key->expires_at) set(utc_date(*key->expires_at), false, FieldFormat::date);
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    return mapped(text, false);
}
std::string unicode_upper(std::string_view text) {
    return mapped(text, true);
}

// The extension knows fewer kinds than the vault: Wifi appears as a secure note and Account as an
// API key. The fields still follow the item's own content, so an Account shown as api_key has none
// of the key fields.
BridgeItemKind bridge_item_kind(vault::ItemContentKind kind) noexcept {
    switch (kind) {
        case vault::ItemContentKind::Login:
            return BridgeItemKind::login;
        case vault::ItemContentKind::SecureNote:
        case vault::ItemContentKind::Wifi:
            return BridgeItemKind::secure_note;
        case vault::ItemContentKind::CreditCard:
            return BridgeItemKind::credit_card;
        case vault::ItemContentKind::Identity:
            return BridgeItemKind::identity;
        case vault::ItemContentKind::ApiKey:
        case vault::ItemContentKind::Account:
            return BridgeItemKind::api_key;
    }
    return BridgeItemKind::api_key;
}

// Summaries hold plain strings, so their texts are wiped here. A text member added to ItemSummary
// has to be added here too, or its content stays behind in freed memory.
ItemSummary::~ItemSummary() {
    for (std::string* text : {&id, &title, &subtitle, &account}) vault::wipe_text(*text);
    for (auto* list : {&tags, &urls})
        for (auto& text : *list) vault::wipe_text(text);
    if (icon) vault::wipe_text(*icon);
    if (sharing) {
        if (sharing->owner) vault::wipe_text(*sharing->owner);
        if (sharing->space) vault::wipe_text(sharing->space->name);
    }
}

namespace {

// The icon comes ready-made from the two callers, which differ only in how they find a login's
// site.
ItemSummary summary_with_icon(const vault::Item& item, std::optional<std::string> icon) {
    ItemSummary s;
    s.id = vault::item_id_text(item.id);
    s.kind = bridge_item_kind(vault::content_kind(item.content));
    s.title = std::string(vault::display_title(item).view());
    s.favorite = item.favorite;
    for (const auto& tag : item.tags) s.tags.emplace_back(tag.view());
    s.updated_at = item.updated_at;
    s.archived_at = item.archived_at;
    s.icon = std::move(icon);
    if (const auto* login = std::get_if<vault::Login>(&item.content)) {
        s.subtitle = login_subtitle(*login);
        // account can differ from subtitle: with no user name, subtitle shows the website's label,
        // while account takes the first sign-in that names an account. With neither, account stays
        // empty.
        if (!login->username.empty()) {
            s.account = std::string(login->username.view());
        } else {
            for (const auto& sign_in : login->sign_ins) {
                if (sign_in.account.empty()) continue;
                s.account = std::string(sign_in.account.view());
                break;
            }
        }
        for (const auto& url : login->urls) s.urls.emplace_back(url.view());
    } else if (const auto* card = std::get_if<vault::CreditCard>(&item.content)) {
        s.subtitle = card_subtitle(*card);
        s.card_brand = card_brand_of(card->number.view());
    } else if (const auto* identity = std::get_if<vault::Boxed<vault::Identity>>(&item.content)) {
        s.subtitle = std::string((*identity)->tax_id.view());
    } else if (const auto* key = std::get_if<vault::ApiKey>(&item.content)) {
        s.subtitle = std::string(key->host.view());
    }
    return s;
}

}  // namespace

ItemSummary build_item_summary(const vault::Item& item, const SiteIcons& icons) {
    return summary_with_icon(item, item_icon_data_url(item, icons));
}

// For callers that already know the login's site host, which saves working it out again. An absent
// site_host means no icon for a login, not a new lookup; other kinds ignore it.
ItemSummary build_item_summary(const vault::Item& item, const SiteIcons& icons,
                               const std::optional<std::string>& site_host) {
    if (!std::holds_alternative<vault::Login>(item.content)) return build_item_summary(item, icons);
    return summary_with_icon(item, site_icon_data_url(item, icons, site_host));
}

// Builds the full item for display. A concealed field is listed without its value, which has to be
// fetched through field_value.
BridgeItem build_bridge_item(const vault::Item& item, const SiteIcons& icons) {
    BridgeItem b;
    b.id = vault::item_id_text(item.id);
    b.kind = bridge_item_kind(vault::content_kind(item.content));
    b.title = std::string(vault::display_title(item).view());
    b.favorite = item.favorite;
    for (const auto& tag : item.tags) b.tags.emplace_back(tag.view());
    b.notes = std::string(item.notes.view());
    b.created_at = item.created_at;
    b.updated_at = item.updated_at;
    b.archived_at = item.archived_at;

    std::vector<BridgeField> keys;
    std::uint32_t url_position = 0;
    for (auto kind : kind_fields(item)) {
        // A login with two URLs gives username 0, password 0, url 0 and url 1; only url counts up.
        keys.push_back({kind, kind == FieldKind::url ? url_position++ : 0});
    }
    for (std::uint32_t i = 0; i < item.fields.size(); ++i) keys.push_back({FieldKind::custom, i});
    for (const auto& key : keys) {
        FieldValue value = raw_value(item, key);
        // Empty fields are dropped but the others keep their positions: if url 0 is empty, the
        // first URL shown is url 1, and field_value finds it by that same number.
        if (value.value.empty()) continue;
        BridgeItemField field{key, std::move(value.label), std::nullopt, value.concealed, value.format};
        if (!value.concealed) field.value = std::string(value.value.view());
        b.fields.push_back(std::move(field));
    }

    if (const auto* login = std::get_if<vault::Login>(&item.content)) {
        // Only the presence of the one-time code setup is reported, not its content.
        b.has_totp = login->totp.has_value();
        for (const auto& p : login->passkeys) {
            b.passkeys.push_back({vault::base64url_encode(p.credential_id), std::string(p.rp_id.view()),
                                  std::string(p.user_name.view()), p.created_at});
        }
        for (const auto& previous : login->previous_passwords) {
            // Only the time of the change is listed, one entry per old password in the same order,
            // so an index here is the position field_value expects for previousPassword. A
            // negative time becomes 0, since the cast would turn -1 into a huge number.
            b.previous_passwords.push_back(
                static_cast<std::uint64_t>(previous.replaced_at < 0 ? 0 : previous.replaced_at));
        }
        b.icon = site_icon_data_url(item, icons);
    } else if (const auto* card = std::get_if<vault::CreditCard>(&item.content)) {
        b.card_brand = card_brand_of(card->number.view());
    } else if (const auto* identity = std::get_if<vault::Boxed<vault::Identity>>(&item.content)) {
        // The full item carries an identity's picture in avatar, while a summary carries it in
        // icon.
        b.avatar = avatar_icon_data_url(**identity);
    }
    return b;
}

// Gives one value, concealed ones included, with the flag telling so. A field the kind lacks, a
// position past the end and an empty value all give the same nullopt, so a caller can't tell them
// apart.
std::optional<FieldValue> field_value(const vault::Item& item, BridgeField field) {
    if (!kind_has_field(item, field.kind)) return std::nullopt;
    FieldValue value = raw_value(item, field);
    if (value.value.empty()) return std::nullopt;
    return value;
}

}  // namespace kestrava::bridge
