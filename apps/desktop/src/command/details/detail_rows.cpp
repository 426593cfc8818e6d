// Rows of the details pane. Field texts come from the shared field reader; every clear text
// read here lives in a zeroing buffer.
#include "command/details/detail_rows.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <ctime>

#include "command/actions/field_texts.hpp"
#include "controls/masked_dots.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/phone/phone.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::details {
namespace {

using namespace command::actions;

// Both month tables run from January to December and are indexed with the month number minus one,
// so their order and their length of twelve must stay.
constexpr std::string_view kEnglishMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// These abbreviations carry their own full stop, so format_time_ms adds none after them.
constexpr std::string_view kPortugueseMonths[] = {"jan.", "fev.", "mar.", "abr.", "mai.", "jun.",
                                                  "jul.", "ago.", "set.", "out.", "nov.", "dez."};

// The range the local-time conversion is trusted with.
constexpr std::int64_t kLocalMin = -377'705'023'201'000;
// Both bounds are inclusive and in milliseconds: civil_date compares them with the raw time before
// dividing it down to seconds.
constexpr std::int64_t kLocalMax = 253'402'207'200'000;

// Division rounded towards minus infinity; b must not be zero. C++ truncates towards zero, so -1 /
// 1000 is 0 with remainder -1; the remainder is not zero and the signs differ, so one is taken off
// and the result is -1. Without this, times just before the epoch would fall in the second or day
// after their own.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Gives the local calendar date where the C library can supply it, and otherwise the UTC date, so
// a date comes back for any input.
vault::CivilDate civil_date(std::int64_t millis) {
    if (millis >= kLocalMin && millis <= kLocalMax) {
        const std::time_t seconds = static_cast<std::time_t>(floor_div(millis, 1000));
        std::tm local{};
        // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 become the year 2025 and month
        // 3. format_time_ms relies on the month being 1 to 12 when it picks the name.
        if (localtime_r(&seconds, &local) != nullptr)
            return {std::int64_t(local.tm_year) + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday)};
    }
    // Reached for a time outside the range, or when localtime_r fails. The whole days are counted
    // in UTC, so near midnight the result can differ by a day from a local date.
    return vault::civil_from_days(floor_div(millis, 86'400'000));
}

// Counts UTF-8 code points, not bytes: a byte of the form 10xxxxxx continues a character and is
// skipped. "é" is the bytes C3 A9 and counts as 1. The masks use this so that an accented letter
// gives one dot rather than two.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Builds the text a card number row shows in place of the number. Separators are dropped first, so
// "4111 1111 1111 1234" and the same digits without spaces both end in 1234. The three groups of
// dots are fixed, whatever the real length of the number.
std::string card_mask(std::string_view number) {
    std::string digits;
    for (char c : number)
        if (c >= '0' && c <= '9') digits.push_back(c);
    std::string out;
    if (digits.size() >= 4) {
        out = "•••• •••• •••• " + digits.substr(digits.size() - 4);
    } else {
        // With fewer than four digits none of them is shown. The dots follow the characters of the
        // whole stored text, separators included, held between 3 and 12: "12" gives 3 dots.
        out = controls::masked_dots(std::clamp<std::size_t>(char_count(number), 3, 12));
    }
    std::fill(digits.begin(), digits.end(), '\0');
    return out;
}

// The pointer leads into the item itself and is null for the other kinds. It must not be used
// after the item's content is replaced.
const vault::Login* login_of(const vault::Item& item) {
    return std::get_if<vault::Login>(&item.content);
}

// An identity sits in a box inside the variant, so get_if finds the box and the second dereference
// reaches the identity. Items of other kinds answer false.
bool is_company(const vault::Item& item) {
    const auto* id = std::get_if<vault::Boxed<vault::Identity>>(&item.content);
    return id != nullptr && (*id)->entity == vault::IdentityEntity::Company;
}

