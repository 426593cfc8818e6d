// Each block builds its widgets from the values it is given; the placeholder rows paint their
// bars and blocks themselves.
#include "settings_view/page_blocks.hpp"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controls/accessibility.hpp"
#include "controls/look.hpp"
#include "controls/switch.hpp"
#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;

QString settings_block_text(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

// Writes #AARRGGBB, the order Qt style sheets read, so a colour keeps its alpha: opaque black
// becomes #ff000000.
QString settings_css_colour(const QColor& c) {
    return c.name(QColor::HexArgb);
}

// A label in one colour, set through its palette: a style sheet per label costs a style object
// and a parse each, which long lists pay on every draw.
template <class Base>
class Inked : public Base {
  public:
    // The ink comes first and the other arguments go on to Base, so one template serves QLabel and
    // SettingsEllipsisLabel alike.
    template <class... Args>
    explicit Inked(QColor ink, Args&&... args) : Base(std::forward<Args>(args)...), ink_(ink) {
        apply();
    }

  private:
    void apply() {
        // Starts from the label's present palette and changes WindowText alone, the role a QLabel
        // draws its text in.
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, ink_);
        this->setPalette(palette);
    }
    QColor ink_;
};

// The rounded card of a section, painted: a style sheet here would have every row put into it
// styled again, which long lists pay for on each draw.
class SettingsCard final : public QFrame {
  public:
    using QFrame::QFrame;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(look()(Ink::Border), 1));
        p.setBrush(look()(Ink::Card));
        // Half a pixel in on each side puts the 1 px pen on whole pixels at a scale of 1, so the
        // border is sharp and not cut by the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

