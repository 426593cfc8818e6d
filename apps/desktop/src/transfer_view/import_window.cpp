// Each redraw rebuilds the step's widgets from the controller's record; only the password
// input survives redraws, so that typed text stays for a correction.
#include "transfer_view/import_window.hpp"

#include <malloc.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <cstdio>

#include "account/server.hpp"
#include "actions/actions.hpp"
#include "command/pool_runner.hpp"
#include "controls/dialog_field.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"
#include "icons/icon_globals.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "keymap/keymap.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"
#include "transfer/export/export_run.hpp"
#include "transfer/import_texts.hpp"
#include "transfer/open_windows.hpp"
#include "usage/track_event.hpp"
#include "window/dialog/dialog_parts.hpp"
#include "window/dialog/task_window.hpp"
#include "window/net_wm_state.hpp"
#include "window/window_frame.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::transfer_view {

namespace {

using namespace transfer;

// Draws the import steps kept by an ImportFlow and connects that flow to the application. The
// constructor fills two sets of callbacks, one for work (jobs, the vault, run counts, logs) and
// one for the window (redraw, close, password focus), and hands both to the flow. Button handlers
// call the flow; it answers through the callbacks, and redraw() builds the widgets again from
// state(). The free functions at the end open the window, or find the open one by an id kept both
// in the OpenWindows global and in a widget property.
constexpr const char* kWindowIdProperty = "kestravaImportWindowId";
constexpr QSize kImportWindowSize{480, 420};
// track_imported turns one enum into the other by number alone, so the values have to agree.
// Reordering either enum stops the build here instead of counting imports under another source.
static_assert(std::uint8_t(ImportSource::OnePassword) == std::uint8_t(usage::ImportFrom::OnePassword) &&
              std::uint8_t(ImportSource::Bitwarden) == std::uint8_t(usage::ImportFrom::Bitwarden) &&
              std::uint8_t(ImportSource::Csv) == std::uint8_t(usage::ImportFrom::Csv) &&
              std::uint8_t(ImportSource::Backup) == std::uint8_t(usage::ImportFrom::Kestrava));

using design::q;
QString t(std::string_view key) {
    return q(i18n::tr(key));
}

// Hands out the record itself, made on first use, so that callers can change its counts and window
// id in place.
OpenWindows& open_windows(globals::Globals& globals) {
    if (auto* w = globals.try_get<OpenWindows>()) return *w;
    return globals.set(OpenWindows{});
}

// Null stands for three cases alike: no session, a session without a vault, and a locked vault.
// The shared pointer keeps the vault object alive for its holder; it does not keep it unlocked.
std::shared_ptr<vault::db::SharedVault> open_vault(globals::Globals& globals) {
    const auto* s = globals.try_get<session::Session>();
    if (s == nullptr || !s->vault || !s->vault->holds_unlocked()) return nullptr;
    return s->vault;
}

// Spaces whose verified record this account holds: every opened space (its key checked against
// a trusted signer) in one of the three roles. Departed and pending memberships never reach
// the verified list.
std::vector<ImportSpace> offered_spaces(globals::Globals& globals) {
    std::vector<ImportSpace> out;
    auto vault = open_vault(globals);
    if (!vault) return out;
    (void)vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        auto circles = sync::load_visible_circles(v);
        // A failed read is not reported. The list stays empty, and the preview then draws no space
        // picker.
        if (!circles) return {};
        for (const auto& space : circles->spaces) out.push_back({space.id, space.name});
        return {};
    });
    return out;
}

// Plain text: the rows show what the file held (its kinds and names) as written.
QLabel* text_label(const QString& text, int points, int weight, controls::Ink ink, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont font("Rubik");
    font.setPointSize(points);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    label->setStyleSheet(QString("color: %1;").arg(controls::look()(ink).name(QColor::HexArgb)));
    return label;
}

void notice(QVBoxLayout* layout, const QString& text, int kind, QWidget* parent) {
    layout->addWidget(window::notice_row(kind, text, parent));
}

