#include "command_view/form_generator_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "command_view/generator_panel_view.hpp"
#include "command_view/pane_frame.hpp"
#include "command_view/strength_label.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {

FormGeneratorPanel::FormGeneratorPanel(command::generator::FormGenerator& generator, QWidget* parent)
    : QWidget(parent), generator_(generator) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    generate_ = flat_button("generate-password", tr_text("form.generate"), this);
    generate_->setFont(controls::ui_font(12, 600));
    set_button_ink(generate_, controls::Ink::Foreground);
    connect(generate_, &QPushButton::clicked, this, [this] { generator_.generate(); });
    row->addWidget(generate_);
    strength_ = new QLabel(this);
    strength_->setObjectName("generator-strength");
    strength_->setFont(controls::ui_font(12, 500));
    row->addWidget(strength_);
    row->addStretch(1);
    toggle_ = new QPushButton(this);
    toggle_->setObjectName("generator-options");
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFont(controls::ui_font(12, 600));
    QPalette p = toggle_->palette();
    p.setColor(QPalette::ButtonText, controls::look()(controls::Ink::SubtleForeground));
    toggle_->setPalette(p);
    connect(toggle_, &QPushButton::clicked, this, [this] { generator_.toggle_options(); });
    row->addWidget(toggle_);
    layout->addLayout(row);
    panel_ = new GeneratorPanelView(generator_, this);
    layout->addWidget(panel_);
    // A rebuilt form makes a new panel before the old one goes: the newest panel listens, and
    // an old one that went finds its pointer cleared.
    generator_.on_changed = [self = QPointer<FormGeneratorPanel>(this)] {
        if (self) self->refresh();
    };
    refresh();
}

FormGeneratorPanel::~FormGeneratorPanel() = default;

void FormGeneratorPanel::refresh() {
    const bool open = generator_.options_open();
    toggle_->setText(tr_text(open ? "form.closeOptions" : "form.options"));
    panel_->setVisible(open);
    if (const auto level = generator_.strength()) {
        const auto label = strength_label(*level);
        strength_->setText(label.text);
        QPalette p = strength_->palette();
        p.setColor(QPalette::WindowText, label.color);
        strength_->setPalette(p);
    }
    strength_->setVisible(generator_.strength().has_value());
    if (open) panel_->refresh();
}

}  // namespace kestrava::command_view
