// Each redraw rebuilds the widgets from the form's record; the three password inputs survive
// redraws, so that typed text stays when the format changes or a run fails.
#include "transfer_view/export_window.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "account/account_state.hpp"
#include "actions/actions.hpp"
#include "controls/checkbox.hpp"
#include "controls/dialog_field.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "opener/desktop_opener.hpp"
#include "session/session.hpp"
#include "transfer/export/export_run.hpp"
#include "transfer/open_windows.hpp"
#include "transfer_view/format_card.hpp"
#include "transfer_view/import_window.hpp"
#include "usage/track_event.hpp"
#include "window/dialog/dialog_parts.hpp"
#include "window/dialog/task_window.hpp"
#include "window/net_wm_state.hpp"
#include "window/window_frame.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::transfer_view {

namespace {

using namespace transfer::exporting;

// Dynamic property that carries a window's identifier. open_export_window writes it and later
// matches it against OpenWindows::export_window to find the open window among the top-level
// widgets.
constexpr const char* kExportWindowIdProperty = "kestravaExportWindowId";
constexpr QSize kExportWindowSize{480, 420};

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
QString tx(std::string_view key) {
    return qs(i18n::tr(key));
}

// Creates the record on first use, so callers get a reference in any case. The destructor of
// ExportWindow uses try_get instead and leaves a missing record missing.
transfer::OpenWindows& transfer_windows(globals::Globals& globals) {
    if (auto* w = globals.try_get<transfer::OpenWindows>()) return *w;
    return globals.set(transfer::OpenWindows{});
}

// Returns null in three cases: no session, a session without a vault, or a vault that is not
// unlocked. Callers need only the one null test.
std::shared_ptr<vault::db::SharedVault> unlocked_vault(globals::Globals& globals) {
    const auto* s = globals.try_get<session::Session>();
    if (s == nullptr || !s->vault || !s->vault->holds_unlocked()) return nullptr;
    return s->vault;
}

// The default chooser. It returns at once; the answer comes later through `done`, with no path
// when the dialog was cancelled or came back without a file.
void system_save_dialog(QWidget* window, const std::filesystem::path& folder, const std::string& name,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
    auto* dialog = new QFileDialog(window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QString::fromStdString(folder.string()));
    dialog->selectFile(qs(name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // `window` is the context object of the connection, so a window destroyed while its dialog is
    // open gets no answer and the captured pointer is not used after its end.
    QObject::connect(dialog, &QFileDialog::finished, window, [dialog, done, window](int result) {
        // The window that asked takes the keys back, whatever way the panel went, once the panel
        // is gone.
        QTimer::singleShot(0, window, [window] {
            window->raise();
            window->activateWindow();
            window::take_x11_input_focus(window);
        });
        const auto files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) return done(std::nullopt);
        done(std::filesystem::path(files.first().toStdString()));
    });
    // open() does not block, unlike exec(): the event loop keeps running, so the window can still
    // be closed from elsewhere, for instance by the vault being locked.
    dialog->open();
}

// The order is that of the ExportField values: backup password, confirmation, master password.
// Both callers pass the result straight into one call and do not keep it.
ExportInputs current_inputs(controls::SecretInput* const (&inputs)[3]) {
    return {inputs[0]->secret().view(), inputs[1]->secret().view(), inputs[2]->secret().view()};
}

}  // namespace

// The run's view of this window; it lives exactly as long as the window.
class ExportWindow::RunTarget final : public ExportWindowTarget {
  public:
    explicit RunTarget(ExportWindow& window) : window_(window) {}

    // Each answer of the run follows the same two steps: change the record, then redraw from it.
    // This one also shakes the window, after the redraw, so the message is already in place when
    // it moves.
    void reject_password(std::string message) override {
        export_rejected(window_.state_, std::move(message));
        window_.redraw();
        window::shake_window(&window_);
    }
    void fail() override {
        export_failed(window_.state_);
        window_.redraw();
    }
    void cancel() override {
        export_cancelled(window_.state_);
        window_.redraw();
    }
    void finish(std::filesystem::path path, ExportFormat format) override {
        export_finished(window_.state_, std::move(path), format);
        // The record is already marked as saved here, so the typed passwords are no longer needed
        // and do not stay behind in the hidden inputs.
        for (auto* input : window_.inputs_) input->clear();
        window_.redraw();
        // The result screen shows none of the inputs, so redraw has no field to give the focus
        // back to. The window takes it itself, which its StrongFocus policy permits.
        window_.setFocus();
    }
    // Only the folder and the name are suggestions, the name built from the format and the current
    // time. `answer` goes to the chooser unchanged, so the chooser must call it with no path on
    // cancel.
    void prompt_path(ExportFormat format,
                     std::function<void(std::optional<std::filesystem::path>)> answer) override {
        const auto folder = suggested_export_folder(QDir::homePath().toStdString());
        window_.options_.chooser(&window_, folder,
                                 suggested_export_name(format, std::chrono::system_clock::now()),
                                 std::move(answer));
    }

