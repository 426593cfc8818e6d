// The spare-key pages' invitation machine: typing, refused, sending, invited or shared, each
// state with its one text; the Invite action's checks and the outcome's landing. Qt-free; the
// request itself is the account layer's. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::onboarding {

enum class InviteState : std::uint8_t { Typing = 0, Refused = 1, Sending = 2, Invited = 3, Shared = 4 };
enum class InviteEvent : std::uint8_t { Refuse = 0, Send = 1, Invite = 2, Share = 3, Fail = 4, Edit = 5 };

[[nodiscard]] std::string_view invite_state_name(InviteState state);
[[nodiscard]] std::string_view invite_event_name(InviteEvent event);

struct InviteMachine {
    InviteState state = InviteState::Typing;
    // One per state that carries one: the refusal, and the address sent to, invited, shared with.
    std::array<std::optional<std::string>, 5> texts{};

    [[nodiscard]] const std::optional<std::string>& text() const { return texts[std::size_t(state)]; }
    [[nodiscard]] std::optional<std::string>& text() { return texts[std::size_t(state)]; }
};

// The event the table forbids in that state; the machine is left as it was.
struct InviteTransitionError {
    InviteState state;
    InviteEvent event;
    [[nodiscard]] std::string message() const;
};
// Moves the machine; the new state's text becomes empty and the others are cleared.
[[nodiscard]] std::expected<void, InviteTransitionError> invite_transition(InviteMachine& machine,
                                                                           InviteEvent event);

// Page kind 0 the account key, 1 the recovery code; also the spare-key kind.
enum class InvitePage : std::uint8_t { AccountKey = 0, RecoveryCode = 1 };
[[nodiscard]] std::string_view invite_page_id(InvitePage page);     // "secret-key" or "recovery"
[[nodiscard]] std::string_view invite_page_label(InvitePage page);  // the label's key

// What the Invite action found: the address to send to, or nothing (refused, or ignored).
struct InviteSubmit {
    std::optional<std::string> send_to;
    bool changed = false;  // the page needs drawing again
};
// `own_email` is empty while locked; `has_spare_key` whether the account has that kind's item.
[[nodiscard]] InviteSubmit submit_keeper_invite(InviteMachine& machine, std::string_view field_text,
                                                std::string_view own_email, bool has_spare_key);

// The invitation's outcome: an error's text, or whether it was shared at once.
struct InviteOutcome {
    std::optional<std::string> error_text;
    bool shared = false;
};
void apply_keeper_invite_result(InviteMachine& machine, const InviteOutcome& outcome);

// The field's text changed: a refusal goes back to typing. True when the machine moved.
bool invite_field_edited(InviteMachine& machine);

}  // namespace kestrava::onboarding
