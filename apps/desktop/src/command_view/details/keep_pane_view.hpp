// The keep pane on screen: the popover under the share button of one of the account's own spare
// keys, with the e-mail field and its send button, the message, the keeper and invitation rows,
// the hint, and a row's menu below it. It draws `keep_pane_look` and forwards input to the
// pane's operations. Names and addresses are plain text. Main thread.
#pragma once

#include <QWidget>
#include <vector>

#include "command/details/keep/keep_pane.hpp"

class QLineEdit;

namespace kestrava::command_view {

class KeepPaneView : public QWidget {
    Q_OBJECT
  public:
    // Takes `field` (the pane's keeper input, owned by the details view) into its field row; the
    // details view takes it back before it lets the pane go.
    KeepPaneView(command::details::DetailsPane& pane, command::details::DetailsServices& services,
                 QLineEdit* field, QWidget* parent = nullptr);

    void build_floating(QWidget* host);
    void place_floating(QWidget* host);
    void drop_floating();
    [[nodiscard]] QWidget* menu() const { return menu_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    command::details::DetailsPane& pane_;
    command::details::DetailsServices& services_;
    command::details::keep::KeepPaneLook look_;
    std::vector<QWidget*> rows_;
    QWidget* menu_ = nullptr;
    QWidget* menu_veil_ = nullptr;
};

}  // namespace kestrava::command_view
