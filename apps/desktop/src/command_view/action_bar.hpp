// The action bar at the command window's foot, drawn from its record (command/trash/
// action_bar.hpp): the application-menu button, then the trash group, the selection group,
// the item group or the suggestion button. A click names the button's element id; the window
// runs it. Main thread.
#pragma once

#include <QWidget>

#include "command/trash/action_bar.hpp"

class QHBoxLayout;
class QAbstractButton;

namespace kestrava::command_view {

class ActionBarView : public QWidget {
    Q_OBJECT
  public:
    explicit ActionBarView(QWidget* parent = nullptr);
    // Rebuilds the buttons from the record; `translucent` drops the gradient, `title_bar`
    // squares the bottom corners.
    void show_bar(const command::trash::ActionBar& bar, bool translucent, bool title_bar);
    [[nodiscard]] const command::trash::ActionBar& bar() const { return bar_; }
    // The button with that element id; null when the bar has none.
    [[nodiscard]] QAbstractButton* button(const QString& id) const;

  signals:
    void pressed(const QString& id);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* content_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    command::trash::ActionBar bar_;
    bool translucent_ = false;
    bool title_bar_ = false;
};

}  // namespace kestrava::command_view
