// The account dialogs' actions whose work lives in the account layer: changing the master
// password, saving the profile with its photo, choosing that photo, and the new recovery code
// through the wiring's entry.
#include <QCoreApplication>
#include <QFileDialog>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include "controls/toast.hpp"
#include "keepers/keeper_invitations.hpp"
#include "profile/account_stores.hpp"
#include "profile/password_change.hpp"
#include "settings/dialogs/profile_photo.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_view/profile_photo.hpp"
#include "settings_view/settings_wiring.hpp"

namespace kestrava::settings_view {

namespace dialogs = settings::dialogs;

// Needs both the vault and the accounts; without them no action starts and the dialog's state is
// not touched.
void AccountDialogsView::start_change_password(dialogs::DialogAction action) {
    auto both = keepers::vault_and_accounts(globals_);
    if (!both) return;
    // The first function does the work and the second receives its outcome. Both passwords are
    // moved into the work and moved on from there, hence `mutable`; it can run only once, as a
    // second run would find them moved from.
    run_dialog_action(
        [both = *both, current = std::move(action.password),
         fresh = std::move(action.new_password)]() mutable -> account::CallResult<void> {
            // Only the error is passed on; the value of a successful change is dropped, because
            // the outcome carries none.
            auto changed = profile::change_master_password(*both.accounts, *both.vault, std::move(current),
                                                           std::move(fresh));
            if (!changed) return std::unexpected(changed.error());
            return {};
        },
        [this](account::CallResult<void> outcome) {
            if (!outcome) return fail(outcome.error());
            close();
        });
}

void AccountDialogsView::start_save_profile(dialogs::DialogAction action) {
    const auto state = accounts();
    if (!state) return;
    // Both stay none when no photo was chosen. The bytes go with the save, while the preview waits
    // for the outcome, where it is handed to the stores; a photo without a preview still sends its
    // bytes.
    std::optional<vault::Bytes> bytes;
    std::optional<QImage> preview;
    if (action.photo) {
        bytes = action.photo->bytes;
        if (action.photo->preview) preview = action.photo->preview->image;
    }
    run_dialog_action([state, name = std::move(action.name),
                       bytes = std::move(bytes)] { return account::save_profile(*state, name, bytes); },
                      [this, preview](account::CallResult<sync::Profile> saved) {
                          // Returns before close(), so the dialog stays open with the failure
                          // shown in it.
                          if (!saved) {
                              dialogs::show_profile_failure(state_.dialog, saved.error());
                              redraw_();
                              return;
                          }
                          // The profile is already saved here, so a missing person store only
                          // skips the update on screen and the dialog still closes.
                          auto* person = globals_.try_get<profile::stores::PersonStoreGlobal>();
                          auto* spaces = globals_.try_get<profile::stores::SpacesStoreGlobal>();
                          if (person != nullptr) {
                              // apply_saved_profile takes a spaces store in either case. This
                              // empty one fills the place when there is none and goes away with
                              // the block.
                              settings::stores::SpacesStore none;
                              profile::stores::apply_saved_profile(
                                  person->store, spaces != nullptr ? spaces->store : none, *saved, preview);
                              globals_.notify<profile::stores::PersonStoreGlobal>();
                              if (spaces != nullptr) globals_.notify<profile::stores::SpacesStoreGlobal>();
                          }
                          close();
                      });
}

void AccountDialogsView::start_new_recovery_code(dialogs::DialogAction action) {
    // The dialog enters its running state before the wiring is looked up, so each path below must
    // end in `done`, which records the outcome and redraws.
    dialogs::begin_dialog_action(state_.dialog);
    redraw_();
    // The outcome lands only while this window is there; the code is made either way.
    auto done = [self = QPointer<AccountDialogsView>(this),
                 window = window_](std::expected<void, account::CallError> outcome) {
        if (!self || !window) return;
        // A returned text means there is a toast to show: the inputs are dropped and the focus
        // goes to the window first. Without one, only the dialog's new state is drawn.
        if (auto toast = dialogs::apply_new_code_outcome(self->state_.dialog, outcome)) {
            self->drop_inputs();
            window->setFocus();
            controls::show_toast(QString::fromStdString(*toast), std::nullopt, window);
        }
        self->redraw_();
    };
    // With no entry to call, the password is cleared and `done` runs at once with an internal
    // error, so the dialog leaves its running state the same way as after a failed call.
    const auto* wiring = globals_.try_get<SettingsWindowWiring>();
    if (wiring == nullptr || !wiring->make_new_recovery_code) {
        action.password.clear();
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    wiring->make_new_recovery_code(std::move(action.password), std::move(done));
}

void AccountDialogsView::open_photo_dialog() {
    if (!window_) return;
    // open() returns at once, so the panel lives on the heap and deletes itself when closed.
    // Cancelling emits no fileSelected and leaves the chosen photo as it was.
    auto* panel = new QFileDialog(window_);
    panel->setObjectName("photo-panel");
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::fileSelected, this,
            [this](const QString& path) { pick_profile_photo(path); });
    panel->open();
}

// The file is prepared on a pool thread to keep the window responsive; the path is copied because
// the caller's reference may end before that runs. The continuation returns to the application's
// thread, where the dialog's state and widgets may be touched.
void AccountDialogsView::pick_profile_photo(const QString& path) {
    QtConcurrent::run(QThreadPool::globalInstance(), [path] { return prepare_profile_photo(path); })
        // On the application, checking the window itself (as the add-a-phone code does).
        .then(QCoreApplication::instance(), [self = QPointer<AccountDialogsView>(this), window = window_](
                                                std::optional<std::vector<std::uint8_t>> bytes) {
            if (!self || !window) return;
            // If the preparation gave no bytes, the photo stays none and is still passed on, so
            // apply_profile_photo handles that case as well.
            std::optional<settings::ChosenPhoto> photo;
            if (bytes) photo = chosen_photo_of(std::move(*bytes));
            dialogs::apply_profile_photo(self->state_.dialog, std::move(photo));
            self->redraw_();
        });
}

}  // namespace kestrava::settings_view
