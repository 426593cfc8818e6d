// The sectioned result list: rows, sections, the fields that matched outside the title, the
// texts the list shows, and the dispatch between the trash, code-link, AutoFill, home and
// search lists. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "command/outside_state.hpp"
#include "command/search_query.hpp"
#include "command/vault_entry.hpp"

namespace kestrava::command {

enum class SuggestionCode : std::uint8_t {
    NewItem = 0,
    GeneratePassword = 1,
    SecurityReview = 2,
    NewLoginWithCode = 3
};

// Eight bytes: the list and the model each hold one per listed entry.
struct ResultRow {
    enum class Kind : std::uint8_t { Item, Suggestion };
    Kind kind = Kind::Item;
    SuggestionCode code = SuggestionCode::NewItem;
    std::uint32_t index = 0;  // Item: an index into the entries

    static ResultRow item(std::uint64_t i) {
        return {.kind = Kind::Item, .index = static_cast<std::uint32_t>(i)};
    }
    static ResultRow suggestion(SuggestionCode c) { return {.kind = Kind::Suggestion, .code = c}; }
    friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

struct ResultSection {
    std::string header;
    std::vector<ResultRow> rows;
};

struct MatchedField {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // byte ranges into text
    bool monospace = false;
    friend bool operator==(const MatchedField&, const MatchedField&) = default;
};

struct ResultList {
    std::vector<ResultSection> sections;
    // Filled for the rows that are drawn (`fill_matched`); keyed by entry index.
    std::unordered_map<std::uint64_t, MatchedField> matched;
    // The section of the other matches of a search list, and the words that its matched fields
    // look for.
    std::optional<std::size_t> other_section;
    std::vector<std::string> match_words;
};

// Every section's rows in order; the cursor indexes this list.
[[nodiscard]] std::vector<ResultRow> section_rows(const ResultList& list);
[[nodiscard]] std::size_t row_count(const ResultList& list) noexcept;
// The row at `position` (clamped to the last row); none when there are no rows.
[[nodiscard]] std::optional<ResultRow> row_at(const ResultList& list, std::size_t position);

// The translated texts of the list, with the folded suggestion labels; made once per language.
struct ListTexts {
    std::string results;                    // "command.results"
    std::string other_results;              // "command.otherResults", with %{count}
    std::string actions;                    // "command.actions"
    std::string suggested;                  // "command.suggested"
    std::string favorites;                  // "command.favorites"
    std::string trash_section;              // "trash.section"
    std::string for_site;                   // "command.forSite", with %{site}
    std::string account_of;                 // "backup.accountOf", with %{name}: a spare key kept for someone
    std::array<std::string, 7> categories;  // by category; 4 (a space) unused
    std::array<std::string, 4> suggestions;
    std::array<std::string, 4> folded_suggestions;
    KindLabels kinds;
};

[[nodiscard]] std::string category_label(std::span<const SpaceLabel> spaces, std::uint8_t category,
                                         const SpaceId& space, const ListTexts& texts);
[[nodiscard]] const std::string& suggestion_label(SuggestionCode code, const ListTexts& texts);

// What the list is built from.
struct ListInputs {
    std::span<const VaultEntry> entries;
    std::span<const std::uint32_t> entry_rows;  // per entry: the index its identifier resolves to
    const SearchIndex* index = nullptr;         // build_search_index(entries)
    SearchMemo* memo = nullptr;                 // the searches kept between lists; none: not kept
    const SearchQuery* query = nullptr;
    std::uint8_t category = 0;
    SpaceId category_space{};
    std::span<const SpaceLabel> space_labels;
    std::uint64_t security_issue_count = 0;
    bool security_count_pending = false;  // the count is not known yet but is not 0
    const ListTexts* texts = nullptr;
    const CommandOutside* outside = nullptr;
    std::int64_t now = 0;  // milliseconds since 1970
};

[[nodiscard]] ResultList build_result_list(const ListInputs& in);

// search_entries over the inputs' index, through their memo when they have one.
[[nodiscard]] SearchMatches find_in_list(const ListInputs& in, const SearchQuery& query,
                                         std::uint8_t category);

// Per entry, the index that an identifier-to-index map built in entry order gives for its
// identifier (the later of two entries with one identifier wins).
[[nodiscard]] std::vector<std::uint32_t> resolve_entry_rows(std::span<const VaultEntry> entries);

// What a security review pane receives after a reload: a copy of every entry by identifier (a
// later duplicate replaces an earlier one).
[[nodiscard]] std::unordered_map<vault::ItemId, VaultEntry, ItemIdHash> give_entries_to_security_review(
    std::span<const VaultEntry> entries);

// The field of an entry that matched the words outside its title; none when no field did.
[[nodiscard]] std::optional<MatchedField> matched_field(const VaultEntry& entry,
                                                        std::span<const std::string> words);
// Computes `matched` for the rows in [first, last) of the other matches not done yet.
void fill_matched(ResultList& list, std::span<const VaultEntry> entries, std::size_t first, std::size_t last);

// The two lists that replace the ordinary ones while a code link or an AutoFill request waits.
[[nodiscard]] ResultList code_link_list(const ListInputs& in, const WaitingCodeLink& link);
[[nodiscard]] ResultList request_list(const ListInputs& in, const PendingAutofillRequest& request);
// How well a login fits the link: 4 account and site, 3 account, 2 site, 1 title, 0 none.
[[nodiscard]] std::uint8_t code_link_score(const VaultEntry& login, const WaitingCodeLink& link);
[[nodiscard]] std::string request_site_name(const PendingAutofillRequest& request);

}  // namespace kestrava::command
