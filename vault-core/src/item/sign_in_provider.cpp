// Matching typed texts against the known sign-in providers.
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "support/ascii.hpp"

namespace kestrava::vault {

// Resolves typed provider text against the table from known_sign_in_providers, ignoring outer
// white space and ASCII case; is_known_provider tests keys, while match_sign_in_provider also
// takes display names.
bool is_known_provider(std::string_view provider) {
    const std::string_view t = trim_white_space(provider);
    for (const auto& p : known_sign_in_providers()) {
        if (detail::equal_ignoring_ascii_case(t, p.key)) return true;
    }
    return false;
}

SecretString match_sign_in_provider(std::string_view provider) {
    const std::string_view t = trim_white_space(provider);
    for (const auto& p : known_sign_in_providers()) {
        if (detail::equal_ignoring_ascii_case(t, p.key) ||
            detail::equal_ignoring_ascii_case(t, p.display_name)) {
            return SecretString(p.key);
        }
    }
    // An unlisted provider is kept as its trimmed text, with its case unchanged.
    return SecretString(t);
}

}  // namespace kestrava::vault
