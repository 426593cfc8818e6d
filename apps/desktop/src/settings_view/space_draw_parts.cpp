// The spaces section's shared drawing pieces.
#include "settings_view/space_draw_parts.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "command_view/dialog_frame.hpp"
#include "controls/accessibility.hpp"
#include "controls/look.hpp"
#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

using controls::Ink;
using controls::look;

// The style sheet's selector is built from `id`, so the object name has to stay what it is here or
// the rules no longer match. A primary button's border takes its own background colour: the
// outline disappears but still takes up its pixel, and both kinds come out the same size. The
// colours are read once, so a change of look reaches the button when it is built again.
QPushButton* space_button(const QString& id, const QString& label, bool primary, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(controls::ui_font(14, 500));
    b->setMinimumHeight(32);
    const QColor bg = primary ? look()(Ink::Key) : look()(Ink::Background);
    const QColor fg = primary ? look()(Ink::KeyForeground) : look()(Ink::Foreground);
    b->setStyleSheet(
        QString("QPushButton#%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 8px;"
                " padding: 0 12px; } QPushButton#%1:disabled { color: %5; }")
            .arg(id, bg.name(QColor::HexArgb), fg.name(QColor::HexArgb),
                 (primary ? bg : look()(Ink::Border)).name(QColor::HexArgb),
                 look()(Ink::DisabledForeground).name(QColor::HexArgb)));
    return b;
}

// Replaces the whole sheet that `space_button` set, its rule for the disabled state included. The
// object name must be set beforehand, as the selector is read from it here. The alpha travels in
// the colour's name: HexArgb puts it first, so 0.9 becomes a leading e6.
void destructive_look(QPushButton* button) {
    QColor bg = look()(Ink::Foreground);
    bg.setAlphaF(0.9);
    button->setStyleSheet(QString("QPushButton#%1 { background: %2; color: %3; border: none;"
                                  " border-radius: 8px; padding: 0 12px; }")
                              .arg(button->objectName(), bg.name(QColor::HexArgb),
                                   look()(Ink::Background).name(QColor::HexArgb)));
}

