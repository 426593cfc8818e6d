// The details pane's widgets. Every part is rebuilt from the controller's record after a
// change (the rebuild is queued, so a click never deletes the widget it came from).
#include "command_view/details/details_view.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

#include "actions/actions.hpp"
#include "command/actions/field_texts.hpp"
#include "command/details/details_header.hpp"
#include "command/details/keep/keep_pane.hpp"
#include "command/details/keep_dialogs.hpp"
#include "command/details/share/share_operations.hpp"
#include "command_view/actions_menu.hpp"
#include "command_view/details/keep_dialog_view.hpp"
#include "command_view/details/keep_pane_view.hpp"
#include "command_view/details/share_sheet_view.hpp"
#include "command_view/pane_frame.hpp"
#include "controls/accessibility.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "controls/menu.hpp"
#include "controls/secret_input.hpp"
#include "controls/tracked_text.hpp"
#include "controls/wiped_text.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view {
namespace {

using command::details::DetailRow;
using command::details::DetailsPane;
using controls::Ink;

using design::q;

// The plain text format is set before the text, so markup in an item's title or a notice is shown
// as typed and not rendered.
QLabel* colored_label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// Tone 0 is muted, 1 takes the login ink and 2 a fixed amber; 3 and every higher number fall
// through to the error ink.
QColor tone_color(std::uint8_t tone) {
    const auto& look = controls::look();
    switch (tone) {
        case 0:
            return look(Ink::MutedForeground);
        case 1:
            return look(Ink::KindLogin);
        case 2:
            return QColor(0xd9, 0x8c, 0x1f);
        default:
            return look(Ink::Error);
    }
}

QColor highlight_color() {
    return QColor(0x2f, 0x9e, 0x6a);
}

// One field row: label over value, then the trailing note and the reveal toggle.
class FieldRowWidget : public QWidget, public controls::SelectableWidget {
  public:
    // Asks the pane each time, so a screen reader gets the present selection without the row
    // keeping a copy of it.
    [[nodiscard]] bool accessible_selected() const override { return view_->pane().selected_row == index_; }

    // A row stores only its index and reads the DetailRow from the pane when it needs it. The
    // index must be valid here; later a reload may leave fewer rows before the rebuild runs, which
    // is why paintEvent and resizeEvent compare it with the row count.
    FieldRowWidget(DetailsView* view, std::size_t index, QWidget* parent)
        : QWidget(parent), view_(view), index_(index) {
        setMouseTracking(true);
        // The width is not the final one yet; resizeEvent works the height out again once the
        // layout has set it.
        setFixedHeight(wanted_height(width()));
        // Read as its label and, unless concealed, the value it shows (a concealed one shows a mask).
        const DetailRow& row = view_->pane().state.rows[index_];
        // The name field-N is more than a label: paint_row and the scrolling in redraw find a row
        // by it.
        controls::name_element(this, QString("field-%1").arg(index), q(row.label));
        controls::set_accessible_role(this, QAccessible::ListItem);
        if (!row.concealed) setAccessibleDescription(q(row.value.view()));
    }

