// The history pane of the command window: header, the rows of the item's copies and previous
// passwords beside the card of the selected one (or the empty state), and the footer of the
// selected row. It draws its controller's record again at every change; key actions of the
// context "ItemHistory" reach it through `listen`. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "command/details/history/history_source.hpp"
#include "command/details/history/history_state.hpp"
#include "command/details/history/restore_version.hpp"

class QScrollArea;
class QVBoxLayout;

namespace kestrava::keymap {
class KeyDispatcher;
}

namespace kestrava::command_view {

class HistoryView : public QWidget {
    Q_OBJECT
  public:
    HistoryView(command::details::history::HistoryState state,
                command::details::history::RestoreServices services, QWidget* parent = nullptr);
    ~HistoryView() override;

    [[nodiscard]] const command::details::history::HistoryState& state() const { return state_; }
    // Fetches the versions on the "kestrava-api" pool; the answer is dropped when the view is
    // gone. The vault stays alive until the fetch ends.
    void start_load(std::shared_ptr<command::details::history::ItemHistorySource> source,
                    std::shared_ptr<vault::db::SharedVault> vault);
    // Applies a fetch's end (also what the load does when it finishes).
    void apply_fetched(
        std::expected<std::vector<command::details::history::ItemVersion>, std::string> result);
    void listen(keymap::KeyDispatcher& dispatcher);
    // Keeps what the restore services point at alive as long as the view.
    void hold(std::shared_ptr<void> owner) { owner_ = std::move(owner); }

    // The view's actions.
    void move_selection(int delta);
    void click_row(std::size_t row);
    void toggle_reveal();
    void confirm();
    void go_back();
    // The vault locked: a shown password goes at once.
    void drop_revealed();

    // The window's handler of the view's events.
    std::function<void(const command::details::history::HistoryEvent&)> on_event;

    void refresh();

  private:
    void emit_event(const command::details::history::HistoryEvent& event);
    QWidget* build_rows();
    QWidget* build_card();

    command::details::history::HistoryState state_;
    command::details::history::RestoreServices services_;
    std::shared_ptr<void> owner_;
    QWidget* body_ = nullptr;
    QWidget* footer_ = nullptr;
    QScrollArea* rows_scroll_ = nullptr;
    std::vector<QWidget*> row_widgets_;
};

}  // namespace kestrava::command_view
