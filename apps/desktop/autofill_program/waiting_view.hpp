// The small window `KestravaAutoFill` shows while the user chooses in Kestrava's window: the
// icon, a title, a line that says what is happening and "Open again". 400 px wide.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "kestrava/autofill/provider.hpp"

namespace kestrava::autofill_program {

class WaitingView : public QDialog {
  public:
    explicit WaitingView(const autofill::ProgramTexts& texts, QWidget* parent = nullptr);
    void set_detail(const QString& text) { detail_->setText(text); }
    [[nodiscard]] QLabel* detail() const { return detail_; }
    [[nodiscard]] QPushButton* open_again() const { return open_again_; }
    // Runs when the user closes the window (its close button or Escape).
    std::function<void()> on_close;

  private:
    QLabel* detail_;
    QPushButton* open_again_;
};

}  // namespace kestrava::autofill_program
