// Drafts: items as editable texts, and back.
#include "kestrava/vault/draft/draft.hpp"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <sodium.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "item/text_util.hpp"
#include "kestrava/vault/draft/card_typing.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/phone/phone.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/totp/totp.hpp"
#include "support/unicode_case.hpp"

namespace kestrava::vault {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// The view is trimmed before the copy is made, so no untrimmed copy is left behind.
SecretString trimmed_field(const Draft& d, DraftField f) {
    return SecretString(trim_white_space(draft_field_text(d, f)));
}

// Covers the capacity and not just the size, so bytes left from an earlier, longer text go as
// well. sodium_memzero is used because a plain memset on a dying buffer may be optimised away.
void wipe(std::string& s) {
    sodium_memzero(s.data(), s.capacity());
    s.clear();
}

// Decodes UTF-8 so that spaces beyond ASCII are found too. U8_NEXT advances `i` itself and sets a
// negative `c` for malformed bytes, which are skipped.
bool has_unicode_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c >= 0 && is_unicode_white_space(static_cast<char32_t>(c))) return true;
    }
    return false;
}

// Empty text is false, and the parsers below rely on that to refuse missing parts.
bool all_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number after an optional sign; `allow_minus` for the day-first year.
std::optional<std::int64_t> parse_signed(std::string_view s, bool allow_minus) {
    // "+5" gives 5, and "-5" gives -5 only with `allow_minus`. A sign with nothing after it fails
    // the digit check.
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (!all_ascii_digits(s)) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        // A number too large for 64 bits is refused instead of wrapping. As `v` is never negative
        // here, negating it at the end cannot overflow.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return std::nullopt;
    }
    return negative ? -v : v;
}

// The library wants a std::string, so a copy is made and wiped again before the result is looked
// at, on failure too. `region` is used for numbers written without a country code.
std::optional<PhoneNumber> parse_phone(std::string_view text, std::string_view region) {
    PhoneNumber number;
    const auto* util = PhoneNumberUtil::GetInstance();
    std::string input(text);
    const auto rc = util->Parse(input, std::string(region), &number);
    wipe(input);
    if (rc != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
    return number;
}

// Codes above Open mean no setting. Drafts store kNoWifiSecurity for that case, so it has to stay
// above Open to survive a round trip.
std::optional<WifiSecurity> wifi_security_of(std::uint8_t code) {
    if (code > static_cast<std::uint8_t>(WifiSecurity::Open)) return std::nullopt;
    return static_cast<WifiSecurity>(code);
}

// Works the kind out from the value, since a draft only remembers whether the field is concealed.
// Concealed wins over whatever the value looks like.
CustomFieldKind custom_field_kind(const CustomFieldDraft& f) {
    if (f.concealed) return CustomFieldKind::Concealed;
    const std::string_view v = trim_white_space(f.value.view());
    if (has_unicode_space(v)) return CustomFieldKind::Text;
    const auto at = v.find('@');
    if (at != std::string_view::npos && at != 0 && v.find('.', at + 1) != std::string_view::npos &&
        v.find("://") == std::string_view::npos)
        return CustomFieldKind::Email;
    if (v.starts_with("http://") || v.starts_with("https://")) return CustomFieldKind::Url;
    return CustomFieldKind::Text;
}

// Moves out the entries whose index is in `kept`, in stored order. Repeated or out-of-range
// indexes have no effect. `stored` is left with moved-from entries, so callers assign the result
// back over it.
template <typename T>
SecretVector<T> keep_positions(SecretVector<T>& stored, const std::vector<std::size_t>& kept) {
    SecretVector<T> out;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (std::find(kept.begin(), kept.end(), i) != kept.end()) out.push_back(std::move(stored[i]));
    return out;  // the dropped entries wipe themselves with `stored`
}

}  // namespace

Draft new_draft(std::uint8_t kind, const DraftContext& context) {
    Draft d;
    d.kind = kind;
    // A login draft holds at least one URL line, blank if need be; new_draft_for_site fills that
    // line in.
    if (kind == kKindLogin) d.urls.emplace_back();
    d.phone_region = context.default_region;
    d.context = context;
    return d;
}

// The view points into the draft and lasts only until that field is changed or the draft goes
// away. A missing field and an empty one look the same.
std::string_view draft_field_text(const Draft& draft, DraftField field) noexcept {
    const auto it = draft.values.find(field);
    return it == draft.values.end() ? std::string_view{} : it->second.view();
}

