// The feedback window: a text area, what is sent, the last failure and the two buttons, or the
// sent page; one at a time (`OpenFeedbackWindow`), closed when the vault locks. The report goes
// through the `FeedbackSender` global; its answer is applied only while the window exists.
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "feedback/feedback_phase.hpp"
#include "globals/globals.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrava::window {
class WindowLayout;
}

namespace kestrava::feedback {

// The open feedback window's number, 0 for none.
struct OpenFeedbackWindow {
    static constexpr std::string_view kGlobalName = "kestrava::feedback::OpenFeedbackWindow";
    std::uint64_t window = 0;
};

struct FeedbackWindowOptions {
    std::function<std::string()> os_text;  // empty: this computer's (`describe_operating_system`)
};

class FeedbackWindow : public QWidget {
    Q_OBJECT
  public:
    FeedbackWindow(globals::Globals& globals, QPointer<QWidget> return_window,
                   FeedbackWindowOptions options = {});
    ~FeedbackWindow() override;

    [[nodiscard]] const FeedbackPhase& phase() const { return phase_; }
    [[nodiscard]] QPlainTextEdit* text_area() const { return text_; }
    // Runs `SendFeedback`: nothing unless writing with a non-empty trimmed text and a sender.
    void submit_feedback();
    void redraw();

  private:
    void text_changed();

    globals::Globals& globals_;
    QPointer<QWidget> return_window_;
    FeedbackWindowOptions options_;
    FeedbackPhase phase_;
    window::WindowLayout* layout_ = nullptr;
    QWidget* writing_ = nullptr;
    QWidget* sent_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* send_ = nullptr;
};

// Opens the feedback window or brings the open one forward; `return_window` comes back when it
// closes while the vault is open.
void open_feedback_window(globals::Globals& globals, QWidget* return_window,
                          FeedbackWindowOptions options = {});

}  // namespace kestrava::feedback
