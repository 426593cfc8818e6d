// The texts of the security review in the current language: the count line, group and finding
// titles, the short texts with their grouped numbers and dates, the footer's labels.
#pragma once

#include <cstdint>
#include <string>

#include "command/security_list/security_review.hpp"

namespace kestrava::command::security_list {

// Digits grouped by threes from the right with "," (English) or ".".
[[nodiscard]] std::string grouped_number(std::uint64_t n, bool english);

// Empty for no item, else "1 item to review" or "N items to review".
[[nodiscard]] std::string review_count_line(std::size_t items);
[[nodiscard]] std::string group_title(vault::AlertKind kind);
// The finding's title, " · " and its short text.
[[nodiscard]] std::string finding_line(const SecurityFinding& finding, bool english);
[[nodiscard]] std::string ignored_header_text(std::size_t count);
// "Change password" for the password kinds, "Update" for the expiry kinds.
[[nodiscard]] std::string primary_label(vault::AlertKind kind);
[[nodiscard]] std::string ignore_label(bool ignored);

}  // namespace kestrava::command::security_list
