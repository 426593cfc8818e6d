// The account dialogs' card, inputs and actions. The inputs outlive each draw of the card: they
// are taken out of it before it goes and put into the new one, so typing keeps its place.
#include "settings_view/account_dialogs.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include "account/signed_out.hpp"
#include "backup/spare_keys.hpp"
#include "command_view/dialog_frame.hpp"
#include "controls/dialog_field.hpp"
#include "controls/look.hpp"
#include "controls/qr_code.hpp"
#include "controls/secret_input.hpp"
#include "controls/tracked_text.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "join/local_account.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "profile/account_stores.hpp"
#include "session/session.hpp"
#include "settings/dialogs/account_page.hpp"
#include "settings/dialogs/add_phone.hpp"
#include "settings/dialogs/leaving.hpp"
#include "settings_view/dialog_veil.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/person_avatar.hpp"
#include "settings_view/profile_photo.hpp"
#include "settings_view/settings_wiring.hpp"
#include "shell/shell_state.hpp"
#include "signin_view/form_pieces.hpp"
#include "syncing/syncing.hpp"
#include "window/dialog/dialog_parts.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;
using settings::AccountDialogKind;
namespace dialogs = settings::dialogs;

QString dialog_qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Wraps `text` in the error ink under the object name `id`. An empty text is allowed: render()
// passes one for the general error line when there is no error, then hides that line.
QLabel* dialog_error_text(const std::string& text, const char* id, QWidget* parent) {
    auto* line = page_text(dialog_qs(text), 14, 400, 20, look()(Ink::Error), parent);
    line->setObjectName(id);
    line->setWordWrap(true);
    return line;
}

// The strength bar and its line under the new master password.
QWidget* meter_below(const signin::StrengthMeter& meter, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("strength-meter");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* gauge = new signin_view::StrengthGauge(row);
    gauge->set_level(meter.bar_level);
    line->addWidget(gauge, 0, Qt::AlignTop);
    // The note is optional; without one the row holds the gauge alone. Its ink follows
    // `note_is_error`, not the bar level, so a low bar can still come with a muted note.
    if (meter.note) {
        auto* note = page_text(dialog_qs(*meter.note), 12, 400, 16,
                               look()(meter.note_is_error ? Ink::Error : Ink::MutedForeground), row);
        note->setObjectName("strength-note");
        note->setWordWrap(true);
        line->addWidget(note, 1);
    }
    return row;
}

controls::QrMatrix qr_of(const settings::QrMatrix& matrix) {
    controls::QrMatrix out;
    out.n = matrix.width;
    // `dark` may hold nothing, so it is tested before it is copied; `n` is taken from the width
    // either way.
    if (matrix.dark) out.dark = *matrix.dark;
    return out;
}

}  // namespace

// The view is a child of the window and goes with it. `globals` and `state` are kept by reference,
// so both have to outlive the view.
AccountDialogsView::AccountDialogsView(globals::Globals& globals, QWidget* window,
                                       settings::SettingsWindow& state, std::function<void()> redraw)
    : QObject(window), globals_(globals), window_(window), state_(state), redraw_(std::move(redraw)) {
    // Each starter is found by its dialog kind in confirm(). AddPhone has no entry here because
    // its button closes the dialog directly; see `closes` in render().
    actions_[AccountDialogKind::SignOut] = [this](dialogs::DialogAction a) { start_sign_out(std::move(a)); };
    actions_[AccountDialogKind::DeleteAccount] = [this](dialogs::DialogAction a) {
        start_delete(std::move(a));
    };
    actions_[AccountDialogKind::RemoveDevice] = [this](dialogs::DialogAction a) {
        start_remove_device(std::move(a));
    };
    actions_[AccountDialogKind::ChangePassword] = [this](dialogs::DialogAction a) {
        start_change_password(std::move(a));
    };
    actions_[AccountDialogKind::EditProfile] = [this](dialogs::DialogAction a) {
        start_save_profile(std::move(a));
    };
    actions_[AccountDialogKind::NewRecoveryCode] = [this](dialogs::DialogAction a) {
        start_new_recovery_code(std::move(a));
    };
    // A public member that can be replaced, so the photo button tests it at the moment of the
    // click instead of binding this function when the card is drawn.
    choose_photo = [this] { open_photo_dialog(); };
}

