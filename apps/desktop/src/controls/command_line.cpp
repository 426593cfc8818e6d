/*
 * Builds a styled block with a wrapping command label and a copy button beside it; the parts are
 * children of the block, so they go when it does.
 */
#include "controls/command_line.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "controls/look.hpp"
#include "controls/tracked_text.hpp"

namespace kestrava::controls {

QWidget* command_line_block(const QString& id, const QString& command, const QString& copy_label,
                            QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(id);
    block->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and rounding off the children, so `id` must also be
    // valid as a style-sheet name.
    block->setStyleSheet(QString("QWidget#%1 { background: %2; border-radius: 8px; }")
                             .arg(id, look()(Ink::MutedBackground).name(QColor::HexArgb)));
    auto* line = new QHBoxLayout(block);
    line->setContentsMargins(12, 8, 8, 8);
    line->setSpacing(12);
    auto* text = new QLabel(command, block);
    text->setObjectName(id + "-text");
    // Without this QLabel guesses the format and could swallow a placeholder such as <b> as
    // markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(mono_font(12));
    text->setStyleSheet(
        QString("color: %1; background: transparent;").arg(look()(Ink::Foreground).name(QColor::HexArgb)));
    line->addWidget(text, 1);
    // A command is no secret: it goes on the clipboard as plain text, without the hint.
    auto* copy = text_button(id + "-copy", copy_label, std::nullopt, block);
    // The command is captured by value, because the click comes long after this function has
    // returned.
    QObject::connect(copy, &QAbstractButton::clicked, copy, [command] {
        if (auto* board = QGuiApplication::clipboard()) board->setText(command);
    });
    line->addWidget(copy, 0, Qt::AlignTop);
    return block;
}

}  // namespace kestrava::controls
