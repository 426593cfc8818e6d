/*
 * Builds the dialog's widgets once, in the constructor, from the look computed for the pane; later
 * events only paint the veil, stop mouse presses and centre the card. Input goes straight to the
 * dialog operations together with the pane and services, and no handler here updates a widget. A
 * changed record therefore shows only once a new widget is built from it.
 */
#include "command_view/details/keep_dialog_view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "command/details/keep_dialogs.hpp"
#include "command_view/dialog_frame.hpp"
#include "controls/checkbox.hpp"
#include "controls/dialog_field.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "design/qt_text.hpp"
#include "keymap/keymap.hpp"
#include "window/dialog/dialog_parts.hpp"

namespace kestrava::command_view {
namespace {

using controls::Ink;
namespace details = command::details;

constexpr int kCardWidth = 400;

using design::q;

QLabel* text_label(const std::string& text, const QFont& font, Ink ink, const QString& id, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(id);
    // QLabel otherwise guesses the format and would render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(q(text));
    label->setFont(font);
    // Wrapping makes the label's height depend on its width, which is why `resizeEvent` asks the
    // layout for a height at a given width.
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, controls::look()(ink));
    label->setPalette(p);
    return label;
}

}  // namespace

KeepDialogView::KeepDialogView(details::DetailsPane& pane, details::DetailsServices& services,
                               QWidget* parent)
    : QWidget(parent) {
    setObjectName("keep-dialog-frame");
    const auto look_of = details::keep_dialog_look(pane);
    card_ = new DialogCard(this);
    card_->setObjectName("keep-dialog");
    // With no look the card stays empty and has no layout, and the password input stays null.
    // `resizeEvent` allows for the missing layout.
    if (!look_of) return;

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* header = new QVBoxLayout();
    header->setSpacing(8);
    header->addWidget(
        text_label(look_of->title, controls::ui_font(20, 700), Ink::Foreground, "keep-title", card_));
    header->addWidget(text_label(look_of->description, controls::ui_font(14, 400), Ink::SubtleForeground,
                                 "keep-description", card_));
    column->addLayout(header);

    // The handlers run long after the constructor has returned, so they copy these two addresses.
    // Both objects have to stay in place as long as the widget lives.
    auto* pane_ptr = &pane;
    auto* services_ptr = &services;
    if (look_of->option) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(controls::checkbox(
            "keep-new-code", q(look_of->option->label), look_of->option->checked, look_of->option->disabled,
            [pane_ptr, services_ptr](bool value) {
                details::choose_keep_option(*pane_ptr, *services_ptr, value);
            },
            card_));
        row->addStretch(1);
        column->addLayout(row);
    }
    if (look_of->password) {
        password_ = controls::new_masked_input();
        password_->setObjectName("keep-password");
        // Typed keys stay in the field instead of reaching the pane's bindings.
        keymap::set_key_context(password_, "Input");
        // The field is filled from the record before `text_edited` is connected, so putting back
        // what was typed earlier can't be reported as a new edit.
        password_->set_secret(pane.sheet_dialog->password.view());
        connect(password_, &controls::SecretInput::text_edited, this, [this, pane_ptr, services_ptr] {
            details::edit_keep_password(*pane_ptr, *services_ptr, password_->secret().view());
        });
        // Submitting from the field takes the same path as the confirm button; the signal's flag
        // makes no difference.
        connect(password_, &controls::SecretInput::submitted, this,
                [pane_ptr, services_ptr](bool) { details::confirm_keep_dialog(*pane_ptr, *services_ptr); });
        std::optional<controls::DialogNote> note;
        if (look_of->password->note)
            note = controls::DialogNote{q(*look_of->password->note), look_of->password->note_is_error};
        // The error flag is passed twice: inside the note for its text and again for the field
        // itself.
        auto* field = new controls::DialogField({password_, q(look_of->password->label), note, nullptr,
                                                 nullptr, look_of->password->note_is_error, true},
                                                card_);
        field->setObjectName("keep-password-field");
        column->addWidget(field);
    }
    if (look_of->message)
        column->addWidget(
            text_label(*look_of->message, controls::ui_font(14, 400), Ink::Error, "keep-message", card_));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    auto* cancel = window::dialog_button("keep-cancel", q(look_of->cancel), 0, std::nullopt, card_);
    auto* confirm = window::dialog_button(
        "keep-confirm", q(look_of->confirm), look_of->confirm_style,
        look_of->confirm_icon ? std::optional<std::string_view>(*look_of->confirm_icon) : std::nullopt,
        card_);
    connect(cancel, &QPushButton::clicked, this,
            [pane_ptr, services_ptr] { details::cancel_keep_dialog(*pane_ptr, *services_ptr); });
    connect(confirm, &QPushButton::clicked, this,
            [pane_ptr, services_ptr] { details::confirm_keep_dialog(*pane_ptr, *services_ptr); });
    // Equal stretch shares the row evenly where the buttons' minimum widths allow it. On a 400 px
    // card, 48 px of margins and 12 px of spacing leave 340 px, so each button gets 170.
    buttons->addWidget(cancel, 1);
    buttons->addWidget(confirm, 1);
    column->addLayout(buttons);
}

int KeepDialogView::corner_radius() const {
    return dialog_veil_radius(size(), false);
}

void KeepDialogView::paintEvent(QPaintEvent*) {
    paint_dialog_veil(*this, corner_radius());
}

// QWidget would pass an unhandled press on to its parent. Accepting it ends it here, and it does
// not cancel the dialog.
void KeepDialogView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void KeepDialogView::resizeEvent(QResizeEvent*) {
    // The card shrinks with a narrow pane: at a width of 600 it is 400 wide and starts at x = 100,
    // at 300 it fills the width from x = 0.
    const int w = std::min(kCardWidth, width());
    // The result is -1 when there is no layout or when the layout's height does not depend on its
    // width; the card's size hint then gives the height.
    const int hint = card_->layout() != nullptr ? card_->layout()->heightForWidth(w) : -1;
    const int h = hint > 0 ? hint : card_->sizeHint().height();
    // The top edge never goes above the pane. A card 260 high sits at y = 70 in a pane 400 high;
    // in one 200 high the sum gives -30, so it starts at 0 and its lower end is cut off.
    card_->setGeometry((width() - w) / 2, std::max(0, (height() - h) / 2), w, h);
}

}  // namespace kestrava::command_view
