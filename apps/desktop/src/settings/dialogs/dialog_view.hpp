// What the open account dialog draws, decided without widgets: its title and description, its
// fields with the line under each, the error line, the QR code or its failure, the photo row and
// the buttons with their busy labels. Drawn anew from the record on every render. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/dialog_state.hpp"
#include "signin/strength_meter.hpp"

namespace kestrava::settings::dialogs {

// 0 Cancel, 1 the usual confirm, 2 destructive.
enum class DialogButtonStyle : std::uint8_t { Cancel = 0, Confirm = 1, Destructive = 2 };

struct DialogButtonView {
    std::string id{};
    std::string label{};
    DialogButtonStyle style = DialogButtonStyle::Confirm;
    std::optional<std::string> icon{};
    bool loading = false;  // the busy label shows and clicks are ignored
    bool enabled = true;
    friend bool operator==(const DialogButtonView&, const DialogButtonView&) = default;
};

// One labelled field around input `input`; under it the error, else the strength meter (the
// new-password field while it has text), else the hint, else nothing.
struct DialogFieldView {
    std::size_t input = 0;
    std::string label{};
    bool masked = false;
    bool invalid = false;
    std::optional<std::string> error{};
    std::optional<signin::StrengthMeter> meter{};
    std::optional<std::string> hint{};
    friend bool operator==(const DialogFieldView&, const DialogFieldView&) = default;
};

// EditProfile's avatar: the chosen photo or the stored one, else the initials of the name.
struct PhotoRowView {
    std::string initials_source{};  // the name shown, else the e-mail
    bool chosen_photo = false;      // the chosen photo's preview replaces the stored one
    bool choose_enabled = true;
    friend bool operator==(const PhotoRowView&, const PhotoRowView&) = default;
};

struct AccountDialogView {
    std::string title{};
    std::optional<std::string> description{};
    std::optional<PhotoRowView> photo_row{};
    std::vector<DialogFieldView> fields{};
    // The QR code of AddPhone, the note under it, or the failure text in their place.
    bool code = false;
    std::optional<std::string> note{};
    std::optional<std::string> code_failed{};
    // Between the header and the buttons (the sign-out forms): shown even when empty.
    bool error_line_slot = false;
    std::optional<std::string> error_line{};
    std::optional<DialogButtonView> cancel{};
    DialogButtonView confirm{};
    // The signed-out computer's sign-out with changes: saving them in an encrypted backup first.
    std::optional<DialogButtonView> backup{};
};

// What the person store holds when the dialog draws; none while it loads or after it failed.
struct DialogPerson {
    std::string email{};
    std::optional<std::string> name{};
};

// The view of the open account dialog; none without one. `keepers`: NewRecoveryCode's
// description (who keeps the code).
[[nodiscard]] std::optional<AccountDialogView> account_dialog_view(
    const DialogState& state, const std::optional<DialogPerson>& person,
    const std::string& new_code_description = {});

}  // namespace kestrava::settings::dialogs