  protected:
    // A multi-line value's height follows its wrapped lines at the row's width, so the last
    // line keeps its descenders.
    int wanted_height(int w) const {
        const DetailRow& row = view_->pane().state.rows[index_];
        if (!row.multi_line) return 44;
        const QFont font = row.monospace && !row.proportional ? controls::mono_font(16, 500)
                                                              : controls::ui_font(16, row.notes ? 400 : 500);
        // Wrapped as narrow as the value gets: the copied note and the reveal toggle take the right end.
        const int value_width = std::max(40, w - 24 - 120);
        QString value = q(row.value.view());
        // The rectangle is given a height of about a million pixels, so that only the width limits
        // the wrapped text.
        const QRect text = QFontMetrics(font).boundingRect(
            QRect(0, 0, value_width, 1 << 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value);
        // The copy may hold private text and is overwritten as soon as it has been measured.
        controls::wipe_qstring(value);
        // The label takes the first 26 px and the value's box ends 4 px above the bottom.
        return std::max(64, 26 + text.height() + 4 + 6);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // Only a new width can change the wrapping. setFixedHeight causes another resize event,
        // and this test ends that one because its width is the same.
        if (index_ < view_->pane().state.rows.size() && e->size().width() != e->oldSize().width()) {
            if (const int h = wanted_height(width()); h != height()) setFixedHeight(h);
        }
    }
    // Lays the row out from the right edge inwards: `right` moves left past the reveal icon, the
    // note and the countdown ring, and the label and value get what is left.
    void paintEvent(QPaintEvent*) override {
        DetailsPane& pane = view_->pane();
        // The rows can shrink before the queued rebuild replaces this widget, and a repaint in
        // between must not read past the end.
        if (index_ >= pane.state.rows.size()) return;
        const DetailRow& row = pane.state.rows[index_];
        const auto& look = controls::look();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = pane.selected_row == index_;
        const bool hovered = pane.hovered_row == index_;
        if (selected || hovered) {
            QColor bg = look(Ink::MutedBackground);
            if (!selected) bg.setAlphaF(bg.alphaF() * 0.5);
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(rect(), 12, 12);
        }
        const int pad = 12;
        int right = width() - pad;

        // Reveal toggle.
        const bool revealed = pane.revealed.contains(row.field);
        // The eye shows only on a concealed row that is selected or hovered. Its rectangle,
        // widened from 16 to 24 px a side, is stored for mousePressEvent; in every other case it
        // is emptied, so an eye that is not drawn takes no clicks.
        if (row.concealed && (selected || hovered)) {
            const QRect icon(right - 16, (row.multi_line ? 10 : height() / 2 - 8), 16, 16);
            p.drawPixmap(icon, controls::tinted_icon(revealed ? "icons/eye-off.svg" : "icons/eye.svg", 16,
                                                     look(Ink::MutedForeground), devicePixelRatioF()));
            reveal_rect_ = icon.adjusted(-4, -4, 4, 4);
            right -= 16 + 12;
        } else {
            reveal_rect_ = {};
        }

        // Trailing note.
        std::optional<command::details::CurrentCode> code;
        // The code is read afresh at each paint, so the once-a-second repaint from the view's
        // ticker is enough to keep the code and the seconds current.
        if (row.field.code == command::actions::kFieldTotp && view_->services().vault != nullptr)
            code = command::details::current_code(*view_->services().vault, pane.item_id,
                                                  view_->services().now ? view_->services().now() : 0);
        QString note;
        QColor note_color = look(Ink::MutedForeground);
        QFont note_font = controls::ui_font(14, 400);
        bool ring = false;
        // One note at most is shown, in this order: just copied, seconds left, a badge, the row's
        // own note. A code that was just copied therefore shows the copied text without a ring
        // until last_copied changes.
        if (pane.last_copied == row.field) {
            note = q(i18n::tr("item.copied"));
            note_color = highlight_color();
            note_font = controls::ui_font(14, 500);
        } else if (code) {
            note = q(i18n::tr("details.seconds", {{"seconds", std::to_string(code->seconds_left)}}));
            ring = true;
        } else if (auto badge = pane.state.field_badges.find(row.field.code);
                   badge != pane.state.field_badges.end()) {
            note = q(badge->second.text);
            note_color = badge->second.tone == 3 ? look(Ink::Error) : tone_color(badge->second.tone);
        } else if (row.note) {
            note = q(*row.note);
        }
        if (!note.isEmpty()) {
            p.setFont(note_font);
            const int w = QFontMetrics(note_font).horizontalAdvance(note);
            const QRect r(right - w, row.multi_line ? 10 : 0, w, row.multi_line ? 20 : height());
            p.setPen(note_color);
            p.drawText(r, Qt::AlignVCenter | Qt::AlignRight, note);
            right -= w + 6;
            if (ring) {
                const QRectF box(right - 14, height() / 2.0 - 7, 14, 14);
                // `ring` is set only in the branch where `code` holds a value, so reading through
                // it is valid here.
                const double angle = countdown_angle(code->seconds_left, code->period);
                QPen track(look(Ink::Border), 1.96875);
                p.setPen(track);
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(box.center(), 5.25, 5.25);
                if (angle > 0) {
                    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three
                    // o'clock, so 90 * 16 is the top. With half the period left the angle is pi,
                    // which gives 180 * 16 = 2880 and paints the left half of the circle.
                    QPen arc(highlight_color(), 1.96875);
                    arc.setCapStyle(Qt::RoundCap);
                    p.setPen(arc);
                    const QRectF circle(box.center().x() - 5.25, box.center().y() - 5.25, 10.5, 10.5);
                    // Ends at the top and reaches back counter-clockwise over the angle.
                    p.drawArc(circle, 90 * 16, int(std::lround(angle * 180 / std::numbers::pi * 16)));
                }
                right -= 14 + 6;
            }
            right -= 6;
        }

        // Label and value.
        const QRect label_rect(pad, row.multi_line ? 8 : 4, right - pad, 18);
        p.setFont(controls::ui_font(14, 400));
        p.setPen(look(Ink::MutedForeground));
        QString label = q(row.label);
        QString label_shown = QFontMetrics(p.font()).elidedText(label, Qt::ElideRight, label_rect.width());
        p.drawText(label_rect, Qt::AlignLeft | Qt::AlignVCenter, label_shown);
        controls::wipe_qstring(label_shown);
        controls::wipe_qstring(label);
        const bool mono = row.monospace && !row.proportional;
        QFont value_font = mono ? controls::mono_font(16, 500) : controls::ui_font(16, row.notes ? 400 : 500);
        p.setFont(value_font);
        const QFontMetrics fm(value_font);
        // QRect::bottom() is top + height - 1. On a single-line row the label ends at 21 and the
        // value starts at 22, the limit mousePressEvent tests; on a multi-line row it starts at
        // 26, the figure wanted_height counts with.
        const QRect value_rect(pad, label_rect.bottom() + 1, right - pad, height() - label_rect.bottom() - 4);
        p.setPen(look(Ink::Foreground));
        vault::SecretString shown;
        // A current code comes before everything else, so it is shown whether or not the row is
        // revealed. Then come a revealed card number in groups and any other revealed value in
        // coloured runs; what remains is row.value, which is the mask for a concealed row.
        if (code) {
            shown = command::details::split_code_for_display(code->code);
        } else if (revealed && row.field.code == command::actions::kFieldCardNumber) {
            shown = grouped_card_number(pane.revealed.at(row.field));
        } else if (revealed) {
            // Digits and symbols in their own colours, run by run.
            const std::string_view text = pane.revealed.at(row.field).view();
            // Each run starts where the one before it ended. x grows by the run's advance width,
            // so `fm` has to be made from the font the painter uses.
            int x = value_rect.left();
            for (const TextRun& run : text_runs(text)) {
                QString piece = q(text.substr(run.begin, run.length));
                p.setPen(run.kind == 0   ? look(Ink::Foreground)
                         : run.kind == 1 ? QColor(0x2b, 0x7f, 0xd9)
                                         : QColor(0xc2, 0x41, 0x8a));
                p.drawText(QRect(x, value_rect.top(), value_rect.right() - x, value_rect.height()),
                           Qt::AlignLeft | Qt::AlignTop, piece);
                x += fm.horizontalAdvance(piece);
                controls::wipe_qstring(piece);
            }
            // The value is already painted run by run and each piece wiped, so nothing is left for
            // the shared drawing code below.
            return;
        } else {
            shown = row.value;
        }
        QString full = q(shown.view());
        if (row.concealed && !revealed) {
            // Only the mask is spaced out, by 1.28 px after each character.
            value_font.setLetterSpacing(QFont::AbsoluteSpacing, 16 * 0.08);
            p.setFont(value_font);
        }
        if (row.field.code == command::actions::kFieldUrl) {
            QFont link = value_font;
            link.setUnderline(true);
            p.setFont(link);
        }
        // A multi-line value keeps its whole text and wraps; a single-line one is cut with an
        // ellipsis at the width the note and icon left over.
        QString text = row.multi_line ? full : fm.elidedText(full, Qt::ElideRight, value_rect.width());
        p.drawText(value_rect, Qt::AlignLeft | Qt::AlignTop | (row.multi_line ? Qt::TextWordWrap : 0), text);
        // Painting makes plain QString copies of what may be a secret, so they are overwritten
        // before their memory is given back.
        controls::wipe_qstring(text);
        controls::wipe_qstring(full);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        DetailsPane& pane = view_->pane();
        auto& s = view_->services();
        // The eye lies inside the row, so it is tested before the row's own click. The row is
        // selected first because toggle_reveal is given no index and works on the pane's
        // selection.
        if (!reveal_rect_.isNull() && reveal_rect_.contains(e->position().toPoint())) {
            command::details::select_row(pane, s, index_);
            command::details::toggle_reveal(pane, s);
            return;
        }
        command::details::select_row(pane, s, index_);
        // The index is tested after select_row, in case the rows changed. A press opens the
        // address only below y = 22, where the value starts; one on the label just selects the
        // row.
        if (index_ < pane.state.rows.size() &&
            pane.state.rows[index_].field.code == command::actions::kFieldUrl && e->position().y() > 22)
            command::details::open_site(pane, s, pane.state.rows[index_].field);
    }
    // Copies by the row's own field and not through the selection, and only when the row says it
    // may be copied.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        DetailsPane& pane = view_->pane();
        if (e->button() != Qt::LeftButton || index_ >= pane.state.rows.size()) return;
        if (pane.state.rows[index_].copyable)
            command::details::copy_detail_field(pane, view_->services(), pane.state.rows[index_].field);
    }
    // The hover only tints rows: they are painted again, never rebuilt. A rebuild would hide
    // the row under the pointer, whose leave and the new row's enter asked for the next one, on
    // and on while the pointer rested there, each time taking from a screen reader the rows it
    // had just been handed.
    void enterEvent(QEnterEvent*) override {
        auto& hovered = view_->pane().hovered_row;
        if (hovered == index_) return;
        const auto before = hovered;
        hovered = index_;
        // The pane holds a single hovered index, so the row that had it must be painted again to
        // lose its tint.
        paint_row(before);
        update();
    }
    void leaveEvent(QEvent*) override {
        // When another row has already claimed the hover, a late leave must not clear it.
        if (view_->pane().hovered_row != index_) return;
        view_->pane().hovered_row.reset();
        update();
    }

