// The spare-key item match.
#include "keepers/spare_key_field.hpp"

#include "kestrava/vault/crypto/key_code.hpp"

namespace kestrava::keepers {

namespace {

// Decides from an item's kind, its e-mail and, for an API key, its title and secret whether it
// holds one of the account's own spare keys, and points at the field. The pointer and the views
// borrow from the item and hold only while it stays in place unchanged.
constexpr std::string_view kProductTitle = "Kestrava";

char fold_ascii(char c) {
    // 'K' becomes 'k', while digits, signs and the bytes of non-ASCII letters pass through.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view view(const vault::SecretString& s) {
    return {s.data(), s.size()};
}

// Only whether it parses counts; the decoded bytes are dropped (and wiped) at once.
bool reads_as_spare_key(std::string_view text) {
    if (vault::parse_key_code(vault::kAccountKeyPrefix, text)) return true;
    return vault::parse_recovery_code(text).has_value();
}

}  // namespace

bool same_email(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    }
    return true;
}

const vault::SecretString* spare_key_field(const vault::Item& item, std::string_view email) {
    if (const auto* account = std::get_if<vault::AccountCode>(&item.content)) {
        // The e-mail alone decides here; a caller that needs a certain kind of key parses the code
        // itself.
        return same_email(view(account->email), email) ? &account->code : nullptr;
    }
    if (const auto* api = std::get_if<vault::ApiKey>(&item.content)) {
        // The title has to match exactly, case included.
        if (view(item.title) != kProductTitle) return nullptr;
        if (!same_email(view(api->key_id), email)) return nullptr;
        return reads_as_spare_key(view(api->secret)) ? &api->secret : nullptr;
    }
    return nullptr;
}

}  // namespace kestrava::keepers
