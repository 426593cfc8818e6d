// The dispatch and the trash, home and search lists.
#include "command/result_list.hpp"

#include <algorithm>

#include "command/search_fold.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command {
namespace {

// Marks of the entry rows already shown above, by row index.
class Exclusion {
  public:
    // One mark per entry, all clear at first. Neither add nor has checks its argument, so a row
    // must be below n.
    explicit Exclusion(std::size_t n) : shown_(n, 0) {}
    void add(std::uint32_t row) { shown_[row] = 1; }
    bool has(std::uint32_t row) const { return shown_[row] != 0; }

  private:
    std::vector<char> shown_;
};

void add_section(ResultList& list, std::string header, std::vector<ResultRow> rows) {
    if (rows.empty()) return;
    list.sections.push_back({.header = std::move(header), .rows = std::move(rows)});
}

// Turns entry positions into rows through entry_rows, so a duplicate identifier shows the entry it
// resolves to. Exclusion is tested on that resolved index, which is also what home_list marks.
std::vector<ResultRow> item_rows(std::span<const std::uint32_t> positions, const ListInputs& in,
                                 const Exclusion* excluded) {
    std::vector<ResultRow> rows;
    rows.reserve(positions.size());
    for (const std::uint32_t i : positions) {
        const std::uint32_t row = in.entry_rows[i];
        if (excluded && excluded->has(row)) continue;
        rows.push_back(ResultRow::item(row));
    }
    return rows;
}

ResultList trash_list(const ListInputs& in) {
    const SearchMatches m = find_in_list(in, *in.query, kCategoryTrash);
    std::vector<std::uint32_t> joined = m.title;
    joined.insert(joined.end(), m.other.begin(), m.other.end());
    // Newest in the trash first, entries without a time last: times 5, none, 9 come out as 9, 5,
    // none. Title matches were put in front, and the stable sort keeps them there among equal
    // times.
    std::stable_sort(joined.begin(), joined.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto& ta = in.entries[a].trashed_at;
        const auto& tb = in.entries[b].trashed_at;
        if (ta && tb) return *ta > *tb;
        return ta.has_value() && !tb.has_value();
    });
    ResultList list;
    add_section(list, in.texts->trash_section, item_rows(joined, in, nullptr));
    return list;
}

// The search list; the rows of `excluded` are left out, `home_actions` comes last.
void search_list(ResultList& list, const ListInputs& in, const Exclusion* excluded,
                 std::vector<ResultRow> home_actions) {
    const SearchQuery& q = *in.query;
    const SearchMatches m = find_in_list(in, q, in.category);
    // A query may hold filters and no words, which still counts as searching; only when both are
    // absent does the section carry the category's name.
    const bool searching = !q.words.empty() || q.has_filters();
    add_section(list,
                searching ? in.texts->results
                          : category_label(in.space_labels, in.category, in.category_space, *in.texts),
                item_rows(m.title, in, excluded));
    std::vector<ResultRow> other = item_rows(m.other, in, excluded);
    if (!other.empty()) {
        const std::string count = std::to_string(other.size());
        const i18n::Placeholder values[] = {{"count", count}};
        // Must be read before the section is added: the present size is the index the new section
        // gets. It is 0 when no title matched, since the title section was then dropped. The test
        // for an empty list above ensures that the section really is added.
        list.other_section = list.sections.size();
        list.match_words = q.words;
        add_section(list, i18n::fill_placeholders(in.texts->other_results, values), std::move(other));
    }
    if (!q.words.empty() && !q.has_filters() && in.category != kCategoryArchived) {
        std::vector<ResultRow> offered;
        // Offers an action when its folded label holds every typed word. The codes stop at
        // SecurityReview, so NewLoginWithCode is not offered here.
        for (std::uint8_t code = 0; code <= 2; ++code)
            if (every_word_in(q.words, in.texts->folded_suggestions[code]))
                offered.push_back(ResultRow::suggestion(static_cast<SuggestionCode>(code)));
        add_section(list, in.texts->actions, std::move(offered));
    }
    add_section(list, in.texts->actions, std::move(home_actions));
}

