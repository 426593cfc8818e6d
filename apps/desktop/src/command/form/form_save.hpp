// Saving the form: a new item, the edited item, or every item of a bulk edit through a
// three-way merge of the form, the draft it started from and each item's own draft.
#pragma once

#include <optional>
#include <string>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

// Reads the inputs, checks the fields with a syntax, writes under one hold of the vault and
// emits Saved, SavedMany or Close. Failures become field errors, the changed-elsewhere flag or
// one log line; the form then stays open with everything typed.
void save_form(ItemForm& form);

// The three-way merge of one item: `edited` is the form's draft, `common` the draft it was
// filled from, `own` the item's draft; returns the item's draft with the user's changes.
[[nodiscard]] vault::Draft merge_bulk_draft(const vault::Draft& edited, const vault::Draft& common,
                                            const vault::Draft& own);

// A login title from the form's site icon when the first website's host is the icon's site.
[[nodiscard]] std::optional<std::string> site_name_title(const ItemForm& form, const vault::Draft& draft);

}  // namespace kestrava::command::form
