/*
 * Shows a form generator's state and lets the user fold its options in and out. The toggle only
 * asks the generator for the change; on_changed brings control back to refresh, which reads the
 * open flag and the strength anew. The option panel below works on the same generator, which is
 * held by reference and must outlive this widget.
 */
#include "command_view/form_generator_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "command_view/generator_panel_view.hpp"
#include "command_view/pane_frame.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {

FormGeneratorPanel::FormGeneratorPanel(command::generator::FormGenerator& generator, QWidget* parent)
    : QWidget(parent), generator_(generator) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    line_ = new QLabel(row_);
    line_->setObjectName("generated-line");
    line_->setFont(controls::ui_font(14, 400));
    QPalette lp = line_->palette();
    lp.setColor(QPalette::WindowText, controls::look()(controls::Ink::MutedForeground));
    line_->setPalette(lp);
    row->addWidget(line_);
    toggle_ = new QPushButton(row_);
    toggle_->setObjectName("generator-options");
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFont(controls::ui_font(12, 600));
    QPalette p = toggle_->palette();
    p.setColor(QPalette::ButtonText, controls::look()(controls::Ink::SubtleForeground));
    toggle_->setPalette(p);
    connect(toggle_, &QPushButton::clicked, this, [this] { generator_.toggle_options(); });
    row->addWidget(toggle_);
    row->addStretch(1);
    layout->addWidget(row_);
    panel_ = new GeneratorPanelView(generator_, this);
    layout->addWidget(panel_);
    // A rebuilt form makes a new panel before the old one goes: the newest panel listens, and
    // an old one that went finds its pointer cleared.
    generator_.on_changed = [self = QPointer<FormGeneratorPanel>(this)] {
        if (self) self->refresh();
    };
    // The generator may already have open options or a password when a form is rebuilt, so the
    // first look is read from it too.
    refresh();
}

FormGeneratorPanel::~FormGeneratorPanel() = default;

// A present strength stands for a generated password. With options open and no strength the row
// shows the toggle alone; with options closed and no strength the whole row goes. A closed option
// panel is not updated, so opening it must refresh it, as the last line does.
void FormGeneratorPanel::refresh() {
    const bool open = generator_.options_open();
    toggle_->setText(tr_text(open ? "form.closeOptions" : "form.options"));
    panel_->setVisible(open);
    line_->setVisible(generator_.strength().has_value());
    row_->setVisible(open || generator_.strength().has_value());
    if (open) panel_->refresh();
}

}  // namespace kestrava::command_view
