// The onboarding steps' bodies.
#include "onboarding_view/onboarding_bodies.hpp"

#include <QBuffer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "controls/command_line.hpp"
#include "controls/look.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"

namespace kestrava::onboarding_view {

using bridge::BrowserChoice;
using controls::Ink;
using design::q;

namespace {

// Builds the contents of the onboarding steps as fresh widget trees from the record passed in, and
// reports clicks through callbacks. Small helpers for ink, label, check mark and button give the
// public builders one look. Colours and states are read while a tree is built and written into its
// style sheets, so a changed record or theme shows after the caller builds again. The widgets come
// back without a parent, and the caller must place or delete them. The envelope art differs: it
// paints text into an image and returns PNG bytes.
QString body_ink(Ink ink) {
    return controls::look()(ink).name();
}

// Wrapping is on by default; the chips and the progress text turn it off. The label keeps Qt's
// automatic text format, which can read a string as markup, so invite_panel switches the address
// and the refusal to plain text.
QLabel* body_label(const QString& text, int size, int weight, Ink ink, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(controls::ui_font(size, weight));
    label->setStyleSheet("color:" + body_ink(ink) + "; background: transparent;");
    label->setWordWrap(true);
    return label;
}

// The id goes on the outer widget. Size also picks the weight: the browser rows pass 16 and get
// 500, the invitation panel passes 14 and gets 600.
QWidget* body_check_mark(const QString& id, const QString& text, int size, QWidget* parent) {
    auto* mark = new QWidget(parent);
    mark->setObjectName(id);
    auto* row = new QHBoxLayout(mark);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(mark);
    icon->setPixmap(controls::tinted_icon("icons/check.svg", 14, controls::look()(Ink::Foreground), 2));
    row->addWidget(icon);
    row->addWidget(body_label(text, size, size >= 16 ? 500 : 600, Ink::Foreground, mark));
    return mark;
}

QPushButton* body_button(const QString& id, const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(id);
    button->setFont(controls::ui_font(14, 500));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 8px;"
                                  " padding: 6px 14px; } QPushButton:disabled { color: %3; }")
                              .arg(body_ink(Ink::Foreground), body_ink(Ink::MutedBackground),
                                   body_ink(Ink::DisabledForeground)));
    return button;
}

// The icon's path decides how it is loaded: a ":/" prefix means a bitmap in the Qt resources,
// anything else goes to controls::full_color_image. Width and height are in points, before the
// doubling for sharp screens.
struct BrowserLook {
    const char* name;
    const char* icon;
    int width, height;
};
// The chromium flag is tested first because it overrides the `browser` value, which the pairing
// check and the install click still use for such an entry. Arc leaves the switch and takes the
// last return.
BrowserLook browser_look(const onboarding::BrowserEntry& entry) {
    if (entry.chromium) return {"Chromium", ":/assets/browsers/chromium.png", 32, 32};
    switch (entry.browser) {
        case BrowserChoice::Chrome:
            return {"Google Chrome", ":/assets/browsers/chrome.png", 32, 32};
        case BrowserChoice::Brave:
            return {"Brave", ":/assets/browsers/brave.png", 32, 32};
        case BrowserChoice::Edge:
            return {"Microsoft Edge", ":/assets/browsers/edge.png", 32, 32};
        case BrowserChoice::Arc:
            break;
    }
    return {"Arc", "browsers/arc.svg", 32, 27};
}

QPixmap browser_icon(const BrowserLook& look) {
    if (QString(look.icon).startsWith(":/")) {
        QPixmap pixmap(look.icon);
        // 32 × 32 points become 64 × 64 pixels, and the ratio of 2 set below makes the picture
        // take up 32 × 32 again. Without that ratio it would be too large for its 32-point label.
        pixmap =
            pixmap.scaled(look.width * 2, look.height * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(2);
        return pixmap;
    }
    return controls::full_color_image(look.icon, look.width, look.height, 2);
}

}  // namespace

