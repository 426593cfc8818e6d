// The texts of the history's rows and card: the date and time of a row, and the field rows of
// one copy of the item with, for an earlier copy, whether each field changed since. Main thread
// (the labels are translated in the current language).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::command::details::history {

// The local calendar date of `ms` ("Mar 5, 2024"), then ", " and the local hour and minute
// ("09:05"). Outside the range a calendar library can hold, the UTC date alone.
[[nodiscard]] std::string format_date_time(std::int64_t ms);
// The local calendar date alone (UTC where the time zone cannot be read).
[[nodiscard]] std::string format_date(std::int64_t ms);

// One field row of a copy: its field id, label, the value as shown (a mask for a concealed
// field, bullets for the one-time code), and its drawing flags.
struct HistoryField {
    std::uint64_t field = 0;
    std::uint64_t index = 0;
    std::string label;
    std::string value;
    bool concealed = false;
    bool monospace = false;
    bool multiline = false;
    bool changed = false;  // only for an earlier copy compared with the current one
};

// The rows of `item` in the details' order: the kind's fields, custom fields, a login's
// passkeys and sign-in ways, then notes. Rows without a value are left out.
[[nodiscard]] std::vector<HistoryField> history_fields(const vault::Item& item);
// The rows of an earlier copy, each marked when it differs from `current`.
[[nodiscard]] std::vector<HistoryField> version_fields(const vault::Item& version,
                                                       const vault::Item& current);
// Whether one field differs between the two copies: the one-time code by its secret, digits,
// algorithm and period; any other field by its plain text (a missing value on both sides is
// no change).
[[nodiscard]] bool field_changed(const vault::Item& version, const vault::Item& current, std::uint64_t field,
                                 std::uint64_t index);

}  // namespace kestrava::command::details::history
