// The space dialogs' table of texts and buttons, and the confirm step. Main thread.
#include "settings/space/dialogs.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "i18n/translations.hpp"

namespace kestrava::settings::space {

namespace {

using SDK = SpaceDialogKind;

// Holds translation keys, not texts; `dialog_text` or `i18n::tr` resolves them when the view is
// built. The views point at string literals, so they never dangle. An empty `busy` belongs to a
// dialog that is never drawn busy.
struct DialogTexts {
    std::string_view title;
    std::string_view description;  // empty: none
    std::string_view action;
    std::string_view busy;
    ButtonStyle style = ButtonStyle::Primary;
};

// `flag` and `role` mean something only for the kinds that read them here. Invite yields empty
// keys, which is why `space_dialog_view` returns before calling this for that kind.
DialogTexts dialog_texts(const SpaceDialog& d) {
    switch (d.kind) {
        case SDK::RenameSpace:
            return {"spaceWindow.renameSpaceTitle", "", "settingsWindow.save", "common.saving"};
        case SDK::LeaveSpace:
            return {"spaceWindow.leaveTitle", "spaceWindow.leaveDescription", "spaceWindow.leave",
                    "common.leaving", ButtonStyle::Destructive};
        case SDK::LeaveBlocked:
            if (d.flag)
                return {"spaceWindow.inviteBeforeLeaving", "spaceWindow.inviteBeforeLeavingText",
                        "spaceWindow.invite", ""};
            return {"spaceWindow.ownerBeforeLeaving", "spaceWindow.ownerBeforeLeavingText",
                    "spaceWindow.seePeople", ""};
        case SDK::DeleteSpace:
            return {"spaceWindow.deleteSpaceTitle", "spaceWindow.deleteSpaceText", "spaceWindow.deleteSpace",
                    "common.deleting", ButtonStyle::Destructive};
        case SDK::ChangeRole:
            // 0 is owner, 1 is admin and everything above is member. `confirm_space_dialog` clamps
            // the role to 2, so both must keep grouping the values alike.
            if (d.role == 0)
                return {"spaceWindow.makeOwnerTitle", "spaceWindow.makeOwnerText", "spaceWindow.makeOwner",
                        "common.changing"};
            if (d.role == 1)
                return {"spaceWindow.makeAdminTitle", "spaceWindow.makeAdminText", "spaceWindow.makeAdmin",
                        "common.changing"};
            return {"spaceWindow.makeMemberTitle", "spaceWindow.makeMemberText",
                    "spaceWindow.makeMemberAction", "common.changing"};
        case SDK::RemovePerson:
            return {"spaceWindow.removeTitle", "spaceWindow.removeText", "spaceWindow.remove",
                    "common.removing", ButtonStyle::Destructive};
        case SDK::NewGroup:
            return {"spaceWindow.newGroupTitle", "spaceWindow.newGroupText", "spaceWindow.createGroup",
                    "common.creating"};
        case SDK::RenameGroup:
            return {"spaceWindow.renameGroupTitle", "", "settingsWindow.save", "common.saving"};
        case SDK::DeleteGroup:
            return {"spaceWindow.deleteGroupTitle", "spaceWindow.deleteGroupText", "spaceWindow.deleteGroup",
                    "common.deleting", ButtonStyle::Destructive};
        case SDK::SafetyCode:
            // With `flag` the user confirms the code; without it they only compare, and
            // `space_dialog_view` replaces the action with a close button.
            return {"spaceWindow.codeTitle",
                    d.flag ? "spaceWindow.codeConfirmText" : "spaceWindow.codeCompareText",
                    "spaceWindow.codesMatch", "common.confirming"};
        case SDK::RemoveOutside:
            return {"spaceWindow.removeOutsideTitle", "spaceWindow.removeOutsideText",
                    "spaceWindow.removeOutside", "common.removing", ButtonStyle::Destructive};
        case SDK::Invite:
            break;
    }
    return {};
}

// Must agree with `space_dialog_inputs`: a name or password body needs exactly one input, at index
// 0, and the other bodies need none. For ChangeRole `flag` decides in both places, and again for
// `with_password` in `confirm_space_dialog`.
DialogBody dialog_body(const SpaceDialog& d) {
    switch (d.kind) {
        case SDK::RenameSpace:
        case SDK::NewGroup:
        case SDK::RenameGroup:
            return DialogBody::NameField;
        case SDK::DeleteSpace:
            return DialogBody::PasswordField;
        case SDK::ChangeRole:
            return d.flag ? DialogBody::PasswordField : DialogBody::ErrorLine;
        case SDK::LeaveBlocked:
        case SDK::Invite:
            return DialogBody::None;
        case SDK::SafetyCode:
            return DialogBody::CodePanel;
        case SDK::LeaveSpace:
        case SDK::RemovePerson:
        case SDK::DeleteGroup:
        case SDK::RemoveOutside:
            return DialogBody::ErrorLine;
    }
    return DialogBody::None;
}

// The dialog carries a single text, so it is offered under all three placeholder names and each
// translation uses the one it contains.
std::string dialog_text(std::string_view key, const SpaceDialog& d) {
    const std::string& t = d.text;
    return i18n::tr(key, {{"space", t}, {"name", t}, {"email", t}});
}

}  // namespace

// Kinds that show a field return one input, whose text later reaches `confirm_space_dialog` as
// `input0`. Renaming a space starts from `shown_name`, while renaming a group starts from the
// dialog's own text.
std::vector<DialogInput> space_dialog_inputs(const SpaceDialog& dialog, std::string_view shown_name) {
    switch (dialog.kind) {
        case SDK::RenameSpace:
            return {{false, std::string(shown_name), ""}};
        case SDK::DeleteSpace:
            return {{true, "", ""}};
        case SDK::ChangeRole:
            if (dialog.flag) return {{true, "", ""}};
            return {};
        case SDK::NewGroup:
            return {{false, "", i18n::tr("spaceWindow.groupPlaceholder")}};
        case SDK::RenameGroup:
            return {{false, dialog.text, ""}};
        default:
            return {};
    }
}

void open_space_dialog(SettingsWindow& window, SpaceDialog dialog) {
    window.open_menu.reset();
    window.menu_highlight.reset();
    // Replacing the whole state drops the previous dialog's error and busy flag. A leftover busy
    // flag would make `confirm_open_dialog` ignore the new dialog.
    window.dialog = DialogState{};
    window.dialog.open = true;
    window.dialog.space = std::move(dialog);
}

std::optional<SpaceDialogView> space_dialog_view(const SpaceDialog& dialog, const DialogState& state) {
    if (dialog.kind == SDK::Invite) return std::nullopt;
    const DialogTexts texts = dialog_texts(dialog);
    SpaceDialogView v;
    v.title = dialog_text(texts.title, dialog);
    if (!texts.description.empty()) v.description = dialog_text(texts.description, dialog);
    // Dereferencing `v.description` relies on RemovePerson having a description key in
    // `dialog_texts`. A missing count or 0 adds nothing, 1 appends its own sentence, and 3 appends
    // the plural one with "3" as its count.
    if (dialog.kind == SDK::RemovePerson && dialog.kept_items.value_or(0) > 0) {
        const std::uint64_t kept = *dialog.kept_items;
        *v.description += ' ';
        *v.description += kept == 1
                              ? i18n::tr("spaceWindow.removeKeepsOne")
                              : i18n::tr("spaceWindow.removeKeepsMany", {{"count", std::to_string(kept)}});
    }
    v.body = dialog_body(dialog);
    // An error tied to an input is kept off the general error line.
    const bool dialog_error = state.error && !state.error_input;
    switch (v.body) {
        case DialogBody::NameField:
        case DialogBody::PasswordField:
            v.field_label = i18n::tr(v.body == DialogBody::NameField ? "spaceWindow.nameLabel"
                                                                     : "settingsWindow.masterPassword");
            // With only one field, an error without an input is shown under it too, as is one for
            // input 0. An error for another index is not shown.
            if (state.error && (!state.error_input || *state.error_input == 0))
                v.field_message = *state.error;
            break;
        case DialogBody::CodePanel:
            v.code_groups = dialog.code_groups;
            // The code panel also needs the error line, so it continues into the next case.
            [[fallthrough]];
        case DialogBody::ErrorLine:
            if (dialog_error) v.error_line = *state.error;
            break;
        case DialogBody::None:
            break;
    }
    // Comparing starts nothing, so there is one close button, always enabled, and no cancel.
    if (dialog.kind == SDK::SafetyCode && !dialog.flag) {
        v.action = DialogButton{"close", i18n::tr("spaceWindow.close"), ButtonStyle::Plain, false, true};
        return v;
    }
    v.cancel =
        DialogButton{"cancel", i18n::tr("settingsWindow.cancel"), ButtonStyle::Plain, false, !state.busy};
    // This kind starts no action, so its button ignores `state.busy` and its empty busy key is
    // never looked up.
    if (dialog.kind == SDK::LeaveBlocked) {
        v.action = DialogButton{"confirm", i18n::tr(texts.action), ButtonStyle::Primary, false, true};
        return v;
    }
    // While busy the label changes, the button shows loading and cannot be pressed; cancel above
    // is disabled by the same flag.
    v.action = DialogButton{"confirm", i18n::tr(state.busy ? texts.busy : texts.action), texts.style,
                            state.busy, !state.busy};
    return v;
}

// Walks inward from both ends and returns a copy. "  Ada " gives begin 2 and end 5, so "Ada";
// input of white space alone moves begin to the length and gives an empty string, which
// `confirm_space_dialog` answers with NameRequired.
std::string trimmed_name(std::string_view typed) {
    // ICU's White_Space at both ends; ill-formed bytes are never white space.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    const auto length = std::int32_t(typed.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        // `U8_NEXT` moves `next` past the character and sets `c` negative for ill-formed bytes.
        // `begin` follows only once the character proves to be white space, so the first kept
        // character is not lost.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // Bounded by `begin`, so the backward step never reads into what the first loop removed.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return std::string(typed.substr(std::size_t(begin), std::size_t(end - begin)));
}

// Counts scalars by skipping UTF-8 continuation bytes (10xxxxxx), so the cut always falls where a
// character starts. 101 two-byte letters are cut at byte 200, leaving 100 whole letters; exactly
// 100 come back unchanged.
std::string space_name_cut(std::string_view trimmed) {
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        // Tested before counting, so it fires at the first byte of the 101st scalar.
        if (scalars == 100) return std::string(trimmed.substr(0, i));
        ++scalars;
    }
    return std::string(trimmed);
}