QWidget* works_with_block() {
    auto* block = new QWidget;
    block->setObjectName("works-with");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        body_label(q(i18n::tr("onboarding.worksWith")).toUpper(), 12, 600, Ink::MutedForeground, block));
    // The chips wrap: a row takes chips while they fit in the card's 520 points.
    constexpr int kRowWidth = 520, kGap = 6;
    const std::string sources[] = {"1Password", "Bitwarden", "Chrome",
                                   "Safari",    "Firefox",   i18n::tr("onboarding.kestravaBackup")};
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (const auto& source : sources) {
        auto* chip = body_label(q(source), 14, 600, Ink::Foreground, block);
        chip->setWordWrap(false);
        chip->setAlignment(Qt::AlignCenter);
        chip->setFixedHeight(34);
        // Text width plus 14 points on either side and 4 more: a 60-point text makes a 92-point
        // chip. The font must not change after this, since the width is then fixed.
        const int width = QFontMetrics(chip->font()).horizontalAdvance(chip->text()) + 2 * 14 + 4;
        chip->setFixedWidth(width);
        chip->setStyleSheet(QString("color: %1; border: 1.5px solid %2; border-radius: 17px;")
                                .arg(body_ink(Ink::Foreground), body_ink(Ink::Border)));
        // `used` sums the chips placed so far, each with its gap. With 100-point chips, four give
        // 424; the fifth makes 424 + 6 + 100 = 530, more than 520, and starts a new row. The null
        // test opens the first row whatever the chip's width.
        if (row == nullptr || used + kGap + width > kRowWidth) {
            if (row != nullptr) row->addStretch(1);
            row = new QHBoxLayout;
            row->setSpacing(kGap);
            column->addLayout(row);
            used = 0;
        }
        row->addWidget(chip);
        used += width + kGap;
    }
    // Like the stretch that closes a full row, this keeps the last row's chips together at the
    // left.
    if (row != nullptr) row->addStretch(1);
    return block;
}

QWidget* browser_rows(const std::vector<onboarding::BrowserEntry>& browsers,
                      const std::vector<BrowserChoice>& paired,
                      const std::function<void(BrowserChoice)>& install) {
    auto* card = new QWidget;
    card->setObjectName("browsers");
    // Lets the plain widget paint its style sheet box. The id in the selector keeps the border on
    // the card; a bare border rule would pass down to the labels inside.
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QString("#browsers { border: 1.5px solid %1; border-radius: 12px; }").arg(body_ink(Ink::Border)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        const auto& entry = browsers[i];
        const auto look = browser_look(entry);
        auto* row = new QWidget(card);
        // Rows are named by index, so two entries with the same `browser` value still get distinct
        // ids.
        row->setObjectName(QString("browser-%1").arg(i));
        row->setFixedHeight(56);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 0, 14, 0);
        line->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setPixmap(browser_icon(look));
        icon->setFixedSize(32, 32);
        line->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        names->addWidget(body_label(look.name, 16, 500, Ink::Foreground, row));
        names->addWidget(body_label(
            q(i18n::tr(entry.is_default ? "onboarding.defaultBrowser" : "onboarding.fromWebStore")), 12, 400,
            Ink::MutedForeground, row));
        line->addLayout(names, 1);
        // The match is by BrowserChoice alone; the chromium flag plays no part. A new pairing
        // appears once the rows are built again.
        if (std::find(paired.begin(), paired.end(), entry.browser) != paired.end()) {
            line->addWidget(body_check_mark(QString("installed-%1").arg(i),
                                            q(i18n::tr("onboarding.installed")), 16, row));
        } else {
            auto* button = body_button(QString("install-%1").arg(i), q(i18n::tr("onboarding.install")), row);
            // The lambda holds copies of the callback and the browser value, because the
            // parameters may be gone by the time of the click. `install` must not be empty, since
            // the click calls it directly.
            QObject::connect(button, &QPushButton::clicked, button,
                             [install, b = entry.browser] { install(b); });
            line->addWidget(button);
        }
        column->addWidget(row);
        if (i + 1 < browsers.size()) {
            auto* divider = new QWidget(card);
            divider->setFixedHeight(1);
            divider->setStyleSheet("background:" + body_ink(Ink::Border));
            column->addWidget(divider);
        }
    }
    return card;
}

