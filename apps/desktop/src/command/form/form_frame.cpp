// The form frame's texts and flags, read from the record.
#include "command/form/form_frame.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include "command/form/form_confirm.hpp"
#include "command/form/form_state.hpp"
#include "command/form/site_icon.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/draft/draft.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::form {

namespace {

// Unicode scalar values of a UTF-8 text; a malformed sequence counts once.
std::size_t char_count(std::string_view text) {
    // ICU's U8_NEXT works on byte data with a signed 32-bit index, hence the two casts. The text
    // "añb" holds 4 bytes and gives 3.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    std::size_t n = 0;
    while (at < length) {
        UChar32 c = 0;
        // The macro moves `at` forward by at least one byte even when the bytes are malformed and
        // `c` comes back negative, so the loop ends on every input.
        U8_NEXT(bytes, at, length, c);
        ++n;
    }
    return n;
}

}  // namespace

bool form_unchanged(const ItemForm& form) {
    const vault::Draft draft = current_draft(form);
    // A bulk edit can start with values its items share, so being non-empty proves nothing there
    // and it is compared with the draft kept in the form. A single item is only tested for
    // content: a stored item that was opened and left untouched still returns false.
    return form.bulk_edit ? drafts_equal(draft, form.saved_draft) : vault::draft_is_empty(draft);
}

std::string title_placeholder_text(const ItemForm& form) {
    if (form.bulk_edit)
        return form.bulk_edit->titles_differ ? i18n::tr("bulk.differs") : new_item_title(form.kind);
    if (auto suggested = site_title_suggestion(form)) return *suggested;
    // The automatic title may be built from secret text, so it stays in a SecretString until the
    // one copy that is returned. The caller then owns an ordinary string and has to wipe it, as
    // refresh_title_placeholder does.
    const vault::SecretString fallback = vault::draft_auto_title(current_draft(form));
    if (!fallback.empty()) return std::string(fallback.view());
    return new_item_title(form.kind);
}

void refresh_title_placeholder(ItemForm& form) {
    // The placeholder may be made of item text (the draft's own title): the one it replaces is
    // wiped.
    std::string text = title_placeholder_text(form);
    // Exactly one of the two strings is left over, the old placeholder or the fresh text, and each
    // branch wipes its own. Assigning without the wipe would leave the old text in freed memory.
    if (text != form.title_input.placeholder) {
        vault::wipe_text(form.title_input.placeholder);
        form.title_input.placeholder = std::move(text);
    } else {
        vault::wipe_text(text);
    }
}

std::string form_second_line(const ItemForm& form) {
    if (form.bulk_edit)
        return i18n::tr("bulk.itemCount", {{"count", std::to_string(form.bulk_edit->items.size())}});
    // The kind indexes a fixed table of names, so a kind past its end gives an empty line instead
    // of a read out of bounds.
    if (form.kind >= std::size(i18n::kKindNames)) return {};
    return i18n::kind_label(i18n::kKindNames[form.kind]);
}

FormIcon form_icon(const ItemForm& form) {
    FormIcon icon;
    icon.kind = form.kind;
    // A bulk edit returns here, before the issuer and site image, which belong to one item's
    // content.
    if (form.bulk_edit) {
        icon.mixed_kinds = form.bulk_edit->kinds_differ;
        return icon;
    }
    if (form.kind == vault::kKindCreditCard) {
        const auto issuer = vault::draft_card_issuer(current_draft(form));
        // The mark stays unset for an unknown issuer, so the header can tell "no mark" from any
        // real issuer value.
        if (issuer != vault::CardIssuer::Unknown) icon.card_issuer = static_cast<std::uint8_t>(issuer);
    }
    icon.site_image = form.kind == vault::kKindLogin && form.site_icon.has_value();
    return icon;
}

std::string destination_label(const ItemForm& form) {
    if (form.destination_space) {
        for (const auto& choice : form.space_choices) {
            // The name is looked up by id on each call. A destination whose space has left the
            // list falls through to the "Personal" text, though the id itself stays set.
            if (choice.id == *form.destination_space) return choice.name;
        }
    }
    return i18n::tr("form.personal");
}

bool offers_another(const ItemForm& form) {
    return form.generator && form.generator->offers_another();
}

std::optional<std::string> generated_password_line(const ItemForm& form) {
    if (!offers_another(form)) return std::nullopt;
    // Code 1 is the password input. Kinds without that field have no entry in the map and get no
    // line, even if a generator exists.
    const auto it = form.field_inputs.find(1);
    if (it == form.field_inputs.end()) return std::nullopt;
    return i18n::tr("form.generated", {{"length", std::to_string(char_count(it->second.text.view()))}});
}

bool generate_button_shown(const ItemForm& form) {
    const auto it = form.field_inputs.find(1);
    if (it == form.field_inputs.end()) return false;
    const bool typing = form.focus == FocusTarget{FocusKind::Field, 1};
    // The button hides in one case only: the password has text and its input has the focus. An
    // empty password shows it even while focused.
    return it->second.text.empty() || !typing;
}

std::optional<std::string> card_issuer_name(const ItemForm& form) {
    if (form.kind != vault::kKindCreditCard) return std::nullopt;
    const auto name = vault::issuer_name(vault::draft_card_issuer(current_draft(form)));
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

// Codes that share a width share a case group. A new field code needs no entry here unless its box
// must not stretch, since the default returns none.
std::optional<int> field_box_width(std::uint8_t code) {
    switch (code) {
        case 7:
        case 8:
        case 9:
        case 20:
        case 21:
        case 29:
            return 160;
        case 16:
        case 25:
            return 200;
        case 14:
        case 19:
        case 22:
            return 280;
        case 13:
        case 15:
            return 360;
        case 17:
        case 18:
        case 23:
        case 24:
            return 440;
        default:
            return std::nullopt;
    }
}

}  // namespace kestrava::command::form
