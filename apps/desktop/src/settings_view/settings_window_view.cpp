// Every render rebuilds the header and the page from the record; the sidebar entries only
// change their highlight. The observers are one slot on the globals, dispatched by name in
// the order the window installs them.
#include "settings_view/settings_window_view.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "actions/actions.hpp"
#include "autofill/autofill_state.hpp"
#include "backup/keeper_state.hpp"
#include "controls/hover_button.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "profile/account_stores.hpp"
#include "settings/about_page.hpp"
#include "settings/settings_globals.hpp"
#include "settings_view/about_page.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/settings_window_keys.hpp"
#include "settings_view/space_section.hpp"
#include "shell/app_shell.hpp"
#include "shell/recorder_view.hpp"
#include "shell/shell_state.hpp"
#include "shell/shortcuts.hpp"
#include "space_invites/space_invites.hpp"
#include "syncing/syncing.hpp"
#include "updates/updates.hpp"
#include "window/presentation.hpp"
#include "window/window_frame.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;
using settings::SettingsSection;

constexpr int kSettingsSidebarWidth = 216;

// Passes the length along because a string_view need not end in a null character.
QString settings_qstring(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Globals::changed reports a change by name alone, so types are matched through their kGlobalName.
template <typename T>
bool is_settings_global(const QString& name) {
    return name == settings_qstring(T::kGlobalName);
}

// One sidebar entry: the section's icon and name; highlighted when shown or under the pointer.
class SettingsSidebarEntry final : public controls::HoverButton {
  public:
    SettingsSidebarEntry(SettingsSection section, QWidget* parent) : HoverButton(parent), section_(section) {
        const auto& info = settings::section_info(section);
        setObjectName(settings_qstring(info.element_id));
        setText(QString::fromStdString(settings::settings_section_name(section)));
        setFixedHeight(36);
        setCursor(Qt::PointingHandCursor);
        // The shown section's entry is the list's one Tab stop (render); ↑ and ↓ move along it.
        setFocusPolicy(Qt::ClickFocus);
        // SettingsWindowKeys recognises an entry by this property being set and reads the section
        // back with toUInt, so the type stored here has to convert to that.
        setProperty(kSectionEntryProperty, uint(section));
        // Checkable so that render() can mark the shown section and paintEvent can read the mark;
        // render() sets it from state_.section for each entry.
        setCheckable(true);
        setFont(controls::ui_font(14, 500));
    }
    [[nodiscard]] SettingsSection section() const { return section_; }

  protected:
    // Draws the whole button without the base class. The pointer brings just the background; the
    // stronger ink is kept for the checked entry, so a hovered entry and the shown one still look
    // different.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked() || hovered()) {
            p.setPen(Qt::NoPen);
            p.setBrush(look()(Ink::MutedBackground));
            p.drawRoundedRect(rect(), 8, 8);
        }
        const QColor ink = look()(isChecked() ? Ink::Foreground : Ink::MutedForeground);
        // The icon is centred by height: in the fixed 36 pixels it starts at (36 - 16) / 2 = 10.
        // The device pixel ratio is passed so that it stays sharp on a dense screen.
        const int side = 16;
        p.drawPixmap(
            10, (height() - side) / 2,
            controls::tinted_icon(settings::section_info(section_).icon, side, ink, devicePixelRatioF()));
        p.setPen(ink);
        p.setFont(font());
        // A name longer than the sidebar is wide ends in "…" rather than being cut.
        const QRect room = rect().adjusted(10 + side + 10, 0, -8, 0);
        p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font()).elidedText(text(), Qt::ElideRight, room.width()));
    }

  private:
    SettingsSection section_;
};

const SettingsWindowWiring* settings_wiring_of(const globals::Globals& globals) {
    return globals.try_get<SettingsWindowWiring>();
}

// An operation that the wiring leaves empty counts as "no"; calling an empty std::function would
// throw.
bool ask_settings_wiring(const std::function<bool()>& f) {
    return f ? f() : false;
}

