// The command window's home notices: what the lists read of the sync state, the space
// invitations and the spare-key state, and the notices' widgets with their handlers.
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

#include "account/account_state.hpp"
#include "backup/keeper_state.hpp"
#include "command/home_notices.hpp"
#include "command/notice_bars.hpp"
#include "command/received_notice.hpp"
#include "command/selection.hpp"
#include "command/vault_snapshot.hpp"
#include "command_view/command_window.hpp"
#include "command_view/home_notices_view.hpp"
#include "command_view/result_view.hpp"
#include "command_view/window_hooks.hpp"
#include "controls/toast.hpp"
#include "design/qt_text.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "keepers/keeping_answers.hpp"
#include "session/session.hpp"
#include "settings/settings_globals.hpp"
#include "shell/shell_state.hpp"
#include "signin/recovery_clock.hpp"
#include "space_invites/space_invites.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {

namespace {

command::NoticeSources notice_sources_of(const globals::Globals& globals) {
    command::NoticeSources sources;
    if (globals.try_get<syncing::Syncing>() != nullptr) {
        const auto view = syncing::syncing_snapshot(globals);
        sources.device_revoked = view.status == syncing::SyncStatus::Revoked;
        sources.signed_in_again = view.signed_in_again;
        // Only a failed run sends the file to be read: a keyring that does not answer fails
        // the run too, but leaves the file as it was. A sealed key of a file that reads but no
        // longer opens was found by the run itself.
        if (view.status == syncing::SyncStatus::Failed) {
            if (const auto* accounts = globals.try_get<account::Accounts>(); accounts && accounts->state)
                sources.device_file_unreadable =
                    !account::read_device_secrets(accounts->state->device_secrets) ||
                    accounts->state->device_file_damaged.load();
        }
        sources.unsent = view.unsent;
        sources.untaken = view.untaken;
        sources.waiting_on_trust = view.waiting_on_trust;
        if (view.recovery) sources.recovery_available_at = view.recovery->available_at;
    }
    const auto invites = space_invites::pending_space_invitations(globals);
    if (!invites.empty())
        sources.space_invite = command::FirstSpaceInvite{invites[0].inviter_email, invites[0].space_name};
    sources.backup = globals.try_get<backup::State>();
    sources.service_actions = !syncing::computer_signed_out(globals);
    sources.settings_reset = globals.has<settings::SettingsReset>();
    return sources;
}

// The details pane's two operations for the received-item notice, through the window.
struct WindowReceivedActions : command::ReceivedItemActions {
    std::function<void(std::size_t)> open;
    std::function<void(const vault::ItemId&)> remember;
    void open_entry_details(std::size_t entry_index) override { open(entry_index); }
    void remember_received_item(const vault::ItemId& item) override { remember(item); }
};

}  // namespace

std::vector<command::HomeNoticeRow> GlobalsOutside::home_notice_rows(
    const command::CommandState& state) const {
    return command::build_home_notices(state, notice_sources_of(globals_));
}

std::optional<command::SpareKeySummary> GlobalsOutside::spare_key_summary(
    const command::CommandState& state) const {
    return command::build_spare_keys_notice(state, notice_sources_of(globals_));
}

void CommandWindow::set_spare_key_operations(std::unique_ptr<command::SpareKeyOperations> operations) {
    spare_ops_ = operations ? std::move(operations) : std::make_unique<command::SpareKeyOperations>();
}

void CommandWindow::make_notices() {
    QPointer<CommandWindow> self(this);
    recovery_view_ = std::make_shared<command_view::RecoveryBannerView>();
    recovery_view_->notify = [self] {
        if (self) self->redraw();
    };
    recovery_view_->show_toast = [self](const std::string& text) {
        if (self) (void)controls::show_toast(design::q(text), std::nullopt, self->window());
    };
    recovery_view_->refresh_selection = [self] {
        if (self && !self->state_.locked) (void)command::refresh_notices(self->state_.list, *self->outside_);
    };
    keeping_view_ = std::make_shared<command::KeepingNoticeView>();
    keeping_view_->state = &state_.list;
    keeping_view_->notify = recovery_view_->notify;
    keeping_view_->show_toast = recovery_view_->show_toast;
    keeping_view_->start = [&globals = globals_](bool agree, const vault::IdBytes& person,
                                                 std::function<void(command::KeepingOutcome)> done) {
        keepers::answer_keeping_requests(
            globals, agree ? keepers::KeepingAnswer::Agree : keepers::KeepingAnswer::Decline, person,
            std::move(done));
    };

    spare_ops_ = spare_key_operations();

    HomeNoticeHandlers handlers;
    handlers.open_received = [this](const vault::ItemId& item) { open_received(item); };
    handlers.dismiss_received = [this](const vault::ItemId& item) { remember_received(item); };
    handlers.cancel_recovery = [this] { command_view::cancel_recovery_clicked(recovery_view_, globals_); };
    handlers.keeping = [this](bool agree, const command::HomeNoticeRow& row) {
        command::keeping_notice_clicked(keeping_view_, agree, row);
    };
    handlers.see_invite = [this] {
        state_.popup = command::kNoPopup;
        if (const auto* hooks = globals_.try_get<shell::ShellHooks>();
            hooks != nullptr && hooks->open_settings_page)
            hooks->open_settings_page("spaces", window());
        redraw();
    };
    handlers.spare_keys_action = [this] {
        const bool was_open = state_.list.spare_keys_input_open;
        spare_ops_->notice_action(state_.list);
        if (!was_open && state_.list.spare_keys_input_open) state_.popup = command::kNoPopup;
        redraw();
    };
    notices_ = new HomeNoticesView(std::move(handlers), list_->viewport());
    list_->set_accessible_header(notices_);

    SpareKeysMenuHandlers menu;
    menu.away = [this] {
        command::spare_keys_away_pressed(state_.list);
        redraw();
        setFocus();
    };
    menu.choose = [this](std::uint8_t kind) {
        if (command::choose_spare_key(state_.list, kind)) redraw();
    };
    menu.email_edited = [this](const std::string& text) {
        if (command::spare_keys_email_edited(state_.list, text)) redraw();
    };
    menu.invite = [this] {
        if (command::spare_keys_invite_pressed(state_.list, *spare_ops_)) redraw();
    };
    spare_menu_ = new SpareKeysMenuView(std::move(menu), this);
}

