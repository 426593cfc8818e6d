// The sign-in window's shared widgets.
#include "signin_view/form_pieces.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <numbers>

#include "controls/accessibility.hpp"
#include "controls/look.hpp"
#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"
#include "design/theme.hpp"
#include "signin/field_look.hpp"
#include "signin/strength_meter.hpp"

namespace kestrava::signin_view {

using controls::Ink;
using controls::look;

// Builds the widgets the sign-in steps are assembled from and paints those that draw themselves.
// Colours come from two places: look() resolves an Ink, and kit_color() looks up a theme key. A
// FieldFrame keeps its error, disabled and masked flags and asks signin::field_look() what they
// mean whenever it lays out, paints or takes a click, so no derived look is stored. AuthField puts
// a label and a note around a frame and passes the error flag down. The gauge and the bar store a
// value in their setter and call update(); the drawing follows in paintEvent().
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The theme is parsed on the first call and its colours are kept until the program ends. The
// lambda returns a copy of the map because the registry dies with it. A set that fails to load
// leaves an empty map, and there is no second try.
QColor kit_color(std::string_view key) {
    static const design::ColorMap colors = [] {
        design::ThemeRegistry registry;
        if (!registry.load_theme_set(design::builtin_theme_text())) return design::ColorMap{};
        const auto it = registry.themes.find(design::kThemeName);
        return it == registry.themes.end() ? design::ColorMap{} : it->second.colors;
    }();
    const auto color = design::theme_color(colors, key);
    return color ? color->to_qcolor() : QColor(Qt::magenta);
}

namespace {

// HexArgb writes #AARRGGBB, which Qt style sheets read with its alpha; a plain name() would drop
// the alpha.
QString css(Ink ink) {
    return look()(ink).name(QColor::HexArgb);
}

// The style sheet holds nothing but the colour, so AuthField can later replace the whole string
// without losing the font. Labels that must stay on one line switch the wrapping off afterwards.
void style_label(QLabel* label, int size, int weight, Ink ink) {
    label->setFont(controls::ui_font(size, weight));
    label->setStyleSheet("color:" + css(ink));
    label->setWordWrap(true);
}

}  // namespace

Page add_page(QVBoxLayout* parent_column, QWidget* parent, int spacing) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    parent_column->addWidget(page);
    return {page, column};
}

RoundedPanel::RoundedPanel(QColor fill, std::optional<QColor> border, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(border_ ? QPen(*border_, 1.5) : QPen(Qt::NoPen));
    p.setBrush(fill_);
    // A pen is centred on its path, so half of the 1.5 px border, 0.75 px, would fall outside the
    // widget and be cut off.
    const qreal inset = border_ ? 0.75 : 0;
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
}

// ---- field ----

FieldFrame::FieldFrame(QWidget* input, bool masked, QWidget* trailing, QWidget* parent)
    : QWidget(parent), input_(input), masked_(masked) {
    setFixedHeight(signin::kFieldHeight);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    input_->setParent(this);
    input_->setFont(controls::mono_font(14, 400));
    if (auto* line = qobject_cast<QLineEdit*>(input_)) {
        line->setFrame(false);
        line->setStyleSheet("background:transparent;color:" + css(Ink::Foreground));
    }
    row->addWidget(input_, 1);
    // A focus change on the input does not repaint the frame around it, so the frame has to watch
    // for it.
    input_->installEventFilter(this);
    if (trailing != nullptr) row->addWidget(trailing, 0, Qt::AlignVCenter);
    // The toggle needs a SecretInput to act on: a masked input of another class gets none and
    // reveal_ stays null. It is made once, then only shown or hidden by relayout().
    if (auto* secret = qobject_cast<controls::SecretInput*>(input_); secret != nullptr && masked_) {
        reveal_ = new controls::RevealToggle(secret, std::nullopt, this);
        row->addWidget(reveal_, 0, Qt::AlignVCenter);
    }
    relayout();
}

// Repaints without relayout(): the error shows in the border, while margins and toggle stay as
// they are.
void FieldFrame::set_error(bool error) {
    error_ = error;
    update();
}

void FieldFrame::set_disabled(bool disabled) {
    disabled_ = disabled;
    input_->setEnabled(!disabled);
    relayout();
}

// Focus is passed as false because only the toggle and the right inset are read here. paintEvent()
// asks again with the real focus to pick the border.
void FieldFrame::relayout() {
    const auto look_now = signin::field_look({error_, false, disabled_, masked_});
    if (reveal_ != nullptr) reveal_->setVisible(look_now.reveal_toggle);
    layout()->setContentsMargins(signin::kFieldLeftInset, 0, look_now.right_inset, 0);
    update();
}

