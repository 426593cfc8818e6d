/*
 * Shortens people's names to their first word, or falls back to the e-mail, and joins them into
 * the phrase that the new-code text carries.
 */
#include "command/details/sheet_dialog.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "i18n/translations.hpp"

namespace kestrava::command::details {

// The result is a view into `text`, valid only while those bytes live.
std::string_view first_word(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t pos = 0;
    std::int32_t begin = -1;
    while (pos < length) {
        // U8_NEXT moves `pos` past the character, so its start is kept: " Ana Lima" begins at 1,
        // meets the space at 4 and yields 3 bytes, "Ana".
        const std::int32_t at = pos;
        UChar32 c = 0;
        U8_NEXT(bytes, pos, length, c);
        // Ill-formed bytes (c < 0) count as part of a word.
        const bool white = c >= 0 && u_isUWhiteSpace(c);
        if (begin < 0) {
            if (!white) begin = at;
        } else if (white) {
            return text.substr(std::size_t(begin), std::size_t(at - begin));
        }
    }
    if (begin < 0) return {};
    return text.substr(std::size_t(begin));
}

std::string keeper_display_name(std::string_view email, const std::optional<std::string>& name) {
    // A missing name and one of white space alone both give an empty word, so the e-mail stands
    // in.
    const std::string_view word = name ? first_word(*name) : std::string_view{};
    return std::string(word.empty() ? email : word);
}

std::optional<std::string> keeper_names_text(const std::vector<std::string>& names) {
    switch (names.size()) {
        case 0:
            return std::nullopt;
        case 1:
            return names[0];
        case 2:
            return i18n::tr("backup.two", {{"first", names[0]}, {"second", names[1]}});
        default:
            // The count leaves out the name shown: three names give the first and 2.
            return i18n::tr("backup.andMore",
                            {{"first", names[0]}, {"count", std::to_string(names.size() - 1)}});
    }
}

std::string new_code_dialog_text(std::uint64_t keeper_count, const std::vector<KeeperPerson>& known) {
    if (keeper_count == 0) return i18n::tr("backup.newCodeNobody");
    if (keeper_count != known.size()) return i18n::tr("backup.newCodeKeepers");
    std::vector<std::string> names;
    names.reserve(known.size());
    for (const auto& person : known) names.push_back(keeper_display_name(person.email, person.name));
    if (names.size() == 1) return i18n::tr("backup.newCodeOne", {{"name", names[0]}});
    // Zero and one have returned above, so at least two names remain and the optional holds a
    // value.
    return i18n::tr("backup.newCodeMany", {{"names", *keeper_names_text(names)}});
}

}  // namespace kestrava::command::details
