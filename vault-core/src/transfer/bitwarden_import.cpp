// The Bitwarden JSON import: the document is read whole first (so that an encrypted export is
// refused whatever follows, and folders may come after the items), then every entry becomes
// one item. Content faults inside an entry never fail the import.
#include "kestrava/vault/transfer/bitwarden_import.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <vector>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transfer/bitwarden_entry.hpp"
#include "passkey/p256.hpp"
#include "support/ascii.hpp"
#include "transfer/bitwarden_fields.hpp"

namespace kestrava::vault::transfer {
namespace {

using bitwarden::Entry;
using Index = JsonTree::Index;

// The whole document has a budget of 128 nesting levels, the top object spending one; opening
// a container that would leave none fails, so at most 127 are open at once. The reader's own
// budget counts the containers it may open.
constexpr std::size_t kNestingLevels = 128;
constexpr std::size_t kOpenContainers = kNestingLevels - 1;

struct Folder {
    SecretString id;
    SecretString name;
};

struct Export {
    std::optional<SecretVector<Entry>> items;
    SecretVector<Folder> folders;
    SecretVector<Folder> collections;  // an organisation's: the same two members as a folder
    bool encrypted = false;
    bool password_protected = false;
    bool key_validation = false;  // "encKeyValidation_DO_NOT_EDIT" was there, whatever its value
};

constexpr std::array<std::string_view, 2> kFolderKeys{"id", "name"};

bitwarden::fields::Result read_folder(JsonReader& r, Folder& out) {
    return bitwarden::fields::read_record(r, "Folder", kFolderKeys, [&](std::size_t i) {
        return bitwarden::fields::read_text(r, i == 0 ? out.id : out.name);
    });
}

// The document, with its entries' kept JSON values appended to `values`; or why it is none:
// a text that is not well-formed JSON (cut short, nested past the budget) is damaged, one of
// another shape is not a Bitwarden export, and one holding more than the caps is too large.
std::expected<Export, ImportFailure> read_export(std::string_view text, JsonTree& values,
                                                 const ImportContext& context) {
    namespace f = bitwarden::fields;
    JsonReader r(text, kOpenContainers);
    values.set_node_budget(import_value_budget(text.size()));
    auto fault = [&]() -> std::unexpected<ImportFailure> {
        if (values.full())
            return std::unexpected<ImportFailure>(ImportRefusal(ImportError::TooLarge, ImportLimit::Values));
        return std::unexpected<ImportFailure>(r.malformed() ? ImportError::Invalid
                                                            : ImportError::Unrecognized);
    };
    if (r.peek() != '{' || !r.begin_object()) return fault();
    Export doc;
    bool seen_items = false, seen_folders = false, seen_collections = false, seen_encrypted = false,
         seen_protected = false;
    std::string_view key;
    for (;;) {
        auto more = r.next_member(key);
        if (!more) return fault();
        if (!*more) break;
        if (key == "items") {
            if (std::exchange(seen_items, true)) return fault();
            if (r.peek() == 'n') {
                if (!r.read_null()) return fault();
                continue;
            }
            if (!r.begin_array()) return fault();
            auto& items = doc.items.emplace();
            for (;;) {
                auto next = r.next_element();
                if (!next) return fault();
                if (!*next) break;
                if (r.peek() != '{') {
                    // A value that is no object: the wrong shape, unless it is no value at all.
                    if (!r.skip_value()) return fault();
                    return std::unexpected(ImportError::Unrecognized);
                }
                if (items.size() == kMaxImportItems)
                    return std::unexpected(ImportRefusal(ImportError::TooLarge, ImportLimit::Items));
                if ((items.size() & 255) == 0 && context.stopped()) return std::unexpected(ImportStopped{});
                auto entry = bitwarden::read_bitwarden_entry(r, values);
                if (!entry) return fault();
                items.push_back(std::move(*entry));
            }
        } else if (key == "folders") {
            if (std::exchange(seen_folders, true)) return fault();
            if (!f::read_list(r, doc.folders, [&](Folder& folder) { return read_folder(r, folder); }))
                return fault();
        } else if (key == "collections") {
            if (std::exchange(seen_collections, true)) return fault();
            if (!f::read_list(r, doc.collections,
                              [&](Folder& collection) { return read_folder(r, collection); }))
                return fault();
        } else if (key == "encrypted") {
            if (std::exchange(seen_encrypted, true) || !f::read_flag(r, doc.encrypted)) return fault();
        } else if (key == "passwordProtected") {
            if (std::exchange(seen_protected, true) || !f::read_flag(r, doc.password_protected))
                return fault();
        } else {
            // Members of no interest are checked as if read, and kept nowhere.
            const bool key_validation = key == "encKeyValidation_DO_NOT_EDIT";
            if (!r.skip_read_value()) return fault();
            doc.key_validation = doc.key_validation || key_validation;
        }
    }
    if (!r.finish()) return fault();
    return doc;
}

bool contains_ascii_lowered(std::string_view key, std::string_view word) {
    std::string lowered(key);
    for (char& c : lowered) c = vault::detail::ascii_lower(c);
    const bool found = lowered.find(word) != std::string::npos;
    sodium_memzero(lowered.data(), lowered.size());
    return found;
}

// An unsigned decimal text of the type's range after at most one "+"; none for anything else.
template <typename T>
std::optional<T> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint32_t sign_count(const JsonTree& values, std::optional<Index> counter) {
    if (!counter) return 0;
    switch (values.kind(*counter)) {
        case JsonTree::Kind::Uint:
            return values.uint(*counter) <= std::numeric_limits<std::uint32_t>::max()
                       ? static_cast<std::uint32_t>(values.uint(*counter))
                       : 0;
        case JsonTree::Kind::String:
            return read_unsigned<std::uint32_t>(trim_white_space(values.text(*counter))).value_or(0);
        default:
            return 0;
    }
}

// A passkey the vault can hold, or none: only ECDSA keys on P-256 whose identifiers decode and
// whose private key is a P-256 PKCS#8 key (a key that does not parse would only fail later,
// when a site asks for it).
std::optional<Passkey> convert_passkey(bitwarden::Fido2Credential& credential, const JsonTree& values,
                                       std::optional<std::int64_t> entry_created) {
    if (!vault::detail::equal_ignoring_ascii_case(credential.key_algorithm.view(), "ecdsa") ||
        !vault::detail::equal_ignoring_ascii_case(credential.key_curve.view(), "p-256"))
        return std::nullopt;
    Passkey passkey;
    const std::string_view id = credential.credential_id.view();
    if (id.starts_with("b64.")) {
        auto bytes = decode_base64_lenient(id.substr(4));
        if (!bytes) return std::nullopt;
        passkey.credential_id = std::move(*bytes);
    } else {
        auto uuid = parse_item_id(id);
        if (!uuid) return std::nullopt;
        passkey.credential_id.assign(uuid->bytes.begin(), uuid->bytes.end());
    }
    if (credential.user_handle && !credential.user_handle->empty()) {
        auto handle = decode_base64_lenient(credential.user_handle->view());
        if (!handle) return std::nullopt;
        passkey.user_handle = std::move(*handle);
    }
    passkey.sign_count = sign_count(values, credential.counter);
    if (credential.user_name) passkey.user_name = std::move(*credential.user_name);
    if (credential.user_display_name) passkey.user_display_name = std::move(*credential.user_display_name);
    auto key = decode_base64_lenient(credential.key_value.view());
    if (!key || !vault::detail::p256_key_from_pkcs8(*key)) return std::nullopt;
    passkey.private_key = std::move(*key);
    passkey.rp_id = std::move(credential.rp_id);
    std::optional<std::int64_t> created;
    if (credential.creation_date) created = parse_timestamp(credential.creation_date->view());
    passkey.created_at = created.value_or(entry_created.value_or(0));
    return passkey;
}

Login convert_login(bitwarden::LoginEntry& entry, const JsonTree& values, ImportItem& item,
                    ImportResult& result) {
    Login login;
    for (const auto& uri : entry.uris) {
        const std::string_view site = trim_white_space(uri.uri.view());
        if (!site.empty()) login.urls.emplace_back(site);
    }
    login.username = std::move(entry.username);
    login.password = std::move(entry.password);
    const std::string_view code = trim_white_space(entry.totp.view());
    if (!code.empty()) {
        if (auto totp = parse_totp_field(code)) {
            login.totp = std::move(*totp);
        } else {
            add_custom_field(item, "TOTP", code, CustomFieldKind::Concealed);
        }
    }
    for (auto& credential : entry.fido2_credentials) {
        if (auto passkey = convert_passkey(credential, values, item.created)) {
            login.passkeys.push_back(std::move(*passkey));
        } else {
            ++result.unsupported_passkeys;
        }
    }
    return login;
}

CreditCard convert_card(bitwarden::CardEntry& entry) {
    CreditCard card;
    card.cardholder_name = std::move(entry.cardholder_name);
    card.number = std::move(entry.number);
    card.security_code = std::move(entry.code);
    card.issuer = std::move(entry.brand);
    const auto month = read_unsigned<std::uint8_t>(trim_white_space(entry.exp_month.view()));
    const auto year = read_unsigned<std::uint16_t>(trim_white_space(entry.exp_year.view()));
    if (month && year && *month >= 1 && *month <= 12) {
        card.expiry = CardExpiry{.month = *month,
                                 .year = static_cast<std::uint16_t>(*year < 100 ? *year + 2000 : *year)};
    }
    return card;
}

Boxed<Identity> convert_identity(bitwarden::IdentityEntry& entry, ImportItem& item) {
    Identity identity;
    identity.entity = IdentityEntity::Person;
    identity.first_name = std::move(entry.first_name);
    identity.middle_name = std::move(entry.middle_name);
    identity.last_name = std::move(entry.last_name);
    identity.email = std::move(entry.email);
    identity.phone = std::move(entry.phone);
    identity.company = std::move(entry.company);
    identity.tax_id = std::move(entry.ssn);
    identity.address.line1 = std::move(entry.address1);
    const bool has2 = !trim_white_space(entry.address2.view()).empty();
    const bool has3 = !trim_white_space(entry.address3.view()).empty();
    if (has2) identity.address.line2.append(entry.address2.view());
    if (has2 && has3) identity.address.line2.append(", ");
    if (has3) identity.address.line2.append(entry.address3.view());
    identity.address.city = std::move(entry.city);
    identity.address.region = std::move(entry.state);
    identity.address.postal_code = std::move(entry.postal_code);
    identity.address.country = std::move(entry.country);
    add_custom_field(item, "title", entry.title.view(), CustomFieldKind::Text);
    add_custom_field(item, "username", entry.username.view(), CustomFieldKind::Text);
    add_custom_field(item, "passport number", entry.passport_number.view(), CustomFieldKind::Concealed);
    add_custom_field(item, "license number", entry.license_number.view(), CustomFieldKind::Concealed);
    return Boxed<Identity>(std::move(identity));
}

// One custom field per string or number member of an object, in byte order of the keys.
void add_object_fields(ImportItem& item, const JsonTree& values, Index object) {
    const bitwarden::JsonMap members = bitwarden::json_object_map(values, object);
    for (const auto& [key, value] : bitwarden::sorted_map_entries(members)) {
        bool concealed = false;
        for (std::string_view word : {"number", "password", "pin", "code", "secret"})
            concealed = concealed || contains_ascii_lowered(key, word);
        const CustomFieldKind kind = concealed ? CustomFieldKind::Concealed : CustomFieldKind::Text;
        switch (values.kind(value)) {
            case JsonTree::Kind::String:
                add_custom_field(item, key, values.text(value), kind);
                break;
            case JsonTree::Kind::Uint:
            case JsonTree::Kind::Int: {
                std::array<char, 24> digits{};
                const auto end =
                    values.kind(value) == JsonTree::Kind::Uint
                        ? std::to_chars(digits.data(), digits.data() + digits.size(), values.uint(value)).ptr
                        : std::to_chars(digits.data(), digits.data() + digits.size(), values.sint(value)).ptr;
                add_custom_field(
                    item, key, std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())),
                    kind);
                sodium_memzero(digits.data(), digits.size());
                break;
            }
            case JsonTree::Kind::Float: {
                std::string text = format_json_float(values.real(value));
                add_custom_field(item, key, text, kind);
                sodium_memzero(text.data(), text.size());
                break;
            }
            default:
                break;
        }
    }
}