void FieldFrame::paintEvent(QPaintEvent*) {
    const bool focused = input_->hasFocus();
    const auto look_now = signin::field_look({error_, focused, disabled_, masked_});
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look()(look_now.border), 1.5));
    p.setBrush(look()(Ink::Background));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}

// A press arrives here when it hits the frame beside the input, for instance in the left inset.
// The base handler leaves the event ignored, so it still goes on to the parent widget.
void FieldFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        signin::field_look({error_, false, disabled_, masked_}).focus_on_click) {
        input_->setFocus(Qt::MouseFocusReason);
    }
    QWidget::mousePressEvent(event);
}

// update() only schedules the repaint, so paintEvent() asks hasFocus() after the change. The base
// filter returns false, which lets the input handle the event as usual.
bool FieldFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

AuthField::AuthField(const QString& label, FieldFrame* frame, QWidget* parent)
    : QWidget(parent), frame_(frame) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    label_ = new QLabel(label, this);
    style_label(label_, 14, 500, Ink::Foreground);
    column->addWidget(label_);
    // The label above names the input inside the frame, a level further down than a buddy reaches.
    frame_->input()->setAccessibleName(label);
    frame_->setParent(this);
    column->addWidget(frame_);
    note_ = new QLabel(this);
    style_label(note_, 14, 400, Ink::MutedForeground);
    note_->hide();
    column->addWidget(note_);
}

void AuthField::set_error(bool error) {
    label_->setStyleSheet("color:" + css(error ? Ink::Error : Ink::Foreground));
    frame_->set_error(error);
}

// Null text hides the note and clears the description, but the hidden label keeps its old words.
// The description is written only when it differs, so a redraw with the same text leaves it alone.
void AuthField::set_note(const std::optional<std::string>& text, bool is_error) {
    // The note under the field, an error or a hint, is what a screen reader adds to its name.
    const QString note = text ? qt(*text) : QString();
    if (frame_->input()->accessibleDescription() != note) frame_->input()->setAccessibleDescription(note);
    note_->setVisible(text.has_value());
    if (!text) return;
    note_->setText(qt(*text));
    note_->setStyleSheet("color:" + css(is_error ? Ink::Error : Ink::MutedForeground));
}

// The cast holds because the constructor gave this widget a QVBoxLayout. The new widget goes in
// after the note; a hidden note takes no room, so the widget then moves up into its place.
void AuthField::add_below(QWidget* widget) {
    static_cast<QVBoxLayout*>(layout())->addWidget(widget);
}

// ---- lines, heading, links, buttons ----

QLabel* error_line(QWidget* parent) {
    auto* label = new QLabel(parent);
    style_label(label, 14, 400, Ink::Error);
    label->hide();
    return label;
}

QLabel* hint_line(QWidget* parent) {
    auto* label = new QLabel(parent);
    style_label(label, 14, 400, Ink::MutedForeground);
    label->hide();
    return label;
}

// Null hides the line and keeps its last text. A present but empty string still shows the label
// and takes up room.
void show_line(QLabel* line, const std::optional<std::string>& text) {
    line->setVisible(text.has_value());
    if (text) line->setText(qt(*text));
}

Heading add_heading(QVBoxLayout* column, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    Heading h{new QLabel(box), new QLabel(box)};
    style_label(h.title, 24, 700, Ink::Foreground);
    style_label(h.description, 16, 400, Ink::SubtleForeground);
    // Whoever sets this text must escape what is not markup, or a "<" in it may be read as a tag.
    h.description->setTextFormat(Qt::RichText);
    inner->addWidget(h.title);
    inner->addWidget(h.description);
    column->addWidget(box);
    return h;
}

QWidget* logo(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setFixedSize(160, 24);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* mark = new QLabel(row);
    mark->setPixmap(controls::full_color_image("brand/logo-dark.svg", 24, 24, 2));
    mark->setFixedSize(24, 24);
    auto* name = new QLabel(QStringLiteral("Kestrava"), row);
    name->setFont(controls::ui_font(18, 700));
    name->setStyleSheet("color:" + css(Ink::Foreground));
    layout->addWidget(mark);
    layout->addWidget(name);
    layout->addStretch(1);
    return row;
}

QPushButton* auth_link(const QString& text, const char* id, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setObjectName(id);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(controls::ui_font(14, 500));
    link->setStyleSheet("QPushButton{border:none;padding:0;text-align:left;color:" + css(Ink::Foreground) +
                        ";text-decoration:underline}");
    controls::press_on_return(link);
    return link;
}

