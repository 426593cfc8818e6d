// The blocking service steps the sign-in window starts that the joining layer does not hold:
// the sign-up's mailed code, and the e-mail of the account already on this computer. Run on a
// "kestrava-api" worker, except where noted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_state.hpp"
#include "account/server.hpp"

namespace kestrava::signin {

// POST "v1/auth/email-codes" {"email" (trimmed), "locale": "en" or "pt-BR"}, without a token.
// Internal when no service is configured; the service's code or Offline otherwise.
[[nodiscard]] account::CallResult<void> request_email_code(account::AccountState& state,
                                                           std::string_view email, bool english);

// The account e-mail of the vault in the data folder, opened and closed at once; none when
// this computer holds no vault or it does not open. Any thread.
[[nodiscard]] std::optional<std::string> local_vault_email(const std::filesystem::path& vault_path,
                                                           const std::filesystem::path& device_path);

}  // namespace kestrava::signin