// The extra fields of an entry kept as a secure note: its SSH key, then the members of each
// object member of the entry (other than "secureNote"), both in byte order of their keys.
void add_note_fields(Entry& entry, const JsonTree& values, ImportItem& item) {
    if (entry.ssh_key) {
        add_custom_field(item, "private key", entry.ssh_key->private_key.view(), CustomFieldKind::Concealed);
        add_custom_field(item, "public key", entry.ssh_key->public_key.view(), CustomFieldKind::Text);
        add_custom_field(item, "fingerprint", entry.ssh_key->key_fingerprint.view(), CustomFieldKind::Text);
    }
    for (const auto& [key, value] : bitwarden::sorted_map_entries(entry.extras)) {
        if (key == "secureNote" || values.kind(value) != JsonTree::Kind::Object) continue;
        add_object_fields(item, values, value);
    }
}

// The entry's earlier passwords: a login keeps the newest as its previous passwords (newest
// first, as many as a login holds); the rest, and those of any other kind, stay as concealed
// fields, so that none is lost.
void add_password_history(SecretVector<bitwarden::PasswordHistoryEntry>& history, ImportItem& item) {
    SecretVector<PreviousPassword> previous;
    for (auto& entry : history) {
        if (trim_white_space(entry.password.view()).empty()) continue;
        std::optional<std::int64_t> replaced;
        if (entry.last_used_date) replaced = parse_timestamp(entry.last_used_date->view());
        previous.push_back(PreviousPassword{std::move(entry.password), replaced.value_or(0)});
    }
    keep_previous_passwords(item, std::move(previous));
}

