/*
 * Matches typed text against the space and its groups and keeps the access rows unique and in
 * order. Identity is the target key, made from lower-cased text, so it decides both which
 * candidates are already in the list and which row a new level belongs to. Matching instead lowers
 * one character at a time, because each lowered character must lead back to its bytes in the
 * original label for the emphasis. Both rest on ICU for text beyond ASCII.
 */
#include "command/details/share/share_model.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::details::share {
namespace {

// At most three characters, the longest full case mapping of one character.
struct Folded {
    std::array<UChar32, 4> chars{};
    std::size_t size = 0;
};

// Lowers one character, which may give several. The result holds at least one character, so each
// label character uses up some of the query.
Folded fold_character(UChar32 c) {
    Folded out;
    if (c < 0) c = 0xFFFD;  // an ill-formed byte compares as the replacement character
    // ASCII needs no library call: 'K', 0x4B, becomes 0x6B.
    if (c <= 0x7F) {
        out.chars[0] = c >= 'A' && c <= 'Z' ? c + 0x20 : c;
        out.size = 1;
        return out;
    }
    // Two UTF-16 units hold any code point; those above 0xFFFF need both.
    UChar in[2];
    int32_t in_length = 0;
    UBool error = false;
    U16_APPEND(in, in_length, 2, c, error);
    (void)error;
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(lowered, 8, in, in_length, "", &status);
    // A character that cannot be lowered stands for itself, so it still takes part in the
    // comparison.
    if (U_FAILURE(status) || n <= 0) {
        out.chars[0] = c;
        out.size = 1;
        return out;
    }
    // Back from UTF-16 units to whole code points. The bound on out.size keeps the writes inside
    // the array.
    for (int32_t i = 0; i < n && out.size < out.chars.size();) {
        UChar32 cp;
        U16_NEXT(lowered, i, n, cp);
        out.chars[out.size++] = cp;
    }
    return out;
}

// The byte offsets where each character of `text` starts, and the end.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        starts.push_back(static_cast<std::size_t>(i));
        UChar32 c;
        // Moves past an ill-formed sequence too, so the loop always ends.
        U8_NEXT(bytes, i, length, c);
        (void)c;
    }
    // The end mark lets starts[k + 1] close the last character. Empty text gives just {0}, and
    // loops on k + 1 < size then do not run.
    starts.push_back(text.size());
    return starts;
}

// The offset must be inside the text, at a character start. The result is negative for ill-formed
// bytes; callers turn that into the replacement character.
UChar32 character_at(std::string_view text, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
    return c;
}

// The query needs no offsets, so its lowered characters run together in one flat list.
std::vector<UChar32> folded_sequence(std::string_view text) {
    std::vector<UChar32> out;
    const auto starts = character_starts(text);
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        const Folded f = fold_character(character_at(text, starts[k]));
        out.insert(out.end(), f.chars.begin(), f.chars.begin() + static_cast<std::ptrdiff_t>(f.size));
    }
    return out;
}

bool is_person(const AccessRow& row) {
    return std::holds_alternative<PersonTarget>(row.target);
}

}  // namespace

