// The first half of an account recovery: the mailed code, the proof of the recovery code that
// starts the service's wait, and recovery.json that carries the started recovery across
// launches. Blocks; runs on a "kestrava-api" worker.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "join/stored_recovery.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::join {

// POST "v1/auth/email-codes" {"email" (trimmed), "locale", "purpose": "recovery"}.
[[nodiscard]] account::CallResult<void> send_recovery_code_email(const sync::ServiceClient& client,
                                                                 std::string_view email, bool english);

struct RecoveryStart {
    std::string email;
    std::string mailed_code;
    const vault::RecoveryCode* secret = nullptr;
    // The e-mail of the account this computer already holds, when it holds one.
    std::optional<std::string> expected_email;
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

// Proves the recovery code (prelogin, challenge, POST "v1/account/recovery") and writes
// recovery.json. Internal with nothing sent when the e-mail is not the expected one (ASCII
// letters compared without case) or the data folder cannot be made; Internal after the
// service accepted when the file cannot be written; "invalid_response" for an answer without
// a readable "availableAt".
[[nodiscard]] account::CallResult<StoredRecovery> start_recovery(account::AccountState& state,
                                                                 const RecoveryStart& start);

}  // namespace kestrava::join
