// Account-name comparison of sign-in entries, lower-cased with ICU's full mapping, and the
// entry offered for a login without a password.
#include "kestrava/vault/account/sign_in_entry.hpp"

#include <unicode/ucasemap.h>

#include <limits>

#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {
namespace {

// Full lower-case mapping (root locale); none when ICU refuses the text.
bool lower_case(std::string_view text, SecretString& out) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 3)) return false;
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return false;
    // Lower-casing grows UTF-8 text by at most three times.
    const auto capacity = static_cast<int32_t>(text.size() * 3 + 1);
    SecretString buffer;
    buffer.append(std::string(static_cast<std::size_t>(capacity), '\0'));
    const int32_t n = ucasemap_utf8ToLower(map, buffer.data(), capacity, text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    ucasemap_close(map);
    if (U_FAILURE(status)) return false;
    out.append(buffer.view().substr(0, static_cast<std::size_t>(n)));
    return true;
}

}  // namespace

bool same_account_name(std::string_view a, std::string_view b) {
    const std::string_view ta = trim_white_space(a), tb = trim_white_space(b);
    if (ta.empty() || tb.empty()) return true;
    SecretString la, lb;
    if (!lower_case(ta, la) || !lower_case(tb, lb)) return ta == tb;
    return la.view() == lb.view();
}

const SignIn* first_known_sign_in(const Login& login) noexcept {
    if (!login.password.empty()) return nullptr;
    for (const auto& entry : login.sign_ins) {
        if (is_known_provider(entry.provider.view())) return &entry;
    }
    return nullptr;
}

}  // namespace kestrava::vault
