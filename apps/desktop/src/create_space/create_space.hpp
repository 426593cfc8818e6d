// The create-space wizard as a plain record: its three steps, the phase of a creation under way,
// the typed name and people, the invitation list, and the operations its inputs, buttons and keys
// run. What lies outside (focus, the inputs' texts, the window, starting the creating task) comes
// in as `WizardServices`. No Qt; main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "space_calls/invite_list.hpp"

namespace kestrava::create_space {

enum class SpacePurpose : std::uint8_t { Business = 0, Family = 1 };
enum class WizardStep : std::uint8_t { Purpose = 0, Name = 1, People = 2 };

// Nothing under way; the creation request out; invitations going out (`sent` is the 1-based
// position of the invitation whose result is awaited next, `total` their number); refused.
struct CreatePhase {
    enum class Kind : std::uint8_t { Idle, Creating, Sending, Failed };
    Kind kind = Kind::Idle;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    friend bool operator==(const CreatePhase&, const CreatePhase&) = default;
};
[[nodiscard]] bool busy(const CreatePhase& phase);

// The open wizard window's number, 0 for none; cleared when that window goes.
struct OpenWindow {
    static constexpr std::string_view kGlobalName = "kestrava::create_space::OpenWindow";
    std::uint64_t window = 0;
};

// The longest space name, in Unicode scalar values.
inline constexpr std::size_t kMaxNameScalars = 100;

struct CreateSpace {
    CreatePhase phase;
    // The people to invite, in the order they were added; the outcome is the last check.
    space_calls::InviteList invitations;
    std::string own_email;
    // What the two inputs hold, as typed.
    std::string name_text;
    std::string people_text;
    SpacePurpose purpose = SpacePurpose::Business;
    bool name_required = false;
    WizardStep step = WizardStep::Purpose;
    // Where the new space is shown once it exists: true only when opened from the command
    // window's space filter.
    bool show_in_command_window = false;
};

// What a creation takes with it; copies, so later typing does not reach it.
struct CreationInput {
    std::string name;                    // trimmed
    std::vector<std::string> addresses;  // every entry of the list, in order
    SpacePurpose purpose = SpacePurpose::Business;
};

// What the operations reach outside the record. Empty functions do nothing (or give false).
struct WizardServices {
    std::function<void()> redraw;
    std::function<void()> focus_view;
    std::function<void()> focus_name;
    std::function<void()> focus_people;
    // Replace an input's whole text; the input does not report it back as typing.
    std::function<void(const std::string&)> set_name_text;
    std::function<void(const std::string&)> set_people_text;
    // The name input's placeholder, by translation key.
    std::function<void(std::string_view key)> set_name_placeholder;
    std::function<void()> close_window;
    // Whether an account and an open vault are there to create with.
    std::function<bool()> can_create;
    // Starts the creating task, detached; `phase` is already Creating.
    std::function<void(CreationInput)> start_creation;
};

// `text` cut to its first `max` Unicode scalar values (UTF-8); shorter texts unchanged.
[[nodiscard]] std::string first_scalars(std::string_view text, std::size_t max);

// Continue, Enter on the purpose step and in the name input, Enter in a blank people field, and
// the create button: the next step, or the start of the creation from the last one.
void advance_wizard(CreateSpace& wizard, const WizardServices& services);
// Turns what the people field holds into entries: with `commit` everything, else only the
// addresses before the last separator; the field keeps what is left.
void take_people_input(CreateSpace& wizard, bool commit, const WizardServices& services);
// Enter on the view itself (any modifiers): moves on from the purpose step only.
void on_wizard_enter(CreateSpace& wizard, const WizardServices& services);

// A click on a purpose card.
void choose_purpose(CreateSpace& wizard, SpacePurpose purpose, const WizardServices& services);
// The name input: its text changed (cut to 100 scalar values) or Enter.
void on_name_changed(CreateSpace& wizard, std::string_view text, const WizardServices& services);
void on_name_enter(CreateSpace& wizard, const WizardServices& services);
// The people input: its text changed or Enter.
void on_people_changed(CreateSpace& wizard, std::string_view text, const WizardServices& services);
void on_people_enter(CreateSpace& wizard, const WizardServices& services);
// The chip field's two removal requests; an index past the end removes nothing. Both clear the
// last check, in any step and phase.
void remove_invitation(CreateSpace& wizard, std::size_t index, const WizardServices& services);
void remove_last_invitation(CreateSpace& wizard, const WizardServices& services);
// Cancel on the purpose step (the window closes), Back on the others.
void wizard_back(CreateSpace& wizard, const WizardServices& services);
// Escape: closes the window unless a creation is under way. Ctrl+W always closes.
void dismiss_create_space(const CreateSpace& wizard, const WizardServices& services);

}  // namespace kestrava::create_space