namespace {

// A pill drawn by hand: a People tab holds one per person, and a style sheet each made the tab
// slow to build.
class MenuPill final : public QPushButton {
  public:
    // The font is set on the widget and not just on the painter, because `sizeHint` measures with
    // the widget's own metrics. The height is fixed; the width is left to whoever places the pill.
    MenuPill(const QString& label, bool open, QWidget* parent) : QPushButton(label, parent), open_(open) {
        setFont(controls::ui_font(14, 400));
        setFixedHeight(32);
    }
    [[nodiscard]] QSize sizeHint() const override {
        // The label's advance plus 40 px: 10 in front, 6 before the chevron, 14 for it and 10
        // behind. A 50 px label gives 90 by 32. `PersonRow::trailing_width` reserves the column
        // from this hint.
        return {kPad + fontMetrics().horizontalAdvance(text()) + kGap + kIcon + kPad, 32};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(look()(Ink::Border), 1));
        p.setBrush(open_ ? look()(Ink::MutedBackground) : QColor(Qt::transparent));
        // A 1-px pen is centred on its path, so the box is drawn in by half a pixel to cover whole
        // pixels and stay inside the widget. At 90 by 32 it is 89 by 31, with a corner radius of
        // 15.5.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(look()(Ink::Foreground));
        p.setFont(font());
        // Mirrors the sum in `sizeHint`: at 90 px wide the chevron starts at 66 and the text gets
        // 66 - 6 - 10 = 50 px, exactly its advance. Change the two together, or the label is cut.
        const int icon_x = width() - kPad - kIcon;
        p.drawText(QRect(kPad, 0, icon_x - kGap - kPad, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        p.drawPixmap(icon_x, (height() - kIcon) / 2,
                     controls::tinted_icon("icons/chevron-down.svg", kIcon, look()(Ink::Foreground),
                                           devicePixelRatioF()));
    }

  private:
    static constexpr int kPad = 10, kGap = 6, kIcon = 14;
    // Set once by the constructor; a pill whose menu opens or closes is built anew with the other
    // value.
    bool open_;
};

}  // namespace

QPushButton* menu_pill(const QString& id, const QString& label, bool open, QWidget* parent) {
    auto* b = new MenuPill(label, open, parent);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

SpaceRow::SpaceRow(const QString& id, bool hover, bool line_above, QWidget* parent)
    : QWidget(parent), hover_(hover), line_above_(line_above) {
    setObjectName(id);
    // With this attribute Qt repaints the widget when the pointer enters or leaves. Without it
    // `underMouse()` would change with no paint to show it.
    if (hover_) setAttribute(Qt::WA_Hover, true);
}

void SpaceRow::paintEvent(QPaintEvent*) {
    if (!(hover_ && underMouse()) && !line_above_) return;
    QPainter p(this);
    if (hover_ && underMouse()) p.fillRect(rect(), look()(Ink::MutedBackground));
    // Drawn after the hover fill, which covers the whole row and would hide the line.
    if (line_above_) p.fillRect(QRect(0, 0, width(), 1), look()(Ink::Border));
}

namespace {

// The row's measures: 16 px in front, 12 px at the end and between the parts, 8 px above and
// below; the name's line 20 px, the caption's 16 (20 with a step's button), 2 px between them.
constexpr int kPersonLeft = kRem;
constexpr int kPersonRight = 12;
constexpr int kPersonGap = 12;
constexpr int kPersonAvatar = 36;
// Leaves 48 px between the 8 px above and below, room for the 36 px avatar and for both lines of
// text.
constexpr int kPersonMinHeight = 64;

// Measuring and painting both take their fonts from these functions. A size changed in just one of
// the two places would make the boxes disagree with the text in them.
QFont person_title_font() {
    return controls::ui_font(14, 500);
}
QFont person_you_font() {
    return controls::ui_font(12, 400);
}
QFont person_caption_font() {
    return controls::ui_font(12, 400);
}
QFont person_role_font() {
    return controls::ui_font(14, 400);
}

// The width a label gives the text: its bounding box, which is wider than the advance by the
// glyphs' overhang.
int text_width(const QFont& font, const QString& text) {
    // The 2000 px square only has to be roomier than the text, so that it does not limit the
    // measured width.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::TextSingleLine, text)
        .width();
}

}  // namespace

PersonRow::PersonRow(Lines lines, QWidget* parent) : QWidget(parent), lines_(std::move(lines)) {
    setMinimumHeight(kPersonMinHeight);
    // The texts are painted, so a screen reader finds no labels to read and gets them from here.
    // Empty parts are left out to avoid stray commas: "You", no caption and the role "Admin" give
    // "You, Admin".
    QStringList below;
    if (lines_.you) below << *lines_.you;
    if (!lines_.caption.isEmpty()) below << lines_.caption;
    if (!lines_.role.isEmpty()) below << lines_.role;
    setAccessibleName(lines_.title);
    setAccessibleDescription(below.join(QStringLiteral(", ")));
    controls::set_accessible_role(this, QAccessible::ListItem);
}

// The row becomes the pill's parent and so deletes it. Reparenting hides a widget in Qt: a pill
// set before the row is shown appears along with it. If the pill is destroyed earlier, `pill_`
// turns null and the row goes back to painting the role as text.
void PersonRow::set_pill(QPushButton* pill) {
    pill_ = pill;
    pill->setParent(this);
    place();
}

// `boxes` takes the button's width from its size hint but its height as it stands, so the height
// should be settled before this call.
void PersonRow::set_step_button(QWidget* button) {
    step_ = button;
    button->setParent(this);
    place();
}

// The pill wins over the role's text. Zero means there is no trailing part, and both callers then
// drop the gap in front of it as well.
int PersonRow::trailing_width() const {
    if (pill_) return pill_->sizeHint().width();
    if (lines_.role.isEmpty()) return 0;
    return text_width(person_role_font(), lines_.role);
}

QSize PersonRow::minimumSizeHint() const {
    // The name gives way with "…"; the caption, its button and the trailing part do not.
    int caption = text_width(person_caption_font(), lines_.caption);
    // The same 6 px and the same text measure as in `boxes`, so at its minimum width the row still
    // holds the button after the text.
    if (step_) caption += 6 + step_->sizeHint().width();
    const int trailing = trailing_width();
    // With a 100 px caption and a 90 px pill: 16 + 36 + 12 + 100 + (12 + 90) + 12 = 278.
    return {kPersonLeft + kPersonAvatar + kPersonGap + caption + (trailing > 0 ? kPersonGap + trailing : 0) +
                kPersonRight,
            kPersonMinHeight};
}

QSize PersonRow::sizeHint() const {
    return minimumSizeHint();
}

// The one source of the row's geometry: `place` puts the child controls by it and `paintEvent`
// draws by it, each computing it afresh, so there is no stored layout to go stale. At 64 px tall
// `inner` is 48 and the avatar's top is 8 + (48 - 36) / 2 = 14.
PersonRow::Boxes PersonRow::boxes() const {
    Boxes b;
    const int top = 8;
    const int inner = std::max(0, height() - 16);
    b.avatar = QRect(kPersonLeft, top + (inner - kPersonAvatar) / 2, kPersonAvatar, kPersonAvatar);
    const int trailing = trailing_width();
    const int right = width() - kPersonRight;
    int column_right = right;
    if (trailing > 0) {
        const int h = pill_ ? pill_->sizeHint().height() : inner;
        b.trailing = QRect(right - trailing, top + (inner - h) / 2, trailing, h);
        // In a row 400 px wide with a 90 px pill, the pill starts at 388 - 90 = 298 and the text
        // column ends at 286.
        column_right = b.trailing.left() - kPersonGap;
    }
    // `QRect::right()` is the last pixel inside the box, 51 here, hence the + 1; the text starts
    // at 64.
    const int left = b.avatar.right() + 1 + kPersonGap;
    const int column = std::max(0, column_right - left);
    int title_h = std::max(20, QFontMetrics(person_title_font()).height());
    int caption_h = std::max(16, QFontMetrics(person_caption_font()).height());
    if (step_) caption_h = std::max(caption_h, 20);
    // The two lines share the column's height evenly where both fit, as a column of labels did.
    title_h = std::max(title_h, (inner - 2) / 2);
    // With 48 px inside, the name gets (48 - 2) / 2 = 23 and the caption the remaining 23. Larger
    // fonts win over the even share, since each height starts from its font's own.
    caption_h = std::max(caption_h, inner - 2 - title_h);
    b.title = QRect(left, top, column, title_h);
    if (lines_.you) {
        const int you = QFontMetrics(person_you_font()).horizontalAdvance(*lines_.you);
        const int name = QFontMetrics(person_title_font()).horizontalAdvance(lines_.title) + 2;
        // The name yields so that "You" stays whole. With a 222 px column and a 20 px "You", a 100
        // px name gets 102 and "You" starts at 64 + 102 + 6 = 172; a long name stops at 196, and
        // "You" ends right at the column's edge.
        b.title.setWidth(std::max(0, std::min(name, column - 6 - you)));
        b.you = QRect(b.title.right() + 1 + 6, top, you, title_h);
    }
    b.caption = QRect(left, top + title_h + 2, column, caption_h);
    if (step_) {
        // The step's text keeps its own line height, centred beside its button.
        const int text_h = std::max(16, QFontMetrics(person_caption_font()).height());
        b.caption = QRect(left, b.caption.top() + (caption_h - text_h) / 2, column, text_h);
        const int text = text_width(person_caption_font(), lines_.caption);
        b.step = QRect(left + text + 6, top + title_h + 2 + (caption_h - step_->height()) / 2,
                       step_->sizeHint().width(), step_->height());
    }
    return b;
}

// Runs when a control is set and on each resize, as the boxes depend on both.
void PersonRow::place() {
    const Boxes b = boxes();
    if (pill_) pill_->setGeometry(b.trailing);
    if (step_) step_->setGeometry(b.step);
}

void PersonRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void PersonRow::paintEvent(QPaintEvent*) {
    const Boxes b = boxes();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(b.avatar));
    if (!lines_.picture.isNull()) {
        // The circle's clip has to be gone before the texts are drawn, or they would be cut away
        // with everything outside the avatar.
        p.save();
        p.setClipPath(circle);
        // Scaled in device pixels: at a ratio of 2 the 36 px box asks for 72, which keeps the
        // picture sharp.
        p.drawImage(b.avatar,
                    lines_.picture.scaled(b.avatar.size() * devicePixelRatioF(),
                                          Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        p.restore();
    } else {
        p.fillPath(circle, look()(Ink::MutedBackground));
        p.setPen(look()(Ink::MutedForeground));
        p.setFont(controls::ui_font(12, 600));
        p.drawText(b.avatar, Qt::AlignCenter, lines_.initials);
    }
    // Colours are read at paint time here, unlike in the style sheets above, so a repaint is
    // enough to pick up a new look.
    const auto line = [&](const QRect& box, const QFont& font, Ink ink, const QString& text, bool elide) {
        if (box.width() <= 0 || text.isEmpty()) return;
        p.setFont(font);
        p.setPen(look()(ink));
        const QString shown = elide ? QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()) : text;
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    };
    p.save();
    p.setClipRect(b.title);
    line(b.title, person_title_font(), Ink::Foreground, lines_.title, true);
    p.restore();
    if (lines_.you) line(b.you, person_you_font(), Ink::MutedForeground, *lines_.you, false);
    p.save();
    // The caption is not shortened with "…", so the clip is what stops it from running into the
    // trailing part.
    p.setClipRect(b.caption);
    line(b.caption, person_caption_font(), Ink::MutedForeground, lines_.caption, false);
    p.restore();
    // The pill stands in the same box, so the role is painted only without one.
    if (!pill_) line(b.trailing, person_role_font(), Ink::MutedForeground, lines_.role, false);
}

namespace {

// The header's line under its captions.
class SpacesHeaderLine final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), look()(Ink::Border));
    }
};

}  // namespace

