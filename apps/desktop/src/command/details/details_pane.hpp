// The details pane as a plain record and the operations its keys, buttons and rows start:
// copying, revealing, opening a site, removing a field or trashing the item after a
// confirmation, archiving, the actions popup and the links of the notices. Everything that
// changes panes goes to the window as a DetailsEvent. Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command/actions/menus.hpp"
#include "command/details/details_state.hpp"
#include "command/details/keep/keep_state.hpp"
#include "command/details/share/share_sheet.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::command::details {

enum class DetailsEventKind : std::uint8_t {
    GoBack = 0,
    Copied = 1,
    TogglePin = 2,
    Edit = 3,
    EditField = 4,
    KeepCopy = 5,
    Move = 6,
    History = 7,
    Trashed = 8,
    FieldRemoved = 9,
    DeleteForever = 10,
    SearchTag = 11,
    OpenSite = 12,
};

struct DetailsEvent {
    DetailsEventKind kind = DetailsEventKind::GoBack;
    std::string text{};                   // Copied: the toast; SearchTag: the tag
    std::optional<std::string> detail{};  // Copied: the clearing notice
    FieldRef field{};                     // EditField
    vault::ItemId item{};                 // KeepCopy, DeleteForever
    std::optional<vault::Url> url{};      // OpenSite
    vault::SecretString href{};           // OpenSite: the text that parsed
};

// Field -> the clear text shown for it; each text is zeroed when its entry goes.
using RevealedValues = std::map<FieldRef, vault::SecretString>;
void clear_revealed_values(RevealedValues& values);

// The one-time code now and the seconds left of its period.
struct CurrentCode {
    vault::SecretString code{};
    std::uint32_t seconds_left = 0;
    std::uint32_t period = 30;
};
[[nodiscard]] std::optional<CurrentCode> current_code(vault::db::SharedVault& vault,
                                                      const vault::ItemId& item, std::int64_t now_ms);
// "123 456": halves of a code longer than five characters.
[[nodiscard]] vault::SecretString split_code_for_display(std::string_view code);

// How a request of the keep dialogs failed: its sentence, and whether the master password was
// wrong (shown under the password field rather than in the dialog).
struct KeepFailure {
    std::string text{};
    bool wrong_password = false;
};
using KeepResult = std::expected<void, KeepFailure>;
// Called once with the request's end, on the main thread, only while the pane exists.
using KeepDone = std::function<void(KeepResult)>;

// Operations of other areas that the pane starts; each does nothing when unbound.
struct DetailsOperations {
    std::function<void(const vault::ItemId&)> toggle_favorite;
    std::function<void(const vault::ItemId&)> restore_item;
    // The keep dialogs' requests for the shown item. Each takes its own copy of the password,
    // which it wipes when done.
    std::function<void(vault::SecretString password, KeepDone done)> make_new_recovery_code;
    std::function<void(KeepDone done)> leave_item;
    // With a password, a new recovery code is made once the keeper is gone.
    std::function<void(const KeeperToRemove& keeper, std::optional<vault::SecretString> password,
                       KeepDone done)>
        remove_keeper;
};

// What the pane needs of the window and the application, bound by the window; tests fill
// doubles.
struct DetailsServices {
    vault::db::SharedVault* vault = nullptr;
    std::function<void(const DetailsEvent&)> send_event;
    std::function<void()> redraw;
    std::function<void()> notify_vault_changed;
    std::function<void()> request_sync;
    std::function<void(vault::SecretString text, bool secret)> copy_to_clipboard;
    std::function<bool()> clearing_on;  // unbound: clearing is on
    std::function<void(const vault::ItemId&)> mark_used;
    std::function<void(const std::string& text)> show_toast;
    // A failure's toast, which wears the alert mark; unbound: `show_toast`.
    std::function<void(const std::string& text)> show_failure_toast;
    // Runs `done` once, 2 s from now; a new start cancels the earlier one.
    std::function<void(std::function<void()> done)> start_marker_timer;
    std::function<std::int64_t()> now = [] { return vault::current_time_millis(); };
    // The context and reuse counts of a rebuild.
    std::function<DetailsContext()> context;
    std::function<const vault::ReuseIndex*()> reuse;
    std::string region = "US";
    DetailsOperations operations;
    share::ShareServices share;
    keep::KeepServices keep;
};

// DialogInput: the keep dialogs' password field; KeepInput and KeepMenu: the keep pane's e-mail
// field and a keeper row's menu; ShareInput and ShareMenu: the share sheet's field and its open
// level menu.
enum class DetailsFocus : std::uint8_t {
    Pane,
    Menu,
    DialogInput,
    KeepInput,
    ShareInput,
    ShareMenu,
    KeepMenu
};

struct DetailsPane {
    vault::ItemId item_id{};
    std::optional<ReceivedFrom> received_from{};
    DetailsContext context;
    DetailsState state;
    bool pinned = false;