// Reads the passkey list directly instead of going through field_text. An item that is not a
// login, or an index past the end, gives no row. The row stays neither copyable nor concealed, so
// activating or revealing it in the pane does nothing.
std::optional<DetailRow> passkey_row(const vault::Item& item, FieldRef field) {
    const vault::Login* login = login_of(item);
    if (login == nullptr || field.index >= login->passkeys.size()) return std::nullopt;
    const vault::Passkey& key = login->passkeys[field.index];
    DetailRow row;
    row.field = field;
    // A passkey without a user name is shown by its rp_id, so that the row still has a text to
    // tell it by.
    row.value = key.user_name.empty() ? key.rp_id : key.user_name;
    row.label = field_label(kFieldPasskey);
    row.note = i18n::tr("item.passkeyCreated", {{"date", format_time_ms(key.created_at)}});
    return row;
}

// The counterpart of passkey_row for the sign-in list, with the same checks and likewise neither
// copyable nor concealed.
std::optional<DetailRow> sign_in_row(const vault::Item& item, FieldRef field) {
    const vault::Login* login = login_of(item);
    if (login == nullptr || field.index >= login->sign_ins.size()) return std::nullopt;
    const vault::SignIn& method = login->sign_ins[field.index];
    DetailRow row;
    row.field = field;
    row.value = vault::SecretString(vault::provider_display_name(method.provider));
    row.label = field_label(kFieldSignIn);
    // Trimming first makes an account of nothing but spaces count as none. The note then stays
    // unset instead of becoming an empty string.
    const std::string_view account = vault::trim_white_space(method.account);
    if (!account.empty()) row.note = std::string(account);
    return row;
}

}  // namespace

// Codes with a translation key of their own are listed; the others get a key built from their
// field name. A new code therefore needs either a case here or a "fields." text under its name.
// detail_row does not ask here for custom fields, whose label is stored in the item.
std::string field_label(std::uint64_t code) {
    switch (code) {
        case kFieldCardholderName:
            return i18n::tr("details.labels.cardholderName");
        case kFieldSecurityCode:
            return i18n::tr("details.labels.securityCode");
        case kFieldPin:
            return i18n::tr("details.labels.pin");
        case kFieldFullName:
            return i18n::tr("details.labels.fullName");
        case kFieldKeptBy:
            return i18n::tr("backup.keptBy");
        case kFieldTotp:
            return i18n::tr("details.labels.totp");
        case kFieldPasskey:
            return i18n::tr("item.passkey");
        case kFieldSignIn:
            return i18n::tr("item.signInMethod");
        case kFieldNote:
            return i18n::tr("details.labels.note");
        default:
            return i18n::tr("fields." + std::string(field_name(code)));
    }
}

// The language is a parameter so that a caller can fix it; the overload below passes the language
// of the interface. For the last day of 2024 the month is 12, the index 11, and the result "Dec
// 31, 2024" or "31 de dez. de 2024".
std::string format_time_ms(std::int64_t millis, bool english) {
    const vault::CivilDate date = civil_date(millis);
    const std::string day = std::to_string(date.day);
    const std::string year = std::to_string(date.year);
    if (english) return std::string(kEnglishMonths[date.month - 1]) + " " + day + ", " + year;
    return day + " de " + std::string(kPortugueseMonths[date.month - 1]) + " de " + year;
}

std::string format_time_ms(std::int64_t millis) {
    return format_time_ms(millis, i18n::ui_in_english());
}

