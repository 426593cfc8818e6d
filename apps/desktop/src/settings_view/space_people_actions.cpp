// The spaces section's People actions: the invite dialog (its input, chips and the sending,
// one invitation after the other on one "kestrava-api" task), the four people dialogs' works,
// and the rows' own actions (giving access, cancelling and resending an invitation, the menus).
// Every outcome is applied on the main thread while the window lives and its space is shown.
#include <QLineEdit>
#include <QPointer>
#include <algorithm>

#include "account/account_state.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "settings_view/settings_wiring.hpp"
#include "settings_view/space_section.hpp"

namespace kestrava::settings_view {

namespace {

using settings::SpaceDialogKind;

std::string people_utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

// --- the invite dialog

void SpaceSectionView::open_invite_dialog(const std::vector<std::string>& addresses) {
    // Leftover inputs of other dialogs go first. They are deleted at once, so none of them is
    // still around when the redraw below builds the new dialog.
    for (auto& input : inputs_) delete input.data();
    inputs_.clear();
    // The state is opened before the input is made, and both come before the redraw:
    // render_invite_dialog needs a view and an input, and draws nothing if either is missing.
    space::open_invite_dialog(state_, record_, addresses, own_email());
    if (space::shown_space(state_, record_) != nullptr) make_invite_input();
    redraw_();
}

// Brings the dialog back for a given space with the given addresses, switching to that space first
// when another one, or none, is shown.
void SpaceSectionView::retry_invitations(const vault::IdBytes& space_id,
                                         const std::vector<std::string>& addresses) {
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr || shown->id != space_id) select(space_id);
    // Looked up again because select may have changed what is shown. If the wanted space still is
    // not the shown one, nothing opens, so the addresses cannot end up in another space's dialog.
    shown = space::shown_space(state_, record_);
    if (shown == nullptr || shown->id != space_id) return;
    open_invite_dialog(addresses);
}

// The notice is filed under the given space id, which need not be the space on screen.
void SpaceSectionView::set_notice(const vault::IdBytes& space_id, space::SpaceNotice notice) {
    space::set_space_notice(state_, record_, space_id, std::move(notice));
    redraw_();
}

// Replaces the kept input with a fresh, empty one. The old one goes through deleteLater, which is
// the way to drop a widget that may still be inside one of its own signals.
void SpaceSectionView::make_invite_input() {
    if (invite_input_) invite_input_->deleteLater();
    auto* input = new QLineEdit(window_);
    // An explicit hide keeps Qt from showing the input along with its parent window before a draw
    // has placed it in the chip field.
    input->hide();
    input->setObjectName("invite-input");
    input->setPlaceholderText(QString::fromStdString(i18n::tr("spaceWindow.emailPlaceholder")));
    // textEdited fires for the user's edits but not for setText. The handler writes the remaining
    // text back with setText, which with textChanged would call it again.
    connect(input, &QLineEdit::textEdited, this, [this](const QString& text) { on_invite_text(text); });
    connect(input, &QLineEdit::returnPressed, this, [this] { on_invite_enter(); });
    invite_input_ = input;
}

// Runs on each edit by the user. commit_invite_text may turn part of the text into chips and hand
// back what should stay in the input; with no value returned the input is left alone, which also
// leaves the cursor where it is.
void SpaceSectionView::on_invite_text(const QString& text) {
    if (!invite_input_) return;
    // The false says that the user is still typing; on_invite_enter passes true for the same
    // argument.
    const auto rest = space::commit_invite_text(state_, record_, people_utf8(text), false, own_email());
    if (rest) invite_input_->setText(QString::fromStdString(*rest));
    redraw_();
}

// Enter has two meanings, decided from the text alone: either it confirms the dialog, just as the
// invite button does, or it commits what was typed to the chips.
void SpaceSectionView::on_invite_enter() {
    if (!invite_input_) return;
    const std::string text = people_utf8(invite_input_->text());
    if (space::invite_enter_confirms(text)) {
        confirm_dialog();
        return;
    }
    if (const auto rest = space::commit_invite_text(state_, record_, text, true, own_email()))
        invite_input_->setText(QString::fromStdString(*rest));
    redraw_();
}

// Sends the dialog's valid addresses one by one and applies the combined outcome. Addresses, role
// and space id are copied out first, because the sending runs on another thread and must not read
// state_ or record_, which the main thread goes on changing.
void SpaceSectionView::start_invite(const space::SpaceActionArgs& args) {
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr) return;
    const auto addresses = space_calls::valid_invite_addresses(shown->invite.list.entries);
    const auto role = space::wire_of_role(shown->invite.role);
    const vault::IdBytes space_id = args.space;
    // The actions here share one shape: the options, a function that starts the work with a
    // context, a target and a `done` callback, and a function that applies the result to state_
    // and record_. Keep `this` out of the second and use it only in the third.
    run_space_action<space::SendOutcome>(
        {.space = space_id},
        [addresses, role, space_id](QObject* context, space_calls::SpaceTarget target,
                                    space_calls::SpaceDone<space::SendOutcome> done) {
            space_calls::run_for_window<space::SendOutcome>(
                context,
                [target = std::move(target), addresses, role,
                 space_id]() -> account::CallResult<space::SendOutcome> {
                    // One after the other, in list order: the service never sees two at once.
                    space::SendOutcome outcome;
                    // run_space_attempts hands the request a single argument, so the three values
                    // travel together. The initialiser below fills them by position: email, space,
                    // role.
                    struct Invitation {
                        std::string email;
                        vault::IdBytes space{};
                        sync::SpaceRole role;
                    };
                    auto request = [](const sync::SpaceCall& call, const sync::SyncPass& pass,
                                      const Invitation& a) {
                        return sync::invite_to_space(call, pass, a.space, a.email, a.role);
                    };
                    for (const auto& email : addresses) {
                        const Invitation one{email, space_id, role};
                        // A failed address is noted and the loop goes on. With three addresses of
                        // which the second fails, total is 3 and failed holds one entry. The task
                        // therefore returns a value even if every invitation failed.
                        if (!space_calls::run_space_attempts(*target.state, *target.vault, one, request))
                            outcome.failed.push_back(email);
                        ++outcome.total;
                    }
                    return outcome;
                },
                std::move(done));
        },
        [this, space_id](account::CallResult<space::SendOutcome> result) {
            // Single failures are inside the outcome, so an error here means that the sending as a
            // whole gave no outcome. It is passed on as an empty optional.
            const std::optional<space::SendOutcome> outcome =
                result ? std::optional(std::move(*result)) : std::nullopt;
            if (space::show_invitations_result(state_, record_, space_id, outcome)) reload();
            // The dialog may still be open after the result was applied, and then its input has to
            // stay usable. Once it is closed the input is dropped, and the pointer is cleared at
            // once because deleteLater leaves the widget alive until the event loop runs again.
            if (!state_.dialog.open && invite_input_) {
                invite_input_->deleteLater();
                invite_input_.clear();
            }
        });
}

