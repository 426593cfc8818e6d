// The frame every confirmation over the window or a pane shares: the translucent veil over what
// lies below, and the rounded card that holds the dialog. Main thread.
#pragma once

#include <QWidget>

namespace kestrava::command_view {

// The card: the palette's card colour, a 1 px border, 32 px corners; a press on it goes no
// further than the card.
class DialogCard : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The veil's corner radius for an area of `size`: the window frame's less its border, none under
// a title bar.
[[nodiscard]] int dialog_veil_radius(QSize size, bool title_bar);
// Fills `widget` with the background colour at 80 % of its opacity, rounded by `radius`.
void paint_dialog_veil(QWidget& widget, int radius);

}  // namespace kestrava::command_view