// Prepares one row, or nothing when the item has no text for the field, which is how
// detail_fields_of drops fields that are absent. One-time codes, passkeys and sign-in methods are
// settled before field_text is asked; the other codes go through it.
std::optional<DetailRow> detail_row(FieldRef field, const vault::Item& item, std::string_view region) {
    // This branch does not look at the item, so the caller must know that it has a one-time code.
    // The value stays empty because the code changes with time; current_code computes it when it
    // is needed.
    if (field.code == kFieldTotp) {
        DetailRow row;
        row.field = field;
        row.label = field_label(kFieldTotp);
        row.monospace = true;
        row.copyable = true;
        return row;
    }
    if (field.code == kFieldPasskey) return passkey_row(item, field);
    if (field.code == kFieldSignIn) return sign_in_row(item, field);

    std::optional<FieldText> text = field_text(item, field.code, field.index);
    if (!text) return std::nullopt;
    DetailRow row;
    row.field = field;
    // A note counts as multi-line even when its text is a single line; another field does so when
    // its text contains a line break.
    row.multi_line = text->text.view().find('\n') != std::string_view::npos || field.code == kFieldNotes ||
                     field.code == kFieldNote;
    row.notes = field.code == kFieldNotes || field.code == kFieldNote;
    // For a secret the row receives the mask alone. Revealing or copying reads the stored item
    // again, so code that needs the clear text must not take it from the row's value.
    if (text->secret) {
        row.concealed = true;
        row.monospace = true;
        row.value = vault::SecretString(
            field.code == kFieldCardNumber
                ? card_mask(text->text)
                : controls::masked_dots(std::clamp<std::size_t>(char_count(text->text), 3, 12)));
        // The Wi-Fi security type is not offered for copying, here or in its own branch below.
        row.copyable = field.code != kFieldWifiSecurity;
    } else if (field.code == kFieldUrl) {
        // Drops one closing slash for display: "host/" is shown as "host", and "host//" as
        // "host/". Opening or copying the website reads the stored text again and is not affected.
        std::string_view v = text->text.view();
        if (!v.empty() && v.back() == '/') v.remove_suffix(1);
        row.value = vault::SecretString(v);
        row.copyable = true;
    } else if (field.code == kFieldPhone) {
        // The formatted number is for display. A copy reads the field anew through field_text and
        // does not take the text made here.
        std::string shown = vault::format_phone_international(text->text, region);
        row.value = vault::SecretString(shown);
        std::fill(shown.begin(), shown.end(), '\0');
        row.copyable = true;
    } else if (field.code == kFieldCardExpiry || field.code == kFieldKeyId) {
        row.value = std::move(text->text);
        row.monospace = true;
        row.copyable = true;
    } else if (field.code == kFieldWifiSecurity) {
        row.value = std::move(text->text);
    } else {
        row.value = std::move(text->text);
        row.copyable = true;
    }
    // The issuer is worked out from the stored number, not from the mask already placed in the
    // row. When no name is known for it, the note stays unset.
    if (field.code == kFieldCardNumber) {
        if (const auto* card = std::get_if<vault::CreditCard>(&item.content)) {
            if (auto name = vault::issuer_name(vault::detect_card_issuer(card->number)))
                row.note = std::string(*name);
        }
    }
    // The index is not checked here. The access relies on field_text having returned a text for
    // this same custom field above.
    if (field.code == kFieldCustom) {
        row.label = std::string(item.fields[field.index].label.view());
    } else {
        row.label = field_label(field.code);
    }
    return row;
}