// Entries of windows already destroyed are dropped first, so the list does not grow with each
// window opened and closed. The dock is updated last, when the list already holds the new window.
void add_settings_standalone_window(globals::Globals& globals, QWidget* window) {
    auto& standalone = shell::standalone_state_or_default(globals);
    std::erase_if(standalone.windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    standalone.windows.push_back(window);
    shell::update_dock_presence(globals);
}

// Puts a store back to "not loaded" and marks it active, then tells the observers. What it held
// before is gone, so a refresh has to follow to fill it; reload_settings_data sees to that. A
// global that is not set is skipped, not created.
template <typename G>
void mark_settings_store_wanted(globals::Globals& globals) {
    if (auto* g = globals.try_get<G>()) {
        g->store.active = true;
        g->store.value = settings::stores::NotLoaded{};
        globals.notify<G>();
    }
}

// The counterpart of mark_settings_store_wanted, run when the window goes: the store is reset
// before the observers hear of it, so they find it already emptied.
template <typename G>
void release_settings_store(globals::Globals& globals) {
    if (auto* g = globals.try_get<G>()) {
        settings::stores::reset_store(g->store);
        globals.notify<G>();
    }
}

}  // namespace

// Builds the fixed frame once, then the key handling, then fills the record from the wiring and
// the saved settings, and last creates the two helper views and draws. render() calls into both
// views, so it cannot come earlier.
SettingsWindowView::SettingsWindowView(globals::Globals& globals, QPointer<QWidget> return_window)
    : QWidget(nullptr), globals_(globals), return_window_(std::move(return_window)) {
    // close() therefore ends in the destructor, which does the release work. Code that keeps a
    // pointer to the window has to notice when it is gone.
    setAttribute(Qt::WA_DeleteOnClose);
    window::set_product_window_title(this, QString::fromStdString(i18n::tr("settings.title")));
    setObjectName("settings-window");
    setMinimumSize(settings::kSettingsWindowMinimum.width, settings::kSettingsWindowMinimum.height);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, look()(Ink::Background));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    build_sidebar();
    root->addWidget(sidebar_);

    auto* column = new QWidget(this);
    auto* page_column = new QVBoxLayout(column);
    page_column->setContentsMargins(32, 24, 32, 0);
    page_column->setSpacing(kRem);
    auto* header = new QHBoxLayout();
    title_ = page_text(QString(), 24, 700, 28, look()(Ink::Foreground), column);
    title_->setObjectName("settings-title");
    header->addWidget(title_, 1);
    // Shares its place in the header with title_: render_space_heading shows one of the two and
    // hides the other.
    heading_slot_ = new QWidget(column);
    auto* heading_line = new QHBoxLayout(heading_slot_);
    heading_line->setContentsMargins(0, 0, 0, 0);
    heading_slot_->hide();
    header->addWidget(heading_slot_, 1);
    header_action_ = new QWidget(column);
    header_action_->setObjectName("settings-header-action");
    auto* action_line = new QHBoxLayout(header_action_);
    action_line->setContentsMargins(0, 0, 0, 0);
    header->addWidget(header_action_);
    page_column->addLayout(header);
    body_ = new QScrollArea(column);
    body_->setObjectName("settings-body");
    // Its controls take the focus, and it follows them; the body itself is no stop of its own.
    body_->setFocusPolicy(Qt::NoFocus);
    body_->setWidgetResizable(true);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->viewport()->setAutoFillBackground(false);
    // Swapping the page moves the scroll bar by itself. Without the rendering_ check that movement
    // would overwrite the stored position before render() can restore it.
    connect(body_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!rendering_) state_.scroll_y = value;
    });
    page_column->addWidget(body_, 1);
    root->addWidget(column, 1);

    window::count_presses_as_activity(globals_, this);

    // Escape and Ctrl+W come through the key map's "SettingsWindow" context.
    keymap::set_key_context(this, "SettingsWindow");
    // The window itself can hold the focus, which the focus service and the setFocus() below rely
    // on. SettingsWindowKeys acts on a press only if some widget of this window has the focus.
    setFocusPolicy(Qt::StrongFocus);
    if (auto* bindings = globals.try_get<startup::KeyBindings>();
        bindings != nullptr && bindings->dispatcher) {
        bindings->dispatcher->listen(this, settings_window::Dismiss::registration_record().type_identity(),
                                     [this](const Action&) { (void)settings::dismiss(state_, services()); });
        bindings->dispatcher->listen(this,
                                     settings_window::CloseWindow::registration_record().type_identity(),
                                     [this](const Action&) { close(); });
    }

    // The observers, in their order: the session, the updater, the AutoFill state, the spare
    // keys, the invitations, the person, devices and spaces stores, the spaces counter.
    connect(&globals_, &globals::Globals::changed, this, &SettingsWindowView::on_global_changed);

    SettingsKeyHooks keys;
    keys.select_section = [this](SettingsSection section) { select_section(section); };
    keys.redraw = [this] { redraw(); };
    // Finds the entry by its section among the sidebar's children; null means there is nothing to
    // focus, which show_section accepts.
    keys.section_entry = [this](SettingsSection section) -> QWidget* {
        for (auto* entry : sidebar_->findChildren<SettingsSidebarEntry*>())
            if (entry->section() == section) return entry;
        return nullptr;
    };
    // Not stored, because the window passed as its parent deletes it.
    new SettingsWindowKeys(this, state_, std::move(keys));

    // The first values come from two places: what the wiring's questions answer at this moment,
    // and what the settings file holds. The index in switches is the switch's number, so it has to
    // agree with the numbers the pages pass to set_switch. Without a wiring the record keeps its
    // initial values.
    if (const auto* wiring = settings_wiring_of(globals_)) {
        if (wiring->check_autofill_enabled) wiring->check_autofill_enabled();
        state_.switches[3] = ask_settings_wiring(wiring->breach_check);
        state_.switches[5] = ask_settings_wiring(wiring->open_at_login);
        state_.touch_id_available = ask_settings_wiring(wiring->touch_id_available);
        state_.switches[settings::kTouchIdSwitch] = ask_settings_wiring(wiring->quick_unlock);
        const auto prefs = settings::load_settings(wiring->settings_path);
        state_.switches[1] = prefs.lockWithComputer;
        state_.switches[2] = prefs.clearClipboard;
        state_.switches[4] = prefs.submitAfterFill;
        state_.switches[settings::kAutomaticUpdatesSwitch] = prefs.automaticUpdates;
        state_.switches[settings::kBetaUpdatesSwitch] = prefs.betaUpdates;
        state_.switches[8] = prefs.usageAnalytics;
        state_.switches[9] = prefs.crashReports;
        state_.lock_after = std::uint8_t(prefs.lockAfter);
        state_.password_every = std::uint8_t(prefs.passwordEvery);
    }
    // Created before reload_settings_data, since the spaces store's change is answered in
    // on_global_changed by a call on spaces_. Both views write to the same record and ask for a
    // redraw through the callback instead of drawing the window themselves.
    spaces_ = new SpaceSectionView(globals_, this, state_, [this] { redraw(); });
    account_dialogs_ = new AccountDialogsView(globals_, this, state_, [this] { redraw(); });
    spaces_->open_create_space_window = [this] {
        if (const auto& hooks = shell::shell_hooks(globals_); hooks.open_create_space_window)
            hooks.open_create_space_window(this, false);
    };
    spaces_->reload_window_data = [this] { reload_settings_data(); };
    setFocus();
    reload_settings_data();
    // The reload has just queued a redraw, but the window needs a page before it is shown.
    // render() clears the pending flag, so the queued timer does nothing unless another redraw has
    // been asked for by then.
    render();
}

