// What an extension is shown of vault items: the summary of an item in a list, one whole item
// with its fields (never a concealed value), and the value of one field for a copy.
#pragma once

#include <optional>
#include <string>

#include "kestrava/bridge/messages.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

// Account items travel as API keys, Wi-Fi items as secure notes.
[[nodiscard]] BridgeItemKind bridge_item_kind(vault::ItemContentKind kind) noexcept;

// The summary of one item. Site icons and sharing are left out (none).
[[nodiscard]] ItemSummary build_item_summary(const vault::Item& item);

// The item with its field list by kind, concealed values left out but their entries kept.
[[nodiscard]] BridgeItem build_bridge_item(const vault::Item& item);

struct FieldValue {
    vault::SecretString value;
    bool concealed = false;
    FieldFormat format = FieldFormat::text;
    std::optional<std::string> label;  // custom fields only
};
// The value of the field `field` names, when the item's kind has that field, the position
// exists and the value is not empty; none otherwise.
[[nodiscard]] std::optional<FieldValue> field_value(const vault::Item& item, BridgeField field);

// Full Unicode case mappings of UTF-8 text (ill-formed bytes read as U+FFFD).
[[nodiscard]] std::string unicode_lower(std::string_view text);
[[nodiscard]] std::string unicode_upper(std::string_view text);

}  // namespace kestrava::bridge
