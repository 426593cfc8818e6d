// The Account page's three sections. Every text from the service is drawn as plain text.
#include "settings_view/account_page.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "controls/look.hpp"
#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"
#include "settings_view/autofill_page.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/person_avatar.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;
using settings::dialogs::ProfileForm;
using settings::dialogs::SpareKeyStatus;

QString account_text(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

// Made without a parent; the layout or row it is put into adopts it. `run` is copied into the
// click handler, so the button does not depend on the caller's actions staying alive, and an empty
// `run` makes a click do nothing.
QWidget* account_button(const char* id, std::string_view label_key, const std::function<void()>& run,
                        std::optional<Ink> color = std::nullopt) {
    auto* button = controls::text_button(id, account_text(label_key), color);
    QObject::connect(button, &QAbstractButton::clicked, button, [run] {
        if (run) run();
    });
    return button;
}

Ink status_ink(SpareKeyStatus status) {
    switch (status) {
        case SpareKeyStatus::NoneKept:
        // Having a key without a copy is treated as seriously as having kept none; only Pending is
        // shown in a quiet ink.
        case SpareKeyStatus::AccountKeyWithoutCopy:
            return Ink::Error;
        case SpareKeyStatus::Pending:
            return Ink::SubtleForeground;
        // Leaves the switch for the return below, which also gives every path of the function a
        // value.
        case SpareKeyStatus::Protected:
            break;
    }
    return Ink::Key;
}

// Draws the row for Loaded, NotLoaded and SignedOut; your_account_row() deals with Loading and
// Failed before calling it.
QWidget* profile_row(const AccountPageInput& input, const AccountPageActions& actions) {
    const auto& p = input.profile;
    auto* row = new QWidget();
    row->setObjectName("account-profile");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRem, kRem, kRem, kRem);
    line->setSpacing(kRem);
    // Points into `input` without copying, and a null image counts as none, so the avatar then has
    // only the source of the initials to work with.
    const QImage* photo = input.photo && !input.photo->isNull() ? &*input.photo : nullptr;
    line->addWidget(person_avatar(photo, QString::fromStdString(p.initials_source), 48, 16, 24, row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    auto* title = page_text(QString::fromStdString(p.title), 16, 500, 24, look()(Ink::Foreground), row);
    title->setObjectName("profile-name");
    texts->addWidget(title);
    if (p.email_line) {
        auto* email =
            page_text(QString::fromStdString(*p.email_line), 14, 400, 20, look()(Ink::MutedForeground), row);
        email->setObjectName("profile-email");
        texts->addWidget(email);
    }
    if (p.form == ProfileForm::NotLoaded) {
        auto* note =
            page_text(account_text("settingsWindow.profileNotLoaded"), 14, 400, 20, look()(Ink::Error), row);
        note->setObjectName("profile-not-loaded");
        texts->addWidget(note);
    }
    // Two lines in place of one: the title says what happened, and the wrapped advice below it
    // says more. The form has a single value, so this never appears together with the not-loaded
    // note.
    if (p.form == ProfileForm::SignedOut) {
        auto* note = page_text(account_text("sync.revokedTitle"), 14, 400, 20, look()(Ink::Error), row);
        note->setObjectName("profile-signed-out");
        texts->addWidget(note);
        auto* advice = page_text(account_text("sync.revokedDescription"), 13, 400, 18,
                                 look()(Ink::MutedForeground), row);
        advice->setObjectName("profile-signed-out-line");
        advice->setWordWrap(true);
        texts->addWidget(advice);
    }
    line->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // Editing needs a loaded profile. NotLoaded offers another try instead, and SignedOut offers
    // neither, which leaves its row with Sign out alone.
    if (p.form == ProfileForm::Loaded) {
        buttons->addWidget(
            account_button("edit-profile", "settingsWindow.editProfile", actions.edit_profile));
    } else if (p.form != ProfileForm::SignedOut) {
        buttons->addWidget(account_button("try-again", "settingsWindow.tryAgain", actions.try_again));
    }
    // Outside the conditions on purpose: signing out needs nothing from the profile, so it is
    // offered in every form this row is drawn for.
    buttons->addWidget(account_button("sign-out", "settingsWindow.signOut", actions.sign_out));
    line->addLayout(buttons);
    return row;
}

// Chooses between a placeholder, a failure block and the real row. The first two replace the row
// entirely, so they carry no Sign out button.
QWidget* your_account_row(const AccountPageInput& input, const AccountPageActions& actions) {
    switch (input.profile.form) {
        case ProfileForm::Loading: {
            auto* loading = new QWidget();
            loading->setObjectName("account-loading");
            auto* lines = new QVBoxLayout(loading);
            lines->setContentsMargins(0, 0, 0, 0);
            for (QWidget* r : loading_skeleton(0, 1, loading)) lines->addWidget(r);
            return loading;
        }
        case ProfileForm::Failed:
            return load_failed_block("account-failed", actions.try_again);
        // Listed one by one and without a default, so a compiler that warns about unhandled enum
        // values will point here when a form is added.
        case ProfileForm::Loaded:
        case ProfileForm::NotLoaded:
        case ProfileForm::SignedOut:
            break;
    }
    return profile_row(input, actions);
}

// `kind` tells the shared callback what to share: this page passes 0 from the secret key row and 1
// from the recovery code row. Only the `share` function is copied into the button, not the whole
// set of actions.
QWidget* share_button(const char* id, std::uint8_t kind, const AccountPageActions& actions) {
    return account_button(id, "details.share", [share = actions.share, kind] {
        if (share) share(kind);
    });
}

}  // namespace

// Builds a new page on each call and keeps nothing between calls. The page belongs to `parent`;
// when that is null, the caller has to take it.
QWidget* render_account_page(const AccountPageInput& input, const AccountPageActions& actions,
                             QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("account-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRem * 3 / 2);

    column->addWidget(settings_section(account_text("settingsWindow.yourAccount"), nullptr,
                                       {your_account_row(input, actions)}, page));
    // Every way of reaching the account again, and deleting it, asks the service, which no longer
    // answers this computer: only signing out is left.
    if (input.profile.form == ProfileForm::SignedOut) {
        // The stretch takes the spare height, so the single section stays at the top as it does on
        // the full page.
        column->addStretch(1);
        return page;
    }

    // Rows appear in the order they are added. Master password and recovery code are always there,
    // and the secret key comes between them only when its keepers are known: two rows without that
    // text, three with it.
    std::vector<QWidget*> access;
    access.push_back(
        settings_row(account_text("settingsWindow.masterPassword"), {},
                     account_button("change-password", "settingsWindow.change", actions.change_password)));
    if (input.account_key_keepers) {
        access.push_back(settings_row(account_text("account.secretKey"),
                                      {settings::HintLine::Kind::Plain, *input.account_key_keepers},
                                      share_button("share-secret-key", 0, actions)));
    }
    // The recovery code row can hold two buttons, so they get a small container of their own to
    // fit the row's one place for a control.
    auto* code_controls = new QWidget();
    auto* code_line = new QHBoxLayout(code_controls);
    code_line->setContentsMargins(0, 0, 0, 0);
    code_line->setSpacing(8);
    code_line->addWidget(
        account_button("new-recovery-code", "settingsWindow.newRecoveryCode", actions.new_recovery_code));
    // Sharing is offered only when the keepers' text is present; making a new code is offered
    // either way.
    if (input.recovery_code_keepers) code_line->addWidget(share_button("share-recovery-code", 1, actions));
    // The hint names the keepers when there are any and otherwise falls back to the general
    // explanation, so this row always has a line under its title.
    access.push_back(
        settings_row(account_text("accountSettings.recoveryCode"),
                     {settings::HintLine::Kind::Plain,
                      input.recovery_code_keepers.value_or(i18n::tr("settingsWindow.recoveryCodeHint"))},
                     code_controls));
    // Stays null when no status is given, and the section is then drawn without a label beside its
    // title.
    QWidget* status = nullptr;
    if (input.status) {
        const auto shown = settings::dialogs::status_look(*input.status);
        // Icon and text come from status_look, but the ink is chosen here by status_ink(), so a
        // new status needs a look at both.
        status = status_label("backup-status", shown.icon, look()(status_ink(*input.status)),
                              account_text(shown.text_key));
    }
    column->addWidget(settings_section(account_text("settingsWindow.accountAccess"), status, access, page));

    column->addWidget(settings_section(
        account_text("settingsWindow.closing"), nullptr,
        {settings_row(
            account_text("settingsWindow.deleteAccount"),
            {settings::HintLine::Kind::Plain, i18n::tr("settingsWindow.deleteAccountHint")},
            account_button("delete-account", "settingsWindow.delete", actions.delete_account, Ink::Error))},
        page));
    column->addStretch(1);
    return page;
}

}  // namespace kestrava::settings_view