// The progress of the write or of the icon fetch: what is done at the left, where the items go
// at the right, and the bar under them, named for screen readers by what it follows.
void add_import_progress(QVBoxLayout* layout, QWidget* parent, const QString& left, const QString& into,
                         const QString& label, std::uint64_t done, std::uint64_t total) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(text_label(left, 11, 400, controls::Ink::Foreground, row));
    h->addStretch(1);
    auto* where = text_label(into, 11, 400, controls::Ink::MutedForeground, row);
    where->setObjectName("import-into");
    h->addWidget(where);
    layout->addWidget(row);
    auto* bar = new QProgressBar(parent);
    bar->setObjectName("import-progress");
    bar->setAccessibleName(label);
    bar->setTextVisible(false);
    // A range of 0 to 0 would turn the bar into Qt's endless busy animation, so a total of 0
    // becomes the range 0 to 1 with the value 0.
    bar->setRange(0, int(std::max<std::uint64_t>(total, 1)));
    // QProgressBar ignores a value outside its range, so the count is capped: 7 done of 5 shows as
    // 5, a full bar.
    bar->setValue(total == 0 ? 0 : int(std::min(done, total)));
    layout->addWidget(bar);
    layout->addStretch(1);
}

}  // namespace

// Works in two halves: the job runs on a pool thread and returns a closure, and the closure runs
// later on the thread of qApp. Widgets and other main-thread state belong in the closure, not in
// the job. An empty closure means there is nothing to apply.
void run_on_api_pool(Job job) {
    auto watcher = QtConcurrent::run(&settings::stores::api_pool(), [job = std::move(job)] {
        settings::stores::name_api_thread();
        auto apply = job();
        // The job's crypto leaves OpenSSL state on the pool thread; it goes with the job, as after
        // every service call.
        account::release_thread_crypto_state();
        return apply;
    });
    watcher.then(qApp, [](std::function<void()> apply) {
        if (apply) apply();
    });
}

// The order matters here: the password input and the flow come first, because the connections and
// the frame's callbacks use them, and the first redraw() comes last, once layout_ is set.
ImportWindow::ImportWindow(globals::Globals& globals, QPointer<QWidget> return_window, FileChooser chooser)
    : QWidget(nullptr),
      globals_(globals),
      return_window_(std::move(return_window)),
      chooser_(std::move(chooser)) {
    if (!chooser_) chooser_ = file_dialog_chooser();

    ImportServices services;
    services.run_job = run_on_api_pool;
    services.lend_threads = command::api_pool_runner();
    services.open_vault = [&globals] { return open_vault(globals); };
    // The run callbacks capture the globals and not the window, so a run whose window was closed
    // meanwhile is still counted down when it ends.
    services.run_started = [&globals] {
        ++open_windows(globals).import_runs;
        session::import_started(globals);
    };
    services.run_ended = [&globals] {
        auto& windows = open_windows(globals);
        // The count stops at zero, so an end without a matching start cannot push it below.
        if (windows.import_runs > 0) --windows.import_runs;
        session::import_ended(globals);
    };
    services.track_imported = [](transfer::ImportSource source, std::uint64_t items) {
        usage::track_event(usage::UsageEvent::imported(usage::ImportFrom(std::uint8_t(source)), items));
    };
    services.log_import_failure = [](const sync::SyncError& e) {
        std::fprintf(stderr, "kestrava: could not import: %s\n", e.message().c_str());
    };
    services.log_vault_read_failure = [](const std::string& m) {
        std::fprintf(stderr, "kestrava: could not read the vault before importing: %s\n", m.c_str());
    };
    services.log_delete_failure = [](const std::string& m) {
        std::fprintf(stderr, "kestrava: could not delete the export: %s\n", m.c_str());
    };
    // glibc keeps freed heap pages for later use; this call asks it to return what it can to the
    // system.
    services.give_back_memory = [] { ::malloc_trim(0); };

    // Made once as a child of the window itself. redraw() lends it to the password step and takes
    // it back before that step's widgets are deleted.
    password_ = new controls::SecretInput(this);
    password_->setObjectName("import-password");
    password_->hide();

    // The flow is held by a shared pointer and can outlive the window. Each effect therefore goes
    // through this guarded pointer, which turns null with the window, and a late call does
    // nothing.
    QPointer<ImportWindow> self(this);
    ImportWindowEffects effects;
    effects.redraw = [self] {
        if (self) self->redraw();
    };
    effects.shake = [self] {
        if (self) self->shake();
    };
    effects.close = [self] {
        if (self) self->close();
    };
    effects.focus_password = [self] {
        // Put off until the event loop runs again, so that a redraw in the same call is finished
        // first: redraw() hides the input and can give it another parent, which would lose the
        // focus. The window may close in between, hence the second check.
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self && self->password_) self->password_->setFocus();
            });
    };
    effects.clear_password = [self] {
        if (self && self->password_) self->password_->clear();
    };
    // A missing global and a global without a value both answer none, so the flow sees one single
    // "no progress" case.
    effects.icon_progress = [&globals]() -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        const auto* progress = globals.try_get<icons::IconProgress>();
        if (progress == nullptr || !progress->value) return std::nullopt;
        return std::pair<std::uint64_t, std::uint64_t>(progress->value->first, progress->value->second);
    };
    // The spaces are read once, here. A space opened while this window is up is not added to the
    // list passed in.
    flow_ = std::make_shared<ImportFlow>(std::move(services), std::move(effects), offered_spaces(globals));

    // Enter in the input takes the same path as the step's main button; the signal's flag is not
    // used.
    connect(password_, &controls::SecretInput::submitted, this,
            [this](bool) { flow_->submit_password(password_->secret().view()); });
    // The signal carries the name of the changed global. A session change closes the window only
    // if it left no unlocked vault; an icon change makes the flow look at its icons step again.
    connect(&globals, &globals::Globals::changed, this, [this](const QString& name) {
        if (name == QString::fromUtf8(session::Session::kGlobalName.data())) {
            if (!open_vault(globals_)) close();
        } else if (name == QString::fromUtf8(icons::IconProgress::kGlobalName.data())) {
            flow_->advance_icons_step();
        }
    });
    // The first callback calls into flow_, which therefore exists already. Until layout_ is
    // assigned here, redraw() returns without drawing.
    layout_ = window::task_window_frame(globals, this, kImportWindowSize,
                                        {[this] { (void)flow_->dismiss(); }, [this] { close(); }});
    redraw();
}