// Ranks entries for the page that asks, then by usage and by last update. Without outside state
// there is no page and no usage table, so every candidate ties on the first two and the newest
// update decides.
std::vector<std::uint32_t> suggested_entries(const ListInputs& in) {
    const std::optional<vault::Url> page = in.outside ? in.outside->requesting_page() : std::nullopt;
    std::optional<vault::SecretString> page_domain;
    std::string folded_domain;
    if (page) {
        page_domain = vault::registrable_domain(*page);
        if (page_domain) folded_domain = fold_for_search(*page_domain);
    }
    // A domain of one or two characters would turn up inside many unrelated titles, so it is not
    // used for text matching. The empty string left when there is no page or no registrable domain
    // fails this test too.
    const bool domain_usable = code_point_count(folded_domain) >= 3;

    const vault::UsageTable usage = in.outside ? in.outside->usage_table() : vault::UsageTable{};
    std::unordered_map<vault::ItemId, std::uint32_t, ItemIdHash> scores;
    for (const auto& [id, uses] : usage) scores[id] = vault::usage_score(usage, id, in.now);

    // A closeness of 0 means that a site of the entry matches the page, 1 that the page's domain
    // occurs in the title or in a host, 2 neither. Position is the entry's own position, before
    // entry_rows is applied.
    struct Candidate {
        std::uint8_t closeness;
        std::uint32_t usage;
        std::int64_t updated;
        std::uint32_t position;
    };
    // Position settles the last tie, so no two candidates compare equal and the same input gives
    // the same five.
    const auto better = [](const Candidate& a, const Candidate& b) {
        if (a.closeness != b.closeness) return a.closeness < b.closeness;
        if (a.usage != b.usage) return a.usage > b.usage;
        if (a.updated != b.updated) return a.updated > b.updated;
        return a.position < b.position;  // keeps the order stable
    };
    // Only five are kept: one pass holding the best five so far, in order.
    constexpr std::size_t kKeep = 5;
    std::array<Candidate, kKeep + 1> best{};
    std::size_t kept = 0;
    const SearchIndex& ix = *in.index;
    for (std::uint32_t i = 0; i < ix.size(); ++i) {
        const std::uint16_t marks = ix.marks[i];
        if ((marks & SearchIndex::kKindMask) == kKindAccount ||
            !in_category(ix, i, in.category, in.category_space))
            continue;
        std::uint8_t closeness = 2;
        if (page) {
            const VaultEntry& e = in.entries[i];
            // The sites of entry i run from entry_sites[i] up to but not including entry_sites[i +
            // 1], so that table needs one element more than there are entries. The loop ends at
            // the first match.
            for (std::uint32_t s = ix.entry_sites[i]; s < ix.entry_sites[i + 1] && closeness == 2; ++s) {
                // Only a site with the page's host or registrable domain can match it.
                const bool may_match =
                    ix.host(s) == page->host || (page_domain && ix.domain(s) == *page_domain);
                // The two string comparisons come first, so match_entry_site runs only for sites
                // that could match.
                if (may_match && match_entry_site(e, ix.site_of[s], *page, page_domain)) closeness = 0;
            }
            if (closeness == 2 && domain_usable) {
                // A hit in the title sets closeness to 1, which keeps the loop over the hosts from
                // starting.
                if (ix.title(i).find(folded_domain) != std::string_view::npos) closeness = 1;
                for (std::uint32_t s = ix.entry_sites[i]; s < ix.entry_sites[i + 1] && closeness == 2; ++s)
                    if (ix.host(s).find(folded_domain) != std::string_view::npos) closeness = 1;
            }
        }
        // A favorite unrelated to the page is left to the favorites section; one that fits the
        // page may still be suggested.
        if (closeness == 2 && (marks & SearchIndex::kFavorite)) continue;
        std::uint32_t used = 0;
        if (!scores.empty())
            if (auto it = scores.find(ix.ids[i]); it != scores.end()) used = it->second;
        const Candidate c{closeness, used, ix.updated[i], i};
        // Once five are held, a candidate that does not beat the fifth is dropped without moving
        // anything.
        if (kept == kKeep && !better(c, best[kKeep - 1])) continue;
        // Insertion from the back: the candidate takes a new slot, or the fifth one when full, and
        // better-placed ones shift down. With five held and a candidate that beats the third, at
        // goes 4, 3, 2; the old third and fourth become fourth and fifth, and the old fifth is
        // lost.
        std::size_t at = kept < kKeep ? kept++ : kKeep - 1;
        while (at > 0 && better(c, best[at - 1])) {
            best[at] = best[at - 1];
            --at;
        }
        best[at] = c;
    }
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < kept; ++i) out.push_back(best[i].position);
    return out;
}