// --- the four people dialogs

void SpaceSectionView::start_person_action(const space::SpaceActionArgs& args,
                                           std::optional<vault::SecretString> password) {
    // Copied because args is a reference and the callbacks below run after this method has
    // returned. `person` is the dialog's target; in the RemoveOutside case it stands for the
    // outside entry instead of a member.
    const vault::IdBytes space_id = args.space;
    const vault::IdBytes person = args.target;
    switch (args.kind) {
        case SpaceDialogKind::SafetyCode:
            run_space_action<void>(
                {.space = space_id},
                [space_id, person](QObject* context, space_calls::SpaceTarget target,
                                   space_calls::SpaceDone<void> done) {
                    space_calls::confirm_member(context, std::move(target), space_id, person,
                                                std::move(done));
                },
                [this, space_id, person](account::CallResult<void> result) {
                    // An error goes into the open dialog. Success is written straight into the
                    // held page, so no reload is needed.
                    if (!result) return space::show_space_action_error(state_.dialog, result.error());
                    space::apply_member_confirmed(state_, record_, space_id, person);
                });
            break;
        case SpaceDialogKind::RemovePerson: {
            // Decides whether the person's items are counted before the removal.
            const bool plain_member = !args.not_plain_member;
            using Count = std::optional<std::uint64_t>;
            run_space_action<Count>(
                {.space = space_id},
                [space_id, person, plain_member](QObject* context, space_calls::SpaceTarget target,
                                                 space_calls::SpaceDone<Count> done) {
                    space_calls::run_for_window<Count>(
                        context,
                        [target = std::move(target), space_id, person,
                         plain_member]() -> account::CallResult<Count> {
                            struct Person {
                                vault::IdBytes space{};
                                vault::IdBytes person{};
                            };
                            const Person who{space_id, person};
                            // Empty means not counted, either because the person is not a plain
                            // member or because the listing failed. That differs from 0, which is
                            // a listing that came back with no items.
                            Count count;
                            // The listing has to come before the removal, while the person still
                            // belongs to the space. Its failure only leaves the count empty; the
                            // removal goes ahead.
                            if (plain_member) {
                                // What the person could see; unknown when the service does not say.
                                auto listed = [](const sync::SpaceCall& call, const sync::SyncPass&,
                                                 const Person& a) {
                                    return sync::list_member_items(call.client, call.token, a.space,
                                                                   a.person);
                                };
                                if (auto items = space_calls::run_space_attempts(*target.state, *target.vault,
                                                                                 who, listed))
                                    count = items->size();
                            }
                            auto removal = [](const sync::SpaceCall& call, const sync::SyncPass& pass,
                                              const Person& a) {
                                return sync::remove_member(call, pass, a.space, a.person);
                            };
                            auto removed =
                                space_calls::run_space_attempts(*target.state, *target.vault, who, removal);
                            // Only the removal itself can fail the action. The count is returned
                            // after it has succeeded.
                            if (!removed) return std::unexpected(removed.error());
                            return count;
                        },
                        std::move(done));
                },
                [this, space_id, name = args.name](account::CallResult<Count> result) {
                    if (!result) return space::show_space_action_error(state_.dialog, result.error());
                    // The reload depends on what apply_person_removed returns, while the refresh
                    // below runs after each successful removal.
                    if (space::apply_person_removed(state_, record_, space_id, name, *result)) reload();
                    // The wiring and its callback are both optional, so a window without them
                    // skips the refresh.
                    if (const auto* wiring = globals_.try_get<SettingsWindowWiring>();
                        wiring != nullptr && wiring->refresh_spaces)
                        wiring->refresh_spaces();
                });
            break;
        }
        case SpaceDialogKind::ChangeRole: {
            // Copied out of args for the same reason as the ids above; this is already the role in
            // the form the service takes.
            const auto role = args.wire_role;
            run_space_action<void>(
                {.pending = person, .keep_error = true, .space = space_id},
                [space_id, person, role,
                 password = std::make_shared<std::optional<vault::SecretString>>(std::move(password))](
                    QObject* context, space_calls::SpaceTarget target, space_calls::SpaceDone<void> done) {
                    // The captures of this lambda are const, so the password sits behind a shared
                    // pointer, which still lets it be moved out here. The start function can
                    // therefore use it only once.
                    space_calls::change_member_role(context, std::move(target), space_id, person, role,
                                                    std::move(*password), std::move(done));
                    // A moved-from optional still holds a value, so reset is what destroys the
                    // leftover string; otherwise it would live as long as the callback.
                    password->reset();
                },
                [this, space_id](account::CallResult<void> result) {
                    // Role changes have their own error function, unlike the other three dialogs,
                    // which share show_space_action_error.
                    if (!result) return space::show_role_change_error(state_.dialog, result.error());
                    if (space::apply_role_changed(state_, record_, space_id)) reload();
                });
            break;
        }
        case SpaceDialogKind::RemoveOutside:
            run_space_action<void>(
                {.space = space_id},
                [space_id, person](QObject* context, space_calls::SpaceTarget target,
                                   space_calls::SpaceDone<void> done) {
                    space_calls::revoke_outside_access(context, std::move(target), space_id, person,
                                                       std::move(done));
                },
                [this, space_id, person](account::CallResult<void> result) {
                    if (!result) return space::show_space_action_error(state_.dialog, result.error());
                    // As with a confirmed member, the held page is changed in place without a
                    // reload.
                    space::apply_outside_removed(state_, record_, space_id, person);
                });
            break;
        // Dialog kinds that are not about a person start nothing here.
        default:
            break;
    }
}