// Pure ASCII text skips ICU; the result is the same.
std::string lower_text(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Names that differ only in case share a key: "Sales" and "SALES" both give "group:sales". The
// space needs no name, since an item has at most one.
std::string share_target_key(const ShareTarget& target) {
    if (std::holds_alternative<SpaceTarget>(target)) return "space";
    if (const auto* group = std::get_if<GroupTarget>(&target))
        return "group:" + lower_text(group->group_name);
    return "person:" + lower_text(std::get<PersonTarget>(target).email);
}

// Tries each character of the label as a start and returns the first run that uses up the whole
// query. In "Büro Team" the query "tea" starts at byte 6, because ü takes two bytes, and the range
// is 6 to 9.
std::optional<ShareSuggestion> match_share_candidate(std::string label, ShareTarget target,
                                                     const std::vector<AccessRow>& rows,
                                                     std::string_view query) {
    const std::string key = share_target_key(target);
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const AccessRow& r) { return share_target_key(r.target) == key; }))
        return std::nullopt;
    const std::vector<UChar32> wanted = folded_sequence(query);
    const auto starts = character_starts(label);
    // An empty query matches at the front with an empty range, so nothing is emphasised.
    if (wanted.empty()) return ShareSuggestion{std::move(label), std::move(target), 0, 0};
    for (std::size_t first = 0; first + 1 < starts.size(); ++first) {
        std::size_t used = 0;
        bool failed = false;
        for (std::size_t k = first; k + 1 < starts.size() && !failed; ++k) {
            const Folded f = fold_character(character_at(label, starts[k]));
            for (std::size_t j = 0; j < f.size; ++j) {
                // A query that ends inside one character's lower case does not take that character.
                if (used == wanted.size() || f.chars[j] != wanted[used]) {
                    failed = true;
                    break;
                }
                ++used;
            }
            // Tested only after a whole label character has been used, so the range never cuts
            // through one.
            if (!failed && used == wanted.size())
                return ShareSuggestion{std::move(label), std::move(target), starts[first], starts[k + 1]};
        }
    }
    return std::nullopt;
}

std::vector<ShareSuggestion> match_share_suggestions(const AccessView& view, std::string_view query,
                                                     std::string_view everyone_label) {
    std::vector<ShareSuggestion> out;
    const std::string_view trimmed = vault::trim_white_space(query);
    // The early return also makes the uses of *view.space below valid.
    if (trimmed.empty() || !view.space) return out;
    if (view.everyone_offered) {
        if (auto m = match_share_candidate(std::string(everyone_label),
                                           SpaceTarget{*view.space, view.space_people}, view.rows, trimmed))
            out.push_back(std::move(*m));
    }
    for (const auto& group : view.groups) {
        if (auto m = match_share_candidate(group.name, GroupTarget{group.name, *view.space, 0}, view.rows,
                                           trimmed))
            out.push_back(std::move(*m));
    }
    return out;
}

// Keeps one row per key and the order space, groups, people. The cap for a person outside the
// space comes first, so it holds for a changed row as well as for a new one.
std::size_t add_share_target(std::vector<AccessRow>& rows, const ShareTarget& target, std::uint8_t level) {
    if (const auto* person = std::get_if<PersonTarget>(&target); person != nullptr && person->outside)
        level = std::min(level, kCanEdit);
    const std::string key = share_target_key(target);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (share_target_key(rows[i].target) != key) continue;
        rows[i].level = level;
        return i;
    }
    // A person goes to the end, the space to the front, and a group behind the last row that is no
    // person. With the space, two groups and three people, a new group goes in at index 3. This
    // needs rows that are already in order.
    std::size_t at = rows.size();
    if (std::holds_alternative<SpaceTarget>(target))
        at = 0;
    else if (std::holds_alternative<GroupTarget>(target))
        at = static_cast<std::size_t>(
            std::count_if(rows.begin(), rows.end(), [](const AccessRow& r) { return !is_person(r); }));
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), AccessRow{target, level});
    return at;
}

void remove_access_row(std::vector<AccessRow>& rows, std::size_t index) {
    if (index < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
}

// The text is trimmed and not empty when the first character is read, so offset 0 is valid there.
// Upper case can be longer than one letter: ß gives SS.
std::string avatar_initial(std::string_view text) {
    const std::string_view trimmed = vault::trim_white_space(text);
    if (trimmed.empty()) return {};
    UChar32 c = character_at(trimmed, 0);
    if (c < 0) c = 0xFFFD;
    icu::UnicodeString one(c);
    one.toUpper(icu::Locale::getRoot());
    std::string out;
    one.toUTF8String(out);
    return out;
}

}  // namespace kestrava::command::details::share
