// The add-a-phone code: this computer's account key read through the device keys, the
// add-device link made from the e-mail, the name and the key, and its QR code. Runs on a worker
// of the UI's background pool and touches no window state.
#pragma once

#include <optional>
#include <string>

#include "account/account_state.hpp"
#include "settings/dialog_state.hpp"

namespace kestrava::settings::dialogs {

// None when the account key cannot be read or the link fits no QR code at level M. The key and
// the link are wiped before they are released; only the modules come out, and nothing is
// written to standard error.
[[nodiscard]] std::optional<QrMatrix> build_add_phone_code(const std::string& email,
                                                           const std::optional<std::string>& name,
                                                           account::AccountState& state);

}  // namespace kestrava::settings::dialogs
