// Making a form: on a stored item, on a new draft or on a selection; building its inputs from
// a draft, reading the draft back, and the order in which the focus visits the inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

// The field codes that get a text input: those of the kind's rows over both identity variants
// (10, 11, 12 added for an identity), ascending.
[[nodiscard]] std::vector<std::uint8_t> form_field_codes(std::uint8_t kind);

// "New login" and so on; the key itself for an account.
[[nodiscard]] std::string new_item_title(std::uint8_t kind);

// Every hashtag of the items, sorted by bytes, each once.
[[nodiscard]] std::vector<std::string> known_tags_of(std::span<const vault::Item> items);
// The addresses used by the items (a login's username, an identity's e-mail, an account's
// name), lower-cased and counted, most used first, then latest update, then by bytes.
[[nodiscard]] std::vector<EmailSuggestion> email_suggestions_of(std::span<const vault::Item> items);
// Full Unicode lower-casing.
[[nodiscard]] std::string lower_case(std::string_view text);
// Whether any character is Unicode white space.
[[nodiscard]] bool has_white_space(std::string_view text);
// Whether a trimmed text looks like an e-mail address.
[[nodiscard]] bool looks_like_email(std::string_view text);

// A form in its default state for `kind`, with the vault-wide lists filled from the open
// vault (left empty while it is locked or cannot be listed). Never fails.
[[nodiscard]] std::unique_ptr<ItemForm> build_form_state(std::uint8_t kind, bool pinned,
                                                         FormServices services);

// (Re)builds every input and row from the draft and takes `saved_draft` from them.
void new_item_form(ItemForm& form, const vault::Draft& draft);

// The draft as the inputs hold it now.
[[nodiscard]] vault::Draft current_draft(const ItemForm& form);

// Two drafts equal in every part the form compares.
[[nodiscard]] bool drafts_equal(const vault::Draft& a, const vault::Draft& b);

// The stored item's form. None while the vault is locked (silently) or when the item cannot be
// read or is in the trash (one line on the form services' log).
[[nodiscard]] std::unique_ptr<ItemForm> load_item_for_form(const vault::ItemId& id, bool pinned,
                                                           FormServices services);

// A form on a new draft of `kind`; a new login gets the origin of the page the window came up
// for (http and https only) as its first website. Without `space_choices` it offers the spaces
// of the open vault (form_space_choices); the destination starts as their default.
[[nodiscard]] std::unique_ptr<ItemForm> open_new_item_form(std::uint8_t kind, bool pinned,
                                                           FormServices services,
                                                           std::vector<SpaceChoice> space_choices = {});

// The one opener the list, the details pane and the generator call: the stored item when
// `item` is given, else a new item of `kind`.
[[nodiscard]] std::unique_ptr<ItemForm> open_item_form(const std::optional<vault::ItemId>& item,
                                                       std::uint8_t kind, bool pinned, FormServices services,
                                                       std::vector<SpaceChoice> space_choices = {});

// A bulk edit of the items (at least one): the common draft, inputs whose values differ show
// "Different values". None while locked or when an item cannot be read.
[[nodiscard]] std::unique_ptr<ItemForm> open_bulk_edit(std::span<const vault::ItemId> ids, bool pinned,
                                                       FormServices services);

// The first website of a new login for a page address: scheme, host and a port that is not
// the scheme's default. None for other schemes and texts that are no address.
[[nodiscard]] std::optional<std::string> page_origin(std::string_view page);

[[nodiscard]] std::vector<FocusTarget> form_focus_order(const ItemForm& form);
void focus_first_field(ItemForm& form);
void ensure_form_focus(ItemForm& form);
// Moves along the focus order; no wrap-around; from outside it goes to the second entry.
void move_form_focus(ItemForm& form, int step);

// The input a focus target names; null when the form has none.
[[nodiscard]] FormInput* input_for(ItemForm& form, FocusTarget target);
[[nodiscard]] std::string_view field_input_text(const ItemForm& form, std::uint8_t code);

// A new custom row with the next row id.
[[nodiscard]] CustomRow make_custom_row(ItemForm& form, const vault::CustomFieldDraft& field);

}  // namespace kestrava::command::form
