/*
 * Shows a password generator and turns clicks and key actions into calls on its controller, which
 * the pane owns. Buttons and actions make the same controller calls; on_changed then leads to
 * refresh, which rereads the state and updates the pin, the strength line, the options and the
 * glyphs. The glyphs and the option panel hold references into the controller, which fixes the
 * order of building and teardown. A one-shot timer on the Qt event loop is here as well.
 */
#include "command_view/generator_pane.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "command/actions/menus.hpp"
#include "command_view/footer_strip.hpp"
#include "command_view/generator_panel_view.hpp"
#include "command_view/pane_frame.hpp"
#include "command_view/strength_label.hpp"
#include "controls/look.hpp"
#include "controls/menu.hpp"
#include "controls/secret_input.hpp"
#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view {

using command::generator::GeneratorEvent;
using controls::Ink;
using controls::look;

namespace {

// heightForWidth and paintEvent must use the same two values, or the painted lines would not fit
// the height reserved for them.
constexpr int kGlyphSize = 16, kGlyphLine = 22;

// Bytes from 0x80 up are not ASCII and take the plain ink; the rest are coloured by character.
Ink glyph_ink(unsigned char c) {
    return c >= 0x80 ? Ink::Foreground : controls::password_glyph_ink(c);
}

}  // namespace

QtOneShotTimer::QtOneShotTimer() : timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    // The callback is moved out before it runs, so it may call start or cancel without replacing
    // the function being executed. A moved-from function has no defined content, hence the
    // explicit null. The connection ends with timer_, which this object owns.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        auto fire = std::move(fire_);
        fire_ = nullptr;
        if (fire) fire();
    });
}

// Starting again replaces the pending callback and restarts the wait: start(2000) followed by
// another 1500 ms later fires once, at 3500 ms, with the second callback.
void QtOneShotTimer::start(int milliseconds, std::function<void()> fire) {
    fire_ = std::move(fire);
    timer_->start(milliseconds);
}

// Dropping the callback also releases what it captured.
void QtOneShotTimer::cancel() {
    timer_->stop();
    fire_ = nullptr;
}

// Keeps a reference to the secret, so the secret's owner must outlive this widget.
PasswordGlyphs::PasswordGlyphs(const vault::SecretString& password, QWidget* parent)
    : QWidget(parent), password_(password) {
    setObjectName("generator-password");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize PasswordGlyphs::sizeHint() const {
    return {400, heightForWidth(400)};
}

// Rounds the characters per line down and the lines up. With a 10 px advance and width 400, 40
// fit; 50 characters give (50 + 39) / 40 = 2 lines, 44 px. The lower bounds avoid a division by
// zero and keep one line for an empty password.
int PasswordGlyphs::heightForWidth(int width) const {
    const QFontMetricsF m(controls::mono_font(kGlyphSize));
    const int per_line = std::max(1, int(width / std::max<qreal>(1, m.horizontalAdvance(QLatin1Char('M')))));
    const int lines = std::max<int>(1, int((password_.size() + per_line - 1) / per_line));
    return lines * kGlyphLine;
}

void PasswordGlyphs::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont font = controls::mono_font(kGlyphSize);
    p.setFont(font);
    const QFontMetricsF m(font);
    const qreal advance = m.horizontalAdvance(QLatin1Char('M'));
    qreal x = 0, y = 0;
    // Centres the font's box in the line: ascent 15 and descent 4 give (22 + 15 - 4) / 2 = 16.5,
    // leaving 1.5 px above and below.
    const qreal baseline = (kGlyphLine + m.ascent() - m.descent()) / 2;
    // One run per character, read from the secret in place.
    for (const char ch : password_.view()) {
        // Breaks before a character that would cross the right edge; one that ends exactly on it
        // stays, which agrees with the count in heightForWidth.
        if (x + advance > width()) {
            x = 0;
            y += kGlyphLine;
        }
        const auto c = static_cast<unsigned char>(ch);
        p.setPen(look()(glyph_ink(c)));
        // A byte outside ASCII is drawn as a question mark in a cell of its own.
        p.drawText(QPointF(x, y + baseline), QString(QChar(c < 0x80 ? c : '?')));
        x += advance;
    }
}