ResultList home_list(const ListInputs& in) {
    ResultList list;
    std::vector<ResultRow> actions = {ResultRow::suggestion(SuggestionCode::NewItem),
                                      ResultRow::suggestion(SuggestionCode::GeneratePassword)};
    if (in.security_issue_count != 0 || in.security_count_pending)
        actions.push_back(ResultRow::suggestion(SuggestionCode::SecurityReview));
    // Suggested entries and favorites appear only in the category of all items. Elsewhere the
    // category's own rows come first and the actions follow them.
    if (in.category != kCategoryAll) {
        search_list(list, in, nullptr, std::move(actions));
        return list;
    }
    Exclusion shown(in.entries.size());
    std::vector<ResultRow> suggested;
    for (const std::uint32_t i : suggested_entries(in)) {
        const std::uint32_t row = in.entry_rows[i];
        // Two suggested positions with one identifier resolve to the same row, which is shown
        // once.
        if (shown.has(row)) continue;
        shown.add(row);
        suggested.push_back(ResultRow::item(row));
    }
    add_section(list, in.texts->suggested, std::move(suggested));
    std::vector<ResultRow> favorites;
    std::vector<std::uint32_t> favorite_rows;
    const SearchIndex& ix = *in.index;
    constexpr std::uint16_t kNotShown = SearchIndex::kArchived | SearchIndex::kTrashed;
    for (std::uint32_t i = 0; i < ix.size(); ++i) {
        const std::uint16_t marks = ix.marks[i];
        if (!(marks & SearchIndex::kFavorite) || (marks & kNotShown) ||
            (marks & SearchIndex::kKindMask) == kKindAccount)
            continue;
        const std::uint32_t row = in.entry_rows[i];
        if (shown.has(row)) continue;
        favorites.push_back(ResultRow::item(row));
        favorite_rows.push_back(row);
    }
    // Marked only after the loop, so the test inside it sees the suggested rows alone. The search
    // list below then leaves out both groups.
    for (const auto row : favorite_rows) shown.add(row);
    add_section(list, in.texts->favorites, std::move(favorites));
    add_section(list, in.texts->actions, std::move(actions));
    // The actions were already added above, so none are passed on.
    search_list(list, in, &shown, {});
    return list;
}

}  // namespace

std::vector<ResultRow> section_rows(const ResultList& list) {
    std::vector<ResultRow> rows;
    rows.reserve(row_count(list));
    for (const auto& s : list.sections) rows.insert(rows.end(), s.rows.begin(), s.rows.end());
    return rows;
}

std::size_t row_count(const ResultList& list) noexcept {
    std::size_t n = 0;
    for (const auto& s : list.sections) n += s.rows.size();
    return n;
}

std::optional<ResultRow> row_at(const ResultList& list, std::size_t position) {
    const std::size_t n = row_count(list);
    if (n == 0) return std::nullopt;
    position = std::min(position, n - 1);
    // Walks the sections, taking off the rows of each one passed. With sections of 2 and 3 rows,
    // position 3 becomes 1 in the second section, and position 9 is first clamped to 4 and becomes
    // 2.
    for (const auto& s : list.sections) {
        if (position < s.rows.size()) return s.rows[position];
        position -= s.rows.size();
    }
    return std::nullopt;
}

std::string category_label(std::span<const SpaceLabel> spaces, std::uint8_t category, const SpaceId& space,
                           const ListTexts& texts) {
    // A space that is not among the labels gives an empty text, as does a category beyond the
    // table below.
    if (category == kCategorySpace) {
        for (const auto& s : spaces)
            if (s.space_id == space) return s.name;
        return {};
    }
    return category < texts.categories.size() ? texts.categories[category] : std::string();
}

const std::string& suggestion_label(SuggestionCode code, const ListTexts& texts) {
    // The mask keeps the index within the four labels whatever the code's value. The reference
    // points into texts and is valid only as long as texts is.
    return texts.suggestions[static_cast<std::size_t>(code) & 3];
}

std::vector<std::uint32_t> resolve_entry_rows(std::span<const VaultEntry> entries) {
    std::unordered_map<vault::ItemId, std::uint32_t, ItemIdHash> last;
    last.reserve(entries.size());
    // Later entries overwrite earlier ones, so the map must be complete before the second pass
    // reads it: identifiers A, B, A give 2, 1, 2.
    for (std::uint32_t i = 0; i < entries.size(); ++i) last[entries[i].item_id] = i;
    std::vector<std::uint32_t> rows(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) rows[i] = last[entries[i].item_id];
    return rows;
}

