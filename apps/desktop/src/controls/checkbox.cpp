#include "controls/checkbox.hpp"

#include <QCheckBox>
#include <QPainter>

#include "controls/look.hpp"

namespace kestrava::controls {

namespace {

constexpr int kBox = 20;
constexpr int kGap = 12;  // 0.75 rem between the box and its label

// Drawn by hand: the platform styles draw the indicator in colours that vanish on the dark theme.
class Checkbox final : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

    QSize sizeHint() const override {
        const QFontMetrics m(font());
        return {kBox + kGap + m.horizontalAdvance(text()), std::max(kBox, m.height())};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent*) override {
        const auto& lk = look();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) p.setOpacity(0.5);
        const double top = (height() - kBox) / 2.0;
        const QRectF box(0.75, top + 0.75, kBox - 1.5, kBox - 1.5);
        p.setPen(QPen(isChecked() ? lk(Ink::Key) : lk(Ink::Border), 1.5));
        p.setBrush(isChecked() ? lk(Ink::Key) : lk(Ink::Background));
        p.drawRoundedRect(box, 6, 6);
        if (isChecked()) {
            p.drawPixmap(QPointF(3, top + 3), tinted_icon("icons/check.svg", 14, lk(Ink::KeyForeground), devicePixelRatioF()));
        }
        p.setOpacity(1);
        p.setFont(font());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(QRect(kBox + kGap, 0, width() - kBox - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

}  // namespace

QCheckBox* checkbox(const QString& id, const QString& label, bool checked, bool disabled,
                    std::function<void(bool)> on_change, QWidget* parent) {
    auto* box = new Checkbox(label, parent);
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
