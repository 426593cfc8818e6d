/*
 * Builds the send button, the framed input row and the check box with a hint. The button's icon,
 * ink and enabled state all come from send_button_look(); set_state() stores that result and
 * starts or stops the spin timer, which turns the angle that paintEvent() draws with. The other
 * two are plain widgets assembled once from their arguments.
 */
#include "controls/composer.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace kestrava::controls {

// Sending wins over `disabled`: the result is then not disabled, so set_state() leaves the button
// enabled while it spins.
SendButtonLook send_button_look(bool sending, bool disabled) {
    if (sending) return {"icons/loader-circle.svg", true, Ink::Foreground, false};
    return {"icons/send-horizontal.svg", false, disabled ? Ink::DisabledForeground : Ink::Foreground,
            disabled};
}

SendButton::SendButton(const QString& id, const QString& label, bool sending, bool disabled, QWidget* parent)
    : HoverButton(parent) {
    setObjectName(id);
    setToolTip(label);
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    set_state(sending, disabled);
}

void SendButton::set_state(bool sending, bool disabled) {
    look_ = send_button_look(sending, disabled);
    setEnabled(!look_.disabled);
    // A timer id of 0 means none is running. Repeating the sending state therefore neither adds a
    // timer nor makes the spinner jump back.
    if (look_.spinning && spin_timer_ == 0) spin_timer_ = startTimer(16);
    if (!look_.spinning && spin_timer_ != 0) {
        killTimer(spin_timer_);
        spin_timer_ = 0;
        // Resets the turn, or the send icon would be drawn tilted where the spinner stopped.
        angle_ = 0;
    }
    update();
}

void SendButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spin_timer_) return QAbstractButton::timerEvent(event);
    // Each tick adds 360 * 16 / 800 = 7.2 degrees, so 50 ticks make a turn; fmod keeps the angle
    // below 360.
    angle_ = std::fmod(angle_ + 360.0 * 16 / 800, 360.0);  // one turn every 0.8 s
    update();
}

void SendButton::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush((hovered() || isDown()) && isEnabled() ? lk(Ink::Border) : lk(Ink::MutedBackground));
    p.drawRoundedRect(rect(), 12, 12);
    // Moves the origin to the middle of the 40 px square, so the 18 px icon drawn from -9 turns
    // about its own centre.
    p.translate(20, 20);
    p.rotate(angle_);
    p.drawPixmap(QPointF(-9, -9), tinted_icon(look_.icon, 18, lk(look_.icon_ink), devicePixelRatioF()));
}

SendButton* send_button(const QString& id, const QString& label, bool sending, bool disabled,
                        QWidget* parent) {
    return new SendButton(id, label, sending, disabled, parent);
}

namespace {

class ComposerFrame : public QWidget {
  public:
    ComposerFrame(QWidget* input, QColor border, QWidget* parent)
        : QWidget(parent), border_(std::move(border)) {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        // The frame becomes the input's parent and so deletes it along with itself.
        input->setParent(this);
        input->setFont(ui_font(14, 400));
        row->addWidget(input, 1);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(border_, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }

  private:
    QColor border_;
};

}  // namespace

QWidget* composer_frame(QWidget* input, const QColor& border, QWidget* parent) {
    return new ComposerFrame(input, border, parent);
}

QWidget* checkbox_with_hint(std::function<void(int)> host, const QString& id, int value, bool checked,
                            const QString& label, const QString& hint, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(2);
    auto* check = new QCheckBox(label, box);
    check->setObjectName(id);
    check->setChecked(checked);
    check->setFont(ui_font(14, 400));
    // Connected after setChecked(), so the initial state is not reported. The host hears `value`
    // on checking and unchecking alike, not the new state.
    QObject::connect(check, &QCheckBox::toggled, box, [host = std::move(host), value] {
        if (host) host(value);
    });
    column->addWidget(check);
    auto* hint_label = new QLabel(hint, box);
    hint_label->setFont(ui_font(12, 400));
    hint_label->setStyleSheet("color:" + look()(Ink::SubtleForeground).name());
    hint_label->setContentsMargins(28, 0, 0, 0);
    column->addWidget(hint_label);
    return box;
}

}  // namespace kestrava::controls