  private:
    // Looks only among the direct children of the rows' parent. An index whose row is no longer
    // there finds nothing and is ignored.
    void paint_row(std::optional<std::size_t> index) const {
        if (!index || parentWidget() == nullptr) return;
        if (auto* row = parentWidget()->findChild<QWidget*>(QString("field-%1").arg(*index),
                                                            Qt::FindDirectChildrenOnly))
            row->update();
    }

    DetailsView* view_;
    std::size_t index_;
    // Written by paintEvent and read by mousePressEvent, in the row's own coordinates; null while
    // no eye is drawn.
    QRect reveal_rect_;
};

// A part of the pane that a redraw replaces: a screen reader that keeps the pane's children
// hears that it went, while it is still the pane's child, and that its successor came, so it
// never holds on to an object that no longer exists.
void announce_part_gone(QWidget* part) {
    // The event needs a living object that is still in the tree, so this has to run before the
    // part is detached. With no assistive client active nothing is sent.
    if (part == nullptr || !QAccessible::isActive()) return;
    QAccessibleEvent gone(part, QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&gone);
}
void announce_part_come(QWidget* part) {
    // Null is accepted because redraw announces optional parts, such as the dialogs, whether they
    // were built or not.
    if (part == nullptr || !QAccessible::isActive()) return;
    QAccessibleEvent come(part, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&come);
}

// A rounded card with the notice's icon, text and link.
QWidget* notice_bar(DetailsView* view, const command::details::DetailNotice& n, std::size_t position,
                    QWidget* parent) {
    const auto& look = controls::look();
    auto* bar = new QWidget(parent);
    // The position makes the name unique, and the style sheet's #notice-N selector then reaches
    // this bar alone and not its children.
    bar->setObjectName(QString("notice-%1").arg(position));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QString("#notice-%1 { background: %2; border-radius: 12px; }")
                           .arg(position)
                           .arg(look(Ink::MutedBackground).name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* icon = new QLabel(bar);
    icon->setPixmap(controls::tinted_icon(n.icon, 16, tone_color(n.tone), bar->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = colored_label(q(n.text), controls::ui_font(13, 400), look(Ink::Foreground), bar);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    if (n.action) {
        auto* link = flat_button(QString("notice-link-%1").arg(position), q(n.action->label), bar);
        set_button_ink(link, Ink::KindLogin);
        // Copied out of the notice, which belongs to a state that a reload can replace while the
        // link is still on screen.
        const std::int64_t target = n.action->target;
        QObject::connect(link, &QPushButton::clicked, view, [view, target] {
            command::details::run_notice_action(view->pane(), view->services(), target);
        });
        row->addWidget(link, 0, Qt::AlignTop);
    }
    return bar;
}

QPushButton* bar_button(const QString& id, const QString& text, const QString& hint, QWidget* parent) {
    // The hint becomes part of the button's text, two spaces after the label; an empty one, as
    // key_hint gives for an unbound action, leaves the label alone.
    auto* b = new QPushButton(hint.isEmpty() ? text : text + "  " + hint, parent);
    b->setObjectName(id);
    b->setFont(controls::ui_font(14, 500));
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(36);
    const auto& look = controls::look();
    b->setStyleSheet(
        QString("QPushButton { background: %1; color: %2; border: none; padding: 0 12px; }"
                "QPushButton:pressed, QPushButton:checked { background: %3; }")
            .arg(look(Ink::Card).name(), look(Ink::Foreground).name(), look(Ink::MutedBackground).name()));
    return b;
}

// Finds the action by name, builds it and asks the key map which keystroke it has in the given
// context. Without a key map, a known action, a successful build or a binding the result is empty,
// which callers take as no hint.
QString key_hint(const keymap::KeyMap* keys, std::string_view action, std::string_view context) {
    if (keys == nullptr) return {};
    const auto* reg = ActionRegistry::instance().find(action);
    if (reg == nullptr || !reg->build) return {};
    // Built from a null JSON value, that is without arguments; an action that cannot be built that
    // way gets no hint.
    auto built = reg->build(nlohmann::json());
    if (!built) return {};
    auto text = keys->keystroke_for(**built, context);
    if (!text) return {};
    std::vector<QString> caps;
    for (const auto& cap : command::actions::keystroke_caps(*text)) caps.push_back(q(cap));
    return controls::join_keys(caps);
}

}  // namespace

// Cuts UTF-8 text into runs of one kind: 0 for letters and white space, 1 for the digits 0 to 9, 2
// for the rest. "ab 12!" gives begin 0 length 3 kind 0, begin 3 length 2 kind 1 and begin 5 length
// 1 kind 2. The numbers count bytes, and the runs cover the text without gaps.
std::vector<TextRun> text_runs(std::string_view text) {
    std::vector<TextRun> runs;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t pos = 0;
    while (pos < length) {
        const std::int32_t start = pos;
        UChar32 c = 0;
        // U8_NEXT moves pos past one code point and sets c negative for ill-formed bytes. Those
        // keep kind 2, so broken input still moves the loop forward and none of it is lost.
        U8_NEXT(bytes, pos, length, c);
        std::uint8_t kind = 2;
        if (c >= '0' && c <= '9')
            kind = 1;
        else if (c >= 0 && (u_isalpha(c) || u_isUWhiteSpace(c)))
            kind = 0;
        if (!runs.empty() && runs.back().kind == kind)
            runs.back().length += std::size_t(pos - start);
        else
            runs.push_back({std::size_t(start), std::size_t(pos - start), kind});
    }
    return runs;
}

// Puts a space between groups of four characters after dropping the white space already there:
// both "123456789" and "12 3456 789" become "1234 5678 9".
vault::SecretString grouped_card_number(std::string_view text) {
    vault::SecretString out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t pos = 0;
    std::size_t in_group = 0;
    while (pos < length) {
        const std::int32_t start = pos;
        UChar32 c = 0;
        U8_NEXT(bytes, pos, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        // The space is written before the fifth character and not after the fourth, so a number of
        // exactly eight digits ends without a trailing space.
        if (in_group == 4) {
            out.push_back(' ');
            in_group = 0;
        }
        // The bytes of one code point are copied together, so a character of several bytes stays
        // whole and counts once towards the four.
        out.append(text.substr(std::size_t(start), std::size_t(pos - start)));
        ++in_group;
    }
    return out;
}

// Turns the time left into radians: 15 of 30 seconds gives pi. A period of 0 is taken as 1 to
// avoid dividing by zero, and more seconds than the period count as a full one.
double countdown_angle(std::uint32_t seconds_left, std::uint32_t period) {
    const double fraction = std::min(1.0, double(seconds_left) / double(std::max<std::uint32_t>(period, 1)));
    if (fraction <= 0) return 0;
    // Held just below a whole turn, so the arc never quite closes.
    return std::min(fraction, 0.9999) * 2 * std::numbers::pi;
}

// Takes over the pane and the services, then puts its own marker timer and redraw into the
// services. This has to happen before the first redraw, because the widgets and the details
// functions reach the view through those services.
DetailsView::DetailsView(std::unique_ptr<DetailsPane> pane, command::details::DetailsServices services,
                         const keymap::KeyMap* keys, QWidget* parent)
    : QWidget(parent), pane_(std::move(pane)), services_(std::move(services)), keys_(keys) {
    setObjectName("details");
    controls::set_accessible_role(this, QAccessible::Pane);
    keymap::set_key_context(this, "ItemDetails");
    // The view itself must be able to hold the keyboard focus: redraw and build_overlays hand it
    // back here when a field or dialog goes.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#details { background: %1; }").arg(controls::look()(Ink::Background).name()));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    // The marker timer lives with the view, so its callback never outlives the pane.
    marker_.setSingleShot(true);
    marker_.setInterval(2000);
    connect(&marker_, &QTimer::timeout, this, [this] {
        // Moved into a local first, so the callback can start the marker again without its new
        // function being lost.
        if (auto done = std::move(marker_done_)) done();
    });
    // Starting again while the timer runs begins the two seconds afresh and replaces the stored
    // callback, so the earlier one is never called.
    services_.start_marker_timer = [this](std::function<void()> done) {
        marker_done_ = std::move(done);
        marker_.start();
    };
    auto outer_redraw = services_.redraw;
    // Many requests in one turn of the event loop lead to a single rebuild, since redraw_queued_
    // stays set until redraw() clears it. The redraw that came with the services is still called
    // for every request.
    services_.redraw = [this, outer_redraw] {
        if (outer_redraw) outer_redraw();
        if (redraw_queued_) return;
        redraw_queued_ = true;
        QTimer::singleShot(0, this, [this] { redraw(); });
    };
    // This field and keep_field_ are made once and live as long as the view. redraw only moves
    // them in and out of the sheets, so their text and connections outlast each rebuild.
    share_field_ = new QLineEdit(this);
    share_field_->setObjectName("share-input");
    share_field_->hide();
    // textEdited reports what the user types but not setText, so build_share_sheet can fill the
    // field without being called back here.
    connect(share_field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        command::details::share::share_field_edited(*pane_, services_, text.toStdString());
    });
    connect(share_field_, &QLineEdit::returnPressed, this,
            [this] { command::details::share::share_field_enter(*pane_, services_); });
    keep_field_ = new QLineEdit(this);
    keep_field_->setObjectName("keep-input");
    keep_field_->hide();
    connect(keep_field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        command::details::keep::keep_field_edited(*pane_, services_, text.toStdString());
    });
    connect(keep_field_, &QLineEdit::returnPressed, this,
            [this] { command::details::keep::keep_field_enter(*pane_, services_); });
    // Paints the rows again every second, which moves the codes and their rings on; no widget is
    // rebuilt for it.
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (scroll_ != nullptr && scroll_->widget() != nullptr) scroll_->widget()->update();
    });
    ticker_.start();
    // Called directly and not queued, so the view already has its header, rows and bar when the
    // constructor returns.
    redraw();
}