// A placeholder row: bars are pills, blocks rounded squares, both in the subtle background.
class SettingsSkeletonRow final : public QWidget {
  public:
    SettingsSkeletonRow(std::uint8_t kind, std::size_t index, settings::SkeletonRow row, QWidget* parent)
        : QWidget(parent), kind_(kind), index_(index), row_(row) {
        // Heights in px by kind. std::min keeps a kind past the table on its last entry, and the
        // default case in paintEvent draws such a kind, so an unknown number still gives a row.
        static constexpr int kHeights[settings::kSkeletonKinds] = {80, 64, 64, 64, 44, 56, 40};
        setMinimumHeight(kHeights[std::min<int>(kind, settings::kSkeletonKinds - 1)]);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The property fades nothing by itself; paintEvent applies the same percentage through the
        // painter.
        setProperty("opacityPercent", row.opacity_percent);
    }
    // The width is only a starting point, as the Expanding policy lets a layout widen the row; the
    // height is the one set for the kind.
    QSize sizeHint() const override { return {400, minimumHeight()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Multiplies with the alpha of each colour drawn from here on: at 50 percent, a colour of
        // alpha 0.6 comes out at 0.3.
        p.setOpacity(row_.opacity_percent / 100.0);
        const QColor subtle = look()(Ink::MutedBackground);
        QColor secondary = subtle;
        secondary.setAlphaF(subtle.alphaF() * 0.6);
        // These kinds draw a line on top of each row but the first, so the lines fall between rows
        // and none lies on the upper edge.
        if ((kind_ == 4 || kind_ == 5) && index_ > 0) {
            p.fillRect(QRect(0, 0, width(), 1), look()(Ink::Border));
        }
        const int mid = height() / 2;
        // The running left edge. `block` and `two_lines` capture it by reference, so moving it
        // moves the next shape they draw.
        int x = kRem;
        const auto block = [&](int w, int h, double radius = 8) {
            p.setPen(Qt::NoPen);
            p.setBrush(subtle);
            p.drawRoundedRect(QRectF(x, mid - h / 2.0, w, h), radius, radius);
        };
        // Takes its left and top outright, unlike `block`, so a bar can sit at the right edge
        // without moving x.
        const auto bar = [&](double left, double top, double w, double h, bool title) {
            p.setPen(Qt::NoPen);
            p.setBrush(title ? subtle : secondary);
            p.drawRoundedRect(QRectF(left, top, w, h), h / 2, h / 2);
        };
        // A title bar over a secondary bar, 8 px apart, centred on the row.
        const auto two_lines = [&](double first, double second) {
            // The pair is 12 + 8 + 10 = 30 px high, so it starts 15 px above the middle, and the
            // second bar starts 12 + 8 = 20 px below the top of the first.
            const double top = mid - (12 + 8 + 10) / 2.0;
            bar(x, top, first, 12, true);
            bar(x, top + 20, second, 10, false);
        };
        const int a = row_.first_width;
        const int b = row_.second_width;
        switch (kind_) {
            case 0:
                block(48, 48, 24);
                x += 48 + kRem;
                two_lines(a, b);
                // Measured from the right edge from here on: blocks of 104 and 72 px with 8
                // between them end one margin short of it.
                x = width() - kRem - 104 - 8 - 72;
                block(104, 36);
                x += 104 + 8;
                block(72, 36);
                break;
            case 1:
                block(40, 40, 12);
                x += 40 + kRem;
                bar(x, mid - 15, a, 12, true);
                bar(x, mid + 5, 96, 10, false);
                bar(x + 160 + kRem, mid + 5, 0.6 * b, 10, false);
                break;
            case 2:
                block(36, 36, 10);
                x += 36 + kRem;
                bar(x, mid - 15, 0.8 * a, 12, true);
                // Drawn with the brush the title bar above left behind, so it has the subtle
                // colour; a secondary bar put between the two would make it paler.
                p.drawRoundedRect(QRectF(x, mid + 5, 44, 18), 9, 9);
                x = width() - kRem - 28 - 88 - 132;
                bar(x, mid - 5, 0.5 * b, 10, false);
                bar(x + 132, mid - 5, 48, 10, false);
                break;
            case 3:
                block(36, 36, 18);
                x += 36 + kRem;
                two_lines(a, b);
                bar(width() - kRem - 64, mid - 5, 64, 10, false);
                break;
            case 4:
                block(24, 24, 12);
                x += 24 + 10;
                // Both widths go into one bar, and the short bar follows 10 px after its end:
                // widths 90 and 60 give a bar of 150 px and the next one at x + 160.
                bar(x, mid - 5, a + b, 10, false);
                bar(x + a + b + 10, mid - 5, 36, 10, false);
                break;
            case 5:
                bar(x, mid - 5, 0.7 * a, 10, false);
                bar(width() - kRem - 0.8 * b, mid - 6, 0.8 * b, 12, true);
                break;
            default:
                block(24, 24, 12);
                x += 24 + kRem;
                bar(x, mid - 6, a, 12, true);
                bar(width() - kRem - 56, mid - 5, 56, 10, false);
                break;
        }
    }

  private:
    std::uint8_t kind_;
    std::size_t index_;
    settings::SkeletonRow row_;
};

// One entry of a popup list, with its own copy of the entry. A mouse release and PopupList::choose
// both end in choose(), so pointer and keyboard run the same action.
class SettingsPopupRow final : public QWidget, public controls::SelectableWidget {
  public:
    SettingsPopupRow(const PopupEntry& entry, bool highlighted, bool check_column, bool choice,
                     QWidget* parent)
        : QWidget(parent), entry_(entry) {
        // Matches the role popup_list gives the list around the row: list items in a list, menu
        // items in a popup menu.
        controls::set_accessible_role(this, choice ? QAccessible::ListItem : QAccessible::MenuItem);
        setAccessibleName(entry.secondary ? entry.label + ", " + *entry.secondary : entry.label);
        setFixedHeight(36);
        // Without this attribute a subclass of QWidget does not paint the background its style
        // sheet sets.
        setAttribute(Qt::WA_StyledBackground, true);
        // A highlight that falls on an entry without an action is not drawn, in step with
        // step_choice, which passes such entries over.
        if (highlighted && entry.on_click)
            setStyleSheet(QString("background: %1; border-radius: 8px;")
                              .arg(settings_css_colour(look()(Ink::MutedBackground))));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(8);
        const QColor ink = look()(entry.destructive ? Ink::Error : Ink::Foreground);
        // A row that is not ticked keeps the column empty, so its label lines up with those of the
        // ticked rows.
        if (check_column) {
            auto* check = new QLabel(this);
            check->setObjectName("menu-check");
            check->setFixedSize(16, 20);
            check->setAlignment(Qt::AlignCenter);
            if (entry.ticked)
                check->setPixmap(controls::tinted_icon("icons/check.svg", kRem, ink, devicePixelRatioF()));
            row->addWidget(check);
        }
        if (entry.icon) {
            auto* icon = new QLabel(this);
            icon->setPixmap(controls::tinted_icon(*entry.icon, kRem, ink, devicePixelRatioF()));
            row->addWidget(icon);
        }
        // The last text takes the spare width: the secondary one if present, which then follows
        // close behind the label, otherwise the label itself.
        row->addWidget(page_text(entry.label, 14, 500, 20, ink, this), entry.secondary ? 0 : 1);
        if (entry.secondary)
            row->addWidget(page_text(*entry.secondary, 12, 400, 16, look()(Ink::MutedForeground), this), 1);
        if (entry.on_click) setCursor(Qt::PointingHandCursor);
    }

