// The owner's confirmation before a passkey is used or created: one prompt at a time across
// every connection, its reason text in the interface's language, and its outcome as the
// request's failure. The prompt itself is the application's (`OwnerConfirmer`).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

enum class OwnerOutcome : std::uint8_t { Cancelled = 0, LockedOut = 1, Failed = 2, Confirmed = 255 };

// How long a prompt stays up before it is withdrawn (outcome Cancelled).
inline constexpr std::chrono::seconds kOwnerPromptLimit{60};

class OwnerConfirmer {
  public:
    virtual ~OwnerConfirmer() = default;
    // Asks the owner with `reason`; blocks the calling (connection) thread for the answer,
    // withdrawing the prompt after `limit`.
    virtual OwnerOutcome confirm(const std::string& reason, std::chrono::milliseconds limit) = 0;
};

enum class OwnerCheckKind { PasskeyCreate, PasskeySignIn };

// "save a passkey for <site>" / "sign in to <site> with a passkey", or their Brazilian
// Portuguese forms.
[[nodiscard]] std::string owner_prompt_reason(OwnerCheckKind kind, std::string_view site, bool portuguese);

// One confirmation under the prompt lock, taken without waiting: when another confirmation is
// up the answer is Cancelled at once.
[[nodiscard]] OwnerOutcome confirm_owner(std::mutex& prompt_lock, OwnerConfirmer& confirmer,
                                         const std::string& reason,
                                         std::chrono::milliseconds limit = kOwnerPromptLimit);

// {"type":"failure","id":N,"error":{"code":"touch_id_failed","reason":"cancelled"|"locked_out"|"failed"}}
// for an outcome other than Confirmed.
[[nodiscard]] vault::SecretString owner_check_failure(std::uint32_t id, OwnerOutcome outcome);

}  // namespace kestrava::bridge
