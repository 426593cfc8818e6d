/*
 * Draws a shade over the command window with a centred card on it that asks whether to pair with a
 * browser. The constructor builds the card with an empty description and code; set_text fills both
 * and has to be called for each request, then fits and recentres the card. The answer leaves
 * through the answered signal, emitted by the two buttons with false or true; the prompt does not
 * hide itself. Presses elsewhere drag the window and go no further.
 */
#include "command_view/pairing_prompt.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "command_view/dialog_frame.hpp"
#include "controls/look.hpp"
#include "controls/tracked_text.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {
namespace {

using design::q;

// The box itself: a rounded card; a press on it (outside the buttons) moves the window.
class PromptBox : public DialogCard {
  public:
    using DialogCard::DialogCard;

  protected:
    // The buttons take their own presses, so this sees those on the rest of the card. The handle
    // is null until the window has a native one, and accepting the event keeps it from travelling
    // on to the prompt, which would start a second move.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
            window()->windowHandle()->startSystemMove();
        event->accept();
    }
};

// The browser's name is the extension's own text, and a label breaks lines only between words:
// a word too wide for a line is shortened in its middle.
QString fitted_words(const QString& text, const QFontMetrics& metrics, int width) {
    // Splitting and joining on the same single space keeps runs of spaces as they were, since
    // empty pieces are kept. With 352 px to fill, a 500 px word is shortened and a 100 px one
    // stays whole.
    QStringList words = text.split(' ');
    for (auto& word : words)
        if (metrics.horizontalAdvance(word) > width) word = metrics.elidedText(word, Qt::ElideMiddle, width);
    return words.join(' ');
}

constexpr int kBoxWidth = 400;
constexpr int kBoxPadding = 24;

}  // namespace

PairingPrompt::PairingPrompt(QWidget* parent) : QWidget(parent) {
    setObjectName("pairing-prompt");
    const auto& look = controls::look();
    const double rem = 16;
    box_ = new PromptBox(this);
    box_->setObjectName("pairing-box");
    box_->setFixedWidth(kBoxWidth);
    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    // 24 px between the sections, the same as the card's padding.
    column->setSpacing(int(1.5 * rem));

    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    auto* title = new QLabel(q(i18n::tr("pairing.title")), box_);
    title->setFont(controls::ui_font(18, 600));
    title->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::Foreground).name()));
    title->setWordWrap(true);
    description_ = new QLabel(box_);
    description_->setObjectName("pairing-description");
    // It names the browser as the extension wrote it: never read as markup.
    description_->setTextFormat(Qt::PlainText);
    description_->setFont(controls::ui_font(14));
    description_->setWordWrap(true);
    description_->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::MutedForeground).name()));
    header->addWidget(title);
    header->addWidget(description_);
    column->addLayout(header);

    auto* code_box = new QWidget(box_);
    code_box->setObjectName("pairing-code");
    // The id selector limits the rule to this box; a bare declaration would also apply to the
    // label inside it.
    code_box->setStyleSheet(QString("#pairing-code { background: %1; border-radius: 16px; }")
                                .arg(look(controls::Ink::Background).name()));
    auto* code_row = new QHBoxLayout(code_box);
    code_row->setContentsMargins(0, int(rem), 0, int(rem));
    code_ = new controls::TrackedLabel(controls::TrackedText{{}, 0.08f, {}},
                                       controls::TextStyle{controls::mono_font(30, 600), 36},
                                       look(controls::Ink::Foreground), code_box);
    // The equal stretches on both sides keep the code centred whatever its length.
    code_row->addStretch();
    code_row->addWidget(code_);
    code_row->addStretch();
    column->addWidget(code_box);

    auto* warning = new QLabel(q(i18n::tr("pairing.warning")), box_);
    warning->setFont(controls::ui_font(14));
    warning->setWordWrap(true);
    warning->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::MutedForeground).name()));
    column->addWidget(warning);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    refuse_ = new QPushButton(q(i18n::tr("pairing.reject")), box_);
    refuse_->setObjectName("pairing-refuse");
    accept_ = new QPushButton(q(i18n::tr("pairing.accept")), box_);
    accept_->setObjectName("pairing-accept");
    // Only a click answers: the buttons take no keyboard focus, so no key can press them.
    for (auto* b : {refuse_, accept_}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setMinimumHeight(36);
        b->setFont(controls::ui_font(14, 500));
    }
    refuse_->setStyleSheet(
        QString("QPushButton { background: %1; color: %2; border-radius: 10px; padding: 0 16px; }")
            .arg(look(controls::Ink::MutedBackground).name(), look(controls::Ink::Foreground).name()));
    accept_->setStyleSheet(
        QString("QPushButton { background: %1; color: %2; border-radius: 10px; padding: 0 16px; }")
            .arg(look(controls::Ink::Foreground).name(), look(controls::Ink::Background).name()));
    // Equal stretch shares the row: (352 - 8) / 2 = 172 px for each button, as long as both texts
    // fit.
    buttons->addWidget(refuse_, 1);
    buttons->addWidget(accept_, 1);
    column->addLayout(buttons);
    connect(refuse_, &QPushButton::clicked, this, [this] { emit answered(false); });
    connect(accept_, &QPushButton::clicked, this, [this] { emit answered(true); });
}

void PairingPrompt::set_text(const command::PairingPromptText& text) {
    // Measured with the description's own font and the card's inner width, 400 - 2 * 24 = 352 px,
    // which is the line the words have to fit. The name is fitted before it goes into the
    // sentence, so the translated words around it stay untouched.
    const QString where =
        fitted_words(q(text.where), description_->fontMetrics(), kBoxWidth - 2 * kBoxPadding);
    description_->setText(q(i18n::tr("pairing.description", {{"where", where.toStdString()}})));
    code_->set_text(q(text.code_text));
    box_->adjustSize();
    // New text changes the card's height but not the prompt's size, so Qt sends no resize event;
    // the handler is called by hand to centre the card again. It does not use its argument, which
    // is why null will do, and it has to stay that way.
    resizeEvent(nullptr);
}

void PairingPrompt::paintEvent(QPaintEvent*) {
    // The dialog frame: the window's content dimmed under the box.
    QPainter p(this);
    QColor shade = controls::look()(controls::Ink::Background);
    // At 0.6 opacity, 40% of the content under the prompt still shows through.
    shade.setAlphaF(0.6);
    p.fillRect(rect(), shade);
}

// A press on the shade also moves the window. It is accepted either way, since an ignored press
// would be passed on to the parent, the content the prompt covers.
void PairingPrompt::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
        window()->windowHandle()->startSystemMove();
    event->accept();
}

void PairingPrompt::resizeEvent(QResizeEvent*) {
    const QSize hint = box_->sizeHint();
    // In an 800 x 600 prompt a 300 px high card lands at x 200, y 150. When the prompt is lower
    // than the card, y stays at 0, so the title remains in view and the bottom is what gets cut.
    box_->setGeometry((width() - kBoxWidth) / 2, std::max(0, (height() - hint.height()) / 2), kBoxWidth,
                      hint.height());
}

}  // namespace kestrava::command_view
