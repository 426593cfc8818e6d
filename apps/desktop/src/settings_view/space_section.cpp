// The spaces section's steps: what the record decides, with the service calls and the globals
// around it. Drawing is in space_section_draw.cpp.
#include "settings_view/space_section.hpp"

#include <QApplication>
#include <cstdio>

#include "account/account_state.hpp"
#include "controls/dialog_field.hpp"
#include "controls/secret_input.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"
#include "settings_view/settings_wiring.hpp"
#include "space_invites/space_invites.hpp"

namespace kestrava::settings_view {

namespace {

using settings::SpaceDialogKind;

// Yields the session's vault only when a session exists, has a vault and that vault is unlocked;
// the other cases give null, so callers need one check. The shared pointer keeps the vault alive
// for work that outlasts the session lookup.
std::shared_ptr<vault::db::SharedVault> session_vault(const globals::Globals& globals) {
    const auto* session = globals.try_get<session::Session>();
    if (session == nullptr || !session->vault || !session->vault->holds_unlocked()) return nullptr;
    return session->vault;
}

// The loaded spaces list as the section's summaries; none while the store loads or failed.
std::optional<std::vector<space::SpaceSummary>> store_summaries(const globals::Globals& globals) {
    // Nothing loaded and nothing there are kept apart: a loaded list with no spaces gives an empty
    // vector, while a missing store or one not holding a list gives nullopt.
    const auto* store = globals.try_get<profile::stores::SpacesStoreGlobal>();
    if (store == nullptr) return std::nullopt;
    const auto* list = std::get_if<std::vector<settings::model::Space>>(&store->store.value);
    if (list == nullptr) return std::nullopt;
    std::vector<space::SpaceSummary> out;
    for (const auto& s : *list) out.push_back({s.id, s.name, s.family, space::role_of_wire(s.role)});
    return out;
}

// Does nothing when the window wiring is absent or its refresh callback was not set, since calling
// an empty std::function would throw.
void refresh_spaces(const globals::Globals& globals) {
    if (const auto* wiring = globals.try_get<SettingsWindowWiring>();
        wiring != nullptr && wiring->refresh_spaces)
        wiring->refresh_spaces();
}

}  // namespace

// Being a QObject child of the window, the view is destroyed with it. The constructor fills the
// table that confirm_dialog() looks up by dialog kind; set_action() can later replace an entry.
SpaceSectionView::SpaceSectionView(globals::Globals& globals, QWidget* window,
                                   settings::SettingsWindow& state, std::function<void()> redraw)
    : QObject(window), globals_(globals), window_(window), state_(state), redraw_(std::move(redraw)) {
    // Leaving takes no password, so the second argument is ignored here.
    actions_[SpaceDialogKind::LeaveSpace] = [this](const space::SpaceActionArgs& args,
                                                   std::optional<vault::SecretString>) { start_leave(args); };
    // One starter serves several kinds. The lambda does not capture the kind because the args
    // carry it: confirm_dialog() finds the entry by args.kind and passes the same args on.
    for (const auto kind : {SpaceDialogKind::ChangeRole, SpaceDialogKind::RemovePerson,
                            SpaceDialogKind::SafetyCode, SpaceDialogKind::RemoveOutside})
        actions_[kind] = [this](const space::SpaceActionArgs& args,
                                std::optional<vault::SecretString> password) {
            start_person_action(args, std::move(password));
        };
    for (const auto kind :
         {SpaceDialogKind::NewGroup, SpaceDialogKind::RenameGroup, SpaceDialogKind::DeleteGroup,
          SpaceDialogKind::RenameSpace, SpaceDialogKind::DeleteSpace})
        actions_[kind] = [this](const space::SpaceActionArgs& args,
                                std::optional<vault::SecretString> password) {
            start_group_or_space_action(args, std::move(password));
        };
}

// The inputs are children of the window rather than of this view, so they can still exist after
// it. Their text is wiped here and their deletion left to the window; the null check covers inputs
// that are already gone.
SpaceSectionView::~SpaceSectionView() {
    for (auto& input : inputs_)
        if (input) clear_dialog_input(input);
}

// Tries both input types that open_dialog() creates; a widget that is neither is left as it is.
void SpaceSectionView::clear_dialog_input(QWidget* input) {
    if (auto* secret = qobject_cast<controls::SecretInput*>(input)) secret->clear();
    if (auto* line = qobject_cast<QLineEdit*>(input)) line->clear();
}

// Wipes the text at once but deletes later, because this can run inside a signal from the same
// input, as when confirming closes the dialog. Hiding keeps the widget off screen until the event
// loop deletes it.
void SpaceSectionView::drop_dialog_input(QWidget* input) {
    clear_dialog_input(input);
    input->hide();
    input->deleteLater();
}

// Empty while the person store is missing or does not hold a loaded person, so callers must accept
// an empty address.
std::string SpaceSectionView::own_email() const {
    if (const auto* person = globals_.try_get<profile::stores::PersonStoreGlobal>())
        if (const auto* p = std::get_if<profile::model::Person>(&person->store.value)) return p->email;
    return {};
}

// Both halves are needed for a service call: without the accounts or an unlocked vault the result
// is nullopt, and callers here then return without starting anything.
std::optional<space_calls::SpaceTarget> SpaceSectionView::space_target() const {
    auto vault = session_vault(globals_);
    auto accounts = globals_.has<account::Accounts>() ? account::current_accounts(globals_) : nullptr;
    if (!vault || !accounts) return std::nullopt;
    return space_calls::SpaceTarget{std::move(accounts), std::move(vault)};
}

// Maps a space id to whether it is a family space. With no unlocked vault the map is empty, which
// select() treats the same as an id that is not listed.
std::map<vault::IdBytes, bool> SpaceSectionView::vault_space_kinds() const {
    // A failed read leaves the kinds unknown: the spaces list's entry then says.
    auto vault = session_vault(globals_);
    return vault ? profile::stores::read_space_kinds(*vault) : std::map<vault::IdBytes, bool>{};
}

// Writes the kind the loaded page reported into the spaces list in place. It sends no store
// notification; reload() redraws this section afterwards.
void SpaceSectionView::learn_space_kind(const vault::IdBytes& id, bool family) {
    auto* store = globals_.try_get<profile::stores::SpacesStoreGlobal>();
    auto* list =
        store != nullptr ? std::get_if<std::vector<settings::model::Space>>(&store->store.value) : nullptr;
    if (list == nullptr) return;
    for (auto& s : *list)
        if (s.id == id) s.family = family;
}

void SpaceSectionView::select(const vault::IdBytes& id) {
    // Three states matter: true or false when the vault knows the kind, and nullopt when it does
    // not, so an unknown kind is never passed on as "not family".
    std::optional<bool> family;
    if (const auto kinds = vault_space_kinds(); kinds.contains(id)) family = kinds.at(id);
    // When select_space() returns false nothing below runs, so the dialog, the Activity tab and
    // the loaded page stay as they were.
    if (!space::select_space(state_, record_, store_summaries(globals_), id, family)) return;
    // A fresh selection starts the Activity tab afresh, filters included.
    if (activity_) activity_->deleteLater();
    // deleteLater() leaves the object alive until the event loop runs, so the pointer is cleared
    // by hand; otherwise code running before then would still find the old tab.
    activity_.clear();
    activity_space_.reset();
    close_dialog();
    // The page arrives asynchronously and redraws when it does. The redraw that follows here shows
    // the new selection without waiting for it.
    reload();
    redraw_();
}

// Loads the shown space's page off the UI path and applies it when the reply comes. Without a
// shown space, or without accounts and an unlocked vault, it returns and leaves the record as it
// stands.
void SpaceSectionView::reload() {
    space::follow_window(state_, record_);
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr) return;
    auto target = space_target();
    if (!target) return;
    // Stays nullopt until the person store has loaded; the load goes ahead without the user's own
    // id.
    std::optional<vault::IdBytes> own;
    if (const auto* person = globals_.try_get<profile::stores::PersonStoreGlobal>()) {
        if (const auto* p = std::get_if<profile::model::Person>(&person->store.value)) own = p->user_id;
    }
    account::run_on_service_runtime(
        this,
        [target = *target, id = shown->id, own, held = pictures_]() {
            return load_space_page(*target.state, *target.vault, id, own, held);
        },
        [this, id = shown->id](account::CallResult<SpaceLoad> loaded) {
            if (!loaded) {
                std::fprintf(stderr, "%s\n", space::space_read_error_line(loaded.error()).c_str());
                space::apply_space_failure(state_, record_, id);
            } else {
                pictures_.merge(loaded->fetched);
                // Must come before apply_loaded_space(), which takes the page by move; the family
                // flag is read while the page is still intact.
                learn_space_kind(id, loaded->page.family);
                space::apply_loaded_space(state_, record_, id, std::move(loaded->page));
                space::drop_step_notices(state_, record_, false);
            }
            redraw_();
        });
}

