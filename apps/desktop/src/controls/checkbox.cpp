#include "controls/checkbox.hpp"

#include <QCheckBox>

#include "controls/look.hpp"

namespace kestrava::controls {

QCheckBox* checkbox(const QString& id, const QString& label, bool checked, bool disabled,
                    std::function<void(bool)> on_change, QWidget* parent) {
    auto* box = new QCheckBox(label, parent);
    box->setObjectName(id);
    box->setChecked(checked);
    box->setEnabled(!disabled);
    box->setFont(ui_font(14, 400));
    box->setCursor(Qt::PointingHandCursor);
    // A click must not take the focus from the dialog's field.
    box->setFocusPolicy(Qt::NoFocus);
    QPalette p = box->palette();
    p.setColor(QPalette::WindowText, look()(Ink::Foreground));
    p.setColor(QPalette::Disabled, QPalette::WindowText, look()(Ink::DisabledForeground));
    box->setPalette(p);
    QObject::connect(box, &QCheckBox::clicked, box, [on_change = std::move(on_change)](bool value) {
        if (on_change) on_change(value);
    });
    return box;
}

}  // namespace kestrava::controls
