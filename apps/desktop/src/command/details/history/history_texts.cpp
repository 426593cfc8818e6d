/*
 * Turns one copy of an item into the rows the history draws, and an instant into a local date or
 * date and time. A copy goes through field_ids, which fixes the fields and their order, then
 * through plain_value and mask_of, which give the text as shown. For an earlier copy,
 * version_fields builds the same rows and asks field_changed about them one by one. That
 * comparison runs on the plain values and not on the drawn text, so two passwords with the same
 * mask can still count as different. No state is kept between calls.
 */
#include "command/details/history/history_texts.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "command/actions/field_labels.hpp"
#include "command/actions/field_texts.hpp"
#include "controls/masked_dots.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/item/login_edits.hpp"

namespace kestrava::command::details::history {

namespace {

using namespace command::actions;

// The range a calendar library holds (years -9999 to 9999, roughly).
constexpr std::int64_t kFirstMs = -377705023201000;
// Both bounds are milliseconds and inclusive. A time outside them gets no local form, so date_of
// uses the UTC day and format_date_time leaves out the clock.
constexpr std::int64_t kLastMs = 253402207200000;

// Rounds toward minus infinity, where plain division rounds toward zero. For -1 ms, -1 / 1000 is 0
// with remainder -1 and the signs differ, so the result is -1: the last second before 1970 and not
// the first one of it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The local broken-down time of `ms`; none where the system cannot convert it.
std::optional<struct tm> local_time(std::int64_t ms) {
    if (ms < kFirstMs || ms > kLastMs) return std::nullopt;
    // The floor keeps times before 1970 in the right second; truncation would move them up to one
    // second later.
    const time_t seconds = static_cast<time_t>(floor_div(ms, 1000));
    struct tm out {};
    // The reentrant form fills the caller's own struct, not a buffer shared by the whole process.
    if (localtime_r(&seconds, &out) == nullptr) return std::nullopt;
    return out;
}

std::string date_of(std::int64_t ms, const std::optional<struct tm>& local) {
    // The short date of the UTC day that carries the local calendar date.
    if (!local) return short_date_label(ms);
    // Adds the zone's offset at that instant, so that the UTC day of the shifted value is the
    // local day. For 02:00 UTC on March 5 at an offset of -18000 s, the shifted value is 21:00 UTC
    // on March 4, the date on a local clock. The shifted value is no real instant and serves for
    // the label only.
    const std::int64_t shifted = ms + std::int64_t(local->tm_gmtoff) * 1000;
    return short_date_label(shifted);
}

// The index matters for custom fields only, whose label is the user's own and comes from the item;
// past the end it is empty. The other labels are translated, with field_name supplying the key
// where no case has its own.
std::string label_of(std::uint64_t field, const vault::Item& item, std::uint64_t index) {
    switch (field) {
        case kFieldCardholderName:
            return i18n::tr("details.labels.cardholderName");
        case kFieldSecurityCode:
            return i18n::tr("details.labels.securityCode");
        case kFieldPin:
            return i18n::tr("details.labels.pin");
        case kFieldFullName:
            return i18n::tr("details.labels.fullName");
        case kFieldTotp:
            return i18n::tr("details.labels.totp");
        case kFieldPasskey:
            return i18n::tr("item.passkey");
        case kFieldSignIn:
            return i18n::tr("item.signInMethod");
        case kFieldNote:
            return i18n::tr("details.labels.note");
        case kFieldCustom:
            return index < item.fields.size() ? std::string(std::string_view(item.fields[index].label))
                                              : std::string();
        default:
            return i18n::tr("fields." + std::string(field_name(field)));
    }
}

// The field ids a copy shows, in order; indexed fields once per element.
std::vector<std::pair<std::uint64_t, std::uint64_t>> field_ids(const vault::Item& item) {
    // Pairs of field id and element index; a field that occurs once has index 0. The order of the
    // pairs is the order of the rows.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
    auto add = [&](std::initializer_list<std::uint64_t> fields) {
        for (auto f : fields) ids.emplace_back(f, 0);
    };
    // Null for the kinds that are not logins. The Login case below uses it unchecked, and the
    // passkeys and sign-in ways after the custom fields test it first.
    const vault::Login* login = std::get_if<vault::Login>(&item.content);
    switch (vault::content_kind(item.content)) {
        case vault::ItemContentKind::Login:
            add({kFieldUsername, kFieldPassword});
            // Added only when a code is set up: history_fields draws this row without looking for
            // a value, so an id added here always becomes a row.
            if (login->totp) add({kFieldTotp});
            for (std::size_t i = 0; i < login->urls.size(); ++i) ids.emplace_back(kFieldUrl, i);
            break;
        case vault::ItemContentKind::SecureNote:
            add({kFieldNote});
            break;
        case vault::ItemContentKind::CreditCard:
            add({kFieldCardIssuer, kFieldCardholderName, kFieldCardNumber, kFieldCardExpiry,
                 kFieldSecurityCode, kFieldPin});
            break;
        case vault::ItemContentKind::Identity:
            if ((*std::get<vault::Boxed<vault::Identity>>(item.content)).entity ==
                vault::IdentityEntity::Company)
                add({kFieldLegalName, kFieldTradeName, kFieldCompanyId, kFieldStateRegistration,
                     kFieldContactName, kFieldEmail, kFieldPhone, kFieldAddress});
            else
                add({kFieldFullName, kFieldEmail, kFieldPhone, kFieldTaxId, kFieldCompany, kFieldAddress});
            break;
        case vault::ItemContentKind::ApiKey:
            add({kFieldKeyId, kFieldApiSecret, kFieldHost, kFieldExpiresOn});
            break;
        case vault::ItemContentKind::Account:
            add({kFieldAccount, kFieldCode});
            break;
        case vault::ItemContentKind::Wifi:
            add({kFieldSsid, kFieldPassword, kFieldWifiSecurity});
            break;
    }
    for (std::size_t i = 0; i < item.fields.size(); ++i) ids.emplace_back(kFieldCustom, i);
    if (login != nullptr) {
        for (std::size_t i = 0; i < login->passkeys.size(); ++i) ids.emplace_back(kFieldPasskey, i);
        for (std::size_t i = 0; i < login->sign_ins.size(); ++i) ids.emplace_back(kFieldSignIn, i);
    }
    // A secure note already has its text as kFieldNote above, so the general notes field is left
    // out for it.
    if (vault::content_kind(item.content) != vault::ItemContentKind::SecureNote) add({kFieldNotes});
    return ids;
}

// The plain text the field compares and shows by; passkeys and sign-in ways by what their
// rows show.
std::optional<FieldText> plain_value(const vault::Item& item, std::uint64_t field, std::uint64_t index) {
    const auto* login = std::get_if<vault::Login>(&item.content);
    if (field == kFieldPasskey) {
        // The bounds test is part of normal use: field_changed asks the current copy for an index
        // taken from the version, and the current copy may have fewer passkeys or no longer be a
        // login.
        if (login == nullptr || index >= login->passkeys.size()) return std::nullopt;
        const auto& p = login->passkeys[index];
        // The user name, or the relying party's id when there is none. The false marks the text as
        // not secret, so history_fields shows it without a mask.
        return FieldText{p.user_name.empty() ? p.rp_id : p.user_name, false};
    }
    if (field == kFieldSignIn) {
        if (login == nullptr || index >= login->sign_ins.size()) return std::nullopt;
        const auto& s = login->sign_ins[index];
        return FieldText{vault::SecretString(vault::provider_display_name(std::string_view(s.provider))),
                         false};
    }
    return field_text(item, field, index);
}

// A card number keeps its last four digits: "4111 1111 1111 1234" becomes three groups of bullets
// and "1234", whatever separators were typed. With fewer than four digits it is masked like the
// other secrets, by dots alone.
std::string mask_of(std::uint64_t field, std::string_view text) {
    if (field == kFieldCardNumber) {
        std::string digits;
        for (char c : text)
            if (c >= '0' && c <= '9') digits.push_back(c);
        if (digits.size() >= 4) {
            std::string out = "•••• •••• •••• " + digits.substr(digits.size() - 4);
            std::fill(digits.begin(), digits.end(), '\0');
            return out;
        }
    }
    std::size_t chars = 0;
    // Counts characters and not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped, so a two-byte "é" adds one.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    // The clamp hides the length at both ends: two characters ask for 3 dots and forty ask for 12.
    return controls::masked_dots(std::clamp<std::size_t>(chars, 3, 12));
}

}  // namespace

std::string format_date(std::int64_t ms) {
    return date_of(ms, local_time(ms));
}

std::string format_date_time(std::int64_t ms) {
    // Converted once and used for both parts, so the date and the clock come from the same local
    // time.
    const auto local = local_time(ms);
    std::string out = date_of(ms, local);
    if (!local) return out;
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", local->tm_hour, local->tm_min);
    return out + ", " + clock;
}

bool field_changed(const vault::Item& version, const vault::Item& current, std::uint64_t field,
                   std::uint64_t index) {
    // The one-time code is compared by its settings, since its row shows the same dots for any
    // secret. Having a code on one side only is a change, and only after that test are both
    // pointers and both optionals known to be filled.
    if (field == kFieldTotp) {
        const auto* a = std::get_if<vault::Login>(&version.content);
        const auto* b = std::get_if<vault::Login>(&current.content);
        const bool has_a = a != nullptr && a->totp.has_value();
        const bool has_b = b != nullptr && b->totp.has_value();
        if (!has_a && !has_b) return false;
        if (has_a != has_b) return true;
        const auto& x = *a->totp;
        const auto& y = *b->totp;
        return !(x.secret == y.secret && x.digits == y.digits && x.algorithm == y.algorithm &&
                 x.period == y.period);
    }
    // Elements of a list are compared by position. If the version has passkeys A and B and the
    // current copy only B, index 0 compares A with B and index 1 finds nothing on the current
    // side, so both rows count as changed.
    const auto a = plain_value(version, field, index);
    const auto b = plain_value(current, field, index);
    if (!a && !b) return false;
    if (a.has_value() != b.has_value()) return true;
    return std::string_view(a->text) != std::string_view(b->text);
}

std::vector<HistoryField> history_fields(const vault::Item& item) {
    std::vector<HistoryField> rows;
    for (const auto& [field, index] : field_ids(item)) {
        HistoryField row;
        row.field = field;
        row.index = index;
        row.label = label_of(field, item, index);
        // A fixed number of dots, so the row tells nothing about the secret. It skips plain_value
        // and leaves the concealed flag false.
        if (field == kFieldTotp) {
            row.value = controls::masked_dots(12);
            row.monospace = true;
            rows.push_back(std::move(row));
            continue;
        }
        const auto value = plain_value(item, field, index);
        if (!value) continue;
        const std::string_view text(value->text);
        row.concealed = value->secret;
        // Notes count as multiline even when they hold a single line; other fields do so only when
        // their text has a line break.
        row.multiline =
            field == kFieldNotes || field == kFieldNote || text.find('\n') != std::string_view::npos;
        if (row.concealed) {
            row.value = mask_of(field, text);
            row.monospace = true;
        } else {
            row.value = std::string(text);
            // Drops one final slash for display: "host/" is shown as "host". field_changed still
            // sees the stored text, so adding or removing that slash marks the row as changed.
            if (field == kFieldUrl && row.value.ends_with('/')) row.value.pop_back();
            row.monospace = field == kFieldCardExpiry || field == kFieldKeyId;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows come from the earlier copy alone, so a field that was added since has no row and no
// mark here.
std::vector<HistoryField> version_fields(const vault::Item& version, const vault::Item& current) {
    auto rows = history_fields(version);
    for (auto& row : rows) row.changed = field_changed(version, current, row.field, row.index);
    return rows;
}

}  // namespace kestrava::command::details::history
