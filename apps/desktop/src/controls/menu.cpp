/*
 * Turns a plain menu record into measured rectangles, paints them, and answers the pointer and
 * screen readers from the same geometry. set_menu stores the record and derives the row numbers
 * and rectangles from it; menu_.items, rows_ and layout_.rects are then indexed by the same item
 * position, so they have to be rebuilt together. Two numberings are in play: item positions count
 * everything, row indices count entries only, and item_of_row leads from the second to the first.
 * The highlight is read from the record, while the widget itself keeps just the hovered row and
 * reports its changes through on_hover.
 */
#include "controls/menu.hpp"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "controls/tracked_text.hpp"

namespace kestrava::controls {

namespace mi = menu_item;

const MenuEntry* menu_entry(const MenuItem& item) {
    // The test is structural: an alternative with a member named `entry` counts as an entry row,
    // so a new kind of row joins in without a change here. The pointer leads into the item and is
    // good only while the item stays in place.
    return std::visit(
        [](const auto& v) -> const MenuEntry* {
            if constexpr (requires { v.entry; }) {
                return &v.entry;
            } else {
                return nullptr;
            }
        },
        item);
}

std::vector<std::optional<std::size_t>> menu_row_indices(const Menu& menu) {
    std::vector<std::optional<std::size_t>> rows;
    rows.reserve(menu.items.size());
    // Advances for entries only: Section, Entry, Separator, WithKeys gives none, 0, none, 1.
    std::size_t next = 0;
    for (const auto& item : menu.items) {
        rows.push_back(menu_entry(item) ? std::optional(next++) : std::nullopt);
    }
    return rows;
}

bool entry_interactive(const MenuEntry& entry) {
    // A row with a detail line but no click still highlights and reports hover, yet pressing it
    // does nothing, because choose_item asks for on_click alone.
    return bool(entry.on_click) || entry.detail.has_value();
}

EntryInks entry_inks(const MenuEntry& entry, bool highlighted) {
    EntryInks inks;
    inks.background = highlighted && entry_interactive(entry);
    // Set before the early return below, so an accent row without a click is muted but keeps
    // weight 500, the weight natural_width measures it with.
    inks.title_weight = entry.tone == Tone::Accent ? 500 : 400;
    if (!entry.on_click) {
        inks.title = inks.icon = Ink::MutedForeground;
        return inks;
    }
    switch (entry.tone) {
        case Tone::Normal:
            // Only this tone changes its title with the highlight; accent and danger titles keep
            // one ink.
            inks.title = inks.background ? Ink::Foreground : Ink::SubtleForeground;
            inks.icon = Ink::MutedForeground;
            break;
        case Tone::Accent:
            inks.title = Ink::Foreground;
            inks.icon = Ink::PrimaryBackground;
            break;
        case Tone::Danger:
            inks.title = inks.icon = Ink::Error;
            break;
    }
    return inks;
}

QString join_keys(const std::vector<QString>& keys) {
    // Key names here are words ("Ctrl", "Shift"): side by side they would run together.
    QStringList parts;
    for (const auto& k : keys) parts << k;
    return parts.join(QLatin1Char('+'));
}

// Measuring and painting both go through here, since upper case can change the length of a text:
// "ß" becomes "SS".
QString section_text(const QString& text) {
    return text.toUpper();
}

int entry_padding_right(const MenuItem& item) {
    return std::holds_alternative<mi::WithKeys>(item) || std::holds_alternative<mi::WithSubmenu>(item) ? 8
                                                                                                       : 12;
}

namespace {

constexpr qreal kPadding = 8;
constexpr qreal kEntryHeight = 40;
// 8 above, a label line of 20, a detail line of 16 and 8 below, 52 in all; paint_entry places its
// two texts at the same offsets.
constexpr qreal kDetailEntryHeight = 8 + 20 + 16 + 8;
constexpr qreal kSeparatorHeight = 9;
constexpr qreal kSectionHeight = 32;
// A gap of 4, the 1 px rule, a gap of 8 and a line of 24, 37 in all, in the order paint_hints
// draws them.
constexpr qreal kHintsHeight = 4 + 1 + 8 + 24;

// Members are initialised in declaration order, so the fonts have to stay above the metrics built
// from them.
struct Fonts {
    QFont title400 = ui_font(14, 400), title500 = ui_font(14, 500), detail = ui_font(12, 400),
          code = mono_font(12, 400), section = ui_font(12, 500);
    QFontMetricsF m400{title400}, m500{title500}, mdetail{detail}, mcode{code};
};
const Fonts& fonts() {
    // Built on the first call rather than at program start, because Qt fonts need the application
    // object to exist.
    static const Fonts f;
    return f;
}

// 0 means there is no trailing part; callers add the gap of 10 before it only for a width above 0.
qreal trailing_width(const MenuItem& item) {
    return std::visit(
        [](const auto& v) -> qreal {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, mi::WithKeys>)
                return keycap_size({join_keys(v.keys), false}).width();
            if constexpr (std::is_same_v<T, mi::WithDot>) return 8;
            if constexpr (std::is_same_v<T, mi::WithCode>) return fonts().mcode.horizontalAdvance(v.code);
            if constexpr (std::is_same_v<T, mi::WithLink>) return 14;
            if constexpr (std::is_same_v<T, mi::WithSubmenu>) return 16;
            return 0;
        },
        item);
}

// The width at which nothing is elided. A normal entry with an icon, a label 100 wide and a dot:
// 12 + 12 padding, 16 + 10 for the icon, 100 for the text, 10 + 8 for the dot, 168 in all.
qreal natural_width(const MenuItem& item) {
    const Fonts& f = fonts();
    if (const MenuEntry* e = menu_entry(item)) {
        qreal w = 12 + entry_padding_right(item);
        if (e->icon) w += 16 + 10;
        if (e->swatch) w += 12 + 10;
        qreal text = (e->tone == Tone::Accent ? f.m500 : f.m400).horizontalAdvance(e->label);
        // Label and detail are stacked, so the wider one counts, not their sum.
        if (e->detail) text = std::max(text, f.mdetail.horizontalAdvance(*e->detail));
        w += text;
        if (const qreal t = trailing_width(item); t > 0) w += 10 + t;
        return w;
    }
    if (const auto* s = std::get_if<mi::Section>(&item)) {
        // The font, the 16 and the 0.06 have to match those in paint_section, or the measured
        // width no longer fits the drawn heading.
        TextStyle style{f.section, 16};
        return 24 + layout_tracked(TrackedText{section_text(s->text), 0.06f, std::nullopt}, style).width;
    }
    if (const auto* h = std::get_if<mi::Hints>(&item)) {
        // 8 at either side. A hint adds its keycap, 6, its label and a gap of 16; the gap after
        // the last one is taken off again at the end, so an empty list gives 0.
        qreal w = 16;
        for (const auto& [key, label] : h->hints) {
            w += keycap_size({key, false}).width() + 6 + f.mdetail.horizontalAdvance(label) + 16;
        }
        return w - 16;
    }
    // A separator asks for no width and stretches to what the other items need.
    return 0;
}

qreal item_height(const MenuItem& item) {
    if (const MenuEntry* e = menu_entry(item)) return e->detail ? kDetailEntryHeight : kEntryHeight;
    if (std::holds_alternative<mi::Separator>(item)) return kSeparatorHeight;
    if (std::holds_alternative<mi::Section>(item)) return kSectionHeight;
    // What is left is the Hints footer. A new alternative without an entry would also get this
    // height unless it is tested above.
    return kHintsHeight;
}

// Where an entry row's label and detail go: after its icon, picture and swatch, before its
// trailing part.
std::pair<qreal, qreal> text_column(const QRectF& r, const MenuItem& item, const MenuEntry& e) {
    qreal x = r.left() + 12;
    if (e.icon) x += 26;
    // The picture's side is its height in logical pixels, capped at the row height less 4: 64
    // pixels at ratio 2 in a row of 40 take 32, plus the gap of 10. paint_entry repeats this
    // formula, and the two have to agree.
    if (e.image && !e.image->isNull())
        x += std::min<qreal>(e.image->height() / e.image->devicePixelRatio(), r.height() - 4) + 10;
    if (e.swatch) x += 22;
    const qreal right = r.right() - entry_padding_right(item);
    const qreal tw = trailing_width(item);
    // In a narrow row the right edge can fall left of the left one; callers clamp the difference
    // to 0.
    return {x, tw > 0 ? right - tw - 10 : right};
}

}  // namespace