    // Either flag reports the row as selected, but only `ticked` draws the check mark, so an entry
    // can be announced as the current one without showing a tick.
    [[nodiscard]] bool accessible_selected() const override { return entry_.chosen || entry_.ticked; }
    [[nodiscard]] bool choosable() const { return static_cast<bool>(entry_.on_click); }
    // Does nothing for an entry without an action. The local copy keeps the function alive while
    // it runs, even if the row and its entry_ are destroyed meanwhile.
    void choose() const {
        auto click = entry_.on_click;  // the handler may rebuild the list
        if (click) click();
    }

  protected:
    // Taken here, so that the press does not travel on to the list and the widgets behind it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The row that was pressed also gets the release, wherever the pointer is by then; letting
        // go outside the row chooses nothing.
        if (rect().contains(event->position().toPoint())) choose();
    }

  private:
    PopupEntry entry_;
};

}  // namespace

QLabel* page_text(const QString& text, int pixel_size, int weight, int line_height, const QColor& color,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Names and other outside text are shown as typed, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(controls::ui_font(pixel_size, weight));
    // A minimum and not a fixed height, so text can grow over more lines when the caller turns
    // wrapping on, as signed_out_block does.
    label->setMinimumHeight(line_height);
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(settings_css_colour(color)));
    return label;
}

// Equal to page_text in all but how the colour is set, so a change to the font or height of one
// needs the same in the other to keep them alike.
QLabel* inked_text(const QString& text, int pixel_size, int weight, int line_height, const QColor& color,
                   QWidget* parent) {
    auto* label = new Inked<QLabel>(color, text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(controls::ui_font(pixel_size, weight));
    label->setMinimumHeight(line_height);
    return label;
}

// Takes over the widgets it is given: the rows move into the card, and `trailing` joins the
// section through the title line. `trailing` may be null, but a row may not. No rows leave an
// empty card under the title.
QWidget* settings_section(const QString& title, QWidget* trailing, const std::vector<QWidget*>& rows,
                          QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRem / 2);
    auto* title_line = new QHBoxLayout();
    title_line->setContentsMargins(kRem, 0, kRem, 0);
    title_line->addWidget(page_text(title, 12, 500, 16, look()(Ink::MutedForeground), section));
    title_line->addStretch(1);
    if (trailing != nullptr) title_line->addWidget(trailing);
    column->addLayout(title_line);
    auto* card = new SettingsCard(section);
    card->setObjectName("settings-card");
    auto* card_rows = new QVBoxLayout(card);
    // 1 px of border and 1 px inside it.
    card_rows->setContentsMargins(2, 2, 2, 2);
    card_rows->setSpacing(0);
    for (QWidget* row : rows) {
        // Also takes the row away from a parent it had before, as a row kept between renders may
        // have.
        row->setParent(card);
        card_rows->addWidget(row);
    }
    column->addWidget(card);
    return section;
}

