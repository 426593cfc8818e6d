// One 1Password entry into one vault item: the category code chooses the kind, section fields
// fill the kind's slots by their identifiers, a field naming a sign-in provider becomes the
// login's sign-in, and everything else readable becomes custom fields.
#include <algorithm>
#include <limits>

#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transfer/onepux.hpp"
#include "support/ascii.hpp"
#include "support/unicode_case.hpp"
#include "transfer/onepux/field_value.hpp"

namespace kestrava::vault::transfer::onepux {

using detail::FieldValue;
using detail::ValueKind;

namespace {

// A section field after reading: its label (title, else section title, else id), its id and
// what its value means.
struct CollectedField {
    SecretString label;
    SecretString id;
    FieldValue value;
};

// What the sign-in step found on a login.
struct FoundSignIn {
    // This is a view, not a copy, so it must not outlive the storage behind the keys that
    // sign_in_provider_of returns.
    std::string_view provider;
    SecretString linked_username;  // empty without a linked entry
};

// White space alone counts as missing here. That lets a title of " " give way to the next label
// candidate and keeps blank passwords out of the history.
bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

// Saturates instead of overflowing: anything above 9223372036854775 seconds becomes the largest
// int64, while 1700000000 becomes 1700000000000. There is no matching guard for large negative
// input, so callers test for a value above zero first.
std::int64_t seconds_to_millis(std::int64_t seconds) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

// A guarded text arrives as Concealed, so a slot that took only Text would miss a guarded card
// number or PIN and leave it among the custom fields.
bool is_text_like(const FieldValue& v) {
    return v.kind == ValueKind::Text || v.kind == ValueKind::Concealed;
}

// Overwrites a slot with a field's text; the earlier text is wiped by the assignment.
void take_text(SecretString& slot, FieldValue& v) {
    // The field's text is moved out, so the caller must be done with that field afterwards. The
    // slot is replaced without a look at what it holds: where the caller has no emptiness test,
    // the last matching field wins.
    slot = std::move(v.text);
}

// Sites keep their order and any duplicates. Null and blank list members are skipped, so a list of
// null, "  " and " site " gives the single site "site".
std::vector<SecretString> overview_sites(const Overview& overview) {
    std::vector<SecretString> sites;
    for (const auto& u : overview.urls) {
        if (!u) continue;
        const std::string_view t = trim_white_space(u->url.view());
        if (!t.empty()) sites.emplace_back(t);
    }
    // The single url is a fallback, read only when the list gave nothing usable. Reading it in
    // every case could list the same site twice.
    if (sites.empty()) {
        const std::string_view t = trim_white_space(overview.url.view());
        if (!t.empty()) sites.emplace_back(t);
    }
    return sites;
}

// The fill functions send a field here when it fits no slot of their kind. It reads the value
// without moving from it, and a NoValue field leaves no trace on the item.
void add_section_field(ImportItem& item, std::string_view label, const FieldValue& v) {
    switch (v.kind) {
        case ValueKind::Text:
            add_custom_field(item, label, v.text, CustomFieldKind::Text);
            break;
        // A one-time password text holds the secret that generates the codes, so it is hidden like
        // a password.
        case ValueKind::Concealed:
        case ValueKind::Totp:
            add_custom_field(item, label, v.text, CustomFieldKind::Concealed);
            break;
        case ValueKind::Email:
            add_custom_field(item, label, v.text, CustomFieldKind::Email);
            break;
        case ValueKind::Url:
            add_custom_field(item, label, v.text, CustomFieldKind::Url);
            break;
        case ValueKind::Date:
            add_custom_field(item, label, detail::format_utc_date(v.millis), CustomFieldKind::Text);
            break;
        case ValueKind::MonthYear: {
            SecretString text;
            // Pads the month to two digits, so month 3 of 2027 reads "03/2027" and month 11 reads
            // "11/2027".
            if (v.month_year.month < 10) text.push_back('0');
            text.append(std::to_string(v.month_year.month));
            text.push_back('/');
            text.append(std::to_string(v.month_year.year));
            add_custom_field(item, label, text, CustomFieldKind::Text);
            break;
        }
        case ValueKind::PostalAddress: {
            SecretString joined;
            // Dereferenced without a test: this relies on extra being present for each
            // PostalAddress value, and the SshKey case below relies on the same rule.
            const Address& address = v.extra->address;
            for (const SecretString* part :
                 {&address.line1, &address.city, &address.region, &address.postal_code, &address.country}) {
                // The separator goes in only before a later non-empty part, so a missing city or
                // region leaves no blank line. With just line1 and country set, the result is two
                // lines.
                if (part->empty()) continue;
                if (!joined.empty()) joined.push_back('\n');
                joined.append(part->view());
            }
            add_custom_field(item, label, joined, CustomFieldKind::Text);
            break;
        }
        case ValueKind::SshKey:
            // One key becomes up to three fields, and just the private part is concealed. The
            // field's own label goes to the private key; the other two get fixed names.
            add_custom_field(item, label, v.text, CustomFieldKind::Concealed);
            add_custom_field(item, "public key", v.extra->public_key, CustomFieldKind::Text);
            add_custom_field(item, "fingerprint", v.extra->fingerprint, CustomFieldKind::Text);
            break;
        case ValueKind::NoValue:
            break;
    }
}

// A login field as a custom field: concealed for "P", text otherwise.
void add_login_field(ImportItem& item, const LoginField& f) {
    add_custom_field(item, f.name, f.value,
                     f.field_type == "P" ? CustomFieldKind::Concealed : CustomFieldKind::Text);
}

// The sign-in step on one field: the provider and linked username when the field is consumed.
std::optional<FoundSignIn> sign_in_of(const Field& field, const JsonTree& values, const EntryIndex& index) {
    // Each early return means the field is not consumed, and collect_section_fields then keeps it
    // as an ordinary field.
    if (!field.value) return std::nullopt;
    auto first = detail::first_member(values, *field.value);
    if (!first) return std::nullopt;
    // One match among the member name, the title and the id is enough. A title such as "Sign in
    // with" passes, since the test ignores spaces and case.
    if (!detail::is_sign_in_text(first->name) && !detail::is_sign_in_text(field.title) &&
        !detail::is_sign_in_text(field.id))
        return std::nullopt;
    // Strings are gathered from the first member's value at any depth, so a provider name and an
    // entry id may sit side by side in a nested object.
    const std::vector<SecretString> strings = detail::gather_strings(values, first->value);
    if (strings.empty()) return std::nullopt;
    const IndexedEntry* linked = nullptr;
    for (const SecretString& s : strings) {
        // A string that equals another entry's uuid links to that entry. The first hit in order is
        // used and later ones are ignored.
        if (auto it = index.find(s.view()); it != index.end()) {
            linked = &it->second;
            break;
        }
    }
    std::optional<std::string_view> provider;
    // The field's own words are tried before the linked entry's sites, so a provider named
    // outright wins over one inferred from a host.
    for (const SecretString& s : strings) {
        if ((provider = detail::sign_in_provider_of(s))) break;
    }
    if (!provider && linked != nullptr) {
        for (const SecretString& site : linked->sites) {
            auto host = transfer::site_host(site);
            if (!host) continue;
            if ((provider = detail::sign_in_provider_of(*host))) break;
        }
    }
    // A linked entry without a recognizable provider is not enough: the field stays unconsumed,
    // and its link is not used.
    if (!provider) return std::nullopt;
    return FoundSignIn{.provider = *provider, .linked_username = linked ? linked->username : SecretString()};
}

std::vector<CollectedField> collect_section_fields(const Entry& entry, const JsonTree& values,
                                                   const EntryIndex& index, bool login,
                                                   std::optional<FoundSignIn>& sign_in) {
    std::vector<CollectedField> out;
    std::size_t count = 0;
    // Null fields are counted too, and a consumed sign-in field is not subtracted, so the sum is
    // an upper bound and the vector does not reallocate while it fills.
    for (const auto& section : entry.details.sections) count += section ? section->fields.size() : 0;
    out.reserve(count);  // an entry may hold very many: no second, larger copy while they grow
    for (const auto& section : entry.details.sections) {
        if (!section) continue;
        for (const auto& field : section->fields) {
            if (!field) continue;
            // Once a sign-in is found the test stops, so a second sign-in field on the same login
            // is kept as an ordinary field.
            if (login && !sign_in) {
                // The consumed field is left out of the result; otherwise it would show up again
                // as a custom field beside the recorded sign-in.
                if ((sign_in = sign_in_of(*field, values, index))) continue;
            }
            const SecretString& label = !is_blank(field->title)     ? field->title
                                        : !is_blank(section->title) ? section->title
                                                                    : field->id;
            out.push_back(
                CollectedField{.label = label,
                               .id = field->id,
                               .value = detail::field_value_of(values, field->value, field->guarded)});
        }
    }
    return out;
}

void fill_login(ImportItem& item, const Entry& entry, std::vector<CollectedField>& fields,
                const std::optional<FoundSignIn>& sign_in) {
    Login login;
    for (SecretString& site : overview_sites(entry.overview)) login.urls.push_back(std::move(site));
    // Sources are tried in order of precedence: the entry's own password, then the designated
    // login fields, then the section fields. Each later source fills a slot only while it is still
    // empty.
    if (entry.details.password) login.password = *entry.details.password;
    for (const auto& f : entry.details.login_fields) {
        if (!f) continue;
        // A designated field whose slot is already filled falls through to the last branch and
        // becomes a custom field, unless its type is "C". A designated field with an empty value
        // leaves the slot open for the next one.
        if (f->designation && *f->designation == "username" && login.username.empty()) {
            login.username = f->value;
        } else if (f->designation && *f->designation == "password" && login.password.empty()) {
            login.password = f->value;
        } else if (f->field_type != "C") {
            add_login_field(item, *f);
        }
    }
    for (CollectedField& f : fields) {
        FieldValue& v = f.value;
        // The kind must match as well as the label: an unguarded text labelled "password" goes to
        // the custom fields, and a concealed "username" does too.
        if (v.kind == ValueKind::Concealed && login.password.empty() &&
            vault::detail::equal_ignoring_ascii_case(f.label, "password")) {
            take_text(login.password, v);
        } else if (v.kind == ValueKind::Totp && !login.totp) {
            // Text that does not parse is kept as a concealed field, and the slot stays open for a
            // later one-time password. After a success, further ones become custom fields.
            if (auto totp = parse_totp_field(v.text)) {
                login.totp = std::move(*totp);
            } else {
                add_custom_field(item, f.label, v.text, CustomFieldKind::Concealed);
            }
        } else if (v.kind == ValueKind::Text && login.username.empty() &&
                   vault::detail::equal_ignoring_ascii_case(f.label, "username")) {
            take_text(login.username, v);
        } else {
            add_section_field(item, f.label, v);
        }
    }
    // Runs after both loops because the account falls back to the final username. With username
    // "bob" and linked username "ann", the login keeps "bob" and the sign-in records "ann"; with
    // no username, both become "ann".
    if (sign_in) {
        SecretString account = login.username;
        if (!sign_in->linked_username.empty()) {
            account = sign_in->linked_username;
            if (login.username.empty()) login.username = account;
        }
        record_sign_in(login, sign_in->provider, account);
    }
    item.content = std::move(login);
}

void fill_card(ImportItem& item, std::vector<CollectedField>& fields) {
    CreditCard card;
    for (CollectedField& f : fields) {
        const std::string_view id = f.id;
        FieldValue& v = f.value;
        // Both id and kind must fit, so an expiry given as plain text becomes a custom field. A
        // text-like "type" field is dropped on purpose by the bare continue. Repeated ids
        // overwrite, so the last "ccnum" is the one kept.
        if (id == "cardholder" && is_text_like(v))
            take_text(card.cardholder_name, v);
        else if (id == "ccnum" && is_text_like(v))
            take_text(card.number, v);
        else if (id == "cvv" && is_text_like(v))
            take_text(card.security_code, v);
        else if (id == "pin" && is_text_like(v))
            take_text(card.pin, v);
        else if (id == "expiry" && v.kind == ValueKind::MonthYear)
            card.expiry = v.month_year;
        else if (id == "bank" && is_text_like(v))
            take_text(card.issuer, v);
        else if (id == "type" && is_text_like(v))
            continue;
        else
            add_section_field(item, f.label, v);
    }
    item.content = std::move(card);
}

bool address_empty(const Address& a) {
    return a.line1.empty() && a.line2.empty() && a.city.empty() && a.region.empty() &&
           a.postal_code.empty() && a.country.empty();
}

// Name and company slots take the last matching field, whereas email, phone and address keep the
// first and pass later ones on as custom fields. The four phone ids share one slot by field order:
// if "busphone" comes before "cellphone", the business number fills it.
void fill_identity(ImportItem& item, std::vector<CollectedField>& fields) {
    Identity person;
    person.entity = IdentityEntity::Person;
    for (CollectedField& f : fields) {
        const std::string_view id = f.id;
        FieldValue& v = f.value;
        if (id == "firstname" && is_text_like(v))
            take_text(person.first_name, v);
        else if (id == "initial" && is_text_like(v))
            take_text(person.middle_name, v);
        else if (id == "lastname" && is_text_like(v))
            take_text(person.last_name, v);
        else if (id == "company" && is_text_like(v))
            take_text(person.company, v);
        else if (id == "email" && (is_text_like(v) || v.kind == ValueKind::Email) && person.email.empty())
            take_text(person.email, v);
        else if ((id == "cellphone" || id == "homephone" || id == "defphone" || id == "busphone") &&
                 is_text_like(v) && person.phone.empty())
            take_text(person.phone, v);
        else if (id == "address" && v.kind == ValueKind::PostalAddress && address_empty(person.address))
            person.address = std::move(v.extra->address);
        else
            add_section_field(item, f.label, v);
    }
    item.content = Boxed<Identity>(std::move(person));
}

void fill_api_key(ImportItem& item, std::vector<CollectedField>& fields) {
    ApiKey key;
    for (CollectedField& f : fields) {
        // A field without an id is matched by its lower-cased label, so "Hostname" still finds the
        // host slot. An id that is present is compared as it stands, without lower-casing.
        const SecretString slot = f.id.empty() ? vault::detail::unicode_lower(f.label) : f.id;
        FieldValue& v = f.value;
        if (slot == "username" && is_text_like(v))
            take_text(key.key_id, v);
        else if (slot == "credential" && is_text_like(v))
            take_text(key.secret, v);
        else if (slot == "hostname" && (is_text_like(v) || v.kind == ValueKind::Url))
            take_text(key.host, v);
        else if (slot == "expires" && v.kind == ValueKind::Date)
            key.expires_at = v.millis;
        else
            add_section_field(item, f.label, v);
    }
    item.content = std::move(key);
}

std::optional<WifiSecurity> wifi_security_of(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = vault::detail::ascii_lower(c);
    // The order matters, since "wpa3" also contains "wpa". "WPA2/WPA3" gives Wpa3, and both "WPA2
    // Personal" and plain "WPA" give Wpa2. "none" must be the whole text, because as a mere part
    // it could occur inside other words.
    if (lower.find("wpa3") != std::string::npos) return WifiSecurity::Wpa3;
    if (lower.find("wpa") != std::string::npos) return WifiSecurity::Wpa2;
    if (lower.find("wep") != std::string::npos) return WifiSecurity::Wep;
    if (lower == "none") return WifiSecurity::Open;
    return std::nullopt;
}

void fill_wifi(ImportItem& item, std::vector<CollectedField>& fields) {
    Wifi wifi;
    for (CollectedField& f : fields) {
        const std::string_view id = f.id;
        FieldValue& v = f.value;
        if (id == "network_name" && is_text_like(v))
            take_text(wifi.ssid, v);
        else if (id == "wireless_password" && is_text_like(v))
            take_text(wifi.password, v);
        else if (id == "wireless_security" && v.kind == ValueKind::Text)
            wifi.security = wifi_security_of(v.text);
        else
            add_section_field(item, f.label, v);
    }
    item.content = std::move(wifi);
}

// Takes each category without a fill function of its own. A note has no slots, so everything
// becomes custom fields in a fixed order: login fields, password, sites, then section fields.
void fill_note(ImportItem& item, const Entry& entry, std::vector<CollectedField>& fields) {
    for (const auto& f : entry.details.login_fields) {
        if (f) add_login_field(item, *f);
    }
    if (entry.details.password)
        add_custom_field(item, "password", *entry.details.password, CustomFieldKind::Concealed);
    for (const SecretString& site : overview_sites(entry.overview))
        add_custom_field(item, "URL", site, CustomFieldKind::Url);
    for (const CollectedField& f : fields) add_section_field(item, f.label, f.value);
    item.content = SecureNote{};
}

// The entry's earlier passwords: a login keeps the newest as its previous passwords (newest
// first, as many as a login holds); the rest, and those of any other kind, stay as concealed
// fields, so that none is lost.
void add_password_history(ImportItem& item, const Entry& entry) {
    SecretVector<PreviousPassword> previous;
    for (const auto& h : entry.details.password_history) {
        if (!h || is_blank(h->value.view())) continue;
        // A missing or negative time is stored as 0, so the password is kept even when its date is
        // unknown.
        previous.push_back(PreviousPassword{h->value, h->time > 0 ? seconds_to_millis(h->time) : 0});
    }
    keep_previous_passwords(item, std::move(previous));
}

}  // namespace

std::expected<Item, VaultError> convert_1pux_items(Entry&& entry, const JsonTree& values,
                                                   std::optional<std::string_view> vault_name,
                                                   const EntryIndex& index, std::int64_t now) {
    ImportItem item;
    item.title = SecretString(trim_white_space(entry.overview.title.view()));
    item.notes = std::move(entry.details.notes_plain);
    for (const SecretString& tag : entry.overview.tags) add_tag(item, tag);
    if (vault_name) add_tag(item, *vault_name);
    item.favorite = entry.fav_index > 0;
    // Times of zero or below are treated as absent and leave the item's own default in place.
    if (entry.created_at > 0) item.created = seconds_to_millis(entry.created_at);
    if (entry.updated_at > 0) item.updated = seconds_to_millis(entry.updated_at);

    const std::string_view category = entry.category_uuid;
    // Both categories become logins, and only logins look for a sign-in field; in other categories
    // such a field is collected like any other.
    const bool login = category == "001" || category == "005";
    std::optional<FoundSignIn> sign_in;
    // Must run before the fill step, which moves texts out of these fields and needs the sign-in
    // found here.
    std::vector<CollectedField> fields = collect_section_fields(entry, values, index, login, sign_in);
    item.fields.reserve(fields.size() + entry.details.login_fields.size() + 4);
    if (login)
        fill_login(item, entry, fields, sign_in);
    else if (category == "002")
        fill_card(item, fields);
    else if (category == "004")
        fill_identity(item, fields);
    else if (category == "112")
        fill_api_key(item, fields);
    else if (category == "109")
        fill_wifi(item, fields);
    else
        fill_note(item, entry, fields);
    // Comes after the fill step because the item's kind, set there through its content, decides
    // where earlier passwords go.
    add_password_history(item, entry);
    return finish_import_item(std::move(item), now);
}

// Build this over the whole set of vaults before converting any entry: a sign-in field may point
// to an entry that comes later or lies in another vault.
EntryIndex build_1pux_entry_index(std::span<const Vault> vaults) {
    EntryIndex index;
    for (const Vault& vault : vaults) {
        for (const auto& entry : vault.items) {
            if (!entry || entry->uuid.empty()) continue;
            IndexedEntry value;
            for (const auto& f : entry->details.login_fields) {
                // The first designated username settles it, even when it is blank; the linked
                // username is then empty and the login's own username serves as the account.
                if (f && f->designation && *f->designation == "username") {
                    value.username = SecretString(trim_white_space(f->value.view()));
                    break;
                }
            }
            value.sites = overview_sites(entry->overview);
            // If two entries share a uuid, the later one replaces the earlier.
            index.insert_or_assign(std::string(entry->uuid.view()), std::move(value));
        }
    }
    return index;
}

}  // namespace kestrava::vault::transfer::onepux
