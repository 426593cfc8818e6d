/*
 * Shows a confirmation over its parent: a fixed-width box with two texts and two buttons, centred
 * on a veil that the widget paints itself. The constructor leaves both texts empty, so set_texts
 * has to run before the dialog is shown, and again for each new question. Clicks leave as the
 * cancelled and confirmed signals; nothing here hides or deletes the dialog, so that falls to the
 * receiver.
 */
#include "command_view/trash_dialog.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "command_view/dialog_frame.hpp"
#include "controls/accessibility.hpp"
#include "controls/look.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"
#include "window/dialog/dialog_parts.hpp"

namespace kestrava::command_view {
namespace {

using design::kRem;

}  // namespace

ConfirmDialog::ConfirmDialog(const ConfirmLook& look_of, QWidget* parent) : QWidget(parent) {
    const auto& look = controls::look();
    box_ = new DialogCard(this);
    box_->setObjectName("dialog-box");
    box_->setFixedWidth(400);
    auto* column = new QVBoxLayout(box_);
    const int pad = int(1.5 * kRem);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(pad);

    auto* header = new QVBoxLayout();
    header->setSpacing(int(0.5 * kRem));
    // Plain text: the texts name items as their owners (or a file, or another person) wrote them.
    title_ = new QLabel(box_);
    title_->setTextFormat(Qt::PlainText);
    title_->setObjectName("dialog-title");
    title_->setFont(controls::ui_font(20, 700));
    title_->setWordWrap(true);
    title_->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::Foreground).name()));
    description_ = new QLabel(box_);
    description_->setTextFormat(Qt::PlainText);
    description_->setObjectName("dialog-description");
    description_->setFont(controls::ui_font(14));
    description_->setWordWrap(true);
    description_->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::SubtleForeground).name()));
    header->addWidget(title_);
    header->addWidget(description_);
    column->addLayout(header);

    auto* row = new QHBoxLayout();
    row->setSpacing(int(0.75 * kRem));
    cancel_ = window::dialog_button(look_of.cancel_id, QString::fromStdString(i18n::tr("common.cancel")), 0,
                                    std::nullopt, box_);
    // A null icon has to become nullopt, as building a string_view from a null pointer is
    // undefined behaviour.
    const auto icon = look_of.confirm_icon != nullptr ? std::optional<std::string_view>(look_of.confirm_icon)
                                                      : std::nullopt;
    confirm_ =
        window::dialog_button(look_of.confirm_id, look_of.confirm_label, look_of.confirm_style, icon, box_);
    row->addWidget(cancel_, 1);
    row->addWidget(confirm_, 1);
    column->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &ConfirmDialog::cancelled);
    connect(confirm_, &QPushButton::clicked, this, &ConfirmDialog::confirmed);
}

void ConfirmDialog::set_texts(const std::string& title, const std::string& description) {
    title_->setText(QString::fromStdString(title));
    description_->setText(QString::fromStdString(description));
    controls::name_dialog(this, title_->text(), description_->text());
    // Hidden before the box is measured, so that an empty description takes no room under the
    // title.
    description_->setVisible(!description.empty());
    box_->adjustSize();
    // New text can change the box's height while the dialog keeps its size, and Qt then sends no
    // resize event. The handler never reads its argument, so null will do.
    resizeEvent(nullptr);
}

void ConfirmDialog::set_title_bar(bool title_bar) {
    title_bar_ = title_bar;
    update();
}

int ConfirmDialog::corner_radius() const {
    return dialog_veil_radius(size(), title_bar_);
}

void ConfirmDialog::paintEvent(QPaintEvent*) {
    paint_dialog_veil(*this, corner_radius());
}

// By default QWidget ignores a press and Qt passes it on to the parent; accepting ends it at the
// veil. No signal goes out, so a click beside the box does not cancel.
void ConfirmDialog::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void ConfirmDialog::resizeEvent(QResizeEvent*) {
    // A layout without height-for-width answers -1, and the size hint then steps in.
    const int h = box_->heightForWidth(400) > 0 ? box_->heightForWidth(400) : box_->sizeHint().height();
    // In a 1000 by 600 window a box 200 high lands at x 300, y 200. One 700 high would get y -50
    // and is held at 0, which keeps its title in view.
    box_->setGeometry((width() - 400) / 2, std::max(0, (height() - h) / 2), 400, h);
}

ConfirmDialog* make_trash_dialog(QWidget* parent) {
    auto* d = new ConfirmDialog(
        {"list-trash-cancel", "list-trash-confirm", QString::fromStdString(i18n::tr("trash.move"))}, parent);
    d->setObjectName("trash-dialog");
    return d;
}

}  // namespace kestrava::command_view
