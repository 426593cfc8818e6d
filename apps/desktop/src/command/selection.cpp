// Cursor rules, the chosen entry and the refresh of the list and its notices.
#include "command/selection.hpp"

#include <algorithm>
#include <unordered_set>

#include "command/spare_keys_menu.hpp"
#include "command/vault_snapshot.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command {

// The item is remembered by its id, since entry indices may mean other items after a reload. A
// cursor outside the rows or a row with a stale index gives Nothing, which select_after_reload
// turns into the first item row.
RememberedRow remember_selection(const CommandState& state) {
    const auto row = row_at(state.results, state.cursor);
    if (!row) return {};
    if (row->kind == ResultRow::Kind::Suggestion)
        return {.kind = RememberedRow::Kind::Suggestion, .id = {}, .code = row->code};
    if (row->index >= state.entries.size()) return {};
    return {.kind = RememberedRow::Kind::Item, .id = state.entries[row->index].item_id};
}

void select_after_reload(CommandState& state, const RememberedRow& remembered) {
    if (remembered.kind == RememberedRow::Kind::Nothing) {
        select_first_item(state);
        return;
    }
    // The position counts rows across all sections, as the cursor does: with sections of 2 and 3
    // rows, the second section's first row is 2.
    std::size_t position = 0;
    for (const auto& section : state.results.sections) {
        for (const auto& row : section.rows) {
            // Results must already be rebuilt from the new entries, because each row's index is
            // looked up in them here. An item listed in several sections matches at its first row.
            const bool hit = remembered.kind == RememberedRow::Kind::Item
                                 ? row.kind == ResultRow::Kind::Item && row.index < state.entries.size() &&
                                       state.entries[row.index].item_id == remembered.id
                                 : row.kind == ResultRow::Kind::Suggestion && row.code == remembered.code;
            if (hit) {
                state.cursor = position;
                return;
            }
            ++position;
        }
    }
}

void select_first_item(CommandState& state) {
    std::size_t position = 0;
    for (const auto& section : state.results.sections) {
        for (const auto& row : section.rows) {
            if (row.kind == ResultRow::Kind::Item) {
                state.cursor = position;
                return;
            }
            ++position;
        }
    }
    // Reached when no row is an item; the cursor is 0 even if there are no rows at all.
    state.cursor = 0;
}

// Walks the rows rather than the selection, so a selected item that the current results do not
// list is left out.
std::vector<std::size_t> indices_of_items(const CommandState& state) {
    std::vector<std::size_t> out;
    if (state.multi_selection.empty()) return out;
    std::unordered_set<std::size_t> kept;
    for (const auto& section : state.results.sections)
        for (const auto& row : section.rows) {
            if (row.kind != ResultRow::Kind::Item || row.index >= state.entries.size()) continue;
            if (!state.multi_selection.contains(state.entries[row.index].item_id)) continue;
            // An item can have rows in more than one section; the set lets its index through once
            // and out keeps the row order.
            if (kept.insert(row.index).second) out.push_back(row.index);
        }
    return out;
}

std::optional<std::size_t> chosen_entry(const CommandState& state) {
    if (state.category == kCategoryTrash) return std::nullopt;
    // Listed items are counted, not the selection's size. With three items selected and a search
    // that lists one of them, the row under the cursor is still chosen.
    if (indices_of_items(state).size() >= 2) return std::nullopt;
    const auto row = row_at(state.results, state.cursor);
    if (!row || row->kind != ResultRow::Kind::Item) return std::nullopt;
    // The index is not checked against the entries here; a caller must do that before using it, as
    // describe_chosen_entry does.
    return static_cast<std::size_t>(row->index);
}

std::optional<ChosenEntryInfo> describe_chosen_entry(const CommandState& state,
                                                     const CommandOutside& outside) {
    const auto chosen = chosen_entry(state);
    if (!chosen || *chosen >= state.entries.size()) return std::nullopt;
    const VaultEntry& entry = state.entries[*chosen];
    const auto flags = outside.chosen_item_flags(entry.item_id);
    // Without flags for the item there is no description at all, so action_flags always comes from
    // a real answer.
    if (!flags) return std::nullopt;
    std::optional<vault::Url> page;
    // The requesting page is asked for only when neither an autofill request nor a code link is
    // waiting; in those cases no site is offered for saving.
    if (!outside.pending_autofill_request() && !outside.waiting_code_link()) {
        page = outside.requesting_page();
        // Pages with a scheme other than http or https are dropped, so they never become a save
        // offer.
        if (page && page->scheme != "http" && page->scheme != "https") page.reset();
    }
    // An empty list counts as no website, and so does a list holding only blank strings.
    const bool no_website = std::all_of(entry.websites.begin(), entry.websites.end(), [](std::string_view w) {
        return vault::trim_white_space(w).empty();
    });
    ChosenEntryInfo info{.save_site_offer = std::nullopt, .action_flags = *flags, .item_id = entry.item_id};
    // Edit rights come from the entry's server-row flags, read at the last reload.
    if (page && entry.kind == kKindLogin && no_website && entry.can_edit)
        info.save_site_offer = std::move(page);
    return info;
}