// --- the rows

void SpaceSectionView::choose_role(const vault::IdBytes& person, space::Role chosen) {
    // The current role comes from the loaded page, since choose_person_role needs it next to the
    // chosen one. With no page, or with the person no longer on it, the choice is dropped.
    const auto* page = space::loaded_page(state_, record_);
    if (page == nullptr) return;
    const auto it = std::find_if(page->members.begin(), page->members.end(),
                                 [&](const space::SpaceMemberRow& m) { return m.user_id == person; });
    if (it == page->members.end()) return;
    // A returned dialog asks before the role changes. Without one there is nothing to open, and
    // the redraw brings the screen in line with state_.
    auto dialog = space::choose_person_role(state_, space::shown_name(*it), person, it->role, chosen);
    if (dialog)
        open_dialog(std::move(*dialog));
    else
        redraw_();
}

// Opens the dialog with the code worked out from the session's vault and this person. `confirming`
// is passed through to the dialog; act_on_waiting_member sets it to true for a member who waits to
// be confirmed.
void SpaceSectionView::open_safety_code_dialog(const vault::IdBytes& person, std::string name,
                                               bool confirming) {
    std::string code;
    // Without a session or its vault the code stays empty and the dialog opens all the same.
    if (const auto* session = globals_.try_get<session::Session>(); session != nullptr && session->vault)
        code = space::pair_safety_code(*session->vault, person);
    open_dialog(space::safety_code_dialog(std::move(name), code, person, confirming));
    // Overwrites this local copy of the code. It has to come after the dialog is built, which
    // reads the same string.
    std::fill(code.begin(), code.end(), '\0');
}

