/*
 * Cuts text into trimmed, non-empty pieces at commas, semicolons, spaces and newlines. The second
 * function passes what precedes the last separator to the first and returns the rest as it stands:
 * "a; b,c" gives "a" and "b", with "c" left over.
 */
#include "kestrava/vault/spaces/address_list.hpp"

#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {

std::vector<std::string> split_address_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The index runs one past the end so that the last piece is closed without a separator; the
    // size test comes first, so that position is not read.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != ' ' && text[i] != '\n')
            continue;
        const std::string_view piece = trim_white_space(text.substr(start, i - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = i + 1;
    }
    return pieces;
}

AddressSplit split_at_last_separator(std::string_view text) {
    const auto last = text.find_last_of(",; \n");
    if (last == std::string_view::npos) return {{}, std::string(text)};
    return {split_address_list(text.substr(0, last)), std::string(text.substr(last + 1))};
}

}  // namespace kestrava::vault
