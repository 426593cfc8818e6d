// The own export's extra columns: one table from column name to member, so the writer's
// flattening ("credit_card_expiry_month") and this reader agree on every name.
#include "transfer/csv_own_columns.hpp"

#include <array>
#include <charconv>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "support/ascii.hpp"

namespace kestrava::vault::transfer {
namespace {

// Reads the extra columns of the application's own CSV export back into an item, and writes and
// splits the escaped cells that hold tags and fields. own_column turns a header into an OwnColumn,
// empty_content makes a blank item to fill, and set_own_column passes each cell to the setter for
// the kind of content actually held. Nothing is shared between calls but the constant table; an
// expiry, avatar or password recipe spread over several columns builds up in the content itself.
// The tag and field functions come in pairs, so a change to the escaping on one side needs the
// same change on the other.
struct NamedColumn {
    std::string_view name;
    OwnColumn column;
};

// The size must match the number of rows. A larger size would compile, but the spare rows would
// have an empty name and the enum's zero value, so an empty header would be found as CardIssuer.
constexpr std::array<NamedColumn, 45> kOwnColumns{{
    {"credit_card_issuer", OwnColumn::CardIssuer},
    {"credit_card_cardholder_name", OwnColumn::CardholderName},
    {"credit_card_number", OwnColumn::CardNumber},
    {"credit_card_expiry_month", OwnColumn::CardExpiryMonth},
    {"credit_card_expiry_year", OwnColumn::CardExpiryYear},
    {"credit_card_security_code", OwnColumn::CardSecurityCode},
    {"credit_card_pin", OwnColumn::CardPin},
    {"identity_entity", OwnColumn::IdentityEntity},
    {"identity_first_name", OwnColumn::IdentityFirstName},
    {"identity_middle_name", OwnColumn::IdentityMiddleName},
    {"identity_last_name", OwnColumn::IdentityLastName},
    {"identity_email", OwnColumn::IdentityEmail},
    {"identity_phone", OwnColumn::IdentityPhone},
    {"identity_company", OwnColumn::IdentityCompany},
    {"identity_tax_id", OwnColumn::IdentityTaxId},
    {"identity_address_line1", OwnColumn::IdentityLine1},
    {"identity_address_line2", OwnColumn::IdentityLine2},
    {"identity_address_city", OwnColumn::IdentityCity},
    {"identity_address_region", OwnColumn::IdentityRegion},
    {"identity_address_postal_code", OwnColumn::IdentityPostalCode},
    {"identity_address_country", OwnColumn::IdentityCountry},
    {"identity_legal_name", OwnColumn::IdentityLegalName},
    {"identity_trade_name", OwnColumn::IdentityTradeName},
    {"identity_state_registration", OwnColumn::IdentityStateRegistration},
    {"identity_avatar_media_type", OwnColumn::IdentityAvatarMediaType},
    {"identity_avatar_data", OwnColumn::IdentityAvatarData},
    {"api_key_key_id", OwnColumn::ApiKeyId},
    {"api_key_secret", OwnColumn::ApiKeySecret},
    {"api_key_host", OwnColumn::ApiKeyHost},
    {"api_key_expires_at", OwnColumn::ApiKeyExpiresAt},
    {"account_email", OwnColumn::AccountEmail},
    {"account_code", OwnColumn::AccountCode},
    {"wifi_ssid", OwnColumn::WifiSsid},
    {"wifi_password", OwnColumn::WifiPassword},
    {"wifi_security", OwnColumn::WifiSecurity},
    {"login_sign_ins", OwnColumn::LoginSignIns},
    {"login_previous_passwords", OwnColumn::LoginPreviousPasswords},
    {"login_password_recipe_style", OwnColumn::LoginRecipeStyle},
    {"login_password_recipe_length", OwnColumn::LoginRecipeLength},
    {"login_password_recipe_lowercase", OwnColumn::LoginRecipeLowercase},
    {"login_password_recipe_uppercase", OwnColumn::LoginRecipeUppercase},
    {"login_password_recipe_digits", OwnColumn::LoginRecipeDigits},
    {"login_password_recipe_symbols", OwnColumn::LoginRecipeSymbols},
    {"login_password_recipe_avoid_ambiguous", OwnColumn::LoginRecipeAvoidAmbiguous},
    {"login_password_recipe_excluded", OwnColumn::LoginRecipeExcluded},
}};

// Reads the whole text as one decimal number or gives none. Text left over ("12a"), a sign before
// an unsigned number and a value too big for T ("300" for an 8-bit month) are all refused, while
// "07" reads as 7. Spaces are refused too, so callers trim first.
template <typename T>
std::optional<T> read_number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Text members take the cell exactly as it stands; only the two expiry numbers are trimmed. A
// column of another kind falls to the default and gives false.
bool set_card(CreditCard& card, OwnColumn column, std::string_view text) {
    switch (column) {
        case OwnColumn::CardIssuer:
            card.issuer = SecretString(text);
            return true;
        case OwnColumn::CardholderName:
            card.cardholder_name = SecretString(text);
            return true;
        case OwnColumn::CardNumber:
            card.number = SecretString(text);
            return true;
        case OwnColumn::CardSecurityCode:
            card.security_code = SecretString(text);
            return true;
        case OwnColumn::CardPin:
            card.pin = SecretString(text);
            return true;
        case OwnColumn::CardExpiryMonth:
            if (auto month = read_number<std::uint8_t>(trim_white_space(text))) {
                // Month and year arrive in separate calls and in either order, so whichever comes
                // first makes the expiry and the other adds to it. The number is read before this,
                // so an unreadable cell does not leave a half-made expiry behind.
                if (!card.expiry) card.expiry.emplace();
                card.expiry->month = *month;
                return true;
            }
            return false;
        case OwnColumn::CardExpiryYear:
            if (auto year = read_number<std::uint16_t>(trim_white_space(text))) {
                if (!card.expiry) card.expiry.emplace();
                card.expiry->year = *year;
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Handles the plain text members through one pointer to the member and the three others (entity,
// avatar type, avatar data) one by one after it.
bool set_identity(Identity& identity, OwnColumn column, std::string_view text) {
    // Called on the spot, so slot is the pointer itself and not a function. Null means that the
    // column is no plain text member of an identity, which covers both the three special columns
    // and columns of other kinds.
    auto slot = [&]() -> SecretString* {
        switch (column) {
            case OwnColumn::IdentityFirstName:
                return &identity.first_name;
            case OwnColumn::IdentityMiddleName:
                return &identity.middle_name;
            case OwnColumn::IdentityLastName:
                return &identity.last_name;
            case OwnColumn::IdentityEmail:
                return &identity.email;
            case OwnColumn::IdentityPhone:
                return &identity.phone;
            case OwnColumn::IdentityCompany:
                return &identity.company;
            case OwnColumn::IdentityTaxId:
                return &identity.tax_id;
            case OwnColumn::IdentityLine1:
                return &identity.address.line1;
            case OwnColumn::IdentityLine2:
                return &identity.address.line2;
            case OwnColumn::IdentityCity:
                return &identity.address.city;
            case OwnColumn::IdentityRegion:
                return &identity.address.region;
            case OwnColumn::IdentityPostalCode:
                return &identity.address.postal_code;
            case OwnColumn::IdentityCountry:
                return &identity.address.country;
            case OwnColumn::IdentityLegalName:
                return &identity.legal_name;
            case OwnColumn::IdentityTradeName:
                return &identity.trade_name;
            case OwnColumn::IdentityStateRegistration:
                return &identity.state_registration;
            default:
                return nullptr;
        }
    }();
    if (slot != nullptr) {
        *slot = SecretString(text);
        return true;
    }
    if (column == OwnColumn::IdentityEntity) {
        // Only the company name causes a write. The person name is accepted but leaves entity as
        // it was, so this relies on starting from an identity that already holds the wanted
        // default.
        if (text == identity_entity_name(IdentityEntity::Company)) identity.entity = IdentityEntity::Company;
        return text == identity_entity_name(IdentityEntity::Company) ||
               text == identity_entity_name(IdentityEntity::Person);
    }
    if (column == OwnColumn::IdentityAvatarMediaType) {
        if (!identity.avatar) identity.avatar.emplace();
        identity.avatar->media_type = SecretString(text);
        return true;
    }
    if (column == OwnColumn::IdentityAvatarData) {
        // Decoding comes before the avatar is made, so bad base64 gives false without creating an
        // empty avatar. A media type read earlier stays in place.
        if (auto bytes = base64url_decode(trim_white_space(text))) {
            if (!identity.avatar) identity.avatar.emplace();
            identity.avatar->data = std::move(*bytes);
            return true;
        }
    }
    return false;
}

// A list member of a login as the export wrote it (the compact JSON of the list), read by the
// item reader itself so that it is checked as a stored item is.
std::optional<Login> read_login_list(std::string_view member, std::string_view list) {
    // Wraps the list in a minimal login object: for sign_ins and "[]" the text becomes
    // {"kind":"login","sign_ins":[]}. The member name goes in unescaped, so it must be a plain
    // JSON name, as the two literals passed by set_login are. The text is built in a SecretString
    // because the list can hold previous passwords.
    SecretString text("{\"kind\":\"login\",\"");
    text.append(member);
    text.append("\":");
    text.append(list);
    text.push_back('}');
    JsonReader reader(text.view());
    auto content = read_stored_content(reader);
    // finish() must succeed as well, so text left after the closing brace fails the cell even when
    // the object before it reads well.
    if (!content || !reader.finish()) return std::nullopt;
    auto* login = std::get_if<Login>(&*content);
    if (login == nullptr) return std::nullopt;
    return std::move(*login);
}

// Exact lower-case words only; "TRUE", "1" or "yes" give none, which set_login turns into a
// refused cell.
std::optional<bool> read_flag_text(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// The two list columns are read as JSON and replace the whole list. All other login columns are
// single settings of the password recipe.
bool set_login(Login& login, OwnColumn column, std::string_view text) {
    if (column == OwnColumn::LoginSignIns || column == OwnColumn::LoginPreviousPasswords) {
        const bool sign_ins = column == OwnColumn::LoginSignIns;
        auto read = read_login_list(sign_ins ? "sign_ins" : "previous_passwords", text);
        if (!read) return false;
        if (sign_ins) {
            // Only the list asked for is taken from the temporary login; its other members are
            // dropped, so the target keeps what it already had.
            login.sign_ins = std::move(read->sign_ins);
        } else {
            login.previous_passwords = std::move(read->previous_passwords);
        }
        return true;
    }
    // Works on a copy and stores it only after the switch. A cell that does not read, or a column
    // of another kind, therefore returns early with the login unchanged and no recipe created.
    // When there is no recipe yet, the settings not named by this column keep their defaults.
    PasswordRecipe recipe = login.password_recipe ? *login.password_recipe : PasswordRecipe{};
    const std::string_view word = trim_white_space(text);
    // Read for every recipe column but used only by the flag cases; for a length such as "20" it
    // is simply none.
    std::optional<bool> flag = read_flag_text(word);
    switch (column) {
        case OwnColumn::LoginRecipeStyle:
            if (word == password_style_name(PasswordStyle::EasyToType)) {
                recipe.style = PasswordStyle::EasyToType;
            } else if (word == password_style_name(PasswordStyle::Random)) {
                recipe.style = PasswordStyle::Random;
            } else {
                return false;
            }
            break;
        case OwnColumn::LoginRecipeLength:
            if (auto length = read_number<std::uint64_t>(word)) {
                recipe.length = *length;
            } else {
                return false;
            }
            break;
        case OwnColumn::LoginRecipeExcluded:
            // Takes the untrimmed text, since a space at either end may itself be one of the
            // excluded characters.
            recipe.excluded = std::string(text);
            break;
        case OwnColumn::LoginRecipeLowercase:
        case OwnColumn::LoginRecipeUppercase:
        case OwnColumn::LoginRecipeDigits:
        case OwnColumn::LoginRecipeSymbols:
        case OwnColumn::LoginRecipeAvoidAmbiguous: {
            if (!flag) return false;
            // The case labels let only five columns in, so the last branch can only be
            // avoid_ambiguous. A new flag column needs its own test here as well as a label, or it
            // would write to that member.
            bool* slot = column == OwnColumn::LoginRecipeLowercase   ? &recipe.lowercase
                         : column == OwnColumn::LoginRecipeUppercase ? &recipe.uppercase
                         : column == OwnColumn::LoginRecipeDigits    ? &recipe.digits
                         : column == OwnColumn::LoginRecipeSymbols   ? &recipe.symbols
                                                                     : &recipe.avoid_ambiguous;
            *slot = *flag;
            break;
        }
        default:
            return false;
    }
    login.password_recipe = std::move(recipe);
    return true;
}

}  // namespace

// A plain search from the top; the name must match exactly, case and spaces included.
std::optional<OwnColumn> own_column(std::string_view name) noexcept {
    for (const NamedColumn& known : kOwnColumns) {
        if (known.name == name) return known.column;
    }
    return std::nullopt;
}

// An identity is held boxed in the variant, so set_own_column has to ask for Boxed<Identity> and
// not Identity. The return after the switch covers a value outside the named kinds.
ItemContent empty_content(ItemContentKind kind) {
    switch (kind) {
        case ItemContentKind::Login:
            return Login{};
        case ItemContentKind::SecureNote:
            return SecureNote{};
        case ItemContentKind::CreditCard:
            return CreditCard{};
        case ItemContentKind::Identity:
            return Boxed<Identity>(Identity{});
        case ItemContentKind::ApiKey:
            return ApiKey{};
        case ItemContentKind::Account:
            return AccountCode{};
        case ItemContentKind::Wifi:
            return Wifi{};
    }
    return SecureNote{};
}

bool set_own_column(ItemContent& content, OwnColumn column, std::string_view text) {
    // An empty cell counts as handled whatever the column, and touches nothing. Without this, a
    // blank month would be reported as unreadable and a blank avatar type would create an avatar.
    if (text.empty()) return true;
    if (auto* login = std::get_if<Login>(&content)) return set_login(*login, column, text);
    if (auto* card = std::get_if<CreditCard>(&content)) return set_card(*card, column, text);
    if (auto* identity = std::get_if<Boxed<Identity>>(&content))
        return set_identity(**identity, column, text);
    if (auto* key = std::get_if<ApiKey>(&content)) {
        if (column == OwnColumn::ApiKeyId) key->key_id = SecretString(text);
        if (column == OwnColumn::ApiKeySecret) key->secret = SecretString(text);
        if (column == OwnColumn::ApiKeyHost) key->host = SecretString(text);
        if (column == OwnColumn::ApiKeyExpiresAt) {
            // The result is stored before it is checked, so a date that does not read leaves
            // expires_at empty, and the false return tells the caller to keep the text.
            key->expires_at = parse_timestamp(trim_white_space(text));
            return key->expires_at.has_value();
        }
        return column == OwnColumn::ApiKeyId || column == OwnColumn::ApiKeySecret ||
               column == OwnColumn::ApiKeyHost;
    }
    if (auto* account = std::get_if<AccountCode>(&content)) {
        if (column == OwnColumn::AccountEmail) account->email = SecretString(text);
        if (column == OwnColumn::AccountCode) account->code = SecretString(text);
        return column == OwnColumn::AccountEmail || column == OwnColumn::AccountCode;
    }
    if (auto* wifi = std::get_if<Wifi>(&content)) {
        if (column == OwnColumn::WifiSsid) wifi->ssid = SecretString(text);
        if (column == OwnColumn::WifiPassword) wifi->password = SecretString(text);
        if (column == OwnColumn::WifiSecurity) {
            // The names come from wifi_security_name, and the match is exact and untrimmed. A
            // security value left out of this list would never be recognised.
            for (auto security :
                 {WifiSecurity::Wpa2, WifiSecurity::Wpa3, WifiSecurity::Wep, WifiSecurity::Open}) {
                if (text == wifi_security_name(security)) {
                    wifi->security = security;
                    return true;
                }
            }
            return false;
        }
        return column == OwnColumn::WifiSsid || column == OwnColumn::WifiPassword;
    }
    // Reached by content with no extra columns, such as a secure note.
    return false;
}

// Writes one tag and no separator; the caller puts the bare comma between tags. The tag a,b\c
// becomes a\,b\\c.
void append_own_tag(SecretString& cell, std::string_view tag) {
    for (char c : tag) {
        if (c == ',' || c == '\\') cell.push_back('\\');
        cell.push_back(c);
    }
}

// Undoes append_own_tag: the cell a\,b,c gives the tags "a,b" and "c". An empty cell gives one
// empty tag, not an empty list, and a comma at the end gives an empty last tag.
SecretVector<SecretString> split_own_tags(std::string_view cell) {
    SecretVector<SecretString> tags;
    SecretString tag;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        // Looks one character ahead within bounds, so a lone backslash at the end is kept as text.
        // The escaped character is consumed here, which stops an escaped comma from being seen as
        // a separator on the next turn.
        if (c == '\\' && i + 1 < cell.size() && (cell[i + 1] == ',' || cell[i + 1] == '\\')) {
            tag.push_back(cell[++i]);
        } else if (c == ',') {
            tags.push_back(std::move(tag));
            // A moved-from string has no promised content, so the tag is set afresh before the
            // next one is gathered.
            tag = SecretString();
        } else {
            tag.push_back(c);
        }
    }
    // The last tag has no comma after it to push it, so it is added here.
    tags.push_back(std::move(tag));
    return tags;
}

namespace {

void append_escaped(SecretString& cell, std::string_view text, bool label) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            cell.append("\\n");
        } else if (c == '\r') {
            cell.append("\\r");
        } else if (c == '\\') {
            // Backslashes must be doubled, or a value holding a real backslash followed by n would
            // come back as a line end.
            cell.append("\\\\");
        } else if (label && c == ':' && i + 1 < text.size() && text[i + 1] == ' ') {
            cell.append("\\:");
        } else {
            cell.push_back(c);
        }
    }
}

// Each escape turns two characters into one, so the result is never longer than the text and the
// reserve is enough.
SecretString unescaped(std::string_view text) {
    SecretString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (text[i + 1]) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
            case ':':
                out.push_back(text[i + 1]);
                break;
            default:
                // An unknown pair such as \d is kept whole: the backslash is written, and continue
                // skips the extra step below so that the next character gets its own turn.
                out.push_back('\\');
                continue;
        }
        ++i;
    }
    return out;
}

}  // namespace

