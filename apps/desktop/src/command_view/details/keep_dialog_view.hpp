// The keep and leave dialogs on screen: a frame over the whole details pane that keeps the
// mouse from it, and the 400 px card drawn from the dialog's record, whose controls call the
// dialog's operations. Texts are shown as plain text. Main thread.
#pragma once

#include <QWidget>

#include "command/details/details_pane.hpp"

namespace kestrava::controls {
class SecretInput;
}

namespace kestrava::command_view {

class KeepDialogView : public QWidget {
    Q_OBJECT
  public:
    // Draws pane.sheet_dialog, which must be open; pane and services outlive the widget.
    KeepDialogView(command::details::DetailsPane& pane, command::details::DetailsServices& services,
                   QWidget* parent = nullptr);
    [[nodiscard]] QWidget* card() const { return card_; }
    // The master-password input; none when the dialog has no password field.
    [[nodiscard]] controls::SecretInput* password_input() const { return password_; }
    // 47 px (31 px on a pane smaller than 96 px either way).
    [[nodiscard]] int corner_radius() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* card_ = nullptr;
    controls::SecretInput* password_ = nullptr;
};

}  // namespace kestrava::command_view
