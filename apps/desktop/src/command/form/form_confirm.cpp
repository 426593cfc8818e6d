// Discard and kind-change questions. The lost list is worked out from the draft the inputs
// hold, which carries the kept passkeys, sign-ins and the previous-password count, so each
// lost value is named once.
#include "command/form/form_confirm.hpp"

#include "command/form/form_state.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/draft/draft_kinds.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::form {

namespace {

using vault::CarrySource;

// Zero takes the plural text with its count; the text for one gets no count passed in.
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    if (n == 1) return i18n::tr(one);
    const std::string count = std::to_string(n);
    return i18n::tr(many, {{"count", count}});
}

// Codes below kDraftFieldCount are text fields and the higher ones are CarrySource values. The
// counts come from the form's current rows, so this must run before apply_kind_change empties
// them.
std::string lost_text(const ItemForm& form, std::uint8_t code) {
    if (code < vault::kDraftFieldCount) return form_field_label(code, form.is_company);
    switch (static_cast<CarrySource>(code)) {
        case CarrySource::Passkeys:
            return counted(form.passkey_rows.size(), "form.passkeyOne", "form.passkeys");
        case CarrySource::SignInMethods:
            return counted(form.sign_in_rows.size(), "form.signInOne", "form.signIns");
        case CarrySource::PreviousPasswords:
            return counted(form.previous_password_count, "form.previousPasswordOne",
                           "form.previousPasswords");
        default:
            return i18n::tr(vault::carry_source_label(code));
    }
}

// Tries the title as typed now, then the automatic title of the saved draft, then the kind's title
// for a new item. A title of white space only counts as none.
std::string discard_title(const ItemForm& form) {
    const vault::Draft draft = current_draft(form);
    std::string title(vault::trim_white_space(draft.title.view()));
    if (!title.empty()) return title;
    title = std::string(vault::trim_white_space(vault::draft_auto_title(form.saved_draft).view()));
    if (!title.empty()) return title;
    return new_item_title(form.kind);
}

}  // namespace

std::string form_field_label(std::uint8_t code, bool is_company) {
    return i18n::tr(vault::draft_field_label(code, is_company));
}

void discard_check(ItemForm& form) {
    // The whole draft is compared with the baseline, so an edit that was typed and then undone
    // closes without a question.
    if (drafts_equal(current_draft(form), form.saved_draft)) {
        emit_form_event(form, FormClosed{});
        return;
    }
    set_confirmation(form, DiscardQuestion{});
}

// A trial run: the converted draft is dropped and only the codes of the lost values are used. The
// form stays as it is.
std::vector<std::string> kind_change_losses(const ItemForm& form, std::uint8_t kind) {
    const auto change = vault::change_draft_kind(current_draft(form), kind);
    std::vector<std::string> out;
    out.reserve(change.lost.size());
    for (std::uint8_t code : change.lost) out.push_back(lost_text(form, code));
    return out;
}

void kind_change_check(ItemForm& form, std::uint8_t kind) {
    if (kind == form.kind) {
        // The popup goes away without a question to take the focus, so the focus is placed again
        // by ensure_form_focus.
        form.popup = kPopupNone;
        form.submenu_close_task.reset();
        ensure_form_focus(form);
        request_redraw(form);
        return;
    }
    auto lost = kind_change_losses(form, kind);
    if (lost.empty()) {
        apply_kind_change(form, kind);
    } else {
        // The lost texts are stored with the question and not worked out again while it is open;
        // the kind is kept for confirm_confirmation.
        set_confirmation(form, KindChangeQuestion{std::move(lost), kind});
    }
}

// Replaces a question that is already open. The popup and its delayed closing are dropped first,
// so that neither stays behind the question.
void set_confirmation(ItemForm& form, FormConfirmation confirmation) {
    form.popup = kPopupNone;
    form.submenu_close_task.reset();
    form.confirmation = std::move(confirmation);
    focus_on(form, {FocusKind::Confirmation, 0});
    request_redraw(form);
}

void cancel_confirmation(ItemForm& form) {
    form.confirmation = std::monostate{};
    ensure_form_focus(form);
    request_redraw(form);
}

void confirm_confirmation(ItemForm& form) {
    // The question is taken out before it is acted on, so the form shows none when the close event
    // goes out. The pointer below reads from this local copy and stays valid while
    // apply_kind_change resets the form's own. With no question open, nothing happens.
    FormConfirmation taken = std::exchange(form.confirmation, std::monostate{});
    if (std::holds_alternative<DiscardQuestion>(taken)) {
        emit_form_event(form, FormClosed{});
    } else if (const auto* change = std::get_if<KindChangeQuestion>(&taken)) {
        apply_kind_change(form, change->kind);
    }
}

void apply_kind_change(ItemForm& form, std::uint8_t kind) {
    // Must come before the rows are cleared, because the current draft is read from the form and
    // carries them.
    auto change = vault::change_draft_kind(current_draft(form), kind);
    // Only a login keeps its passkeys, sign-ins and previous-password count; for another kind they
    // would otherwise stay in the form and be counted in a later question.
    if (kind != vault::kKindLogin) {
        form.passkey_rows.clear();
        form.sign_in_rows.clear();
        form.previous_password_count = 0;
    }
    form.popup = kPopupNone;
    form.submenu_close_task.reset();
    form.confirmation = std::monostate{};
    // Set aside while new_item_form sets the form up from the converted draft, then put back. In
    // between, form.saved_draft is moved from and holds nothing to rely on.
    vault::Draft opened = std::move(form.saved_draft);
    new_item_form(form, change.draft);
    // The baseline stays the item as opened, so a later discard still asks.
    form.saved_draft = std::move(opened);
    focus_first_field(form);
    request_redraw(form);
}

// Texts are built from the question held in the form; with none open, each member stays empty, and
// callers can tell by the heading.
ConfirmationTexts confirmation_texts(const ItemForm& form) {
    ConfirmationTexts out;
    if (std::holds_alternative<DiscardQuestion>(form.confirmation)) {
        const std::string title = discard_title(form);
        out.heading = i18n::tr("form.discardTitle");
        out.text = i18n::tr("form.discardDescription", {{"title", title}});
        out.confirm = i18n::tr("form.discard");
    } else if (const auto* change = std::get_if<KindChangeQuestion>(&form.confirmation)) {
        // A kind past the end of the name table gives an empty name instead of a read outside the
        // array.
        const std::string kind = i18n::kind_label(
            change->kind < std::size(i18n::kKindNames) ? i18n::kKindNames[change->kind] : "");
        out.heading = i18n::tr("form.changeKindTitle");
        out.text = i18n::tr("editor.changeKindDescription", {{"kind", kind}});
        for (const auto& l : change->lost) out.lines.push_back("• " + l);
        out.confirm = i18n::tr("editor.changeKind");
    }
    return out;
}

}  // namespace kestrava::command::form
