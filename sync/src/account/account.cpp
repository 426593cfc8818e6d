// Account record check, reauthentication and the sensitive account requests.
#include "kestrava/sync/account/account.hpp"

#include <algorithm>

#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::sync {

namespace {
// Succeeds only when the source holds exactly N bytes. For N = 32, a 31-byte or 33-byte key
// returns false and leaves `to` untouched, so nothing is ever padded or cut to fit.
template <std::size_t N>
bool copy_exact(const Bytes& from, std::array<std::uint8_t, N>& to) {
    if (from.size() != N) return false;
    std::copy(from.begin(), from.end(), to.begin());
    return true;
}

// The view borrows the bytes, so they must outlive it. Its length is passed explicitly, which
// keeps zero bytes inside a challenge from ending it early.
std::string_view as_text(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

// Turns the service's record into a CheckedAccount, or InvalidResponse at the first check that
// fails. Every refusal gives the same error, so callers can't tell a wrong key length from a bad
// signature.
SyncResult<CheckedAccount> verify_account_json(const AccountJson& a) {
    const auto invalid = [] { return std::unexpected(SyncError::invalid_response()); };
    CheckedAccount out;
    if (!copy_exact(a.encryption_public_key, out.encryption_public_key) ||
        !copy_exact(a.signing_public_key, out.signing_public_key)) {
        return invalid();
    }
    vault::Signature signature{};
    if (!copy_exact(a.identity_signature, signature)) return invalid();
    // The transcript is built from the fixed-size copies, so both length checks have to come
    // first. The signature is verified with the signing key of this same record: it ties the id,
    // identity epoch and both public keys together, and changing one of them makes the check fail.
    const auto transcript =
        vault::identity_transcript(a.id, a.identity_epoch, out.encryption_public_key, out.signing_public_key);
    if (!vault::ed25519_verify(out.signing_public_key, transcript, signature)) return invalid();
    auto kdf = kdf_record(a.kdf);
    if (!kdf) return invalid();
    auto keyset = vault::split_blob(a.keyset);
    if (!keyset) return invalid();
    out.id = a.id;
    out.email = a.email;
    out.locale = a.locale;
    out.profile = a.profile;
    out.kdf = *kdf;
    out.keyset_version = a.keyset_version;
    out.keyset = std::move(*keyset);
    out.identity_epoch = a.identity_epoch;
    return out;
}

// Flattens the key-derivation record and the two halves of the keyset blob into columns. The
// device id comes from the caller because the account record carries none; reauthenticate later
// signs over this row's id and device id. Locale, profile and identity epoch are not carried over.
vault::db::AccountRow account_row_from_record(const CheckedAccount& a, const IdBytes& device_id) {
    vault::db::AccountRow row;
    row.id = a.id;
    row.email = a.email;
    row.device_id = device_id;
    row.kdf_memory_kib = a.kdf.params.memory_kib;
    row.kdf_iterations = a.kdf.params.iterations;
    row.kdf_parallelism = a.kdf.params.parallelism;
    row.salt = a.kdf.salt;
    row.keyset_version = a.keyset_version;
    row.keyset_nonce = a.keyset.nonce;
    row.keyset_ciphertext = a.keyset.ciphertext;
    row.encryption_public_key = a.encryption_public_key;
    row.signing_public_key = a.signing_public_key;
    return row;
}

// Proves possession of the login key in two requests: fetch a challenge, then send it back with a
// signature over a transcript that also binds the account and device ids. The callers below run it
// right before their sensitive request and stop if it fails.
SyncResult<void> reauthenticate(const ServiceClient& client, std::string_view token,
                                const vault::db::AccountRow& row, const vault::SigningKey& login_key) {
    const JsonObject empty;
    auto challenge =
        request_json<ChallengeJson>(client, Method::Post, "v1/auth/challenges/reauth", token, &empty);
    if (!challenge) return std::unexpected(std::move(challenge.error()));
    // The decoded bytes are what is signed, never their base64url text.
    const auto transcript = vault::reauth_transcript(as_text(challenge->challenge), row.id, row.device_id);
    const vault::Signature signature = vault::ed25519_sign(login_key, transcript);
    JsonObject proof;
    proof.insert("challenge", base64url_encode(challenge->challenge));
    proof.insert("signature", base64url_encode(signature));
    auto answer = send_request(client, Method::Post, "v1/auth/reauth", token, &proof);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

SyncResult<void> remove_other_device(const ServiceClient& client, std::string_view token,
                                     const vault::db::AccountRow& row, const vault::SigningKey& login_key,
                                     const IdBytes& device_id) {
    if (auto ok = reauthenticate(client, token, row, login_key); !ok) return ok;
    return remove_device(client, token, device_id);
}

// Sends requests only; the local vault is not touched here, so clearing it is left to the caller.
SyncResult<void> delete_account(const ServiceClient& client, std::string_view token,
                                const vault::db::AccountRow& row, const vault::SigningKey& login_key) {
    if (auto ok = reauthenticate(client, token, row, login_key); !ok) return ok;
    auto answer = send_request(client, Method::Delete, "v1/account", token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

// An error does not prove that the old keyset is still in place: the checks on the answer run
// after the service has replied to the PUT, so InvalidResponse can follow a change it already
// made.
SyncResult<CheckedAccount> upload_keyset(const ServiceClient& client, std::string_view token,
                                         const vault::db::AccountRow& row, const vault::SigningKey& login_key,
                                         const NewKeyset& keyset) {
    // The error is rewrapped because this function's result carries a CheckedAccount, unlike the
    // void result of reauthenticate.
    if (auto ok = reauthenticate(client, token, row, login_key); !ok)
        return std::unexpected(std::move(ok.error()));
    JsonObject body;
    body.insert("kdf", JsonValue::object(build_kdf_json(keyset.kdf)));
    body.insert("keysetVersion", JsonValue::uint(keyset.keyset_version));
    body.insert("keyset", base64url_encode(keyset.sealed_keyset));
    body.insert("loginPublicKey", base64url_encode(keyset.login_public_key));
    body.insert("loginKeySignature", base64url_encode(keyset.login_key_signature));
    auto answer = request_json<AccountJson>(client, Method::Put, "v1/account/keyset", token, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto checked = verify_account_json(*answer);
    if (!checked) return checked;
    // The local row is rewritten from this answer: a version, keyset or key-derivation record
    // other than the one sent would leave a vault that no password opens.
    if (checked->keyset_version != keyset.keyset_version ||
        vault::join_blob(checked->keyset) != keyset.sealed_keyset || !(checked->kdf == keyset.kdf)) {
        return std::unexpected(SyncError::invalid_response());
    }
    return checked;
}

}  // namespace kestrava::sync
