// Form rows, labels and changes of kind.
#include "kestrava/vault/draft/draft_kinds.hpp"

#include <unicode/utf8.h>

#include <array>
#include <optional>

#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "support/unicode_case.hpp"

namespace kestrava::vault {
namespace {

// Supplies the form rows and label keys for each kind of item, and turns a draft of one kind into
// another. For that change, carry_pairs lists the old kind's values and the slot each may move
// through, source_text reads them, and accepts says whether the new kind has a use for the slot.
// change_draft_kind parks accepted values in an array of slots, writes them into the new draft's
// fields, and lists the codes of refused ones as lost. Fields and combined sources share one byte
// of code: values below kDraftFieldCount are draft fields.
constexpr std::uint8_t kNowhere = 255;
// The values index the four-element array in change_draft_kind, and accepts compares them by
// order: slot <= kSite means identifier, secret or site. A fifth slot needs a larger array.
enum Slot : std::uint8_t { kIdentifier = 0, kSecret = 1, kSite = 2, kName = 3 };

std::uint8_t c(DraftField f) {
    return static_cast<std::uint8_t>(f);
}
std::uint8_t c(FormRow r) {
    return static_cast<std::uint8_t>(r);
}
std::uint8_t c(CarrySource s) {
    return static_cast<std::uint8_t>(s);
}

// The source's text: a trimmed field, or one of the combined sources.
SecretString source_text(const Draft& d, std::uint8_t source) {
    auto field = [&](DraftField f) { return trim_white_space(draft_field_text(d, f)); };
    if (source < kDraftFieldCount) return SecretString(field(static_cast<DraftField>(source)));
    SecretString out;
    switch (static_cast<CarrySource>(source)) {
        case CarrySource::AllSiteLines:
            // The newline is added just before a second or later kept line, so blank lines leave
            // no gap: "a", " ", "b" becomes "a\nb".
            for (const auto& line : d.urls) {
                const auto t = trim_white_space(line.view());
                if (t.empty()) continue;
                if (!out.empty()) out.push_back('\n');
                out.append(t);
            }
            break;
        case CarrySource::FullName:
            // Empty parts are skipped together with their space: "Ana", "", "Silva" becomes "Ana
            // Silva".
            for (auto f : {DraftField::FirstName, DraftField::MiddleName, DraftField::LastName}) {
                if (field(f).empty()) continue;
                if (!out.empty()) out.push_back(' ');
                out.append(field(f));
            }
            break;
        case CarrySource::Address:
            // Walks the enum by number, so the address fields must stay contiguous from Line1 to
            // Country. The parts are joined without a separator because carry_pairs sends the
            // address to kNowhere: the result is tested for emptiness and never written to a
            // field.
            for (std::uint8_t f = c(DraftField::Line1); f <= c(DraftField::Country); ++f)
                out.append(field(static_cast<DraftField>(f)));
            break;
        default:
            break;
    }
    return out;
}

struct Pair {
    std::uint8_t source;
    std::uint8_t slot;
};

// The order here is the order in which codes reach the lost list. Within a kind no two pairs may
// name the same slot, or the second value would overwrite the first unreported. Notes are absent
// because change_draft_kind copies them for every kind.
std::vector<Pair> carry_pairs(const Draft& d) {
    switch (d.kind) {
        case kKindLogin:
            return {{c(DraftField::Username), kIdentifier},
                    {c(DraftField::Password), kSecret},
                    {c(CarrySource::AllSiteLines), kSite},
                    {c(DraftField::Totp), kNowhere}};
        case kKindCreditCard:
            return {{c(DraftField::CardIssuer), kNowhere},   {c(DraftField::CardholderName), kName},
                    {c(DraftField::CardNumber), kNowhere},   {c(DraftField::CardExpiry), kNowhere},
                    {c(DraftField::SecurityCode), kNowhere}, {c(DraftField::Pin), kNowhere}};
        case kKindIdentity:
            // A company's contact name is not offered as a name to other kinds, so it ends up in
            // the lost list. The cast gives both branches one type; without it the result would be
            // an int, which the braces refuse to narrow.
            return {{c(CarrySource::FullName), d.is_company ? kNowhere : std::uint8_t{kName}},
                    {c(DraftField::Email), kNowhere},
                    {c(DraftField::Phone), kNowhere},
                    {c(DraftField::Company), kNowhere},
                    {c(DraftField::TaxId), kNowhere},
                    {c(CarrySource::Address), kNowhere},
                    {c(DraftField::LegalName), kNowhere},
                    {c(DraftField::TradeName), kNowhere},
                    {c(DraftField::StateRegistration), kNowhere}};
        case kKindApiKey:
            return {{c(DraftField::KeyId), kIdentifier},
                    {c(DraftField::ApiSecret), kSecret},
                    {c(DraftField::Host), kSite},
                    {c(DraftField::ExpiresOn), kNowhere}};
        case kKindWifi:
            return {{c(DraftField::Ssid), kIdentifier}, {c(DraftField::Password), kSecret}};
        default:
            return {};
    }
}

// Must agree with the switch at the end of change_draft_kind: a slot accepted here but not written
// there would disappear without being listed as lost.
bool accepts(std::uint8_t kind, std::uint8_t slot) {
    switch (kind) {
        case kKindLogin:
        case kKindApiKey:
            return slot <= kSite;
        case kKindCreditCard:
        case kKindIdentity:
            return slot == kName;
        case kKindWifi:
            return slot == kIdentifier || slot == kSecret;
        default:
            return false;
    }
}

// The words are views into the given text, so its storage must outlive them. For "Ana  Silva" the
// first space closes a word at byte 3, the second finds no open word, and the tail from byte 5 is
// added after the loop.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    std::int32_t start = -1;
    for (std::int32_t i = 0; i < len;) {
        // U8_NEXT moves i past the whole code point, so its first byte is remembered here as the
        // end of a word that a space closes.
        const std::int32_t at = i;
        UChar32 ch;
        U8_NEXT(s, i, len, ch);
        // U8_NEXT gives a negative value for ill-formed UTF-8; such bytes count as part of a word
        // and are kept.
        const bool space = ch >= 0 && is_unicode_white_space(static_cast<char32_t>(ch));
        if (space && start >= 0) {
            words.push_back(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    if (start >= 0) words.push_back(text.substr(static_cast<std::size_t>(start)));
    return words;
}

}  // namespace

// The vector's order is the order of the rows, with plain fields and composite FormRow entries
// mixed in one list of codes.
std::vector<std::uint8_t> draft_fields_for_kind(std::uint8_t kind, bool is_company) {
    using F = DraftField;
    switch (kind) {
        case kKindLogin:
            return {c(F::Username),    c(F::Password),       c(F::Totp),
                    c(FormRow::Sites), c(FormRow::Passkeys), c(FormRow::SignInMethods),
                    c(FormRow::Extras)};
        case kKindSecureNote:
        case kKindAccount:
            return {c(FormRow::Extras)};
        case kKindCreditCard:
            return {c(F::CardIssuer),  c(F::CardholderName), c(F::CardNumber),
                    c(F::CardExpiry),  c(F::SecurityCode),   c(F::Pin),
                    c(FormRow::Extras)};
        case kKindIdentity:
            if (is_company)
                return {c(FormRow::Entity),
                        c(F::LegalName),
                        c(F::TradeName),
                        c(F::TaxId),
                        c(F::StateRegistration),
                        c(FormRow::Name),
                        c(F::Email),
                        c(F::Phone),
                        c(F::Line1),
                        c(F::Line2),
                        c(F::City),
                        c(F::Region),
                        c(F::PostalCode),
                        c(F::Country),
                        c(FormRow::Extras)};
            return {c(FormRow::Entity), c(FormRow::Name), c(F::Email),       c(F::Phone), c(F::TaxId),
                    c(F::Company),      c(F::Line1),      c(F::Line2),       c(F::City),  c(F::Region),
                    c(F::PostalCode),   c(F::Country),    c(FormRow::Extras)};
        case kKindApiKey:
            return {c(F::Host), c(F::KeyId), c(F::ApiSecret), c(F::ExpiresOn), c(FormRow::Extras)};
        // Wi-Fi has no case of its own, so a kind unknown here also gets the Wi-Fi rows instead of
        // an empty list.
        default:
            return {c(F::Ssid), c(F::Password), c(FormRow::WifiSecurity), c(FormRow::Extras)};
    }
}

std::string_view draft_field_label(std::uint8_t code, bool is_company) noexcept {
    // Indexed by the number of the DraftField, so the strings must follow the enum's order
    // exactly. Too many strings fail to compile, while too few leave empty labels at the end.
    static constexpr std::array<std::string_view, kDraftFieldCount> kKeys{
        "fields.username",   "fields.password",
        "form.totp",         "fields.notes",
        "fields.cardIssuer", "form.cardholderName",
        "fields.cardNumber", "fields.cardExpiry",
        "form.securityCode", "form.pin",
        "fields.firstName",  "fields.middleName",
        "fields.lastName",   "fields.email",
        "fields.phone",      "fields.company",
        "fields.taxId",      "fields.line1",
        "fields.line2",      "fields.city",
        "fields.region",     "fields.postalCode",
        "fields.country",    "fields.legalName",
        "fields.tradeName",  "fields.stateRegistration",
        "fields.host",       "fields.keyId",
        "fields.apiSecret",  "fields.expiresOn",
        "fields.ssid"};
    if (code == c(DraftField::TaxId) && is_company) return "fields.companyId";
    return code < kKeys.size() ? kKeys[code] : std::string_view{};
}

std::string_view carry_source_label(std::uint8_t code) noexcept {
    if (code < kDraftFieldCount) return draft_field_label(code, false);
    switch (static_cast<CarrySource>(code)) {
        case CarrySource::AllSiteLines:
            return "fields.url";
        case CarrySource::FullName:
            return "form.fullName";
        case CarrySource::Address:
            return "fields.address";
        case CarrySource::Passkeys:
            return "form.passkeys";
        case CarrySource::SignInMethods:
            return "form.signIns";
        case CarrySource::PreviousPasswords:
            return "form.previousPasswords";
        case CarrySource::PasswordRecipe:
            return "form.passwordRecipe";
        case CarrySource::AccountCode:
            return "form.accountCode";
    }
    return {};
}

// The old draft stays untouched. Title, notes, custom fields and tags move to every kind; the rest
// goes through the slots or is reported in lost.
KindChange change_draft_kind(const Draft& old, std::uint8_t new_kind) {
    KindChange out{new_draft(new_kind, old.context), {}};
    Draft& d = out.draft;
    d.title = old.title;
    set_draft_field(d, DraftField::Notes, draft_field_text(old, DraftField::Notes));
    d.fields = old.fields;
    d.tags = old.tags;

    std::array<std::optional<SecretString>, 4> slots;
    // From an API key to Wi-Fi, for example, KeyId and ApiSecret fill the identifier and secret
    // slots and become Ssid and Password, while a filled Host or ExpiresOn is refused and its code
    // goes to lost.
    for (const auto& [source, slot] : carry_pairs(old)) {
        SecretString text = source_text(old, source);
        // Leaves before either branch, so an empty value is neither carried nor reported as lost.
        if (text.empty()) continue;
        if (slot != kNowhere && accepts(new_kind, slot))
            slots[slot] = std::move(text);
        else
            out.lost.push_back(source);
    }
    // Values held outside the text fields that only their own kind keeps.
    if (old.kind == kKindLogin && new_kind != kKindLogin) {
        if (!old.kept_passkeys.empty()) out.lost.push_back(c(CarrySource::Passkeys));
        if (!old.kept_sign_ins.empty()) out.lost.push_back(c(CarrySource::SignInMethods));
        if (old.previous_password_count > 0) out.lost.push_back(c(CarrySource::PreviousPasswords));
        if (old.password_recipe) out.lost.push_back(c(CarrySource::PasswordRecipe));
    }
    // The account code is a pair; it counts as lost as soon as either half has text.
    if (old.kind == kKindAccount && new_kind != kKindAccount && old.account_code &&
        (!old.account_code->first.empty() || !old.account_code->second.empty()))
        out.lost.push_back(c(CarrySource::AccountCode));

    // The views point into slots, so slots must not be changed while the new fields are being
    // written.
    auto slot_text = [&](Slot s) { return slots[s] ? slots[s]->view() : std::string_view{}; };
    switch (new_kind) {
        case kKindLogin: {
            set_draft_field(d, DraftField::Username, slot_text(kIdentifier));
            set_draft_field(d, DraftField::Password, slot_text(kSecret));
            SecretVector<SecretString> lines;
            std::string_view rest = slot_text(kSite);
            // Splits the site text into lines, dropping empty ones and the '\r' of a "\r\n"
            // ending: "a\r\n\nb" gives "a" and "b". The last line has no newline and ends the loop
            // through the break.
            while (!rest.empty()) {
                auto nl = rest.find('\n');
                std::string_view line = rest.substr(0, nl);
                if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
                if (!line.empty()) lines.emplace_back(line);
                if (nl == std::string_view::npos) break;
                rest.remove_prefix(nl + 1);
            }
            // Without any line, the urls that new_draft set up are left as they are.
            if (!lines.empty()) d.urls = std::move(lines);
            break;
        }
        case kKindCreditCard:
            set_draft_field(d, DraftField::CardholderName, detail::unicode_upper(slot_text(kName)).view());
            break;
        case kKindIdentity: {
            const auto words = split_words(slot_text(kName));
            // The first word becomes the first name and the others, joined by single spaces, the
            // last name: "Ana Maria Silva" gives "Ana" and "Maria Silva". The middle name is not
            // guessed.
            if (!words.empty()) {
                set_draft_field(d, DraftField::FirstName, words[0]);
                SecretString last;
                for (std::size_t i = 1; i < words.size(); ++i) {
                    if (!last.empty()) last.push_back(' ');
                    last.append(words[i]);
                }
                set_draft_field(d, DraftField::LastName, last.view());
            }
            break;
        }
        case kKindApiKey: {
            set_draft_field(d, DraftField::KeyId, slot_text(kIdentifier));
            set_draft_field(d, DraftField::ApiSecret, slot_text(kSecret));
            const std::string_view site = slot_text(kSite);
            // With no newline, find returns npos and substr takes the whole text.
            const std::string_view first = site.substr(0, site.find('\n'));
            if (!first.empty()) {
                // When no host can be taken from the line, the line itself is kept, so the user's
                // text is not dropped.
                if (auto host = site_host(first))
                    set_draft_field(d, DraftField::Host, *host);
                else
                    set_draft_field(d, DraftField::Host, first);
            }
            break;
        }
        case kKindWifi:
            set_draft_field(d, DraftField::Ssid, slot_text(kIdentifier));
            set_draft_field(d, DraftField::Password, slot_text(kSecret));
            break;
        // Kinds such as notes and accounts accept no slot, so the loop above has already listed
        // each filled source as lost.
        default:
            break;
    }
    return out;
}

}  // namespace kestrava::vault