QWidget* spaces_table_header(QWidget* parent) {
    auto* header = new SpacesHeaderLine(parent);
    header->setObjectName("spaces-header");
    header->setFixedHeight(36);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(kRem, 0, 12, 0);
    line->setSpacing(12);
    // A width of 0 marks the column that stretches; the others are fixed. Margins, gaps and fixed
    // columns take 312 px together, so a header 712 px wide leaves 400 for the space's name.
    const auto caption = [&](const char* key, int width) {
        auto* label = page_text(QString::fromStdString(i18n::tr(key)), 12, 500, 16,
                                look()(Ink::MutedForeground), header);
        if (width > 0) label->setFixedWidth(width);
        line->addWidget(label, width > 0 ? 0 : 1);
    };
    caption("settingsWindow.space", 0);
    caption("settingsWindow.owner", 132);
    caption("settingsWindow.yourAccess", 88);
    // An empty widget, not a spacing: a box layout puts no gap before a spacing, and the
    // columns would stand 12 px right of the rows'.
    auto* menu_column = new QWidget(header);
    menu_column->setFixedWidth(28);
    line->addWidget(menu_column);
    return header;
}

QWidget* space_empty_state(const QString& id, std::string_view icon, const QString& title,
                           const QString& text, int min_height, int width, QWidget* action, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(id);
    panel->setMinimumHeight(min_height);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // Makes the layout keep its content at its preferred size in the middle when the panel is
    // taller, instead of spreading the parts over the height.
    column->setAlignment(Qt::AlignCenter);
    auto* circle = new QLabel(panel);
    circle->setFixedSize(56, 56);
    circle->setAlignment(Qt::AlignCenter);
    circle->setPixmap(controls::tinted_icon(icon, 24, look()(Ink::Foreground), panel->devicePixelRatioF()));
    circle->setStyleSheet(QString("background: %1; border-radius: 28px;")
                              .arg(look()(Ink::MutedBackground).name(QColor::HexArgb)));
    column->addWidget(circle, 0, Qt::AlignHCenter);
    auto* words = new QVBoxLayout();
    words->setSpacing(6);
    auto* heading = page_text(title, 18, 600, 28, look()(Ink::Foreground), panel);
    heading->setObjectName("empty-title");
    heading->setAlignment(Qt::AlignHCenter);
    words->addWidget(heading, 0, Qt::AlignHCenter);
    auto* body = page_text(text, 14, 400, 20, look()(Ink::MutedForeground), panel);
    body->setObjectName("empty-text");
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignHCenter);
    body->setFixedWidth(width);
    // A wrapped label's height depends on its width. Fixing the width first and then asking for
    // the height keeps the last lines from being squeezed out.
    body->setMinimumHeight(body->heightForWidth(width));
    words->addWidget(body, 0, Qt::AlignHCenter);
    column->addLayout(words);
    if (action != nullptr) {
        // The panel takes over `action`, so a caller may pass it without a parent. A null one adds
        // nothing, not even the gap.
        action->setParent(panel);
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
    return panel;
}

