// The settings window's spaces section: it keeps the section's record beside the window's,
// selects and loads spaces (one load per reload, on the "kestrava-api" pool, applied on the main
// thread while the window lives), runs the space dialogs' actions, answers invitations, and
// draws the list, the selected space's page and the open space dialog over the window. Pictures
// are kept per person and avatar version for the window's life. Main thread.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "globals/globals.hpp"
#include "settings/space/dialogs.hpp"
#include "settings/space/groups.hpp"
#include "settings/space/invite.hpp"
#include "settings/space/mod.hpp"
#include "settings/space/notice.hpp"
#include "settings/space/people.hpp"
#include "settings/space/people_actions.hpp"
#include "settings/space/view.hpp"
#include "settings_view/space_activity.hpp"
#include "settings_view/space_load.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::settings_view {

namespace space = settings::space;

class SpaceSectionView final : public QObject {
    Q_OBJECT
  public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Starts a dialog's action; none for a kind whose action is not wired here. The args come
    // from the confirm step; `password` is input 0 for the kinds that read one.
    using ActionStarter =
        std::function<void(const space::SpaceActionArgs& args, std::optional<vault::SecretString> password)>;

    SpaceSectionView(globals::Globals& globals, QWidget* window, settings::SettingsWindow& state,
                     std::function<void()> redraw);
    ~SpaceSectionView() override;

    [[nodiscard]] const space::SpaceSection& record() const { return record_; }
    [[nodiscard]] space::SpaceSection& record() { return record_; }

    // The window's hooks: selecting and reloading the shown space, following the spaces store.
    void select(const vault::IdBytes& id);
    void reload();
    void follow_window();

    // The controls.
    void select_tab(space::SpaceTab tab);
    void choose_space_tab(const vault::IdBytes& id, space::SpaceTab tab);
    void toggle_menu(std::uint8_t menu, const vault::IdBytes& target);
    void close_menu();
    void answer_space_invitation(const vault::IdBytes& invitation, bool accept);
    void leave_command();
    void open_dialog(settings::SpaceDialog dialog);
    // The remove-person dialog, which asks the service what the person keeps.
    void open_remove_person(const std::string& name, const vault::IdBytes& person);
    void close_dialog();
    void confirm_dialog();
    void leave_blocked_choice(bool invite);

    // Runs one action of the space page: the start steps, `work` on the service run time, then
    // on the main thread while the window lives the pending id's removal and `apply`, only while
    // the action's space is still shown; else `unapplied` (with whether it succeeded). A dialog
    // still busy with the action after that closes (a failure's text shows as a toast), so that
    // no dialog waits for good on a space that left the page. Nothing without an open vault.
    template <typename T>
    using Work = std::function<void(QObject*, space_calls::SpaceTarget, space_calls::SpaceDone<T>)>;
    template <typename T>
    void run_space_action(const space::ActionStart& start, Work<T> work,
                          std::function<void(account::CallResult<T>)> apply,
                          std::function<void(bool succeeded)> unapplied = {});

    // The later dialogs' own actions plug in here.
    void set_action(settings::SpaceDialogKind kind, ActionStarter starter);

    // The invite dialog over the shown space, holding `addresses` (each checked as if typed).
    void open_invite_dialog(const std::vector<std::string>& addresses = {});
    // The create-space wizard's "Try again": shows `space` (selecting it when another is shown)
    // and opens its invite dialog holding the addresses that did not go out.
    void retry_invitations(const vault::IdBytes& space, const std::vector<std::string>& addresses);
    // Replaces the notice of `space` while it is shown.
    void set_notice(const vault::IdBytes& space, space::SpaceNotice notice);

    // The People tab's row actions.
    void choose_role(const vault::IdBytes& person, space::Role chosen);
    void act_on_waiting_member(space::HandOverStep step, const vault::IdBytes& person);
    void open_safety_code_dialog(const vault::IdBytes& person, std::string name, bool confirming);
    void give_access(const vault::IdBytes& person);
    void cancel_invitation(const vault::IdBytes& invitation);
    void resend_invitation(const vault::IdBytes& invitation);
    // The Groups tab: people in and out of a group, its add-person field; the Rules tab's flips.
    void add_to_group(const vault::IdBytes& group, const vault::IdBytes& person);
    void remove_from_group(const vault::IdBytes& group, const vault::IdBytes& person);
    void open_group_field(const vault::IdBytes& group);
    void flip_rule(std::size_t rule, bool value);

    [[nodiscard]] QLineEdit* invite_input() const { return invite_input_; }
    [[nodiscard]] QLineEdit* group_input() const { return group_input_; }

    // The create-space wizard's opener, set by its own work.
    std::function<void()> open_create_space_window;
    // "Try again" of a spaces list that could not be read: the window loads its data again.
    // Set by the window; the section only hands the press up.
    std::function<void()> reload_window_data;
    // "Try again" of a just-created space's notice: the notice goes (the section's own or the
    // window's), then the invite dialog opens holding the addresses that did not go out.
    void retry_failed_invitations(const std::vector<std::string>& addresses);