// Empty text removes the entry, so no empty values are stored through here. `text` must not be a
// view of this same field, because the old value is cleared before the new one is appended.
void set_draft_field(Draft& draft, DraftField field, std::string_view text) {
    const auto it = draft.values.find(field);
    if (it == draft.values.end()) {
        if (!text.empty()) draft.values.emplace(field, SecretString(text));
        return;
    }
    it->second.clear();  // wipes over the whole capacity
    if (text.empty()) {
        draft.values.erase(it);
        return;
    }
    it->second.append(text);  // grows (wiping the old block) only when too small
}

Draft draft_from_item(const Item& item, const DraftContext& context) {
    const auto kind = static_cast<std::uint8_t>(content_kind(item.content));
    Draft d = new_draft(kind, context);
    // Removes the blank line from new_draft; the login branch puts one back only if the item has
    // no URLs.
    d.urls.clear();
    const SecretString automatic = fallback_title(item.content, item.notes.view());
    const std::string_view title = trim_white_space(item.title.view());
    // A title equal to the automatic one is left blank in the draft, so it is not saved back as if
    // it had been typed and can still follow the content.
    if (title != automatic.view()) d.title = item.title;
    set_draft_field(d, DraftField::Notes, item.notes.view());

    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Login>) {
                set_draft_field(d, DraftField::Username, c.username.view());
                set_draft_field(d, DraftField::Password, c.password.view());
                if (c.totp) {
                    // The secret is shown as an otpauth link, which needs a label: the item's
                    // title, or the automatic title when that is blank.
                    std::string link = otpauth_uri(*c.totp, title.empty() ? automatic.view() : title);
                    set_draft_field(d, DraftField::Totp, link);
                    wipe(link);
                }
                d.urls = c.urls;
                // The draft keeps positions, not the passkeys or sign-ins themselves.
                // content_from_draft applies them to the stored login, so that must be the same
                // login with its lists in the same order.
                for (std::size_t i = 0; i < c.passkeys.size(); ++i) d.kept_passkeys.push_back(i);
                for (std::size_t i = 0; i < c.sign_ins.size(); ++i) d.kept_sign_ins.push_back(i);
                d.password_recipe = c.password_recipe;
                d.previous_password_count = c.previous_passwords.size();
                if (d.urls.empty()) d.urls.emplace_back();
            } else if constexpr (std::is_same_v<T, CreditCard>) {
                set_draft_field(d, DraftField::CardIssuer, c.issuer.view());
                set_draft_field(d, DraftField::CardholderName,
                                detail::unicode_upper(trim_white_space(c.cardholder_name.view())).view());
                // Grouping is for display only; content_from_draft strips the number to digits
                // again.
                std::string grouped = format_card_number(c.number.view());
                set_draft_field(d, DraftField::CardNumber, grouped);
                wipe(grouped);
                if (c.expiry) {
                    // Gives the form parse_card_expiry reads back: month 5 of 2027 becomes
                    // "05/2027".
                    std::string e = (c.expiry->month < 10 ? "0" : "") + std::to_string(c.expiry->month) +
                                    "/" + std::to_string(c.expiry->year);
                    set_draft_field(d, DraftField::CardExpiry, e);
                }
                set_draft_field(d, DraftField::SecurityCode, c.security_code.view());
                set_draft_field(d, DraftField::Pin, c.pin.view());
            } else if constexpr (std::is_same_v<T, Boxed<Identity>>) {
                const Identity& id = *c;
                d.is_company = id.entity == IdentityEntity::Company;
                set_draft_field(d, DraftField::FirstName, id.first_name.view());
                set_draft_field(d, DraftField::MiddleName, id.middle_name.view());
                set_draft_field(d, DraftField::LastName, id.last_name.view());
                set_draft_field(d, DraftField::Email, id.email.view());
                set_draft_field(d, DraftField::Company, id.company.view());
                set_draft_field(d, DraftField::TaxId, id.tax_id.view());
                set_draft_field(d, DraftField::Line1, id.address.line1.view());
                set_draft_field(d, DraftField::Line2, id.address.line2.view());
                set_draft_field(d, DraftField::City, id.address.city.view());
                set_draft_field(d, DraftField::Region, id.address.region.view());
                set_draft_field(d, DraftField::PostalCode, id.address.postal_code.view());
                set_draft_field(d, DraftField::Country, id.address.country.view());
                set_draft_field(d, DraftField::LegalName, id.legal_name.view());
                set_draft_field(d, DraftField::TradeName, id.trade_name.view());
                set_draft_field(d, DraftField::StateRegistration, id.state_registration.view());
                // Must run before the parsing below, which uses d.phone_region. If no region is
                // found, the default from new_draft stays.
                if (auto region = region_of_phone(id.phone.view(), context.default_region))
                    d.phone_region = *region;
                if (auto number = parse_phone(id.phone.view(), d.phone_region)) {
                    const auto* util = PhoneNumberUtil::GetInstance();
                    const CountryPhoneData* country = find_country(d.phone_region);
                    // The national form leaves out the country code, so it is used only when the
                    // draft's region implies that same code. Otherwise the number would be read
                    // back under the wrong country.
                    const bool national = country && country->calling_code == number->country_code();
                    std::string shown;
                    util->Format(*number,
                                 national ? PhoneNumberUtil::NATIONAL : PhoneNumberUtil::INTERNATIONAL,
                                 &shown);
                    set_draft_field(d, DraftField::Phone, shown);
                    wipe(shown);
                } else {
                    // Text that does not parse as a phone number is shown as it is, so it is not
                    // lost on editing.
                    set_draft_field(d, DraftField::Phone, trim_white_space(id.phone.view()));
                }
            } else if constexpr (std::is_same_v<T, ApiKey>) {
                set_draft_field(d, DraftField::Host, c.host.view());
                set_draft_field(d, DraftField::KeyId, c.key_id.view());
                set_draft_field(d, DraftField::ApiSecret, c.secret.view());
                if (c.expires_at)
                    set_draft_field(d, DraftField::ExpiresOn, format_date(*c.expires_at, context.iso_dates));
            } else if constexpr (std::is_same_v<T, AccountCode>) {
                // The email and code have no draft fields; they are carried along as a pair and
                // written back unchanged.
                d.account_code.emplace(c.email, c.code);
            } else if constexpr (std::is_same_v<T, Wifi>) {
                set_draft_field(d, DraftField::Ssid, c.ssid.view());
                set_draft_field(d, DraftField::Password, c.password.view());
                d.wifi_security = c.security ? static_cast<std::uint8_t>(*c.security) : kNoWifiSecurity;
            }
        },
        item.content);

    // Only the concealed flag is carried over. Text, email and URL kinds are worked out afresh
    // from the value when the item is saved.
    for (const auto& f : item.fields)
        d.fields.push_back(CustomFieldDraft{f.label, f.value, f.kind == CustomFieldKind::Concealed});
    d.tags = item.tags;
    return d;
}

