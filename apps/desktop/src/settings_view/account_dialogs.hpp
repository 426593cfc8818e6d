// The settings window's account dialogs: their inputs (the shared secret input for passwords),
// the card drawn over the window from the record after every render, confirming, and
// `run_dialog_action`, which runs a dialog's work on the "kestrava-api" pool and completes it
// on the main thread while the window exists. Signing out and deleting the account end in the
// leave step: the session locked (its vault closed), the local copy erased, the sign-in window
// opened and the windows that were open closed. Changing the master password, saving the profile
// with its photo and making a new recovery code: account_dialog_actions.cpp. Main thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "globals/globals.hpp"
#include "settings/dialogs/account_dialogs.hpp"
#include "settings/dialogs/dialog_view.hpp"

namespace kestrava::settings_view {

class AccountDialogsView final : public QObject {
    Q_OBJECT
  public:
    // Starts the action of a confirmed dialog (through `run_dialog_action`).
    using Starter = std::function<void(settings::dialogs::DialogAction action)>;

    AccountDialogsView(globals::Globals& globals, QWidget* window, settings::SettingsWindow& state,
                       std::function<void()> redraw);
    ~AccountDialogsView() override;

    // `open_settings_dialog` for an account kind: replaces any open dialog; EditProfile starts
    // with the person's name.
    void open(settings::AccountDialog dialog);
    // The Account page's Sign out: the changes not yet synced counted under the vault's lock
    // (0 while it is locked or when the count fails).
    void open_sign_out();
    void confirm();
    void close();
    // "Add a phone": the e-mail (empty while the vault is locked) and the loaded person's name
    // collected now, the code built on a worker of the UI's background pool, the dialog opened
    // with it while the window exists; a later press replaces the dialog.
    void start_add_phone();
    // Draws the open account dialog over the window, or removes the card of a closed one.
    void render();

    // The actions of the kinds whose work lives elsewhere (the password change, the profile, a
    // new recovery code) plug in here; a kind without one does nothing on confirm.
    void set_action(settings::AccountDialogKind kind, Starter starter);
    // Choose photo in the edit-profile dialog: Qt's file dialog for one existing file, without a
    // filter; the chosen path goes to `pick_profile_photo`.
    std::function<void()> choose_photo;
    // Prepares the photo of `path` on a worker of the UI's background pool and applies it while
    // the window exists; when several run, the last to finish decides.
    void pick_profile_photo(const QString& path);

    // Marks the dialog busy and runs `work` (returning CallResult<T>) on the "kestrava-api" pool;
    // `completion` gets its result on the main thread only while the window exists.
    template <typename Work, typename Completion>
    void run_dialog_action(Work work, Completion completion) {
        settings::dialogs::begin_dialog_action(state_.dialog);
        redraw_();
        account::run_on_service_runtime(window_.data(), std::move(work), std::move(completion));
    }

    // The input widget of the open dialog's input `index`; null when there is none.
    [[nodiscard]] QWidget* input(std::size_t index) const;

  private:
    [[nodiscard]] std::shared_ptr<account::AccountState> accounts() const;
    [[nodiscard]] std::optional<settings::dialogs::DialogPerson> person() const;
    [[nodiscard]] std::optional<QImage> stored_photo() const;
    void make_inputs();
    void drop_inputs();
    void start_sign_out(settings::dialogs::DialogAction action);
    void start_delete(settings::dialogs::DialogAction action);
    void start_remove_device(settings::dialogs::DialogAction action);
    // account_dialog_actions.cpp: the password change, the profile and a new recovery code.
    void start_change_password(settings::dialogs::DialogAction action);
    void start_save_profile(settings::dialogs::DialogAction action);
    void start_new_recovery_code(settings::dialogs::DialogAction action);
    void open_photo_dialog();
    void fail(const account::CallError& error);
    void leave_account();

    globals::Globals& globals_;
    QPointer<QWidget> window_;
    settings::SettingsWindow& state_;
    std::function<void()> redraw_;
    std::map<settings::AccountDialogKind, Starter> actions_;
    std::vector<QPointer<QWidget>> inputs_;
    QPointer<QWidget> overlay_;
};

}  // namespace kestrava::settings_view