// make_inputs() gives the inputs the window as parent, never this view, so they would not go with
// it by themselves. Their callbacks capture `this`, which is why they are dropped here.
AccountDialogsView::~AccountDialogsView() {
    drop_inputs();
}

// Null when no account state is registered. Callers copy the pointer into their worker lambdas,
// which keeps the state alive while work runs away from the main thread.
std::shared_ptr<account::AccountState> AccountDialogsView::accounts() const {
    const auto* accounts = globals_.try_get<account::Accounts>();
    return accounts != nullptr ? accounts->state : nullptr;
}

// A person is returned only when the store's variant holds one; any other state of the store gives
// nullopt, the same as having no store.
std::optional<dialogs::DialogPerson> AccountDialogsView::person() const {
    const auto* store = globals_.try_get<profile::stores::PersonStoreGlobal>();
    if (store == nullptr) return std::nullopt;
    const auto* p = std::get_if<profile::model::Person>(&store->store.value);
    if (p == nullptr) return std::nullopt;
    return dialogs::DialogPerson{p->email, p->name};
}

// A stored but null image counts as no photo, so render() hands person_avatar a null pointer and
// not a pointer to an empty picture.
std::optional<QImage> AccountDialogsView::stored_photo() const {
    const auto* store = globals_.try_get<profile::stores::PersonStoreGlobal>();
    if (store == nullptr) return std::nullopt;
    const auto* p = std::get_if<profile::model::Person>(&store->store.value);
    if (p == nullptr || !p->photo || p->photo->isNull()) return std::nullopt;
    return p->photo;
}

// Null for an index past the end and also for a widget that has already been destroyed, since the
// slots are QPointers. Callers test for null instead of comparing with the size.
QWidget* AccountDialogsView::input(std::size_t index) const {
    return index < inputs_.size() ? inputs_[index].data() : nullptr;
}

// Replaces the starter of `kind`, including one set by the constructor. Passing an empty function
// turns the kind's confirm into a no-op.
void AccountDialogsView::set_action(AccountDialogKind kind, Starter starter) {
    actions_[kind] = std::move(starter);
}

// The order matters: the record is filled first because make_inputs() reads its input list, and
// the redraw comes last because render() places the widgets made here.
void AccountDialogsView::open(settings::AccountDialog dialog) {
    const auto who = person();
    dialogs::open_account_dialog(state_, std::move(dialog), who ? who->name : std::nullopt);
    make_inputs();
    redraw_();
}

void AccountDialogsView::open_sign_out() {
    settings::AccountDialog dialog;
    dialog.kind = AccountDialogKind::SignOut;
    const auto& session = session::current_session(globals_);
    if (session.vault) {
        const auto counted =
            session.vault->with_unlocked([](vault::db::OpenVault& v) { return vault::db::count_pending(v); });
        if (counted) dialog.unsynced = *counted;
    }
    const auto state = accounts();
    // Either sign is enough: the sync status being Revoked, or the account state itself saying
    // signed out. With no account state, the sync status alone decides.
    dialog.signed_out = syncing::syncing_snapshot(globals_).status == syncing::SyncStatus::Revoked ||
                        (state != nullptr && account::is_signed_out(*state));
    open(std::move(dialog));
}

// Clears and retires all input widgets. The list is empty afterwards, so input() returns null for
// every index until make_inputs() runs again.
void AccountDialogsView::drop_inputs() {
    for (auto& input : inputs_) {
        if (!input) continue;
        // Emptied without telling anyone: the record may already be gone.
        QObject::disconnect(input.data(), nullptr, nullptr, nullptr);
        // The text is emptied now because deleteLater() keeps the widget alive until the event
        // loop gets to it, and a typed password would stay in it until then.
        if (auto* secret = qobject_cast<controls::SecretInput*>(input.data())) secret->clear();
        if (auto* line = qobject_cast<QLineEdit*>(input.data())) line->clear();
        input->hide();
        // Deletion is left to the event loop because an input's own confirm callback can lead
        // here, through confirm() and close().
        input->deleteLater();
    }
    inputs_.clear();
}