MenuLayout layout_menu(const Menu& menu, qreal min_width, qreal max_width) {
    MenuLayout out;
    out.rects.reserve(menu.items.size());
    // The width of the rows, without the card's padding: a min_width of 200 starts at 184.
    qreal width = std::max(0.0, min_width - 2 * kPadding);
    qreal y = kPadding;
    for (const auto& item : menu.items) {
        // Rounded up, so that a fractional text width does not leave the text a fraction short and
        // elided.
        width = std::max(width, std::ceil(natural_width(item)));
        const qreal h = item_height(item);
        // The width stays 0 until the widest item is known; the loop below fills it in.
        out.rects.emplace_back(kPadding, y, 0, h);
        y += h;
    }
    // The maximum is applied last and wins over the contents and the minimum. MenuWidget passes
    // its own width as both, which makes the rows fill the card exactly. A maximum below 16 gives
    // rows of width 0, not a negative one.
    width = std::max(0.0, std::min(width, max_width - 2 * kPadding));
    for (auto& r : out.rects) r.setWidth(width);
    out.size = QSizeF(width + 2 * kPadding, y + kPadding);
    return out;
}

ShownTexts shown_texts(const MenuItem& item, const QRectF& row) {
    const MenuEntry* e = menu_entry(item);
    if (e == nullptr) return {};
    const Fonts& f = fonts();
    const auto [left, right] = text_column(row, item, *e);
    const qreal room = std::max<qreal>(0, right - left);
    ShownTexts out;
    // Cut with the metrics of the weight the label is painted in; the other weight would cut it
    // too early or too late.
    out.label = (e->tone == Tone::Accent ? f.m500 : f.m400).elidedText(e->label, Qt::ElideRight, room);
    // elidedText returns a text that fits unchanged, so any difference means something was cut.
    out.elided = out.label != e->label;
    if (e->detail) {
        out.detail = f.mdetail.elidedText(*e->detail, Qt::ElideRight, room);
        out.elided = out.elided || *out.detail != *e->detail;
    }
    return out;
}