// Adds no line end; separating one field from the next is the caller's part.
void append_own_field(SecretString& cell, std::string_view label, std::string_view value) {
    append_escaped(cell, label, true);
    cell.append(": ");
    append_escaped(cell, value, false);
}

// Finds the cut in the escaped text and unescapes afterwards; the other way round, an escaped ": "
// in the label would look like the separator. The line a\: b: c is cut at the second colon, giving
// label "a: b" and value "c". Either side may be empty.
std::optional<OwnFieldLine> read_own_field_line(std::string_view line) {
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        // Skips the backslash together with the character after it, so an escaped colon is never
        // tested, and the second half of a doubled backslash does not escape what follows.
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == ':' && line[i + 1] == ' ')
            return OwnFieldLine{unescaped(line.substr(0, i)), unescaped(line.substr(i + 2))};
    }
    return std::nullopt;
}

bool looks_secret(std::string_view header) noexcept {
    // Words of the header: runs of ASCII letters and digits, also cut where a lower-case letter
    // meets an upper-case one ("CardPin"), lowered.
    constexpr std::array<std::string_view, 16> kWords{
        "password", "passwd", "pwd", "pass",  "passphrase", "pin", "secret", "cvv",
        "cvc",      "code",   "key", "token", "number",     "otp", "totp",   "seed"};
    // Long enough to be looked for inside other words. The shorter ones are matched only as whole
    // words, or "pin" would mark "Shipping" and "key" would mark "Monkey".
    constexpr std::array<std::string_view, 3> kInside{"password", "secret", "passphrase"};
    // word holds the current word and whole holds all letters and digits of the header with the
    // separators dropped, so "mypassword1" and "pass-phrase" are both found through whole.
    std::string word, whole;
    bool secret = false;
    auto end_word = [&] {
        for (std::string_view w : kWords) secret = secret || word == w;
        word.clear();
    };
    char previous = 0;
    for (char c : header) {
        const bool alnum =
            vault::detail::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            end_word();
        } else {
            // "CardPin" is cut into "card" and "pin", while "PIN" stays one word because its
            // letters follow upper-case ones.
            if (c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z') end_word();
            word.push_back(vault::detail::ascii_lower(c));
            whole.push_back(vault::detail::ascii_lower(c));
        }
        previous = c;
    }
    // Tests the last word, which has no separator after it; for an empty word this matches
    // nothing.
    end_word();
    for (std::string_view w : kInside) secret = secret || whole.find(w) != std::string::npos;
    return secret;
}

}  // namespace kestrava::vault::transfer
