// The recorder's widget.
#include "shell/recorder_view.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "design/qt_text.hpp"
#include "design/theme.hpp"
#include "i18n/translations.hpp"
#include "shell/open_at_login.hpp"

namespace kestrava::shell::shortcut {

namespace {

using design::q;

// Draws the recorder and feeds it the keys pressed in its window. While recording, an
// application-wide event filter catches key events, keystroke_of translates them and
// record_keystroke acts on them; refresh then redraws everything from render_shortcut_setting. The
// filter and recorder_.recording must change together, so the paths that end a recording also call
// intercept(false). Colours come from the Palette when globals holds one and from fixed values
// otherwise, with error taking precedence over subtle.
QString color_of(const globals::Globals& globals, bool error, bool subtle) {
    if (const auto* p = globals.try_get<design::palette::Palette>()) {
        if (error) return p->error.to_qcolor().name();
        if (subtle) return p->subtle_foreground.to_qcolor().name();
    }
    return error ? "#ff6b6b" : subtle ? "#9a9a9a" : "#ececf1";
}

}  // namespace

std::optional<Keystroke> keystroke_of(const QKeyEvent& event) {
    Keystroke k;
    const Qt::KeyboardModifiers m = event.modifiers();
    // Ctrl is read as platform and Meta as control. The table below makes the same swap, so
    // pressing Ctrl alone gives "platform", which record_keystroke treats as a bare modifier.
    k.platform = m.testFlag(Qt::ControlModifier);
    k.control = m.testFlag(Qt::MetaModifier);
    k.alt = m.testFlag(Qt::AltModifier);
    k.shift = m.testFlag(Qt::ShiftModifier);
    const int key = event.key();
    // Qt reports Shift+Tab as Backtab; it maps to "tab" and the shift flag carries the rest.
    // "insert" is named here but unknown to key_name_of_keystroke, so it ends as unusable.
    static const std::pair<int, const char*> kNamed[] = {
        {Qt::Key_Shift, "shift"},       {Qt::Key_Control, "platform"},
        {Qt::Key_Meta, "control"},      {Qt::Key_Super_L, "control"},
        {Qt::Key_Super_R, "control"},   {Qt::Key_Alt, "alt"},
        {Qt::Key_AltGr, "alt"},         {Qt::Key_Escape, "escape"},
        {Qt::Key_Return, "enter"},      {Qt::Key_Enter, "enter"},
        {Qt::Key_Space, "space"},       {Qt::Key_Tab, "tab"},
        {Qt::Key_Backtab, "tab"},       {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Delete, "delete"},     {Qt::Key_Home, "home"},
        {Qt::Key_End, "end"},           {Qt::Key_PageUp, "pageup"},
        {Qt::Key_PageDown, "pagedown"}, {Qt::Key_Up, "up"},
        {Qt::Key_Down, "down"},         {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},       {Qt::Key_Insert, "insert"},
    };
    for (const auto& [code, name] : kNamed) {
        if (code == key) {
            k.key = name;
            return k;
        }
    }
    // Qt numbers these keys in sequence: Key_F5 is Key_F1 + 4 and gives "f5". Those from "f21" up
    // are named here and refused later by key_name_of_keystroke.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        k.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
    } else if (key > 0x20 && key < 0x7f) {
        // Qt's letter codes are the upper-case ones, so Key_K (0x4b) becomes "k"; whether Shift
        // was down stays in the flag.
        k.key = std::string(1, static_cast<char>(std::tolower(key)));
    } else if (key > 0xa0 && key <= 0xff) {
        // These codes equal Latin-1 code points. § (0xa7) and ± (0xb1) become the UTF-8 strings
        // that key_name_of_keystroke compares with.
        k.key = QString(QChar(key)).toStdString();
    } else {
        k.key.clear();  // a key no shortcut can name: refused as unusable
    }
    return k;
}

// globals is held by reference and must outlive the widget. state is called anew at each use, so a
// Shortcuts object made after this widget is still picked up. The child widgets belong to their Qt
// parents; the members only point at them.
ShortcutSettingView::ShortcutSettingView(const globals::Globals& globals, std::function<Shortcuts*()> state,
                                         QWidget* parent)
    : QWidget(parent), globals_(globals), state_(std::move(state)) {
    setObjectName("ShortcutRecorder");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(8);
    title_ = new QLabel(q(i18n::tr("settings.shortcut")), this);
    QFont title_font = title_->font();
    title_font.setPixelSize(16);
    title_font.setWeight(QFont::DemiBold);
    title_->setFont(title_font);
    column->addWidget(title_);
    description_ = new QLabel(this);
    description_->setWordWrap(true);
    column->addWidget(description_);

    auto* box = new QWidget(this);
    box->setObjectName("shortcut");
    box_ = box;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 10, 10, 10);
    box_label_ = new QLabel(box);
    row->addWidget(box_label_);
    row->addStretch();
    // The layout has no parent until addLayout hands it to the row.
    keys_ = new QHBoxLayout();
    keys_->setSpacing(4);
    row->addLayout(keys_);
    row->addSpacing(8);
    reset_ = new QPushButton(box);
    reset_->setObjectName("reset-shortcut");
    change_ = new QPushButton(box);
    change_->setObjectName("change-shortcut");
    row->addWidget(reset_);
    row->addWidget(change_);
    column->addWidget(box);
    line_ = new QLabel(this);
    line_->setWordWrap(true);
    column->addWidget(line_);

    connect(reset_, &QPushButton::clicked, this, [this] {
        intercept(false);
        reset_shortcut(recorder_, state_());
        refresh();
    });
    // One button serves both ways, in step with the label render_shortcut_setting gives it: Change
    // while idle, Cancel while recording.
    connect(change_, &QPushButton::clicked, this, [this] { recorder_.recording ? cancel() : start(); });
    // The signal reports focus changes across the whole application, so the test decides whether
    // it was this window that stopped being active.
    connect(qApp, &QApplication::focusWindowChanged, this, [this] {
        if (recorder_.recording && window() != nullptr && !window()->isActiveWindow()) {
            intercept(false);
            stop_recording_without_saving(recorder_, state_());
            refresh();
        }
    });
    const QString fg = color_of(globals_, false, false);
    // Both names the box can have are styled, since refresh switches between them. One arg call
    // fills both %1 places.
    setStyleSheet(QString("#ShortcutRecorder { background: #1d1d22; } QLabel { color: %1; font-size: 14px; }"
                          "#shortcut, #shortcut-recording { background: #26262c; border-radius: 12px; }"
                          "QPushButton { color: %1; background: transparent; border: none; font-size: 14px;"
                          " padding: 4px 8px; }")
                      .arg(fg));
    refresh();
}