MenuWidget::MenuWidget(Menu menu, QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and plain hovering would
    // go unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    set_menu(std::move(menu));
}

// hovered_ is carried over by row number, so a rebuild while the pointer rests on row 2 does not
// report row 2 again.
void MenuWidget::set_menu(Menu menu) {
    menu_ = std::move(menu);
    rows_ = menu_row_indices(menu_);
    layout_ = layout_menu(menu_, width(), width());
    // The new items may need another size, so the parent layout has to ask for sizeHint again.
    updateGeometry();
    update();
}

QSize MenuWidget::sizeHint() const {
    // Laid out afresh without limits, because layout_ is tied to the present width and would only
    // echo it.
    return layout_menu(menu_).size.toSize();
}

void MenuWidget::resizeEvent(QResizeEvent*) {
    layout_ = layout_menu(menu_, width(), width());
}

bool MenuWidget::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const auto row = row_at(help->pos());
    const auto item = row ? item_of_row(*row) : std::nullopt;
    if (item && shown_texts(menu_.items[*item], layout_.rects[*item]).elided) {
        // Not null: item_of_row finds only items with a row number, and those are the entries.
        const MenuEntry& e = *menu_entry(menu_.items[*item]);
        // The rectangle makes Qt hide the tooltip once the pointer leaves this row.
        QToolTip::showText(help->globalPos(), e.detail ? e.label + QLatin1Char('\n') + *e.detail : e.label,
                           this, layout_.rects[*item].toAlignedRect());
    } else {
        QToolTip::hideText();
        // An ignored tooltip event is offered to the parent widget, which may have a tooltip of
        // its own.
        event->ignore();
    }
    return true;
}

