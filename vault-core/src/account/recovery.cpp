// Recovery keys, the recovery copy of the keyset and the add-device link.
#include "kestrava/vault/account/recovery.hpp"

#include "account/keyset_internal.hpp"
#include "kestrava/vault/crypto/hkdf.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {

// Gives an account a second way in through a recovery code, and builds the link that adds a
// device. derive_recovery_keys expands the code into a key for the recovery copy of the keyset and
// a separate login key. That copy goes through the same helpers as the account copy, but under its
// own key and transcript. The link carries the account key, so it is assembled in a SecretString
// from form-encoded pairs.
RecoveryKeys derive_recovery_keys(const RecoveryCode& code, const IdBytes& account_id) {
    const Key prk = hkdf_extract({}, code.span());
    RecoveryKeys keys;
    keys.recovery_key = hkdf_expand_key(prk, kdf_info(label::kRecoveryKey, account_id));
    const Key seed = hkdf_expand_key(prk, kdf_info(label::kRecoveryLogin, account_id));
    keys.recovery_login_key = SigningKey::from_seed(seed);
    return keys;
}

std::expected<SealedValue, CryptoError> seal_recovery_keyset(const Keyset& keyset, const Key& recovery_key,
                                                             const IdBytes& account_id,
                                                             std::uint64_t identity_epoch) {
    // The identity epoch is bound in, so a copy sealed at epoch 1 does not open when epoch 2 is
    // given.
    return detail::seal_keyset_with(keyset, recovery_key,
                                    keyset_recovery_transcript(account_id, identity_epoch));
}

std::expected<Keyset, CryptoError> open_recovery_keyset(const SealedValue& sealed, const Key& recovery_key,
                                                        const IdBytes& account_id,
                                                        std::uint64_t identity_epoch) {
    return detail::open_keyset_with(sealed, recovery_key,
                                    keyset_recovery_transcript(account_id, identity_epoch));
}

namespace {

void append_form_encoded(SecretString& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        // Unsigned, so bytes from 0x80 up give a valid index after the shift: "é" is C3 A9 and
        // becomes %C3%A9. A signed char could index kHex with a negative number.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
            b == '-' || b == '.' || b == '_') {
            out.push_back(ch);
        } else if (b == ' ') {
            // A real plus sign falls to the branch below and becomes %2B, so a decoder can tell it
            // from a space.
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
}

void append_pair(SecretString& out, std::string_view name, std::string_view value) {
    append_form_encoded(out, name);
    out.push_back('=');
    append_form_encoded(out, value);
}

}  // namespace

SecretString add_device_link(std::string_view email, std::optional<std::string_view> display_name,
                             const AccountKey& account_key) {
    SecretString link;
    link.reserve(128);
    link.append("kestrava://add-device?");
    append_pair(link, "email", trim_white_space(email));
    if (display_name) {
        const std::string_view name = trim_white_space(*display_name);
        // A name of white space alone counts as absent, so the link carries no empty "name" field.
        if (!name.empty()) {
            link.push_back('&');
            append_pair(link, "name", name);
        }
    }
    link.push_back('&');
    // The text form of the key is as secret as the key itself, so it too is held in a
    // SecretString.
    const SecretString key_text = format_secret_key(account_key, kAccountKeyPrefix);
    append_pair(link, "key", key_text.view());
    return link;
}

}  // namespace kestrava::vault