// `release_settings_window`.
SettingsWindowView::~SettingsWindowView() {
    // The release step: its own changes of the globals must not reach this view any more.
    disconnect(&globals_, nullptr, this, nullptr);
    // The dialogs' inputs go while the record they write to still exists.
    delete account_dialogs_;
    account_dialogs_ = nullptr;
    // A recording must not go on without the window that started it.
    shell::shortcut::cancel_recording(recorder_, globals_.try_get<shell::shortcut::Shortcuts>());
    release_settings_store<profile::stores::PersonStoreGlobal>(globals_);
    release_settings_store<profile::stores::DevicesStoreGlobal>(globals_);
    release_settings_store<profile::stores::SpacesStoreGlobal>(globals_);
    // open_settings_window brings forward the window named here; once it is cleared, the next call
    // builds a new one.
    if (auto* open = globals_.try_get<settings::OpenWindow>(); open != nullptr && !open->window.isNull()) {
        globals_.set(settings::OpenWindow{});
    }
    // After a lock the earlier window is not brought back. The QPointer also covers the case that
    // it was destroyed while the settings were open.
    if (return_window_ && shell::vault_unlocked(globals_)) {
        window::forget_ordered_out(window::WindowHandle::of(return_window_.data()), globals_);
        return_window_->show();
        return_window_->raise();
        return_window_->activateWindow();
    }
}

