/*
 * Lays out and paints wrapping rows of chips, with an optional text input after the last one.
 * set_field() takes a whole new ChipField, rebuilds the child elements that the keyboard and
 * screen readers use, and runs arrange(), which stores the chip rectangles that painting and mouse
 * hits read. A removal, whether by click, key or accessible press, calls on_remove and leaves the
 * chip list alone until the caller passes a new field. The free functions hold the colour and
 * visibility rules apart from the widget.
 */
#include "controls/chips.hpp"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>

#include "controls/accessibility.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/spaces/address_list.hpp"

namespace kestrava::controls {

ChipSplit split_chip_text(std::string_view text) {
    auto split = vault::split_at_last_separator(text);
    return {std::move(split.pieces), std::move(split.rest)};
}

// Invalid wins over focus, so the error colour stays while the user types.
Ink chip_field_border(bool invalid, bool focused) {
    if (invalid) return Ink::Error;
    return focused ? Ink::Ring : Ink::InputBorder;
}

Ink chip_border(const Chip& chip) {
    return chip.invalid ? Ink::Error : Ink::InputBorder;
}

// An unset on_remove counts as false here, so such a field gets no remove controls, no chip Tab
// stops and narrower chips.
bool chip_has_remove(const ChipField& field) {
    return field.on_remove && !field.disabled;
}

// Text left in the input keeps it on screen after the focus has gone, so a half-typed entry does
// not vanish. An empty input without focus shows only when `show_input` is set.
bool chip_input_shown(const ChipField& field, bool focused) {
    return focused || field.show_input || (field.input && !field.input->text().isEmpty());
}

namespace {
constexpr qreal kPadX = 8, kPadY = 6, kChipGap = 6, kChipH = 28, kMinInput = 140;
const QFont& chip_font() {
    // Built on the first call and not at program start, because a QFont needs the QGuiApplication
    // to exist.
    static const QFont f = ui_font(14, 400);
    return f;
}
}  // namespace

ChipFieldWidget::ChipFieldWidget(ChipField field, QWidget* parent) : QWidget(parent) {
    setCursor(Qt::IBeamCursor);
    setMinimumHeight(44);
    set_field(std::move(field));
}

void ChipFieldWidget::set_field(ChipField field) {
    // The outgoing input must stop reporting to this filter. When the same input comes back it is
    // kept, and installing the filter again below does not make it run twice.
    if (field_.input && field_.input != field.input) field_.input->removeEventFilter(this);
    field_ = std::move(field);
    setObjectName(field_.id);
    // Must run before arrange(), which gives the new elements their geometry.
    make_chip_elements();
    if (field_.input) {
        field_.input->setParent(this);
        field_.input->setFrame(false);
        field_.input->setFont(chip_font());
        field_.input->setFixedHeight(28);
        field_.input->setEnabled(!field_.disabled);
        field_.input->setStyleSheet("background:transparent;color:" + look()(Ink::Foreground).name());
        field_.input->installEventFilter(this);
    }
    arrange(width(), true);
    updateGeometry();
    update();
}

namespace {

// A chip's remove control as a screen reader presses it; the field paints it and takes its clicks.
class ChipRemoveControl final : public QAbstractButton {
  public:
    using QAbstractButton::QAbstractButton;

  protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// Rebuilds both element lists from field_. chip_elements_ gets one entry per chip;
// remove_elements_ gets one per chip while chips can be removed and is empty otherwise. Index i
// therefore means the same chip in both lists, in field_.chips and in chip_rects_.
void ChipFieldWidget::make_chip_elements() {
    for (QWidget* element : chip_elements_) delete element;
    chip_elements_.clear();
    for (QWidget* element : remove_elements_) delete element;
    remove_elements_.clear();
    const bool removable = chip_has_remove(field_);
    for (std::size_t i = 0; i < field_.chips.size(); ++i) {
        const Chip& chip = field_.chips[i];
        if (removable) {
            auto* remove = new ChipRemoveControl(this);
            remove->setAttribute(Qt::WA_TransparentForMouseEvents);
            remove->setFocusPolicy(Qt::NoFocus);
            remove->setAccessibleName(QString::fromStdString(i18n::tr("common.remove")) + " " + chip.text);
            if (!chip.id.isEmpty()) remove->setObjectName(chip.id + "-remove");
            // The captured index stays right because these controls are deleted and rebuilt
            // whenever the chips are replaced.
            connect(remove, &QAbstractButton::clicked, this, [this, i] {
                if (chip_has_remove(field_)) field_.on_remove(i);
            });
            remove->show();
            remove_elements_.push_back(remove);
        }
        if (chip.id.isEmpty() && !removable) {
            // The null holds the place, so later elements keep the index of their chip.
            chip_elements_.push_back(nullptr);
            continue;
        }
        // Nothing of its own to paint or press: the field draws the chip and takes its clicks.
        auto* element = new QWidget(this);
        element->setAttribute(Qt::WA_TransparentForMouseEvents);
        name_element(element, chip.id, chip.text);
        set_accessible_role(element, QAccessible::StaticText);
        if (removable) {
            element->setFocusPolicy(Qt::TabFocus);
            element->installEventFilter(this);
        }
        element->show();
        chip_elements_.push_back(element);
    }
}

// Only the input's focus counts here; a focused chip gets its own ring in paintEvent() and leaves
// the field's border alone.
bool ChipFieldWidget::focused() const {
    return !field_.disabled && field_.input && field_.input->hasFocus();
}

// Flows the chips left to right and returns the height needed. Only with `place` does it move
// widgets and store rectangles. At width 420 the right edge is 412: removable chips with 100 px of
// text are 10+100+30 = 140 wide and start at 8 and 154; a third at 300 would end at 440, so it
// wraps to x 8, y 40, and the height is 40+28+6 = 74.
qreal ChipFieldWidget::arrange(qreal width, bool place) {
    const QFontMetricsF fm(chip_font());
    const bool remove = chip_has_remove(field_);
    std::vector<QRectF> rects;
    qreal x = kPadX, y = kPadY;
    const qreal right = width - kPadX;
    for (const Chip& chip : field_.chips) {
        const qreal w = 10 + fm.horizontalAdvance(chip.text) + (remove ? 6 + 18 + 6 : 10);
        // The first test keeps a chip wider than the row at the row's start; wrapping it would
        // only leave an empty row above.
        if (x > kPadX && x + w > right) {
            x = kPadX;
            y += kChipH + kChipGap;
        }
        rects.emplace_back(x, y, w, kChipH);
        x += w + kChipGap;
    }
    const bool input_shown = chip_input_shown(field_, focused());
    if (input_shown) {
        if (x > kPadX && x + kMinInput > right) {
            x = kPadX;
            y += kChipH + kChipGap;
        }
        // The input takes what is left of the row but at least kMinInput: at width 420, starting
        // at 154, it gets 412-154 = 258.
        if (place && field_.input)
            field_.input->setGeometry(QRectF(x, y, std::max(kMinInput, right - x), 28).toRect());
    }
    if (place) {
        for (std::size_t i = 0; i < chip_elements_.size() && i < rects.size(); ++i)
            if (chip_elements_[i] != nullptr) chip_elements_[i]->setGeometry(rects[i].toAlignedRect());
        for (std::size_t i = 0; i < remove_elements_.size() && i < rects.size(); ++i)
            remove_elements_[i]->setGeometry(remove_rect(rects[i]).toAlignedRect());
        chip_rects_ = std::move(rects);
        if (field_.input) field_.input->setVisible(input_shown);
    }
    // One row needs only 6+28+6 = 40, so the minimum of 44 applies.
    return std::max(44.0, y + kChipH + kPadY);
}

int ChipFieldWidget::heightForWidth(int w) const {
    // The cast is sound because arrange() changes no member when `place` is false.
    return int(const_cast<ChipFieldWidget*>(this)->arrange(w, false));
}

QSize ChipFieldWidget::sizeHint() const {
    return {420, heightForWidth(420)};
}

void ChipFieldWidget::resizeEvent(QResizeEvent*) {
    arrange(width(), true);
}

// An 18 px square, 6 px from the chip's right edge and centred in its 28 px height by the 5 px
// offset. The extra width that arrange() adds must match these numbers, or the text runs into the
// icon.
QRectF ChipFieldWidget::remove_rect(const QRectF& chip) const {
    return QRectF(chip.right() - 6 - 18, chip.top() + 5, 18, 18);
}

void ChipFieldWidget::mousePressEvent(QMouseEvent* event) {
    if (field_.disabled || event->button() != Qt::LeftButton) return;
    if (chip_has_remove(field_)) {
        for (std::size_t i = 0; i < chip_rects_.size(); ++i) {
            if (remove_rect(chip_rects_[i]).contains(event->position())) {
                field_.on_remove(i);
                return;
            }
        }
    }
    if (field_.input) {
        // A hidden widget does not get the focus at once, so the input is shown first. The FocusIn
        // that follows runs arrange(), which places it.
        field_.input->setVisible(true);
        field_.input->setFocus(Qt::MouseFocusReason);
    }
}

bool ChipFieldWidget::eventFilter(QObject* watched, QEvent* event) {
    const auto chip = std::find(chip_elements_.begin(), chip_elements_.end(), watched);
    if (chip != chip_elements_.end()) {
        // The element paints nothing itself, so the field has to redraw the ring.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
        const auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        if (key != nullptr && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) &&
            chip_has_remove(field_)) {
            // The handler may replace this field: the place is taken first.
            const auto position = std::size_t(chip - chip_elements_.begin());
            // A copy is called, since replacing field_ would destroy the stored function while it
            // runs.
            auto remove = field_.on_remove;
            remove(position);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == field_.input) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // Focus decides whether an empty input shows, so the layout is redone on both gain and
            // loss.
            arrange(width(), true);
            update();
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace &&
                   field_.input->text().isEmpty() && field_.on_backspace) {
            field_.on_backspace();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChipFieldWidget::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lk(chip_field_border(field_.invalid, focused())), 1.5));
    p.setBrush(field_.background.value_or(lk(Ink::Card)));
    // The inset is half the 1.5 px pen, which keeps the whole stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    p.setFont(chip_font());
    const bool remove = chip_has_remove(field_);
    for (std::size_t i = 0; i < chip_rects_.size() && i < field_.chips.size(); ++i) {
        const QRectF r = chip_rects_[i];
        // The chip with the keyboard's focus wears the focus ring.
        const bool chip_focused =
            i < chip_elements_.size() && chip_elements_[i] != nullptr && chip_elements_[i]->hasFocus();
        p.setPen(QPen(lk(chip_focused ? Ink::Ring : chip_border(field_.chips[i])), chip_focused ? 2 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.setPen(lk(Ink::Foreground));
        p.drawText(QRectF(r.left() + 10, r.top(), r.width() - 10, r.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, field_.chips[i].text);
        if (remove) {
            const QRectF x = remove_rect(r);
            p.drawPixmap(QPointF(x.left() + 2, x.top() + 2),
                         tinted_icon("icons/x.svg", 14, lk(Ink::SubtleForeground), devicePixelRatioF()));
        }
    }
}

}  // namespace kestrava::controls
