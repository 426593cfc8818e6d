/*
 * Shows the lock bar and carries an unlock from typed password or fingerprint to an installed
 * vault. Input, button presses and window activation go through the `locked::` functions, which
 * change `state_` and say whether to go on; refresh() then redraws the widgets from `state_`, so a
 * state change comes first and the refresh after it. Unlock work is handed to a thread pool and
 * comes back through apply_outcome() or apply_touch_id_outcome(), or through drop_unlock_outcome()
 * when the view has gone meanwhile. The window height also follows from `state_`, by way of
 * resize_host(). Delayed steps belong to timers or owner objects that the view holds, so replacing
 * or destroying one cancels its step.
 */
#include "locked_view/locked_view.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>

#include "actions/actions.hpp"
#include "command/lock_card_motion.hpp"
#include "controls/accessibility.hpp"
#include "controls/hover_button.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "controls/spare_keys_button.hpp"
#include "design/hsl.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "session/session.hpp"
#include "settings/settings_globals.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "window/presentation.hpp"
#include "window/window_frame.hpp"

namespace kestrava::locked_view {

using namespace std::chrono_literals;
using controls::Ink;

namespace {

// Theme colours go into command::wave_step as Hsla through this and come back for painting through
// color_of.
design::Hsla hsla_of(const QColor& c) {
    return design::rgba_to_hsla(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
}

QColor color_of(const design::Hsla& c) {
    const auto rgb = design::hsl_to_rgb(c);
    return QColor::fromRgbF(rgb[0], rgb[1], rgb[2], c.a);
}

// The card's entrance wave: its border moves from the ring colour to the border colour while a
// ring along the edge widens and fades.
class WaveOverlay final : public QWidget {
  public:
    // The card owns the overlay as its child. It lets mouse presses through to the card and stays
    // hidden except while the wave runs.
    explicit WaveOverlay(QWidget* card) : QWidget(card) {
        setObjectName("locked-wave");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        animation_.setStartValue(0.0);
        animation_.setEndValue(1.0);
        animation_.setDuration(command::kWaveMs);
        connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toDouble();
            update();
        });
        // Once the wave has ended the overlay has nothing left to show, and the card's own painted
        // border stands in its place.
        connect(&animation_, &QVariantAnimation::finished, this, &QWidget::hide);
        // The overlay is in no layout, so it has to watch the card to keep covering it when the
        // bar grows or shrinks in the middle of the wave.
        card->installEventFilter(this);
        hide();
    }

