// The wizard's texts by step and phase.
#include "create_space/wizard_view.hpp"

#include <algorithm>

#include "controls/input_text.hpp"
#include "i18n/translations.hpp"

namespace kestrava::create_space {

namespace {

// Both fields hold translation keys, not finished text; wizard_header passes them to tr. They are
// views, so they must point at storage that outlives the call, as the string literals in
// step_texts do.
struct StepTexts {
    std::string_view title;
    std::string_view body;
};

// Purpose leaves the switch and takes the final return, so a value outside the three enumerators
// gets the purpose texts as well and the function returns on every path.
StepTexts step_texts(WizardStep step) {
    switch (step) {
        case WizardStep::Name:
            return {"createSpace.nameTitle", "createSpace.nameBody"};
        case WizardStep::People:
            return {"createSpace.peopleTitle", "createSpace.peopleBody"};
        case WizardStep::Purpose:
            break;
    }
    return {"createSpace.purposeTitle", "createSpace.purposeBody"};
}

// The phase is tested before the step, so a running creation replaces the usual label whatever
// step the record is on. Other phases, a failed one included, fall through to the label of the
// step.
std::string next_label(const CreateSpace& wizard) {
    using Kind = CreatePhase::Kind;
    const auto& phase = wizard.phase;
    if (phase.kind == Kind::Creating) return i18n::tr("createSpace.creating");
    if (phase.kind == Kind::Sending) {
        if (phase.total == 1) return i18n::tr("createSpace.sendingOne");
        // With sent 2 and total 5 the text receives "2" and "5"; a total of 1 was answered above
        // with a text that takes no numbers.
        return i18n::tr("createSpace.sendingMany",
                        {{"sent", std::to_string(phase.sent)}, {"total", std::to_string(phase.total)}});
    }
    if (wizard.step != WizardStep::People) return i18n::tr("createSpace.continue");
    // The count takes in every entry, the invalid ones too. No entries, one entry and several each
    // have their own text, and only the last receives a number, such as "3" for three entries.
    const auto n = wizard.invitations.entries.size();
    if (n == 0) return i18n::tr("createSpace.create");
    if (n == 1) return i18n::tr("createSpace.createOne");
    return i18n::tr("createSpace.createMany", {{"count", std::to_string(n)}});
}

}  // namespace

// The step number is the enumerator's value plus one, so value 1 prints as step 2. Reordering
// WizardStep changes the printed numbers, and another step also needs the literal total of 3
// raised.
WizardHeader wizard_header(const CreateSpace& wizard) {
    const auto texts = step_texts(wizard.step);
    return {i18n::tr("createSpace.step",
                     {{"step", std::to_string(static_cast<int>(wizard.step) + 1)}, {"total", "3"}}),
            i18n::tr(texts.title), i18n::tr(texts.body)};
}

std::array<PurposeCard, 2> purpose_cards(const CreateSpace& wizard) {
    return {PurposeCard{"purpose-business", SpacePurpose::Business, i18n::tr("createSpace.business"),
                        i18n::tr("createSpace.businessText"), wizard.purpose == SpacePurpose::Business},
            PurposeCard{"purpose-family", SpacePurpose::Family, i18n::tr("createSpace.family"),
                        i18n::tr("createSpace.familyText"), wizard.purpose == SpacePurpose::Family}};
}

std::string_view name_placeholder_key(SpacePurpose purpose) {
    return purpose == SpacePurpose::Family ? "createSpace.familyNamePlaceholder"
                                           : "createSpace.namePlaceholder";
}

std::optional<std::string> name_error(const CreateSpace& wizard) {
    if (!wizard.name_required) return std::nullopt;
    return i18n::tr("createSpace.nameRequired");
}

// The fallback name is chosen after read_input_text, so input which that call reduces to nothing
// also gets it. Subject and line share the one result and cannot disagree about the name.
InvitationPreview invitation_preview(const CreateSpace& wizard) {
    std::string space = controls::read_input_text(wizard.name_text);
    if (space.empty()) space = i18n::tr("createSpace.yourSpace");
    return {i18n::tr("createSpace.previewSubject", {{"space", space}}),
            i18n::tr("createSpace.previewText", {{"email", wizard.own_email}, {"space", space}})};
}

bool any_invalid(const CreateSpace& wizard) {
    return std::ranges::any_of(wizard.invitations.entries,
                               [](const space_calls::InviteEntry& e) { return !e.valid; });
}

// The order sets the priority: an invalid entry hides the own-address refusal, and either of them
// hides the help. Of two invalid entries, the earlier one in the list is named.
std::optional<PeopleHint> people_hint(const CreateSpace& wizard) {
    const auto& entries = wizard.invitations.entries;
    const auto invalid =
        std::ranges::find_if(entries, [](const space_calls::InviteEntry& e) { return !e.valid; });
    if (invalid != entries.end())
        return PeopleHint{i18n::tr("spaceWindow.checkEmail", {{"email", invalid->address}}), true};
    if (wizard.invitations.outcome == space_calls::InviteOutcome::OwnAddress)
        return PeopleHint{i18n::tr("spaceWindow.alreadyOwner"), true};
    if (entries.empty()) return PeopleHint{i18n::tr("createSpace.peopleHelp"), false};
    return std::nullopt;
}

std::optional<std::string> failure_line(const CreateSpace& wizard) {
    if (wizard.phase.kind != CreatePhase::Kind::Failed) return std::nullopt;
    return i18n::tr("createSpace.failed");
}

WizardFooter wizard_footer(const CreateSpace& wizard) {
    return {i18n::tr(wizard.step == WizardStep::Purpose ? "settingsWindow.cancel" : "createSpace.back"),
            next_label(wizard), busy(wizard.phase)};
}

}  // namespace kestrava::create_space