// Clearing the id tells open_import_window() that no window is left to bring forward. The record
// is only looked up, not created, and import_runs is left alone, since a write may still be going
// on.
ImportWindow::~ImportWindow() {
    if (auto* windows = globals_.try_get<OpenWindows>()) windows->import_window = 0;
    window::return_to_opener(globals_, return_window_);
    // Done: the preview, the run and the command window's read of the new items have freed
    // their pages by now; once this window's own are gone, they go back to the system.
    QTimer::singleShot(0, qApp, [] { ::malloc_trim(0); });
}

void ImportWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new language: the step drawn again in it.
    if (event->type() == QEvent::LanguageChange) redraw();
}

void ImportWindow::choose_file() {
    // The flow can refuse the press, and then no panel opens.
    if (!flow_->choose_pressed()) return;
    QPointer<ImportWindow> self(this);
    // The answer comes later, when the window may be gone. A cancelled panel is passed on too, as
    // an empty path, so the flow learns that the choosing is over.
    chooser_(this, [self](std::optional<std::filesystem::path> path) {
        if (self) self->flow_->file_chosen(std::move(path));
    });
}

void ImportWindow::shake() {
    window::shake_window(this);
}

// Builds the row of buttons that ends each step. An empty cancel_id leaves the cancel button out,
// as the done step does; on_main runs on each click of the main button.
void ImportWindow::add_footer(QVBoxLayout* layout, const QString& cancel_id, const QString& main_id,
                              const QString& main_label, bool main_enabled,
                              const std::function<void()>& on_main) {
    QPushButton* cancel = nullptr;
    if (!cancel_id.isEmpty()) {
        cancel = window::dialog_button(cancel_id, t("common.cancel"), 0, std::nullopt, content_);
        // What cancel does is decided at the click, not when the button was drawn. The order
        // counts: a read that can be stopped is stopped first, even on the choose step, and only
        // an idle choose step closes the window. The other steps go back to choosing.
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (state().stoppable)
                flow_->stop_reading();
            else if (std::holds_alternative<StepChoose>(state().step))
                close();
            else
                flow_->back_to_choose();
        });
    }
    auto* main = window::dialog_button(main_id, main_label, 1, std::nullopt, content_);
    main->setEnabled(main_enabled);
    window::make_default_button(main);
    connect(main, &QPushButton::clicked, this, on_main);
    // Without a cancel button the main button takes the first place and the second stays null.
    layout->addWidget(cancel ? window::dialog_footer(cancel, main, content_)
                             : window::dialog_footer(main, nullptr, content_));
}

