// Percent-decoding of the parts of a link: query names and values as
// application/x-www-form-urlencoded text ("+" is a space) and paths ("+" stays). Not public.
#pragma once

#include <algorithm>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::detail {

// Each "%" and two hexadecimal digits becomes that byte; any other "%" stays. Bytes, not
// checked as UTF-8. Cannot fail.
[[nodiscard]] SecretString percent_decode(std::string_view text, bool plus_is_space);

// Calls `visit(name, value)` with the decoded name and value of each non-empty "&"-separated
// piece of an application/x-www-form-urlencoded query (a piece without "=" has an empty
// value), in order, until it returns false.
template <typename Visit>
void for_each_query_parameter(std::string_view query, Visit&& visit) {
    std::size_t pos = 0;
    while (pos <= query.size()) {
        const std::size_t amp = std::min(query.find('&', pos), query.size());
        const std::string_view pair = query.substr(pos, amp - pos);
        pos = amp + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        SecretString name = percent_decode(pair.substr(0, eq), true);
        SecretString value =
            percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!visit(name, value)) return;
    }
}

}  // namespace kestrava::vault::detail
