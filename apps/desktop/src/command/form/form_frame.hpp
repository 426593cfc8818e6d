// What the form's frame shows around its rows, read from the record on every draw: whether
// Save is dimmed, the title's placeholder, the line under the title, the header's icon, the
// "Save in" destination, the generated-password line, and the password, card and box extras
// of the field editors. Pure; main thread for the translated texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

// Save is drawn muted: a single item whose draft is empty, or a bulk edit that changed nothing.
[[nodiscard]] bool form_unchanged(const ItemForm& form);

// The title input's placeholder: "Different values" for a bulk edit whose titles differ, the
// kind's new-item title for any other bulk edit; for one item the name the site icon's lookup
// suggests, else the title the draft would get from its content, else the new-item title.
[[nodiscard]] std::string title_placeholder_text(const ItemForm& form);
// Sets the placeholder on the title input when it changed (the widget picks it up).
void refresh_title_placeholder(ItemForm& form);

// The line under the title: the kind's name, or "%{count} items" for a bulk edit.
[[nodiscard]] std::string form_second_line(const ItemForm& form);

// The header's icon: the layers icon for a bulk edit over several kinds, else the kind's icon,
// with the card issuer's mark of a card and, for a login, the site image when there is one.
struct FormIcon {
    bool mixed_kinds = false;
    std::uint8_t kind = 0;
    std::optional<std::uint8_t> card_issuer;
    bool site_image = false;
    friend bool operator==(const FormIcon&, const FormIcon&) = default;
};
[[nodiscard]] FormIcon form_icon(const ItemForm& form);

// The "Save in" chooser's destination: the chosen space's name, "Personal" when none is chosen
// or the chosen one is no longer offered.
[[nodiscard]] std::string destination_label(const ItemForm& form);

// "New 20-character password." while the password field holds a password the form generated
// (its length counted in characters); none otherwise.
[[nodiscard]] std::optional<std::string> generated_password_line(const ItemForm& form);
// "Generate another" beside Save: while the field holds a generated password.
[[nodiscard]] bool offers_another(const ItemForm& form);
// The password row's "Generate password" button: while the password is empty or its input is
// not being typed in.
[[nodiscard]] bool generate_button_shown(const ItemForm& form);

// The issuer's name beside a card number ("Visa", "Mastercard"); none for an unknown number.
[[nodiscard]] std::optional<std::string> card_issuer_name(const ItemForm& form);

// The fixed width of a field's box in px; none for a box that stretches with the row.
[[nodiscard]] std::optional<int> field_box_width(std::uint8_t code);

}  // namespace kestrava::command::form
