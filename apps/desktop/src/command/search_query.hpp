// The search field's text and filter chips parsed into a SearchQuery, the category test, the
// selection of entries with their split into title and other matches, title closeness, and
// the "#" / "$" completions. Qt-free; main thread (the functions themselves are pure).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/vault_entry.hpp"

namespace kestrava::command {

// Kinds in the order the "$" words and the kind picker walk them: Wi-Fi before account items.
inline constexpr std::array<std::uint8_t, 7> kKindTableOrder = {0, 1, 2, 3, 4, 6, 5};
inline constexpr std::array<std::string_view, 7> kKindCodeNames = {
    "login", "secure_note", "credit_card", "identity", "api_key", "account", "wifi"};

// The translated kind labels, folded, by kind byte; made once per language by the caller.
struct KindLabels {
    std::array<std::string, 7> folded;
};

struct SearchQuery {
    std::vector<std::string> words;
    std::vector<std::uint8_t> kinds;
    std::vector<std::string> tag_filters;
    std::vector<std::string> typed_tags;
    std::uint8_t kind_filter = kNoKind;

    [[nodiscard]] bool has_filters() const {
        return !kinds.empty() || kind_filter != kNoKind || !tag_filters.empty() || !typed_tags.empty();
    }
    [[nodiscard]] bool empty() const { return words.empty() && !has_filters(); }
};

[[nodiscard]] SearchQuery parse_search_filters(std::string_view search_text, std::span<const std::string> tag_filters,
                                               std::uint8_t kind_filter, const KindLabels& labels);

// Every word occurs in the text as a substring.
[[nodiscard]] bool every_word_in(std::span<const std::string> words, std::string_view text) noexcept;

// The text split at Unicode white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);

[[nodiscard]] bool in_category(const VaultEntry& entry, std::uint8_t category, const SpaceId& space) noexcept;

// Entry positions, title matches first ranked by closeness (stable), then the other matches
// in entry order.
struct SearchMatches {
    std::vector<std::uint32_t> title;
    std::vector<std::uint32_t> other;
};
[[nodiscard]] SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchQuery& query,
                                           std::uint8_t category, const SpaceId& space);
// Whether the entry passes the kind, tag and word tests (not the category).
[[nodiscard]] bool matches_query(const VaultEntry& entry, const SearchQuery& query) noexcept;

// 0 exact, 1 prefix, 2 a run of the title starts with the first word, 3 otherwise.
[[nodiscard]] std::uint8_t match_rank(std::span<const std::string> words, std::string_view folded_title);

struct CompletionRow {
    enum class Kind : std::uint8_t { Tag, Kind };
    Kind row_kind = Kind::Tag;
    std::string tag;  // Tag rows: the tag as stored
    std::uint64_t count = 0;
    std::uint8_t kind = kNoKind;  // Kind rows
    friend bool operator==(const CompletionRow&, const CompletionRow&) = default;
};

// Tag counts of one category, sorted by count descending then folded tag; reused across
// keystrokes until the entries or the category change.
struct TagCount {
    std::string tag;
    std::string folded;
    std::uint64_t count = 0;
};
struct TagCountCache {
    bool valid = false;
    std::uint8_t category = 0;
    SpaceId space{};
    std::vector<TagCount> counts;
};

struct CompletionInputs {
    std::string_view search_text;  // raw, unfolded
    bool completions_closed = false;
    std::span<const std::string> tag_filters;
    std::uint8_t kind_filter = kNoKind;
    std::uint8_t category = 0;
    SpaceId space{};
};
// The rows offered and whether they are kind rows; none when nothing is offered.
struct CompletionResult {
    std::vector<CompletionRow> rows;
    bool kinds = false;
};
[[nodiscard]] std::optional<CompletionResult> compute_completions(std::span<const VaultEntry> entries,
                                                                  const CompletionInputs& in,
                                                                  const KindLabels& labels, TagCountCache& cache);

}  // namespace kestrava::command