QPushButton* primary_button(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName("submit");
    button->setFixedHeight(48);
    button->setFont(controls::ui_font(16, 500));
    button->setCursor(Qt::PointingHandCursor);
    // The order of the rules matters: these selectors weigh the same, so the later one wins. A
    // pressed button is usually hovered too, hence :pressed after :hover. The :disabled rule comes
    // last, and set_primary() needs only to flip the enabled flag.
    button->setStyleSheet("QPushButton{border:none;border-radius:12px;background:" + css(Ink::Key) +
                          ";color:" + css(Ink::KeyForeground) + "}QPushButton:hover{background:" +
                          css(Ink::KeyHover) + "}QPushButton:pressed{background:" + css(Ink::KeyActive) +
                          "}QPushButton:disabled{background:" + css(Ink::MutedBackground) +
                          ";color:" + css(Ink::DisabledForeground) + "}");
    controls::press_on_return(button);
    return button;
}

void set_primary(QPushButton* button, const std::string& label, bool enabled) {
    button->setText(qt(label));
    button->setEnabled(enabled);
}

StepHeader add_step_header(QVBoxLayout* column, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    StepHeader h{row, new QPushButton(row), new QLabel(row)};
    h.back->setObjectName("back");
    h.back->setFlat(true);
    h.back->setCursor(Qt::PointingHandCursor);
    h.back->setIcon(QIcon(controls::tinted_icon("icons/chevron-left.svg", 20, look()(Ink::Foreground), 2)));
    h.back->setIconSize(QSize(20, 20));
    h.back->setFont(controls::ui_font(14, 500));
    h.back->setStyleSheet("QPushButton{border:none;padding:0;color:" + css(Ink::Foreground) + "}");
    controls::press_on_return(h.back);
    style_label(h.counter, 12, 400, Ink::MutedForeground);
    // Undoes the wrapping from style_label(), which could let the stretch squeeze the counter into
    // several lines.
    h.counter->setWordWrap(false);
    layout->addWidget(h.back);
    layout->addStretch(1);
    layout->addWidget(h.counter);
    column->addWidget(row);
    return h;
}

// ---- gauge and bar ----

StrengthGauge::StrengthGauge(QWidget* parent) : QWidget(parent) {
    setObjectName("password-strength");
    setFixedSize(int(signin::kGaugeSize), int(signin::kGaugeSize));
    hide();
}

// Null hides the gauge. The tooltip and the accessible name say in words what is otherwise told by
// colour alone.
void StrengthGauge::set_level(std::optional<int> level) {
    level_ = level;
    setVisible(level.has_value());
    if (level) {
        const QString label = qt(signin::strength_label(*level));
        setToolTip(label);
        setAccessibleName(label);
    }
    update();
}

// The lit arcs share one colour. At level 2 the first two arcs take the warning colour and the
// other two the track's; at level 0 none is lit and the gauge shows four track arcs.
QColor StrengthGauge::level_color(int level) {
    if (level <= 1) return look()(Ink::Error);
    if (level == 2) return kit_color("warning.background");
    return kit_color("success.background");
}

QColor StrengthGauge::track_color() {
    return look()(Ink::MutedBackground);
}

void StrengthGauge::paintEvent(QPaintEvent*) {
    if (!level_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double c = signin::kGaugeSize / 2;
    const double r = signin::kGaugeRadius;
    const QRectF circle(c - r, c - r, 2 * r, 2 * r);
    for (int i = 0; i < 4; ++i) {
        const auto arc = signin::gauge_arc(i);
        p.setPen(QPen(i < *level_ ? level_color(*level_) : track_color(), signin::kGaugeStroke, Qt::SolidLine,
                      Qt::FlatCap));
        // Qt counts degrees counter-clockwise from three o'clock; the arcs go clockwise from noon.
        const double start = 90.0 - arc.from * 180.0 / std::numbers::pi;
        const double span = -(arc.to - arc.from) * 180.0 / std::numbers::pi;
        // drawArc() takes sixteenths of a degree. An arc from 0 to pi/2 starts at 90 and spans -90
        // degrees, passed as 1440 and -1440; the minus sign makes it run clockwise.
        p.drawArc(circle, int(start * 16), int(span * 16));
    }
}

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName("wait");
    setFixedHeight(6);
}

// Out-of-range values are pulled in, so 1.2 is kept as 1 and the fill never passes the track's
// end.
void ProgressBar::set_value(float value) {
    value_ = std::clamp(value, 0.0f, 1.0f);
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(StrengthGauge::track_color());
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setBrush(look()(Ink::KeyMark));
    // At a value of 0.25 and a width of 200 px the fill is 50 px wide. The radius of 3 is half the
    // bar's height.
    p.drawRoundedRect(QRectF(0, 0, width() * double(value_), height()), 3, 3);
}

}  // namespace kestrava::signin_view
