/*
 * Changes the list's filters when a completion is picked or a chip is cleared, and reads the state
 * back as plain data for the placeholder and the result area. Each of the three changing functions
 * calls reset_selection only after it has really changed something, so a false return leaves the
 * state untouched. area_content parses the text and filters afresh but takes the rows from
 * state.results as they stand; it runs no search itself.
 */
#include "command/search_bar.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "command/search_fold.hpp"
#include "command/search_query.hpp"
#include "command/selection.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command {
namespace {

// `next` is moved past the character whatever the answer is, so the loops below can step with it.
// An ill-formed byte reads as U+FFFD, which is no white space, and so counts as part of a word.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t& next) {
    next = pos;
    return u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, next)));
}

}  // namespace

std::string text_without_last_word(std::string_view text) {
    // The byte offset of the last white-space character.
    std::optional<std::size_t> last;
    for (std::size_t pos = 0, next = 0; pos < text.size(); pos = next)
        if (is_space_at(text, pos, next)) last = pos;
    // Without white space the whole text is the word being typed, so nothing is left.
    if (!last) return {};
    // Cut the white space that ends the part before it.
    std::size_t end = 0;
    // `end` stops after the last character before `last` that is not white space. For "tax  #wo"
    // `last` is 4 and `end` becomes 3, which gives "tax ".
    for (std::size_t pos = 0, next = 0; pos < *last; pos = next)
        if (!is_space_at(text, pos, next)) end = next;
    if (end == 0) return {};
    return std::string(text.substr(0, end)) + " ";
}

bool pick_completion(WindowState& state, std::size_t index, const ListKeyContext& ctx) {
    auto& s = state.list;
    if (!s.completions || index >= s.completions->size()) return false;
    const auto row = (*s.completions)[index];
    if (row.row_kind == CompletionRow::Kind::Kind)
        s.kind_filter = row.kind;
    else
        s.tag_filters.push_back(row.tag);
    s.search_text = text_without_last_word(s.search_text);
    s.completion_cursor = 0;
    reset_selection(s, ctx);
    return true;
}

bool clear_kind_filter(WindowState& state, const ListKeyContext& ctx) {
    if (state.list.kind_filter == kNoKind) return false;
    state.list.kind_filter = kNoKind;
    reset_selection(state.list, ctx);
    return true;
}

bool remove_tag_filter(WindowState& state, const std::string& tag, const ListKeyContext& ctx) {
    if (std::erase(state.list.tag_filters, tag) == 0) return false;
    reset_selection(state.list, ctx);
    return true;
}

Placeholder search_placeholder(const CommandState& state, const CommandOutside& outside) {
    Placeholder out;
    if (const auto link = outside.waiting_code_link()) {
        out.key = "codeLink.search";
        const auto issuer = link->issuer.view();
        // Copied into an owned string, since `link` ends with this function.
        out.name = std::string(issuer.empty() ? link->account_name.view() : issuer);
        return out;
    }
    out.key = "command.search";
    out.filter_hint = state.kind_filter == kNoKind && state.tag_filters.empty();
    return out;
}

AreaContent area_content(const CommandState& state, const CommandOutside& outside, const ListTexts& texts,
                         bool notices_in_list) {
    AreaContent out;
    const auto query =
        parse_search_filters(state.search_text, state.tag_filters, state.kind_filter, texts.kinds);
    out.query_empty = query.empty();
    const auto request = outside.pending_autofill_request();
    const bool any_rows = row_count(state.results) > 0;
    // Asks the entries, not the results, so a filter that hides every row does not make the
    // category count as empty.
    const bool in_it = std::ranges::any_of(state.entries, [&](const VaultEntry& e) {
        return in_category(e, state.category, state.category_space);
    });

    if ((state.category == kCategoryShared || state.category == kCategorySharedByMe) && out.query_empty &&
        !state.first_sync && !request && !in_it)
        out.nothing_shared =
            state.category == kCategoryShared ? "command.nothingSharedWithMe" : "command.nothingSharedByMe";
    if (state.category != kCategoryTrash && state.first_sync && out.query_empty) {
        out.first_sync = true;
        // Rows of other kinds do not count: the heading goes only once an Item row is listed.
        out.first_sync_heading = std::ranges::none_of(state.results.sections, [](const ResultSection& s) {
            return std::ranges::any_of(s.rows,
                                       [](const ResultRow& r) { return r.kind == ResultRow::Kind::Item; });
        });
    }
    // Past this point nothing else fills the area, so exactly one of `empty_state` and `message`
    // gets set.
    if (notices_in_list || out.nothing_shared || any_rows || out.first_sync) return out;
    if (out.query_empty && state.category == kCategoryTrash) {
        out.empty_state = EmptyState::TrashEmpty;
        return out;
    }
    if (out.query_empty && state.category == kCategoryArchived) {
        out.empty_state = EmptyState::ArchiveEmpty;
        return out;
    }
    // A code request is tested first, so it gets the code message even if it also names a relying
    // party.
    if (request) {
        out.site = request_site_name(*request);
        out.message = request->wants_code                  ? "command.noneForSite.code"
                      : request->relying_party.has_value() ? "command.noneForSite.passkey"
                                                           : "command.noneForSite.password";
    } else {
        out.message = state.entries.empty() ? "vault.empty" : "vault.noResults";
    }
    return out;
}

}  // namespace kestrava::command
