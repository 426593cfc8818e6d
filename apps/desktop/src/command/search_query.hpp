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
#include "kestrava/vault/support/parallel.hpp"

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

[[nodiscard]] SearchQuery parse_search_filters(std::string_view search_text,
                                               std::span<const std::string> tag_filters,
                                               std::uint8_t kind_filter, const KindLabels& labels);

// Every word occurs in the text as a substring.
[[nodiscard]] bool every_word_in(std::span<const std::string> words, std::string_view text) noexcept;

// The text split at Unicode white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);

[[nodiscard]] bool in_category(const VaultEntry& entry, std::uint8_t category, const SpaceId& space) noexcept;

// What a keystroke reads of every entry, in flat arrays built once per reload so that a search
// streams through memory instead of visiting each entry's own strings.
struct SearchIndex {
    enum : std::uint16_t {
        kArchived = 1 << 3,
        kTrashed = 1 << 4,
        kMine = 1 << 5,
        kReceived = 1 << 6,
        kShared = 1 << 7,
        kInSpace = 1 << 8,
        kFavorite = 1 << 9,
        kHasTags = 1 << 10,
        kKindMask = 7,
    };
    std::vector<std::uint16_t> marks;  // kind and the bits above, per entry
    std::vector<SpaceId> spaces;
    std::vector<vault::ItemId> ids;
    std::vector<std::int64_t> updated;
    // Per entry: the folded search text and the folded title, each followed by a NUL and found
    // by its offset (n + 1 offsets).
    std::string texts, titles;
    std::vector<std::uint32_t> text_at, title_at;
    // Every folded tag, NUL-terminated, in entry order; tag_at has one offset per tag plus one,
    // entry_tags the first tag of each entry plus one.
    std::string tags;
    std::vector<std::uint32_t> tag_at, entry_tags;
    // The website hosts and their registrable domains (empty without one), one per website
    // that reads as an address, NUL-terminated; entry_sites the first of each entry plus one.
    std::string hosts, domains;
    std::vector<std::uint32_t> host_at, domain_at, site_of,
        entry_sites;  // site_of: position in the entry's sites
    // Taken afresh by every build, splice, window replacement and wipe, so that what was found
    // in one index is never reused in another (SearchMemo).
    std::uint64_t generation = 0;

    [[nodiscard]] std::size_t size() const noexcept { return marks.size(); }
    [[nodiscard]] std::string_view text(std::size_t i) const noexcept { return field(texts, text_at, i); }
    [[nodiscard]] std::string_view title(std::size_t i) const noexcept { return field(titles, title_at, i); }
    [[nodiscard]] std::string_view tag(std::size_t t) const noexcept { return field(tags, tag_at, t); }
    [[nodiscard]] std::string_view host(std::size_t s) const noexcept { return field(hosts, host_at, s); }
    [[nodiscard]] std::string_view domain(std::size_t s) const noexcept {
        return field(domains, domain_at, s);
    }

  private:
    static std::string_view field(const std::string& blob, const std::vector<std::uint32_t>& at,
                                  std::size_t i) noexcept {
        return std::string_view(blob).substr(at[i], at[i + 1] - at[i] - 1);
    }
};
[[nodiscard]] SearchIndex build_search_index(std::span<const VaultEntry> entries);
// The same index, its parts built on the runner's threads and joined on the calling one.
[[nodiscard]] SearchIndex build_search_index(std::span<const VaultEntry> entries,
                                             const vault::ParallelRunner& runner);