// Makes one widget per entry of the record's input list, in the same order. Slot i of `inputs_`
// therefore belongs to `state_.dialog.inputs[i]`, and render() relies on that when it looks a
// field's widget up by index.
void AccountDialogsView::make_inputs() {
    drop_inputs();
    if (!window_) return;
    for (std::size_t i = 0; i < state_.dialog.inputs.size(); ++i) {
        const auto& spec = state_.dialog.inputs[i];
        QWidget* widget = nullptr;
        // A masked input starts empty, whatever its entry's text holds; only the plain line edit
        // is given the entry's text, such as the name in the profile dialog.
        if (spec.masked) {
            auto* secret = new controls::SecretInput(window_);
            secret->set_placeholder(dialog_qs(spec.placeholder));
            widget = secret;
        } else {
            auto* line = new QLineEdit(window_);
            // Built from pointer and size, so the text needs no terminating zero. It is set before
            // the callbacks are connected, so this first value does not count as typing.
            line->setText(QString::fromUtf8(spec.text.data(), qsizetype(spec.text.size())));
            line->setPlaceholderText(dialog_qs(spec.placeholder));
            widget = line;
        }
        widget->setObjectName(QString("dialog-input-%1").arg(i));
        // Hidden until render() puts it into a field; until then it is a bare child of the window
        // and would be painted over the page.
        widget->hide();
        QPointer<QWidget> guard(widget);
        controls::connect_dialog_input(
            widget, [this] { confirm(); },
            [this, guard, i] {
                // The record can change under a widget that still exists. If a dialog with two
                // inputs gives way to one with a single input, index 1 is out of range, and the
                // callback stops before writing.
                if (!guard || i >= state_.dialog.inputs.size()) return;
                // Typed text goes straight into the record on every change, so confirming works
                // from the record and does not read the widgets.
                auto& text = state_.dialog.inputs[i].text;
                if (auto* secret = qobject_cast<controls::SecretInput*>(guard.data())) {
                    text = secret->secret();
                } else if (auto* line = qobject_cast<QLineEdit*>(guard.data())) {
                    // The UTF-8 bytes need a name of their own: the string_view below points into
                    // them and must stay valid until the SecretString is built.
                    const QByteArray typed = line->text().toUtf8();
                    text =
                        vault::SecretString(std::string_view(typed.constData(), std::size_t(typed.size())));
                }
                // Any typing takes the earlier error away, and the redraw then removes it from the
                // card.
                settings::set_dialog_error(state_.dialog, {});
                redraw_();
            });
        inputs_.push_back(widget);
    }
    // Focus starts at the first input. render() agrees: when it finds no focused input it falls
    // back to index 0.
    if (!inputs_.empty() && inputs_.front()) inputs_.front()->setFocus();
}

// Reached from the inputs' confirm callback as well as from the card's button. The button is
// disabled while loading but the callback is not, so the busy test here is what keeps a second
// confirm from starting the same action twice.
void AccountDialogsView::confirm() {
    if (!state_.dialog.account || state_.dialog.busy) return;
    const auto& session = session::current_session(globals_);
    const auto state = accounts();
    dialogs::ConfirmContext context;
    context.vault_open = session.vault != nullptr;
    // `left_service` says that the service side is already done with. leave_account() resets it
    // once the local copy has been erased.
    context.account_left = state != nullptr && state->left_service.load();
    auto result = dialogs::confirm_account_dialog(state_, context);
    switch (result.outcome) {
        case dialogs::ConfirmOutcome::Nothing:
            return;
        case dialogs::ConfirmOutcome::Closed:
            close();
            return;
        case dialogs::ConfirmOutcome::Refused:
            // The dialog stays open with its inputs; the redraw shows whatever
            // confirm_account_dialog changed in the record.
            redraw_();
            return;
        case dialogs::ConfirmOutcome::Start:
            break;
    }
    // Only Start gets this far. `result.action` is read without a test, so confirm_account_dialog
    // has to fill it for that outcome.
    const auto found = actions_.find(result.action->kind);
    if (found == actions_.end() || !found->second) return;
    found->second(std::move(*result.action));
}

