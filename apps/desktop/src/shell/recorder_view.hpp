// The shortcut recorder's widget: draws `render_shortcut_setting` and, while recording,
// takes its window's keystrokes for `record_keystroke`. Thin; the logic is recorder.hpp's.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "globals/globals.hpp"
#include "shell/recorder.hpp"

class QKeyEvent;
class QLabel;
class QPushButton;
class QHBoxLayout;

namespace kestrava::shell::shortcut {

// The keystroke a key event stands for, as the recorder reads it; none for events it ignores.
[[nodiscard]] std::optional<Keystroke> keystroke_of(const QKeyEvent& event);

class ShortcutSettingView : public QWidget {
    Q_OBJECT
  public:
    // `state` is the application's `Shortcuts` (may be null before start-up made it).
    ShortcutSettingView(const globals::Globals& globals, std::function<Shortcuts*()> state,
                        QWidget* parent = nullptr);
    ~ShortcutSettingView() override;

    [[nodiscard]] const Recorder& recorder() const { return recorder_; }
    void refresh();
    // Ends a recording under way as Cancel does (the window changed its page); nothing otherwise.
    void stop_recording();
    // Overrides the held modifiers shown while recording (the screenshot host).
    void show_held(std::optional<HeldModifiers> held);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void start();
    void cancel();
    void intercept(bool on);

    const globals::Globals& globals_;
    std::function<Shortcuts*()> state_;
    Recorder recorder_;
    std::optional<HeldModifiers> held_override_;
    QWidget* filtered_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QWidget* box_ = nullptr;
    QLabel* box_label_ = nullptr;
    QHBoxLayout* keys_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* change_ = nullptr;
    QLabel* line_ = nullptr;
};

}  // namespace kestrava::shell::shortcut