ShortcutSettingView::~ShortcutSettingView() {
    // Released while recording: the stored combination is registered again.
    if (recorder_.recording) {
        // No refresh follows, as the widget is going away. state_ is still called here, so
        // whatever it reaches must be alive when a recording widget is destroyed.
        intercept(false);
        stop_recording_without_saving(recorder_, state_());
    }
}

void ShortcutSettingView::show_held(std::optional<HeldModifiers> held) {
    // The override lasts until none is passed, which returns the display to the real keyboard
    // state.
    held_override_ = held;
    refresh();
}

void ShortcutSettingView::start() {
    start_recording(recorder_, state_());
    intercept(true);
    refresh();
}

void ShortcutSettingView::cancel() {
    intercept(false);
    cancel_recording(recorder_, state_());
    refresh();
}

void ShortcutSettingView::stop_recording() {
    if (recorder_.recording) cancel();
}

// filtered_ is both the window whose keys are taken and the mark that the filter is installed, so
// repeated calls with the same value do nothing.
void ShortcutSettingView::intercept(bool on) {
    if (on && filtered_ == nullptr) {
        filtered_ = window();
        // Installed on the application, the filter sees a key before the focused child does;
        // eventFilter narrows it to this window.
        qApp->installEventFilter(this);
    } else if (!on && filtered_ != nullptr) {
        qApp->removeEventFilter(this);
        filtered_ = nullptr;
    }
}

bool ShortcutSettingView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    // Qt hands a key event to the QWindow object before the widget. The cast lets that first
    // delivery pass, so one press is not recorded twice.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != filtered_) return false;  // other windows keep their keys
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the press as an ordinary KeyPress instead of
        // running a matching shortcut, so a combination the application uses itself can be
        // recorded.
        event->accept();
        return true;
    }
    const auto keystroke = keystroke_of(*static_cast<QKeyEvent*>(event));
    if (keystroke) {
        const bool shift_held = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
        record_keystroke(recorder_, state_(), *keystroke, shift_held);
        // record_keystroke may have ended the recording by saving or by Escape, and the filter
        // must go with it.
        if (!recorder_.recording) intercept(false);
    }
    refresh();
    // The press is swallowed, or Space would click the focused button and Tab would move the
    // focus.
    return true;
}

void ShortcutSettingView::refresh() {
    HeldModifiers held = held_override_.value_or(HeldModifiers{});
    if (!held_override_) {
        const auto m = QGuiApplication::queryKeyboardModifiers();
        // The order is control, option, shift, command, with Meta as control and Ctrl as command,
        // matching keystroke_of.
        held = {m.testFlag(Qt::MetaModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ShiftModifier),
                m.testFlag(Qt::ControlModifier)};
    }
    const auto view = render_shortcut_setting(recorder_, state_(), held, own_program_path());
    title_->setText(q(i18n::tr("settings.shortcut")));
    description_->setText(q(view.description));
    description_->setStyleSheet(QString("color: %1;").arg(color_of(globals_, false, true)));
    if (box_->objectName() != q(view.box_id)) {
        box_->setObjectName(q(view.box_id));
        box_->style()->unpolish(box_);  // the style sheet picks the box by its name
        box_->style()->polish(box_);
    }
    box_label_->setText(q(view.label));
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted, the widget first while the item can still name it.
    while (QLayoutItem* item = keys_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& k : view.keys) {
        auto* cap = new QLabel(q(k.text));
        QFont f = cap->font();
        if (k.is_key) f.setFamily("JetBrains Mono");
        cap->setFont(f);
        cap->setStyleSheet("background: #3a3a42; border-radius: 6px; padding: 2px 8px;");
        // The cap is made without a parent; adding it to the layout gives it the box as parent and
        // owner.
        keys_->addWidget(cap);
    }
    if (view.recording_hint) {
        auto* hint = new QLabel(q(*view.recording_hint));
        hint->setStyleSheet(QString("color: %1;").arg(color_of(globals_, false, true)));
        keys_->addWidget(hint);
    }
    reset_->setVisible(view.show_reset);
    reset_->setText(q(i18n::tr("settings.shortcutReset")));
    change_->setText(q(view.change_label));
    // The line's element: the hint while recording, else what went wrong.
    line_->setObjectName(view.line.tone == RecorderLine::Tone::Muted ? "shortcut-hint" : "shortcut-error");
    line_->setVisible(view.line.tone != RecorderLine::Tone::None);
    line_->setText(q(view.line.text));
    line_->setStyleSheet(QString("color: %1;")
                             .arg(color_of(globals_, view.line.tone == RecorderLine::Tone::Error,
                                           view.line.tone == RecorderLine::Tone::Muted)));
}

}  // namespace kestrava::shell::shortcut