// Works in two passes: first the list of candidate fields in display order, then one detail_row
// call for each. The order is the kind's own fields, custom fields, passkeys, sign-in methods and
// last the notes. To move a row, change the first pass.
std::vector<DetailRow> detail_fields_of(const vault::Item& item, std::string_view region) {
    std::vector<FieldRef> ids;
    auto add = [&](std::initializer_list<std::uint64_t> codes) {
        for (auto c : codes) ids.push_back({c, 0});
    };
    const vault::Login* login = login_of(item);
    std::visit(
        [&](const auto& content) {
            using T = std::decay_t<decltype(content)>;
            // content is a const reference, so its type has to be decayed before it can equal one
            // of the variant's types; without that no branch would match.
            if constexpr (std::is_same_v<T, vault::Login>) {
                add({kFieldUsername, kFieldPassword});
                // The check belongs here because detail_row would build a one-time code row for
                // any item.
                if (content.totp) add({kFieldTotp});
                for (std::size_t i = 0; i < content.urls.size(); ++i) ids.push_back({kFieldUrl, i});
            } else if constexpr (std::is_same_v<T, vault::SecureNote>) {
                add({kFieldNote});
            } else if constexpr (std::is_same_v<T, vault::CreditCard>) {
                add({kFieldCardIssuer, kFieldCardholderName, kFieldCardNumber, kFieldCardExpiry,
                     kFieldSecurityCode, kFieldPin});
            } else if constexpr (std::is_same_v<T, vault::Boxed<vault::Identity>>) {
                // The two forms of an identity share one record but show different fields; a phone
                // or address appears in both, while the name and tax fields have separate codes.
                if (is_company(item))
                    add({kFieldLegalName, kFieldTradeName, kFieldCompanyId, kFieldStateRegistration,
                         kFieldContactName, kFieldEmail, kFieldPhone, kFieldAddress});
                else
                    add({kFieldFullName, kFieldEmail, kFieldPhone, kFieldTaxId, kFieldCompany,
                         kFieldAddress});
            } else if constexpr (std::is_same_v<T, vault::ApiKey>) {
                add({kFieldKeyId, kFieldApiSecret, kFieldHost, kFieldExpiresOn});
            } else if constexpr (std::is_same_v<T, vault::AccountCode>) {
                add({kFieldAccount, kFieldCode});
            } else {
                // Takes whatever kind the branches above leave over. A kind added to the variant
                // would land here without a compile error and be asked for Wi-Fi fields.
                add({kFieldSsid, kFieldPassword, kFieldWifiSecurity});
            }
        },
        item.content);
    for (std::size_t i = 0; i < item.fields.size(); ++i) ids.push_back({kFieldCustom, i});
    if (login != nullptr) {
        for (std::size_t i = 0; i < login->passkeys.size(); ++i) ids.push_back({kFieldPasskey, i});
        for (std::size_t i = 0; i < login->sign_ins.size(); ++i) ids.push_back({kFieldSignIn, i});
    }
    // A secure note already shows its text under kFieldNote, so adding the notes as well would
    // show the same text twice.
    if (!std::holds_alternative<vault::SecureNote>(item.content)) ids.push_back({kFieldNotes, 0});

    std::vector<DetailRow> rows;
    rows.reserve(ids.size());
    // Rows can be fewer than candidates, so a row's position does not tell its field; use the
    // FieldRef kept in the row.
    for (const FieldRef& id : ids)
        if (auto row = detail_row(id, item, region)) rows.push_back(std::move(*row));
    return rows;
}