// The record's operations know nothing of widgets and reach the window through these functions.
// They capture this, so they must not be called once the view is gone, and the two for spaces need
// spaces_ to exist.
settings::SettingsWindowServices SettingsWindowView::services() {
    settings::SettingsWindowServices s;
    // Two recorders can be running: the window's own and the one in the shortcut row. The row
    // exists only after General has been drawn once; until then the cast gives null and is
    // skipped.
    s.stop_recording = [this] {
        shell::shortcut::cancel_recording(recorder_, globals_.try_get<shell::shortcut::Shortcuts>());
        if (auto* row = qobject_cast<shell::shortcut::ShortcutSettingView*>(shortcut_row_.data()))
            row->stop_recording();
    };
    s.redraw = [this] { redraw(); };
    s.close_window = [this] { close(); };
    s.focus = [this] { setFocus(); };
    s.select_space = [this](const vault::IdBytes& id) { spaces_->select(id); };
    s.reload_space = [this] { spaces_->reload(); };
    return s;
}

void SettingsWindowView::build_sidebar() {
    sidebar_ = new QWidget(this);
    sidebar_->setObjectName("settings-sidebar");
    sidebar_->setFixedWidth(kSettingsSidebarWidth);
    sidebar_->setAttribute(Qt::WA_StyledBackground, true);
    // A decorated window: the system draws the title bar, so the corners stay square.
    sidebar_->setStyleSheet(
        QString("QWidget#settings-sidebar { background: %1; border-right: 1px solid %2; }")
            .arg(look()(Ink::Card).name(QColor::HexArgb), look()(Ink::Border).name(QColor::HexArgb)));
    auto* list = new QVBoxLayout(sidebar_);
    list->setContentsMargins(12, 24, 12, 12);
    list->setSpacing(2);
    // The sections are made from the numbers 0 up to kSectionCount - 1, so the enumeration must
    // have no gaps, and its order is the order of the list.
    for (std::size_t i = 0; i < settings::kSectionCount; ++i) {
        auto* entry = new SettingsSidebarEntry(SettingsSection(i), sidebar_);
        connect(entry, &QAbstractButton::clicked, this,
                [this, section = SettingsSection(i)] { select_section(section); });
        list->addWidget(entry);
    }
    list->addStretch(1);
}

// The one way to change the page for the sidebar, the keys and open_settings_page, so they all get
// the same handling of the record.
void SettingsWindowView::select_section(SettingsSection section) {
    settings::select_settings_section(state_, section, services());
}

// The record takes the request first and the list of spaces is refreshed afterwards. When the
// spaces store changes, on_global_changed compares the shown space with the new list.
void SettingsWindowView::show_created_space(settings::RequestedSpace request) {
    settings::show_created_space(state_, std::move(request), services());
    if (const auto* wiring = settings_wiring_of(globals_); wiring != nullptr && wiring->refresh_spaces)
        wiring->refresh_spaces();
}

void SettingsWindowView::toggle_menu(std::uint8_t menu, settings::MenuTarget target) {
    settings::toggle_settings_menu(state_, menu, std::move(target), services());
}