// Replaces the whole content widget: the old one is taken out, a new one is filled by the branch
// for the current step, then shown and given the focus. Nothing kept in the old widgets carries
// over, so whatever must last belongs in the flow's state or in a member.
void ImportWindow::redraw() {
    if (layout_ == nullptr) return;
    auto* outer = layout_->column_layout();
    // The input may still sit inside the old content. It has to be moved out before that content
    // is deleted, or it would be deleted with it and password_ would dangle.
    if (password_->parentWidget() != this) password_->setParent(this);
    password_->hide();
    if (content_) {
        // Out of the window at once (a button of it may be emitting its click right now).
        outer->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        // Deletion waits for the event loop, so a button whose handler led here stays valid until
        // that handler has returned.
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    outer->addWidget(content_);
    // Meant for this drawing only. The click handlers below call state() again, because the flow
    // may have moved on by the time they run.
    const auto& s = state();

    if (const auto* choose = std::get_if<StepChoose>(&s.step)) {
        layout->addWidget(window::window_heading(t("import.title"), t("importWindow.description"), content_));
        std::vector<std::pair<QString, QString>> rows;
        for (auto [label, how] : {std::pair{"importWindow.onePassword", "importWindow.onePasswordHow"},
                                  {"importWindow.bitwarden", "importWindow.bitwardenHow"},
                                  {"importWindow.browsers", "importWindow.browsersHow"},
                                  {"importWindow.kestrava", "importWindow.kestravaHow"}})
            rows.emplace_back(q(i18n::tr(label, {{"name", "Kestrava"}})), t(how));
        layout->addWidget(window::labelled_rows(rows, content_));
        if (choose->error) notice(layout, q(*choose->error), 2, content_);
        // "Reading the file…" once there is a file to read: not while the person still chooses.
        add_footer(layout, "cancel", "choose-file", t(s.stoppable ? "import.reading" : "import.choose"),
                   !s.busy, [this] { choose_file(); });
    } else if (const auto* backup = std::get_if<StepBackupPassword>(&s.step)) {
        layout->addWidget(
            window::window_heading(t("import.backupTitle"), t("import.backupDescription"), content_));
        controls::DialogFieldState field;
        field.input = password_;
        field.label = t("import.backupPassword");
        // An error takes the place of the file name under the input, and the field is marked
        // invalid along with it.
        field.note = backup->error ? controls::DialogNote{q(*backup->error), true}
                                   : controls::DialogNote{q(import_file_name(backup->path)), false};
        field.invalid = backup->error.has_value();
        // The input was hidden at the start of the redraw, so this step has to show it again.
        password_->show();
        layout->addWidget(new controls::DialogField(field, content_));
        add_footer(layout, "cancel", "open-backup", t(s.busy ? "import.opening" : "import.openBackup"),
                   !s.busy, [this] { flow_->submit_password(password_->secret().view()); });
    } else if (const auto* step = std::get_if<StepPreview>(&s.step)) {
        const auto& p = step->preview;
        layout->addWidget(window::window_heading(t("importWindow.previewTitle"), q(p.file_name), content_));
        if (!p.items.empty()) {
            // Indexed by the number of the kind, so each kind's number must be below 7. A new kind
            // needs a larger array and an entry in the list of rows below, or its items would be
            // missing from the card.
            std::array<std::uint64_t, 7> per_kind{};
            for (const auto& item : p.items) ++per_kind[std::size_t(vault::content_kind(item.content))];
            auto* summary = window::bordered_card("import-card", content_);
            auto* rows = new QVBoxLayout(summary);
            using K = vault::ItemContentKind;
            // Every new item has its row, so that the rows add up to the count on the button.
            for (K kind :
                 {K::Login, K::SecureNote, K::CreditCard, K::Identity, K::ApiKey, K::Wifi, K::Account}) {
                // Kinds with no items get no row: three logins and one Wi-Fi entry give two rows,
                // 3 and 1, and the button counts 4.
                if (per_kind[std::size_t(kind)] == 0) continue;
                auto* row = new QWidget(summary);
                row->setObjectName("import-kind-row");
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(4, 0, 4, 0);
                h->setSpacing(12);
                controls::KindIcon icon;
                icon.item_kind = std::uint8_t(kind);
                h->addWidget(controls::kind_icon_element(icon, row));
                // The translation key is put together from the kind's name, so a renamed kind
                // needs its entry under vault.categories renamed too.
                const std::string name = "vault.categories." + std::string(vault::content_kind_name(kind));
                h->addWidget(text_label(t(name), 11, 400, controls::Ink::Foreground, row), 1);
                h->addWidget(text_label(QString::number(per_kind[std::size_t(kind)]), 11, 500,
                                        controls::Ink::Foreground, row));
                rows->addWidget(row);
            }
            // Passkeys have a line of their own and are not added to the count on the button,
            // which is the number of items.
            if (p.passkeys != 0)
                rows->addWidget(text_label(
                    q(count_text("importWindow.passkeysOne", "importWindow.passkeysMany", p.passkeys)), 11,
                    400, controls::Ink::MutedForeground, summary));
            layout->addWidget(summary);
        } else {
            // With nothing new there is no card and no space picker, and the main button below is
            // disabled. The notes that follow still tell what was found in the file.
            notice(layout, t("import.nothingNew"), 0, content_);
        }
        // One entry for each count that may need a note, with its two text keys and the kind of
        // notice. The order here is the order on screen, and counts of zero are passed over.
        const struct {
            std::uint64_t count;
            const char* one;
            const char* many;
            int kind;
        } notes[] = {{p.duplicates, "importWindow.duplicatesOne", "importWindow.duplicatesMany", 0},
                     {p.repeated, "importWindow.repeatedOne", "importWindow.repeatedMany", 0},
                     {p.archived, "importWindow.archivedOne", "importWindow.archivedMany", 0},
                     {p.skipped_rows, "importWindow.emptyOne", "importWindow.emptyMany", 0},
                     {p.attachments, "importWindow.attachmentsOne", "importWindow.attachmentsMany", 1},
                     {p.unsupported_passkeys, "importWindow.unsupportedPasskeysOne",
                      "importWindow.unsupportedPasskeysMany", 1}};
        for (const auto& n : notes)
            if (n.count != 0) notice(layout, q(count_text(n.one, n.many, n.count)), n.kind, content_);
        for (const auto& line : column_notes(p.kept_columns, p.unnamed_values))
            notice(layout, q(line), 1, content_);
        if (p.other_account_keys != 0)
            notice(layout,
                   q(count_text("importWindow.otherAccountKeysOne", "importWindow.otherAccountKeysMany",
                                p.other_account_keys)),
                   0, content_);
        // The choice of a destination appears only if there is something to import and a space
        // besides the personal one to put it in.
        if (!p.items.empty() && !s.spaces.empty()) {
            auto* picker = new QWidget(content_);
            picker->setObjectName("import-spaces");
            auto* h = new QHBoxLayout(picker);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(text_label(t("importWindow.importTo"), 11, 500, controls::Ink::Foreground, picker));
            auto* button =
                window::dialog_button("import-space", q(destination_name(s)), 0, std::nullopt, picker);
            h->addWidget(button);
            h->addStretch(1);
            connect(button, &QPushButton::clicked, this, [this, button] {
                flow_->toggle_menu();
                // The press toggles the flow's menu flag first; if that closed the menu, there is
                // nothing to build.
                if (!state().menu_open) return;
                // A child of the window and not of content_, so a redraw while the menu is up does
                // not delete it.
                auto* menu = new QMenu(this);
                menu->setObjectName("import-spaces-menu");
                menu->setAttribute(Qt::WA_DeleteOnClose);
                // Entry 0 is the personal vault and entry i is spaces[i - 1], so entry 2 is
                // spaces[1]. pick() receives the same numbering, so both lists must keep their
                // order.
                std::vector<std::string> names{i18n::tr("form.personal")};
                for (const auto& space : state().spaces) names.push_back(space.name);
                for (std::size_t i = 0; i < names.size(); ++i) {
                    auto* action = menu->addAction(q(names[i]));
                    action->setCheckable(true);
                    // No destination means the personal vault, so entry 0 is checked when the
                    // destination is empty.
                    action->setChecked(i == 0 ? !state().destination
                                              : state().destination == state().spaces[i - 1].id);
                    connect(action, &QAction::triggered, this, [this, i] { flow_->pick(i); });
                }
                connect(menu, &QMenu::aboutToHide, this, [this] {
                    // Qt can announce the hiding before the chosen action is triggered. Waiting
                    // one turn of the event loop lets pick() come first, and the flag is toggled
                    // only if it still says open, so it is not flipped back by mistake.
                    QTimer::singleShot(0, this, [this] {
                        if (state().menu_open) flow_->toggle_menu();
                    });
                });
                menu->popup(button->mapToGlobal(QPoint(0, button->height())));
            });
            layout->addWidget(picker);
        }
        add_footer(layout, "cancel", "import",
                   q(count_text("importWindow.confirmOne", "importWindow.confirmMany", p.items.size())),
                   !p.items.empty(), [this] { flow_->confirm(); });
    } else if (const auto* importing = std::get_if<StepImporting>(&s.step)) {
        layout->addWidget(window::window_heading(t("import.importing"), q(importing->file_name), content_));
        // The texts need the numbers as strings, while the bar gets the numbers themselves.
        const std::string done = std::to_string(importing->done), total = std::to_string(importing->total);
        add_import_progress(layout, content_,
                            q(i18n::tr("importWindow.progress", {{"done", done}, {"total", total}})),
                            q(i18n::tr("importWindow.into", {{"space", destination_name(s)}})),
                            t("import.importing"), importing->done, importing->total);
    } else if (const auto* icons_step = std::get_if<StepIcons>(&s.step)) {
        layout->addWidget(window::window_heading(t("import.importing"), q(icons_step->file_name), content_));
        const std::string done = std::to_string(icons_step->done), total = std::to_string(icons_step->total);
        // While the total is 0 there is no "x of y" to show, so the text says that icons are being
        // looked for and the bar stands empty.
        const QString left =
            icons_step->total == 0
                ? t("importWindow.lookingForIcons")
                : q(i18n::tr("importWindow.iconsProgress", {{"done", done}, {"total", total}}));
        add_import_progress(layout, content_, left,
                            q(i18n::tr("importWindow.into", {{"space", destination_name(s)}})),
                            t("importWindow.downloadingIcons"), icons_step->done, icons_step->total);
    } else if (const auto* done = std::get_if<StepDone>(&s.step)) {
        const std::string space = destination_name(s);
        layout->addWidget(window::window_heading(
            q(count_text("importWindow.doneOne", "importWindow.doneMany", done->count)),
            q(i18n::tr("importWindow.doneIn", {{"space", space}})), content_));
        // Without an export path there is no file to offer for deletion, and the step is only its
        // heading and the finish button.
        if (done->export_path) {
            if (done->deleted == DeleteStatus::None && !done->left_behind.empty()) {
                // The file still holds something the vault does not: shown first, deleted only
                // on a second, confirming press.
                QString lines = t("import.leftBehind");
                for (const auto& line : left_behind_lines(done->left_behind)) lines += "\n" + q(line);
                notice(layout, lines, 1, content_);
                if (done->confirming) notice(layout, t("import.deleteAnyway"), 2, content_);
                // Both presses end in the same call to delete_export(). The confirming flag in the
                // state changes the label and look of the button between them and adds the second
                // notice.
                auto* del = window::dialog_button(
                    "delete-export", t(done->confirming ? "import.deleteConfirm" : "import.delete"),
                    done->confirming ? 2 : 0, std::nullopt, content_);
                connect(del, &QPushButton::clicked, this, [this] { flow_->delete_export(); });
                layout->addWidget(del, 0, Qt::AlignLeft);
            } else if (done->deleted == DeleteStatus::None) {
                // Nothing was left behind, so the button is drawn in its final form at once, with
                // no confirming stage.
                notice(layout, t("import.deleteExport"), 2, content_);
                auto* del =
                    window::dialog_button("delete-export", t("import.delete"), 2, std::nullopt, content_);
                connect(del, &QPushButton::clicked, this, [this] { flow_->delete_export(); });
                layout->addWidget(del, 0, Qt::AlignLeft);
            } else if (done->deleted == DeleteStatus::Deleted) {
                notice(layout, t("import.deleted"), 3, content_);
            } else {
                // This branch draws no button, so after a failed deletion the step offers no
                // second try.
                notice(layout, t("import.deleteFailed"), 2, content_);
            }
        }
        add_footer(layout, QString(), "finish", t("importWindow.finish"), true, [this] { close(); });
    }
    // Qt does not show a child added to a window that is already visible, so the new content is
    // shown explicitly, before its default button takes the focus.
    content_->show();
    window::focus_default_button(this);
}

// Returns a function that opens the panel and comes back at once; the path arrives later through
// done, when the panel has finished.
FileChooser file_dialog_chooser() {
    return [](QWidget* window, std::function<void(std::optional<std::filesystem::path>)> done) {
        auto* dialog = new QFileDialog(window);
        dialog->setFileMode(QFileDialog::ExistingFile);
        // Where a browser or another manager left its export: the folder the export suggests too.
        dialog->setDirectory(QString::fromStdString(
            transfer::exporting::suggested_export_folder(QDir::homePath().toStdString()).string()));
        dialog->setLabelText(QFileDialog::Accept, q(i18n::tr("import.choose")));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The window is the context of the connection: if it is destroyed first, the connection
        // goes with it and done is not called.
        QObject::connect(dialog, &QFileDialog::finished, window, [dialog, done, window](int result) {
            // The window that asked takes the keys back, whatever way the panel went, once the panel
            // is gone.
            QTimer::singleShot(0, window, [window] {
                window->raise();
                window->activateWindow();
                window::take_x11_input_focus(window);
            });
            // Read while the dialog still exists; it deletes itself on closing. Cancelling and
            // accepting without a file both answer none.
            const auto files = dialog->selectedFiles();
            if (result != QDialog::Accepted || files.isEmpty()) return done(std::nullopt);
            done(std::filesystem::path(files.last().toStdString()));
        });
        dialog->open();
    };
}

// Keeps to one import window at a time: an open one is searched for before a new one is allowed.
ImportWindow* open_import_window(globals::Globals& globals, QWidget* return_window) {
    if (!open_vault(globals)) return nullptr;
    auto& windows = open_windows(globals);
    if (windows.import_window != 0) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The cast picks out import windows among all top-level widgets, and the id picks the
            // one on record. If none matches, the code goes on to the check for a new window.
            if (qobject_cast<ImportWindow*>(w) &&
                w->property(kWindowIdProperty).toULongLong() == windows.import_window) {
                window::bring_forward(globals, w);
                return static_cast<ImportWindow*>(w);
            }
        }
    }
    // The record also counts runs whose window has been closed, so the answer can be no although
    // no window was found.
    if (!may_open_import_window(windows, true)) return nullptr;
    // Raised before it is used, so the first window gets 1 and 0 stays free to mean that no window
    // is open.
    static std::uint64_t next_id = 0;
    auto* window = new ImportWindow(globals, QPointer<QWidget>(return_window));
    window->setProperty(kWindowIdProperty, QVariant::fromValue<qulonglong>(++next_id));
    windows.import_window = next_id;
    window::show_new_window(window, kImportWindowSize);
    return window;
}

void hand_file_to_import_window(globals::Globals& globals, const std::filesystem::path& path) {
    auto* window = open_import_window(globals, nullptr);
    // No window, for example because the vault is locked: the file is dropped without a message.
    if (window == nullptr) return;
    // A window still reading or writing keeps its work; any other takes this file.
    if (window->state().busy) return;
    // Goes straight to the flow, as if the path had come back from the file panel.
    window->flow().file_chosen(path);
}

}  // namespace kestrava::transfer_view