    // The section's page under the window's heading; after the window has put it in place, the
    // open menu and the dialog over the window.
    [[nodiscard]] QWidget* render_page();
    // The shown space's heading in place of the window's title (after `render_page`); none
    // without a shown space.
    [[nodiscard]] QWidget* render_heading(QWidget* parent);
    // The heading's "Create a space" while the loaded list holds a space; none otherwise.
    [[nodiscard]] QWidget* create_space_button(QWidget* parent);
    void after_render();
    void render_dialog();
    // The open dialog's inputs: a secret input for a password, else a line edit.
    [[nodiscard]] const std::vector<QPointer<QWidget>>& dialog_inputs() const { return inputs_; }
    [[nodiscard]] const PictureCache& pictures() const { return pictures_; }

    // The clock's zone of the short dates; tests fix it.
    settings::LocalZone zone = settings::system_zone();

  private:
    [[nodiscard]] std::optional<space_calls::SpaceTarget> space_target() const;
    // Empties a dialog input (a secret input wipes its buffer); the second also lets it go.
    static void clear_dialog_input(QWidget* input);
    static void drop_dialog_input(QWidget* input);
    // The end of a dialog action whose steps left its dialog busy: see run_space_action.
    void settle_dialog(std::uint64_t action, const account::CallError* failure);
    // A space the service no longer has for this account leaves a loaded spaces list.
    void forget_space(const vault::IdBytes& id);
    void start_leave(const space::SpaceActionArgs& args);
    void start_invite(const space::SpaceActionArgs& args);
    void start_person_action(const space::SpaceActionArgs& args, std::optional<vault::SecretString> password);
    [[nodiscard]] std::string own_email() const;
    void make_invite_input();
    void on_invite_text(const QString& text);
    void on_invite_enter();
    void menu_choice(std::uint8_t menu, const vault::IdBytes& target, const space::PeopleMenuEntry& entry);
    QWidget* render_space_notices(const space::SelectedSpace& shown, QWidget* parent);
    void render_invite_dialog();
    void start_group_or_space_action(const space::SpaceActionArgs& args,
                                     std::optional<vault::SecretString> password);
    void send_rules(const space::RulesRequest& request);
    void on_group_enter();
    // The add-person field out of the page being replaced, and back in the focus once the new
    // page is in the window when it had it (or was just opened).
    void park_group_input();
    void refocus_group_input();
    bool group_focus_lost(QObject* watched, QEvent* event);
    QWidget* render_groups(const space::SelectedSpace& shown, const space::SpacePage& page, QWidget* parent);
    QWidget* render_rules(const space::SpacePage& page, QWidget* parent);
    [[nodiscard]] space::SpacesListView list_view() const;
    // The kind (family or not) of every space the open vault's record holds.
    [[nodiscard]] std::map<vault::IdBytes, bool> vault_space_kinds() const;
    // A loaded page tells its space's kind to the space's entry in the spaces list, which its
    // menu and the next selection read (the service's list does not carry it).
    void learn_space_kind(const vault::IdBytes& id, bool family);
    QWidget* render_spaces_page();
    QWidget* render_space(const space::SelectedSpace& shown);
    QWidget* render_space_people_tab(const space::SpacePage& page, QWidget* parent);
    void add_menu(QWidget* anchor, int offset, const space::PeopleMenu& menu, std::uint8_t kind,
                  const vault::IdBytes& target);
    // The Activity tab's view of the shown space, made when missing; none without an open vault.
    // It lives as long as the space stays selected, so its log and filters outlast a tab switch.
    SpaceActivityView* activity_for(const space::SelectedSpace& shown);
    QWidget* activity_tab(const space::SelectedSpace& shown, const space::SpacePage& page);

    globals::Globals& globals_;
    QPointer<QWidget> window_;
    settings::SettingsWindow& state_;
    std::function<void()> redraw_;
    space::SpaceSection record_;
    PictureCache pictures_;
    std::map<settings::SpaceDialogKind, ActionStarter> actions_;
    std::vector<QPointer<QWidget>> inputs_;
    QPointer<QLineEdit> invite_input_;
    QPointer<QLineEdit> group_input_;
    bool focus_group_input_ = false;
    QPointer<QWidget> overlay_;
    std::vector<std::function<void()>> menu_makers_;
    std::vector<QPointer<QWidget>> menus_;
    QPointer<SpaceActivityView> activity_;
    std::optional<vault::IdBytes> activity_space_;
};

template <typename T>
void SpaceSectionView::run_space_action(const space::ActionStart& start, Work<T> work,
                                        std::function<void(account::CallResult<T>)> apply,
                                        std::function<void(bool succeeded)> unapplied) {
    auto target = space_target();
    if (!space::begin_space_action(state_, record_, start, target.has_value())) return;
    const std::uint64_t action = record_.dialog_action;
    redraw_();
    work(this, *target,
         [self = QPointer<SpaceSectionView>(this), start, action, apply = std::move(apply),
          unapplied = std::move(unapplied)](account::CallResult<T> result) {
             if (!self) return;
             space::end_space_action(self->state_, self->record_, start.pending);
             std::optional<account::CallError> failure;
             if (!result) failure = result.error();
             if (space::outcome_applies(self->state_, self->record_, start.space)) {
                 apply(std::move(result));
             } else if (unapplied) {
                 unapplied(!failure);
             }
             if (start.dialog) self->settle_dialog(action, failure ? &*failure : nullptr);
             self->redraw_();
         });
}

}  // namespace kestrava::settings_view