// The texts take the spare width and the control keeps its own, centred at the right. A null
// control leaves the whole row to the texts.
QWidget* settings_row(const QString& label, const settings::HintLine& hint, QWidget* control,
                      QWidget* parent) {
    auto* row = new QWidget(parent);
    // With 20 px lines a label alone needs 12 + 20 + 12 = 44 px and is held at 56; a hint of one
    // line makes it 12 + 20 + 2 + 20 + 12 = 66.
    row->setMinimumHeight(56);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRem, 12, kRem, 12);
    line->setSpacing(kRem);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(page_text(label, 14, 500, 20, look()(Ink::Foreground), row));
    if (hint.kind != settings::HintLine::Kind::None) {
        const Ink ink = hint.kind == settings::HintLine::Kind::Error ? Ink::Error : Ink::MutedForeground;
        auto* hint_label = page_text(QString::fromStdString(hint.text), 14, 400, 20, look()(ink), row);
        // The name changes along with the ink, so an error can be told from a plain hint without
        // reading its colour.
        hint_label->setObjectName(hint.kind == settings::HintLine::Kind::Error ? "row-error" : "row-hint");
        hint_label->setWordWrap(true);
        texts->addWidget(hint_label);
    }
    line->addLayout(texts, 1);
    if (control != nullptr) {
        control->setParent(row);
        line->addWidget(control, 0, Qt::AlignVCenter);
    }
    return row;
}

QWidget* settings_switch(const QString& id, const QString& label, std::uint8_t number, bool on, bool enabled,
                         std::function<void(std::uint8_t, bool)> on_change, QWidget* parent) {
    // The control reports only its new value; the lambda adds the number, so one callback can
    // serve several switches: turning on switch 2 calls on_change(2, true). An empty callback is
    // passed over.
    return controls::switch_control(
        id, label, on, !enabled,
        [number, on_change = std::move(on_change)](bool value) {
            if (on_change) on_change(number, value);
        },
        parent);
}

QWidget* load_failed_block(const QString& id, std::function<void()> retry, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(id);
    auto* line = new QHBoxLayout(block);
    line->setContentsMargins(kRem, 12, kRem, 12);
    line->setSpacing(kRem);
    auto* text = page_text(settings_block_text("settingsWindow.loadFailed"), 14, 400, 20,
                           look()(Ink::MutedForeground), block);
    text->setWordWrap(true);
    line->addWidget(text, 1);
    auto* button = controls::text_button("try-again", settings_block_text("settingsWindow.tryAgain"),
                                         std::nullopt, block);
    // The block is the context of the connection, which therefore ends when the block is
    // destroyed. An empty `retry` leaves a button that does nothing.
    QObject::connect(button, &QAbstractButton::clicked, block, [retry = std::move(retry)] {
        if (retry) retry();
    });
    line->addWidget(button);
    return block;
}

// Has no button, unlike load_failed_block, as trying again does not help a computer that is signed
// out. The labels are named after the block: the id "devices" gives "devices-title" and
// "devices-line".
QWidget* signed_out_block(const QString& id, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(id);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(kRem, 12, kRem, 12);
    lines->setSpacing(4);
    auto* title =
        page_text(settings_block_text("sync.revokedTitle"), 14, 500, 20, look()(Ink::Foreground), block);
    title->setObjectName(id + "-title");
    title->setWordWrap(true);
    lines->addWidget(title);
    auto* advice = page_text(settings_block_text("sync.revokedDescription"), 13, 400, 18,
                             look()(Ink::MutedForeground), block);
    advice->setObjectName(id + "-line");
    advice->setWordWrap(true);
    lines->addWidget(advice);
    return block;
}

// Returns loose rows for the caller to place; settings_section accepts such a vector as it is and
// moves the rows into its card. Each row learns its index, by which the first leaves out its top
// line.
std::vector<QWidget*> loading_skeleton(std::uint8_t kind, std::size_t count, QWidget* parent) {
    std::vector<QWidget*> rows;
    const auto values = settings::skeleton_rows(count);
    for (std::size_t i = 0; i < values.size(); ++i)
        rows.push_back(new SettingsSkeletonRow(kind, i, values[i], parent));
    return rows;
}

