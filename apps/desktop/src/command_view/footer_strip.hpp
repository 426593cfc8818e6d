// The strip at the foot of a pane: its lower corners follow the window's rounding (47 px, or
// 31 px while the window is under 96 px either way) and, in a window drawn without
// translucency, it fades in from the theme's background at zero opacity to full. Main thread.
#pragma once

#include <QWidget>

namespace kestrava::command_view {

// The corner radius of the strip's lower corners in a window of that size.
[[nodiscard]] int footer_corner_radius(int window_width, int window_height);

class FooterStrip : public QWidget {
    Q_OBJECT
  public:
    explicit FooterStrip(const QString& id, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool translucent_ = false;
};

}  // namespace kestrava::command_view
