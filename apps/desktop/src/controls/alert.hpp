// Alert prompts: a question attached to a window, answered later by the index of a button.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrava::controls {

enum class PromptLevel : std::uint8_t { Information = 0, Warning = 1, Critical = 2 };

enum class AnswerKind : std::uint8_t { Cancel, Ok, Ordinary };

struct AlertAnswer {
    AnswerKind kind = AnswerKind::Ordinary;
    QString title;
};

// "cancel" and "ok" in any case (Unicode lower-casing) become Cancel and OK; any other text,
// a translated one too, is an ordinary answer with its own title.
[[nodiscard]] std::vector<AlertAnswer> alert_answers(const std::vector<QString>& texts);

// The alert went away without a button press: never an answer.
enum class AlertError : std::uint8_t { Dismissed };

using AlertResult = std::expected<std::size_t, AlertError>;

// The pending answer of one alert. Completes once, on the main thread.
class AlertTask {
  public:
    [[nodiscard]] const std::optional<AlertResult>& result() const { return result_; }
    // Runs `done` with the result, now when it is there, else when it arrives.
    void then(std::function<void(const AlertResult&)> done);
    void complete(AlertResult result);
    [[nodiscard]] QMessageBox* box() const { return box_; }
    void set_box(QMessageBox* box) { box_ = box; }

  private:
    std::optional<AlertResult> result_;
    std::function<void(const AlertResult&)> done_;
    QPointer<QMessageBox> box_;
};

// Shows the alert window-modal on `window` and returns at once.
std::shared_ptr<AlertTask> prompt_alert(QWidget* window, PromptLevel level, const QString& message,
                                        const std::optional<QString>& detail,
                                        const std::vector<QString>& answers);

}  // namespace kestrava::controls
