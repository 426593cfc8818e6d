// One draft for several selected items: what they all share, and the helpers that find and
// apply the user's changes item by item.
#pragma once

#include <span>
#include <vector>

#include "kestrava/vault/draft/draft.hpp"

namespace kestrava::vault {

// The shared draft of a non-empty selection (an empty list gives a secure-note draft with an
// empty context).
[[nodiscard]] Draft merge_drafts(std::span<const Draft> drafts);

// True when the field's text (absent = empty) differs between two neighbouring drafts.
[[nodiscard]] bool draft_fields_differ(std::span<const Draft> drafts, DraftField field);

// The codes that have a value in at least one draft, ascending.
[[nodiscard]] std::vector<DraftField> draft_field_union(std::span<const Draft> drafts);

// False exactly when the field was in the baseline and the user removed it from the edit.
[[nodiscard]] bool keep_custom_field(std::span<const CustomFieldDraft> edited,
                                     std::span<const CustomFieldDraft> baseline,
                                     const CustomFieldDraft& field);

}  // namespace kestrava::vault
