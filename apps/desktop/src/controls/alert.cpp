#include "controls/alert.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace kestrava::controls {

std::vector<AlertAnswer> alert_answers(const std::vector<QString>& texts) {
    std::vector<AlertAnswer> out;
    out.reserve(texts.size());
    for (const QString& text : texts) {
        const QString lower = text.toLower();
        if (lower == QLatin1String("cancel")) {
            out.push_back({AnswerKind::Cancel, QStringLiteral("Cancel")});
        } else if (lower == QLatin1String("ok")) {
            out.push_back({AnswerKind::Ok, QStringLiteral("OK")});
        } else {
            out.push_back({AnswerKind::Ordinary, text});
        }
    }
    return out;
}

void AlertTask::then(std::function<void(const AlertResult&)> done) {
    if (result_) {
        done(*result_);
        return;
    }
    done_ = std::move(done);
}

void AlertTask::complete(AlertResult result) {
    if (result_) return;
    result_ = result;
    if (auto done = std::move(done_)) done(*result_);
}

namespace {

// Escape answers only with a cancel button; closing the window any other way answers nothing.
class AlertBox : public QMessageBox {
  public:
    AlertBox(QWidget* parent, std::shared_ptr<AlertTask> task)
        : QMessageBox(parent), task_(std::move(task)) {}
    QAbstractButton* cancel = nullptr;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (cancel != nullptr) {
                cancel->click();
            } else {
                dismiss();
            }
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        dismiss();
    }

  private:
    void dismiss() {
        task_->complete(std::unexpected(AlertError::Dismissed));
        hide();
        deleteLater();
    }
    std::shared_ptr<AlertTask> task_;
};

}  // namespace

std::shared_ptr<AlertTask> prompt_alert(QWidget* window, PromptLevel level, const QString& message,
                                        const std::optional<QString>& detail,
                                        const std::vector<QString>& answers) {
    auto task = std::make_shared<AlertTask>();
    auto* box = new AlertBox(window, task);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowTitle(QStringLiteral("Kestrava"));
    box->setIcon(level == PromptLevel::Critical  ? QMessageBox::Critical
                 : level == PromptLevel::Warning ? QMessageBox::Warning
                                                 : QMessageBox::Information);
    box->setText(message);
    if (detail) box->setInformativeText(*detail);
    // The window keeps the product's title; a screen reader names the alert by its question.
    box->setAccessibleName(message);
    box->setAccessibleDescription(detail.value_or(QString()));
    const auto mapped = alert_answers(answers);
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        const auto role = mapped[i].kind == AnswerKind::Cancel ? QMessageBox::RejectRole
                          : mapped[i].kind == AnswerKind::Ok   ? QMessageBox::AcceptRole
                                                               : QMessageBox::ActionRole;
        QPushButton* button = box->addButton(mapped[i].title, role);
        if (mapped[i].kind == AnswerKind::Cancel && box->cancel == nullptr) {
            box->cancel = button;
            box->setEscapeButton(button);
        }
        buttons->push_back(button);
    }
    // Only a pressed button answers; the box records it before it finishes.
    QObject::connect(box, &QMessageBox::finished, box, [task, box, buttons] {
        for (std::size_t i = 0; i < buttons->size(); ++i) {
            if ((*buttons)[i] == box->clickedButton()) return task->complete(i);
        }
        task->complete(std::unexpected(AlertError::Dismissed));
    });
    QObject::connect(box, &QObject::destroyed,
                     [task] { task->complete(std::unexpected(AlertError::Dismissed)); });
    task->set_box(box);
    box->open();
    return task;
}

}  // namespace kestrava::controls
