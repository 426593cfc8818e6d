/*
 * Draws a row of buttons in which the one at the selected index looks chosen. That index lives in
 * the Segmented, and each button compares its own with it when painting or answering
 * accessibility, so no button keeps a copy that could drift. A click leaves the index alone and
 * only reports the option through the callback; the highlight moves once the caller sets the new
 * index.
 */
#include "controls/segmented.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

#include "controls/accessibility.hpp"

namespace kestrava::controls {

SegmentLook segment_look(bool selected, bool focused) {
    SegmentLook s;
    s.border = focused ? Ink::Ring : Ink::Transparent;
    if (selected) {
        s.background = Ink::Border;
        s.label = Ink::Foreground;
        s.weight = 500;
    }
    return s;
}

namespace {

class SegmentButton : public QAbstractButton, public OneOfChoices {
  public:
    SegmentButton(const QString& label, Segmented* owner, std::size_t index)
        : QAbstractButton(owner), owner_(owner), index_(index) {
        setText(label);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
    }
    QSize sizeHint() const override {
        // Measured at weight 500, the selected weight, so an option keeps its width when its label
        // turns from 400 to 500.
        return {QFontMetrics(ui_font(14, 500)).horizontalAdvance(text()) + 24 + 4, 32};
    }
    [[nodiscard]] bool accessible_chosen() const override { return owner_->selected() == index_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        const Look& lk = look();
        const SegmentLook s = segment_look(owner_->selected() == index_, hasFocus());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 2 px pen is centred on its outline, so the 1 px inset below keeps the ring inside
        // the button.
        p.setPen(QPen(lk(s.border), 2));
        p.setBrush(s.background ? QBrush(lk(*s.background)) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        p.setFont(ui_font(14, s.weight));
        p.setPen(lk(s.label));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void focusInEvent(QFocusEvent* e) override {
        QAbstractButton::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QAbstractButton::focusOutEvent(e);
        update();
    }

  private:
    Segmented* owner_;
    std::size_t index_;
};

}  // namespace

Segmented::Segmented(QString id, std::vector<QString> options, std::size_t selected,
                     std::function<void(std::size_t)> on_change, QWidget* parent)
    : QWidget(parent), selected_(selected), on_change_(std::move(on_change)) {
    setObjectName(id);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (std::size_t i = 0; i < options.size(); ++i) {
        auto* b = new SegmentButton(options[i], this, i);
        b->setObjectName(id + "-segment:" + QString::number(i));
        connect(b, &QAbstractButton::clicked, this, [this, i] {
            // Clicking the option already selected is reported too.
            if (on_change_) on_change_(i);
        });
        buttons_.push_back(b);
        row->addWidget(b);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Does not call on_change_, so the callback itself may call this without looping. An index past
// the last option leaves none highlighted.
void Segmented::set_selected(std::size_t index) {
    selected_ = index;
    for (auto* b : buttons_) b->update();
}

void Segmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look()(Ink::Background));
    p.drawRoundedRect(rect(), 12, 12);
}

}  // namespace kestrava::controls