void AccountDialogsView::close() {
    // A second close does nothing, so the focus is not pulled back to the window and no redraw is
    // spent on it.
    if (!state_.dialog.open) return;
    // The record is closed before the redraw, so that render() finds no dialog, removes the card
    // and stops there.
    settings::close_settings_dialog(state_.dialog);
    drop_inputs();
    if (window_) window_->setFocus();
    redraw_();
}

// The common end of an action that failed: the error goes into the record and the dialog stays
// open. The input widgets are not remade.
void AccountDialogsView::fail(const account::CallError& error) {
    dialogs::show_dialog_failure(state_.dialog, error);
    redraw_();
}

void AccountDialogsView::start_sign_out(dialogs::DialogAction action) {
    const auto state = accounts();
    // Returns before run_dialog_action, so without an account state the dialog is never marked
    // busy with nothing there to end it.
    if (!state) return;
    run_dialog_action([state, anyway = action.anyway,
                       force = action.force] { return dialogs::sign_out_this_device(*state, anyway, force); },
                      [this](account::CallResult<dialogs::SignOutOutcome> outcome) {
                          if (!outcome) return fail(outcome.error());
                          // Leave means the service side is finished and the local copy can go.
                          // Every other outcome only changes the open dialog.
                          if (outcome->kind == dialogs::SignOutOutcome::Kind::Leave) return leave_account();
                          dialogs::apply_sign_out_outcome(state_, *outcome);
                          // The outcome may have altered the record's input list, so the widgets
                          // are remade to keep slots and entries matched; the redraw then places
                          // the new ones.
                          make_inputs();
                          redraw_();
                      });
}

void AccountDialogsView::start_delete(dialogs::DialogAction action) {
    const auto state = accounts();
    if (!state) return;
    // The password is moved through the worker lambda and on into the call, so no copy stays
    // behind in this method. Moving it out of the capture is why the lambda is `mutable`.
    run_dialog_action(
        [state, password = std::move(action.password)]() mutable {
            return dialogs::remove_account(*state, std::move(password));
        },
        [this](account::CallResult<void> outcome) {
            if (!outcome) return fail(outcome.error());
            // The local copy is erased only after the service has confirmed the deletion; a
            // failure above leaves this computer's data as it was.
            leave_account();
        });
}

void AccountDialogsView::start_remove_device(dialogs::DialogAction action) {
    const auto state = accounts();
    if (!state) return;
    // Copied out on its own because both lambdas need the id: the worker to remove the device, the
    // completion to update the list.
    const vault::IdBytes device = action.device_id;
    run_dialog_action(
        [state, password = std::move(action.password), device]() mutable -> account::CallResult<void> {
            // The removal needs the result of confirming the master password, so a wrong password
            // ends here and no removal is requested.
            auto confirmed = account::confirm_master_password(*state, std::move(password));
            if (!confirmed) return std::unexpected(confirmed.error());
            return account::remove_other_device(*state, *confirmed, device);
        },
        [this, device](account::CallResult<void> outcome) {
            // With a devices store, success and failure both go to apply_device_removal, which has
            // the dialog, the list and the redraw. Only without a store does this view close or
            // fail the dialog itself.
            if (auto* devices = globals_.try_get<profile::stores::DevicesStoreGlobal>()) {
                profile::stores::apply_device_removal(state_.dialog, devices->store, device, outcome,
                                                      redraw_);
            } else if (outcome) {
                close();
            } else {
                fail(outcome.error());
            }
            // apply_device_removal can close the record without going through close(), so the
            // focus is given back to the window here.
            if (!state_.dialog.open && window_) window_->setFocus();
        });
}

