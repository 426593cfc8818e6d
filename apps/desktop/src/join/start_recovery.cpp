// Starting an account recovery.
#include "join/start_recovery.hpp"

#include <cstdio>

#include "files/json_members.hpp"
#include "files/private_files.hpp"
#include "join/join_support.hpp"
#include "keepers/spare_key_field.hpp"
#include "kestrava/sync/recovery/recovery.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::join {
namespace {

// Walks all the members instead of stopping at the first match, so a repeated key is noticed: two
// "availableAt" members give none, as does one whose value is not a string. Other keys are
// skipped, and an object without the key gives none.
std::optional<std::string> read_available_at(std::string_view body) {
    auto members = files::read_json_members(body);
    if (!members) return std::nullopt;
    std::optional<std::string> found;
    for (const auto& m : *members) {
        if (m.key != "availableAt") continue;
        const auto* text = std::get_if<std::string>(&m.value);
        if (found || text == nullptr) return std::nullopt;
        found = *text;
    }
    return found;
}

}  // namespace

// Only whether the service accepted the request matters here; the content of its answer is
// dropped.
account::CallResult<void> send_recovery_code_email(const sync::ServiceClient& client, std::string_view email,
                                                   bool english) {
    sync::JsonObject body;
    body.insert("email", sync::JsonValue::text(std::string(vault::trim_white_space(email))));
    body.insert("locale", sync::JsonValue::text(english ? "en" : "pt-BR"));
    body.insert("purpose", sync::JsonValue::text("recovery"));
    auto answer = sync::post_unauthenticated_any(client, "v1/auth/email-codes", body);
    if (!answer) return std::unexpected(account::map_sync_error(answer.error()));
    return {};
}

// The pre-login and the challenge only gather what the proof needs; the POST is what starts the
// wait. Whatever can be checked on this computer is therefore checked before the first request,
// and recovery.json is written last, from the service's own answer.
account::CallResult<StoredRecovery> start_recovery(account::AccountState& state, const RecoveryStart& start) {
    const std::string email(vault::trim_white_space(start.email));
    // Without an expected e-mail, as on a computer that holds no account, this check lets any
    // address through.
    if (start.expected_email && !keepers::same_email(*start.expected_email, email)) {
        return std::unexpected(account::CallError::internal());
    }
    const auto file = recovery_file(state.vault_path.parent_path());
    // Made before any request, so a folder that cannot be created stops the recovery while the
    // service has not yet started anything.
    if (!files::make_private_dir(file.parent_path())) return std::unexpected(account::CallError::internal());
    if (!state.service.client || start.secret == nullptr)
        return std::unexpected(account::CallError::internal());
    const sync::ServiceClient client = *state.service.client;
    // Trimmed because a code copied out of a mail easily brings a space or a line break with it,
    // which would otherwise be sent as part of the code.
    const std::string code(vault::trim_white_space(start.mailed_code));

    auto pre = sync::recovery_prelogin(client, email, *start.secret);
    if (!pre) return std::unexpected(account::map_sync_error(pre.error()));
    auto challenge = sync::fetch_challenge(client, email);
    if (!challenge) return std::unexpected(account::map_sync_error(challenge.error()));
    // The step is part of what is signed, so this proof is distinct from one made for another step
    // of the recovery. The account id comes from the pre-login and the challenge is fresh, so the
    // signature belongs to this account and this request.
    const auto signature =
        vault::ed25519_sign(pre->keys.recovery_login_key,
                            vault::recovery_proof_transcript(bytes_text(*challenge), pre->account_id,
                                                             vault::RecoveryStep::Start));
    // The signature is the key's only use here, so it is wiped before the request goes out and
    // none of the returns below has to think of it.
    pre->keys.recovery_login_key.wipe();

    sync::JsonObject body;
    body.insert("email", sync::JsonValue::text(email));
    body.insert("code", sync::JsonValue::text(code));
    body.insert("challenge", sync::base64url_encode(*challenge));
    body.insert("signature", sync::base64url_encode(signature));
    // Sent step by step because both the status and the raw body of the answer are looked at
    // below.
    auto request = sync::start_request(client, sync::Method::Post, "v1/account/recovery");
    if (!request) return std::unexpected(account::map_sync_error(request.error()));
    sync::attach_json(*request, body);
    auto answer = sync::judge_exchange(sync::perform(*request));
    if (!answer) return std::unexpected(account::map_sync_error(answer.error()));
    // A 204 counts as success but carries no body, so it cannot say when the recovery may finish;
    // without that time there is nothing to store.
    if (answer->status == 204)
        return std::unexpected(account::map_sync_error(sync::SyncError::invalid_response()));
    const auto available_text = read_available_at(answer->body);
    if (!available_text) return std::unexpected(account::map_sync_error(sync::SyncError::invalid_response()));

    // Taken after the answer, from this computer's clock, while the end of the wait is the
    // service's time. Rounding down to milliseconds (12:00:00.123987 becomes 12:00:00.123) matches
    // the finest fraction format_instant writes, so the value returned here is the one the file
    // holds.
    const auto now = std::chrono::floor<std::chrono::milliseconds>(start.now());
    const auto available = parse_instant(*available_text);
    if (!available) return std::unexpected(account::CallError::of_code("invalid_response"));
    StoredRecovery stored{email, Instant{now.time_since_epoch()}, *available};
    if (auto written = files::write_private_file(file, serialize_recovery(stored)); !written) {
        // The cause goes to stderr only; the caller gets a plain internal error.
        std::fprintf(stderr, "kestrava: could not save the recovery: %s\n",
                     files::error_text(written.error()).c_str());
        return std::unexpected(account::CallError::internal());
    }
    return stored;
}

}  // namespace kestrava::join