// A run of the entries of a new list: entries built afresh (`fresh`, entries[first] on), or
// entries kept from the previous list (its index's entries from `first` on).
struct IndexRun {
    bool fresh = false;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
// build_search_index(entries) for a list made of `runs` in order: the kept runs' fields copied
// from `previous` in one piece each, only the fresh entries read.
[[nodiscard]] SearchIndex splice_search_index(const SearchIndex& previous,
                                              std::span<const VaultEntry> entries,
                                              std::span<const IndexRun> runs);
// Replaces the index's entries [first, first + count) by those of `window`, an index of its own
// (splice_search_index over the runs of those entries), in place: what lies before stays, what
// lies after moves once with its offsets rebased. A blob that outgrows its buffer moves to a
// larger one and the old one is wiped; bytes a blob gives up are zeroed.
// For each buffer the entries read their texts from (read_texts_from_index), the entries
// [from, to) whose texts now lie elsewhere in it.
struct MovedTexts {
    struct Range {
        std::size_t from = 0, to = 0;
    };
    Range texts, titles, hosts;
};
// Returns where the entries' texts moved: the window's own, those after it in a buffer whose
// window changed in length, all of a buffer that moved as a whole.
MovedTexts replace_index_window(SearchIndex& index, std::size_t first, std::size_t count,
                                const SearchIndex& window);

// Zeroes a text's whole buffer (its inline one included) and empties it: what the window read
// of the vault must not outlive a lock in freed memory.
void wipe_text(std::string& text) noexcept;
void wipe_entry_texts(VaultEntry& entry) noexcept;
void wipe_index_texts(SearchIndex& index) noexcept;
// The entries' search texts, folded titles and website hosts from now on read in place from the
// index, their own copies wiped: the snapshot keeps one copy of them. `index` must be built
// over these entries in this order, and be pointed at again once it is rebuilt, brought up to
// date or dropped (its buffers move).
void read_texts_from_index(std::span<VaultEntry> entries, const SearchIndex& index) noexcept;
// The same for the entries whose texts moved, as replace_index_window reports them.
void read_texts_from_index(std::span<VaultEntry> entries, const SearchIndex& index,
                           const MovedTexts& moved) noexcept;
[[nodiscard]] bool in_category(const SearchIndex& index, std::size_t i, std::uint8_t category,
                               const SpaceId& space) noexcept;

// Entry positions, title matches first ranked by closeness (stable), then the other matches
// in entry order.
struct SearchMatches {
    std::vector<std::uint32_t> title;
    std::vector<std::uint32_t> other;
};
[[nodiscard]] SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchIndex& index,
                                           const SearchQuery& query, std::uint8_t category,
                                           const SpaceId& space);
// The same over an index built for the call.
[[nodiscard]] SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchQuery& query,
                                           std::uint8_t category, const SpaceId& space);

// The last few searches of one index, by their query, category and what they matched: a query
// that narrows one of them (the same filters and category, each earlier word inside one of its
// words, each earlier typed tag a prefix of one of its typed tags) can match only what that
// one matched, so it reads only those entries. Positions only, never a text. Not thread-safe:
// one memo per caller.
struct SearchMemo {
    struct Kept {
        SearchQuery query;
        std::uint8_t category = 0;
        SpaceId space{};
        std::vector<std::uint32_t> matched;  // entry positions, ascending
    };
    static constexpr std::size_t kKept = 8;
    std::uint64_t generation = 0;  // the index they were found in
    std::size_t entries = 0;
    std::vector<Kept> kept;  // oldest first
};
// Zeroes the kept queries' words and forgets every search.
void wipe_search_memo(SearchMemo& memo) noexcept;
// search_entries(entries, index, query, category, space), reading only what the memo's
// narrowest fitting search matched when one fits, and kept in the memo.
[[nodiscard]] SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchIndex& index,
                                           const SearchQuery& query, std::uint8_t category,
                                           const SpaceId& space, SearchMemo& memo);

// How the entry's website at `site` (its place in `e.sites` and `e.websites`) matches the page,
// as vault::match_stored_site says; `page_domain` is registrable_domain(page). Only a site
// with the page's host or registrable domain can match, so only such a site is read again.
[[nodiscard]] vault::SiteMatch match_entry_site(const VaultEntry& e, std::uint32_t site,
                                                const vault::Url& page,
                                                const std::optional<vault::SecretString>& page_domain);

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
                                                                  const KindLabels& labels,
                                                                  TagCountCache& cache);

}  // namespace kestrava::command
