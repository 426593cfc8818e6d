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

#include "account/spaces.hpp"
#include "globals/globals.hpp"
#include "settings/space/dialogs.hpp"
#include "settings/space/mod.hpp"
#include "settings/space/people.hpp"
#include "settings_view/space_load.hpp"

namespace kestrava::settings_view {

namespace space = settings::space;

class SpaceSectionView final : public QObject {
    Q_OBJECT
  public:
    // Starts a dialog's action; none for a kind whose action is not wired here. The args come
    // from the confirm step; `password` is input 0 for the kinds that read one.
    using ActionStarter = std::function<void(const space::SpaceActionArgs& args, std::optional<vault::SecretString> password)>;

    SpaceSectionView(app::Globals& globals, QWidget* window, settings::SettingsWindow& state,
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
    void answer(const vault::IdBytes& invitation, bool accept);
    void leave_command();
    void open_dialog(settings::SpaceDialog dialog);
    void close_dialog();
    void confirm_dialog();
    void leave_blocked_choice(bool invite);

    // Runs one action of the space page: the start steps, `work` on the service run time, then
    // the pending id's removal and `success` or `failure` on the main thread while the window
    // lives. Nothing without an open vault.
    using Work = std::function<void(QObject*, account::SpaceTarget, account::SpaceDone<void>)>;
    void run_space_action(const space::ActionStart& start, Work work, std::function<void()> success,
                          std::function<void(const account::CallError&)> failure);

    // The later dialogs' own actions and the invite dialog's opener plug in here.
    void set_action(settings::SpaceDialogKind kind, ActionStarter starter);
    std::function<void()> open_invite_dialog;

    // The create-space wizard's opener, set by its own work.
    std::function<void()> open_create_space_window;
    // The invite dialog of the shown space holding these addresses (role member), for the
    // "Try again" of a just-created space's notice.
    std::function<void(std::vector<std::string> addresses)> open_invite_dialog_with;
    // That "Try again": the notice goes, then the dialog opens with the addresses that failed.
    void retry_failed_invitations();

    // The section's page under the window's title; after the window has put it in place, the
    // open menu and the dialog over the window.
    [[nodiscard]] QWidget* render_page();
    void after_render();
    void render_dialog();
    [[nodiscard]] const std::vector<QPointer<QLineEdit>>& dialog_inputs() const { return inputs_; }
    [[nodiscard]] const PictureCache& pictures() const { return pictures_; }

    // The clock's zone of the short dates; tests fix it.
    settings::LocalZone zone = settings::system_zone();

  private:
    [[nodiscard]] std::optional<account::SpaceTarget> space_target() const;
    void start_leave(const space::SpaceActionArgs& args);
    QWidget* render_list();
    QWidget* render_space(const space::SelectedSpace& shown);
    QWidget* render_people(const space::SpacePage& page, QWidget* parent);
    void add_menu(QWidget* anchor, int offset, const space::PeopleMenu& menu);
    QWidget* activity_tab(const space::SelectedSpace& shown, const space::SpacePage& page);

    app::Globals& globals_;
    QPointer<QWidget> window_;
    settings::SettingsWindow& state_;
    std::function<void()> redraw_;
    space::SpaceSection record_;
    PictureCache pictures_;
    std::map<settings::SpaceDialogKind, ActionStarter> actions_;
    std::vector<QPointer<QLineEdit>> inputs_;
    QPointer<QWidget> overlay_;
    std::vector<std::function<void()>> menu_makers_;
    std::vector<QPointer<QWidget>> menus_;
    QPointer<QWidget> activity_;
    std::optional<vault::IdBytes> activity_space_;
};

}  // namespace kestrava::settings_view