void CommandWindow::draw_notices(bool home) {
    const bool english = i18n::ui_in_english();
    HomeNoticesLook look{.recovery_line = {},
                         .cancel_label = command_view::recovery_cancel_label(*recovery_view_),
                         .translucent = translucent_};
    if (const auto first = command::first_card_notice(state_.list.notices);
        first && state_.list.notices[*first].kind == command::kNoticeRecovery)
        look.recovery_line = command::recovery_banner_line(state_.list.notices[*first].texts.at(0),
                                                           signin::system_wall_clock(), english);
    notices_->show_state(state_.list, look);
    // Whether they show is the record's own, not their parents': asked while the list is hidden
    // (a locked window, one not shown yet) the notices would stay hidden once it shows again.
    notices_->setVisible(home && !notices_->isHidden());
    if (notices_->isVisible() &&
        std::ranges::any_of(state_.list.notices, [](const command::HomeNoticeRow& n) {
            return n.kind == command::kNoticeSettingsReset;
        }))
        settings::settings_reset_seen(globals_);
    const int width = list_->viewport()->width() - int(1.5 * design::kRem);
    state_.list.list_scroll.notices_height = notices_->isHidden() ? 0 : notices_->height_for(width);
    spare_menu_->show_state(state_.list);
    spare_menu_->setVisible(home && state_.list.spare_keys_input_open);
}

// The notices measured again at the width the list's viewport has now: a list first shown
// after they were drawn (a window that opened on its lock screen) had no width of its own then,
// and a narrow guess wraps every word onto a line of its own.
void CommandWindow::measure_notices() {
    if (notices_ == nullptr || notices_->isHidden() || !list_->isVisible()) return;
    const int width = list_->viewport()->width() - int(1.5 * design::kRem);
    const double height = notices_->height_for(width);
    if (height == state_.list.list_scroll.notices_height) return;
    state_.list.list_scroll.notices_height = height;
    const double offset = state_.list.list_scroll.offset;
    model_.reload();
    list_->set_scroll_offset(offset);
}

void CommandWindow::place_notices() {
    if (notices_ == nullptr) return;
    const int side = int(0.75 * design::kRem);
    notices_->setGeometry(side, int(5 * design::kRem) - list_->verticalScrollBar()->value(),
                          list_->viewport()->width() - 2 * side, int(state_.list.list_scroll.notices_height));
}

void CommandWindow::notices_source_changed() {
    if (state_.locked) return;
    if (command::refresh_notices(state_.list, *outside_)) redraw();
    take_spare_key_to_open();
}

void CommandWindow::open_received(const vault::ItemId& item) {
    WindowReceivedActions actions;
    // Opening the details notes the item as seen.
    actions.open = [this](std::size_t entry) {
        if (const auto* hooks = globals_.try_get<CommandHooks>(); hooks != nullptr && hooks->open_details)
            hooks->open_details(state_, entry, window());
    };
    actions.remember = [this](const vault::ItemId& id) { remember_received(id); };
    command::open_received_item(state_.list, item, actions);
    redraw();
}

void CommandWindow::remember_received(const vault::ItemId& item) {
    // Only an item the window announces is noted; its notice goes even while the vault is locked.
    const auto of_item = [&](const command::ItemReceived& n) { return n.item_id == item; };
    if (std::erase_if(state_.list.received_notices, of_item) == 0) return;
    const auto* s = globals_.try_get<session::Session>();
    if (s != nullptr && s->vault != nullptr) {
        auto saved = s->vault->with_unlocked(
            [&](vault::db::OpenVault& v) { return command::remember_received_item(v, item); });
        if (!saved && saved.error().kind() != vault::VaultError::Locked) {
            const std::string message = saved.error().message();
            std::fprintf(stderr, "kestrava: could not remember a received item: %s\n", message.c_str());
        }
    }
    notices_source_changed();
    redraw();
}

}  // namespace kestrava::command_view
