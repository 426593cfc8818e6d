/*
 * Builds the history's state from the stored item and keeps its selection and revealed password in
 * step as versions arrive and the user moves about. open_history_state takes the starting copy,
 * and apply_fetched_versions later brings in the fetched versions or marks them offline. The row
 * list is not stored: history_rows derives it from the state on each call, and selection, footer
 * and reveal go through it, so a row index has meaning against the current lists alone.
 */
#include "command/details/history/history_state.hpp"

#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::command::details::history {

namespace {

// The live stored copy; none for a trashed or unreadable item.
std::optional<vault::Item> read_live(vault::db::SharedVault* vault, const vault::ItemId& id) {
    if (vault == nullptr) return std::nullopt;
    // Filled inside the callback alone, so a callback that does not run, a trashed item and a
    // failed read all look the same to callers: no item.
    std::optional<vault::Item> item;
    (void)vault->with_unlocked([&](vault::db::OpenVault& open) -> vault::db::VaultResult<void> {
        const auto trashed = vault::db::read_trashed_at(open, id);
        if (!trashed || trashed->has_value()) return {};
        if (auto read = vault::db::read_item(open, id)) item = std::move(*read);
        return {};
    });
    return item;
}

}  // namespace

std::optional<HistoryState> open_history_state(vault::db::SharedVault* vault, const vault::ItemId& id,
                                               std::optional<vault::SiteIcon> site_icon, bool can_restore,
                                               bool fetch_starts) {
    auto item = read_live(vault, id);
    if (!item) return std::nullopt;
    HistoryState state;
    state.kind = std::uint8_t(vault::content_kind(item->content));
    if (const auto* login = std::get_if<vault::Login>(&item->content))
        for (const auto& p : login->previous_passwords)
            state.previous_password_times.push_back(p.replaced_at);
    if (const auto* card = std::get_if<vault::CreditCard>(&item->content))
        state.card_issuer = std::uint8_t(vault::detect_card_issuer(std::string_view(card->number)));
    const vault::SecretString title = vault::display_title(*item);
    state.title =
        title.empty() ? i18n::kind_label(i18n::kKindNames[state.kind]) : std::string(std::string_view(title));
    state.item_id = id;
    // The move comes after the kind, times, issuer and title have been read from the item; moved
    // earlier, those reads would find an emptied object.
    state.item = std::move(*item);
    state.site_icon = std::move(site_icon);
    state.can_restore = can_restore;
    state.versions_state = fetch_starts ? VersionsState::Loading : VersionsState::Offline;
    return state;
}

std::vector<HistoryRow> history_rows(const HistoryState& state) {
    // Current is row 0, then versions once loaded, then previous passwords. With 2 versions and 1
    // password the password is row 3; while loading or offline it is row 1.
    std::vector<HistoryRow> rows{{HistoryRow::Kind::Current, 0}};
    if (state.versions_state == VersionsState::Loaded)
        for (std::size_t i = 0; i < state.versions.size(); ++i)
            rows.push_back({HistoryRow::Kind::Version, i});
    for (std::size_t i = 0; i < state.previous_password_times.size(); ++i)
        rows.push_back({HistoryRow::Kind::PreviousPassword, i});
    return rows;
}

std::optional<HistoryRow> selected_row(const HistoryState& state) {
    const auto rows = history_rows(state);
    if (state.selected >= rows.size()) return std::nullopt;
    return rows[state.selected];
}

void apply_fetched_versions(HistoryState& state, std::optional<std::vector<ItemVersion>> versions,
                            const std::string& failure_message,
                            const std::function<void(std::string_view)>& log) {
    if (versions) {
        state.versions = std::move(*versions);
        state.versions_state = VersionsState::Loaded;
    } else {
        if (log) log("kestrava: could not read the history: " + failure_message);
        state.versions.clear();
        state.versions_state = VersionsState::Offline;
    }
    const auto rows = history_rows(state);
    const std::size_t before = state.selected;
    // The row list may have changed length, so the selection goes to the first past entry, or to
    // Current when there is no other row.
    state.selected = rows.size() > 1 ? 1 : 0;
    if (state.selected != before) state.revealed.reset();
}

bool move_history_selection(HistoryState& state, int delta) {
    const auto count = history_rows(state).size();
    if (count == 0) return false;
    const auto n = static_cast<long long>(count);
    // Wraps at both ends. With 4 rows, row 0 and delta -1 give (-1 % 4 + 4) % 4 = 3. The signed
    // type is needed, as the remainder may be negative before n is added.
    const auto next =
        static_cast<std::size_t>(((static_cast<long long>(state.selected) + delta) % n + n) % n);
    if (next == state.selected) return false;
    state.selected = next;
    state.revealed.reset();
    return true;
}

bool select_history_row(HistoryState& state, std::size_t row) {
    // Choosing the selected row again changes nothing, so a revealed password stays shown.
    if (row == state.selected || row >= history_rows(state).size()) return false;
    state.selected = row;
    state.revealed.reset();
    return true;
}

std::optional<vault::SecretString> read_previous_password(vault::db::SharedVault* vault,
                                                          const vault::ItemId& id, std::size_t index) {
    const auto item = read_live(vault, id);
    if (!item) return std::nullopt;
    const auto* login = std::get_if<vault::Login>(&item->content);
    // The item is read afresh, so the index is checked against the list as stored now, which may
    // be shorter than when the history opened.
    if (login == nullptr || index >= login->previous_passwords.size()) return std::nullopt;
    return login->previous_passwords[index].password;
}

bool toggle_password_reveal(HistoryState& state, vault::db::SharedVault* vault) {
    const auto row = selected_row(state);
    if (!row || row->kind != HistoryRow::Kind::PreviousPassword) return false;
    if (state.revealed) {
        state.revealed.reset();
        return true;
    }
    auto text = read_previous_password(vault, state.item_id, row->index);
    // If the item has since been trashed or cannot be read, nothing is revealed and the caller
    // learns that nothing changed.
    if (!text) return false;
    state.revealed = RevealedPassword{row->index, std::move(*text)};
    return true;
}

void hide_revealed(HistoryState& state) {
    state.revealed.reset();
}

}  // namespace kestrava::command::details::history

namespace kestrava::command::details::history {

HistoryFooter history_footer(const HistoryState& state) {
    const auto row = selected_row(state);
    if (!row) return HistoryFooter::None;
    switch (row->kind) {
        case HistoryRow::Kind::Current:
            return HistoryFooter::None;
        case HistoryRow::Kind::Version:
            return state.can_restore ? HistoryFooter::Restore : HistoryFooter::None;
        case HistoryRow::Kind::PreviousPassword:
            return HistoryFooter::CopyAndReveal;
    }
    return HistoryFooter::None;
}

bool history_has_body(const HistoryState& state) {
    // Loading and offline count as content. The body is missing only when versions have loaded
    // empty and there are no previous passwords.
    return state.versions_state != VersionsState::Loaded || !state.versions.empty() ||
           !state.previous_password_times.empty();
}

}  // namespace kestrava::command::details::history