std::optional<std::size_t> MenuWidget::row_at(QPointF point) const {
    for (std::size_t i = 0; i < menu_.items.size(); ++i) {
        // Neighbouring rectangles share an edge and QRectF counts its edges as inside, so a point
        // exactly between two entries belongs to the upper one. Headings, separators and padding
        // give no row.
        if (rows_[i] && layout_.rects[i].contains(point)) return rows_[i];
    }
    return std::nullopt;
}

void MenuWidget::hover(std::optional<std::size_t> row) {
    // Moves within one row end here, so on_hover hears of changes only.
    if (row == hovered_) return;
    const auto interactive = [this](std::size_t r) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i] == r) return entry_interactive(*menu_entry(menu_.items[i]));
        }
        // The old row number may come from an earlier, longer menu; it then matches nothing and no
        // leave is reported for it.
        return false;
    };
    const auto old = hovered_;
    // Stored before the callbacks run, so a handler that leads back into hover compares against
    // the new row.
    hovered_ = row;
    if (!menu_.on_hover) return;
    // Leave comes before enter: going from row 1 to row 3 reports (1, false), then (3, true). A
    // row that is not interactive is left out of the pair.
    if (old && interactive(*old)) menu_.on_hover(*old, false);
    if (row && interactive(*row)) menu_.on_hover(*row, true);
}

std::optional<std::size_t> MenuWidget::item_of_row(std::size_t row) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // An empty optional never equals a number, so items without a row are passed over.
        if (rows_[i] == row) return i;
    }
    return std::nullopt;
}

// The indices below this count are the row numbers accessible_row and press_accessible_row take.
int MenuWidget::accessible_row_count() const {
    return int(std::count_if(rows_.begin(), rows_.end(), [](const auto& r) { return r.has_value(); }));
}

PaintedRows::Row MenuWidget::accessible_row(int index) const {
    // A negative index becomes a huge unsigned number, matches no row and yields an empty Row.
    const auto item = item_of_row(std::size_t(index));
    if (!item) return {};
    const MenuEntry& e = *menu_entry(menu_.items[*item]);
    Row row;
    row.name = e.label;
    row.role = QAccessible::MenuItem;
    // Follows the owner's highlight, not the row under the pointer.
    row.current = menu_.highlighted == std::size_t(index);
    if (*item < layout_.rects.size()) row.rect = layout_.rects[*item].toAlignedRect();
    // Gathers what the row says beyond its label, joined as in "Details, Ctrl+K"; empty when there
    // is nothing more.
    QStringList more;
    if (e.detail) more << *e.detail;
    if (const auto* keys = std::get_if<menu_item::WithKeys>(&menu_.items[*item]))
        more << join_keys(keys->keys);
    if (const auto* code = std::get_if<menu_item::WithCode>(&menu_.items[*item])) more << code->code;
    row.description = more.join(QStringLiteral(", "));
    return row;
}

bool MenuWidget::press_accessible_row(int index) {
    const auto item = item_of_row(std::size_t(index));
    if (!item) return false;
    // The same path as a left click, so both ways run the same handler.
    return choose_item(*item);
}

bool MenuWidget::choose_item(std::size_t item) {
    const MenuEntry* e = menu_entry(menu_.items[item]);
    if (e == nullptr || !e->on_click) return false;
    // The row's handler may rebuild this menu, which frees the handler the menu held: it runs
    // from its own copy, so what it captured lives until it returns.
    const std::function<void()> click = e->on_click;
    click();
    // If the handler called set_menu, `e` and `item` are stale by now, so nothing after the call
    // may use them.
    return true;
}