// Works on `dialog` and `input0` without changing the window. Every kind that starts an action
// shares the arguments filled in first, and its case adds only what it needs.
ConfirmStep confirm_space_dialog(const SettingsWindow& window, const SpaceSection& section,
                                 const SpaceDialog& dialog, std::string_view input0) {
    const auto* shown = shown_space(window, section);
    // Without a shown space there is no id to act on, so the dialog just closes.
    if (shown == nullptr) return {ConfirmKind::Close, {}};
    ConfirmStep step{ConfirmKind::Start, {}};
    step.args.kind = dialog.kind;
    step.args.space = shown->id;
    step.args.target = dialog.id;
    step.args.name = dialog.text;
    // Captures `step` by reference and returns a copy, so a case must set its own arguments before
    // calling it. An empty name returns blank arguments, since nothing is started.
    const auto name_step = [&](bool cut) {
        std::string name = trimmed_name(input0);
        if (name.empty()) return ConfirmStep{ConfirmKind::NameRequired, {}};
        step.args.name = cut ? space_name_cut(name) : std::move(name);
        return step;
    };
    switch (dialog.kind) {
        case SDK::Invite:
            return {ConfirmKind::Invite, step.args};
        case SDK::LeaveBlocked:
            return {ConfirmKind::Close, {}};
        case SDK::RenameSpace:
            return name_step(true);
        case SDK::NewGroup: {
            // Has to come before `name_step`, whose copy would otherwise lack the person.
            step.args.person = dialog.person;
            auto named = name_step(false);
            // A group made by an earlier attempt is reused only while the trimmed name is the one
            // it was made with. After making "Design", confirming " Design " passes its id on,
            // while "Design 2" leaves it out and asks for a new group.
            if (named.kind == ConfirmKind::Start && dialog.made_group && named.args.name == dialog.made_name)
                named.args.made_group = dialog.made_group;
            return named;
        }
        case SDK::RenameGroup:
            // Group names are trimmed but not cut; the limit of 100 applies to a space's name
            // only.
            return name_step(false);
        case SDK::DeleteSpace:
            step.args.with_password = true;
            return step;
        case SDK::ChangeRole:
            step.args.with_password = dialog.flag;
            // Clamped before the cast, so a stored 7 becomes 2, in line with `dialog_texts`, which
            // shows the member texts for everything above 1.
            step.args.wire_role = wire_of_role(Role(std::min<std::uint8_t>(dialog.role, 2)));
            return step;
        case SDK::RemovePerson:
            // Can only be known while the space's page is loaded. In any other state, or when the
            // person is not among the members, `not_plain_member` stays false.
            if (const auto* page = std::get_if<SpacePage>(&shown->state)) {
                step.args.not_plain_member =
                    std::any_of(page->members.begin(), page->members.end(), [&](const SpaceMemberRow& m) {
                        return m.user_id == dialog.id && m.role != Role::Member;
                    });
            }
            return step;
        case SDK::SafetyCode:
            // Without `flag` the dialog only compares codes, so its close button ends here and
            // nothing is confirmed.
            if (!dialog.flag) return {ConfirmKind::Close, {}};
            return step;
        case SDK::LeaveSpace:
        case SDK::DeleteGroup:
        case SDK::RemoveOutside:
            return step;
    }
    return {ConfirmKind::Close, {}};
}

std::optional<ConfirmStep> confirm_open_dialog(SettingsWindow& window, const SpaceSection& section,
                                               std::string_view input0) {
    // The busy test keeps a second press from starting the same action twice. This function never
    // sets `busy` itself; that is left to whoever starts the action.
    if (!window.dialog.space || window.dialog.busy) return std::nullopt;
    const SpaceDialog dialog = *window.dialog.space;
    ConfirmStep step = confirm_space_dialog(window, section, dialog, input0);
    apply_confirm_step(window, step);
    return step;
}

// Start and Invite leave the window untouched, so the dialog stays open until the caller acts on
// the returned step.
void apply_confirm_step(SettingsWindow& window, const ConfirmStep& step) {
    if (step.kind == ConfirmKind::Close) {
        close_settings_dialog(window.dialog);
    } else if (step.kind == ConfirmKind::NameRequired) {
        window.dialog.error = i18n::tr("spaceWindow.nameRequired");
        // Tying the error to input 0 makes `space_dialog_view` draw it under the name field.
        window.dialog.error_input = 0;
    }
}

}  // namespace kestrava::settings::space