// Carries out the next step for a member who is waiting. Giving the key sends a request at once,
// confirming goes through the safety code dialog first, and putting in a group only opens a menu,
// whose choice comes back through menu_choice.
void SpaceSectionView::act_on_waiting_member(space::HandOverStep step, const vault::IdBytes& person) {
    switch (step) {
        case space::HandOverStep::GiveKey:
            give_access(person);
            break;
        case space::HandOverStep::Confirm:
            open_safety_code_dialog(person, space::person_name_on_page(state_, record_, person), true);
            break;
        case space::HandOverStep::PutInGroup:
            toggle_menu(space::kPutInGroupMenu, person);
            break;
    }
}

// Sends the space's key to a member from the row, with no dialog. The person is marked as pending,
// and the same mark is what turns a second press away.
void SpaceSectionView::give_access(const vault::IdBytes& person) {
    const auto* shown = space::shown_space(state_, record_);
    if (space::loaded_page(state_, record_) == nullptr) return;
    // A second press before the row is drawn busy (both in one turn of the loop) sends nothing.
    if (std::ranges::find(shown->pending_ids, person) != shown->pending_ids.end()) return;
    // The id is copied because `shown` points into the record, which can change before the answer
    // arrives.
    const vault::IdBytes space_id = shown->id;
    run_space_action<void>(
        {.dialog = false, .pending = person, .space = space_id},
        [space_id, person](QObject* context, space_calls::SpaceTarget target,
                           space_calls::SpaceDone<void> done) {
            space_calls::give_member_key(context, std::move(target), space_id, person, std::move(done));
        },
        [this, space_id](account::CallResult<void> result) {
            // No dialog is open for a row action, so the error is filed under the space id instead
            // of in state_.dialog.
            if (!result) return space::show_row_action_error(state_, record_, space_id, result.error());
            // Nothing is patched locally here; the member's new standing comes from loading the
            // page again.
            reload();
        });
}

// Works like give_access, but the pending mark carries the invitation's id, and success takes the
// invitation out of the held page instead of reloading it.
void SpaceSectionView::cancel_invitation(const vault::IdBytes& invitation) {
    const auto* shown = space::shown_space(state_, record_);
    if (space::loaded_page(state_, record_) == nullptr) return;
    const vault::IdBytes space_id = shown->id;
    run_space_action<void>(
        {.dialog = false, .pending = invitation, .space = space_id},
        [space_id, invitation](QObject* context, space_calls::SpaceTarget target,
                               space_calls::SpaceDone<void> done) {
            space_calls::cancel_invitation(context, std::move(target), space_id, invitation, std::move(done));
        },
        [this, space_id, invitation](account::CallResult<void> result) {
            if (!result) return space::show_row_action_error(state_, record_, space_id, result.error());
            space::apply_invitation_cancelled(state_, record_, space_id, invitation);
        });
}

// Sends a new invitation with the address and role of the old one, both read from the loaded page.
// An invitation that has left the page in the meantime is ignored.
void SpaceSectionView::resend_invitation(const vault::IdBytes& invitation) {
    const auto* shown = space::shown_space(state_, record_);
    const auto* page = space::loaded_page(state_, record_);
    if (page == nullptr) return;
    const auto it =
        std::find_if(page->invitations.begin(), page->invitations.end(),
                     [&](const space::SentInvitationEntry& i) { return i.invitation_id == invitation; });
    if (it == page->invitations.end()) return;
    const vault::IdBytes space_id = shown->id;
    // Resending marks nothing busy: pressing again sends another invitation.
    run_space_action<void>(
        {.dialog = false, .space = space_id},
        [space_id, email = it->email, role = space::wire_of_role(it->role)](
            QObject* context, space_calls::SpaceTarget target, space_calls::SpaceDone<void> done) {
            space_calls::send_space_invitation(context, std::move(target), email, space_id, role,
                                               std::move(done));
        },
        [this, space_id](account::CallResult<void> result) {
            if (!result) return space::show_row_action_error(state_, record_, space_id, result.error());
            // The 1 stands for the single invitation just sent. The notice is stored before the
            // reload starts, so it does not have to wait for the new page.
            space::set_space_notice(state_, record_, space_id, space::NoticeInvited{1});
            reload();
        });
}