void AccountDialogsView::start_add_phone() {
    std::string email;
    if (const auto& session = session::current_session(globals_); session.vault) {
        email = session.vault->with_slot(
            [](std::optional<vault::db::OpenVault>& v) { return v ? v->account.email : std::string(); });
    }
    const auto who = person();
    std::optional<std::string> name = who ? who->name : std::nullopt;
    const auto state = accounts();
    // Only values collected above are captured, so the worker touches neither the globals nor this
    // view.
    QtConcurrent::run(QThreadPool::globalInstance(),
                      [email, name, state]() -> std::optional<settings::QrMatrix> {
                          // nullopt still opens the dialog, only without a code; the continuation
                          // below does not treat it as a reason to stay silent.
                          if (!state) return std::nullopt;
                          auto code = dialogs::build_add_phone_code(email, name, *state);
                          // Pool threads live on after the task, so the crypto state tied to this
                          // thread is released here, once the code has been built.
                          account::release_thread_crypto_state();
                          return code;
                      })
        // On the application, checking the window itself: Qt asserts when a continuation's
        // context goes before its task ends.
        // `open_add_phone_dialog`:
        .then(QCoreApplication::instance(), [self = QPointer<AccountDialogsView>(this),
                                             window = window_](std::optional<settings::QrMatrix> code) {
            // The application outlives both the view and the window, so the continuation may run
            // after either has gone; each is tested before use.
            if (!self || !window) return;
            settings::AccountDialog dialog;
            dialog.kind = AccountDialogKind::AddPhone;
            dialog.code = std::move(code);
            self->open(std::move(dialog));
        });
}

// The last step of signing out and of deleting the account. Both reach it from a completed action,
// so the service side is finished before anything local is erased.
void AccountDialogsView::leave_account() {
    const auto state = accounts();
    if (!state) return;
    state_.leaving = true;
    // The windows open now, hidden ones included; the sign-in window opened later stays.
    std::vector<QPointer<QWidget>> windows;
    const auto* hidden = globals_.try_get<window::OrderedOut>();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        // Popups and tooltips come and go by themselves, and the desktop is not one of the app's
        // windows, so none of them is collected.
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
        const bool ordered_out =
            hidden != nullptr && std::find(hidden->windows.begin(), hidden->windows.end(),
                                           window::WindowHandle::of(w)) != hidden->windows.end();
        // Hidden windows count only if they are listed as ordered out; other invisible top-level
        // widgets are left alone. QPointers are stored because a window may be destroyed while the
        // erasing is still running.
        if (w->isVisible() || ordered_out) windows.emplace_back(w);
    }
    // The vault is locked and its connection closed (once a worker inside it is done) before a
    // file of it goes.
    auto& session = session::current_session(globals_);
    // A reference of its own, taken before locking, so that the vault can still be reached for
    // take() whatever lock_session does with the session's pointer.
    const std::shared_ptr<vault::db::SharedVault> held = session.vault;
    session::lock_session(globals_);
    if (held) (void)held->take();
    // Called directly and not through run_dialog_action, because the dialog was already marked
    // busy by the action that led here.
    account::run_on_service_runtime(
        window_.data(), [state] { return join::erase_local_account(*state); },
        [this, state, windows](account::CallResult<void> erased) {
            // If erasing fails, the windows stay open and the error appears in the dialog;
            // `left_service` is left as it is.
            if (!erased) return fail(erased.error());
            state->left_service = false;
            // The sign-in window opens before the others close. Qt by default quits the
            // application when its last window closes, so the reverse order could end it.
            if (const auto* wiring = globals_.try_get<SettingsWindowWiring>();
                wiring != nullptr && wiring->open_sign_in)
                wiring->open_sign_in();
            // The settings window is among them: nothing of this view is used after it closes.
            for (const auto& w : windows)
                if (w) w->close();
        });
}

