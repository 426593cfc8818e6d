// Small text helpers shared by the item and draft modules (not public).
#pragma once

#include <string>
#include <string_view>

namespace kestrava::vault::detail {

// The ASCII digits 0-9 of the text, in order; everything else is skipped.
inline std::string ascii_digits(std::string_view text) {
    std::string out;
    for (char ch : text)
        if (ch >= '0' && ch <= '9') out.push_back(ch);
    return out;
}

}  // namespace kestrava::vault::detail
