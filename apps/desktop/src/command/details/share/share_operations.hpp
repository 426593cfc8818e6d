// The share sheet's operations on the details pane: opening and closing, the field's events and
// suggestions, sending, the requests and how their outcomes land (in the same opening of the
// sheet, else as toasts), the level menus with their choices, resends and cancels, and the
// keyboard's steps through the sheet. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command/details/details_pane.hpp"

namespace kestrava::command::details::share {

// The share button and item_share::Share: opens or closes the sheet; only an item the user
// manages opens it. A spare key of the user's own opens or closes its keep pane instead.
void toggle_share_sheet(DetailsPane& pane, DetailsServices& services);
// Drops the sheet with its state; the focus goes back to the pane.
void close_share_sheet(DetailsPane& pane, DetailsServices& services);

// The field's suggestions; none while closed, a pick waits, a menu is open or no access view is
// loaded.
[[nodiscard]] std::vector<ShareSuggestion> share_suggestions(const DetailsPane& pane);

void share_field_edited(DetailsPane& pane, DetailsServices& services, std::string_view text);
void share_field_enter(DetailsPane& pane, DetailsServices& services);
void pick_share_suggestion(DetailsPane& pane, DetailsServices& services, std::size_t index);
void hover_share_suggestion(DetailsPane& pane, DetailsServices& services, std::size_t index);
// Sends what the field holds: a group or everyone in the space (picked, named exactly or by a
// suggestion's label) as GrantGroup, an e-mail as InviteEmail. Without an open vault nothing is
// sent or shown as shared: the sheet says that something went wrong.
void submit_share_field(DetailsPane& pane, DetailsServices& services);

// One request per pane; dropped while the sheet is closed or a request runs.
void start_share_action(DetailsPane& pane, DetailsServices& services, const ShareAction& action,
                        bool from_field);
// The text of a failed share request or invitation step: as `sharing_error_text`, except that a
// refusal no second try can change says so without "Try again": "not_found" is the typed
// address without an account (`typed_address`) or what was acted on gone, "forbidden" is not
// the user's to do.
[[nodiscard]] std::string share_failure_text(const account::CallError& error, bool typed_address);
// A failure's text as a toast, with the alert mark.
void show_share_failure(DetailsServices& services, const std::string& text);

// Applies a request's end; an outcome of an earlier opening only shows its message as a toast.
void apply_share_outcome(DetailsPane& pane, DetailsServices& services, ShareOutcome outcome,
                         const std::string& invited_email, std::uint64_t opening, bool from_field);

// The spare-key state's invitations of the item; a changed list replaces the sheet's, clears
// its selection and closes an open invitation menu.
void reload_pending_invitations(DetailsPane& pane, DetailsServices& services);

// Rows of the sheet: access rows, then invitations.
[[nodiscard]] std::size_t sheet_row_count(const DetailsPane& pane);
// Hovering a row while no menu is open selects it.
void hover_share_row(DetailsPane& pane, DetailsServices& services, std::size_t row);
// Up and down: the suggestions while shown, else the field and the rows in a ring.
void move_share_selection(DetailsPane& pane, DetailsServices& services, int step);

// --- level menus

// The options of a kind, in order.
[[nodiscard]] std::vector<std::uint8_t> level_options(std::uint8_t kind);
// The highest enabled level: "edit" for an outside person's row, else "manage".
[[nodiscard]] std::uint8_t level_ceiling(const DetailsPane& pane, std::uint8_t kind, std::size_t row);
// The checked option; none for invitations and missing rows.
[[nodiscard]] std::optional<std::uint8_t> level_menu_current(const DetailsPane& pane, std::uint8_t kind,
                                                             std::size_t row);

void open_share_level_menu(DetailsPane& pane, DetailsServices& services, std::uint8_t kind, std::size_t row);
// The menu closes and the field takes the focus.
void close_share_level_menu(DetailsPane& pane, DetailsServices& services);
void move_level_highlight(DetailsPane& pane, DetailsServices& services, int step);
void highlight_level_option(DetailsPane& pane, DetailsServices& services, std::size_t position);
void choose_level_option(DetailsPane& pane, DetailsServices& services, std::uint8_t kind, std::size_t row,
                         std::uint8_t option);
// Confirm on the open menu: the highlighted option.
void choose_highlighted_option(DetailsPane& pane, DetailsServices& services);

// The sheet's own keys; false for keys it leaves to the pane (Escape among them, whose order of
// layers is the pane's).
bool handle_share_key(DetailsPane& pane, DetailsServices& services, DetailsKey key);

}  // namespace kestrava::command::details::share
