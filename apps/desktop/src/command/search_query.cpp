// Parsing, selecting, ranking and completing, over texts folded once per reload.
#include "command/search_query.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "command/search_fold.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command {
namespace {

bool contains(std::string_view haystack, std::string_view needle) noexcept {
    return haystack.find(needle) != std::string_view::npos;
}

// A run of letters and numbers of the title starts with `word`.
bool some_run_starts_with(std::string_view title, std::string_view word) {
    std::size_t pos = 0;
    bool in_run = false;
    while (pos < title.size()) {
        const std::size_t at = pos;
        const char32_t c = next_code_point(title, pos);
        const bool alnum = is_alnum_code_point(c);
        if (alnum && !in_run) {
            // The run ends at the next non-alphanumeric character; it starts with the word
            // only when the word fits inside it.
            std::size_t end = pos;
            while (end < title.size()) {
                std::size_t next = end;
                if (!is_alnum_code_point(next_code_point(title, next))) break;
                end = next;
            }
            const std::string_view run = title.substr(at, end - at);
            if (run.starts_with(word)) return true;
            pos = end;
            continue;
        }
        in_run = alnum;
    }
    return false;
}

}  // namespace

bool every_word_in(std::span<const std::string> words, std::string_view text) noexcept {
    for (const auto& w : words)
        if (!contains(text, w)) return false;
    return true;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = next_code_point(text, pos);
        if (vault::is_unicode_white_space(c)) {
            if (at > start) out.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

SearchQuery parse_search_filters(std::string_view search_text, std::span<const std::string> tag_filters,
                                 std::uint8_t kind_filter, const KindLabels& labels) {
    SearchQuery q;
    const std::string folded = fold_for_search(search_text);
    for (std::string_view word : split_words(folded)) {
        if (word[0] == '#') {
            if (word.size() > 1) q.typed_tags.emplace_back(word.substr(1));
            continue;
        }
        if (word[0] == '$') {
            if (word.size() == 1) continue;
            const std::string rest = fold_for_search(word.substr(1));
            bool fitted = false;
            for (const std::uint8_t kind : kKindTableOrder) {
                if (kKindCodeNames[kind] == rest || labels.folded[kind].starts_with(rest)) {
                    q.kinds.push_back(kind);
                    fitted = true;
                }
            }
            if (!fitted) q.words.emplace_back(word);
            continue;
        }
        q.words.emplace_back(word);
    }
    q.tag_filters.assign(tag_filters.begin(), tag_filters.end());
    q.kind_filter = kind_filter;
    return q;
}

bool in_category(const VaultEntry& e, std::uint8_t category, const SpaceId& space) noexcept {
    if (category == kCategoryTrash) return e.trashed;
    if (category == kCategoryArchived) return e.archived && !e.trashed;
    if (e.archived || e.trashed) return false;
    switch (category) {
        case kCategoryAll: return true;
        case kCategoryMine: return e.mine;
        case kCategoryShared: return e.received;
        case kCategorySharedByMe: return e.mine && e.shared && !e.in_space;
        case kCategorySpace: return e.in_space && e.space_id == space;
        default: return false;
    }
}

bool matches_query(const VaultEntry& e, const SearchQuery& q) noexcept {
    if (q.kind_filter != kNoKind && e.kind != q.kind_filter) return false;
    if (!q.kinds.empty() && std::find(q.kinds.begin(), q.kinds.end(), e.kind) == q.kinds.end()) return false;
    for (const auto& filter : q.tag_filters)
        if (std::find(e.tags.begin(), e.tags.end(), filter) == e.tags.end()) return false;
    for (const auto& typed : q.typed_tags) {
        const bool found = std::any_of(e.folded_tags.begin(), e.folded_tags.end(),
                                       [&](const std::string& t) { return t.starts_with(typed); });
        if (!found) return false;
    }
    return every_word_in(q.words, e.search_text);
}

std::uint8_t match_rank(std::span<const std::string> words, std::string_view title) {
    std::size_t joined_size = words.empty() ? 0 : words.size() - 1;
    for (const auto& w : words) joined_size += w.size();
    // Equality and prefix tests against the joined words without building the joined text.
    auto prefix_matches = [&]() {
        if (title.size() < joined_size) return false;
        std::size_t at = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) {
                if (title[at] != ' ') return false;
                ++at;
            }
            if (title.compare(at, words[i].size(), words[i]) != 0) return false;
            at += words[i].size();
        }
        return true;
    };
    if (prefix_matches()) return title.size() == joined_size ? 0 : 1;
    if (!words.empty() && some_run_starts_with(title, words.front())) return 2;
    return 3;
}

SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchQuery& query, std::uint8_t category,
                             const SpaceId& space) {
    SearchMatches m;
    const bool ranked = !query.words.empty();
    // Closeness takes four values, so the stable sort is a four-bucket pass.
    std::array<std::vector<std::uint32_t>, 4> buckets;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const VaultEntry& e = entries[i];
        if (!in_category(e, category, space) || !matches_query(e, query)) continue;
        if (!every_word_in(query.words, e.folded_title)) {
            m.other.push_back(i);
        } else if (ranked) {
            buckets[match_rank(query.words, e.folded_title)].push_back(i);
        } else {
            m.title.push_back(i);
        }
    }
    if (ranked) {
        std::size_t total = 0;
        for (const auto& b : buckets) total += b.size();
        m.title.reserve(total);
        for (const auto& b : buckets) m.title.insert(m.title.end(), b.begin(), b.end());
    }
    return m;
}

namespace {

// The piece of the raw text after its last white-space character.
std::string_view last_piece(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (vault::is_unicode_white_space(c)) start = pos;
    }
    return text.substr(start);
}

const std::vector<TagCount>& tag_counts(std::span<const VaultEntry> entries, std::uint8_t category,
                                        const SpaceId& space, TagCountCache& cache) {
    if (cache.valid && cache.category == category && cache.space == space) return cache.counts;
    std::unordered_map<std::string_view, std::size_t> at;
    std::vector<TagCount> counts;
    for (const auto& e : entries) {
        if (!in_category(e, category, space)) continue;
        for (std::size_t t = 0; t < e.tags.size(); ++t) {
            auto [it, added] = at.try_emplace(e.tags[t], counts.size());
            if (added) counts.push_back({.tag = e.tags[t], .folded = e.folded_tags[t], .count = 0});
            ++counts[it->second].count;
        }
    }
    std::stable_sort(counts.begin(), counts.end(), [](const TagCount& a, const TagCount& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.folded < b.folded;
    });
    cache.valid = true;
    cache.category = category;
    cache.space = space;
    cache.counts = std::move(counts);
    return cache.counts;
}

}  // namespace

std::optional<CompletionResult> compute_completions(std::span<const VaultEntry> entries, const CompletionInputs& in,
                                                    const KindLabels& labels, TagCountCache& cache) {
    if (in.completions_closed) return std::nullopt;
    const std::string_view piece = last_piece(in.search_text);
    if (piece.empty() || (piece[0] != '#' && piece[0] != '$')) return std::nullopt;
    const std::string typed = fold_for_search(piece.substr(1));
    CompletionResult out;
    if (piece[0] == '#') {
        for (const auto& tc : tag_counts(entries, in.category, in.space, cache)) {
            if (std::find(in.tag_filters.begin(), in.tag_filters.end(), tc.tag) != in.tag_filters.end()) continue;
            if (!tc.folded.starts_with(typed)) continue;
            out.rows.push_back({.row_kind = CompletionRow::Kind::Tag, .tag = tc.tag, .count = tc.count});
        }
        out.kinds = false;
    } else {
        std::array<std::uint64_t, 7> per_kind{};
        for (const auto& e : entries)
            if (e.kind < 7 && in_category(e, in.category, in.space)) ++per_kind[e.kind];
        for (const std::uint8_t kind : kKindTableOrder) {
            if (kind == kKindAccount || kind == in.kind_filter) continue;
            if (typed.empty() || kKindCodeNames[kind].starts_with(typed) || labels.folded[kind].starts_with(typed))
                out.rows.push_back({.row_kind = CompletionRow::Kind::Kind, .tag = {}, .count = per_kind[kind], .kind = kind});
        }
        out.kinds = true;
    }
    if (out.rows.empty()) return std::nullopt;
    return out;
}

}  // namespace kestrava::command
