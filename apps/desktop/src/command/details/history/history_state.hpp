// The history of one item as plain data: the copy as it is now, the versions the service keeps
// (once fetched), a login's previous passwords, the selected row and at most one previous
// password shown in clear. The view only draws it; every change goes through these functions.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::details::history {

// One earlier copy as the service delivers it, its signature already checked.
struct ItemVersion {
    vault::Item item;
    std::uint64_t version = 0;
    std::int64_t replaced_at = 0;  // ms; when it stopped being the current copy
    bool conflict = false;         // an edit that lost to one made at the same time elsewhere
};

enum class VersionsState : std::uint8_t { Loading, Offline, Loaded };

struct HistoryRow {
    enum class Kind : std::uint8_t { Current = 0, Version = 1, PreviousPassword = 2 };
    Kind kind = Kind::Current;
    std::size_t index = 0;
    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// What the view asks of the window.
struct HistoryToast {
    std::string text;
    std::optional<std::string> detail;
    friend bool operator==(const HistoryToast&, const HistoryToast&) = default;
};
struct HistoryClose {
    friend bool operator==(const HistoryClose&, const HistoryClose&) = default;
};
struct HistoryRestored {
    friend bool operator==(const HistoryRestored&, const HistoryRestored&) = default;
};
using HistoryEvent = std::variant<HistoryToast, HistoryClose, HistoryRestored>;

// A previous password shown in clear; its text is zeroed when dropped.
struct RevealedPassword {
    std::size_t index = 0;
    vault::SecretString text;
};

inline constexpr std::uint8_t kNoCardIssuer = 255;

struct HistoryState {
    vault::Item item;
    vault::ItemId item_id;
    std::vector<std::int64_t> previous_password_times;
    std::optional<RevealedPassword> revealed;
    VersionsState versions_state = VersionsState::Offline;
    std::vector<ItemVersion> versions;
    std::string title;
    std::optional<vault::SiteIcon> site_icon;
    std::size_t selected = 0;
    bool can_restore = false;
    std::uint8_t kind = 0;
    std::uint8_t card_issuer = kNoCardIssuer;
};

// Reads the item under the vault's lock and builds the state with Current selected; versions
// Loading when the fetch will start, else Offline. None (and no message) when the vault is
// locked, the item is in the trash or a read fails.
[[nodiscard]] std::optional<HistoryState> open_history_state(vault::db::SharedVault* vault,
                                                             const vault::ItemId& id,
                                                             std::optional<vault::SiteIcon> site_icon,
                                                             bool can_restore, bool fetch_starts);

// Current, then the versions while they are loaded, then the previous passwords.
[[nodiscard]] std::vector<HistoryRow> history_rows(const HistoryState& state);
[[nodiscard]] std::optional<HistoryRow> selected_row(const HistoryState& state);

// The fetch ended: the list, or the failure's message (written to standard error through
// `log`). The selection moves to the first row after Current when there is one.
void apply_fetched_versions(HistoryState& state, std::optional<std::vector<ItemVersion>> versions,
                            const std::string& failure_message,
                            const std::function<void(std::string_view)>& log);

// Moves by +1 or -1, wrapping both ways; a move hides a revealed password. True when the
// selection changed.
bool move_history_selection(HistoryState& state, int delta);
// A click on a row: another row is selected and a revealed password hidden; the selected row
// keeps everything. True when the selection changed.
bool select_history_row(HistoryState& state, std::size_t row);

// The stored login's previous password at `index`, read again under the vault's lock; none
// when the vault is locked, the item is gone, in the trash or no longer a login, or the index
// is out of range.
[[nodiscard]] std::optional<vault::SecretString> read_previous_password(vault::db::SharedVault* vault,
                                                                        const vault::ItemId& id,
                                                                        std::size_t index);
// Shows or hides the selected previous password; nothing on other rows. True when the state
// changed.
bool toggle_password_reveal(HistoryState& state, vault::db::SharedVault* vault);

// Drops a revealed password (the vault locked, the view closing).
void hide_revealed(HistoryState& state);

}  // namespace kestrava::command::details::history

namespace kestrava::command::details::history {

// The footer of the selected row: restore for a version the user may restore, copy and reveal
// for a previous password, nothing otherwise.
enum class HistoryFooter : std::uint8_t { None, Restore, CopyAndReveal };
[[nodiscard]] HistoryFooter history_footer(const HistoryState& state);

// Whether the body shows the list and card (false: the empty state).
[[nodiscard]] bool history_has_body(const HistoryState& state);

}  // namespace kestrava::command::details::history