// Rebuilds the whole card from the record on each call; only the input widgets carry over. It can
// be called at any time, with or without an open dialog.
void AccountDialogsView::render() {
    // Remembered before the card is taken apart, since hiding an input takes its focus away.
    // Typing in the second input gives 1 and the focus returns there at the end; with no input
    // focused it stays 0.
    std::size_t focused = 0;
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        if (inputs_[i] && inputs_[i]->hasFocus()) focused = i;
    if (overlay_) {
        for (auto& input : inputs_)
            if (input) {
                // Moved back to the window because the inputs sit inside the old card, and Qt
                // deletes children along with their parent.
                input->hide();
                input->setParent(window_);
            }
        delete overlay_.data();
    }
    if (!state_.dialog.account) {
        // Catches a dialog whose record was closed without close(), which would otherwise leave
        // its hidden inputs and their text on the window.
        if (!inputs_.empty()) drop_inputs();
        return;
    }
    if (!window_) return;
    const auto who = person();
    std::string new_code_text;
    // Only the recovery-code dialog has a text that depends on the spare keys, so they are looked
    // up for that kind alone; other kinds pass an empty string.
    if (state_.dialog.account->kind == AccountDialogKind::NewRecoveryCode) {
        const auto* spare_keys = globals_.try_get<backup::State>();
        new_code_text = dialogs::new_code_description(
            spare_keys != nullptr ? backup::spare_key_entry(*spare_keys, sync::kRecoveryCodeKind)
                                  : std::nullopt);
    }
    const auto view = dialogs::account_dialog_view(state_.dialog, who, new_code_text);
    if (!view) return;
    auto* veil = new DialogVeil(window_, "account-dialog");
    overlay_ = veil;
    auto* center = new QVBoxLayout(veil);
    center->setContentsMargins(47, 47, 47, 47);
    auto* card = new command_view::DialogCard(veil);
    card->setObjectName("account-dialog-card");
    card->setFixedWidth(400);
    center->addWidget(card, 0, Qt::AlignCenter);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kRem * 3 / 2, kRem * 3 / 2, kRem * 3 / 2, kRem * 3 / 2);
    column->setSpacing(kRem * 3 / 2);

    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    auto* title = page_text(dialog_qs(view->title), 20, 700, 28, look()(Ink::Foreground), card);
    title->setObjectName("dialog-title");
    title->setWordWrap(true);
    header->addWidget(title);
    if (view->description) {
        auto* description =
            page_text(dialog_qs(*view->description), 14, 400, 20, look()(Ink::SubtleForeground), card);
        description->setObjectName("dialog-description");
        description->setWordWrap(true);
        header->addWidget(description);
    }
    column->addLayout(header);

    if (view->photo_row) {
        auto* row = new QHBoxLayout();
        row->setSpacing(kRem);
        const QImage* photo = nullptr;
        // Declared outside the branches because `photo` may point into it and is read only at the
        // person_avatar call below.
        std::optional<QImage> stored;
        // A newly chosen photo with a preview wins over the stored one; with neither, `photo`
        // stays null and the avatar has just the source of the initials.
        if (view->photo_row->chosen_photo && state_.dialog.chosen_photo->preview) {
            photo = &state_.dialog.chosen_photo->preview->image;
        } else if ((stored = stored_photo())) {
            photo = &*stored;
        }
        auto* avatar = person_avatar(photo, dialog_qs(view->photo_row->initials_source), 64, 20, 28, card);
        avatar->setObjectName("profile-photo");
        row->addWidget(avatar);
        auto* side = new QVBoxLayout();
        side->setSpacing(8);
        auto* choose = controls::text_button(
            "choose-photo", dialog_qs(i18n::tr("settingsWindow.choosePhoto")), std::nullopt, card);
        choose->setEnabled(view->photo_row->choose_enabled);
        connect(choose, &QAbstractButton::clicked, this, [this] {
            if (choose_photo) choose_photo();
        });
        side->addWidget(choose, 0, Qt::AlignLeft);
        side->addWidget(page_text(dialog_qs(i18n::tr("settingsWindow.photoHint")), 12, 400, 16,
                                  look()(Ink::MutedForeground), card));
        row->addLayout(side, 1);
        column->addLayout(row);
    }

    if (!view->fields.empty()) {
        auto* inputs = new QVBoxLayout();
        inputs->setSpacing(kRem * 3 / 4);
        for (const auto& f : view->fields) {
            QWidget* widget = input(f.input);
            // A field whose widget is gone is skipped, and the rest of the card is still drawn.
            if (widget == nullptr) continue;
            controls::DialogFieldState field;
            field.input = widget;
            field.label = dialog_qs(f.label);
            field.revealable = f.masked;
            field.invalid = f.invalid;
            // At most one of the three is shown: an error hides the strength meter, and the meter
            // hides the hint. A refused new password thus shows its error without the bar.
            if (f.error) {
                field.below = dialog_error_text(*f.error, "field-error", card);
            } else if (f.meter) {
                field.below = meter_below(*f.meter, card);
            } else if (f.hint) {
                field.note = controls::DialogNote{dialog_qs(*f.hint), false};
            }
            auto* box = new controls::DialogField(std::move(field), card);
            box->setObjectName(QString("dialog-field-%1").arg(f.input));
            // Both make_inputs() and the start of render() leave the input hidden, so it has to be
            // shown again once it is in its field.
            widget->show();
            inputs->addWidget(box);
        }
        column->addLayout(inputs);
    }

    if (view->code && state_.dialog.account->code) {
        auto* code = new QVBoxLayout();
        code->setSpacing(kRem);
        auto* qr = controls::qr_code_view(qr_of(*state_.dialog.account->code), card);
        qr->setObjectName("add-phone-code");
        // The side is the same however many modules the code has, so a longer code gets smaller
        // modules and not a larger card.
        qr->setFixedSize(controls::kQrSide, controls::kQrSide);
        code->addWidget(qr, 0, Qt::AlignHCenter);
        if (view->note) {
            auto* note = page_text(dialog_qs(*view->note), 12, 400, 16, look()(Ink::MutedForeground), card);
            note->setObjectName("add-phone-note");
            note->setWordWrap(true);
            code->addWidget(note);
        }
        column->addLayout(code);
    }
    if (view->code_failed) column->addWidget(dialog_error_text(*view->code_failed, "add-phone-failed", card));
    if (view->error_line_slot) {
        auto* line = dialog_error_text(view->error_line.value_or(std::string()), "dialog-error", card);
        // Set explicitly either way: a child hidden on purpose stays hidden when veil->show()
        // brings up the card.
        line->setVisible(view->error_line.has_value());
        column->addWidget(line);
    }

    // Made here but placed further down, since the footer takes both buttons together.
    QPushButton* cancel = nullptr;
    if (view->cancel) {
        cancel = window::dialog_button(dialog_qs(view->cancel->id), dialog_qs(view->cancel->label), 0,
                                       std::nullopt, card);
        cancel->setEnabled(view->cancel->enabled);
        connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    }
    if (view->backup) {
        // The export window opens over this one; the dialog stays for the sign-out after it.
        auto* backup = window::dialog_button(dialog_qs(view->backup->id), dialog_qs(view->backup->label),
                                             int(view->backup->style), std::nullopt, card);
        backup->setEnabled(view->backup->enabled);
        connect(backup, &QPushButton::clicked, this, [this] {
            if (const auto& hooks = shell::shell_hooks(globals_); hooks.open_export_window)
                hooks.open_export_window(window_.data());
        });
        column->addWidget(backup);
    }
    const auto& c = view->confirm;
    std::optional<std::string_view> icon;
    if (c.icon) icon = *c.icon;
    auto* action = window::dialog_button(dialog_qs(c.id), dialog_qs(c.label), int(c.style), icon, card);
    // Loading overrides `enabled`, so the button cannot be pressed while the action runs, even if
    // the view still reports it as enabled.
    action->setEnabled(c.enabled && !c.loading);
    // Taken by value when the card is drawn, so a click does what this card's button offered even
    // if the record has changed since.
    const bool closes = state_.dialog.account->kind == AccountDialogKind::AddPhone;
    connect(action, &QPushButton::clicked, this, [this, closes] {
        if (closes) {
            close();
        } else {
            confirm();
        }
    });
    // Without a cancel button the action moves into the first place and the second is null, so the
    // footer is never given a null first button.
    column->addWidget(window::dialog_footer(cancel != nullptr ? cancel : action,
                                            cancel != nullptr ? action : nullptr, card));
    veil->show();
    // Puts the veil above the window's other children, as the card has to cover the page beneath
    // it.
    veil->raise();
    // Comes after show(), because a hidden widget cannot take the focus. A dialog without inputs
    // gives null here, and the focus is left alone.
    if (QWidget* widget = input(focused)) widget->setFocus();
}

}  // namespace kestrava::settings_view
