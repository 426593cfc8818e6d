// The settings window by keys alone: Ctrl+Tab and Ctrl+PgDn (Ctrl+Shift+Tab and Ctrl+PgUp back)
// change the page from anywhere in the window; ↑ and ↓ on the focused page list do too; an open
// menu moves its highlight with ↑ and ↓ and chooses with Return or Space; ↓ opens a focused
// drop-down; Return presses a focused button. One application event filter per window, which
// sees a key before the focused widget. Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "settings/settings_window.hpp"

namespace kestrava::settings_view {

// The property that marks a drop-down's button, which ↓ opens.
inline constexpr const char* kDropdownProperty = "kestrava.dropdown";
// The property of a page list entry: the number of its section.
inline constexpr const char* kSectionEntryProperty = "kestrava.settingsSection";

struct SettingsKeyHooks {
    std::function<void(settings::SettingsSection)> select_section;
    std::function<void()> redraw;
    // The page list's entry of a section, to put the focus on.
    std::function<QWidget*(settings::SettingsSection)> section_entry;
};

class SettingsWindowKeys final : public QObject {
  public:
    SettingsWindowKeys(QWidget* window, settings::SettingsWindow& state, SettingsKeyHooks hooks);
    ~SettingsWindowKeys() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool key(QWidget* focused, int pressed, Qt::KeyboardModifiers modifiers);
    bool menu_key(int pressed);
    void show_section(settings::SettingsSection section);

    QPointer<QWidget> window_;
    settings::SettingsWindow& state_;
    SettingsKeyHooks hooks_;
};

}  // namespace kestrava::settings_view