void MenuWidget::mouseMoveEvent(QMouseEvent* event) {
    hover(row_at(event->position()));
}

void MenuWidget::leaveEvent(QEvent*) {
    // No move event follows once the pointer is outside, so without this the last row would stay
    // hovered.
    hover(std::nullopt);
}

void MenuWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto row = row_at(event->position());
    if (!row) return;
    // Runs as soon as the left button goes down, without waiting for its release.
    if (const auto item = item_of_row(*row)) (void)choose_item(*item);
}

namespace {

void paint_entry(QPainter& p, const QRectF& r, const MenuItem& item, const MenuEntry& e, bool highlighted,
                 qreal dpr) {
    const Look& lk = look();
    const Fonts& f = fonts();
    const EntryInks inks = entry_inks(e, highlighted);
    if (inks.background) {
        p.setPen(Qt::NoPen);
        p.setBrush(lk(Ink::MutedBackground));
        p.drawRoundedRect(r, 12, 12);
    }
    // `x` runs from left to right past icon, picture and swatch, by the same steps as in
    // text_column. A part added here needs its step there too, or the label is drawn over it.
    qreal x = r.left() + 12;
    const qreal cy = r.center().y();
    const auto [text_left, text_right] = text_column(r, item, e);
    if (e.icon) {
        p.drawPixmap(QPointF(x, cy - 8), tinted_icon(*e.icon, 16, lk(inks.icon), dpr));
        x += 26;
    }
    if (e.image && !e.image->isNull()) {
        const qreal side = std::min<qreal>(e.image->height() / e.image->devicePixelRatio(), r.height() - 4);
        // The source rectangle is in the pixmap's own pixels, so the whole picture is scaled in
        // whatever its device pixel ratio.
        p.drawPixmap(QRectF(x, cy - side / 2, side, side), *e.image, QRectF(e.image->rect()));
        x += side + 10;
    }
    if (e.swatch) {
        p.setPen(Qt::NoPen);
        p.setBrush(*e.swatch);
        p.drawRoundedRect(QRectF(x, cy - 6, 12, 12), 4, 4);
        x += 22;
    }
    // The trailing part, at the row's right end.
    const qreal right = r.right() - entry_padding_right(item);
    const qreal tw = trailing_width(item);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, mi::WithKeys>) {
                const Keycap cap{join_keys(v.keys), highlighted && inks.background};
                // The left edge comes from trailing_width, which measures a cap whose second field
                // is false; the cap ends at the right edge only if keycap_size gives the same
                // width for both values.
                paint_keycap(p, QRectF(QPointF(right - tw, cy - 12), keycap_size(cap)), cap);
            } else if constexpr (std::is_same_v<T, mi::WithDot>) {
                p.setPen(Qt::NoPen);
                p.setBrush(lk(Ink::PrimaryBackground));
                p.drawEllipse(QRectF(right - 8, cy - 4, 8, 8));
            } else if constexpr (std::is_same_v<T, mi::WithCode>) {
                p.setFont(f.code);
                p.setPen(lk(Ink::MutedForeground));
                p.drawText(QRectF(right - tw, cy - 8, tw, 16), Qt::AlignVCenter | Qt::AlignRight, v.code);
            } else if constexpr (std::is_same_v<T, mi::WithLink>) {
                p.drawPixmap(QPointF(right - 14, cy - 7),
                             tinted_icon("icons/arrow-up-right.svg", 14, lk(Ink::MutedForeground), dpr));
            } else if constexpr (std::is_same_v<T, mi::WithSubmenu>) {
                p.drawPixmap(QPointF(right - 16, cy - 8),
                             tinted_icon("icons/chevron-right.svg", 16, lk(Ink::MutedForeground), dpr));
            }
        },
        item);
    // event() makes the same call with the same rectangle, so the tooltip appears just when the
    // text drawn here is cut.
    const ShownTexts shown = shown_texts(item, r);
    const qreal text_top = e.detail ? r.top() + 8 : r.top() + 10;
    const qreal text_width = std::max<qreal>(0, text_right - text_left);
    p.setFont(inks.title_weight == 500 ? f.title500 : f.title400);
    p.setPen(lk(inks.title));
    p.drawText(QRectF(text_left, text_top, text_width, 20), Qt::AlignVCenter | Qt::AlignLeft, shown.label);
    if (shown.detail) {
        p.setFont(f.detail);
        p.setPen(lk(Ink::MutedForeground));
        p.drawText(QRectF(text_left, text_top + 20, text_width, 16), Qt::AlignVCenter | Qt::AlignLeft,
                   *shown.detail);
    }
}