// Fetches everything the pages show that does not come from the settings file. Without a wiring
// the extension list is emptied and the stores are marked, but nobody is asked to fill them.
void SettingsWindowView::reload_settings_data() {
    const auto* wiring = settings_wiring_of(globals_);
    if (wiring != nullptr && wiring->paired_extensions)
        state_.paired_extensions = settings::paired_extension_rows(wiring->paired_extensions());
    else
        state_.paired_extensions.clear();
    // Marked before the refreshes start: a refresh that answered at once would otherwise have its
    // result wiped by NotLoaded.
    mark_settings_store_wanted<profile::stores::PersonStoreGlobal>(globals_);
    mark_settings_store_wanted<profile::stores::DevicesStoreGlobal>(globals_);
    mark_settings_store_wanted<profile::stores::SpacesStoreGlobal>(globals_);
    if (wiring != nullptr) {
        // Goes over pointers so that the functions are not copied; each may be empty and is then
        // passed over.
        for (const auto* refresh :
             {&wiring->refresh_person, &wiring->refresh_devices, &wiring->refresh_spaces})
            if (*refresh) (*refresh)();
    }
    redraw();
}

// Sorts each change by its name into closing, redrawing, or bringing the record in line with the
// spaces. A name that no branch lists has no effect, so a page that reads a further global needs a
// branch here.
void SettingsWindowView::on_global_changed(const QString& name) {
    if (is_settings_global<session::Session>(name)) {
        // Leaving the account locks first; the window stays to show how the rest went.
        if (!shell::vault_unlocked(globals_) && !state_.leaving) close();
    } else if (is_settings_global<updates::Updates>(name) ||
               is_settings_global<autofill::AutofillEnabled>(name) ||
               is_settings_global<backup::State>(name) || is_settings_global<space_invites::Invites>(name) ||
               is_settings_global<profile::stores::PersonStoreGlobal>(name) ||
               is_settings_global<profile::stores::DevicesStoreGlobal>(name)) {
        redraw();
    } else if (is_settings_global<profile::stores::SpacesStoreGlobal>(name)) {
        // The record is matched against the new list before the spaces view follows, so that view
        // starts from the settled choice. If the store's global is not set, just the view is told.
        if (const auto* spaces = globals_.try_get<profile::stores::SpacesStoreGlobal>())
            settings::reconcile_shown_space(state_, spaces->store, services());
        spaces_->follow_window();
    } else if (is_settings_global<settings::SpaceChanges>(name)) {
        settings::reload_on_spaces_revision(state_, services());
    } else if (is_settings_global<syncing::Syncing>(name)) {
        // Only the sign-out changes what the pages offer; other sync news leaves them be.
        if (syncing::computer_signed_out(globals_) != drawn_signed_out_) redraw();
    }
}

void SettingsWindowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    // A new language: the whole window again, its title and the kept shortcut row with it, at
    // the end of this event whatever redraw was asked for before.
    window::set_product_window_title(this, QString::fromStdString(i18n::tr("settings.title")));
    if (auto* row = qobject_cast<shell::shortcut::ShortcutSettingView*>(shortcut_row_.data())) row->refresh();
    // Calling redraw() would do nothing while one is pending, and an earlier timer may fire before
    // this event is finished. This timer calls render() without testing the flag, so it draws in
    // any case.
    redraw_pending_ = true;
    QTimer::singleShot(0, this, [this] { render(); });
}

// Gathers requests: three calls while one event is handled give one render. The delay is also
// needed because controls of the page ask for this from their own click handlers, and render()
// deletes those controls; drawing at once would destroy a button that is still sending its signal.
void SettingsWindowView::redraw() {
    if (redraw_pending_) return;
    redraw_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct render() in the meantime has cleared the flag, and then there is nothing left
        // to draw.
        if (redraw_pending_) render();
    });
}

void SettingsWindowView::follow_sign_out() {
    // Read before the call below, which may change the dialog's record, to know afterwards which
    // view has the dialog to close.
    const bool space_dialog = state_.dialog.space.has_value();
    if (settings::follow_computer_signed_out(state_) != settings::SignedOutDialog::Close) return;
    if (space_dialog)
        spaces_->close_dialog();
    else
        account_dialogs_->close();
}

