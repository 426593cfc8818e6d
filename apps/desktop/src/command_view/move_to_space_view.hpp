// The move-to-space pane of the command window: the header, where the items are, the sentence
// on who gains and who loses access, a row per place with its people count and digit, the Move
// button and the confirmation over it, drawn from the controller's record. Key actions of the
// context "MoveToSpace" (and the window's up, down and escape) reach it through `listen`. It
// emits events to the window and moves nothing. Main thread.
#pragma once

#include <QWidget>
#include <expected>
#include <functional>
#include <vector>

#include "account/call_error.hpp"
#include "command/move_to/move_to_space.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kestrava::keymap {
class KeyDispatcher;
}

namespace kestrava::command_view {

class ConfirmDialog;
class MoveRowView;

class MoveToSpaceView : public QWidget {
    Q_OBJECT
  public:
    // `translucent`: the window is drawn translucent, which the "from" row's surface follows.
    MoveToSpaceView(command::move_to::MoveToSpace state, command::move_to::MoveReading reading,
                    bool translucent, QWidget* parent = nullptr);

    [[nodiscard]] const command::move_to::MoveToSpace& state() const { return state_; }

    using SpacesFetch = std::function<std::expected<std::vector<sync::SpaceSummary>, account::CallError>()>;
    // Runs `fetch` once on the "kestrava-api" pool; its counts land only while this view exists
    // and a failure changes nothing.
    void start_people_counts(SpacesFetch fetch);
    void apply_people_counts(const std::vector<sync::SpaceSummary>& spaces);
    void listen(keymap::KeyDispatcher& dispatcher);

    // The view's actions.
    void select_previous();
    void select_next();
    void go_back();
    void confirm();
    void choose(std::size_t n);
    void hover_row(std::size_t row);
    void click_row(std::size_t row);
    void back_clicked();
    void create_space_clicked();

    // The window's handler of the view's events, called after the input event that made them.
    std::function<void(const command::move_to::MoveToSpaceEvent&)> on_event;

    [[nodiscard]] ConfirmDialog* dialog() const { return dialog_; }
    void refresh();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply(const command::move_to::MoveStep& step);
    void build_body(QVBoxLayout* column, QWidget* content);

    command::move_to::MoveToSpace state_;
    command::move_to::MoveReading reading_;
    bool translucent_ = false;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* back_ = nullptr;
    QLabel* from_label_ = nullptr;
    QLabel* here_ = nullptr;
    QLabel* description_ = nullptr;
    QScrollArea* rows_scroll_ = nullptr;
    std::vector<MoveRowView*> rows_;
    QPushButton* primary_ = nullptr;
    ConfirmDialog* dialog_ = nullptr;
};

}  // namespace kestrava::command_view