// Changes only the record passed in; saving is the caller's task. delete_in_details calls it on a
// throwaway copy to learn whether a field can be removed, and commit_pending_change calls it on
// the record it then saves.
bool remove_field_value(vault::Item& item, FieldRef field) {
    const std::uint64_t code = field.code;
    // One-time codes, passkeys and sign-in methods skip the text check, and their cases below test
    // presence or range themselves. For other fields, no text means nothing to remove.
    if (code != kFieldTotp && code != kFieldPasskey && code != kFieldSignIn) {
        if (!field_text(item, code, field.index)) return false;
    }
    if (code == kFieldCustom) {
        if (field.index >= item.fields.size()) return false;
        // Later custom fields move down by one: with three fields, removing index 1 turns the
        // former index 2 into 1. A FieldRef kept from before may then name another field, so
        // callers have to rebuild their rows.
        item.fields.erase(item.fields.begin() + static_cast<std::ptrdiff_t>(field.index));
        return true;
    }
    const bool note = std::holds_alternative<vault::SecureNote>(item.content);
    // Both codes stand for the same stored text, and the code has to fit the kind. A mismatch,
    // such as kFieldNotes on a secure note, goes on to the visit below and ends in false.
    if ((code == kFieldNotes && !note) || (code == kFieldNote && note)) {
        item.notes.clear();
        return true;
    }
    return std::visit(
        [&](auto& content) -> bool {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, vault::Login>) {
                switch (code) {
                    case kFieldUsername:
                        content.username.clear();
                        return true;
                    case kFieldPassword:
                        content.password.clear();
                        return true;
                    case kFieldUrl:
                        // The websites, passkeys and sign-in methods are erased from their lists,
                        // so the range is checked first and the entries after the removed one move
                        // down.
                        if (field.index >= content.urls.size()) return false;
                        content.urls.erase(content.urls.begin() + static_cast<std::ptrdiff_t>(field.index));
                        return true;
                    case kFieldTotp:
                        if (!content.totp) return false;
                        content.totp.reset();
                        return true;
                    case kFieldPasskey:
                        if (field.index >= content.passkeys.size()) return false;
                        content.passkeys.erase(content.passkeys.begin() +
                                               static_cast<std::ptrdiff_t>(field.index));
                        return true;
                    case kFieldSignIn:
                        if (field.index >= content.sign_ins.size()) return false;
                        content.sign_ins.erase(content.sign_ins.begin() +
                                               static_cast<std::ptrdiff_t>(field.index));
                        return true;
                    default:
                        return false;
                }
            } else if constexpr (std::is_same_v<T, vault::CreditCard>) {
                switch (code) {
                    case kFieldCardIssuer:
                        content.issuer.clear();
                        return true;
                    case kFieldCardholderName:
                        content.cardholder_name.clear();
                        return true;
                    case kFieldCardNumber:
                        content.number.clear();
                        return true;
                    case kFieldCardExpiry:
                        content.expiry.reset();
                        return true;
                    case kFieldSecurityCode:
                        content.security_code.clear();
                        return true;
                    case kFieldPin:
                        content.pin.clear();
                        return true;
                    default:
                        return false;
                }
            } else if constexpr (std::is_same_v<T, vault::Boxed<vault::Identity>>) {
                vault::Identity& id = *content;
                switch (code) {
                    case kFieldFullName:
                    // The full name of a person and the contact name of a company are the same
                    // three stored parts, so either code clears them together.
                    case kFieldContactName:
                        id.first_name.clear();
                        id.middle_name.clear();
                        id.last_name.clear();
                        return true;
                    case kFieldEmail:
                        id.email.clear();
                        return true;
                    case kFieldPhone:
                        id.phone.clear();
                        return true;
                    case kFieldCompany:
                        id.company.clear();
                        return true;
                    case kFieldTaxId:
                    // The two codes share one stored number, shown under a different label for a
                    // person and for a company.
                    case kFieldCompanyId:
                        id.tax_id.clear();
                        return true;
                    case kFieldAddress:
                        // The address is one row made of several parts, so the whole structure
                        // goes back to its default.
                        id.address = vault::Address{};
                        return true;
                    case kFieldLegalName:
                        id.legal_name.clear();
                        return true;
                    case kFieldTradeName:
                        id.trade_name.clear();
                        return true;
                    case kFieldStateRegistration:
                        id.state_registration.clear();
                        return true;
                    default:
                        return false;
                }
            } else if constexpr (std::is_same_v<T, vault::ApiKey>) {
                switch (code) {
                    case kFieldKeyId:
                        content.key_id.clear();
                        return true;
                    case kFieldApiSecret:
                        content.secret.clear();
                        return true;
                    case kFieldHost:
                        content.host.clear();
                        return true;
                    case kFieldExpiresOn:
                        content.expires_at.reset();
                        return true;
                    default:
                        return false;
                }
            } else if constexpr (std::is_same_v<T, vault::Wifi>) {
                switch (code) {
                    // The security type has no case, so its removal answers false. In
                    // delete_in_details the Delete key on that row then goes on to the question
                    // about trashing the item.
                    case kFieldPassword:
                        content.password.clear();
                        return true;
                    case kFieldSsid:
                        content.ssid.clear();
                        return true;
                    default:
                        return false;
                }
            } else {
                return false;  // secure note (its text is the notes) and account items
            }
        },
        item.content);
}

}  // namespace kestrava::command::details
