/*
 * Words the owner prompt in English or Portuguese, runs the confirmation under a shared lock so
 * that prompts never overlap, and turns an unsuccessful outcome into a failure message for the
 * request.
 */
#include "kestrava/bridge/owner_check.hpp"

#include "kestrava/bridge/requests.hpp"

namespace kestrava::bridge {

std::string owner_prompt_reason(OwnerCheckKind kind, std::string_view site, bool portuguese) {
    const std::string s(site);
    if (kind == OwnerCheckKind::PasskeyCreate)
        return (portuguese ? "salvar uma passkey para " : "save a passkey for ") + s;
    return portuguese ? "entrar em " + s + " com uma passkey" : "sign in to " + s + " with a passkey";
}

OwnerOutcome confirm_owner(std::mutex& prompt_lock, OwnerConfirmer& confirmer, const std::string& reason,
                           std::chrono::milliseconds limit) {
    // A second request does not wait behind an open prompt: it gets Cancelled at once, and the
    // guard holds the lock until confirm returns.
    std::unique_lock guard(prompt_lock, std::try_to_lock);
    if (!guard.owns_lock()) return OwnerOutcome::Cancelled;
    return confirmer.confirm(reason, limit);
}

vault::SecretString owner_check_failure(std::uint32_t id, OwnerOutcome outcome) {
    const std::string_view reason = outcome == OwnerOutcome::Cancelled   ? "cancelled"
                                    : outcome == OwnerOutcome::LockedOut ? "locked_out"
                                                                         : "failed";
    return failure_message(id, "touch_id_failed", "reason", reason);
}

}  // namespace kestrava::bridge