// A binding text as the key caps write it everywhere ("Ctrl+G"); empty when it does not parse.
QString shortcut_text(std::string_view binding) {
    std::vector<QString> keys;
    for (const auto& cap : command::actions::keystroke_caps(binding))
        keys.push_back(QString::fromStdString(cap));
    return controls::join_keys(keys);
}

// The label comes back unchanged without a key map, without a binding in this context, or when the
// binding gives no caps. Otherwise two spaces and the caps follow: "Save" with Ctrl+G becomes
// "Save  Ctrl+G".
QString with_key_hint(const QString& label, const keymap::KeyMap* keys, const Action& action,
                      std::string_view context) {
    if (!keys) return label;
    const auto text = keys->keystroke_for(action, context);
    if (!text) return label;
    const QString caps = shortcut_text(*text);
    return caps.isEmpty() ? label : label + QStringLiteral("  ") + caps;
}

GeneratorPane::GeneratorPane(std::unique_ptr<command::generator::Generator> generator,
                             const keymap::KeyMap* keys, QWidget* parent)
    : QWidget(parent), generator_(std::move(generator)) {
    const auto [root, body] = pane_frame(this, "generator", "Generator", 16);

    auto* header = new QHBoxLayout();
    auto* back = flat_button("generator-back", tr_text("details.back"), this);
    back->setIcon(QIcon(
        controls::tinted_icon("icons/chevron-left.svg", 18, look()(Ink::Foreground), devicePixelRatioF())));
    back->setFont(controls::ui_font(14, 500));
    set_button_ink(back, Ink::Foreground);
    connect(back, &QPushButton::clicked, this, [this] { generator_->send(GeneratorEvent::Close); });
    header->addWidget(back);
    header->addStretch(1);
    pin_ = flat_button("generator-pin", QString(), this);
    connect(pin_, &QPushButton::clicked, this, [this] { generator_->send(GeneratorEvent::TogglePin); });
    header->addWidget(pin_);
    body->addLayout(header);

    auto* title = new controls::TrackedLabel({tr_text("generator.open"), -0.01f, std::nullopt},
                                             {controls::ui_font(24, 700), 28}, look()(Ink::Foreground), this);
    body->addWidget(title);

    auto* section = new QLabel(tr_text("fields.password"), this);
    section->setFont(controls::ui_font(14));
    QPalette muted = section->palette();
    muted.setColor(QPalette::WindowText, look()(Ink::MutedForeground));
    section->setPalette(muted);
    body->addWidget(section);
    // Bound once: refresh only repaints this widget, so the controller must keep its password in
    // the same object.
    glyphs_ = new PasswordGlyphs(generator_->password(), this);
    body->addWidget(glyphs_);
    strength_ = new QLabel(this);
    strength_->setObjectName("generator-strength");
    body->addWidget(strength_);

    auto* options = new QLabel(tr_text("form.options"), this);
    options->setFont(controls::ui_font(14));
    options->setPalette(muted);
    body->addWidget(options);
    panel_ = new GeneratorPanelView(*generator_, this);
    panel_->on_exclude_return = [this](bool secondary) { generator_->exclude_return(secondary); };
    body->addWidget(panel_);
    body->addStretch(1);

    auto* bar = new FooterStrip("generator-buttons", this);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(16, 8, 16, 8);
    copy_ = flat_button(
        "generator-copy",
        with_key_hint(tr_text("generator.copy"), keys, generator::CopyPassword{}, "Generator"), bar);
    another_ = flat_button(
        "generator-another",
        with_key_hint(tr_text("generator.regenerate"), keys, generator::Another{}, "Generator"), bar);
    save_ = flat_button(
        "generator-save",
        with_key_hint(tr_text("generator.saveAsLogin"), keys, generator::SaveAsLogin{}, "Generator"), bar);
    connect(copy_, &QPushButton::clicked, this, [this] { generator_->send(GeneratorEvent::Copy); });
    connect(another_, &QPushButton::clicked, this, [this] { generator_->regenerate(); });
    connect(save_, &QPushButton::clicked, this, [this] { generator_->send(GeneratorEvent::SaveAsLogin); });
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    buttons->addWidget(another_);
    buttons->addWidget(save_);
    root->addWidget(bar);

    // The key map is not kept after construction. The pin's raw binding is stored on the button,
    // because refresh rebuilds the tooltip whenever the pin state is read.
    if (keys) {
        if (auto hint = keys->keystroke_for(generator::TogglePin{}, "Generator"))
            pin_->setProperty("kestrava.keyHint", QString::fromStdString(*hint));
    }
    // Set after the widgets exist, since refresh touches them all.
    generator_->on_changed = [this] { refresh(); };
    refresh();
}