QWidget* space_load_failed(const QString& id, const QString& button_id, std::function<void()> retry,
                           QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(id);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(12);
    lines->addWidget(page_text(QString::fromStdString(i18n::tr("settingsWindow.loadFailed")), 14, 400, 20,
                               look()(Ink::MutedForeground), block));
    auto* button = controls::text_button(
        button_id, QString::fromStdString(i18n::tr("settingsWindow.tryAgain")), std::nullopt, block);
    // `block` is the connection's context: when it is destroyed, the connection and the stored
    // `retry` go too. An empty `retry` is allowed and makes the button do nothing.
    QObject::connect(button, &QAbstractButton::clicked, block, [retry = std::move(retry)] {
        if (retry) retry();
    });
    lines->addWidget(button, 0, Qt::AlignLeft);
    return block;
}

SpaceDialogCard space_dialog_card(DialogVeil* veil, const QString& title,
                                  const std::optional<QString>& description) {
    // This becomes the veil's own layout, and a widget takes just one, so the veil must come
    // without a layout. The margins keep the card 47 px off the window's edges.
    auto* center = new QVBoxLayout(veil);
    center->setContentsMargins(47, 47, 47, 47);
    auto* card = new command_view::DialogCard(veil);
    card->setObjectName("space-dialog-card");
    card->setFixedWidth(400);
    center->addWidget(card, 0, Qt::AlignCenter);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    auto* heading = page_text(title, 20, 700, 28, look()(Ink::Foreground), card);
    heading->setObjectName("dialog-title");
    heading->setWordWrap(true);
    header->addWidget(heading);
    // Without a description no label is made, so the header has no empty line or 4 px gap under
    // the title.
    if (description) {
        auto* text = page_text(*description, 14, 400, 20, look()(Ink::MutedForeground), card);
        text->setObjectName("dialog-description");
        text->setWordWrap(true);
        header->addWidget(text);
    }
    column->addLayout(header);
    // The layout belongs to the card and already holds the header; what the caller adds follows
    // beneath it.
    return {card, column};
}

}  // namespace kestrava::settings_view
