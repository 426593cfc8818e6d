// What the create-space wizard draws for its record: the header of each step, the purpose cards,
// the invitation preview, the hint under the people field, the failure line and the footer's
// labels, all translated. No Qt; main thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "create_space/create_space.hpp"

namespace kestrava::create_space {

struct WizardHeader {
    std::string step_line;  // "Step 2 of 3"
    std::string title;
    std::string body;
    friend bool operator==(const WizardHeader&, const WizardHeader&) = default;
};
[[nodiscard]] WizardHeader wizard_header(const CreateSpace& wizard);

struct PurposeCard {
    std::string id;  // "purpose-business", "purpose-family"
    SpacePurpose purpose = SpacePurpose::Business;
    std::string title;
    std::string text;
    bool selected = false;
};
// Business first.
[[nodiscard]] std::array<PurposeCard, 2> purpose_cards(const CreateSpace& wizard);

// The name input's placeholder key for a purpose.
[[nodiscard]] std::string_view name_placeholder_key(SpacePurpose purpose);
// "Type a name to continue." while the name step refused an empty name.
[[nodiscard]] std::optional<std::string> name_error(const CreateSpace& wizard);

// The mail as it arrives: subject and first line, with the trimmed name (or "Your space").
struct InvitationPreview {
    std::string subject;
    std::string line;
    friend bool operator==(const InvitationPreview&, const InvitationPreview&) = default;
};
[[nodiscard]] InvitationPreview invitation_preview(const CreateSpace& wizard);

// The one line under the people field: the first invalid address, the own address refused, or
// the help while the list is empty; none otherwise.
struct PeopleHint {
    std::string text;
    bool error = false;
    friend bool operator==(const PeopleHint&, const PeopleHint&) = default;
};
[[nodiscard]] std::optional<PeopleHint> people_hint(const CreateSpace& wizard);
// Whether any entry is drawn as an invalid chip (the field's border then shows the error).
[[nodiscard]] bool any_invalid(const CreateSpace& wizard);

// The failure line, only after a refused creation.
[[nodiscard]] std::optional<std::string> failure_line(const CreateSpace& wizard);

// The footer: Cancel or Back, then the accent button; both dimmed and deaf while creating.
struct WizardFooter {
    std::string back_label;
    std::string next_label;
    bool dimmed = false;
    friend bool operator==(const WizardFooter&, const WizardFooter&) = default;
};
[[nodiscard]] WizardFooter wizard_footer(const CreateSpace& wizard);

}  // namespace kestrava::create_space