// Draws the window anew from the record: sidebar marks, title, header action, page, space heading
// and finally the dialogs. The new page is built while the old one still exists, so that the focus
// can be noted and the shortcut row moved across before the old page is deleted.
void SettingsWindowView::render() {
    // Cleared at the start, so a redraw asked for while drawing is queued and not lost.
    redraw_pending_ = false;
    rendering_ = true;
    // Remembered for on_global_changed, which redraws on sync news only if this answer has changed
    // since.
    drawn_signed_out_ = syncing::computer_signed_out(globals_);
    if (drawn_signed_out_) follow_sign_out();
    for (auto* entry : sidebar_->findChildren<SettingsSidebarEntry*>()) {
        entry->setChecked(entry->section() == state_.section);
        entry->setFocusPolicy(entry->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        // The language may have changed since the last render.
        entry->setText(QString::fromStdString(settings::settings_section_name(entry->section())));
    }
    title_->setText(QString::fromStdString(settings::settings_section_name(state_.section)));
    render_header_action();
    // The control that had the focus is drawn anew: its successor takes the focus back.
    const QWidget* had = QApplication::focusWidget();
    // Widgets cannot be compared across renders, so the focused one is remembered by its object
    // name and its "key" property; the key tells apart controls that share a name. Focus outside
    // the page is left alone, since those widgets are not replaced here.
    const bool focus_in_page = had != nullptr && body_->isAncestorOf(had);
    const QString focused_id = focus_in_page ? had->objectName() : QString();
    const QVariant focused_key = focus_in_page ? had->property("key") : QVariant();
    QWidget* page = render_page();
    // The shortcut row outlives the page it was drawn on.
    if (shortcut_row_ && !page->isAncestorOf(shortcut_row_)) {
        // Parented to the window, the row escapes the deletion of the old page and is ready for
        // the next General page.
        shortcut_row_->hide();
        shortcut_row_->setParent(this);
    }
    // takeWidget hands over ownership, so the old page is deleted here. From this point had may
    // dangle, and just the copied name and key are used.
    delete body_->takeWidget();
    body_->setWidget(page);
    // The page gets its size first, so that the scroll bar has a range that can take the old
    // position.
    page->adjustSize();
    body_->verticalScrollBar()->setValue(state_.scroll_y);
    // The scroll bar limits the value to its range: a stored 400 on a page that scrolls no further
    // than 250 becomes 250. The handler on valueChanged is held off during a render, so the
    // limited value is written back here.
    state_.scroll_y = body_->verticalScrollBar()->value();
    if (!focused_id.isEmpty()) {
        for (auto* again : page->findChildren<QWidget*>(focused_id)) {
            if (again->property("key") != focused_key || again->focusPolicy() == Qt::NoFocus) continue;
            again->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    render_space_heading();
    spaces_->after_render();
    account_dialogs_->render();
    rendering_ = false;
    // A leave that failed and was then given up: nothing is open any more to stay for.
    if (state_.leaving && !state_.dialog.open && !shell::vault_unlocked(globals_)) close();
}

// Empties the slot, then asks the spaces view for a heading if Spaces is shown. A null heading,
// there or in any other section, brings the plain title back.
void SettingsWindowView::render_space_heading() {
    auto* line = heading_slot_->layout();
    // takeAt removes the layout item but leaves the widget alive, so both have to be deleted.
    while (QLayoutItem* item = line->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* heading =
        state_.section == SettingsSection::Spaces ? spaces_->render_heading(heading_slot_) : nullptr;
    if (heading != nullptr) line->addWidget(heading);
    heading_slot_->setVisible(heading != nullptr);
    title_->setVisible(heading == nullptr);
}

// Wraps the section's page in a holder, where the stretch below it keeps a short page at the top.
// The holder is returned without a parent; render() gives it to the scroll area, which then owns
// it.
QWidget* SettingsWindowView::render_page() {
    auto* holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 24);
    QWidget* page = nullptr;
    switch (state_.section) {
        case SettingsSection::About: {
            // With no updater present the page gets an empty optional and not a made-up phase.
            const auto* updates = globals_.try_get<updates::Updates>();
            AboutActions actions;
            actions.set_switch = [this](std::uint8_t number, bool value) { set_switch(number, value); };
            actions.check_now = [this] { updates::start_update_check(globals_); };
            actions.restart_now = [this] { updates::restart_to_update(globals_); };
            page = render_updates_page(state_,
                                       updates != nullptr
                                           ? std::optional(window::update_phase_version(updates->phase))
                                           : std::nullopt,
                                       actions, holder);
            break;
        }
        case SettingsSection::Devices:
            page = render_devices_page();
            break;
        case SettingsSection::Spaces:
            page = spaces_->render_page();
            break;
        case SettingsSection::General:
            page = render_general_page();
            break;
        case SettingsSection::AutoFill:
            page = render_autofill_page();
            break;
        case SettingsSection::Security:
            page = render_security_page();
            break;
        case SettingsSection::Account:
            page = render_account_page();
            break;
        default: {
            // The pages of these sections come with their own work; each has its place here.
            static constexpr std::array<const char*, settings::kSectionCount> kPageIds{
                "general-page", "autofill-page", "security-page", "account-page",
                "spaces-page",  "devices-page",  "about-page"};
            page = new QWidget(holder);
            const bool space_open = state_.section == SettingsSection::Spaces && state_.space_page;
            page->setObjectName(space_open ? "space-content" : kPageIds[std::size_t(state_.section)]);
            break;
        }
    }
    // The case taken must have set page, as it is dereferenced here. Pages built elsewhere may
    // come with another parent; under the holder they are deleted along with it at the next
    // render.
    page->setParent(holder);
    column->addWidget(page);
    column->addStretch(1);
    return holder;
}

// Keeps to one settings window: an open one is brought forward, otherwise a new one is built and
// recorded. An open window keeps the return window it was created with, and the argument is then
// ignored. The result is null while the vault is locked, so callers must check it.
SettingsWindowView* open_settings_window(globals::Globals& globals, QWidget* return_window) {
    // The window exists only while a vault is open.
    if (!shell::vault_unlocked(globals)) return nullptr;
    if (auto* open = globals.try_get<settings::OpenWindow>(); open != nullptr && open->window) {
        if (auto* view = qobject_cast<SettingsWindowView*>(open->window.data())) {
            window::forget_ordered_out(window::WindowHandle::of(view), globals);
            view->show();
            view->raise();
            view->activateWindow();
            return view;
        }
    }
    auto* view = new SettingsWindowView(globals, QPointer<QWidget>(return_window));
    const QScreen* primary = QGuiApplication::primaryScreen();
    // With no primary screen a fixed rectangle at the origin stands in, so that sizing and
    // centring still have numbers to work with.
    const QRect display = primary != nullptr ? primary->geometry() : QRect(0, 0, 955, 827);
    const auto size = settings::settings_window_size({display.width(), display.height()});
    // The minimum wins even on a display that is smaller than it.
    view->resize(std::max(size.width, settings::kSettingsWindowMinimum.width),
                 std::max(size.height, settings::kSettingsWindowMinimum.height));
    // Centres on the display, whose origin need not be 0: a display from x = 1920 that is 1600
    // wide and a view 1000 wide give 1920 + (1600 - 1000) / 2 = 2220.
    view->move(display.x() + (display.width() - view->width()) / 2,
               display.y() + (display.height() - view->height()) / 2);
    view->show();
    window::place_on_mouse_screen(view, settings::kSettingsWindowMinimum.height);
    add_settings_standalone_window(globals, view);
    // Both globals name the same window: OpenWindow is what the next call here looks for,
    // OpenSettingsView gives open_settings_page the view to select a section on.
    globals.set(settings::OpenWindow{view});
    globals.set(OpenSettingsView{view});
    QPointer<SettingsWindowView> alive(view);
    // Raised once more after the current event, so that the handling of the click or key that
    // opened the window cannot leave another one in front. The view may be closed before that,
    // which the QPointer detects.
    QTimer::singleShot(0, view, [alive] {
        if (!alive) return;
        alive->raise();
        alive->activateWindow();
    });
    return view;
}

// The window is opened before the name is looked up, so an unknown page name still brings it up,
// on whatever section it has. The view is then taken from the global; if the vault is locked and
// none is open, nothing is selected.
void open_settings_page(globals::Globals& globals, std::string_view page, QWidget* return_window) {
    (void)open_settings_window(globals, return_window);
    const auto section = settings::section_of_page(page);
    if (!section) return;
    if (const auto* open = globals.try_get<OpenSettingsView>(); open != nullptr && open->view)
        open->view->select_section(*section);
}

}  // namespace kestrava::settings_view
