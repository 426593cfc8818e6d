// The share field's suggestions over any bytes: a query and group labels split at 0x00 bytes, the
// first byte choosing whether everyone is offered and which labels are already rows. Every match
// must lie inside its label and start and end on character boundaries.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command/details/share/share_model.hpp"

using namespace kestrava::command::details::share;

namespace {

std::set<std::size_t> boundaries(std::string_view text) {
    std::set<std::size_t> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        out.insert(static_cast<std::size_t>(i));
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        (void)c;
    }
    out.insert(text.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::vector<std::string> parts{std::string()};
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    AccessView view;
    view.space = "Space";
    view.everyone_offered = (flags & 1) != 0;
    const std::string everyone = parts.size() > 1 ? parts[1] : "Everyone in the space";
    for (std::size_t i = 2; i < parts.size(); ++i) {
        view.groups.push_back({parts[i], 0});
        if ((flags >> (i % 7 + 1)) & 1) view.rows.push_back({GroupTarget{parts[i], "Space", 0}, kCanView});
    }
    const auto suggestions = match_share_suggestions(view, parts[0], everyone);
    for (const auto& s : suggestions) {
        if (s.match_start > s.match_end || s.match_end > s.label.size()) std::abort();
        const auto cuts = boundaries(s.label);
        if (!cuts.contains(s.match_start) || !cuts.contains(s.match_end)) std::abort();
        for (const auto& row : view.rows)
            if (share_target_key(row.target) == share_target_key(s.target)) std::abort();
    }
    (void)avatar_initial(parts[0]);
    std::vector<AccessRow> rows = view.rows;
    (void)add_share_target(rows, PersonTarget{parts[0], std::nullopt, (flags & 2) != 0}, flags % 3);
    return 0;
}