void paint_section(QPainter& p, const QRectF& r, const QString& text) {
    const TextStyle style{fonts().section, 16};
    const auto layout = layout_tracked(TrackedText{section_text(text), 0.06f, std::nullopt}, style);
    // The text takes 16 and ends 6 above the bottom, so in a row of 32 it starts 10 below the top,
    // nearer to the items it heads.
    paint_tracked(p, layout, style, QPointF(r.left() + 12, r.bottom() - 6 - 16),
                  look()(Ink::MutedForeground));
}

void paint_hints(QPainter& p, const QRectF& r, const mi::Hints& hints) {
    const Look& lk = look();
    p.fillRect(QRectF(r.left(), r.top() + 4, r.width(), 1), lk(Ink::Border));
    qreal x = r.left() + 8;
    const qreal top = r.top() + 4 + 1 + 8;
    p.setFont(fonts().detail);
    for (const auto& [key, label] : hints.hints) {
        const Keycap cap{key, false};
        const QSizeF size = keycap_size(cap);
        paint_keycap(p, QRectF(QPointF(x, top), size), cap);
        x += size.width() + 6;
        const qreal w = fonts().mdetail.horizontalAdvance(label);
        p.setPen(lk(Ink::MutedForeground));
        // The extra 1 is slack for rounding in the text rectangle; `x` moves on by the label's
        // width alone, as natural_width counts it.
        p.drawText(QRectF(x, top, w + 1, 24), Qt::AlignVCenter | Qt::AlignLeft, label);
        x += w + 16;
    }
}

}  // namespace

void MenuWidget::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lk(Ink::Border), 1));
    p.setBrush(lk(Ink::Card));
    // A 1 px pen is centred on its path, so the inset of half a pixel keeps the whole border
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    for (std::size_t i = 0; i < menu_.items.size(); ++i) {
        const QRectF& r = layout_.rects[i];
        const MenuItem& item = menu_.items[i];
        if (const MenuEntry* e = menu_entry(item)) {
            // An entry has a row number, so with no highlight set the comparison is false for all
            // of them.
            paint_entry(p, r, item, *e, rows_[i] == menu_.highlighted, devicePixelRatioF());
        } else if (std::holds_alternative<mi::Separator>(item)) {
            p.fillRect(QRectF(r.left() + 4, r.top() + 4, r.width() - 8, 1), lk(Ink::Border));
        } else if (const auto* s = std::get_if<mi::Section>(&item)) {
            paint_section(p, r, s->text);
        } else if (const auto* h = std::get_if<mi::Hints>(&item)) {
            paint_hints(p, r, *h);
        }
    }
}

namespace {
// A section row that stands by itself, measured and painted by the menu's own helpers so that both
// look alike.
class SectionHeading : public QWidget {
  public:
    SectionHeading(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setFixedHeight(32);
    }
    QSize sizeHint() const override { return {int(natural_width(mi::Section{text_})), 32}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_section(p, rect(), text_);
    }

  private:
    QString text_;
};
}  // namespace

// The parent owns the widget; without a parent the caller has to delete it.
QWidget* section_heading(const QString& text, QWidget* parent) {
    return new SectionHeading(text, parent);
}

}  // namespace kestrava::controls
