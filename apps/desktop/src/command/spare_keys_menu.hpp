// The spare-keys menu of the home view's card, as state: opening it empty, closing it (from its
// surrounding layer too), the two key choices and the Invite press. What the card's button and
// Invite send belongs to the spare-key operations, which come in through `SpareKeyOperations`.
// Qt-free; main thread.
#pragma once

#include <cstdint>

#include "command/command_state.hpp"

namespace kestrava::command {

// The two operations of the card, installed by the spare-key panel's start-up; until then the
// button only opens and closes the menu for both keys, and Invite does nothing.
class SpareKeyOperations {
  public:
    virtual ~SpareKeyOperations() = default;
    // The card's "spare-keys-leave" or "spare-keys-resend".
    virtual void notice_action(CommandState& state) {
        if (state.spare_key_summary && state.spare_key_summary->variant == 0 &&
            state.spare_key_summary->kinds.size() > 1)
            toggle(state);
    }
    // "spare-keys-invite" while the menu is open and not sending.
    virtual void submit_invite(CommandState&) {}

  protected:
    static void toggle(CommandState& state);
};

// Opens empty (no address, no error, both keys chosen).
void open_spare_keys_menu(CommandState& state);
// Closes and forgets the typed address.
void close_spare_keys_menu(CommandState& state);
// A press on the layer around the menu.
inline void spare_keys_away_pressed(CommandState& state) {
    close_spare_keys_menu(state);
}
// A click on a choice row: nothing while the menu is closed; else the choice flips and the
// error goes. False when nothing changed.
bool choose_spare_key(CommandState& state, std::uint8_t kind);
// The typed address changed: kept, and the error goes. True when an error was cleared.
bool spare_keys_email_edited(CommandState& state, std::string text);
// The Invite press: nothing while closed or sending; else the operation's submit. False when
// nothing ran.
bool spare_keys_invite_pressed(CommandState& state, SpareKeyOperations& operations);

}  // namespace kestrava::command