void SpaceSectionView::follow_window() {
    space::follow_window(state_, record_);
}

void SpaceSectionView::select_tab(space::SpaceTab tab) {
    const auto outcome = space::select_space_tab(state_, record_, tab);
    if (outcome == space::TabOutcome::Ignored) return;
    const auto* shown = space::shown_space(state_, record_);
    // The group name field belongs to a page state that has one. If the tab change ended that
    // state, or no space is shown, the widget has to go too or it would linger over the new tab.
    if (group_input_ && (shown == nullptr || !shown->group_field)) {
        group_input_->deleteLater();
        group_input_.clear();
    }
    // The log loads once per selection, the first time its tab shows.
    if (outcome == space::TabOutcome::ShownLoadActivity && shown != nullptr)
        if (auto* activity = activity_for(*shown)) activity->open_tab();
    redraw_();
}

// The order matters: select() first makes the space current, then select_tab() acts on the current
// space. Swapped, the tab would change on the space being left.
void SpaceSectionView::choose_space_tab(const vault::IdBytes& id, space::SpaceTab tab) {
    close_menu();
    select(id);
    select_tab(tab);
}

void SpaceSectionView::toggle_menu(std::uint8_t menu, const vault::IdBytes& target) {
    settings::toggle_settings_menu(state_, menu, target, {});
    redraw_();
}