using NameOf = std::unordered_map<std::string_view, std::string_view>;

std::expected<Item, VaultError> convert_entry(Entry& entry, const NameOf& folders, const NameOf& collections,
                                              const JsonTree& values, std::int64_t now,
                                              ImportResult& result) {
    ImportItem item;
    item.title = SecretString(trim_white_space(entry.name.view()));
    item.notes = std::move(entry.notes);
    item.favorite = entry.favorite;
    if (entry.folder_id) {
        if (auto folder = folders.find(entry.folder_id->view()); folder != folders.end())
            add_tag(item, folder->second);
    }
    // An organisation's collections are its shared folders: tags as well.
    for (const SecretString& id : entry.collection_ids) {
        if (auto collection = collections.find(id.view()); collection != collections.end())
            add_tag(item, collection->second);
    }
    if (entry.creation_date) item.created = parse_timestamp(entry.creation_date->view());
    if (entry.revision_date) item.updated = parse_timestamp(entry.revision_date->view());
    for (const auto& field : entry.fields) {
        if (field.type == 3) continue;
        add_custom_field(item, field.name.view(), field.value.view(),
                         field.type == 1 ? CustomFieldKind::Concealed : CustomFieldKind::Text);
    }
    if (entry.type == 1 && entry.login) {
        item.content = convert_login(*entry.login, values, item, result);
    } else if (entry.type == 3 && entry.card) {
        item.content = convert_card(*entry.card);
    } else if (entry.type == 4 && entry.identity) {
        item.content = convert_identity(*entry.identity, item);
    } else {
        add_note_fields(entry, values, item);
    }
    add_password_history(entry.password_history, item);
    return finish_import_item(std::move(item), now);
}

}  // namespace

