// Search texts as typed: folding, the alphanumeric reduction, folding with origins, query
// parsing, closeness and completions over one entry. The first byte picks the kind filter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command/search_fold.hpp"
#include "command/search_query.hpp"

using namespace kestrava::command;

// Folds the input text, parses it into a query, then builds a single entry from the same text and
// runs ranking, search and completions on it. Only the origin ranges and the query words are
// checked for content. The later calls have their results dropped, so they just have to return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Remainders 0 to 6 pass through and 7 becomes kNoKind: byte 10 gives 2, byte 15 gives
    // kNoKind.
    const std::uint8_t kind_filter = data[0] % 8 == 7 ? kNoKind : data[0] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string folded = fold_for_search(text);
    (void)alnum_lower(text);
    const FoldedWithOrigins origins = fold_with_origins(text);
    // The sizes must match first, because the loop below indexes both origin arrays by folded
    // position.
    if (origins.origin_begin.size() != origins.folded.size() ||
        origins.origin_end.size() != origins.folded.size())
        std::abort();
    // Each range is half-open and non-empty, so an end equal to text.size() is valid.
    for (std::size_t i = 0; i < origins.folded.size(); ++i)
        if (origins.origin_begin[i] >= origins.origin_end[i] || origins.origin_end[i] > text.size())
            std::abort();

    KindLabels labels;
    const char* names[] = {"login", "secure note", "card", "identity", "api key", "account item", "wi-fi"};
    for (std::size_t k = 0; k < 7; ++k) labels.folded[k] = names[k];
    // The cut counts bytes, so it can split a multi-byte character; five bytes give a two-byte
    // chip.
    const std::string chips[] = {std::string(text.substr(0, text.size() / 2))};
    const SearchQuery q = parse_search_filters(text, chips, kind_filter, labels);
    for (const auto& w : q.words)
        if (w.empty()) std::abort();

    VaultEntry e;
    e.title = std::string(text);
    e.folded_title = folded;
    e.search_text = folded;
    e.tags = {FoldedText(text)};
    e.folded_tags = {FoldedText(folded)};
    (void)match_rank(q.words, folded);
    const VaultEntry entries[] = {e};
    (void)search_entries(entries, q, 0, {});
    TagCountCache cache;
    const CompletionInputs in{.search_text = text,
                              .completions_closed = false,
                              .tag_filters = chips,
                              .kind_filter = kind_filter,
                              .category = 0,
                              .space = {}};
    (void)compute_completions(entries, in, labels, cache);
    return 0;
}
