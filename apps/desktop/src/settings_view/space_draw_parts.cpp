// The spaces section's shared drawing pieces.
#include "settings_view/space_draw_parts.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "command_view/dialog_frame.hpp"
#include "controls/look.hpp"
#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

using controls::Ink;
using controls::look;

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
    MenuPill(const QString& label, bool open, QWidget* parent) : QPushButton(label, parent), open_(open) {
        setFont(controls::ui_font(14, 400));
        setFixedHeight(32);
    }
    [[nodiscard]] QSize sizeHint() const override {
        return {kPad + fontMetrics().horizontalAdvance(text()) + kGap + kIcon + kPad, 32};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(look()(Ink::Border), 1));
        p.setBrush(open_ ? look()(Ink::MutedBackground) : QColor(Qt::transparent));
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(look()(Ink::Foreground));
        p.setFont(font());
        const int icon_x = width() - kPad - kIcon;
        p.drawText(QRect(kPad, 0, icon_x - kGap - kPad, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        p.drawPixmap(icon_x, (height() - kIcon) / 2,
                     controls::tinted_icon("icons/chevron-down.svg", kIcon, look()(Ink::Foreground),
                                           devicePixelRatioF()));
    }

  private:
    static constexpr int kPad = 10, kGap = 6, kIcon = 14;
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
    if (hover_) setAttribute(Qt::WA_Hover, true);
}

void SpaceRow::paintEvent(QPaintEvent*) {
    if (!(hover_ && underMouse()) && !line_above_) return;
    QPainter p(this);
    if (hover_ && underMouse()) p.fillRect(rect(), look()(Ink::MutedBackground));
    if (line_above_) p.fillRect(QRect(0, 0, width(), 1), look()(Ink::Border));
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
    const auto caption = [&](const char* key, int width) {
        auto* label = page_text(QString::fromStdString(i18n::tr(key)), 12, 500, 16, look()(Ink::MutedForeground), header);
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

QWidget* space_empty_state(const QString& id, std::string_view icon, const QString& title, const QString& text,
                           int min_height, int width, QWidget* action, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(id);
    panel->setMinimumHeight(min_height);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->setAlignment(Qt::AlignCenter);
    auto* circle = new QLabel(panel);
    circle->setFixedSize(56, 56);
    circle->setAlignment(Qt::AlignCenter);
    circle->setPixmap(controls::tinted_icon(icon, 24, look()(Ink::Foreground), panel->devicePixelRatioF()));
    circle->setStyleSheet(QString("background: %1; border-radius: 28px;").arg(look()(Ink::MutedBackground).name(QColor::HexArgb)));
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
    body->setMinimumHeight(body->heightForWidth(width));
    words->addWidget(body, 0, Qt::AlignHCenter);
    column->addLayout(words);
    if (action != nullptr) {
        action->setParent(panel);
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
    return panel;
}

QWidget* space_load_failed(const QString& id, const QString& button_id, std::function<void()> retry, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(id);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(12);
    lines->addWidget(page_text(QString::fromStdString(i18n::tr("settingsWindow.loadFailed")), 14, 400, 20,
                               look()(Ink::MutedForeground), block));
    auto* button = controls::text_button(button_id, QString::fromStdString(i18n::tr("settingsWindow.tryAgain")),
                                         std::nullopt, block);
    QObject::connect(button, &QAbstractButton::clicked, block, [retry = std::move(retry)] {
        if (retry) retry();
    });
    lines->addWidget(button, 0, Qt::AlignLeft);
    return block;
}

SpaceDialogCard space_dialog_card(DialogVeil* veil, const QString& title,
                                  const std::optional<QString>& description) {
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
    if (description) {
        auto* text = page_text(*description, 14, 400, 20, look()(Ink::MutedForeground), card);
        text->setObjectName("dialog-description");
        text->setWordWrap(true);
        header->addWidget(text);
    }
    column->addLayout(header);
    return {card, column};
}

}  // namespace kestrava::settings_view