// Members are destroyed before the QWidget base deletes its children, so without the explicit
// deletes these two would hold dangling references for a while. Clearing on_changed first keeps a
// late change from refreshing a half-destroyed pane.
GeneratorPane::~GeneratorPane() {
    // The children that read the controller go before it does.
    generator_->on_changed = nullptr;
    delete panel_;
    delete glyphs_;
}

void GeneratorPane::refresh() {
    const bool pinned = generator_->pinned();
    const QColor pin_colour = look()(pinned ? Ink::KeyMark : Ink::MutedForeground);
    pin_->setIcon(QIcon(controls::tinted_icon("icons/pin.svg", 18, pin_colour, devicePixelRatioF())));
    QString tip = tr_text(pinned ? "details.unpin" : "details.pin");
    const QString hint = pin_->property("kestrava.keyHint").toString();
    if (const QString caps = hint.isEmpty() ? QString() : shortcut_text(hint.toStdString()); !caps.isEmpty())
        tip += QStringLiteral("  ") + caps;
    pin_->setToolTip(tip);

    // One label serves both the copied mark and the strength, so each branch sets text, font and
    // colour; a value left out would carry over from the other.
    if (generator_->copied()) {
        strength_->setText(tr_text("item.copied"));
        strength_->setFont(controls::ui_font(14, 500));
        QPalette p = strength_->palette();
        p.setColor(QPalette::WindowText, look()(Ink::Foreground));
        strength_->setPalette(p);
    } else {
        const StrengthLabel label = strength_label(generator_->strength());
        strength_->setText(label.text);
        strength_->setFont(controls::ui_font(14, 400));
        QPalette p = strength_->palette();
        p.setColor(QPalette::WindowText, label.color);
        strength_->setPalette(p);
    }
    // Only the dimming flag is taken from this model; panel_ asks for its own with the real focus.
    // Dimming changes the ink and leaves the button enabled.
    const bool dimmed = generator_->panel(false).another_dimmed;
    set_button_ink(copy_, Ink::SubtleForeground);
    set_button_ink(save_, Ink::SubtleForeground);
    set_button_ink(another_, dimmed ? Ink::DisabledForeground : Ink::SubtleForeground);
    panel_->refresh();
    // A new password may need another number of lines, so the layout must ask for the height
    // again. The repaint is requested separately, as a password of equal length changes no
    // geometry.
    glyphs_->updateGeometry();
    glyphs_->update();
}

void GeneratorPane::focus_first() {
    panel_->focus_widget(command::generator::FocusSlot::Slider)->setFocus(Qt::OtherFocusReason);
}

// The qualified name matters: a plain move_focus would find this method. The slot passed in is
// empty when the focus is outside the options, for example on a button.
void GeneratorPane::move_focus(int step) {
    const auto next =
        command::generator::move_focus(generator_->options().recipe, panel_->focused_slot(), step);
    panel_->focus_widget(next)->setFocus(Qt::TabFocusReason);
}

// Each handler owns its function; `on` itself borrows the dispatcher just for the registration.
void GeneratorPane::listen(keymap::KeyDispatcher& dispatcher) {
    const auto on = [&](const ActionRegistration& r, std::function<void()> f) {
        dispatcher.listen(this, r.type_identity(), [f = std::move(f)](const Action&) { f(); });
    };
    on(generator::CopyPassword::registration_record(), [this] { generator_->send(GeneratorEvent::Copy); });
    on(generator::Another::registration_record(), [this] { generator_->regenerate(); });
    on(generator::SaveAsLogin::registration_record(),
       [this] { generator_->send(GeneratorEvent::SaveAsLogin); });
    on(generator::TogglePin::registration_record(), [this] { generator_->send(GeneratorEvent::TogglePin); });
    on(generator::NextField::registration_record(), [this] { move_focus(+1); });
    on(generator::PreviousField::registration_record(), [this] { move_focus(-1); });
    on(command_window::Dismiss::registration_record(), [this] { generator_->send(GeneratorEvent::Close); });
}

}  // namespace kestrava::command_view
