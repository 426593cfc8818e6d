// The settings window: a sidebar of the seven sections beside a header line and a scrolling
// page, drawn from the `settings::SettingsWindow` record on every render. It follows the
// session (it closes when no vault is open), the updater, the AutoFill state, the spare keys,
// the invitations and the three settings stores; when it goes away it resets the stores,
// forgets itself and brings back the window it was opened from. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/call_error.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "settings/format_day.hpp"
#include "settings/settings_switch.hpp"
#include "settings/settings_window.hpp"
#include "settings_view/settings_wiring.hpp"
#include "shell/recorder.hpp"
#include "shell/shell_setup.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrava::settings_view {

class AccountDialogsView;
class SpaceSectionView;

class SettingsWindowView final : public QWidget {
    Q_OBJECT
  public:
    SettingsWindowView(globals::Globals& globals, QPointer<QWidget> return_window);
    ~SettingsWindowView() override;

    [[nodiscard]] const settings::SettingsWindow& state() const { return state_; }
    [[nodiscard]] settings::SettingsWindow& state() { return state_; }
    [[nodiscard]] settings::SettingsWindowServices services();

    void select_section(settings::SettingsSection section);
    // A space just created: the spaces page shows it with its notice once the spaces list,
    // loaded again now, holds it.
    void show_created_space(settings::RequestedSpace request);
    void toggle_menu(std::uint8_t menu, settings::MenuTarget target);
    void reload_settings_data();
    // Draws again at the end of the current event.
    void redraw();
    void render();
    [[nodiscard]] SpaceSectionView* spaces() const { return spaces_; }
    [[nodiscard]] AccountDialogsView* account_dialogs() const { return account_dialogs_; }
    // The Devices page's clock and zone, read once per render; tests fix them.
    std::function<std::chrono::sys_seconds()> devices_now;
    settings::LocalZone devices_zone = settings::system_zone();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void build_sidebar();
    // On a computer the service signed out: `follow_computer_signed_out`, the dialog it closes
    // closed by its own view, which wipes its inputs.
    void follow_sign_out();
    QWidget* render_page();
    QWidget* render_devices_page();
    // The button at the header's right end: "Add a phone" on the Devices page.
    void render_space_heading();
    void render_header_action();
    QWidget* render_account_page();
    // A Share button of the Account page: the command window is asked to share that spare key.
    void share_spare_key(std::uint8_t kind);
    // The General, Security and AutoFill pages (settings_pages_view.cpp).
    QWidget* render_general_page();
    QWidget* render_security_page();
    QWidget* render_autofill_page();
    [[nodiscard]] settings::SettingsChanges settings_changes() const;
    void set_switch(std::uint8_t number, bool value);
    // A press outside the open popup list: the menu closes and the window redraws.
    void close_open_menu();
    void on_global_changed(const QString& name);

    globals::Globals& globals_;
    QPointer<QWidget> return_window_;
    settings::SettingsWindow state_;
    shell::shortcut::Recorder recorder_;
    // The General page's shortcut row, kept across renders.
    QPointer<QWidget> shortcut_row_;
    QWidget* sidebar_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* heading_slot_ = nullptr;  // an open space's heading, in the title's place
    QWidget* header_action_ = nullptr;
    QScrollArea* body_ = nullptr;
    bool redraw_pending_ = false;
    bool rendering_ = false;
    // Whether the last render showed a computer the service signed out.
    bool drawn_signed_out_ = false;
    // The spaces section: its record, loads, actions and drawing.
    SpaceSectionView* spaces_ = nullptr;
    // The account dialogs: their inputs, card and actions.
    AccountDialogsView* account_dialogs_ = nullptr;
};

// The open settings view, for switching an open window's section.
struct OpenSettingsView {
    static constexpr std::string_view kGlobalName = "OpenSettingsView";
    QPointer<SettingsWindowView> view;
};

// Brings the open settings window forward, or opens a new one (section General) that brings
// `return_window` back when it closes while a vault is open. Nothing while no vault is open.
SettingsWindowView* open_settings_window(globals::Globals& globals, QWidget* return_window);
// Opens the window, then shows the page of that name; an unknown name leaves it as it opened.
void open_settings_page(globals::Globals& globals, std::string_view page, QWidget* return_window);

}  // namespace kestrava::settings_view
