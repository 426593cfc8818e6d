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
    // Rebuilds the buttons from the record, unless they would show the same as they do;
    // `translucent` drops the gradient, `title_bar` squares the bottom corners.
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
    void end_tab_order();

    QWidget* content_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    // What the buttons were made with besides the record: the window's look and the colours
    // their texts were styled in.
    struct Face {
        bool translucent = false;
        bool title_bar = false;
        QRgb foreground = 0;
        QRgb muted = 0;
        friend bool operator==(const Face&, const Face&) = default;
    };
    command::trash::ActionBar bar_;
    bool built_ = false;
    Face face_;
};

}  // namespace kestrava::command_view
