// The Account page: who is signed in (the profile block), how the account is reached again
// (master password, account key, recovery code) with the spare keys' status, and the way out
// (deleting the account). Drawn from what the window gathered on every render; every button
// opens a dialog or hands over to the command window. Main thread.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "settings/dialogs/account_page.hpp"

namespace kestrava::settings_view {

struct AccountPageInput {
    settings::dialogs::ProfileBlock profile;
    std::optional<QImage> photo;                       // the loaded person's picture
    std::optional<std::string> account_key_keepers;    // the account-key item exists: its keepers text
    std::optional<std::string> recovery_code_keepers;  // the recovery-code item exists: its keepers text
    std::optional<settings::dialogs::SpareKeyStatus> status;
};

struct AccountPageActions {
    std::function<void()> edit_profile;
    std::function<void()> try_again;
    std::function<void()> sign_out;
    std::function<void()> change_password;
    std::function<void(std::uint8_t kind)> share;  // 0 the account key, 1 the recovery code
    std::function<void()> new_recovery_code;
    std::function<void()> delete_account;
};

[[nodiscard]] QWidget* render_account_page(const AccountPageInput& input, const AccountPageActions& actions,
                                           QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