// Opens the dialog at once and asks for the person's items afterwards, so a slow or failed listing
// does not hold the dialog back.
void SpaceSectionView::open_remove_person(const std::string& name, const vault::IdBytes& person) {
    open_dialog(space::remove_person_dialog(name, person));
    const auto* shown = space::shown_space(state_, record_);
    auto target = space_target();
    // With no space shown or no target to call with, the dialog stays open without the note about
    // kept items.
    if (shown == nullptr || !target) return;
    // What stays with them is told once the service listed it; without it the dialog says the rest.
    QPointer<SpaceSectionView> self(this);
    // The answer can arrive after the view is gone, when the QPointer has become null, or after
    // another dialog has been opened. The person is passed along so that note_kept_items can match
    // the answer to the dialog, and a redraw follows only when it returns true.
    space_calls::fetch_member_items(
        this, std::move(*target), shown->id, person,
        [self, person](account::CallResult<std::vector<sync::MemberItem>> items) {
            if (self && items && space::note_kept_items(self->state_, person, *items)) self->redraw_();
        });
}

// Single entry point for choices from the people menus. What `target` identifies depends on the
// action: a member, an invitation, an outside entry or a group. For the invitation's role menu it
// is empty.
void SpaceSectionView::menu_choice(std::uint8_t menu, const vault::IdBytes& target,
                                   const space::PeopleMenuEntry& entry) {
    using space::MenuAction;
    const auto* page = space::loaded_page(state_, record_);
    if (page == nullptr) return;
    // Looked up as a person's name, so it is meaningful only for the actions on members; the
    // outside and group cases find their own label or name below.
    const std::string name = space::person_name_on_page(state_, record_, target);
    switch (entry.action) {
        case MenuAction::RoleOwner:
            return choose_role(target, space::Role::Owner);
        case MenuAction::RoleAdmin:
            // The same role actions serve two menus. From the invite dialog the choice only
            // changes the role kept for the invitation being written; from a member's row it goes
            // to choose_role, which may ask first.
            if (menu == space::kInviteRoleMenu) {
                space::set_invite_role(state_, record_, space::Role::Admin);
                return redraw_();
            }
            return choose_role(target, space::Role::Admin);
        case MenuAction::RoleMember:
            if (menu == space::kInviteRoleMenu) {
                space::set_invite_role(state_, record_, space::Role::Member);
                return redraw_();
            }
            return choose_role(target, space::Role::Member);
        case MenuAction::MakeMember:
            return open_dialog(space::make_member_dialog(name, target));
        case MenuAction::RemoveFromSpace:
            return open_remove_person(name, target);
        case MenuAction::Resend:
            return resend_invitation(target);
        case MenuAction::CancelInvitation:
            return cancel_invitation(target);
        case MenuAction::RemoveFromAllItems: {
            // Outside people are matched by entry_id, and that same id becomes the dialog's
            // target, which start_person_action later uses to revoke the access.
            const auto it =
                std::find_if(page->outside.begin(), page->outside.end(),
                             [&](const space::OutsidePersonEntry& o) { return o.entry_id == target; });
            if (it != page->outside.end()) open_dialog(space::remove_outside_dialog(it->label, target));
            return;
        }
        case MenuAction::Group: {
            // Closed first because the next line can return without opening a dialog or redrawing,
            // which would leave the menu standing.
            close_menu();
            // A checked entry has nothing to do. The group is an index into the page's list, so it
            // is tested against the present size: with 3 groups, 0 to 2 are valid and 3 stops
            // here.
            if (entry.checked || entry.group >= page->groups.size()) return;
            return add_to_group(page->groups[entry.group].group_id, target);
        }
        case MenuAction::NewGroup:
            return open_dialog(space::new_group_dialog(target));
        // Renaming and deleting share the lookup and the dialog's fields and differ only in its
        // kind. A group that is no longer on the page opens nothing.
        case MenuAction::RenameGroup:
        case MenuAction::DeleteGroup: {
            const auto g =
                std::find_if(page->groups.begin(), page->groups.end(),
                             [&](const space::SpaceGroupEntry& e) { return e.group_id == target; });
            if (g == page->groups.end()) return;
            settings::SpaceDialog d;
            d.kind = entry.action == MenuAction::RenameGroup ? SpaceDialogKind::RenameGroup
                                                             : SpaceDialogKind::DeleteGroup;
            // Copied into the dialog, so it keeps its own name even if the page is replaced while
            // it is open.
            d.text = g->name;
            d.id = target;
            return open_dialog(std::move(d));
        }
        case MenuAction::None:
            return;
    }
}

}  // namespace kestrava::settings_view