    // Can be called while a wave is still running. The stop comes first because start() does
    // nothing on a running animation, and stopping partway does not emit finished, so the overlay
    // just shown is not hidden again.
    void play() {
        setGeometry(parentWidget()->rect());
        raise();
        show();
        animation_.stop();
        progress_ = 0;
        animation_.start();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // The overlay only observes: the card still has to handle its own resize.
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        const auto& lk = controls::look();
        const auto frame = command::wave_step(progress_, hsla_of(lk(Ink::Ring)), hsla_of(lk(Ink::Border)),
                                              hsla_of(lk(Ink::Ring)));
        const auto style = window::corner_style(width(), height());
        // A corner cannot be rounder than half the height: at a height of 60, a style radius of 40
        // becomes 30.
        const double radius = std::min(style.radius, height() / 2.0);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        if (frame.ring_width > 0) {
            // A pen draws centred on its path, so the path moves in by half the pen's width to
            // keep the whole ring inside the card. A ring 6 wide is inset by 3, and a radius of 16
            // becomes 13 so that the outer edge still follows the corner.
            const double half = frame.ring_width / 2;
            p.setPen(QPen(color_of(frame.ring), frame.ring_width));
            p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                              std::max(0.0, radius - half));
        }
        p.setPen(QPen(color_of(frame.border), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

  private:
    QVariantAnimation animation_;
    double progress_ = 0;
};

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

// kHelpShrink also times the resize when the line under the bar comes or goes, in refresh().
constexpr auto kHelpGrow = 180ms;
constexpr auto kHelpShrink = 150ms;
constexpr int kFailureLines = 2;

// The text over the empty field: a failure text too long for one line wraps onto a second,
// and only what would need a third is cut short. Refitted whenever its width changes.
class FieldText : public QLabel {
  public:
    using QLabel::QLabel;
    // The uncut text is kept apart from what the label shows, so that a wider field can bring back
    // words an earlier fit had cut.
    void set_full_text(const QString& text) {
        full_ = text;
        fit();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

  private:
    // Before the first layout the width may be 0, and then the text goes in whole; the resize that
    // follows fits it.
    void fit() { setText(width() > 0 ? fit_in_lines(full_, font(), width(), kFailureLines) : full_); }
    QString full_;
};

// The notice under the bar that this start's settings were reset. The lock bar is where the
// person stands first, so what the start held back waits for this notice to be drawn.
class ResetNotice final : public QWidget {
  public:
    ResetNotice(std::function<void()> drawn, QWidget* parent) : QWidget(parent), drawn_(std::move(drawn)) {
        setObjectName("settings-reset");
        const auto& lk = controls::look();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(64, 2, 22, 16);
        column->setSpacing(2);
        title_ = new QLabel(this);
        title_->setObjectName("settings-reset-title");
        title_->setFont(controls::ui_font(14, 500));
        title_->setWordWrap(true);
        text_ = new QLabel(this);
        text_->setObjectName("settings-reset-text");
        text_->setFont(controls::ui_font(13));
        text_->setWordWrap(true);
        // Plain text keeps QLabel from guessing at markup in the translated strings.
        for (auto* label : {title_, text_}) label->setTextFormat(Qt::PlainText);
        column->addWidget(title_);
        column->addWidget(text_);
        setStyleSheet(QStringLiteral("QLabel#settings-reset-title { color: %1; }"
                                     " QLabel#settings-reset-text { color: %2; }")
                          .arg(lk(Ink::Foreground).name(), lk(Ink::MutedForeground).name()));
        title_->setText(qt(i18n::tr("settingsWindow.resetNoticeTitle")));
        text_->setText(qt(i18n::tr("settingsWindow.resetNotice")));
    }
    // Both labels wrap, so the height depends on the width. The total includes the margins and the
    // spacing between the labels.
    [[nodiscard]] int height_at(int width) const { return layout()->totalHeightForWidth(width); }

  protected:
    void paintEvent(QPaintEvent*) override {
        // Being painted is what counts as having been seen. A widget is painted again whenever it
        // is exposed or updated, so drawn_ has to bear repeated calls.
        if (drawn_) drawn_();
    }

  private:
    std::function<void()> drawn_;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
};

}  // namespace

// Breaks text into at most max_lines lines at word boundaries, joined by newlines. With max_lines
// 2, the first line is added as it wraps (0 + 1 is not 2); at the second (1 + 1 is 2) everything
// from there on is taken as one piece and elided to the width. A width or line count of zero or
// less returns the text unchanged.
QString fit_in_lines(const QString& text, const QFont& font, int width, int max_lines) {
    if (width <= 0 || max_lines <= 0 || text.isEmpty()) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Setting the width is what breaks the line, so the line's length and the start of the
        // next one are right only after this.
        line.setLineWidth(width);
        if (lines.size() + 1 == max_lines) {
            // The last line room: the rest of the text, elided when it does not fit.
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

class LockedIconButton : public controls::HoverButton {
  public:
    LockedIconButton(const QString& id, QWidget* parent) : HoverButton(parent) {
        setObjectName(id);
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        // A click must leave the keyboard focus in the password field.
        setFocusPolicy(Qt::NoFocus);
    }
    void set_icon(std::string path, bool active) {
        path_ = std::move(path);
        active_ = active;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& lk = controls::look();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (active_ || hovered()) {
            p.setPen(Qt::NoPen);
            p.setBrush(lk(Ink::MutedBackground));
            p.drawRoundedRect(rect(), 8, 8);
        }
        // The help button is active too while its panel is open, so the icon is checked as well:
        // the key colour is kept for the eye that marks a revealed password, and an open help
        // button gets just the background.
        const bool accent = active_ && path_ == "icons/eye-off.svg";
        const QColor ink = accent ? lk(Ink::Key) : lk(Ink::MutedForeground);
        const qreal dpr = devicePixelRatioF();
        p.drawPixmap(QRect(6, 6, 20, 20), controls::tinted_icon(path_, 20, ink, dpr));
    }

  private:
    std::string path_;
    bool active_ = false;
};

// The order matters towards the end: every widget exists before the first refresh(), which touches
// nearly all of them, the wave overlay exists before play_entrance() starts it, and the
// fingerprint offer is worked out before offer_touch_id() decides on it.
Locked::Locked(globals::Globals& globals, std::shared_ptr<account::AccountState> accounts, bool shown_now,
               LockedEnvironment env, QWidget* parent)
    : QWidget(parent), globals_(globals), accounts_(std::move(accounts)), env_(std::move(env)) {
    setObjectName("locked");
    keymap::set_key_context(this, "Locked");
    setAttribute(Qt::WA_StyledBackground, false);
    if (!env_.we_are_frontmost) {
        env_.we_are_frontmost = [] {
            const auto pid = shell::frontmost_pid();
            // When the frontmost process is unknown or its id is negative, the answer is yes, so a
            // missing answer does not hold the fingerprint prompt back.
            return !pid || *pid < 0 || *pid == ::getpid();
        };
    }
    const auto& lk = controls::look();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row_widget = new QWidget(this);
    row_widget->setFixedHeight(locked::kBarHeight);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(22, 0, 18, 0);
    row->setSpacing(6);
    auto* mark = new QLabel(row_widget);
    mark->setPixmap(controls::tinted_icon("brand/key.svg", 26, lk(Ink::KeyMark), devicePixelRatioF()));
    mark->setFixedSize(26, 26);
    row->addWidget(mark);
    row->addSpacing(10);

    field_area_ = new QWidget(row_widget);
    auto* stack = new QStackedLayout(field_area_);
    stack->setStackingMode(QStackedLayout::StackAll);
    input_ = controls::new_masked_input(field_area_);
    input_->set_text_fonts(controls::ui_font(30), controls::mono_font(18));
    input_->setAccessibleName(qt(i18n::tr("locked.placeholder")));
    placeholder_ = new FieldText(field_area_);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setFont(controls::ui_font(20));
    // A long failure text wraps within the field rather than pushing the buttons out of the bar.
    placeholder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    placeholder_->setMinimumWidth(0);
    stack->addWidget(placeholder_);
    stack->addWidget(input_);
    // A stacked layout makes its first widget the current one and puts later ones beneath it.
    // Raised, the input lies over the placeholder, which shows through while the field is empty.
    input_->raise();
    // refresh() casts this widget's effect to QGraphicsOpacityEffect without a check, so it has to
    // stay one of that type.
    field_area_->setGraphicsEffect(new QGraphicsOpacityEffect(field_area_));
    row->addWidget(field_area_, 1);

    reveal_button_ = new LockedIconButton("show-password", row_widget);
    fingerprint_button_ = new LockedIconButton("fingerprint", row_widget);
    help_button_ = new LockedIconButton("help", row_widget);
    fingerprint_button_->set_icon("icons/fingerprint-pattern.svg", false);
    // Icon-only buttons without a tooltip of their own: named after what they do.
    controls::name_element(fingerprint_button_, "fingerprint", qt(i18n::tr("settings.touchId")));
    controls::name_element(help_button_, "help", qt(i18n::tr("locked.forgotTitle")));
    row->addWidget(reveal_button_);
    row->addWidget(fingerprint_button_);
    row->addWidget(help_button_);
    column->addWidget(row_widget);

    // A refused password is told in words too, under the bar, level with the field.
    refusal_ = new QLabel(qt(i18n::tr("errors.wrongPassword")), this);
    refusal_->setObjectName("wrong-password");
    refusal_->setFont(controls::ui_font(14));
    refusal_->setFixedHeight(locked::kRefusalHeight);
    // The left margin of 64 is where the field begins: 22 row margin, 26 key mark, 10 extra space
    // and 6 row spacing.
    refusal_->setContentsMargins(64, 0, 18, 8);
    refusal_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    refusal_->setStyleSheet(
        QStringLiteral("QLabel#wrong-password { color: %1; }").arg(lk(Ink::Error).name()));
    refusal_->hide();
    column->addWidget(refusal_);
    // What to do after a failure that trying again does not mend, on the same line.
    advice_ = new QLabel(this);
    advice_->setObjectName("failure-advice");
    advice_->setTextFormat(Qt::PlainText);
    advice_->setFont(controls::ui_font(14));
    advice_->setFixedHeight(locked::kRefusalHeight);
    advice_->setContentsMargins(64, 0, 18, 8);
    advice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    advice_->setStyleSheet(
        QStringLiteral("QLabel#failure-advice { color: %1; }").arg(lk(Ink::Foreground).name()));
    advice_->hide();
    column->addWidget(advice_);
    if (globals_.has<settings::SettingsReset>()) {
        auto* notice =
            new ResetNotice([globals = &globals_] { settings::settings_reset_seen(*globals); }, this);
        // The height is measured once at the bar's full width and kept in `state_`, because the
        // window height is worked out from `state_` and not from the layout.
        state_.notice_height = notice->height_at(locked::kWidth);
        notice->setFixedHeight(state_.notice_height);
        notice->hide();
        notice_ = notice;
        column->addWidget(notice_);
    }

    help_panel_ = new QWidget(this);
    auto* help = new QVBoxLayout(help_panel_);
    help->setContentsMargins(28, 4, 28, 24);
    help->setSpacing(8);
    auto* title = new QLabel(qt(i18n::tr("locked.forgotTitle")), help_panel_);
    title->setFont(controls::ui_font(16, 500));
    controls::set_accessible_role(title, QAccessible::Heading);
    description_ = new QLabel(qt(i18n::tr("locked.forgotDescription")), help_panel_);
    description_->setFont(controls::ui_font(14));
    description_->setWordWrap(true);
    // A wrapping label would otherwise take the panel's full width; description_width() picks the
    // width by counting lines.
    description_->setFixedWidth(description_width());
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    auto* recover = controls::spare_keys_button("recover", qt(i18n::tr("locked.recover")), help_panel_);
    auto* remembered = new QPushButton(qt(i18n::tr("locked.remembered")), help_panel_);
    remembered->setObjectName("remembered");
    remembered->setFont(controls::ui_font(14, 500));
    remembered->setFlat(true);
    remembered->setCursor(Qt::PointingHandCursor);
    controls::press_on_return(remembered);
    help_panel_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; } QLabel#description { color: %2; }"
                       " QPushButton#remembered { color: %1; border: none; padding: 6px 8px; }")
            .arg(lk(Ink::Foreground).name(), lk(Ink::MutedForeground).name()));
    description_->setObjectName("description");
    buttons->addWidget(recover);
    buttons->addWidget(remembered);
    buttons->addStretch(1);
    help->addWidget(title);
    help->addWidget(description_);
    help->addSpacing(8);
    help->addLayout(buttons);
    help->addStretch(1);
    help_panel_->setGraphicsEffect(new QGraphicsOpacityEffect(help_panel_));
    column->addWidget(help_panel_, 1);
    column->addStretch(0);

    connect(reveal_button_, &QAbstractButton::clicked, this, [this] { toggle_password_reveal(); });
    connect(fingerprint_button_, &QAbstractButton::clicked, this, [this] { unlock_with_touch_id(); });
    connect(help_button_, &QAbstractButton::clicked, this, [this] {
        // While the panel is still fading out, a press opens it again instead of asking for a
        // close that is already under way.
        toggle_help(state_.help == locked::Help::Hidden || state_.help == locked::Help::Fading);
    });
    connect(remembered, &QAbstractButton::clicked, this, [this] { toggle_help(false); });
    connect(recover, &QAbstractButton::clicked, this, [this] {
        // The hooks are optional: where none is installed, the button does nothing.
        if (const auto* hooks = globals_.try_get<LockedHooks>();
            hooks != nullptr && hooks->open_auth_window) {
            hooks->open_auth_window(2);
        }
    });
    connect(input_, &controls::SecretInput::text_edited, this, [this] { edited(); });
    connect(input_, &controls::SecretInput::submitted, this, [this](bool) { submit(); });
    if (auto* bindings = globals_.try_get<startup::KeyBindings>();
        bindings != nullptr && bindings->dispatcher) {
        auto dispatcher = bindings->dispatcher;
        bindings->dispatcher->listen(
            this, locked::CloseHelp::registration_record().type_identity(),
            [this, dispatcher](const Action&) {
                // Open help takes the first press and closes. Once it is hidden or fading, the
                // action means leaving the lock screen: the signal tells listeners, and a parent
                // widget, if there is one, is sent Dismiss.
                if (state_.help == locked::Help::Growing || state_.help == locked::Help::Shown) {
                    toggle_help(false);
                    return;
                }
                emit escape_unhandled();
                if (parentWidget() != nullptr) {
                    dispatcher->dispatch(parentWidget(), command_window::Dismiss{});
                }
            });
    }
    // Watching the whole application covers both the field's key presses and the activation of
    // whichever window hosts the bar. window() is looked up at each event, so this still works
    // when the bar is put under another parent later.
    qApp->installEventFilter(this);
    wave_ = new WaveOverlay(this);
    pop_.setStartValue(0.0);
    pop_.setEndValue(1.0);
    pop_.setDuration(command::kPopMs);
    connect(&pop_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { show_pop_frame(v.toDouble()); });
    // The last frame is drawn again with the height of this moment, which may have changed during
    // the pop, and then the mark set in play_entrance() is taken back.
    connect(&pop_, &QVariantAnimation::finished, this, [this] {
        show_pop_frame(1);
        window::set_entrance_running(window(), false);
    });
    // A change of the ShowCount global means the window is being shown again, so the entrance
    // plays anew. The name is compared with its explicit length.
    connect(&globals_, &globals::Globals::changed, this, [this](const QString& name) {
        if (name == QLatin1String(shell::ShowCount::kGlobalName.data(),
                                  qsizetype(shell::ShowCount::kGlobalName.size())))
            play_entrance();
    });

    state_.touch_id_offered = locked::quick_unlock_fresh(accounts_->quick_unlock(), env_.now());
    // While the start is hidden nobody would see the entrance or a fingerprint prompt, so both are
    // left for later: the ShowCount change and the window's activation bring them.
    if (shown_now && !globals_.has<shell::StartingHidden>()) {
        state_.wave = window::reduced_motion() ? 0 : 1;
        if (state_.wave != 0) play_entrance();
        offer_touch_id();
    }
    // Focusing the view puts the cursor in the password field.
    setFocusProxy(input_);
    refresh();
}

Locked::~Locked() {
    // Typed and rejected entries go with the view.
    input_->clear();
}

// Gives balanced_width a function that lays the text out at a trial width and returns the number
// of lines, or nothing for a width of zero or less or an empty text. The font has to be the one
// set on description_, or the counts would not match what the label shows.
int Locked::description_width() const {
    const QFont font = controls::ui_font(14);
    const QString text = qt(i18n::tr("locked.forgotDescription"));
    const auto lines_at = [&](double width) -> std::optional<int> {
        if (width <= 0 || text.isEmpty()) return std::nullopt;
        QTextLayout layout(text, font);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        return count;
    };
    return static_cast<int>(locked::balanced_width(lines_at));
}

// A missing session and a session without a vault both count as locked.
bool Locked::vault_open() const {
    const auto* session = globals_.try_get<session::Session>();
    return session != nullptr && session->vault != nullptr;
}

bool Locked::window_active() const {
    return window()->isActiveWindow();
}

// Brings every widget in line with `state_` and with whether the field is empty. It runs after
// each state change and may run repeatedly, so steps with a visible or audible effect first check
// whether anything differs.
void Locked::refresh() {
    const auto& lk = controls::look();
    const bool empty = input_->empty();
    // The two kinds of refusal look different. A wrong password stays in the field in red; for any
    // other failure the field has been emptied, and the reason appears in the placeholder's place.
    const bool failed = state_.password.kind == locked::PasswordKind::Failed;
    placeholder_->setVisible(empty);
    static_cast<FieldText*>(placeholder_)
        ->set_full_text(failed ? qt(state_.password.failure) : qt(i18n::tr("locked.placeholder")));
    QPalette pal = placeholder_->palette();
    pal.setColor(QPalette::WindowText, failed ? lk(Ink::Error) : lk(Ink::MutedForeground));
    placeholder_->setPalette(pal);
    input_->set_masked(!state_.revealed);
    // What the shake and the red text tell a sighted user, the field's description tells a
    // screen reader.
    QString description;
    if (state_.password.kind == locked::PasswordKind::Wrong) {
        description = qt(i18n::tr("errors.wrongPassword"));
    } else if (failed) {
        description = qt(state_.password.failure);
        if (!state_.password.advice.empty()) description += QLatin1Char(' ') + qt(state_.password.advice);
    }
    // Set on a change only, so that a refresh for some other reason does not announce the same
    // words again.
    if (input_->accessibleDescription() != description) input_->setAccessibleDescription(description);
    input_->set_ink(state_.password.kind == locked::PasswordKind::Wrong && !empty
                        ? std::optional(lk(Ink::Error))
                        : std::nullopt);
    reveal_button_->set_icon(state_.revealed ? "icons/eye-off.svg" : "icons/eye.svg", state_.revealed);
    reveal_button_->setToolTip(qt(i18n::tr(state_.revealed ? "setup.hidePassword" : "setup.showPassword")));
    fingerprint_button_->setVisible(state_.touch_id_offered);
    const bool help_active = state_.help == locked::Help::Growing || state_.help == locked::Help::Shown;
    help_button_->set_icon("icons/circle-question-mark.svg", help_active);
    help_panel_->setVisible(locked::help_panel_drawn(state_));
    const bool line = locked::refusal_shown(state_);
    // Both labels share one line and exclude each other: the wrong-password text when the state is
    // not Failed, the advice when it is.
    refusal_->setVisible(line && !failed);
    advice_->setText(qt(state_.password.advice));
    advice_->setVisible(line && failed);
    if (notice_ != nullptr) notice_->setVisible(locked::notice_shown(state_));
    // The refusal's line comes and goes with the password state; the help panel's own steps
    // resize for themselves, so only a settled panel follows it here.
    if (state_.help == locked::Help::Hidden && window_height(state_) != asked_height_)
        resize_host(kHelpShrink);

    // The "checking" dimming: full opacity for the first half of 300 ms, then down to half.
    auto* effect = static_cast<QGraphicsOpacityEffect*>(field_area_->graphicsEffect());
    const double target = locked::dimmed(state_, empty) ? 0.5 : 1.0;
    if (target < 1 && effect->opacity() >= 1 && !window::reduced_motion()) {
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(300);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QVariantAnimation::valueChanged, effect, [this, effect](const QVariant& v) {
            const double t = v.toDouble();
            // The second half is an ease-out from 1 to 0.5. At t = 0.75, a is 0.5 and its fifth
            // power about 0.03, which gives an opacity near 0.52; at t = 1, a is 0 and the opacity
            // is 0.5.
            const double a = 1 - std::min(1.0, std::max(0.0, (t - 0.5) * 2));
            // The answer may arrive while this runs. Checking again at each step keeps the
            // animation from darkening a field that refresh() has already restored.
            if (locked::dimmed(state_, input_->empty()))
                effect->setOpacity(t <= 0.5 ? 1 : 1 - 0.5 * (1 - std::pow(a, 5)));
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        effect->setOpacity(target);
    }
    update();
}

void Locked::edited() {
    // edit_password says whether the entry has to be hidden again after this edit. Clearing the
    // field from code counts as an edit too and comes through here.
    if (locked::edit_password(state_, input_->empty())) input_->set_masked(true);
    refresh();
}

void Locked::submit() {
    // The state decides whether a password may be sent now; if not, nothing changes and no work is
    // started.
    if (!locked::submit_password(state_, input_->empty())) return;
    refresh();
    // The view can be destroyed before the answer comes, so the callback holds a guarded pointer
    // to it, plus the globals and the accounts it needs to dispose of the result without the view.
    QPointer<Locked> self(this);
    globals::Globals* globals = &globals_;
    auto accounts = accounts_;
    QThreadPool& pool = env_.pool != nullptr ? *env_.pool : locked::unlock_pool();
    locked::start_password_unlock(
        pool, accounts_, input_->secret(),
        [self, globals, accounts](locked::UnlockOutcome outcome) {
            // With no view left to install the vault, an opened one is handed over to be dropped;
            // a failure is passed as nullopt.
            if (self.isNull()) {
                drop_unlock_outcome(*globals, *accounts,
                                    outcome ? std::optional(std::move(*outcome)) : std::nullopt);
                return;
            }
            self->apply_outcome(std::move(outcome));
        },
        env_.unlock);
}

void Locked::replay_typed_keys(std::vector<TypedKey> typed) {
    if (typed.empty()) return;
    // After the unlocked window has settled its focus (its own queued step comes first).
    QTimer::singleShot(0, qApp, [typed = std::move(typed)] {
        // The focus is looked up for each key because the one before may have moved it. Each key
        // gets a press and a release, and the rest are dropped if no widget has the focus. The
        // timer's context is the application, so the replay outlives this view.
        for (const auto& k : typed) {
            QWidget* to = QApplication::focusWidget();
            if (to == nullptr) return;
            QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
            QApplication::sendEvent(to, &press);
            QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
            QApplication::sendEvent(to, &release);
        }
    });
}

void Locked::apply_outcome(locked::UnlockOutcome outcome) {
    if (outcome) {
        (void)locked::apply(state_.password, locked::PasswordEvent::Accept);
        if (const auto* hooks = globals_.try_get<LockedHooks>(); hooks != nullptr && hooks->track_event) {
            hooks->track_event("unlocked", "password");
        }
        refresh();
        // Taken out before install_vault, because an opened vault can replace this view with the
        // unlocked content. Nothing after that call reads a member.
        auto typed = std::move(typed_ahead_);
        typed_ahead_.clear();
        session::install_vault(globals_, std::move(*outcome));
        replay_typed_keys(std::move(typed));
        return;
    }
    // The unlocked window these keys were meant for is not coming, and they must not be replayed
    // after some later attempt.
    typed_ahead_.clear();
    if (outcome.error().kind == account::CallError::Kind::WrongPassword) {
        (void)locked::apply(state_.password, locked::PasswordEvent::Refuse);
        window::shake_window(window());
        // The refused entry stays, selected, so typing replaces it and a small slip can still be
        // corrected.
        input_->select_all();
    } else {
        // Emptied first: the edit it signals must not take the state out of Failed.
        input_->clear();
        (void)locked::apply(state_.password, locked::PasswordEvent::Fail);
        state_.password.failure = account::describe_auth_error(outcome.error());
        // A device file that cannot serve stays so at every try: the way on is to sign in again.
        if (outcome.error().kind == account::CallError::DeviceKeys &&
            outcome.error().cause == account::CallError::DeviceKeysCause::DeviceFile)
            state_.password.advice = i18n::tr("locked.deviceFileAdvice");
    }
    refresh();
}

void Locked::recompute_offer() {
    // The answer depends on the clock, so it is worked out again on activation and after a failed
    // prompt instead of being kept from the start.
    state_.touch_id_offered = locked::quick_unlock_fresh(accounts_->quick_unlock(), env_.now());
}

void Locked::offer_touch_id() {
    const bool marker = globals_.has<shell::AskedFirst>();
    const locked::Offer offer = locked::offer_touch_id(state_, marker);
    // The AskedFirst marker counts once: removing it here lets the next activation offer the
    // fingerprint as usual.
    if (offer == locked::Offer::AskedFirstConsumed) globals_.remove<shell::AskedFirst>();
    if (offer != locked::Offer::PromptLater) return;
    // Replacing the timer cancels a prompt that is still waiting, so quick changes of activation
    // do not stack prompts up.
    prompt_task_ = std::make_unique<QTimer>();
    prompt_task_->setSingleShot(true);
    connect(prompt_task_.get(), &QTimer::timeout, this, [this] {
        // The timer cannot be deleted inside its own timeout, as that would destroy the running
        // lambda. Ownership passes to the event loop instead, and prompt_task_ is empty again.
        prompt_task_.release()->deleteLater();
        // The conditions are checked again after the delay: the window may have lost its
        // activation, another application may be in front, or the vault may have opened meanwhile.
        if (locked::prompt_goes_ahead(state_, window_active(), env_.we_are_frontmost(), vault_open())) {
            unlock_with_touch_id();
        }
    });
    prompt_task_->start(env_.prompt_delay);
}

void Locked::unlock_with_touch_id() {
    // Acts as the gate for both the button and the delayed prompt: when the state does not allow a
    // start, no prompt is shown.
    if (!locked::start_touch_id(state_)) return;
    refresh();
    QPointer<Locked> self(this);
    globals::Globals* globals = &globals_;
    auto accounts = accounts_;
    QThreadPool& pool = env_.pool != nullptr ? *env_.pool : locked::unlock_pool();
    locked::open_vault(
        pool, accounts_, i18n::tr("locked.fingerprintReason"),
        [self, globals, accounts](locked::QuickUnlockOutcome outcome) {
            if (self.isNull()) {
                drop_unlock_outcome(*globals, *accounts,
                                    outcome ? std::optional(std::move(*outcome)) : std::nullopt);
                return;
            }
            self->apply_touch_id_outcome(std::move(outcome));
        },
        env_.now);
}

void Locked::apply_touch_id_outcome(locked::QuickUnlockOutcome outcome) {
    // The attempt is closed in `state_` first, so that everything below, refresh() included, sees
    // a prompt that is over.
    locked::touch_id_ended(state_);
    if (outcome) {
        if (const auto* hooks = globals_.try_get<LockedHooks>(); hooks != nullptr && hooks->track_event) {
            hooks->track_event("unlocked", "biometric");
        }
        refresh();
        auto typed = std::move(typed_ahead_);
        typed_ahead_.clear();
        session::install_vault(globals_, std::move(*outcome));
        replay_typed_keys(std::move(typed));
        return;
    }
    typed_ahead_.clear();
    // Cancelling says nothing about whether quick unlock still works, so the offer stays as it
    // was; any other failure has it worked out again.
    if (outcome.error() != platform::EnclaveFailure::Cancelled) recompute_offer();
    input_->setFocus();
    // The focus is set at once and looked at again after a delay, when the windows have settled
    // after the prompt. A newer attempt replaces the timer and so cancels this check.
    refocus_task_ = std::make_unique<QTimer>();
    refocus_task_->setSingleShot(true);
    connect(refocus_task_.get(), &QTimer::timeout, this, [this] {
        QWidget* key = QApplication::activeWindow();
        const auto decision =
            locked::refocus_decision(state_, vault_open(), key == nullptr || key == window(), window_active(),
                                     shell::any_window_visible(globals_));
        if (decision == locked::Refocus::Nothing) return;
        if (decision == locked::Refocus::BringBackAndFocus) {
            shell::activate_app(globals_);
            shell::bring_window_to_front(globals_, window());
        }
        input_->setFocus();
    });
    refocus_task_->start(env_.refocus_delay);
    refresh();
}

void Locked::activation_changed(bool active) {
    if (active) {
        // With the vault open there is nothing left to offer or focus, so activation is ignored.
        if (vault_open()) return;
        recompute_offer();
        offer_touch_id();
        // While the system is asking for a finger, the focus is left where it is.
        if (state_.touch_id != locked::TouchId::Asking) input_->setFocus();
        refresh();
        return;
    }
    // Leaving the window can end a reveal; the field is then masked at once so that the password
    // does not stay readable in the background.
    if (locked::window_deactivated(state_)) input_->set_masked(true);
    refresh();
}

void Locked::resize_host(std::chrono::milliseconds duration) {
    // Recorded before anything else, because refresh() compares against it, and a listener of
    // size_changed may lead back there.
    asked_height_ = locked::window_height(state_);
    emit size_changed();
    // Without a host the bar is itself the window, and it leaves the resizing to whoever listens
    // to size_changed.
    if (window() == this) return;
    resize_window_in_slot(resize_, duration, window(), locked::kWidth, locked::window_height(state_));
}

void Locked::toggle_help(bool open) {
    // All later steps of this opening or closing hang on this object. Storing it in help_task_
    // destroys the previous one, so a close pressed while the panel is growing cancels the pending
    // `grown`, and the other way round. When the state refuses the change, the function returns
    // early and the running task is kept.
    auto task = std::make_unique<QObject>();
    QObject* owner = task.get();
    if (open) {
        if (!locked::open_help(state_)) return;
        resize_host(kHelpGrow);
        const auto grown = [this] {
            locked::help_grown(state_);
            refresh();
        };
        // resize_host() may have left no animation in resize_, for instance when the bar is its
        // own window. There is then no `done` to wait for, and the step is scheduled with no
        // delay, so the help state still moves on.
        if (resize_ != nullptr) {
            connect(resize_.get(), &ResizeAnimation::done, owner, grown);
        } else {
            env_.after(0ms, owner, grown);
        }
    } else {
        if (!locked::close_help(state_)) return;
        // Closing takes two stages: the text fades out at the old height, then the window shrinks.
        // The state counts as hidden only after the shrink, which keeps refresh() from starting a
        // resize of its own in between.
        env_.after(env_.fade_out, owner, [this, owner] {
            resize_host(kHelpShrink);
            const auto shrunk = [this] {
                locked::help_shrunk(state_);
                refresh();
            };
            if (resize_ != nullptr) {
                connect(resize_.get(), &ResizeAnimation::done, owner, shrunk);
            } else {
                env_.after(0ms, owner, shrunk);
            }
        });
    }
    help_task_ = std::move(task);
    input_->setFocus();
    refresh();
}

// Wave and pop start together. The running mark is set before the first frame and cleared when
// pop_ finishes; frame 0 is shown by hand so that the card does not appear at full size for a
// moment before the animation's first step.
void Locked::play_entrance() {
    if (window::reduced_motion()) return;
    static_cast<WaveOverlay*>(wave_)->play();
    pop_.stop();
    window::set_entrance_running(window(), true);
    show_pop_frame(0);
    pop_.start();
}

// The insets become the margins of the parent's layout: an inset_x of 7.6 is rounded to 8 on
// either side, which makes the card 16 pixels narrower. Without a parent that has a layout, only
// the opacity changes.
void Locked::show_pop_frame(double progress) {
    const auto frame = command::pop_step(progress, locked::kWidth, locked::window_height(state_));
    // The card is the window: it fades as a whole and grows inside the host's margins.
    window()->setWindowOpacity(frame.opacity);
    if (parentWidget() != nullptr && parentWidget()->layout() != nullptr) {
        const int x = int(std::lround(frame.inset_x));
        const int y = int(std::lround(frame.inset_y));
        parentWidget()->layout()->setContentsMargins(x, y, x, y);
    }
}

void Locked::toggle_password_reveal() {
    state_.revealed = !state_.revealed;
    input_->set_masked(!state_.revealed);
    input_->setFocus();
    refresh();
}

void Locked::paintEvent(QPaintEvent*) {
    const auto& lk = controls::look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The same inset and radius limit as in WaveOverlay, so that the wave's border lies exactly on
    // the card's own.
    const auto style = window::corner_style(width(), height());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), std::min(style.radius, height() / 2.0),
                        std::min(style.radius, height() / 2.0));
    p.fillPath(path, lk(Ink::Background));
    p.setPen(QPen(lk(Ink::Border), 1));
    p.drawPath(path);
}

void Locked::mousePressEvent(QMouseEvent* event) {
    // A press on the background drags the window.
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
        window()->windowHandle()->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

bool Locked::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress &&
        state_.password.kind == locked::PasswordKind::Checking) {
        // The password is already on its way: what is typed now is meant for the unlocked window.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keeps printable text such as a letter with or without Shift. Shortcuts and keys like
        // Return, whose text is a control character, go on to the field as usual. Backspace is
        // kept as well, so that a correction is replayed in its place among the letters.
        const bool typing = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                            !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
        if (typing || key->key() == Qt::Key_Backspace) {
            typed_ahead_.push_back({key->key(), key->modifiers(), key->text()});
            // Swallowed, so that the field does not change while its password is being checked.
            return true;
        }
    }
    if (watched == window() &&
        (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)) {
        activation_changed(event->type() == QEvent::WindowActivate);
    }
    return false;
}

// Disposes of an unlock whose view has gone. A failed one left nothing behind, so an empty vault
// ends it here.
void drop_unlock_outcome(globals::Globals& globals, account::AccountState& accounts,
                         std::optional<vault::db::OpenVault> vault) {
    if (!vault) return;
    // Closed before the key is considered, so that no vault opened by this attempt is left when
    // the key goes.
    vault.reset();
    const auto* session = globals.try_get<session::Session>();
    // The kept account key is forgotten while no vault is open. If another unlock has installed
    // one in the meantime, the key stays with that session.
    if (session == nullptr || session->vault == nullptr) account::forget_account_key(accounts.kept);
}

}  // namespace kestrava::locked_view
