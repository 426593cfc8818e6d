// The notice bar.
#include "controls/notice_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/look.hpp"

namespace kestrava::controls {

QLabel* plain_text_label(const QString& text, const QFont& font, Ink ink, QWidget* parent, bool wrap) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, look()(ink));
    label->setPalette(pal);
    return label;
}

NoticeBar::NoticeBar(NoticeBarContent content, QWidget* parent) : QFrame(parent), busy_(content.busy) {
    setObjectName(content.id);
    setAttribute(Qt::WA_StyledBackground, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        tinted_icon(content.icon.toStdString(), 16, look()(Ink::MutedForeground), devicePixelRatioF()));
    icon->setFixedSize(16, 16);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (!content.title.isEmpty())
        texts->addWidget(plain_text_label(content.title, ui_font(13, 500), Ink::Foreground, this));
    // Without a title the text stands alone and takes the strong ink; under a title it is muted.
    texts->addWidget(plain_text_label(
        content.text, ui_font(13), content.title.isEmpty() ? Ink::Foreground : Ink::MutedForeground, this));
    // The stretch of 1 gives the texts the spare width and keeps the buttons at the right end.
    row->addLayout(texts, 1);
    for (auto& a : content.actions) {
        auto* button = new QPushButton(a.label, this);
        button->setObjectName(a.id);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(ui_font(13, 500));
        // busy_ is read at the moment of the click, so set_busy takes effect without reconnecting.
        // An empty handler is skipped.
        connect(button, &QPushButton::clicked, this, [this, clicked = std::move(a.clicked)] {
            if (!busy_ && clicked) clicked();
        });
        row->addWidget(button, 0, Qt::AlignVCenter);
        // A plain pointer: the bar is the button's parent and deletes it.
        buttons_.push_back(button);
    }
    // Has to follow the loop, because it colours the buttons collected in buttons_.
    restyle();
}

void NoticeBar::set_busy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    restyle();
}

QPushButton* NoticeBar::action(const QString& id) const {
    // With duplicate ids the first button wins; an unknown id gives null.
    for (auto* b : buttons_)
        if (b->objectName() == id) return b;
    return nullptr;
}

// Busy buttons stay enabled for Qt: only their colour changes here, and the click handler does the
// refusing.
void NoticeBar::restyle() {
    const QColor ink = look()(busy_ ? Ink::DisabledForeground : Ink::KeyMark);
    for (auto* b : buttons_)
        b->setStyleSheet(
            QStringLiteral(
                "QPushButton { color: %1; border: none; padding: 4px 6px; background: transparent; }")
                .arg(ink.name()));
}

void NoticeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look()(Ink::Border), 1));
    p.setBrush(look()(Ink::Card));
    // The inset of half a pixel keeps the 1 px border whole; on the bare rectangle its outer half
    // would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace kestrava::controls