QWidget* icon_tile(std::string_view icon, QWidget* parent) {
    auto* tile = new QLabel(parent);
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QString("background: %1; border-radius: 12px;")
                            .arg(settings_css_colour(look()(Ink::MutedBackground))));
    tile->setPixmap(controls::tinted_icon(icon, 20, look()(Ink::Foreground), tile->devicePixelRatioF()));
    return tile;
}

namespace {
// Painted by hand, as the text button is: no style sheet to parse per button, and the face
// follows the pointer's enter and leave events themselves.
class FilledButton final : public QPushButton {
  public:
    // The text is laid out once, here, and both the width and the painting use that layout, so a
    // later setText would change neither. QPushButton gets the label too, which is where screen
    // readers find it.
    FilledButton(const QString& id, const QString& label, QWidget* parent)
        : QPushButton(label, parent),
          layout_(controls::layout_tracked(controls::TrackedText{label, -0.01f, std::nullopt},
                                           controls::app_text_style())) {
        setObjectName(id);
        setCursor(Qt::PointingHandCursor);
        setFont(controls::app_text_style().font);
        setFixedHeight(kHeight);
    }
    [[nodiscard]] QSize sizeHint() const override {
        // Rounded up so that no part of a pixel is lost: a layout 50.2 px wide gives 51 + 2 * 14 =
        // 79.
        return {int(std::ceil(layout_.width)) + 2 * kSidePadding, kHeight};
    }
    // The same as the hint, so a layout does not squeeze the button below the width of its label.
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& lk = look();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Pressed is tested before hovered, because a button under a pressed pointer is usually
        // both.
        p.setBrush(lk(isDown() ? Ink::KeyActive : hovered_ ? Ink::KeyHover : Ink::Key));
        p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
        if (keyboard_focus_ && hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(lk(Ink::Ring), 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
        }
        controls::paint_tracked(p, layout_, controls::app_text_style(),
                                QPointF((width() - layout_.width) / 2, (height() - layout_.height) / 2),
                                lk(Ink::KeyForeground));
    }
    void enterEvent(QEnterEvent* event) override {
        hovered_ = true;
        // The flag alone changes nothing on screen; this asks for the repaint that reads it.
        update();
        QPushButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovered_ = false;
        update();
        QPushButton::leaveEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        const auto reason = event->reason();
        // Focus that comes by a click draws no ring. The flag is set anew each time focus arrives
        // and paintEvent also tests hasFocus(), so losing focus needs no reset.
        keyboard_focus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                          reason == Qt::ShortcutFocusReason;
        QPushButton::focusInEvent(event);
    }

  private:
    static constexpr int kHeight = 9 * kRem / 4;
    static constexpr int kSidePadding = 14;
    static constexpr qreal kRadius = 0.75 * kRem;
    controls::TrackedLayout layout_;
    bool hovered_ = false;
    bool keyboard_focus_ = false;
};
}  // namespace

QPushButton* filled_button(const QString& id, const QString& label, QWidget* parent) {
    return new FilledButton(id, label, parent);
}

QLabel* medium_text(const QString& text, QWidget* parent) {
    return page_text(text, 14, 500, 20, look()(Ink::Foreground), parent);
}

namespace {
// Cuts its one line at the end to the width it is given.
class SettingsEllipsisLabel : public QLabel {
  public:
    SettingsEllipsisLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
        setTextFormat(Qt::PlainText);
        // Ignored means the width of the text does not count in the layout: a long text cannot
        // widen its row, and the label takes the width that is left.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(QString());
        setText(text);
    }
    // After a resize text() may hold the cut line; this gives the whole one.
    [[nodiscard]] QString full_text() const { return full_; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        // Cut from full_ and not from the text on show, so a label that widens again gets back
        // what it had lost.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
        QLabel::resizeEvent(event);
    }

  private:
    QString full_;
};
}  // namespace

QLabel* ellipsis_text(const QString& text, QWidget* parent) {
    auto* label = new SettingsEllipsisLabel(text, parent);
    label->setFont(controls::ui_font(14, 400));
    label->setMinimumHeight(20);
    label->setWordWrap(false);
    label->setStyleSheet(QString("color: %1; background: transparent;")
                             .arg(settings_css_colour(look()(Ink::MutedForeground))));
    return label;
}