std::expected<ItemContent, DraftField> content_from_draft(const Draft& d, const Login* stored) {
    return content_from_draft(d, stored, current_time_millis());
}

// Builds the typed content for the draft's kind, or returns the field whose text cannot be parsed.
// Only Totp, CardExpiry and ExpiresOn can fail, and blank text in them means no value. `stored`
// may be null and is only read.
std::expected<ItemContent, DraftField> content_from_draft(const Draft& d, const Login* stored,
                                                          std::int64_t now) {
    switch (d.kind) {
        case kKindLogin: {
            // Starting from a copy of the stored login preserves what the draft does not hold,
            // such as the previous passwords, of which it has only a count.
            Login l = stored ? *stored : Login{};
            l.username = trimmed_field(d, DraftField::Username);
            // The password is not trimmed, unlike the username, since spaces at its ends may be
            // part of it.
            set_login_password(l, SecretString(draft_field_text(d, DraftField::Password)), now);
            l.urls = site_urls_from_lines(d.urls);
            const std::string_view totp = trim_white_space(draft_field_text(d, DraftField::Totp));
            if (totp.empty()) {
                l.totp.reset();
            } else {
                auto record = parse_totp_field(totp);
                if (!record) return std::unexpected(DraftField::Totp);
                l.totp = std::move(*record);
            }
            // Without a stored login these lists are empty, so any positions in the draft have no
            // effect.
            l.passkeys = keep_positions(l.passkeys, d.kept_passkeys);
            l.sign_ins = keep_positions(l.sign_ins, d.kept_sign_ins);
            l.password_recipe = d.password_recipe;
            return ItemContent(std::move(l));
        }
        case kKindSecureNote:
            // A note's text lives in the item's notes, which item_from_draft sets, so there is
            // nothing to fill in here.
            return ItemContent(SecureNote{});
        case kKindCreditCard: {
            CreditCard c;
            const std::string_view expiry = trim_white_space(draft_field_text(d, DraftField::CardExpiry));
            if (!expiry.empty()) {
                c.expiry = parse_card_expiry(expiry);
                if (!c.expiry) return std::unexpected(DraftField::CardExpiry);
            }
            c.issuer = trimmed_field(d, DraftField::CardIssuer);
            // Upper-cased here as well as on loading, so the stored name does not depend on how it
            // was typed.
            c.cardholder_name =
                detail::unicode_upper(trim_white_space(draft_field_text(d, DraftField::CardholderName)));
            c.number = SecretString(detail::ascii_digits(draft_field_text(d, DraftField::CardNumber)));
            c.security_code = trimmed_field(d, DraftField::SecurityCode);
            c.pin = trimmed_field(d, DraftField::Pin);
            return ItemContent(std::move(c));
        }
        case kKindIdentity: {
            Identity id;
            id.entity = d.is_company ? IdentityEntity::Company : IdentityEntity::Person;
            id.first_name = trimmed_field(d, DraftField::FirstName);
            id.middle_name = trimmed_field(d, DraftField::MiddleName);
            id.last_name = trimmed_field(d, DraftField::LastName);
            id.email = trimmed_field(d, DraftField::Email);
            // Takes the region chosen in the draft, since a number shown in national form cannot
            // be read without it.
            id.phone = phone_for_storage(draft_field_text(d, DraftField::Phone), d.phone_region);
            id.company = trimmed_field(d, DraftField::Company);
            id.tax_id = trimmed_field(d, DraftField::TaxId);
            id.address.line1 = trimmed_field(d, DraftField::Line1);
            id.address.line2 = trimmed_field(d, DraftField::Line2);
            id.address.city = trimmed_field(d, DraftField::City);
            id.address.region = trimmed_field(d, DraftField::Region);
            id.address.postal_code = trimmed_field(d, DraftField::PostalCode);
            id.address.country = trimmed_field(d, DraftField::Country);
            id.legal_name = trimmed_field(d, DraftField::LegalName);
            id.trade_name = trimmed_field(d, DraftField::TradeName);
            id.state_registration = trimmed_field(d, DraftField::StateRegistration);
            return ItemContent(Boxed<Identity>(std::move(id)));
        }
        case kKindApiKey: {
            ApiKey k;
            const std::string_view date = trim_white_space(draft_field_text(d, DraftField::ExpiresOn));
            if (!date.empty()) {
                // The date order must match the one draft_from_item used; both take it from the
                // draft's context.
                k.expires_at = parse_date_text(date, d.context.iso_dates);
                if (!k.expires_at) return std::unexpected(DraftField::ExpiresOn);
            }
            k.key_id = trimmed_field(d, DraftField::KeyId);
            k.secret = trimmed_field(d, DraftField::ApiSecret);
            k.host = trimmed_field(d, DraftField::Host);
            return ItemContent(std::move(k));
        }
        case kKindAccount: {
            AccountCode a;
            if (d.account_code) {
                a.email = d.account_code->first;
                a.code = d.account_code->second;
            }
            return ItemContent(std::move(a));
        }
        // Handles Wi-Fi and any kind code not listed above.
        default: {
            Wifi w;
            w.ssid = trimmed_field(d, DraftField::Ssid);
            w.security = wifi_security_of(d.wifi_security);
            // An open network stores no password even if one is still in the draft. With no
            // security set the comparison is also true, so the password is kept.
            if (w.security != WifiSecurity::Open)
                w.password = SecretString(draft_field_text(d, DraftField::Password));
            return ItemContent(std::move(w));
        }
    }
}

