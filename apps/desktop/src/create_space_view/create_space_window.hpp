// The create-space window: draws the wizard's record in the task-window frame and feeds its
// inputs, cards, chips, buttons and keys to the record's operations. One at a time
// (`create_space::OpenWindow`); it closes when the vault locks, and when it goes the window that
// opened it comes back while the vault is open. Main thread.
#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "create_space/create_space.hpp"
#include "globals/globals.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrava::controls {
class ChipFieldWidget;
class DialogField;
}  // namespace kestrava::controls

namespace kestrava::window {
class WindowLayout;
}

namespace kestrava::create_space_view {

class PurposeCardView;

inline constexpr QSize kCreateSpaceWindowSize{480, 420};

// The first bounds on a display: 480 × 420 cut to the display, centred on it.
[[nodiscard]] QRect create_space_bounds(std::optional<QRect> display);

class CreateSpaceWindow : public QWidget {
    Q_OBJECT
  public:
    // `start_creation` runs when the last step confirms; empty: nothing starts.
    CreateSpaceWindow(globals::Globals& globals, QPointer<QWidget> opener, bool show_in_command_window);
    ~CreateSpaceWindow() override;

    [[nodiscard]] const create_space::CreateSpace& state() const { return *state_; }
    [[nodiscard]] QPointer<QWidget> opener() const { return opener_; }
    [[nodiscard]] QLineEdit* name_input() const { return name_; }
    [[nodiscard]] QLineEdit* people_input() const { return people_; }
    // The creating task's progress; ignored unless a creation is under way.
    void set_phase(const create_space::CreatePhase& phase);
    // The window that comes forward when this one goes, instead of the opener.
    void hand_over_to(QWidget* window) { opener_ = window; }
    void redraw();

    // What the last step starts; the application's wiring, tests set their own.
    std::function<void(create_space::CreationInput)> start_creation;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    [[nodiscard]] create_space::WizardServices services();
    void build();

    globals::Globals& globals_;
    QPointer<QWidget> opener_;
    std::shared_ptr<create_space::CreateSpace> state_;
    window::WindowLayout* layout_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* people_ = nullptr;
    QLabel* step_line_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QWidget* purpose_page_ = nullptr;
    std::array<PurposeCardView*, 2> cards_{};
    QWidget* name_page_ = nullptr;
    controls::DialogField* name_field_ = nullptr;
    QLabel* subject_ = nullptr;
    QLabel* preview_line_ = nullptr;
    QWidget* people_page_ = nullptr;
    controls::ChipFieldWidget* chips_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QWidget* pending_focus_ = nullptr;
};

// Opens the wizard, or brings the open one forward (keeping its state and first caller). Nothing
// while the vault is locked. Returns the window, or null.
CreateSpaceWindow* open_create_space_window(globals::Globals& globals, QWidget* opener,
                                            bool show_in_command_window);

}  // namespace kestrava::create_space_view