// Clears the highlight with the menu, so the next menu does not open with a stale highlighted row.
void SpaceSectionView::close_menu() {
    state_.open_menu.reset();
    state_.menu_highlight.reset();
    redraw_();
}

// Marks the answer as begun, sends it, and settles the invitation list when the reply arrives.
// Nothing happens without accounts and an unlocked vault.
void SpaceSectionView::answer_space_invitation(const vault::IdBytes& invitation, bool accept) {
    auto target = space_target();
    if (!target) return;
    // Name and inviter are copied out now because the pending list can change before the reply. If
    // the invitation is no longer listed, the name stays empty and the inviter nullopt, and the
    // answer is still sent.
    std::string name;
    std::optional<vault::IdBytes> inviter;
    for (const auto& inv : space_invites::pending_space_invitations(globals_))
        if (inv.id == invitation) {
            name = inv.space_name;
            inviter = inv.inviter;
        }
    space::begin_answer(state_, record_, invitation, accept);
    redraw_();
    // The answer ends even when the window is gone: the list is settled and the toast shown.
    space_calls::answer_invitation(
        qApp, *target, invitation, accept, inviter,
        [self = QPointer<SpaceSectionView>(this), &globals = globals_, invitation, accept,
         name](account::CallResult<void> result) {
            const auto outcome =
                space::invitation_answer_outcome(accept, name, result ? nullptr : &result.error());
            // Removes the invitation by id, so a list that changed meanwhile is handled and an
            // entry already gone is no error.
            if (outcome.settled) {
                space_invites::space_invites_mut(globals, [&](space_invites::Invites& invites) {
                    std::erase_if(invites.invitations, [&](const auto& i) { return i.id == invitation; });
                });
            }
            // From here on the view's members are needed. With the view gone, the toast is shown
            // without a parent window and the rest is skipped.
            if (!self) {
                controls::show_toast(QString::fromStdString(outcome.toast), std::nullopt, nullptr);
                return;
            }
            space::finish_answer(self->record_);
            controls::show_toast(QString::fromStdString(outcome.toast), std::nullopt, self->window_);
            if (outcome.refresh_spaces) refresh_spaces(globals);
            self->redraw_();
        });
}

// The menu closes first. The record decides which dialog follows, if any; an empty result opens
// nothing.
void SpaceSectionView::leave_command() {
    close_menu();
    if (auto dialog = space::leave_space_command(state_, record_)) open_dialog(std::move(*dialog));
}

