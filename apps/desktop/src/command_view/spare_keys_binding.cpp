// The command window's spare-key operations: the card's two actions and the panel's
// submission wired to the account layer, and showing a spare key with its keep pane.
#include <QPointer>

#include "backup/spare_keys.hpp"
#include "command/spare_keys/keep_pane_open.hpp"
#include "command/spare_keys/spare_keys_panel.hpp"
#include "command_view/command_window.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/window_hooks.hpp"
#include "controls/toast.hpp"
#include "design/qt_text.hpp"
#include "globals/app_globals.hpp"
#include "keepers/keeper_invitations.hpp"
#include "shell/shell_state.hpp"
#include "usage/track_event.hpp"

namespace kestrava::command_view {

std::unique_ptr<command::SpareKeyOperations> CommandWindow::spare_key_operations() {
    // Callbacks that test this pointer do nothing once the window has been deleted, so they can be
    // called late.
    QPointer<CommandWindow> self(this);
    command::spare_keys::SpareKeysPanelServices s;
    s.own_spare_key = [&globals = globals_](std::uint8_t kind) -> std::optional<vault::ItemId> {
        const auto* state = globals.try_get<backup::State>();
        if (state == nullptr) return std::nullopt;
        const auto entry = backup::spare_key_entry(*state, kind);
        if (!entry) return std::nullopt;
        return entry->item;
    };
    s.own_email = [&globals = globals_]() -> std::optional<std::string> {
        const auto open = keepers::vault_and_accounts(globals);
        if (!open) return std::nullopt;
        // The address is returned as a copy, so nothing refers to the open vault after the call. A
        // vault that cannot be read gives no address, just like a missing one.
        auto email = open->vault->with_unlocked(
            [](vault::db::OpenVault& v) -> vault::db::VaultResult<std::string> { return v.account.email; });
        if (!email) return std::nullopt;
        return *email;
    };
    s.check_email = [](std::string_view typed, std::string_view own) {
        return keepers::check_keeper_email(typed, own);
    };
    s.start_invitation = [this](const vault::ItemId& item, std::string email, std::shared_ptr<bool> dropped,
                                std::function<void(command::spare_keys::InvitationResult)> done) {
        keepers::start_keeper_invitation(
            globals_, this, item, std::move(email),
            [](std::string_view event) { usage::track_named_event(event); }, std::move(done),
            std::move(dropped));
    };
    s.open_keep_pane = [self](const vault::ItemId& item) {
        if (self) self->open_spare_key_keep_pane(item);
    };
    s.open_account_settings = [self] {
        if (!self) return;
        // The popup is closed whether or not a settings hook is registered, and the redraw at the
        // end shows that.
        self->state_.popup = command::kNoPopup;
        if (const auto* hooks = self->globals_.try_get<shell::ShellHooks>();
            hooks != nullptr && hooks->open_settings_page)
            hooks->open_settings_page("account", self->window());
        self->redraw();
    };
    // Each closure of the host tests the window again, because the check at the top only holds for
    // the moment of the call. With the window gone, busy reads as false and the other closures do
    // nothing.
    s.resend = [self](const std::vector<std::uint8_t>& kinds) {
        if (!self) return;
        keepers::NoticeHost host;
        host.busy = [self] { return self && self->state_.list.spare_key_busy; };
        host.set_busy = [self](bool busy) {
            if (self) self->state_.list.spare_key_busy = busy;
        };
        host.refresh = [self] {
            if (self) self->redraw();
        };
        host.show_toast = [self](const std::string& text) {
            if (self) (void)controls::show_toast(design::q(text), std::nullopt, self->window());
        };
        keepers::resend_notice_invitations(self->globals_, self, kinds, std::move(host));
    };
    s.show_toast = [self](const std::string& text) {
        if (self) (void)controls::show_toast(design::q(text), std::nullopt, self->window());
    };
    s.refresh = [self] {
        if (self) self->redraw();
    };
    s.focus_search = [self] {
        if (self) self->bar_->field()->setFocus();
    };
    return std::make_unique<command::spare_keys::SpareKeysPanel>(state_.list, std::move(s));
}

// An item without an entry for the keep pane changes nothing. Otherwise views in the way are
// dropped first, and only then are the panes searched for a Details pane, so the search sees them
// as they stand after that step.
void CommandWindow::open_spare_key_keep_pane(const vault::ItemId& item) {
    const auto entry = command::spare_keys::keep_pane_entry(state_, item);
    if (!entry) return;
    drop_views(command::spare_keys::make_way_for_keep_pane(state_));
    const auto* hooks = globals_.try_get<CommandHooks>();
    const auto details = std::ranges::find_if(
        state_.panes, [](const command::Pane& p) { return p.kind == command::PaneKind::Details; });
    // The order of the tests matters: the pane is dereferenced only after it is known to exist,
    // and the hook is called only after it is known to be set. Details already showing this item
    // are kept; if they show another item, or there are none, the hook opens them for the entry
    // found above.
    const bool shown = details != state_.panes.end() && hooks != nullptr && hooks->shown_item &&
                       hooks->shown_item(pane_view(details->view)) == item;
    if (!shown && hooks != nullptr && hooks->open_details) hooks->open_details(state_, *entry, window());
    // The keep pane itself, once the details have one; until then the item's details are shown.
    if (hooks != nullptr && hooks->open_keep_pane) hooks->open_keep_pane(top_pane_view());
    redraw();
}

// A locked window leaves the request in place for a later call. The id is copied out because the
// reset destroys the stored value, and the reset comes before the opening, so code that runs
// during it finds no request waiting. A request whose item has no entry is used up as well.
void CommandWindow::take_spare_key_to_open() {
    auto* spare = globals_.try_get<backup::State>();
    if (state_.locked || spare == nullptr || !spare->spare_key_to_open) return;
    const vault::ItemId item = *spare->spare_key_to_open;
    spare->spare_key_to_open.reset();
    open_spare_key_keep_pane(item);
}

}  // namespace kestrava::command_view
