// The password generator pane of the command window: header with back and pin, the password
// drawn glyph by glyph from the controller's secret, its strength or the copied mark, the
// option panel and the button row. Key actions of the context "Generator" reach it through
// `listen`; the window subscribes to the controller's events.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "actions/actions.hpp"
#include "command/generator/generator.hpp"

class QLabel;
class QAbstractButton;

namespace kestrava::keymap {
class KeyMap;
class KeyDispatcher;
}  // namespace kestrava::keymap

namespace kestrava::command_view {

class GeneratorPanelView;

// The copied mark's timer on the main thread's event loop.
class QtOneShotTimer final : public command::generator::OneShotTimer {
  public:
    QtOneShotTimer();
    void start(int milliseconds, std::function<void()> fire) override;
    void cancel() override;

  private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> fire_;
};

// Draws the password's characters in three colours: digits, letters, the rest. Reads the
// secret at each paint and keeps no copy.
class PasswordGlyphs : public QWidget {
    Q_OBJECT
  public:
    PasswordGlyphs(const vault::SecretString& password, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const vault::SecretString& password_;
};

// A button's text with its keystroke hint ("Copy password  ↵").
[[nodiscard]] QString with_key_hint(const QString& label, const keymap::KeyMap* keys, const Action& action,
                                    std::string_view context);

class GeneratorPane : public QWidget {
    Q_OBJECT
  public:
    // `keys` gives the keystroke hints (none: no hints).
    GeneratorPane(std::unique_ptr<command::generator::Generator> generator, const keymap::KeyMap* keys,
                  QWidget* parent = nullptr);
    ~GeneratorPane() override;

    [[nodiscard]] command::generator::Generator& generator() { return *generator_; }
    [[nodiscard]] GeneratorPanelView* panel() const { return panel_; }
    // Focus on the length slider, as a new pane starts.
    void focus_first();
    // Registers the pane's key actions with the application's dispatcher.
    void listen(keymap::KeyDispatcher& dispatcher);
    void move_focus(int step);
    void refresh();

  private:
    std::unique_ptr<command::generator::Generator> generator_;
    QAbstractButton* pin_;
    PasswordGlyphs* glyphs_;
    QLabel* strength_;
    GeneratorPanelView* panel_;
    QAbstractButton* copy_;
    QAbstractButton* another_;
    QAbstractButton* save_;
};

}  // namespace kestrava::command_view