// Replaces the previous dialog's inputs with those the new dialog asks for, in spec order.
// confirm_dialog() relies on that order, since it reads input 0.
void SpaceSectionView::open_dialog(settings::SpaceDialog dialog) {
    for (auto& input : inputs_) delete input.data();
    inputs_.clear();
    const auto* shown = space::shown_space(state_, record_);
    // The specs are built before the dialog is moved into the state on the next step; afterwards
    // the local dialog could no longer be read.
    const auto specs =
        space::space_dialog_inputs(dialog, shown != nullptr ? shown->summary.name : std::string());
    space::open_space_dialog(state_, std::move(dialog));
    for (const auto& spec : specs) {
        QWidget* input = nullptr;
        // A master password lives only in the secret input's wiping buffer.
        if (spec.masked) {
            auto* secret = new controls::SecretInput(window_);
            secret->set_placeholder(QString::fromStdString(spec.placeholder));
            input = secret;
        } else {
            auto* line = new QLineEdit(window_);
            line->setText(QString::fromStdString(spec.text));
            line->setPlaceholderText(QString::fromStdString(spec.placeholder));
            input = line;
        }
        input->hide();
        controls::connect_dialog_input(
            input, [this] { confirm_dialog(); },
            [this] {
                // Runs on edits. The first change after an error clears it and redraws; later ones
                // return here, so ordinary typing costs no redraw.
                if (!state_.dialog.error) return;
                state_.dialog.error.reset();
                state_.dialog.error_input.reset();
                redraw_();
            });
        inputs_.emplace_back(input);
    }
    redraw_();
}

// Drops the inputs even when no dialog is marked open, so leftover widgets never outlast a
// selection change. Closing the state, returning focus to the window and redrawing happen only for
// an open dialog.
void SpaceSectionView::close_dialog() {
    for (auto& input : inputs_)
        if (input) drop_dialog_input(input);
    inputs_.clear();
    if (invite_input_) invite_input_->deleteLater();
    invite_input_.clear();
    if (!state_.dialog.open) return;
    settings::close_settings_dialog(state_.dialog);
    if (window_) window_->setFocus();
    redraw_();
}

// Reads the typed text, lets the record decide the next step, then carries that step out. Enter in
// an input ends up here too.
void SpaceSectionView::confirm_dialog() {
    // Input 0's text: a name, or the master password straight from the secret input's buffer.
    vault::SecretString typed;
    // A dialog without inputs, or whose first input is already destroyed, leaves the typed text
    // empty, and the decision is still made.
    if (QWidget* first = !inputs_.empty() ? inputs_[0].data() : nullptr) {
        if (auto* secret = qobject_cast<controls::SecretInput*>(first)) {
            typed = secret->secret();
        } else if (auto* line = qobject_cast<QLineEdit*>(first)) {
            const QByteArray name = line->text().toUtf8();
            typed = vault::SecretString(std::string_view(name.constData(), std::size_t(name.size())));
        }
    }
    const auto step = space::confirm_open_dialog(state_, record_, typed.view());
    // No step means there is nothing to do for this confirm; the dialog stays unchanged.
    if (!step) return;
    switch (step->kind) {
        case space::ConfirmKind::Close:
            close_dialog();
            break;
        case space::ConfirmKind::NameRequired:
            redraw_();
            break;
        case space::ConfirmKind::Invite: {
            const QByteArray field = invite_input_ ? invite_input_->text().toUtf8() : QByteArray();
            const auto confirm = space::confirm_invite(
                state_, record_, std::string_view(field.constData(), field.size()), own_email());
            // Clearing and sending are separate answers from confirm_invite(), so the field can be
            // emptied without an invitation going out; in that case a redraw shows the result.
            if (confirm.clear_field && invite_input_) invite_input_->clear();
            if (confirm.send) {
                space::SpaceActionArgs args = step->args;
                start_invite(args);
            } else {
                redraw_();
            }
            break;
        }
        case space::ConfirmKind::Start: {
            // The typed text is moved on as a password only if the action asks for one. Otherwise
            // the starter gets nullopt, and a typed name is not mistaken for a password.
            std::optional<vault::SecretString> password;
            if (step->args.with_password) password.emplace(std::move(typed));
            // Checks the function as well as the entry, since set_action() may store an empty one.
            // The dialog is not closed on this path; that is left to the action's outcome.
            if (const auto it = actions_.find(step->args.kind); it != actions_.end() && it->second)
                it->second(step->args, std::move(password));
            break;
        }
    }
}

