// The invitation machine and the Invite action.
#include "onboarding/invite.hpp"

#include "backup/spare_key_code.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::onboarding {

namespace {

std::optional<InviteState> invite_target(InviteState state, InviteEvent event) {
    using enum InviteState;
    switch (state) {
        case Typing:
            if (event == InviteEvent::Refuse) return Refused;
            if (event == InviteEvent::Send) return Sending;
            return std::nullopt;
        case Refused:
            if (event == InviteEvent::Refuse) return Refused;
            if (event == InviteEvent::Send) return Sending;
            if (event == InviteEvent::Edit) return Typing;
            return std::nullopt;
        case Sending:
            if (event == InviteEvent::Invite) return Invited;
            if (event == InviteEvent::Share) return Shared;
            if (event == InviteEvent::Fail) return Refused;
            return std::nullopt;
        case Invited:
        case Shared:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view invite_state_name(InviteState state) {
    switch (state) {
        case InviteState::Typing:
            return "Typing";
        case InviteState::Refused:
            return "Refused";
        case InviteState::Sending:
            return "Sending";
        case InviteState::Invited:
            return "Invited";
        case InviteState::Shared:
            return "Shared";
    }
    return "?";
}

std::string_view invite_event_name(InviteEvent event) {
    switch (event) {
        case InviteEvent::Refuse:
            return "refuse";
        case InviteEvent::Send:
            return "send";
        case InviteEvent::Invite:
            return "invite";
        case InviteEvent::Share:
            return "share";
        case InviteEvent::Fail:
            return "fail";
        case InviteEvent::Edit:
            return "edit";
    }
    return "?";
}

std::string InviteTransitionError::message() const {
    return "no " + std::string(invite_event_name(event)) + " in " + std::string(invite_state_name(state));
}

std::expected<void, InviteTransitionError> invite_transition(InviteMachine& machine, InviteEvent event) {
    const auto target = invite_target(machine.state, event);
    if (!target) return std::unexpected(InviteTransitionError{machine.state, event});
    machine.texts = {};
    machine.state = *target;
    machine.text() = std::string();
    return {};
}

std::string_view invite_page_id(InvitePage page) {
    return page == InvitePage::AccountKey ? "secret-key" : "recovery";
}

std::string_view invite_page_label(InvitePage page) {
    return page == InvitePage::AccountKey ? "onboarding.secretKey" : "onboarding.recoveryCode";
}

InviteSubmit submit_keeper_invite(InviteMachine& machine, std::string_view field_text,
                                  std::string_view own_email, bool has_spare_key) {
    const auto typed = vault::trim_white_space(field_text);
    if (typed.empty()) return {};
    if (machine.state != InviteState::Typing && machine.state != InviteState::Refused) return {};
    std::optional<std::string> refusal;
    switch (backup::keeper_email_check(typed, own_email)) {
        case backup::KeeperEmailCheck::Invalid:
            refusal = i18n::tr("backup.invalidEmail");
            break;
        case backup::KeeperEmailCheck::OwnAddress:
            refusal = i18n::tr("backup.ownEmail");
            break;
        case backup::KeeperEmailCheck::Usable:
            if (!has_spare_key) refusal = i18n::tr("errors.internal");
            break;
    }
    if (refusal) {
        if (invite_transition(machine, InviteEvent::Refuse)) machine.text() = std::move(*refusal);
        return {.send_to = std::nullopt, .changed = true};
    }
    if (!invite_transition(machine, InviteEvent::Send)) return {};
    machine.text() = std::string(typed);
    return {.send_to = std::string(typed), .changed = true};
}

void apply_keeper_invite_result(InviteMachine& machine, const InviteOutcome& outcome) {
    if (outcome.error_text) {
        if (invite_transition(machine, InviteEvent::Fail)) machine.text() = *outcome.error_text;
        return;
    }
    // Only a send still under way with its address takes the outcome.
    if (machine.state != InviteState::Sending || !machine.text()) return;
    auto address = std::move(*machine.text());
    if (invite_transition(machine, outcome.shared ? InviteEvent::Share : InviteEvent::Invite)) {
        machine.text() = std::move(address);
    }
}

bool invite_field_edited(InviteMachine& machine) {
    return invite_transition(machine, InviteEvent::Edit).has_value();
}

}  // namespace kestrava::onboarding