    std::size_t selected_row = 0;
    std::optional<std::size_t> hovered_row{};
    RevealedValues revealed;
    std::optional<FieldRef> last_copied{};
    std::optional<FieldRef> pending_removal{};
    bool confirm_trash = false;
    bool actions_open = false;
    std::optional<std::size_t> menu_highlight{};
    std::optional<share::ShareSheet> share_sheet{};
    // Who reaches the item, from its last loaded access list; it outlives the sheet.
    std::optional<share::AccessView> access_view{};
    share::ShareTargets share_targets{};
    // The sheet's load of the access view finished.
    bool access_loaded = false;
    // The details' own load, made when they opened, failed.
    bool access_failed = false;
    // Loads of the access list whose answer has not come yet.
    std::uint32_t access_loads = 0;
    // The share field's text, which the view's input mirrors.
    std::string share_field{};
    // Every opening of the share sheet or the keep pane takes the next number.
    std::uint64_t openings = 0;
    std::optional<keep::KeepPane> keep_pane{};
    // The keep pane's e-mail field's text, which the view's input mirrors.
    std::string keep_field{};
    std::optional<SheetDialog> sheet_dialog{};
    DetailsFocus focus = DetailsFocus::Pane;
    // The body child the view should scroll into sight (0: the top), set by a step.
    std::optional<std::size_t> scroll_to_child{};

    DetailsPane() = default;
    DetailsPane(const DetailsPane&) = delete;
    DetailsPane& operator=(const DetailsPane&) = delete;
    ~DetailsPane() {
        clear_revealed_values(revealed);
        wipe_details_state(state);
    }
};

// The actions the popup and its keys offer: the item's list without the favourite.
[[nodiscard]] std::vector<actions::ItemAction> details_popup_actions(const DetailsPane& pane);

// Operations.
void copy_detail_field(DetailsPane& pane, DetailsServices& services, FieldRef field);
void copy_main_field(DetailsPane& pane, DetailsServices& services);
void activate_selected_field(DetailsPane& pane, DetailsServices& services);
void toggle_reveal(DetailsPane& pane, DetailsServices& services);
void open_site(DetailsPane& pane, DetailsServices& services, FieldRef field);
void commit_pending_change(DetailsPane& pane, DetailsServices& services);
void cancel_pending_change(DetailsPane& pane, DetailsServices& services);
void trash_item(DetailsPane& pane, DetailsServices& services);
void close_trash_confirmation(DetailsPane& pane, DetailsServices& services);
void toggle_archived(DetailsPane& pane, DetailsServices& services);
void run_details_action(DetailsPane& pane, DetailsServices& services, actions::ItemAction code);
void toggle_details_actions(DetailsPane& pane, DetailsServices& services, bool highlight_first);
void close_details_actions(DetailsPane& pane, DetailsServices& services);
void move_actions_highlight(DetailsPane& pane, DetailsServices& services, int delta);
void run_highlighted_action(DetailsPane& pane, DetailsServices& services);
void run_notice_action(DetailsPane& pane, DetailsServices& services, std::int64_t target);
void select_row(DetailsPane& pane, DetailsServices& services, std::size_t row);
void click_tag(DetailsPane& pane, DetailsServices& services, std::size_t tag);

// Keys of the pane's root and of its popup.
enum class DetailsKey : std::uint8_t {
    CopySelected,
    CopyField,
    ToggleReveal,
    GoBack,
    Fill,
    OpenActions,
    Edit,
    ToggleFavorite,
    TogglePin,
    Share,
    SelectPrevious,
    SelectNext,
    Dismiss,
    Delete,
    ToggleArchive,
    PickLevel,
};
// The action name a key binding gives ("item_details::CopySelected"); none for others.
[[nodiscard]] std::optional<DetailsKey> details_key_of(std::string_view action_name);
// False when the key is left to the window's next handler.
bool handle_details_key(DetailsPane& pane, DetailsServices& services, DetailsKey key);
// The popup's own keys while it has the focus; false for keys it leaves to the root.
bool handle_details_menu_key(DetailsPane& pane, DetailsServices& services, DetailsKey key);

void step_row_selection(DetailsPane& pane, DetailsServices& services, int step);
void dismiss_in_details(DetailsPane& pane, DetailsServices& services);
bool delete_in_details(DetailsPane& pane, DetailsServices& services);
bool archive_in_details(DetailsPane& pane, DetailsServices& services);

// Rebuilds the state in place, keeping the selected field and the revealed values whose field
// still shows the same text. False (nothing changed) when locked or unreadable.
bool reload_details(DetailsPane& pane, DetailsServices& services);
// Whether a publication of the vault (what it wrote since the last one) may have changed what
// the pane shows of `item`: its rows, or its rows' access. A publication that lists nothing
// (too much was written) names every item.
[[nodiscard]] bool publication_names(const vault::db::VaultChanges& changes, const vault::ItemId& item);
// Reads the item again when the publication names it; false when nothing was read.
bool follow_publication(DetailsPane& pane, DetailsServices& services, const vault::db::VaultChanges& changes);

// The texts of the two confirmations.
struct ConfirmationTexts {
    std::string title{};
    std::string description{};
    std::string confirm{};
    std::string cancel{};
};
[[nodiscard]] ConfirmationTexts trash_confirmation_texts(const DetailsPane& pane);
[[nodiscard]] ConfirmationTexts remove_field_confirmation_texts(const DetailsPane& pane);

// The bottom bar's buttons for the selected row.
struct BottomBar {
    std::optional<std::string> copy{};       // "Open and fill" or the copy label
    std::optional<std::string> copy_site{};  // the website row's copy label
    std::optional<std::string> reveal{};     // "Reveal" / "Hide"
    bool actions = false;
};
[[nodiscard]] BottomBar bottom_bar(const DetailsPane& pane);

}  // namespace kestrava::command::details