QWidget* autofill_card(const std::string& command) {
    auto* card = new QWidget;
    card->setObjectName("autofill-card");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QString("#autofill-card { border: 1.5px solid %1; border-radius: 12px; }")
                            .arg(body_ink(Ink::Border)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* icon = new QLabel(card);
    icon->setPixmap(controls::tinted_icon("icons/key-round.svg", 24, controls::look()(Ink::Foreground), 2));
    row->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    names->addWidget(body_label(q(i18n::tr("macAutoFill.name")), 14, 500, Ink::Foreground, card));
    names->addWidget(body_label(q(i18n::tr("macAutoFill.kinds")), 12, 400, Ink::MutedForeground, card));
    row->addLayout(names, 1);
    column->addLayout(row);
    // Nothing on this system turns the program on: the card shows how to try it.
    column->addWidget(controls::command_line_block("autofill-command", q(command),
                                                   q(i18n::tr("macAutoFill.copyCommand")), card));
    return card;
}

// The field moves into the new box while an address can still be typed, and so becomes a child of
// this panel: a caller that keeps the field has to take it out before deleting the panel.
// `machine.text()` is shown as the address once sending has started and as the reason after a
// refusal.
QWidget* invite_panel(onboarding::InvitePage page, const onboarding::InviteMachine& machine, QLineEdit* field,
                      const std::function<void()>& invite) {
    using onboarding::InviteState;
    const QString base = q(std::string(onboarding::invite_page_id(page)));
    auto* panel = new QWidget;
    panel->setObjectName(base + "-panel");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        body_label(q(i18n::tr(onboarding::invite_page_label(page))), 14, 500, Ink::Foreground, panel));

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* box = new QWidget(panel);
    box->setObjectName(base + "-field");
    box->setAttribute(Qt::WA_StyledBackground);
    // A refusal without a reason is drawn as ordinary input, with no error border and no error
    // line.
    const bool refused = machine.state == InviteState::Refused && machine.text() && !machine.text()->empty();
    // Focus has to be read before the field gets its new parent below, because setParent hides a
    // widget and a hidden widget loses focus. An error outranks focus.
    const QString border = refused             ? body_ink(Ink::Error)
                           : field->hasFocus() ? body_ink(Ink::Ring)
                                               : body_ink(Ink::InputBorder);
    box->setStyleSheet(
        QString("#%1-field { border: 1.5px solid %2; border-radius: 10px; }").arg(base, border));
    box->setFixedHeight(40);
    auto* inside = new QHBoxLayout(box);
    inside->setContentsMargins(12, 0, 12, 0);
    const bool settled = machine.state == InviteState::Sending || machine.state == InviteState::Invited ||
                         machine.state == InviteState::Shared;
    // A settled state without a text falls through to the input field, so the dereference below
    // always has a value.
    if (settled && machine.text()) {
        // The address as plain text: never read as markup.
        auto* sent = body_label(q(*machine.text()), 14, 400, Ink::Foreground, box);
        sent->setTextFormat(Qt::PlainText);
        sent->setObjectName(base + "-sent");
        inside->addWidget(sent);
        field->hide();
    } else {
        field->setParent(box);
        inside->addWidget(field);
        // Needed after setParent, which leaves the field hidden; it also undoes the hide() of an
        // earlier settled panel.
        field->show();
    }
    row->addWidget(box, 1);
    switch (machine.state) {
        case InviteState::Typing:
        case InviteState::Refused:
        case InviteState::Sending: {
            const bool sending = machine.state == InviteState::Sending;
            auto* button = body_button(base + "-invite",
                                       q(i18n::tr(sending ? "common.sending" : "onboarding.invite")), panel);
            // Blank input counts as empty, so three spaces leave the button off. This is worked
            // out once per build: for text typed later the caller must enable the button or build
            // the panel again.
            button->setEnabled(!sending && !field->text().trimmed().isEmpty());
            QObject::connect(button, &QPushButton::clicked, button, [invite] { invite(); });
            row->addWidget(button);
            break;
        }
        case InviteState::Invited:
            row->addWidget(
                body_check_mark(base + "-invited", q(i18n::tr("onboarding.inviteSent")), 14, panel));
            break;
        case InviteState::Shared:
            row->addWidget(
                body_check_mark(base + "-invited", q(i18n::tr("onboarding.inviteShared")), 14, panel));
            break;
    }
    column->addLayout(row);
    if (refused) {
        auto* error = body_label(q(*machine.text()), 14, 400, Ink::Error, panel);
        error->setTextFormat(Qt::PlainText);
        error->setObjectName(base + "-error");
        column->addWidget(error);
    }
    return panel;
}