// Sets the given ink through the palette, where the overload without an ink uses a style sheet and
// the muted colour.
QLabel* ellipsis_text(const QString& text, const QColor& ink, QWidget* parent) {
    auto* label = new Inked<SettingsEllipsisLabel>(ink, text, parent);
    label->setFont(controls::ui_font(14, 400));
    label->setMinimumHeight(20);
    label->setWordWrap(false);
    return label;
}

// The list becomes a child of the anchor's window and not of the anchor, so the widgets around the
// anchor do not clip it. Without an anchor it has no parent, and place() leaves it where it is.
PopupList::PopupList(QWidget* anchor, int offset, std::function<void()> close_menu,
                     settings::PopupCorner corner)
    : QFrame(anchor ? anchor->window() : nullptr),
      anchor_(anchor),
      offset_(offset),
      close_menu_(std::move(close_menu)),
      corner_(corner) {
    setFixedWidth(settings::kPopupWidth);
    // Set on the application, because the presses and moves that matter happen in other widgets.
    qApp->installEventFilter(this);
}

PopupList::~PopupList() {
    // The application object can be gone before the last widgets are, and qApp is null by then.
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

// Can run as often as needed: once when the list is filled and again whenever the anchor shifts.
// The size is settled first, since the box depends on it, and the anchor's corner is mapped into
// the parent, whose coordinates setGeometry uses.
void PopupList::place() {
    if (!anchor_ || parentWidget() == nullptr) return;
    adjustSize();
    const QPoint at = anchor_->mapTo(parentWidget(), QPoint(0, 0));
    const auto box = settings::popup_box({at.x(), at.y(), anchor_->width(), anchor_->height()}, offset_,
                                         sizeHint().height(), parentWidget()->width(),
                                         parentWidget()->height(), width(), corner_);
    setGeometry(box.x, box.y, box.width, box.height);
    raise();
}

bool PopupList::eventFilter(QObject* watched, QEvent* event) {
    // The trigger may still be laid out after the menu opened (a heading drawn in the same
    // render): the menu follows it.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && anchor_ &&
        watched->isWidgetType() && watched != this) {
        // The list's own events were ruled out above, since the setGeometry in place() would
        // otherwise bring it back here.
        auto* moved = static_cast<QWidget*>(watched);
        // When a widget further up moves, the anchor shifts on screen without a move event of its
        // own, so its ancestors count too.
        if (moved == anchor_ || moved->isAncestorOf(anchor_)) place();
    }
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // The event's own position is relative to the widget that received it; the global one can
        // be mapped into the list whichever widget that was.
        const QPoint global = press->globalPosition().toPoint();
        // Null when the press is delivered to something other than a widget, such as the native
        // window object; the press then waits for the widget's own event.
        auto* widget = qobject_cast<QWidget*>(watched);
        // A press travels up through the parents it is not taken by: the menu closes once.
        if (!closing_ && widget != nullptr && widget->window() == window() &&
            !rect().contains(mapFromGlobal(global))) {
            // Set before the call, so a press that arrives while the menu is closing does not ask
            // for it again.
            closing_ = true;
            auto close = close_menu_;
            if (close) close();
        }
    }
    // The base class answers false, so the press that closed the menu still reaches the widget
    // under the pointer.
    return QFrame::eventFilter(watched, event);
}

namespace {

// The row of the entry at `position`, when it can be chosen.
SettingsPopupRow* choosable_row(const PopupList& list, std::size_t position) {
    // Finds the row by the name popup_list gave it. SettingsPopupRow has no Q_OBJECT, hence the
    // dynamic_cast. A missing position, a divider and a row without an action all end as null.
    auto* row = dynamic_cast<SettingsPopupRow*>(
        list.findChild<QWidget*>(QString("menu-item-%1").arg(position), Qt::FindDirectChildrenOnly));
    return row != nullptr && row->choosable() ? row : nullptr;
}

}  // namespace

