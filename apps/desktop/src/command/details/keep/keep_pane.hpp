// The keep pane's operations on the details pane of one of the account's own spare keys:
// opening and closing it, the e-mail field and the invitation it sends, resends and cancels of
// waiting invitations, the keeper rows' menus (Remove opens the keep dialog), the check that
// keeps a hovered row or an open menu from passing to another person when the rows change, the
// keys that step through it, and what it shows. Main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/details/details_pane.hpp"

namespace kestrava::command::details::keep {

// The item's rows now; empty without the service.
[[nodiscard]] std::vector<KeeperRow> keeper_rows(const DetailsPane& pane, DetailsServices& services);

// Only for the account's own spare key, outside the trash, with no dialog shown and the pane
// closed: a new opening, the holders fetched again, the field emptied and focused.
void open_keep_pane(DetailsPane& pane, DetailsServices& services);
// The focus goes back to the pane.
void close_keep_pane(DetailsPane& pane, DetailsServices& services);

void keep_field_edited(DetailsPane& pane, DetailsServices& services, std::string_view text);
// Enter: sends, or opens the active row's menu.
void keep_field_enter(DetailsPane& pane, DetailsServices& services);
void submit_keep_invite(DetailsPane& pane, DetailsServices& services);
void resend_from_keep_pane(DetailsPane& pane, DetailsServices& services,
                           const sync::CheckedInvitation& invitation);
void cancel_from_keep_pane(DetailsPane& pane, DetailsServices& services,
                           const sync::CheckedInvitation& invitation);

// After a change of the spare-key state: the rows' identities again; an active row or an open
// menu whose position now holds someone else goes, and the field takes the focus.
void check_keep_rows(DetailsPane& pane, DetailsServices& services);

void hover_keeper_row(DetailsPane& pane, DetailsServices& services, std::size_t row);
void open_keeper_menu(DetailsPane& pane, DetailsServices& services, std::size_t row);
void choose_keeper_option(DetailsPane& pane, DetailsServices& services, std::size_t row, std::size_t entry);
void close_keeper_menu(DetailsPane& pane, DetailsServices& services);
void highlight_keeper_option(DetailsPane& pane, DetailsServices& services, std::size_t entry);
// Up and down: nothing with a menu open; else the field and the rows in a ring.
void move_keeper_selection(DetailsPane& pane, DetailsServices& services, int step);

// The pane's own keys; false for those it leaves to the details (Escape among them).
bool handle_keep_key(DetailsPane& pane, DetailsServices& services, DetailsKey key);

// What the open pane shows.
struct KeeperRowLook {
    std::string id{};  // "keep-" and the e-mail as stored
    std::string avatar{};
    std::optional<std::string> name{};  // none: the e-mail alone
    std::string email{};
    std::string status{};
    bool active = false;
    int height = 40;  // 48 with a name
};
struct KeepOptionLook {
    std::string id{};  // "keep-option0", "keep-option1"
    std::string label{};
    bool danger = false;
    bool checked = false;
    bool highlighted = false;
};
struct KeepPaneLook {
    std::string placeholder{};
    std::string invite_tooltip{};
    bool sending = false;
    bool busy = false;
    bool field_error = false;  // a message is shown
    std::optional<std::string> message{};
    std::vector<KeeperRowLook> rows{};
    std::string hint{};
    std::optional<std::size_t> menu_row{};
    std::vector<KeepOptionLook> options{};
};
[[nodiscard]] std::optional<KeepPaneLook> keep_pane_look(const DetailsPane& pane, DetailsServices& services);

}  // namespace kestrava::command::details::keep