// Markers count from 1 to match the 1-based position. With position 3 of 6, markers 1 to 3 take
// the accent and 4 to 6 stay muted; position 0, the welcome page, leaves them all muted.
QWidget* progress_row(onboarding::Progress progress) {
    auto* row_widget = new QWidget;
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (std::size_t i = 1; i <= progress.total; ++i) {
        auto* marker = new QWidget(row_widget);
        marker->setObjectName(QString("marker-%1").arg(i));
        marker->setProperty("reached", i <= progress.position);
        marker->setFixedSize(6, 6);
        marker->setStyleSheet(QString("background: %1; border-radius: 3px;")
                                  .arg(i <= progress.position ? body_ink(Ink::PrimaryBackground)
                                                              : body_ink(Ink::MutedBackground)));
        row->addWidget(marker);
    }
    row->addSpacing(8);
    auto* text = body_label(q(i18n::tr("onboarding.step", {{"current", std::to_string(progress.position)},
                                                           {"total", std::to_string(progress.total)}})),
                            12, 400, Ink::MutedForeground, row_widget);
    text->setObjectName("progress");
    text->setWordWrap(false);
    row->addWidget(text);
    return row_widget;
}

std::optional<QByteArray> draw_envelope_art(const std::string& upper_text) {
    // The document must parse, but it is not rendered here, so the image carries the text alone.
    // The escaping is for the document; the painter gets the raw text, so an "&" is drawn as one
    // character.
    const auto document = onboarding::envelope_svg(upper_text);
    QSvgRenderer renderer(QByteArray::fromStdString(document));
    if (!renderer.isValid()) return std::nullopt;
    QImage image(1136, 596, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    {
        // QtSvg drops letter-spacing, so the text is drawn with the document's own transform,
        // font and spacing.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // From here on, coordinates are in the art's own 568-wide units. The order counts: scale,
        // move the origin, then tilt 11 degrees counter-clockwise around it.
        painter.scale(2, 2);
        painter.translate(273.7, 185.3);
        painter.rotate(-11);
        QFont font = controls::ui_font(18, 700);
        // The spacing must be set before the text is measured, or the centring below would use too
        // small a width.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.44);
        painter.setFont(font);
        painter.setPen(QColor("#191919"));
        const QString text = QString::fromStdString(upper_text);
        const qreal width = QFontMetricsF(font).horizontalAdvance(text);
        // Centred on x = 100: a text 80 wide starts at 60 and ends at 140. The y value is the
        // baseline, not the top.
        painter.drawText(QPointF(100 - width / 2, 17.3), text);
    }
    // The painter's scope has closed, so it has finished with the image before the save.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return png;
}

}  // namespace kestrava::onboarding_view
