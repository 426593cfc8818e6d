// The browser pairing prompt drawn over the command window: title, description, the code in
// two halves, the warning and the two buttons that alone answer it. Main thread.
#pragma once

#include <QWidget>
#include <functional>

#include "command/pairing.hpp"

class QLabel;
class QPushButton;

namespace kestrava::controls {
class TrackedLabel;
}

namespace kestrava::command_view {

class PairingPrompt : public QWidget {
    Q_OBJECT
  public:
    explicit PairingPrompt(QWidget* parent = nullptr);
    void set_text(const command::PairingPromptText& text);
    [[nodiscard]] QPushButton* refuse_button() const { return refuse_; }
    [[nodiscard]] QPushButton* accept_button() const { return accept_; }
    [[nodiscard]] QWidget* box() const { return box_; }

  signals:
    void answered(bool accept);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* box_ = nullptr;
    QLabel* description_ = nullptr;
    controls::TrackedLabel* code_ = nullptr;
    QPushButton* refuse_ = nullptr;
    QPushButton* accept_ = nullptr;
};

}  // namespace kestrava::command_view