  private:
    ExportWindow& window_;
};

ExportWindow::ExportWindow(globals::Globals& globals, QPointer<QWidget> return_window,
                           ExportWindowOptions options)
    : QWidget(nullptr),
      globals_(globals),
      return_window_(std::move(return_window)),
      options_(std::move(options)) {
    setFocusPolicy(Qt::StrongFocus);
    // Empty options are filled in here once; the other methods call all three without testing
    // them.
    if (!options_.chooser) options_.chooser = system_save_dialog;
    if (!options_.run_job) options_.run_job = run_on_api_pool;
    if (!options_.show_in_folder)
        options_.show_in_folder = [](const std::filesystem::path& file) { show_file_in_folder(file); };
    target_ = std::make_shared<RunTarget>(*this);

    // The position in this array, the index in inputs_ and the ExportField value are one and the
    // same number. submit reads index 0 as the backup password and index 2 as the master password,
    // so reordering one means reordering all.
    const char* names[] = {"export-password", "export-confirm", "export-master-password"};
    for (int i = 0; i < 3; ++i) {
        auto* input = new controls::SecretInput(this);
        input->setObjectName(names[i]);
        // Hidden until draw_form places the input in a field and shows it; which ones appear
        // depends on the format.
        input->hide();
        keymap::set_key_context(input, "Input");
        const auto field = ExportField(i);
        connect(input, &controls::SecretInput::submitted, this, [this](bool) { submit(); });
        connect(input, &controls::SecretInput::text_edited, this, [this, field] { input_changed(field); });
        // Also text set by the program: Save follows what the inputs hold.
        connect(input, &controls::SecretInput::changed, this, [this] { refresh_save_button(); });
        inputs_[i] = input;
    }

    // Any change of the session global is checked, but only one that leaves no unlocked vault
    // closes the window. Changes of other globals are ignored by name.
    connect(&globals, &globals::Globals::changed, this, [this](const QString& name) {
        if (name == QString::fromUtf8(session::Session::kGlobalName.data()) && !unlocked_vault(globals_))
            close();
    });
    // The first callback closes only when export_dismiss_closes permits it for the present state;
    // the second closes in every state.
    layout_ = window::task_window_frame(globals, this, kExportWindowSize,
                                        {[this] {
                                             if (export_dismiss_closes(state_)) close();
                                         },
                                         [this] { close(); }});
    // Must come after layout_ is set, because redraw returns without drawing while it is null.
    redraw();
    // Put off to the event loop because the window is not shown yet: open_export_window shows it
    // only after the constructor has returned.
    QTimer::singleShot(0, this, [this] {
        if (!state_.saved) inputs_[0]->setFocus();
    });
}

ExportWindow::~ExportWindow() {
    // Zero means that no export window is open, so the next open_export_window builds a new one
    // instead of searching for this one.
    if (auto* windows = globals_.try_get<transfer::OpenWindows>()) windows->export_window = 0;
    window::return_to_opener(globals_, return_window_);
}

controls::SecretInput* ExportWindow::input(ExportField field) const {
    return inputs_[std::size_t(field)];
}

// The redraw has to come before the focus, since it decides which inputs are visible. CSV shows
// the master password alone, so the focus goes there; the encrypted backup starts at its own
// password.
void ExportWindow::select_format(ExportFormat format) {
    if (!select_export_format(state_, format)) return;
    redraw();
    input(format == ExportFormat::Csv ? ExportField::MasterPassword : ExportField::BackupPassword)
        ->setFocus();
}

void ExportWindow::set_acknowledged(bool value) {
    state_.csv_acknowledged = value;
    redraw();
}

// Runs on edits by the user. The widgets are rebuilt only when export_input_changed reports that
// the form must look different; otherwise just the Save button is brought up to date.
void ExportWindow::input_changed(ExportField field) {
    if (export_input_changed(state_, field)) {
        redraw();
        input(field)->setFocus();
    } else {
        refresh_save_button();
    }
}

void ExportWindow::submit() {
    auto vault = unlocked_vault(globals_);
    const auto* accounts = globals_.try_get<account::Accounts>();
    // Ready takes an unlocked vault, the accounts global and a state inside it. submit_export gets
    // this as one flag and decides together with the form's record.
    const bool ready = vault && accounts != nullptr && accounts->state;
    switch (submit_export(state_, current_inputs(inputs_), ready)) {
        case SubmitOutcome::Nothing:
            return;
        // A refusal is redrawn so that an error placed in the record appears under its field.
        case SubmitOutcome::Refused:
            redraw();
            return;
        case SubmitOutcome::Start:
            break;
    }
    ExportRequest request;
    request.master_password = vault::SecretString(inputs_[2]->secret().view());
    request.backup_password = vault::SecretString(inputs_[0]->secret().view());
    request.format = state_.format;
    // `accounts` is used without another test. This relies on submit_export answering Start only
    // when `ready` was true.
    request.accounts = accounts->state;
    request.vault = std::move(vault);
    // Drawn before the run begins, so the button carries the saving label while the record says
    // so.
    redraw();
    ExportRunServices services;
    services.run_job = options_.run_job;
    services.track_exported = [](ExportFormat format) {
        usage::track_event(usage::UsageEvent::exported(format == ExportFormat::Csv));
    };
    run_export(std::move(request), target_, std::move(services));
}

void ExportWindow::refresh_save_button() {
    // There is no Save button on the result screen or while redraw is between two contents, yet
    // the inputs can still send their change signals then.
    if (save_ == nullptr) return;
    const bool enabled = can_submit_export(state_, current_inputs(inputs_));
    save_->setEnabled(enabled);
    // Setting a new effect deletes the one set before, so repeated calls do not pile them up.
    auto* effect = new QGraphicsOpacityEffect(save_);
    effect->setOpacity(enabled ? 1.0 : 0.5);
    save_->setGraphicsEffect(effect);
}

void ExportWindow::redraw() {
    if (layout_ == nullptr) return;
    auto* outer = layout_->column_layout();
    QWidget* focused = nullptr;
    // The inputs are taken out of the old content first, as deleting it would delete its children
    // and the typed text with them. The focus is noted before setParent, which would drop it.
    for (auto* input : inputs_) {
        if (input->hasFocus()) focused = input;
        if (input->parentWidget() != this) input->setParent(this);
        input->hide();
    }
    if (content_) {
        // Out of the window at once (a button of it may be emitting its click right now).
        outer->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    // The old button goes away with the old content, so the pointer is cleared before anything can
    // reach it through refresh_save_button.
    save_ = nullptr;
    content_ = new QWidget(this);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    outer->addWidget(content_);
    if (state_.saved)
        draw_result(layout);
    else
        draw_form(layout);
    content_->show();
    // An input that the new screen does not show stays hidden and is skipped. With the focus in
    // the confirmation, for example, a change to CSV leaves nothing to restore here.
    if (focused != nullptr && focused->isVisible()) focused->setFocus();
}

void ExportWindow::draw_form(QVBoxLayout* layout) {
    layout->addWidget(window::window_heading(tx("export.title"), tx("export.description"), content_));
    auto* column = new QVBoxLayout();
    column->setSpacing(20);
    const bool csv = state_.format == ExportFormat::Csv;
    const auto card = [this](const char* id, ExportFormat format, const char* title, const char* badge,
                             const char* hint) {
        return new FormatCard(
            id, tx(title), badge ? tx(badge) : QString(), tx(hint), state_.format == format,
            [this, format] {
                // Later, out of the card's own mouse event.
                QTimer::singleShot(0, this, [this, format] { select_format(format); });
            },
            content_);
    };
    column->addWidget(card("format-encrypted", ExportFormat::EncryptedBackup, "export.encrypted",
                           "export.recommended", "export.encryptedHint"));
    column->addWidget(card("format-csv", ExportFormat::Csv, "export.csv", nullptr, "export.csvHint"));

    const auto field = [this](ExportField which, const char* label,
                              std::optional<controls::DialogNote> note) {
        controls::DialogFieldState f;
        f.input = input(which);
        f.label = tx(label);
        const bool has_error = state_.error && state_.error->field == which;
        // An error takes the place of the field's usual note. A rejected confirmation shows its
        // message where the advice to keep the password stood.
        if (has_error) note = controls::DialogNote{qs(state_.error->message), true};
        f.note = std::move(note);
        f.invalid = has_error;
        f.revealable = true;
        input(which)->show();
        return new controls::DialogField(f, content_);
    };
    if (csv) {
        column->addWidget(window::notice_row(2, tx("export.csvWarning"), content_));
        // The change waits for the event loop because set_acknowledged redraws, which takes down
        // this very check box while its callback would still be running.
        auto* box = controls::checkbox(
            "csv-acknowledge", tx("export.csvAcknowledge"), state_.csv_acknowledged, false,
            [this](bool value) { QTimer::singleShot(0, this, [this, value] { set_acknowledged(value); }); },
            content_);
        box->set_focusable(true);
        column->addWidget(box);
    } else {
        column->addWidget(field(ExportField::BackupPassword, "export.password", std::nullopt));
        column->addWidget(field(ExportField::Confirmation, "export.confirm",
                                controls::DialogNote{tx("export.keepPassword"), false}));
    }
    auto* line = new QFrame(content_);
    line->setObjectName("export-divider");
    line->setFixedHeight(1);
    line->setStyleSheet(QString("background: %1;").arg(controls::look()(controls::Ink::Border).name()));
    column->addWidget(line);
    column->addWidget(field(ExportField::MasterPassword, "export.masterPassword",
                            controls::DialogNote{tx("export.masterPasswordHint"), false}));
    layout->addLayout(column);

    save_ = window::dialog_button("save", tx(state_.saving ? "export.saving" : "export.save"), 1,
                                  std::nullopt, content_);
    connect(save_, &QPushButton::clicked, this, [this] { submit(); });
    window::make_default_button(save_);
    auto* cancel = window::dialog_button("cancel", tx("common.cancel"), 0, std::nullopt, content_);
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    layout->addWidget(window::dialog_footer(cancel, save_, content_));
    // The button is new after each redraw, so its enabled state and opacity are worked out again
    // from the inputs, which kept their text.
    refresh_save_button();
}

// Needs state_.saved to hold a value; redraw calls it only then.
void ExportWindow::draw_result(QVBoxLayout* layout) {
    const bool csv = state_.saved->format == ExportFormat::Csv;
    const std::string name = saved_file_name(*state_.saved);
    layout->addWidget(window::window_heading(
        tx(csv ? "exportWindow.savedCsv" : "exportWindow.savedBackup"),
        qs(i18n::tr(csv ? "export.savedCsv" : "export.savedBackup", {{"fileName", name}})), content_));
    layout->addWidget(window::notice_row(
        csv ? 2 : 3, tx(csv ? "export.deleteCsvReminder" : "export.keepPassword"), content_));
    auto* show =
        window::dialog_button("show-in-folder", tx("exportWindow.showInFolder"), 0, std::nullopt, content_);
    connect(show, &QPushButton::clicked, this, [this] {
        if (state_.saved) options_.show_in_folder(state_.saved->path);
    });
    auto* finish = window::dialog_button("finish", tx("exportWindow.finish"), 1, std::nullopt, content_);
    connect(finish, &QPushButton::clicked, this, [this] { close(); });
    window::make_default_button(finish);
    layout->addWidget(window::dialog_footer(show, finish, content_));
}

void open_export_window(globals::Globals& globals, QWidget* return_window) {
    if (!unlocked_vault(globals)) return;
    auto& windows = transfer_windows(globals);
    if (windows.export_window != 0) {
        // If no top-level window carries the recorded identifier, the search falls through and a
        // new window is built.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ExportWindow*>(w) &&
                w->property(kExportWindowIdProperty).toULongLong() == windows.export_window) {
                window::bring_forward(globals, w);
                return;
            }
        }
    }
    static std::uint64_t next_id = 0;
    auto* window = new ExportWindow(globals, QPointer<QWidget>(return_window));
    // The counter is raised before use, so the first window gets 1 and 0 stays free to mean none.
    window->setProperty(kExportWindowIdProperty, QVariant::fromValue<qulonglong>(++next_id));
    windows.export_window = next_id;
    window::show_new_window(window, kExportWindowSize);
}

void show_file_in_folder(const std::filesystem::path& file, const QDBusConnection& bus,
                         std::function<void(bool shown)> answered) {
    const QString uri =
        QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    auto call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{uri} << QString();
    // A file manager that is slow to start keeps no window waiting.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), qApp);
    // Both the watcher and the connection hang on the application, not on the export window, so
    // the answer is still handled after that window has closed. No reply within 3000 ms counts as
    // an error and gives false.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         if (answered) answered(!watcher->isError());
                     });
}

void show_file_in_folder(const std::filesystem::path& file) {
    // The folder is captured by value because the answer arrives after this function has returned
    // and `file` may be gone.
    show_file_in_folder(file, QDBusConnection::sessionBus(), [folder = file.parent_path()](bool shown) {
        if (shown) return;
        // No file manager answers on the bus: open the folder itself.
        static opener::DesktopOpener folder_opener;
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
        (void)folder_opener.open_url(url.toString().toStdString());
    });
}

}  // namespace kestrava::transfer_view
