// Field texts by kind. Every text is built in a zeroing buffer: the caller copies or shows it.
#include "command/actions/field_texts.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "command/actions/field_labels.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::actions {
namespace {

// Indexed directly by FieldId, so the order must follow the enum's numbers: cardNumber sits at
// index 5 because kFieldCardNumber is 5. The empty string holds slot 29 for kFieldCustom; without
// it totp and the names after it would shift down by one. The names also become the ends of
// translation keys.
constexpr std::string_view kFieldNames[] = {
    "username",
    "password",
    "url",
    "cardIssuer",
    "cardholderName",
    "cardNumber",
    "cardExpiry",
    "securityCode",
    "pin",
    "fullName",
    "email",
    "phone",
    "company",
    "taxId",
    "address",
    "legalName",
    "tradeName",
    "companyId",
    "stateRegistration",
    "contactName",
    "keyId",
    "apiSecret",
    "host",
    "expiresOn",
    "account",
    "code",
    "ssid",
    "wifiSecurity",
    "keptBy",
    "",
    "totp",
    "passkey",
    "signIn",
    "notes",
    "note",
};

// Copies the text into its own SecretString, so a temporary may be passed, as the expiry date
// label is. Empty text gives no field at all, which lets the callers pass unset values straight
// through.
std::optional<FieldText> text_of(std::string_view text, bool secret = false) {
    if (text.empty()) return std::nullopt;
    return FieldText{vault::SecretString(text), secret};
}

std::optional<FieldText> owned(vault::SecretString text, bool secret = false) {
    if (text.empty()) return std::nullopt;
    return FieldText{std::move(text), secret};
}

// Upper case by the Unicode rules, in a zeroing buffer.
vault::SecretString upper(std::string_view text) {
    // ICU's case mapping works on a UnicodeString, hence the way through UTF-16. The length may
    // change, as when one sharp s becomes SS, so the result goes to a new buffer.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The root locale keeps the result independent of the system's language: under Turkish rules i
    // would become a dotted capital I.
    u.toUpper(icu::Locale::getRoot());
    vault::SecretString out;
    struct Sink : icu::ByteSink {
        vault::SecretString* out;
        void Append(const char* bytes, int32_t n) override {
            out->append(std::string_view(bytes, std::size_t(n)));
        }
    } sink;
    sink.out = &out;
    u.toUTF8(sink);
    u.remove();
    return out;
}

std::optional<FieldText> login_field(const vault::Login& login, std::uint64_t field, std::uint64_t index) {
    switch (field) {
        case kFieldUsername:
            return text_of(login.username);
        case kFieldPassword:
            return text_of(login.password, true);
        case kFieldUrl:
            // Of the login's fields only the websites use the index. A login without websites
            // answers none even for the default index 0.
            if (index >= login.urls.size()) return std::nullopt;
            return text_of(login.urls[index]);
        default:
            return std::nullopt;
    }
}

std::optional<FieldText> card_field(const vault::CreditCard& card, std::uint64_t field) {
    switch (field) {
        case kFieldCardIssuer:
            return text_of(card.issuer);
        case kFieldCardholderName:
            // Trimming comes first, so a name of white space alone turns into empty text and owned
            // answers none.
            return owned(upper(vault::trim_white_space(card.cardholder_name)));
        case kFieldCardNumber:
            return text_of(card.number, true);
        case kFieldCardExpiry: {
            if (!card.expiry) return std::nullopt;
            vault::SecretString text;
            // The month is padded to two digits and the year written as stored: month 3 of 2027
            // gives 03/2027.
            if (card.expiry->month < 10) text.push_back('0');
            text.append(std::to_string(card.expiry->month))
                .append("/")
                .append(std::to_string(card.expiry->year));
            return owned(std::move(text));
        }
        case kFieldSecurityCode:
            return text_of(card.security_code, true);
        case kFieldPin:
            return text_of(card.pin, true);
        default:
            return std::nullopt;
    }
}

std::optional<FieldText> identity_field(const vault::Identity& id, std::uint64_t field) {
    switch (field) {
        case kFieldFullName:
        case kFieldContactName:
            return owned(vault::join_name_parts(id));
        case kFieldEmail:
            return text_of(id.email);
        case kFieldPhone:
            return text_of(id.phone);
        case kFieldCompany:
            return text_of(id.company);
        case kFieldTaxId:
            return text_of(id.tax_id, true);
        case kFieldAddress:
            return owned(address_text(id.address));
        case kFieldLegalName:
            return text_of(id.legal_name);
        case kFieldTradeName:
            return text_of(id.trade_name);
        // Reads the same tax_id as kFieldTaxId but without the secret mark, so the id a caller
        // picks decides how the value is handled.
        case kFieldCompanyId:
            return text_of(id.tax_id);
        case kFieldStateRegistration:
            return text_of(id.state_registration);
        default:
            return std::nullopt;
    }
}

std::optional<FieldText> api_key_field(const vault::ApiKey& key, std::uint64_t field) {
    switch (field) {
        case kFieldKeyId:
            return text_of(key.key_id);
        case kFieldApiSecret:
            return text_of(key.secret, true);
        case kFieldHost:
            return text_of(key.host);
        case kFieldExpiresOn:
            if (!key.expires_at) return std::nullopt;
            return text_of(short_date_label(*key.expires_at));
        default:
            return std::nullopt;
    }
}

std::optional<FieldText> account_field(const vault::AccountCode& account, std::uint64_t field) {
    switch (field) {
        case kFieldAccount:
            return text_of(account.email);
        case kFieldCode:
            return text_of(account.code, true);
        default:
            return std::nullopt;
    }
}

std::optional<FieldText> wifi_field(const vault::Wifi& wifi, std::uint64_t field) {
    switch (field) {
        case kFieldPassword:
            return text_of(wifi.password, true);
        case kFieldSsid:
            return text_of(wifi.ssid);
        case kFieldWifiSecurity:
            // wifi_security_label has a text for every code, so an unset security must be caught
            // before it or it could not be told from a real one.
            if (!wifi.security) return std::nullopt;
            return text_of(wifi_security_label(static_cast<std::uint8_t>(*wifi.security)));
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string_view field_name(std::uint64_t field) {
    return field < std::size(kFieldNames) ? kFieldNames[field] : std::string_view{};
}

std::optional<FieldText> field_text(const vault::Item& item, std::uint64_t field, std::uint64_t index) {
    const bool note = std::holds_alternative<vault::SecureNote>(item.content);
    if (field == kFieldCustom) {
        if (index >= item.fields.size()) return std::nullopt;
        const vault::CustomField& f = item.fields[index];
        return text_of(f.value, f.kind == vault::CustomFieldKind::Concealed);
    }
    // An item's notes are reachable under one id only: kFieldNotes for the other kinds, kFieldNote
    // for a secure note, where they are the body.
    if (field == kFieldNotes) return note ? std::nullopt : text_of(item.notes);
    return std::visit(
        [&](const auto& content) -> std::optional<FieldText> {
            using T = std::decay_t<decltype(content)>;
            // Ids that no helper has a case for, such as kFieldTotp, kFieldPasskey, kFieldSignIn
            // and kFieldKeptBy, end in a default and give none. The last branch takes whatever
            // kind is left, which must be Wifi: a new kind needs its own branch above it.
            if constexpr (std::is_same_v<T, vault::Login>)
                return login_field(content, field, index);
            else if constexpr (std::is_same_v<T, vault::SecureNote>)
                return field == kFieldNote ? text_of(item.notes) : std::nullopt;
            else if constexpr (std::is_same_v<T, vault::CreditCard>)
                return card_field(content, field);
            else if constexpr (std::is_same_v<T, vault::Boxed<vault::Identity>>)
                return identity_field(*content, field);
            else if constexpr (std::is_same_v<T, vault::ApiKey>)
                return api_key_field(content, field);
            else if constexpr (std::is_same_v<T, vault::AccountCode>)
                return account_field(content, field);
            else
                return wifi_field(content, field);
        },
        item.content);
}

vault::SecretString address_text(const vault::Address& a) {
    const vault::SecretString lines[] = {join_non_empty(a.line1, a.line2), join_non_empty(a.city, a.region),
                                         join_non_empty(a.postal_code, a.country)};
    vault::SecretString out;
    for (const auto& line : lines) {
        // Empty lines are skipped before the break is added, so there are no blank lines and no
        // trailing break: with only line1 "1 Elm St" and city "Salem" set, the result is those two
        // lines.
        if (line.empty()) continue;
        if (!out.empty()) out.push_back('\n');
        out.append(line);
    }
    return out;
}

std::string copied_toast_text(std::uint64_t field, std::span<const vault::CustomField> fields,
                              std::uint64_t index) {
    if (field == kFieldCustom) {
        const std::string label =
            index < fields.size() ? std::string(fields[index].label.view()) : std::string();
        return i18n::tr("details.copied.custom", {{"field", label}});
    }
    return i18n::tr("details.copied." + std::string(field_name(field)));
}

std::uint64_t main_field_of(const vault::Item& item) {
    return std::visit(
        [](const auto& content) -> std::uint64_t {
            using T = std::decay_t<decltype(content)>;
            // The ids chosen here are ones field_text handles for the same kind. A login or Wi-Fi
            // network without a password falls back to its username or network name, so the copy
            // can still have something to take.
            if constexpr (std::is_same_v<T, vault::Login>)
                return content.password.empty() ? kFieldUsername : kFieldPassword;
            else if constexpr (std::is_same_v<T, vault::SecureNote>)
                return kFieldNote;
            else if constexpr (std::is_same_v<T, vault::CreditCard>)
                return kFieldCardNumber;
            else if constexpr (std::is_same_v<T, vault::Boxed<vault::Identity>>)
                return kFieldFullName;
            else if constexpr (std::is_same_v<T, vault::ApiKey>)
                return kFieldApiSecret;
            else if constexpr (std::is_same_v<T, vault::AccountCode>)
                return kFieldCode;
            else
                return content.password.empty() ? kFieldSsid : kFieldPassword;
        },
        item.content);
}

bool copy_is_secret(std::uint64_t field, const FieldText& text) {
    // field_text returns notes and note bodies with secret unset, so the id has to be checked as
    // well as the flag.
    return text.secret || field == kFieldTotp || field == kFieldNotes || field == kFieldNote;
}

std::string copy_action_label(std::string_view label) {
    std::string field(label);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(label.data());
    const auto length = static_cast<std::int32_t>(label.size());
    std::int32_t pos = 0;
    UChar32 first = 0;
    // U8_NEXT moves pos past one whole character of up to four bytes and gives a negative value
    // for malformed input, in which case the label stays as it is.
    if (length > 0) U8_NEXT(bytes, pos, length, first);
    const std::int32_t after_first = pos;
    if (after_first < length && first >= 0) {
        UChar32 second = 0;
        U8_NEXT(bytes, pos, length, second);
        if (second >= 0 && !u_isUUppercase(second)) {
            icu::UnicodeString head(first);
            head.toLower(icu::Locale::getRoot());
            std::string lowered;
            head.toUTF8String(lowered);
            // after_first is a byte offset, so the rest is cut at a character boundary even when
            // the first character takes two bytes, as É does.
            field = lowered + std::string(label.substr(static_cast<std::size_t>(after_first)));
        }
    }
    return i18n::tr("details.copy", {{"field", field}});
}

}  // namespace kestrava::command::actions