std::unordered_map<vault::ItemId, VaultEntry, ItemIdHash> give_entries_to_security_review(
    std::span<const VaultEntry> entries) {
    std::unordered_map<vault::ItemId, VaultEntry, ItemIdHash> out;
    for (const auto& e : entries) out.insert_or_assign(e.item_id, e);
    return out;
}

SearchMatches find_in_list(const ListInputs& in, const SearchQuery& query, std::uint8_t category) {
    if (in.memo) return search_entries(in.entries, *in.index, query, category, in.category_space, *in.memo);
    return search_entries(in.entries, *in.index, query, category, in.category_space);
}

ResultList build_result_list(const ListInputs& in) {
    // The order sets the precedence: the trash is shown even while a link or request waits, and a
    // code link goes before an AutoFill request. An empty query in the archive skips the home list
    // and lists the archived entries through search_list.
    if (in.category == kCategoryTrash) return trash_list(in);
    if (in.outside) {
        if (auto link = in.outside->waiting_code_link()) return code_link_list(in, *link);
        if (auto request = in.outside->pending_autofill_request()) return request_list(in, *request);
    }
    if (in.query->empty() && in.category != kCategoryArchived) return home_list(in);
    ResultList list;
    search_list(list, in, nullptr, {});
    return list;
}

std::optional<MatchedField> matched_field(const VaultEntry& e, std::span<const std::string> words) {
    std::vector<const std::string*> looked_for;
    // Words found in the title need no explanation, so only the others are looked for; when none
    // are left, no field is reported.
    for (const auto& w : words)
        if (e.folded_title.find(w) == std::string::npos) looked_for.push_back(&w);
    if (looked_for.empty()) return std::nullopt;

    std::optional<MatchedField> best;
    auto consider = [&](std::string_view text, bool monospace) {
        const FoldedWithOrigins f = fold_with_origins(text);
        MatchedField field{.text = std::string(text), .ranges = {}, .monospace = monospace};
        for (const std::string* w : looked_for) {
            // An empty word would be found at once, and the range end computed below from its size
            // minus one would fall before its start.
            if (w->empty()) continue;
            const std::size_t at = f.folded.find(*w);
            if (at == std::string::npos) continue;
            // The word is found in the folded text, whose offsets can differ from the original's.
            // The origins of its first and last folded bytes give the range in the text that is
            // shown.
            field.ranges.emplace_back(f.origin_begin[at], f.origin_end[at + w->size() - 1]);
        }
        if (field.ranges.empty()) return;
        // Only a field matching more words replaces the best so far, so on a tie the order of the
        // calls below decides, with the subtitle first.
        if (!best || field.ranges.size() > best->ranges.size()) best = std::move(field);
    };
    consider(e.subtitle, e.subtitle_monospace);
    for (const auto& w : e.websites) consider(w, false);
    // The sign is part of the searched text, so a word typed with it matches too, and the ranges
    // count it.
    for (const auto& t : e.tags) consider("#" + t, false);
    consider(e.masked_card_number, true);
    return best;
}

void fill_matched(ResultList& list, std::span<const VaultEntry> entries, std::size_t first,
                  std::size_t last) {
    if (!list.other_section) return;
    std::size_t begin = 0;
    for (std::size_t s = 0; s < *list.other_section; ++s) begin += list.sections[s].rows.size();
    const auto& rows = list.sections[*list.other_section].rows;
    // first and last count rows of the whole list, so they are cut to this section. With 7 rows
    // before it and 10 in it, the range 5 to 12 becomes 7 to 12, which is rows[0] to rows[4].
    const std::size_t from = std::max(first, begin);
    const std::size_t to = std::min(last, begin + rows.size());
    for (std::size_t r = from; r < to; ++r) {
        const std::uint64_t index = rows[r - begin].index;
        // Entries already done are skipped, so drawing the same rows again does not fold their
        // texts again.
        if (index >= entries.size() || list.matched.contains(index)) continue;
        if (auto field = matched_field(entries[index], list.match_words))
            list.matched.emplace(index, std::move(*field));
    }
}

}  // namespace kestrava::command