// Finds the position to highlight next; only the sign of `step` counts, and 0 goes up. With
// choices at 0, 2 and 3, down from 0 gives 2 and down from 3 stays at 3. With no start, down gives
// 0 and up gives 3.
std::optional<std::size_t> PopupList::step_choice(std::optional<std::size_t> from, int step) const {
    // Every entry is one child at most (a row or a divider): the children bound the places.
    std::vector<std::size_t> choices;
    // The children include the layout and the shadow as well, so the loop may run past the last
    // entry, where choosable_row finds nothing.
    for (std::size_t i = 0; i < std::size_t(children().size()); ++i)
        if (choosable_row(*this, i) != nullptr) choices.push_back(i);
    if (choices.empty()) return std::nullopt;
    if (!from) return step > 0 ? choices.front() : choices.back();
    if (step > 0) {
        // `from` need not be a choice itself: from a divider at 1, with choices at 0 and 2, down
        // finds 2 and up finds 0.
        for (const std::size_t c : choices)
            if (c > *from) return c;
        return choices.back();
    }
    for (auto c = choices.rbegin(); c != choices.rend(); ++c)
        if (*c < *from) return *c;
    return choices.front();
}

bool PopupList::choose(std::size_t position) {
    auto* row = choosable_row(*this, position);
    if (row == nullptr) return false;
    // The action may rebuild or close the list, so neither the row nor the list is touched after
    // this call.
    row->choose();
    return true;
}

// Also `render_menu_entries`: the entries and their placement in one.
PopupList* popup_list(bool highlight, std::size_t highlighted, const QString& id,
                      const std::vector<PopupEntry>& entries, QWidget* anchor, int offset,
                      std::function<void()> close_menu, settings::PopupCorner corner, bool choice) {
    auto* list = new PopupList(anchor, offset, std::move(close_menu), corner);
    list->setObjectName(id);
    controls::set_accessible_role(list, choice ? QAccessible::List : QAccessible::PopupMenu);
    // The id limits the rule to the list. A bare QFrame selector would also match the dividers and
    // every QLabel in the rows, since QLabel is a QFrame, and give each a border.
    list->setStyleSheet(
        QString("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
            .arg(id, settings_css_colour(look()(Ink::Card)), settings_css_colour(look()(Ink::Border))));
    auto* shadow = new QGraphicsDropShadowEffect(list);
    shadow->setOffset(0, 12);
    shadow->setBlurRadius(32);
    // Black at 102 / 255, which is 40 percent.
    shadow->setColor(QColor(0, 0, 0, 102));
    list->setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
    const bool check_column =
        std::any_of(entries.begin(), entries.end(), [](const PopupEntry& e) { return e.ticked; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A copy, because its action is wrapped below and `entries` belongs to the caller.
        PopupEntry entry = entries[i];
        if (entry.separator) {
            auto* divider = new QFrame(list);
            divider->setObjectName("menu-separator");
            divider->setFixedHeight(1);
            divider->setStyleSheet(QString("background: %1;").arg(settings_css_colour(look()(Ink::Border))));
            column->addSpacing(4);
            column->addWidget(divider);
            column->addSpacing(4);
            // The index moves on past a divider, so rows keep the numbers of their entries: with a
            // divider at 1 the rows are menu-item-0 and menu-item-2. step_choice and choose count
            // the same way.
            continue;
        }
        // Choosing an entry closes the menu before its action runs.
        if (entry.on_click) {
            // Both functions are captured by value, as closing may destroy the list and its rows
            // before `run` is called.
            entry.on_click = [close = list->close_menu(), run = entry.on_click] {
                if (close) close();
                run();
            };
        }
        // `highlighted` counts only while `highlight` is set, which tells a highlight on entry 0
        // from none at all.
        auto* row = new SettingsPopupRow(entry, highlight && i == highlighted, check_column, choice, list);
        // Scripts and screen readers tell the entries apart by their place in the menu.
        row->setObjectName(QString("menu-item-%1").arg(i));
        column->addWidget(row);
    }
    // Comes after the rows, whose heights decide that of the list. The show() after it is needed
    // because a child added to a window already on screen stays hidden until shown.
    list->place();
    list->show();
    return list;
}

}  // namespace kestrava::settings_view
