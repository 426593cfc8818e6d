// One item as the details pane's rows: which fields each kind shows and in which order, how one
// row is prepared (text or mask, label, note, flags), the date text of rows and notices, the
// label of a field's copy action and the removal of one field from an item record.
// Pure functions; main thread for the translated texts.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::details {

// A field of an item: its code and, for websites, custom fields, passkeys and sign-in
// methods, its position in the item's list. The index of any other code is ignored.
struct FieldRef {
    std::uint64_t code = 0;
    std::uint64_t index = 0;

    [[nodiscard]] static bool indexed(std::uint64_t code) noexcept {
        return code == 2 || code == 29 || code == 31 || code == 32;
    }
    [[nodiscard]] std::uint64_t key_index() const noexcept { return indexed(code) ? index : 0; }
    friend bool operator==(const FieldRef& a, const FieldRef& b) noexcept {
        return a.code == b.code && a.key_index() == b.key_index();
    }
    friend std::strong_ordering operator<=>(const FieldRef& a, const FieldRef& b) noexcept {
        if (auto c = a.code <=> b.code; c != 0) return c;
        return a.key_index() <=> b.key_index();
    }
};

struct DetailRow {
    FieldRef field{};
    vault::SecretString value{};  // the clear text, the mask of a concealed field, empty for the code
    std::string label{};
    std::optional<std::string> note{};
    bool concealed = false;
    bool monospace = false;
    bool multi_line = false;
    bool notes = false;
    bool copyable = false;
    bool proportional = false;  // a kept-key hint set in the text font
};

// The translated label of a field code (custom fields carry their own name).
[[nodiscard]] std::string field_label(std::uint64_t code);

// The local calendar date of a time in the current language ("Mar 5, 2025", "5 de mar. de 2025").
[[nodiscard]] std::string format_time_ms(std::int64_t millis);
[[nodiscard]] std::string format_time_ms(std::int64_t millis, bool english);

// `region` formats phone numbers without a country prefix.
[[nodiscard]] std::optional<DetailRow> detail_row(FieldRef field, const vault::Item& item,
                                                  std::string_view region = "US");
[[nodiscard]] std::vector<DetailRow> detail_fields_of(const vault::Item& item,
                                                      std::string_view region = "US");

// Takes the field out of the record in memory; true when something changed.
[[nodiscard]] bool remove_field_value(vault::Item& item, FieldRef field);

}  // namespace kestrava::command::details