void SpaceSectionView::leave_blocked_choice(bool invite) {
    // Closing has to come first: close_dialog() also drops the invite input and closes whatever
    // dialog is open, so run afterwards it would take down the new invite dialog.
    close_dialog();
    if (invite) {
        open_invite_dialog();
    } else {
        select_tab(space::SpaceTab::People);
    }
}

void SpaceSectionView::retry_failed_invitations(const std::vector<std::string>& addresses) {
    const auto* shown = space::shown_space(state_, record_);
    // The notice can sit in two places. A shown space with a notice is handled through the record;
    // failing that, the space page's own retry list and notice are cleared. Either way the invite
    // dialog reopens with the given addresses.
    if (shown != nullptr && shown->notice) {
        (void)space::retry_failed_invitations(state_, record_);
    } else if (state_.space_page) {
        state_.space_page->retry.clear();
        state_.space_page->notice.reset();
    }
    open_invite_dialog(addresses);
}

void SpaceSectionView::set_action(settings::SpaceDialogKind kind, ActionStarter starter) {
    actions_[kind] = std::move(starter);
}

// Ends the dialog for one numbered action; a null failure means success. If the dialog no longer
// waits on that action, because it was closed or another began, neither the close nor the toast
// happens, so a late reply cannot shut a newer dialog.
void SpaceSectionView::settle_dialog(std::uint64_t action, const account::CallError* failure) {
    if (!space::dialog_waits_on(state_, record_, action)) return;
    close_dialog();
    if (failure != nullptr)
        controls::show_toast(QString::fromStdString(space::space_action_error_text(*failure)), std::nullopt,
                             window_, controls::ToastMark::Failed);
}

// Takes the space out of the loaded list and then notifies, so observers see the list already
// without it. With no loaded list there is nothing to remove and no notification.
void SpaceSectionView::forget_space(const vault::IdBytes& id) {
    auto* store = globals_.try_get<profile::stores::SpacesStoreGlobal>();
    if (store == nullptr) return;
    auto* list = std::get_if<std::vector<settings::model::Space>>(&store->store.value);
    if (list == nullptr) return;
    space::remove_left_space(*list, id);
    globals_.notify<profile::stores::SpacesStoreGlobal>();
}

// Hands run_space_action() three parts: the call itself, the handling while the page is still
// there, and the handling once it has gone.
void SpaceSectionView::start_leave(const space::SpaceActionArgs& args) {
    // Id and name are copied because the callbacks run after this function, and perhaps the args,
    // are gone.
    const vault::IdBytes left = args.space;
    const std::string name = args.name;
    run_space_action<void>(
        {.space = left},
        [left](QObject* context, space_calls::SpaceTarget target, space_calls::SpaceDone<void> done) {
            space_calls::leave_space(context, std::move(target), left,
                                     [done = std::move(done)](account::CallResult<void> r) {
                                         done(space::leave_outcome(std::move(r)));
                                     });
        },
        [this, left, name](account::CallResult<void> result) {
            // On failure the error goes into the dialog and the inputs stay, so the user can try
            // again; the space remains in the list.
            if (!result) {
                space::show_space_action_error(state_.dialog, result.error());
                return;
            }
            for (auto& input : inputs_)
                if (input) input->deleteLater();
            inputs_.clear();
            // The name was captured before the call, so the toast text does not depend on the
            // space still being in the list.
            const std::string toast = space::show_leave_result(state_, record_, name);
            forget_space(left);
            redraw_();
            controls::show_toast(QString::fromStdString(toast), std::nullopt, window_);
        },
        // The page went first (the list reloaded without the space): the rest still happens.
        [this, left, name](bool left_it) {
            // False means the space was not left, so the list is kept and no toast claims
            // otherwise.
            if (!left_it) return;
            forget_space(left);
            controls::show_toast(QString::fromStdString(i18n::tr("spaceWindow.left", {{"space", name}})),
                                 std::nullopt, window_);
        });
}

}  // namespace kestrava::settings_view