bool home_notices_shown(const CommandState& state) {
    return state.category == kCategoryAll && state.tag_filters.empty() && state.kind_filter == kNoKind &&
           state.search_text.empty() && !state.lock_screen_shown;
}

// When the home notices may not show, rows and summary stay empty. Leaving the home list therefore
// clears what was stored and closes the spare-keys menu through the same path as any other change.
bool refresh_notices(CommandState& state, const CommandOutside& outside) {
    std::vector<HomeNoticeRow> rows;
    std::optional<SpareKeySummary> summary;
    if (home_notices_shown(state)) {
        rows = outside.home_notice_rows(state);
        summary = outside.spare_key_summary(state);
    }
    // The comparison must come before the moves below, which overwrite the stored values.
    if (rows == state.notices && summary == state.spare_key_summary) return false;
    // Kinds 2 to 4 are the keeping requests and the space invitation.
    const bool other_row = std::any_of(rows.begin(), rows.end(), [](const HomeNoticeRow& r) {
        return r.kind != 2 && r.kind != 3 && r.kind != 4;
    });
    state.notices = std::move(rows);
    // The menu closes when its summary is gone or when a notice outside kinds 2 to 4 is present.
    // Rows of kinds 2 and 4 with a summary leave it as it is.
    if (!summary || other_row) close_spare_keys_menu(state);
    state.spare_key_summary = std::move(summary);
    return true;
}

// The order matters: the snapshot is completed first because it can change the entries, then rows
// and index are brought in line with them, and only then is the list built from all three.
void refresh_results(CommandState& state, const CommandOutside& outside, const ListTexts& texts,
                     std::int64_t now) {
    const SearchQuery query =
        parse_search_filters(state.search_text, state.tag_filters, state.kind_filter, texts.kinds);
    // Only the home list is listed from the first screenful's entries; any other waits for the
    // whole snapshot.
    if (state.snapshot_rest && !lists_first_screen(state, query, outside))
        complete_snapshot(state, outside, texts);
    // The reload rebuilds both; a caller that replaced the entries itself gets them here.
    if (state.entry_rows.size() != state.entries.size()) state.entry_rows = resolve_entry_rows(state.entries);
    if (state.search_index.size() != state.entries.size()) {
        SearchIndex index = build_search_index(state.entries);
        // The old index is wiped before the assignment replaces it, so its texts are not left
        // behind in released memory. The new one is built beforehand.
        wipe_index_texts(state.search_index);
        state.search_index = std::move(index);
        read_texts_from_index(state.entries, state.search_index);
    }
    // This holds pointers to the local query and to members of state, so it must not be kept
    // beyond this call.
    const ListInputs in{.entries = state.entries,
                        .entry_rows = state.entry_rows,
                        .index = &state.search_index,
                        .memo = &state.search_memo,
                        .query = &query,
                        .category = state.category,
                        .category_space = state.category_space,
                        .space_labels = state.space_labels,
                        .security_issue_count = state.security_issue_count,
                        .security_count_pending = state.security_count_pending,
                        .texts = &texts,
                        .outside = &outside,
                        .now = now};
    state.results = build_result_list(in);
    keep_first_screen(state);
    // The home notices and the spare-keys card are rebuilt with every list.
    (void)refresh_notices(state, outside);
    const CompletionInputs ci{.search_text = state.search_text,
                              .completions_closed = state.completions_closed,
                              .tag_filters = state.tag_filters,
                              .kind_filter = state.kind_filter,
                              .category = state.category,
                              .space = state.category_space};
    auto result = compute_completions(state.entries, ci, texts.kinds, state.tag_counts);
    if (!result) {
        // With no result just the rows are cleared; completion_kinds and completion_cursor keep
        // their last values.
        state.completions.reset();
        return;
    }
    state.completion_kinds = result->kinds;
    // Pulls the cursor back onto the last row when the list got shorter: cursor 5 with 3 rows
    // becomes 2. The size has to be read before the rows are moved out below.
    state.completion_cursor = std::min<std::uint64_t>(state.completion_cursor, result->rows.size() - 1);
    state.completions = std::move(result->rows);
}

}  // namespace kestrava::command
