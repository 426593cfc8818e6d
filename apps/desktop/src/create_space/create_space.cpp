// The wizard's steps and its invitation list.
#include "create_space/create_space.hpp"

#include <algorithm>

#include "controls/input_text.hpp"
#include "kestrava/vault/spaces/address_list.hpp"

namespace kestrava::create_space {

namespace {

// The two parameter packs are deduced separately, one from the function's signature and one from
// the call, so arguments only need to be convertible. A service that was not supplied is skipped.
template <typename... Args, typename... Given>
void call_service(const std::function<void(Args...)>& f, Given&&... given) {
    if (f) f(std::forward<Given>(given)...);
}

}  // namespace

// Failed does not count as busy, so after a refused creation the person can go back, close the
// window or try again.
bool busy(const CreatePhase& phase) {
    return phase.kind == CreatePhase::Kind::Creating || phase.kind == CreatePhase::Kind::Sending;
}

std::string first_scalars(std::string_view text, std::size_t max) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that is not a continuation byte starts the next scalar value.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // This byte starts the character after the last one allowed, so the cut never splits a
        // character. With "aéb" and max 2, 'a' is at 0, 'é' at 1 and 2, 'b' at 3: the cut falls at
        // 3 and leaves "aé".
        if (count == max) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

void take_people_input(CreateSpace& wizard, bool commit, const WizardServices& services) {
    std::vector<std::string> pieces;
    std::string rest;
    if (commit) {
        pieces = vault::split_address_list(wizard.people_text);
        // Nothing to add: the field, the list and the last outcome all stay as they are.
        if (pieces.empty()) return;
    } else {
        auto split = vault::split_at_last_separator(wizard.people_text);
        if (split.pieces.empty()) {
            // No complete address yet, so typing only clears the outcome of the last check. The
            // input's text is not written back.
            wizard.invitations.outcome = space_calls::InviteOutcome::Listed;
            call_service(services.redraw);
            return;
        }
        pieces = std::move(split.pieces);
        rest = std::move(split.rest);
    }
    for (const auto& piece : pieces)
        space_calls::classify_invite_address(wizard.invitations, piece, wizard.own_email, {});
    // After a commit `rest` is empty, which clears the field; otherwise the unfinished address
    // stays there for further typing.
    wizard.people_text = rest;
    call_service(services.set_people_text, wizard.people_text);
    call_service(services.redraw);
}

void advance_wizard(CreateSpace& wizard, const WizardServices& services) {
    // Keeps a second Enter or click from starting another creation while one is under way.
    if (busy(wizard.phase)) return;
    switch (wizard.step) {
        case WizardStep::Purpose:
            wizard.step = WizardStep::Name;
            call_service(services.focus_name);
            call_service(services.redraw);
            return;
        case WizardStep::Name:
            if (controls::read_input_text(wizard.name_text).empty()) {
                wizard.name_required = true;
            } else {
                wizard.step = WizardStep::People;
                call_service(services.focus_people);
            }
            call_service(services.redraw);
            return;
        case WizardStep::People:
            break;
    }
    // An address typed but not yet confirmed joins the list first, so it is checked and invited
    // like the others.
    take_people_input(wizard, true, services);
    const auto& entries = wizard.invitations.entries;
    // A single invalid entry holds back the whole creation until it is removed.
    if (std::ranges::any_of(entries, [](const space_calls::InviteEntry& e) { return !e.valid; })) return;
    // A missing `can_create` counts as no.
    if (!services.can_create || !services.can_create()) {
        call_service(services.redraw);
        return;
    }
    CreationInput input{controls::read_input_text(wizard.name_text),
                        space_calls::valid_invite_addresses(entries), wizard.purpose};
    // The phase is set before the task starts: an answer that arrived during the call would
    // otherwise have its own phase overwritten with Creating.
    wizard.phase = CreatePhase{CreatePhase::Kind::Creating, 0, 0};
    call_service(services.redraw);
    if (services.start_creation) services.start_creation(std::move(input));
}

void on_wizard_enter(CreateSpace& wizard, const WizardServices& services) {
    if (wizard.step == WizardStep::Purpose) advance_wizard(wizard, services);
}

// The choice and the matching placeholder are in place before advance_wizard moves on to the name
// step and focuses its input.
void choose_purpose(CreateSpace& wizard, SpacePurpose purpose, const WizardServices& services) {
    if (busy(wizard.phase)) return;
    wizard.purpose = purpose;
    call_service(services.set_name_placeholder,
                 std::string_view(purpose == SpacePurpose::Family ? "createSpace.familyNamePlaceholder"
                                                                  : "createSpace.namePlaceholder"));
    advance_wizard(wizard, services);
}

void on_name_changed(CreateSpace& wizard, std::string_view text, const WizardServices& services) {
    wizard.name_text = first_scalars(text, kMaxNameScalars);
    // first_scalars only ever shortens, so a different size means the text was cut. Only then is
    // the input rewritten; otherwise it is left undisturbed.
    if (wizard.name_text.size() != text.size()) call_service(services.set_name_text, wizard.name_text);
    wizard.name_required = false;
    call_service(services.redraw);
}

void on_name_enter(CreateSpace& wizard, const WizardServices& services) {
    advance_wizard(wizard, services);
}

void on_people_changed(CreateSpace& wizard, std::string_view text, const WizardServices& services) {
    wizard.people_text = std::string(text);
    take_people_input(wizard, false, services);
}

// Enter with text in the field only adds entries, even if it holds a single address. It takes
// another Enter, on the emptied field, to start the creation.
void on_people_enter(CreateSpace& wizard, const WizardServices& services) {
    if (controls::read_input_text(wizard.people_text).empty()) {
        advance_wizard(wizard, services);
        return;
    }
    take_people_input(wizard, true, services);
}

void remove_invitation(CreateSpace& wizard, std::size_t index, const WizardServices& services) {
    auto& entries = wizard.invitations.entries;
    if (index < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    wizard.invitations.outcome = space_calls::InviteOutcome::Listed;
    call_service(services.redraw);
}

void remove_last_invitation(CreateSpace& wizard, const WizardServices& services) {
    const auto size = wizard.invitations.entries.size();
    // With an empty list index 0 is already past the end, so nothing is erased, yet the last check
    // is still cleared and the view redrawn.
    remove_invitation(wizard, size == 0 ? 0 : size - 1, services);
}

void wizard_back(CreateSpace& wizard, const WizardServices& services) {
    if (busy(wizard.phase)) return;
    // Not busy means Idle or Failed here, so this clears a refusal when stepping back. The typed
    // name and the invitations are kept.
    wizard.phase = CreatePhase{};
    switch (wizard.step) {
        case WizardStep::Purpose:
            call_service(services.close_window);
            return;
        case WizardStep::Name:
            wizard.step = WizardStep::Purpose;
            call_service(services.focus_view);
            break;
        case WizardStep::People:
            wizard.step = WizardStep::Name;
            call_service(services.focus_name);
            break;
    }
    call_service(services.redraw);
}

void dismiss_create_space(const CreateSpace& wizard, const WizardServices& services) {
    if (!busy(wizard.phase)) call_service(services.close_window);
}

}  // namespace kestrava::create_space
