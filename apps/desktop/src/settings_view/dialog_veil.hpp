// The veil over the settings window that holds an open dialog's card: it covers the whole
// window, follows its size and keeps presses from reaching the page below. Main thread.
#pragma once

#include <QWidget>

namespace kestrava::settings_view {

class DialogVeil final : public QWidget {
  public:
    DialogVeil(QWidget* window, const QString& id);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace kestrava::settings_view