std::expected<Item, DraftField> item_from_draft(const Draft& draft, std::optional<Item> stored) {
    return item_from_draft(draft, std::move(stored), current_time_millis());
}

// Applies a draft to a stored item, or makes a new item when there is none. `stored` is taken by
// value, so a caller that moves it in no longer has it after a failure.
std::expected<Item, DraftField> item_from_draft(const Draft& draft, std::optional<Item> stored,
                                                std::int64_t now) {
    // Points into `stored`, so it must not be used after the move further down. It is null for a
    // new item or one of another kind.
    const Login* stored_login = stored ? std::get_if<Login>(&stored->content) : nullptr;
    auto content = content_from_draft(draft, stored_login, now);
    if (!content) return std::unexpected(content.error());  // `stored` wipes itself

    if (stored) {
        const auto* old_id = std::get_if<Boxed<Identity>>(&stored->content);
        auto* new_id = std::get_if<Boxed<Identity>>(&*content);
        // The draft has no avatar, so it is copied from the old identity. This has to happen
        // before `stored` is moved from.
        if (old_id && new_id) (*new_id)->avatar = (*old_id)->avatar;
    }
    // The empty note only serves to create the item; the real content replaces it at the end.
    Item item = stored ? std::move(*stored) : new_item(SecureNote{}, now);
    // Moving the item out leaves the optional engaged, so this test still tells an edited item
    // from a new one.
    if (stored) touch_updated_at(item, now);
    item.title = SecretString(trim_white_space(draft.title.view()));
    item.notes = SecretString(draft_field_text(draft, DraftField::Notes));

    SecretVector<SecretString> tags;
    for (const auto& t : draft.tags) {
        const std::string_view tag = trim_white_space(t.view());
        if (tag.empty()) continue;
        // Compares trimmed tags, so "work" and " work " collapse into the first. Case matters:
        // "Work" is a separate tag.
        if (std::any_of(tags.begin(), tags.end(), [&](const SecretString& s) { return s.view() == tag; }))
            continue;
        tags.emplace_back(tag);
    }
    item.tags = std::move(tags);

    SecretVector<CustomField> fields;
    for (const auto& f : draft.fields) {
        const std::string_view label = trim_white_space(f.label.view());
        // Only fully blank rows are dropped. A value without a label is kept, even if it is
        // nothing but spaces.
        if (label.empty() && f.value.empty()) continue;
        fields.push_back(CustomField{SecretString(label), f.value, custom_field_kind(f)});
    }
    item.fields = std::move(fields);
    item.content = std::move(*content);
    return item;
}