std::optional<SecretBytes> decode_base64_lenient(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    SecretString url_safe;
    url_safe.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c == '=') continue;
        url_safe.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
    }
    return base64url_decode(url_safe.view());
}

std::expected<ImportResult, ImportFailure> import_bitwarden_json(std::string_view text) {
    return import_bitwarden_json(text, ImportContext{.now = current_time_millis(), .stop = {}});
}

std::expected<ImportResult, ImportFailure> import_bitwarden_json(std::string_view text, std::int64_t now) {
    return import_bitwarden_json(text, ImportContext{.now = now, .stop = {}});
}

std::expected<ImportResult, ImportFailure> import_bitwarden_json(std::string_view text,
                                                                 const ImportContext& context) {
    const std::int64_t now = context.now;
    JsonTree values;
    auto doc = read_export(text, values, context);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (doc->encrypted || doc->password_protected || doc->key_validation)
        return std::unexpected(ImportError::Encrypted);
    if (!doc->items) return std::unexpected(ImportError::Unrecognized);

    // The first folder with an identifier names it.
    NameOf folders, collections;
    for (const Folder& folder : doc->folders) folders.emplace(folder.id.view(), folder.name.view());
    for (const Folder& collection : doc->collections)
        collections.emplace(collection.id.view(), collection.name.view());

    ImportResult result;
    result.source = ImportSource::Bitwarden;
    result.items.reserve(doc->items->size());
    for (Entry& entry : *doc->items) {
        if ((result.items.size() & 255) == 0 && context.stopped()) return std::unexpected(ImportStopped{});
        auto item = convert_entry(entry, folders, collections, values, now, result);
        if (!item) return std::unexpected(item.error());
        result.items.push_back(std::move(*item));
    }
    return result;
}

}  // namespace kestrava::vault::transfer
