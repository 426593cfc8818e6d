// The settings window's Account page: what it shows gathered from the person store, the open
// vault and the spare-key state, and its buttons wired to the account dialogs.
#include <QTimer>

#include "backup/spare_keys.hpp"
#include "profile/account_stores.hpp"
#include "session/session.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_view/account_page.hpp"
#include "settings_view/settings_window_view.hpp"
#include "shell/app_shell.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::settings_view {

namespace {

namespace dialogs = settings::dialogs;

// Only the kind is filled in; everything else in the dialog keeps the defaults of
// `settings::AccountDialog`, so each opening starts from a fresh value.
settings::AccountDialog account_dialog_of(settings::AccountDialogKind kind) {
    settings::AccountDialog dialog;
    dialog.kind = kind;
    return dialog;
}

}  // namespace

// Gathers the page's input afresh on each call and keeps none of it. The buttons' actions capture
// `this`, so the returned page must not outlive this view.
QWidget* SettingsWindowView::render_account_page() {
    AccountPageInput input;
    // Loading is the starting assumption: it stays when the person store is missing or holds
    // neither a person nor a failure.
    dialogs::StoreState store = dialogs::StoreState::Loading;
    std::optional<dialogs::StoredPerson> person;
    if (const auto* g = globals_.try_get<profile::stores::PersonStoreGlobal>()) {
        if (const auto* p = std::get_if<profile::model::Person>(&g->store.value)) {
            store = dialogs::StoreState::Loaded;
            person = dialogs::StoredPerson{p->email, p->name};
            input.photo = p->photo;
        } else if (std::holds_alternative<settings::stores::Failed>(g->store.value)) {
            store = dialogs::StoreState::Failed;
        }
    }
    const bool signed_out = syncing::computer_signed_out(globals_);
    // The vault's email is a fallback, read only when the person failed to load or the computer is
    // signed out. While the store is merely loading and the computer is signed in, it stays empty.
    std::optional<std::string> vault_email;
    if (store == dialogs::StoreState::Failed || signed_out) {
        if (const auto& session = session::current_session(globals_); session.vault) {
            vault_email = session.vault->with_slot(
                [](std::optional<vault::db::OpenVault>& v) -> std::optional<std::string> {
                    // The session can have a vault whose slot is empty; the page then gets no
                    // email instead of reading through an empty optional.
                    if (!v) return std::nullopt;
                    return v->account.email;
                });
        }
    }
    input.profile = dialogs::profile_block(store, person, vault_email, signed_out);
    if (const auto* backup = globals_.try_get<backup::State>()) {
        if (const auto key = backup::spare_key_entry(*backup, sync::kAccountKeyKind))
            input.account_key_keepers = dialogs::keepers_text(*key);
        if (const auto code = backup::spare_key_entry(*backup, sync::kRecoveryCodeKind))
            input.recovery_code_keepers = dialogs::keepers_text(*code);
        // Without a backup state this stays unset, as do both keepers texts, so the page can tell
        // an unknown status from a known one.
        input.status = dialogs::spare_key_status(*backup);
    }

    AccountPageActions actions;
    using K = settings::AccountDialogKind;
    // `kind` is captured by value because the click comes long after this call has returned.
    const auto opener = [this](K kind) {
        return [this, kind] { account_dialogs_->open(account_dialog_of(kind)); };
    };
    actions.edit_profile = opener(K::EditProfile);
    actions.change_password = opener(K::ChangePassword);
    actions.new_recovery_code = opener(K::NewRecoveryCode);
    actions.delete_account = opener(K::DeleteAccount);
    actions.sign_out = [this] { account_dialogs_->open_sign_out(); };
    actions.try_again = [this] { reload_settings_data(); };
    actions.share = [this](std::uint8_t kind) { share_spare_key(kind); };
    // The namespace is needed: inside this class the plain name finds this member, which takes no
    // arguments, and not the free function that draws the page.
    return settings_view::render_account_page(input, actions);
}

// `kind` goes straight to the lookup that the page makes with `sync::kAccountKeyKind` and
// `sync::kRecoveryCodeKind`, so it must carry those same values. The state and the entry are
// checked first: if either is missing, the app is not brought forward and no request is made.
void SettingsWindowView::share_spare_key(std::uint8_t kind) {
    auto* backup = globals_.try_get<backup::State>();
    if (backup == nullptr) return;
    const auto entry = backup::spare_key_entry(*backup, kind);
    if (!entry) return;
    shell::bring_app_forward(globals_);
    backup::request_spare_key_share(*backup, entry->item);
    // The request is stored before the notification, so whoever reacts to it finds the request in
    // place.
    globals_.notify<backup::State>();
    // A request no window took does not linger past this update.
    QTimer::singleShot(0, &globals_, [&globals = globals_] {
        // The state is looked up again because the pointer from the outer call may no longer be
        // valid when the timer fires.
        if (auto* state = globals.try_get<backup::State>())
            (void)backup::take_spare_key_share_request(*state);
    });
}

}  // namespace kestrava::settings_view