// Gives the title an untitled item would get, even while some fields are half typed.
SecretString draft_auto_title(const Draft& draft) {
    auto content = content_from_draft(draft, nullptr);
    if (!content) {
        // Clears the three fields that can make content_from_draft fail, on a copy so the draft is
        // untouched. If another field becomes able to fail there, it has to be cleared here too,
        // or the title comes back empty.
        Draft lenient = draft;
        set_draft_field(lenient, DraftField::Totp, "");
        set_draft_field(lenient, DraftField::CardExpiry, "");
        set_draft_field(lenient, DraftField::ExpiresOn, "");
        content = content_from_draft(lenient, nullptr);
        if (!content) return {};
    }
    return fallback_title(*content, draft_field_text(draft, DraftField::Notes));
}

// Uses the same parsers as content_from_draft, so a field without a problem here does not stop the
// save. Blank text is not a problem, and other fields are not checked.
std::optional<DraftProblem> check_draft_field(const Draft& draft, DraftField field) {
    const std::string_view t = trim_white_space(draft_field_text(draft, field));
    if (t.empty()) return std::nullopt;
    switch (field) {
        case DraftField::Totp:
            if (!parse_totp_field(t)) return DraftProblem::InvalidTotp;  // a made record wipes itself
            return std::nullopt;
        case DraftField::CardExpiry:
            if (!parse_card_expiry(t)) return DraftProblem::InvalidExpiry;
            return std::nullopt;
        case DraftField::ExpiresOn:
            if (!parse_date_text(t, draft.context.iso_dates)) return DraftProblem::InvalidDate;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Looks only at the title, tags, field texts, URL lines and custom fields. Whitespace does not
// count as content there, with two exceptions: a tag of any text and a custom field value of any
// length do.
bool draft_is_empty(const Draft& d) {
    if (!trim_white_space(d.title.view()).empty() || !d.tags.empty()) return false;
    for (const auto& [code, text] : d.values)
        if (!trim_white_space(text.view()).empty()) return false;
    for (const auto& line : d.urls)
        if (!trim_white_space(line.view()).empty()) return false;
    for (const auto& f : d.fields)
        if (!trim_white_space(f.label.view()).empty() || !f.value.empty()) return false;
    return true;
}

CardIssuer draft_card_issuer(const Draft& draft) {
    if (draft.kind != kKindCreditCard) return CardIssuer::Unknown;
    // Goes by the typed number, not by the text in the CardIssuer field.
    return detect_card_issuer(detail::ascii_digits(draft_field_text(draft, DraftField::CardNumber)));
}

Draft new_draft_for_site(std::uint8_t kind, const std::optional<Url>& site, const DraftContext& context) {
    Draft d = new_draft(kind, context);
    // Of the new drafts only a login has a URL line to fill. Sites with a scheme other than http
    // or https leave it blank.
    if (site && (site->scheme == "http" || site->scheme == "https") && !d.urls.empty())
        d.urls[0] = site->origin();
    return d;
}

std::optional<CardExpiry> parse_card_expiry(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    const auto slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view month_text = trim_white_space(t.substr(0, slash));
    const std::string_view year_text = trim_white_space(t.substr(slash + 1));
    if (!all_ascii_digits(month_text) || !all_ascii_digits(year_text)) return std::nullopt;
    // Three-digit years are refused, which also catches a year that is still being typed. A second
    // slash ends up in the year text and fails the digit check above.
    if (year_text.size() != 2 && year_text.size() != 4) return std::nullopt;
    unsigned month = 0;
    // The cap at 1000 stops long digit strings from overflowing and still fails the range check.
    // Leading zeros are harmless: "005" is month 5.
    for (char c : month_text) month = std::min(month * 10 + static_cast<unsigned>(c - '0'), 1000u);
    if (month < 1 || month > 12) return std::nullopt;
    unsigned year = 0;
    for (char c : year_text) year = year * 10 + static_cast<unsigned>(c - '0');
    // Two digits mean this century, so "27" is 2027. Four digits are taken literally, so "0027" is
    // year 27 and is refused below.
    if (year_text.size() == 2) year += 2000;
    if (year < 2000 || year > 2100) return std::nullopt;
    return CardExpiry{static_cast<std::uint8_t>(month), static_cast<std::uint16_t>(year)};
}

// Reads year-month-day with dashes or day/month/year with slashes. The result is a count of whole
// days in milliseconds, with no time of day.
std::optional<std::int64_t> parse_date_text(std::string_view text, bool iso_dates) {
    const std::string_view t = trim_white_space(text);
    const char sep = iso_dates ? '-' : '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = t.find(sep, start);
        parts.push_back(trim_white_space(
            t.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    // Refuses empty text, which gives one part, and extra separators. A minus before an ISO year
    // is itself a separator and makes a fourth, so it ends up here.
    if (parts.size() != 3) return std::nullopt;
    const auto year = parse_signed(iso_dates ? parts[0] : parts[2], !iso_dates);
    const auto month = parse_signed(parts[1], false);
    const auto day = parse_signed(iso_dates ? parts[2] : parts[0], false);
    if (!year || !month || !day) return std::nullopt;
    // The month is checked first, so days_in_month only ever sees 1 to 12. It gets the year
    // because 29 February depends on it.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    // Years this far out cannot be written in 64-bit milliseconds; refusing them keeps the
    // day arithmetic from wrapping.
    if (*year > 300'000'000 || *year < -300'000'000) return std::nullopt;
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    std::int64_t millis;
    // Still needed after the year limit: 300,000,000 years are about 1.1e11 days, and that many
    // days in milliseconds exceeds the 64-bit maximum of about 9.2e18.
    if (__builtin_mul_overflow(days, kMillisPerDay, &millis)) return std::nullopt;
    return millis;
}

// Storing E.164 makes the number independent of the region it was typed under. Text that does not
// parse is kept, only trimmed, so nothing typed is lost.
SecretString phone_for_storage(std::string_view text, std::string_view region) {
    if (auto number = parse_phone(text, region)) {
        std::string e164;
        PhoneNumberUtil::GetInstance()->Format(*number, PhoneNumberUtil::E164, &e164);
        SecretString out(e164);
        wipe(e164);
        return out;
    }
    return SecretString(trim_white_space(text));
}

std::optional<std::string> region_of_phone(std::string_view text, std::string_view default_region) {
    if (auto number = parse_phone(text, default_region)) {
        std::string region;
        PhoneNumberUtil::GetInstance()->GetRegionCodeForNumber(*number, &region);
        // The library answers "ZZ" for an unknown region and "001" for numbers tied to no country.
        // Neither is usable as a region, so both go on to the prefix search.
        if (region.size() == 2 && region != "ZZ") return region;
    }
    const std::string_view t = trim_white_space(text);
    if (t.size() > 1 && t[0] == '+') {
        const std::string digits = detail::ascii_digits(t.substr(1));
        // Calling codes have one to three digits and none is the start of another, so trying the
        // shortest first cannot pick a wrong one. This also finds a region for numbers too short
        // to parse.
        for (std::size_t n = 1; n <= 3 && n <= digits.size(); ++n)
            if (auto region = main_region_for_calling_code(digits, n)) return region;
    }
    return std::nullopt;
}

}  // namespace kestrava::vault
