#include "command_view/form_generator_panel.hpp"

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
    toggle_ = new QPushButton(this);
    toggle_->setObjectName("generator-options");
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFont(controls::ui_font(12, 600));
    QPalette p = toggle_->palette();
    p.setColor(QPalette::ButtonText, controls::look()(controls::Ink::SubtleForeground));
    toggle_->setPalette(p);
    connect(toggle_, &QPushButton::clicked, this, [this] { generator_.toggle_options(); });
    layout->addWidget(toggle_, 0, Qt::AlignLeft);
    panel_ = new GeneratorPanelView(generator_, this);
    layout->addWidget(panel_);
    generator_.on_changed = [this] { refresh(); };
    refresh();
}

FormGeneratorPanel::~FormGeneratorPanel() { generator_.on_changed = nullptr; }

void FormGeneratorPanel::refresh() {
    const bool open = generator_.options_open();
    toggle_->setText(tr_text(open ? "form.closeOptions" : "form.options"));
    panel_->setVisible(open);
    if (open) panel_->refresh();
}

}  // namespace kestrava::command_view