DetailsView::~DetailsView() {
    // Done in the destructor's body, while the pane and the child widgets still exist and their
    // contents can be overwritten.
    command::details::clear_revealed_values(pane_->revealed);
    // The widgets' texts are the item's: zeroed before Qt frees them.
    controls::wipe_widget_texts(*this);
}

// Rebuilds the whole view in a fixed order: note the focus and scroll position, take back the two
// input fields, wipe and release the old parts, build the new ones, place the overlays and
// announce them. The steps rely on one another, so a new part has to be added to the release,
// build and announce steps alike.
void DetailsView::redraw() {
    // Hiding the old widgets sends enter and leave events whose handlers may ask for a redraw: one
    // asked for during this one comes after it, never inside it, where it would leave a second
    // header and bar behind.
    if (redrawing_) {
        services_.redraw();
        return;
    }
    redrawing_ = true;
    // Clears the flag on every way out, an exception included; if it stayed set, every later
    // redraw would only queue another one.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{redrawing_};
    // Cleared before the work starts, so a request made during the rebuild can queue the next one.
    redraw_queued_ = false;
    // The field goes back to the view before the sheet that holds it is let go.
    const bool field_had_focus = share_field_->hasFocus() || keep_field_->hasFocus();
    // Hiding a field takes its focus away, which is why the focus was noted just before.
    for (QLineEdit* field : {share_field_, keep_field_}) {
        field->hide();
        field->setParent(this);
    }
    // The floating parts were built with this view as their host and not the sheet, so releasing
    // the sheet alone would leave them behind.
    if (keep_view_ != nullptr) keep_view_->drop_floating();
    for (QWidget* w : {keep_backdrop_, static_cast<QWidget*>(keep_view_)}) {
        if (w == nullptr) continue;
        announce_part_gone(w);
        controls::wipe_widget_texts(*w);
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    // Set to null at once because a non-null pointer means "shown" to the placing code, which may
    // run from a resize or a queued call before new parts exist.
    keep_backdrop_ = nullptr;
    keep_view_ = nullptr;
    if (share_view_ != nullptr) share_view_->drop_floating();
    for (QWidget* w : {share_backdrop_, static_cast<QWidget*>(share_view_)}) {
        if (w == nullptr) continue;
        announce_part_gone(w);
        controls::wipe_widget_texts(*w);
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    share_backdrop_ = nullptr;
    share_view_ = nullptr;
    // Read while the old scroll area still exists; a first build starts at 0.
    const int scrolled = scroll_ != nullptr ? scroll_->verticalScrollBar()->value() : 0;
    for (QWidget* w : {header_, static_cast<QWidget*>(scroll_), bar_, popup_, dialog_,
                       static_cast<QWidget*>(keep_dialog_)}) {
        if (w == nullptr) continue;
        // The item's texts are wiped; out of the tree at once; deleted once the event that may
        // have come from it is over.
        announce_part_gone(w);
        controls::wipe_widget_texts(*w);
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    header_ = bar_ = popup_ = dialog_ = nullptr;
    keep_dialog_ = nullptr;
    scroll_ = nullptr;
    if (!accessibleName().isEmpty()) {
        QString name = accessibleName();  // the title, set again below
        controls::wipe_qstring(name);
        setAccessibleName(QString());
    }
    build_header();
    build_body();
    build_bottom_bar();
    // A widget laid out in a shown pane shows only on the loop's next turn: until then the pane
    // would have no header or bar to point at, click or read out.
    for (QWidget* w : {header_, static_cast<QWidget*>(scroll_), bar_}) w->show();
    // Each of these raises its widgets as it builds them, so the order of the calls sets the
    // stacking: the share sheet, the keep pane, then the menu and dialogs on top.
    build_share_sheet();
    build_keep_pane();
    build_overlays();
    // The focus was in a sheet's field and no sheet is open any more, so the view takes it and the
    // pane's keys go on working.
    if (field_had_focus && !pane_->share_sheet && !pane_->keep_pane) setFocus(Qt::OtherFocusReason);
    if (pane_->scroll_to_child) {
        const std::size_t child = *pane_->scroll_to_child;
        // The request is used up here, so the next ordinary redraw does not scroll again.
        pane_->scroll_to_child.reset();
        // Waits one turn, because the new rows have no final positions until the layout has run.
        // By then another redraw may have replaced the scroll area, so it is read again inside.
        QTimer::singleShot(0, this, [this, child] {
            if (scroll_ == nullptr) return;
            // Zero means the very top, including the notices above the first row. Any other number
            // only asks for the selected row to be in view; the number itself is not used as an
            // index.
            if (child == 0) {
                scroll_->verticalScrollBar()->setValue(0);
                return;
            }
            auto* body = scroll_->widget();
            if (body == nullptr) return;
            if (auto* target = body->findChild<QWidget*>(QString("field-%1").arg(pane_->selected_row)))
                scroll_->ensureWidgetVisible(target, 0, 96);
        });
    } else {
        scroll_->verticalScrollBar()->setValue(scrolled);
    }
    place_overlays();
    // Announced last, once every part is built and placed, so a screen reader that asks at once
    // finds the finished pane.
    for (QWidget* w : {header_, static_cast<QWidget*>(scroll_), bar_, share_backdrop_,
                       static_cast<QWidget*>(share_view_), keep_backdrop_, static_cast<QWidget*>(keep_view_),
                       popup_, dialog_, static_cast<QWidget*>(keep_dialog_)})
        announce_part_come(w);
}

void DetailsView::build_header() {
    const auto& look = controls::look();
    const auto& st = pane_->state;
    // details_header decides which buttons there are and how they are marked; this method only
    // turns that into widgets, leaving out share and favourite when they are absent.
    const auto header = command::details::details_header(*pane_);
    header_ = new QWidget(this);
    header_->setObjectName("details-header");
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(12, 12, 12, 8);
    row->setSpacing(10);
    const qreal dpr = devicePixelRatioF();
    // A round icon button whose tooltip is its label and its key binding in the pane.
    const auto icon_button = [&](const command::details::HeaderButton& b, Ink ink) {
        auto* button = new QPushButton(header_);
        button->setObjectName(q(b.id));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(36, 36);
        button->setIconSize(QSize(18, 18));
        button->setIcon(QIcon(controls::tinted_icon(b.icon, 18, look(ink), dpr)));
        button->setProperty("kestrava.icon", q(b.icon));
        // The button has no text, so without this name a screen reader could not say what it does.
        button->setAccessibleName(q(b.label));
        const QString hint = key_hint(keys_, b.action, "ItemDetails");
        button->setToolTip(hint.isEmpty() ? q(b.label) : q(b.label) + "  " + hint);
        button->setStyleSheet(
            QString("QPushButton { border: none; border-radius: 18px; background: transparent; }"
                    "QPushButton:hover { background: %1; }")
                .arg(look(Ink::MutedBackground).name()));
        return button;
    };
    auto* back = icon_button(header.back, Ink::Foreground);
    // Replaces the tooltip icon_button made, so the back button shows its label without a key.
    back->setToolTip(q(header.back.label));
    connect(back, &QPushButton::clicked, this,
            [this] { command::details::dismiss_in_details(*pane_, services_); });
    row->addWidget(back);
    controls::KindIcon icon;
    icon.item_kind = st.kind;
    icon.large = true;
    // Only numbers from 0 to 9 are cast to a CardBrand; a larger one leaves the brand unset and
    // the icon follows the item's kind.
    if (st.card_issuer <= 9) icon.brand = controls::CardBrand(st.card_issuer);
    row->addWidget(controls::kind_icon_element(icon, header_));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new controls::TrackedLabel(controls::TrackedText{q(st.title), -0.01F, std::nullopt},
                                             controls::TextStyle{controls::ui_font(24, 700), 28},
                                             look(Ink::Foreground), header_);
    title->setObjectName("details-title");
    // A long title is cut at the pane's edge rather than pushing the buttons out.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    title->setMinimumWidth(0);
    titles->addWidget(title);
    auto* subtitle =
        colored_label(q(st.subtitle), controls::ui_font(14, 400), look(Ink::MutedForeground), header_);
    subtitle->setObjectName("details-subtitle");
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    if (header.share) {
        const auto& share = *header.share;
        auto* button = new QPushButton(header_);
        button->setObjectName("share");
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(controls::ui_font(14, 600));
        button->setIconSize(QSize(18, 18));
        constexpr std::string_view kShareIcon = "icons/share-2.svg";
        button->setProperty("kestrava.icon", QString::fromUtf8(kShareIcon.data(), kShareIcon.size()));
        button->setIcon(QIcon(controls::tinted_icon(kShareIcon, 18, look(Ink::Foreground), dpr)));
        // A known count of 0 leaves just the icon. An unknown count shows an ellipsis and is
        // marked as loading, so it cannot be mistaken for zero.
        if (share.known) {
            if (share.count > 0) button->setText(q(std::to_string(share.count)));
        } else {
            button->setText(QStringLiteral("…"));
            button->setProperty("kestrava.loading", true);
            button->setAccessibleName(QStringLiteral("share-count-loading"));
        }
        button->setToolTip(q(share.tooltip));
        button->setStyleSheet(
            QString("QPushButton { border: none; border-radius: 18px; padding: 8px 12px;"
                    " background: %1; color: %2; }")
                .arg(share.sheet_open ? look(Ink::MutedBackground).name() : QStringLiteral("transparent"),
                     look(Ink::Foreground).name()));
        // The click goes through handle_details_key, where key_action sends the shortcuts too, so
        // mouse and keyboard follow the same rules.
        connect(button, &QPushButton::clicked, this, [this] {
            command::details::handle_details_key(*pane_, services_, command::details::DetailsKey::Share);
        });
        row->addWidget(button);
    }
    if (header.favorite) {
        auto* fav =
            icon_button(*header.favorite, header.favorite->highlighted ? Ink::KeyMark : Ink::MutedForeground);
        connect(fav, &QPushButton::clicked, this, [this] {
            command::details::handle_details_key(*pane_, services_,
                                                 command::details::DetailsKey::ToggleFavorite);
        });
        row->addWidget(fav);
    }
    auto* pin = icon_button(header.pin, header.pin.highlighted ? Ink::KeyMark : Ink::MutedForeground);
    connect(pin, &QPushButton::clicked, this, [this] {
        command::details::handle_details_key(*pane_, services_, command::details::DetailsKey::TogglePin);
    });
    row->addWidget(pin);
    // The header goes in at index 0, the body at 1 and the bar at the end, so the three builders
    // have to run in that order.
    root_->insertWidget(0, header_);
}

void DetailsView::build_body() {
    const auto& look = controls::look();
    const auto& st = pane_->state;
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("fields");
    // redraw cleared the old name, so the title is set again on the view as well as on the scroll
    // area.
    setAccessibleName(q(st.title));
    controls::set_accessible_role(scroll_, QAccessible::Pane);
    scroll_->setAccessibleName(q(st.title));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName("fields-body");
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(QString("#fields-body { background: %1; }").arg(look(Ink::Background).name()));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(12, 0, 12, 72);
    col->setSpacing(2);
    if (!st.notices.empty()) {
        auto* notices = new QWidget(body);
        auto* list = new QVBoxLayout(notices);
        list->setContentsMargins(0, 0, 0, 8);
        list->setSpacing(4);
        for (std::size_t i = 0; i < st.notices.size(); ++i)
            list->addWidget(notice_bar(this, st.notices[i], i, notices));
        col->addWidget(notices);
    }
    // One widget for each row, in the order of the state, so a widget's index is its place in
    // st.rows.
    for (std::size_t i = 0; i < st.rows.size(); ++i) col->addWidget(new FieldRowWidget(this, i, body));
    auto* tail = new QWidget(body);
    auto* tags = new QHBoxLayout(tail);
    tags->setContentsMargins(12, 12, 12, 0);
    tags->setSpacing(8);
    for (std::size_t i = 0; i < st.tags.size(); ++i) {
        auto* chip = new QPushButton(q(st.tags[i]), tail);
        chip->setObjectName(QString("tag-%1").arg(i));
        chip->setFont(controls::ui_font(14, 600));
        chip->setFixedHeight(34);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(
            QString("QPushButton { border: 1.5px solid %1; border-radius: 17px; padding: 0 14px; "
                    "color: %2; background: transparent; }")
                .arg(look(Ink::Border).name(), look(Ink::Foreground).name()));
        // The chip passes its index and not its text, so click_tag looks the tag up in the pane at
        // the time of the click.
        connect(chip, &QPushButton::clicked, this,
                [this, i] { command::details::click_tag(*pane_, services_, i); });
        tags->addWidget(chip);
    }
    tags->addWidget(colored_label(q(st.dates), controls::ui_font(12, 400), look(Ink::MutedForeground), tail));
    tags->addStretch(1);
    col->addWidget(tail);
    // Takes up the spare height, so a short item keeps its rows together at the top.
    col->addStretch(1);
    // The body was made without a parent; the scroll area owns it from here on.
    scroll_->setWidget(body);
    // The stretch factor gives the body all the height that the header and the bar leave.
    root_->insertWidget(1, scroll_, 1);
}

void DetailsView::build_bottom_bar() {
    // bottom_bar says which buttons apply to the selected row and what they are called; an empty
    // entry leaves its button out.
    const auto bar = command::details::bottom_bar(*pane_);
    bar_ = new QWidget(this);
    bar_->setObjectName("details-bar");
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(12, 8, 12, 12);
    row->addStretch(1);
    auto* pill = new QWidget(bar_);
    pill->setObjectName("details-pill");
    pill->setAttribute(Qt::WA_StyledBackground);
    pill->setStyleSheet(QString("#details-pill { background: %1; border-radius: 18px; }")
                            .arg(controls::look()(Ink::Border).name()));
    auto* buttons = new QHBoxLayout(pill);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The one-pixel gaps let the pill's border colour through, which draws the dividing lines
    // between the buttons.
    buttons->setSpacing(1);
    using command::details::DetailsKey;
    if (bar.copy) {
        auto* b = bar_button("copy", q(*bar.copy), "↵", pill);
        connect(b, &QPushButton::clicked, this,
                [this] { command::details::activate_selected_field(*pane_, services_); });
        buttons->addWidget(b);
    }
    if (bar.copy_site) {
        // This hint is looked up in the key map and follows its bindings, unlike the fixed Enter
        // and Space signs on the copy and reveal buttons.
        auto* b = bar_button("copy-site", q(*bar.copy_site),
                             key_hint(keys_, "item_details::CopyField", "ItemDetails"), pill);
        connect(b, &QPushButton::clicked, this,
                [this] { command::details::handle_details_key(*pane_, services_, DetailsKey::CopyField); });
        buttons->addWidget(b);
    }
    if (bar.reveal) {
        auto* b = bar_button("reveal", q(*bar.reveal), "␣", pill);
        connect(b, &QPushButton::clicked, this,
                [this] { command::details::toggle_reveal(*pane_, services_); });
        buttons->addWidget(b);
    }
    if (bar.actions) {
        auto* b = bar_button("actions", q(i18n::tr("command.moreActions")),
                             key_hint(keys_, "item_details::OpenActions", "ItemDetails"), pill);
        // Checkable so that it looks pressed while the menu is open; the state is set from
        // actions_open at every rebuild.
        b->setCheckable(true);
        b->setChecked(pane_->actions_open);
        connect(b, &QPushButton::clicked, this,
                [this] { command::details::toggle_details_actions(*pane_, services_, false); });
        buttons->addWidget(b);
    }
    pill->setStyleSheet(pill->styleSheet() + " QPushButton:first-child { border-top-left-radius: 18px; }");
    row->addWidget(pill);
    root_->addWidget(bar_);
}

void DetailsView::build_overlays() {
    const auto& look = controls::look();
    if (pane_->actions_open) {
        popup_ = new QWidget(this);
        popup_->setObjectName("details-popup");
        auto* col = new QVBoxLayout(popup_);
        col->setContentsMargins(0, 0, 0, 0);
        const auto codes = command::details::details_popup_actions(*pane_);
        command::actions::MenuRows rows;
        rows.element_id = "details-menu";
        // An empty map stands in when the view was given none, so the menu can still be drawn.
        static const keymap::KeyMap no_keys;
        auto flags = command::actions::unpack_flags(command::details::state_action_flags(pane_->state));
        // Signing out is known from the pane's context and not from the packed flags, so it has to
        // be filled in after they are unpacked.
        flags.signed_out = pane_->context.signed_out;
        rows = command::actions::render_actions_menu(flags, codes, std::nullopt,
                                                     keys_ != nullptr ? *keys_ : no_keys);
        // The menu reports a position, which is an index into `codes`. The list is copied into the
        // callback so that positions still match the menu on screen if the pane's state changes
        // meanwhile.
        auto menu = actions_menu(rows, pane_->menu_highlight, [this, codes](std::size_t position) {
            if (position < codes.size())
                command::details::run_details_action(*pane_, services_, codes[position]);
        });
        auto* widget = new controls::MenuWidget(std::move(menu), popup_);
        col->addWidget(widget);
        // place_overlays uses the same 272 px for the menu's width and position, so both places
        // have to change together.
        popup_->setFixedWidth(272);
        popup_->adjustSize();
        popup_->show();
        popup_->raise();
    }
    // One dialog serves both trashing the item and removing a field. If both are pending, the
    // removal decides the texts, the object names and what the buttons do.
    const bool removal = pane_->pending_removal.has_value();
    if (pane_->confirm_trash || removal) {
        const auto texts = removal ? command::details::remove_field_confirmation_texts(*pane_)
                                   : command::details::trash_confirmation_texts(*pane_);
        // This widget is the dimmed cover over the whole view, with the card in its middle; it
        // lies above the rows, so clicks beside the card do not reach them.
        dialog_ = new QWidget(this);
        dialog_->setObjectName("details-dialog");
        controls::name_dialog(dialog_, q(texts.title), q(texts.description));
        dialog_->setAttribute(Qt::WA_StyledBackground);
        dialog_->setStyleSheet("#details-dialog { background: rgba(0, 0, 0, 90); }");
        auto* center = new QVBoxLayout(dialog_);
        auto* card = new QWidget(dialog_);
        card->setObjectName("details-card");
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QString("#details-card { background: %1; border-radius: 24px; }")
                                .arg(look(Ink::Background).name()));
        // Leaves 16 px on each side within limits of 240 and 400: a view 360 px wide gets a card
        // of 328, and one 200 px wide still gets 240.
        card->setFixedWidth(std::min(400, std::max(240, width() - 32)));
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(24, 24, 24, 24);
        col->setSpacing(12);
        col->addWidget(
            colored_label(q(texts.title), controls::ui_font(18, 600), look(Ink::Foreground), card));
        auto* desc =
            colored_label(q(texts.description), controls::ui_font(14, 400), look(Ink::MutedForeground), card);
        desc->setWordWrap(true);
        col->addWidget(desc);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = flat_button(removal ? "remove-field-cancel" : "trash-cancel", q(texts.cancel), card);
        auto* confirm =
            flat_button(removal ? "remove-field-confirm" : "trash-confirm", q(texts.confirm), card);
        confirm->setIcon(
            QIcon(controls::tinted_icon("icons/trash.svg", 16, look(Ink::Error), devicePixelRatioF())));
        set_button_ink(confirm, Ink::Error);
        // `removal` is captured by value, so the button does what the dialog said when it was
        // drawn. The same holds for the confirm button.
        connect(cancel, &QPushButton::clicked, this, [this, removal] {
            if (removal)
                command::details::cancel_pending_change(*pane_, services_);
            else
                command::details::close_trash_confirmation(*pane_, services_);
        });
        connect(confirm, &QPushButton::clicked, this, [this, removal] {
            if (removal)
                command::details::commit_pending_change(*pane_, services_);
            else
                command::details::trash_item(*pane_, services_);
        });
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        col->addLayout(buttons);
        center->addWidget(card, 0, Qt::AlignCenter);
        dialog_->show();
        dialog_->raise();
    }
    // The earlier state is remembered to notice the one redraw in which the dialog has gone. Only
    // then is the focus taken back, so ordinary redraws leave it where it is.
    const bool was_shown = keep_dialog_shown_;
    keep_dialog_shown_ = pane_->sheet_dialog.has_value();
    if (keep_dialog_shown_) {
        keep_dialog_ = new KeepDialogView(*pane_, services_, this);
        keep_dialog_->setGeometry(rect());
        keep_dialog_->show();
        keep_dialog_->raise();
        // The password field gets the focus only when the pane asks for it and the dialog has one;
        // otherwise the view takes it and the keys arrive through key_action.
        if (pane_->focus == command::details::DetailsFocus::DialogInput &&
            keep_dialog_->password_input() != nullptr)
            keep_dialog_->password_input()->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    } else if (was_shown) {
        // The field that had the focus went with the dialog.
        setFocus(Qt::OtherFocusReason);
    }
}

namespace {

// Behind the open sheet: a press here closes it.
class ShareBackdrop : public QWidget {
  public:
    // Serves both sheets: `keep` picks the object name and which sheet a press closes. It refers
    // to the view's own pane and services, so it must not take clicks after the view is gone.
    ShareBackdrop(command::details::DetailsPane& pane, command::details::DetailsServices& s, QWidget* parent,
                  bool keep = false)
        : QWidget(parent), pane_(pane), services_(s), keep_(keep) {
        setObjectName(keep ? "keep-sheet" : "share-sheet");
    }

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Accepted, so the press ends here and is not passed on to the view behind.
        e->accept();
        if (keep_)
            command::details::keep::close_keep_pane(pane_, services_);
        else
            command::details::share::close_share_sheet(pane_, services_);
    }

  private:
    command::details::DetailsPane& pane_;
    command::details::DetailsServices& services_;
    bool keep_;
};

}  // namespace

void DetailsView::build_keep_pane() {
    if (!pane_->keep_pane) return;
    // Set only when the texts differ, because setText moves the cursor to the end and would
    // disturb someone typing in the middle.
    if (keep_field_->text().toStdString() != pane_->keep_field) keep_field_->setText(q(pane_->keep_field));
    // Raised before the pane itself, so it lies above the rows but beneath the pane.
    keep_backdrop_ = new ShareBackdrop(*pane_, services_, this, true);
    keep_backdrop_->show();
    keep_backdrop_->raise();
    keep_view_ = new KeepPaneView(*pane_, services_, keep_field_, this);
    keep_view_->build_floating(this);
    keep_view_->show();
    keep_view_->raise();
    place_share_sheet();
    // The pane hangs from the share button, which the layout places once the new header shows.
    QTimer::singleShot(0, this, [this] { place_share_sheet(); });
    using command::details::DetailsFocus;
    // The rebuild made new widgets and hid the field, so the keyboard focus is set again from what
    // the pane remembers.
    if (pane_->focus == DetailsFocus::KeepInput)
        keep_field_->setFocus(Qt::OtherFocusReason);
    else if (pane_->focus == DetailsFocus::KeepMenu && keep_view_->menu() != nullptr)
        keep_view_->menu()->setFocus(Qt::OtherFocusReason);
}

void DetailsView::build_share_sheet() {
    // Set before the early return, so that closing a sheet brings the ItemDetails keys back. It
    // covers the keep pane as well, which has no such line of its own.
    keymap::set_key_context(this, pane_->share_sheet || pane_->keep_pane ? "ItemShare" : "ItemDetails");
    if (!pane_->share_sheet) return;
    // Compared first for the same reason as the keep field: a needless setText would move the
    // cursor.
    if (share_field_->text().toStdString() != pane_->share_field)
        share_field_->setText(q(pane_->share_field));
    share_backdrop_ = new ShareBackdrop(*pane_, services_, this);
    share_backdrop_->show();
    share_backdrop_->raise();
    const bool focus_field = pane_->focus == command::details::DetailsFocus::ShareInput;
    share_view_ = new ShareSheetView(*pane_, services_, share_field_, this);
    share_view_->build_floating(this);
    share_view_->show();
    share_view_->raise();
    place_share_sheet();
    // The sheet hangs from the share button, which the layout places once the new header shows.
    QTimer::singleShot(0, this, [this] { place_share_sheet(); });
    if (focus_field) {
        // The field was hidden and moved into the new sheet, so it has to be given the focus again
        // or typing would stop at each redraw.
        share_field_->setFocus(Qt::OtherFocusReason);
    } else if (pane_->focus == command::details::DetailsFocus::ShareMenu && share_view_->menu() != nullptr) {
        share_view_->menu()->setFocus(Qt::OtherFocusReason);
    }
}

// Lines the popover's right edge up with the share button and hangs it just below. When the header
// has no such button it goes to the top right, 64 px down.
void DetailsView::place_popover(QWidget* popover) {
    const int w = std::min(kShareSheetWidth, std::max(200, width() - 16));
    popover->setFixedWidth(w);
    int right = width() - 12;
    int top = 64;
    if (header_ != nullptr) {
        if (auto* button = header_->findChild<QWidget*>("share")) {
            const QRect b(button->mapTo(this, QPoint(0, 0)), button->size());
            right = b.right();
            top = b.bottom() + 7;
        }
    }
    // Keeps 8 px free on the left, and on the right where there is room. For a popover of 360 px
    // in a view of 600, a right edge at 500 gives 140, while one at 300 would give -60 and is held
    // at 8. The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // does not allow.
    const int left = std::clamp(right - w, 8, std::max(8, width() - w - 8));
    // Wrapped text grows taller as the popover gets narrower, so the height is asked for this
    // width. A layout that does not depend on width answers -1, and the size hint is used.
    const int h = popover->layout() != nullptr ? popover->layout()->heightForWidth(w) : -1;
    popover->setGeometry(left, top, w, h > 0 ? h : popover->sizeHint().height());
}

// Also runs from resizes and queued timers, when a sheet may already be gone, hence the null
// tests. A backdrop is made and released together with its view, so testing the view covers both.
void DetailsView::place_share_sheet() {
    if (keep_view_ != nullptr) {
        keep_backdrop_->setGeometry(rect());
        place_popover(keep_view_);
        keep_view_->place_floating(this);
    }
    if (share_view_ == nullptr) return;
    share_backdrop_->setGeometry(rect());
    place_popover(share_view_);
    share_view_->place_floating(this);
}

void DetailsView::place_overlays() {
    place_share_sheet();
    if (popup_ != nullptr) {
        const QSize s = popup_->sizeHint();
        // Keeps 12 px from the right and 64 px from the bottom and grows upwards. In a view 500 px
        // high a menu of 300 starts at 136; one of 480 would start at -44 and is held at 0.
        popup_->setGeometry(width() - 12 - 272, std::max(0, height() - 64 - s.height()), 272, s.height());
    }
    if (dialog_ != nullptr) dialog_->setGeometry(rect());
    if (keep_dialog_ != nullptr) keep_dialog_->setGeometry(rect());
}

void DetailsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    // A new language: the item's rows are read again in it and the pane drawn whole.
    (void)command::details::reload_details(*pane_, services_);
    // Asked for whatever the reload returned, since labels outside the item's rows, such as those
    // of the bar, are translated too.
    services_.redraw();
}

void DetailsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The sheets, the menu and the dialogs are in no layout, so their positions have to be set by
    // hand whenever the size changes.
    place_overlays();
}

// Offers the key to one handler after another: the keep dialog's focused password field, the open
// actions menu, then the pane. Returns whether it was used; a name that details_key_of does not
// know gives false.
bool DetailsView::key_action(std::string_view action_name) {
    const auto key = command::details::details_key_of(action_name);
    if (!key) return false;
    // Enter in the dialog's password field carries the dialog out.
    if (*key == command::details::DetailsKey::CopySelected && keep_dialog_ != nullptr &&
        keep_dialog_->password_input() != nullptr && keep_dialog_->password_input()->hasFocus()) {
        command::details::confirm_keep_dialog(*pane_, services_);
        return true;
    }
    // A key the menu does not use goes on to the pane, so an open menu does not block the other
    // shortcuts.
    if (pane_->actions_open && command::details::handle_details_menu_key(*pane_, services_, *key))
        return true;
    return command::details::handle_details_key(*pane_, services_, *key);
}

// Registers this view for each named action, and every callback leads to key_action by the
// action's name. A new shortcut has to be listed here and also be known to details_key_of, or it
// has no effect.
void DetailsView::listen(keymap::KeyDispatcher& dispatcher) {
    for (const char* name :
         {"item_details::CopySelected", "item_details::CopyField", "item_details::ToggleReveal",
          "item_details::GoBack", "item_details::Fill", "item_details::OpenActions", "item_details::Edit",
          "item_details::ToggleFavorite", "item_details::TogglePin", "item_share::Share",
          "command_window::SelectPrevious", "command_window::SelectNext", "command_window::Dismiss",
          "command_window::Delete", "command_window::ToggleArchive", "command_window::Confirm",
          "item_share::PickLevel"}) {
        const auto* reg = ActionRegistry::instance().find(name);
        // An action that is not registered is passed over, and the remaining names are still
        // bound.
        if (reg == nullptr) continue;
        dispatcher.listen(this, reg->type_identity(), [this](const Action& a) { key_action(a.name()); });
    }
}

}  // namespace kestrava::command_view
