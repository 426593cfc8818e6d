// The spare-keys menu's state.
#include "command/spare_keys_menu.hpp"

#include "command/search_query.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"

namespace kestrava::command {

// Opens, closes and edits the menu through fields of `CommandState` alone: opening runs the close
// path first, so a single reset serves both, and the choice, address and invite handlers do
// nothing while the menu is closed.
void SpareKeyOperations::toggle(CommandState& state) {
    if (state.spare_keys_input_open)
        close_spare_keys_menu(state);
    else
        open_spare_keys_menu(state);
}

void open_spare_keys_menu(CommandState& state) {
    close_spare_keys_menu(state);
    state.spare_keys_input_open = true;
}

void close_spare_keys_menu(CommandState& state) {
    state.spare_keys_input_open = false;
    state.spare_keys_sending = false;
    // Wiped before `clear`, which only sets the length to zero and may leave the old characters in
    // the buffer.
    wipe_text(state.spare_keys_email);
    state.spare_keys_email.clear();
    state.spare_keys_error.reset();
    state.recovery_chosen = true;
    state.key_chosen = true;
}

bool choose_spare_key(CommandState& state, std::uint8_t kind) {
    if (!state.spare_keys_input_open) return false;
    bool& choice = kind == sync::kRecoveryCodeKind ? state.recovery_chosen : state.key_chosen;
    choice = !choice;
    state.spare_keys_error.reset();
    return true;
}

bool spare_keys_email_edited(CommandState& state, std::string text) {
    if (!state.spare_keys_input_open) return false;
    state.spare_keys_email = std::move(text);
    // Taken before the reset, so true comes back only for the edit that removes an error; the next
    // keystroke returns false.
    const bool had_error = state.spare_keys_error.has_value();
    state.spare_keys_error.reset();
    return had_error;
}

bool spare_keys_invite_pressed(CommandState& state, SpareKeyOperations& operations) {
    if (!state.spare_keys_input_open || state.spare_keys_sending) return false;
    operations.submit_invite(state);
    return true;
}

}  // namespace kestrava::command
