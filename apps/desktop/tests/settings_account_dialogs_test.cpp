// The Account page and the account dialogs without widgets: the keepers texts, the spare-key
// status, the profile block's forms, the confirm checks of every kind, where a failure lands,
// and what each dialog draws (titles, busy labels, the sign-out forms, error placement).
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "settings/dialogs/account_dialogs.hpp"
#include "settings/dialogs/account_page.hpp"
#include "settings/dialogs/dialog_view.hpp"
#include "settings/dialogs/leaving.hpp"

namespace kestrava::settings::dialogs {
namespace {

using account::CallError;
using Kind = AccountDialogKind;

// Fills every byte with `b`, so different numbers give different ids and equal numbers give the
// same one.
vault::ItemId item_of(std::uint8_t b) {
    vault::ItemId id;
    id.bytes.fill(b);
    return id;
}

// Without a name the keeper is known by e-mail address alone, and the texts then show the address
// in place of the name.
sync::Keeper keeper(std::string email, std::optional<std::string> name = std::nullopt) {
    return sync::Keeper{std::move(email), std::move(name), {}};
}

// Sets only the item and the address; the other members keep their defaults. The item is stored as
// raw bytes here, not as an `ItemId`.
sync::CheckedInvitation invitation(const vault::ItemId& item, std::string email) {
    sync::CheckedInvitation i;
    i.item = item.bytes;
    i.email = std::move(email);
    return i;
}

// Each test drives one `SettingsWindow` value through the dialog functions and reads the result
// from its state or from the view computed from it. No widget or service takes part.
class AccountDialogsTest : public ::testing::Test {
  protected:
    // The expected texts below are written in English, so the locale is fixed before each test.
    void SetUp() override { i18n::set_current_locale("en"); }

    // Opens `kind` and types `texts` into its inputs in order.
    void open(Kind kind, std::vector<std::string> texts = {}, AccountDialog dialog = {}) {
        // The texts go in after the opening, because opening makes the inputs of the kind anew.
        // Texts beyond the number of inputs are dropped, so a sign-out opened with one text still
        // has none. A profile dialog opened this way starts without a stored name.
        dialog.kind = kind;
        open_account_dialog(window, dialog, std::nullopt);
        for (std::size_t i = 0; i < texts.size() && i < window.dialog.inputs.size(); ++i)
            window.dialog.inputs[i].text = vault::SecretString(texts[i]);
    }
    // Computes the view afresh from the present state, so a test calls it again after each change.
    // If no dialog is open the expectation fails and an empty view is returned, which avoids
    // reading an empty optional.
    AccountDialogView view(std::optional<DialogPerson> person = std::nullopt) {
        auto v = account_dialog_view(window.dialog, person);
        EXPECT_TRUE(v.has_value());
        return v.value_or(AccountDialogView{});
    }

    // Stays the same object through a test: a second `open` replaces the dialog in it, and the
    // tests read the fields after each step.
    SettingsWindow window;
};

// Keepers are named only when all the people with access are known. Three with access and one
// known gives "With 3 people."; three with all known gives the first name and 3 - 1 = 2 more.
TEST_F(AccountDialogsTest, KeepersTextNamesWhoHoldsTheSpareKey) {
    struct Case {
        const char* name;
        // How many other people hold the item. This number decides the text: at 0 even a listed
        // keeper is left out, and "Nobody keeps it yet." is shown.
        std::uint32_t others;
        std::vector<sync::Keeper> keepers;
        // Addresses of waiting invitations. They matter when nobody holds the item yet, and the
        // text then names the first of them only.
        std::vector<std::string> invited;
        const char* text;
    };
    const Case cases[] = {
        {"all known by name", 1, {keeper("bea@example.com", "Bea Souza")}, {}, "With Bea Souza."},
        {"two, one without a name",
         2,
         {keeper("bea@example.com", "Bea"), keeper("caio@example.com")},
         {},
         "With Bea and caio@example.com."},
        {"three known",
         3,
         {keeper("a@x.com", "Ana"), keeper("b@x.com", "Bia"), keeper("c@x.com", "Cid")},
         {},
         "With Ana and 2 more."},
        {"one not known yet", 1, {}, {}, "With 1 person."},
        {"more than the known", 3, {keeper("bea@example.com", "Bea")}, {}, "With 3 people."},
        {"an invitation waits",
         0,
         {},
         {"dora@example.com", "eva@example.com"},
         "Waiting for dora@example.com."},
        {"nobody", 0, {}, {}, "Nobody keeps it yet."},
        {"known keepers but nobody with access",
         0,
         {keeper("bea@example.com", "Bea")},
         {},
         "Nobody keeps it yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync::SpareKeyEntry entry;
        entry.item = item_of(1);
        entry.other_holders = c.others;
        entry.keepers = c.keepers;
        for (const auto& e : c.invited) entry.invitations.push_back(invitation(entry.item, e));
        EXPECT_EQ(keepers_text(entry), c.text);
    }
}

// The recovery code is looked at first and the account key second. A missing status means that it
// cannot be told yet, which is different from knowing that nobody keeps the code.
TEST_F(AccountDialogsTest, SpareKeyStatusFollowsTheKeysAndWhetherKeepersAreKnown) {
    const auto code = item_of(1), key = item_of(2), other = item_of(3);
    // Takes the kind before the count, the other way round from the members of `SpareKey`. In
    // these cases kind 1 is the recovery code and kind 0 the account key; a count of 1 means
    // nobody else holds it.
    const auto spare = [](vault::ItemId item, std::uint8_t kind, std::uint32_t count, bool mine = true) {
        return sync::SpareKey{item, count, kind, mine};
    };
    struct Case {
        const char* name;
        std::vector<sync::SpareKey> keys;
        // Whether the backup data has arrived. Without it a lack of keepers may only mean that the
        // first sync is still to come, so the status stays empty instead of warning.
        bool known;
        std::vector<vault::ItemId> invited;
        std::optional<SpareKeyStatus> status;
    };
    // A count of 2 or more is proof enough, so a kept code and key are `Protected` even before the
    // first sync. A count of 1 needs either the known flag, which turns it into a warning, or an
    // invitation for that same item, which makes it `Pending`.
    const Case cases[] = {
        {"no recovery code, before the first sync", {}, false, {}, std::nullopt},
        {"no recovery code, keepers known", {}, true, {}, SpareKeyStatus::NoneKept},
        {"someone else's code does not count",
         {spare(other, 1, 2, false)},
         true,
         {},
         SpareKeyStatus::NoneKept},
        {"both kept, before the first sync",
         {spare(code, 1, 2), spare(key, 0, 3)},
         false,
         {},
         SpareKeyStatus::Protected},
        {"code kept, no account-key item", {spare(code, 1, 2)}, false, {}, SpareKeyStatus::Protected},
        {"code kept, key nobody's, before the first sync",
         {spare(code, 1, 2), spare(key, 0, 1)},
         false,
         {},
         std::nullopt},
        {"code kept, key nobody's, known",
         {spare(code, 1, 2), spare(key, 0, 1)},
         true,
         {},
         SpareKeyStatus::AccountKeyWithoutCopy},
        {"code nobody's, known", {spare(code, 1, 1), spare(key, 0, 2)}, true, {}, SpareKeyStatus::NoneKept},
        {"code nobody's, invitation waiting for it",
         {spare(code, 1, 1)},
         false,
         {code},
         SpareKeyStatus::Pending},
        {"key nobody's, invitation waiting for the key",
         {spare(code, 1, 2), spare(key, 0, 1)},
         true,
         {key},
         SpareKeyStatus::Pending},
        {"an invitation for the kept code leaves the key's state",
         {spare(code, 1, 2), spare(key, 0, 1)},
         true,
         {code},
         SpareKeyStatus::AccountKeyWithoutCopy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backup::State state;
        state.spare_keys = c.keys;
        state.backup_known = c.known;
        // The backup is filled only when a case has invitations, independently of the known flag.
        // One case has an invitation with the flag off and still expects `Pending`.
        if (!c.invited.empty()) {
            state.backup = sync::Backup{};
            for (const auto& item : c.invited)
                state.backup->invitations.push_back(invitation(item, "bea@example.com"));
        }
        EXPECT_EQ(spare_key_status(state), c.status);
    }
    // When only the account key lacks a keeper, the look has a text of its own for the key.
    EXPECT_EQ(status_look(SpareKeyStatus::AccountKeyWithoutCopy).text_key, "backup.statusNoneForKey");
    EXPECT_EQ(status_look(SpareKeyStatus::Pending).icon, "icons/clock.svg");
}

// The block depends on the store's state, the person, the vault's address and the signed-out flag.
// The flag wins over the store's state: loading, loaded and failed all give the `SignedOut` form.
TEST_F(AccountDialogsTest, ProfileBlockForms) {
    const StoredPerson ana{"ana@example.com", "Ana Souza"};
    const StoredPerson nameless{"ana@example.com", std::nullopt};
    struct Case {
        const char* name;
        StoreState store;
        std::optional<StoredPerson> person;
        // No value stands for a locked vault. After a failed load this address is the only thing
        // left to show, so without it the form is `Failed` with an empty title.
        std::optional<std::string> vault_email;
        ProfileForm form;
        std::string title;
        // Filled only when the title is a name. If the address already serves as the title, it is
        // not shown a second time.
        std::optional<std::string> email_line;
        // Defaults to false, so the cases of a signed-in computer leave it out.
        bool signed_out = false;
    };
    const Case cases[] = {
        {"loading", StoreState::Loading, std::nullopt, "ana@example.com", ProfileForm::Loading, "",
         std::nullopt},
        {"loaded with a name", StoreState::Loaded, ana, std::nullopt, ProfileForm::Loaded, "Ana Souza",
         "ana@example.com"},
        {"loaded without a name", StoreState::Loaded, nameless, std::nullopt, ProfileForm::Loaded,
         "ana@example.com", std::nullopt},
        {"failed, the vault open", StoreState::Failed, std::nullopt, "vault@example.com",
         ProfileForm::NotLoaded, "vault@example.com", std::nullopt},
        {"failed, the vault locked", StoreState::Failed, std::nullopt, std::nullopt, ProfileForm::Failed, "",
         std::nullopt},
        // A computer the service signed out: never "Couldn't load your profile.", whoever is known.
        {"signed out, the profile loaded before", StoreState::Loaded, ana, "vault@example.com",
         ProfileForm::SignedOut, "Ana Souza", "ana@example.com", true},
        {"signed out, the profile refused", StoreState::Failed, std::nullopt, "vault@example.com",
         ProfileForm::SignedOut, "vault@example.com", std::nullopt, true},
        {"signed out, still loading", StoreState::Loading, std::nullopt, "vault@example.com",
         ProfileForm::SignedOut, "vault@example.com", std::nullopt, true},
        {"signed out, the vault locked", StoreState::Failed, std::nullopt, std::nullopt,
         ProfileForm::SignedOut, "", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = profile_block(c.store, c.person, c.vault_email, c.signed_out);
        EXPECT_EQ(block.form, c.form);
        EXPECT_EQ(block.title, c.title);
        EXPECT_EQ(block.email_line, c.email_line);
    }
}

TEST_F(AccountDialogsTest, OpeningMakesTheKindsInputs) {
    // Leaves an open menu, a busy flag and a chosen photo behind on purpose: opening a dialog must
    // clear all three, or the new dialog would start with the state of the one before.
    window.open_menu = OpenMenu{10, vault::IdBytes{}};
    window.dialog.busy = true;
    window.dialog.chosen_photo = ChosenPhoto{};
    AccountDialog edit;
    edit.kind = Kind::EditProfile;
    // The last argument is the stored name, which the profile dialog puts into its single input
    // for editing.
    open_account_dialog(window, edit, std::string("Ana"));
    EXPECT_FALSE(window.open_menu);
    EXPECT_FALSE(window.dialog.busy);
    EXPECT_FALSE(window.dialog.chosen_photo);
    ASSERT_EQ(window.dialog.inputs.size(), 1u);
    EXPECT_FALSE(window.dialog.inputs[0].masked);
    EXPECT_EQ(window.dialog.inputs[0].text, "Ana");

    open(Kind::ChangePassword);
    ASSERT_EQ(window.dialog.inputs.size(), 3u);
    // All three are passwords, so each is masked, unlike the name in the profile dialog.
    for (const auto& input : window.dialog.inputs) EXPECT_TRUE(input.masked);
    EXPECT_EQ(window.dialog.inputs[1].placeholder, "At least 10 characters");
    // These kinds ask for the master password alone, as their single masked input.
    for (const Kind k : {Kind::DeleteAccount, Kind::RemoveDevice, Kind::NewRecoveryCode}) {
        open(k);
        ASSERT_EQ(window.dialog.inputs.size(), 1u);
        EXPECT_TRUE(window.dialog.inputs[0].masked);
    }
    // Nothing is typed in these two, so code that reads the first input must expect an empty list.
    for (const Kind k : {Kind::AddPhone, Kind::SignOut}) {
        open(k);
        EXPECT_TRUE(window.dialog.inputs.empty());
    }
}

// Confirming has four outcomes: refused with an error, nothing at all, closed, or started. Each
// case also checks that the error, the action and the open dialog agree with the outcome.
TEST_F(AccountDialogsTest, ConfirmChecksBeforeAnythingIsSent) {
    const std::string strong = "correct horse battery staple 9";
    // Taken from the same function the dialog uses, so the test follows the wording instead of
    // repeating it.
    const std::string weak_text = account::describe_error(CallError::weak_password());
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::string> texts;
        bool vault_open;
        ConfirmOutcome outcome;
        DialogError error;
    };
    // The strength of the new password is checked before the repeat. "abcdefgh1" has 9 characters
    // and is refused on input 1, although the repeat "x" differs too. A strong password with an
    // added "!" in the repeat gets as far as the comparison and is refused on input 2.
    const Case cases[] = {
        {"9 characters are weak before the repeat is compared",
         Kind::ChangePassword,
         {"old", "abcdefgh1", "x"},
         true,
         ConfirmOutcome::Refused,
         DialogError::on_input(1, weak_text)},
        {"an empty new password is weak",
         Kind::ChangePassword,
         {"old", "", ""},
         true,
         ConfirmOutcome::Refused,
         DialogError::on_input(1, weak_text)},
        {"a different repeat",
         Kind::ChangePassword,
         {"old", strong, strong + "!"},
         true,
         ConfirmOutcome::Refused,
         DialogError::on_input(2, "The passwords don't match.")},
        {"a strong new password",
         Kind::ChangePassword,
         {"old", strong, strong},
         true,
         ConfirmOutcome::Start,
         {}},
        {"locked vault: change",
         Kind::ChangePassword,
         {"old", strong, strong},
         false,
         ConfirmOutcome::Nothing,
         {}},
        {"locked vault: delete", Kind::DeleteAccount, {"pw"}, false, ConfirmOutcome::Nothing, {}},
        {"locked vault: remove a device", Kind::RemoveDevice, {"pw"}, false, ConfirmOutcome::Nothing, {}},
        {"an empty password goes to the action", Kind::DeleteAccount, {""}, true, ConfirmOutcome::Start, {}},
        {"signing out needs no vault", Kind::SignOut, {}, false, ConfirmOutcome::Start, {}},
        {"the profile needs no vault", Kind::EditProfile, {"Ana"}, false, ConfirmOutcome::Start, {}},
        {"a new code", Kind::NewRecoveryCode, {"pw"}, false, ConfirmOutcome::Start, {}},
        {"add a phone only closes", Kind::AddPhone, {}, true, ConfirmOutcome::Closed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.kind, c.texts);
        // The first flag says whether the vault is open. The second says whether the service has
        // already deleted the account, which is not so in any of these cases.
        const auto result = confirm_account_dialog(window, {c.vault_open, false});
        EXPECT_EQ(result.outcome, c.outcome);
        // An action is handed back exactly when the outcome is `Start`; callers can rely on the
        // one to know the other.
        EXPECT_EQ(result.action.has_value(), c.outcome == ConfirmOutcome::Start);
        EXPECT_EQ(dialog_error(window.dialog), c.error);
        // Confirming does not mark the dialog busy, even when it returns an action. That is the
        // separate step `begin_dialog_action`, which the caller takes as it starts the work.
        EXPECT_FALSE(window.dialog.busy);
        if (c.outcome == ConfirmOutcome::Closed) {
            EXPECT_FALSE(window.dialog.open);
        } else {
            EXPECT_TRUE(window.dialog.account);
        }
    }
}

// Checks the contents of the action and not only that there is one, since the caller gets its
// passwords, name, device and sign-out flags from there.
TEST_F(AccountDialogsTest, ConfirmHandsOverWhatTheActionNeeds) {
    open(Kind::ChangePassword,
         {"old one", "correct horse battery staple 9", "correct horse battery staple 9"});
    auto change = confirm_account_dialog(window, {true, false});
    ASSERT_TRUE(change.action);
    EXPECT_EQ(change.action->password, "old one");
    EXPECT_EQ(change.action->new_password, "correct horse battery staple 9");

    // A name of blanks counts as no name. The second text holds U+3000, a space outside ASCII, and
    // a tab, so trimming plain spaces alone would not pass.
    for (const char* typed : {"   ", " \u3000\t"}) {
        open(Kind::EditProfile, {typed});
        auto profile = confirm_account_dialog(window, {false, false});
        ASSERT_TRUE(profile.action);
        EXPECT_EQ(profile.action->name, std::nullopt) << typed;
    }
    // Blanks go from both ends, the line break included, while the space inside the name stays.
    open(Kind::EditProfile, {"  Ana Souza \n"});
    EXPECT_EQ(confirm_account_dialog(window, {false, false}).action->name, "Ana Souza");

    AccountDialog device;
    // The device is set in the dialog's data before opening, and the action must carry the same
    // id, since that is what says which device to remove.
    device.device_id.fill(7);
    device.device_name = "Bea's phone";
    open(Kind::RemoveDevice, {"pw"}, device);
    auto removal = confirm_account_dialog(window, {true, false});
    ASSERT_TRUE(removal.action);
    EXPECT_EQ(removal.action->device_id, device.device_id);
    EXPECT_EQ(removal.action->password, "pw");

    struct SignOut {
        std::uint64_t unsynced;
        bool still_registered;
        bool anyway;
        bool force;
    };
    // `force` follows `still_registered` alone, while `anyway` is true if there are unsynced
    // changes or the computer is still registered. So 2 unsynced changes on their own give
    // `anyway` without `force`, and a registered computer with 0 changes gives both.
    for (const auto& s : {SignOut{0, false, false, false}, SignOut{2, false, true, false},
                          SignOut{0, true, true, true}, SignOut{3, true, true, true}}) {
        AccountDialog sign_out;
        sign_out.unsynced = s.unsynced;
        sign_out.still_registered = s.still_registered;
        open(Kind::SignOut, {}, sign_out);
        auto started = confirm_account_dialog(window, {false, false});
        ASSERT_TRUE(started.action);
        EXPECT_EQ(started.action->anyway, s.anyway);
        EXPECT_EQ(started.action->force, s.force);
        // The count the person saw goes along with the action unchanged.
        EXPECT_EQ(started.action->unsynced, s.unsynced);
    }

    // Once the service deleted the account, deleting goes on without the vault (it only erases).
    open(Kind::DeleteAccount, {"pw"});
    EXPECT_EQ(confirm_account_dialog(window, {false, true}).outcome, ConfirmOutcome::Start);
}

// Guards against a second press while the first action runs, which would send the deletion twice.
TEST_F(AccountDialogsTest, ConfirmingTwiceStartsOneAction) {
    open(Kind::DeleteAccount, {"pw"});
    auto first = confirm_account_dialog(window, {true, false});
    ASSERT_EQ(first.outcome, ConfirmOutcome::Start);
    // Marks the dialog busy. From here on confirming and dismissing both do nothing, and the
    // dialog stays until the action reports its outcome.
    begin_dialog_action(window.dialog);
    EXPECT_EQ(confirm_account_dialog(window, {true, false}).outcome, ConfirmOutcome::Nothing);
    EXPECT_EQ(dismiss(window, {}), DismissOutcome::Nothing);
    EXPECT_TRUE(window.dialog.account);
}

// An error about a password goes under the input it concerns: a wrong one at 0, a weak new one at
// 1. Other errors, and any error in a dialog without inputs, belong to the dialog as a whole.
TEST_F(AccountDialogsTest, AFailureLandsUnderItsInputOrOnTheDialog) {
    const auto offline = CallError::offline();
    const std::string wrong = account::describe_error(CallError::wrong_password());
    const std::string off = account::describe_error(offline);
    struct Case {
        const char* name;
        Kind kind;
        CallError error;
        DialogError shown;
    };
    const Case cases[] = {
        {"wrong password in delete", Kind::DeleteAccount, CallError::wrong_password(),
         DialogError::on_input(0, wrong)},
        {"wrong password in remove", Kind::RemoveDevice, CallError::wrong_password(),
         DialogError::on_input(0, wrong)},
        {"wrong current password", Kind::ChangePassword, CallError::wrong_password(),
         DialogError::on_input(0, wrong)},
        {"weak new password", Kind::ChangePassword, CallError::weak_password(),
         DialogError::on_input(1, account::describe_error(CallError::weak_password()))},
        {"offline in delete", Kind::DeleteAccount, offline, DialogError::general(off)},
        {"sign out has no password input", Kind::SignOut, CallError::wrong_password(),
         DialogError::general(wrong)},
        {"a service code", Kind::RemoveDevice, CallError::of_code("rate_limited"),
         DialogError::general("Too many attempts. Wait a few minutes and try again.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.kind, {"typed"});
        // The dialog is made busy first, so that the check below shows that the failure ended the
        // busy state and the person can try again.
        begin_dialog_action(window.dialog);
        show_dialog_failure(window.dialog, c.error);
        EXPECT_FALSE(window.dialog.busy);
        EXPECT_EQ(dialog_error(window.dialog), c.shown);
        // A failure keeps what was typed. The sign-out has no inputs, so there the text given to
        // `open` went nowhere and the result is empty.
        EXPECT_EQ(
            window.dialog.inputs.empty() ? std::string() : std::string(window.dialog.inputs[0].text.view()),
            c.kind == Kind::SignOut ? "" : "typed");
    }
}

// The two kinds report differently: the profile has a function for failures only, while the new
// code has one for both outcomes, which returns the toast text on success.
TEST_F(AccountDialogsTest, TheProfileAndNewCodeCompletionsPlaceTheirOutcome) {
    struct Case {
        const char* name;
        Kind kind;
        // No value means that the action succeeded; only the new code has such a case here.
        std::optional<CallError> error;
        DialogError shown;
        std::optional<std::string> toast;
    };
    const Case cases[] = {
        {"refused photo", Kind::EditProfile, CallError::of_code("invalid_image"),
         DialogError::general("Use a PNG, JPEG or WebP image."), std::nullopt},
        {"profile offline", Kind::EditProfile, CallError::offline(),
         DialogError::general(account::describe_error(CallError::offline())), std::nullopt},
        {"profile refused otherwise", Kind::EditProfile, CallError::of_code("forbidden"),
         DialogError::general("The server refused the request. Try again."), std::nullopt},
        {"new code: wrong password", Kind::NewRecoveryCode, CallError::wrong_password(),
         DialogError::on_input(0, "Wrong master password."), std::nullopt},
        {"new code: unconfirmed", Kind::NewRecoveryCode, CallError::of_code("code_unconfirmed"),
         DialogError::general("Couldn't confirm the new code. Make another one to be sure."), std::nullopt},
        {"new code: locked", Kind::NewRecoveryCode, CallError::internal(),
         DialogError::general("Something went wrong. Try again."), std::nullopt},
        {"new code made", Kind::NewRecoveryCode, std::nullopt, {}, "New recovery code made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.kind, {"typed"});
        begin_dialog_action(window.dialog);
        std::optional<std::string> toast;
        // The error is dereferenced without a check, so a profile case in the table must have one.
        if (c.kind == Kind::EditProfile) {
            show_profile_failure(window.dialog, *c.error);
        } else if (c.error) {
            toast = apply_new_code_outcome(window.dialog, std::unexpected(*c.error));
        } else {
            toast = apply_new_code_outcome(window.dialog, {});
        }
        EXPECT_FALSE(window.dialog.busy);
        EXPECT_EQ(dialog_error(window.dialog), c.shown);
        EXPECT_EQ(toast, c.toast);
        // The dialog closes exactly when there is a toast. A failure leaves it open with its error
        // and no toast.
        EXPECT_EQ(window.dialog.account.has_value(), !c.toast.has_value());
    }
}

// The people who keep the recovery code will see the new one, so the text names them when all are
// known and stays general when some are not.
TEST_F(AccountDialogsTest, TheNewCodeDescriptionNamesWhoSeesTheCode) {
    // Wraps the entry in an optional, because the description also has to cover an account without
    // a recovery-code item.
    const auto entry = [](std::uint32_t others, std::vector<sync::Keeper> keepers) {
        sync::SpareKeyEntry e;
        e.kind = sync::kRecoveryCodeKind;
        e.other_holders = others;
        e.keepers = std::move(keepers);
        return std::optional(e);
    };
    // The ending for a single reader, with "gets". The case with several people needs "get" and is
    // therefore written out in full.
    const std::string tail = "gets to see the new one. Type your master password to continue.";
    struct Case {
        const char* name;
        std::optional<sync::SpareKeyEntry> entry;
        std::string text;
    };
    // One person appears by first name, "Ana" from "Ana Souza", or by address if there is no name.
    // With two holders and one known the text says "whoever keeps the code", since naming Ana
    // alone would hide the other. Without an item and without keepers the text is the same.
    const Case cases[] = {
        {"no recovery-code item", std::nullopt,
         "The current code stops working, and the item in your keyring is updated. Type your master password "
         "to continue."},
        {"nobody keeps it", entry(0, {}),
         "The current code stops working, and the item in your keyring is updated. Type your master password "
         "to continue."},
        {"Ana Souza", entry(1, {keeper("ana@example.com", "Ana Souza")}),
         "The current code stops working. The item in your keyring is updated, and Ana " + tail},
        {"no name", entry(1, {keeper("bea@example.com")}),
         "The current code stops working. The item in your keyring is updated, and bea@example.com " + tail},
        {"one of two known", entry(2, {keeper("ana@example.com", "Ana")}),
         "The current code stops working. The item in your keyring is updated, and whoever keeps the code "
         "gets "
         "to see the new one. Type your master password to continue."},
        {"three known",
         entry(3, {keeper("a@x.com", "Ana"), keeper("b@x.com", "Bruno"), keeper("c@x.com", "Caio")}),
         "The current code stops working. The item in your keyring is updated, and Ana and 2 more get to see "
         "the "
         "new one. Type your master password to continue."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(new_code_description(c.entry), c.text);
    }
    open(Kind::NewRecoveryCode);
    // The dialog shows the description it is given as it stands. The caller has to compute it, as
    // the dialog's state does not hold the entry.
    EXPECT_EQ(account_dialog_view(window.dialog, std::nullopt, "who sees it")->description, "who sees it");
}

// A sign-out that cannot finish keeps the dialog open and changes its data, which turns it into
// another form. Each outcome also ends the busy state, so that the person can confirm again.
TEST_F(AccountDialogsTest, SignOutTurnsIntoItsOtherForms) {
    AccountDialog first;
    first.unsynced = 3;
    open(Kind::SignOut, {}, first);
    begin_dialog_action(window.dialog);
    apply_sign_out_outcome(window, {SignOutOutcome::Kind::StillRegistered, 0});
    ASSERT_TRUE(window.dialog.account);
    EXPECT_TRUE(window.dialog.account->still_registered);
    // The outcome came with a count of 0, yet the 3 already in the dialog stays: this outcome
    // changes the registered flag and leaves the count alone.
    EXPECT_EQ(window.dialog.account->unsynced, 3u);
    EXPECT_FALSE(window.dialog.busy);

    open(Kind::SignOut);
    begin_dialog_action(window.dialog);
    apply_sign_out_outcome(window, {SignOutOutcome::Kind::Unsynced, 2});
    // Here the count comes from the outcome, replacing the 0 the dialog was opened with.
    EXPECT_EQ(window.dialog.account->unsynced, 2u);
    EXPECT_FALSE(window.dialog.account->still_registered);
    EXPECT_FALSE(window.dialog.busy);

    // Changes that could not be counted: the form that can still end the sign-out, with the backup.
    open(Kind::SignOut);
    begin_dialog_action(window.dialog);
    apply_sign_out_outcome(window, {SignOutOutcome::Kind::Uncounted, 0});
    ASSERT_TRUE(window.dialog.account);
    EXPECT_TRUE(window.dialog.account->uncounted);
    EXPECT_FALSE(window.dialog.busy);
    const auto drawn = account_dialog_view(window.dialog, std::nullopt, "");
    // Both must be there before the next line reads the button through them.
    ASSERT_TRUE(drawn && drawn->backup);
    EXPECT_EQ(drawn->backup->id, "save-backup");
    const auto confirmed = confirm_account_dialog(window, {true, false});
    ASSERT_TRUE(confirmed.action);
    EXPECT_TRUE(confirmed.action->anyway) << "signing out again would count again and fail again";

    // A code from the service keeps its text inside the name; the other errors are named by their
    // kind alone.
    EXPECT_EQ(sign_out_error_name(CallError::of_code("rate_limited")), "Server(\"rate_limited\")");
    EXPECT_EQ(sign_out_error_name(CallError::offline()), "Offline");
    EXPECT_EQ(sign_out_error_name(CallError::device_keys()), "DeviceKeys");
}

// Draws every case twice, idle and busy, from the same dialog state, so the only thing that
// differs between the two views is the call to `begin_dialog_action`.
TEST_F(AccountDialogsTest, EachKindDrawsItsTitleAndButtons) {
    struct Case {
        const char* name;
        Kind kind;
        // What the dialog is opened with. For a sign-out this data picks the form, and for a
        // device it supplies the name in the title.
        AccountDialog data;
        const char* title;
        const char* label;
        const char* busy_label;
        DialogButtonStyle style;
        std::size_t fields;
    };
    AccountDialog one, three, still, device, uncounted;
    uncounted.uncounted = true;
    one.unsynced = 1;
    three.unsynced = 3;
    // Has unsynced changes as well as the registered flag, so that the case shows which of the two
    // decides the title.
    still.unsynced = 3;
    still.still_registered = true;
    device.device_name = "Bea's phone";
    const Case cases[] = {
        {"change",
         Kind::ChangePassword,
         {},
         "Change master password",
         "Change",
         "Changing…",
         DialogButtonStyle::Confirm,
         3},
        {"plain sign out",
         Kind::SignOut,
         {},
         "Sign out on this computer?",
         "Sign out",
         "Leaving…",
         DialogButtonStyle::Confirm,
         0},
        {"one unsynced", Kind::SignOut, one, "1 change hasn't been synced yet", "Sign out anyway", "Leaving…",
         DialogButtonStyle::Destructive, 0},
        {"three unsynced", Kind::SignOut, three, "3 changes haven't been synced yet", "Sign out anyway",
         "Leaving…", DialogButtonStyle::Destructive, 0},
        {"uncounted", Kind::SignOut, uncounted, "Couldn't check for changes that haven't been synced",
         "Sign out anyway", "Leaving…", DialogButtonStyle::Destructive, 0},
        {"still registered wins over the count", Kind::SignOut, still,
         "Couldn't remove this computer from your account", "Sign out anyway", "Leaving…",
         DialogButtonStyle::Destructive, 0},
        {"delete",
         Kind::DeleteAccount,
         {},
         "Delete the account?",
         "Delete account",
         "Deleting…",
         DialogButtonStyle::Destructive,
         1},
        {"profile", Kind::EditProfile, {}, "Edit profile", "Save", "Saving…", DialogButtonStyle::Confirm, 1},
        {"remove", Kind::RemoveDevice, device, "Remove Bea's phone?", "Remove", "Removing…",
         DialogButtonStyle::Destructive, 1},
        {"new code",
         Kind::NewRecoveryCode,
         {},
         "Make a new code?",
         "Make new",
         "Generating…",
         DialogButtonStyle::Confirm,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.kind, {}, c.data);
        auto idle = view();
        EXPECT_EQ(idle.title, c.title);
        EXPECT_EQ(idle.confirm.label, c.label);
        EXPECT_EQ(idle.confirm.style, c.style);
        EXPECT_FALSE(idle.confirm.loading);
        // Checked as fatal because the button is read through this optional here and again in the
        // busy view.
        ASSERT_TRUE(idle.cancel);
        EXPECT_TRUE(idle.cancel->enabled);
        EXPECT_EQ(idle.fields.size(), c.fields);
        // While the action runs the confirm button changes its label and shows loading, and
        // cancelling is switched off, in line with `dismiss` doing nothing on a busy dialog.
        begin_dialog_action(window.dialog);
        auto busy = view();
        EXPECT_EQ(busy.confirm.label, c.busy_label);
        EXPECT_TRUE(busy.confirm.loading);
        EXPECT_FALSE(busy.cancel->enabled);
    }
    open(Kind::DeleteAccount);
    EXPECT_EQ(view().confirm.icon, "icons/trash.svg");
    // The address comes from the person handed to the view, not from the dialog's own state.
    EXPECT_EQ(
        view(DialogPerson{"ana@example.com", std::nullopt}).description,
        "This deletes the account ana@example.com and every item, on every device. It can't be undone.");
    EXPECT_EQ(view().description,
              "This deletes the account  and every item, on every device. It can't be undone.");
}

// A computer the service signed out can never sync again: its sign-out with changes says they
// cannot be sent and offers a backup first, never the advice to wait for a sync; the form keeps
// that through its still-registered and recounted turns.
TEST_F(AccountDialogsTest, ASignedOutComputersSignOutOffersABackupInsteadOfWaiting) {
    const std::string wait_advice =
        "If you sign out now, they're lost. To keep them, connect this computer to the internet and wait "
        "for it to sync.";
    const std::string cannot_send =
        "This computer was signed out of the account, so they can't be sent. Save them in an encrypted "
        "backup first, or they're lost when you sign out.";
    // One change reads as one.
    const std::string wait_advice_one =
        "If you sign out now, it's lost. To keep it, connect this computer to the internet and wait for it "
        "to sync.";
    const std::string cannot_send_one =
        "This computer was signed out of the account, so it can't be sent. Save it in an encrypted backup "
        "first, or it's lost when you sign out.";
    // `signed_out` here describes the computer, which the service has already cut off; the dialog
    // itself is still the one for signing out.
    struct Case {
        const char* name;
        std::uint64_t unsynced;
        bool signed_out;
        std::optional<std::string> description;
        bool backup;
    };
    // The backup needs both conditions: the computer signed out and at least one unsent change.
    // With 0 changes the plain text is enough, and a computer still signed in is told to wait for
    // its sync. The texts differ between 1 change and more.
    const Case cases[] = {
        {"signed in, one change waits", 1, false, wait_advice_one, false},
        {"signed in, changes wait", 2, false, wait_advice, false},
        {"signed out, one change cannot be sent", 1, true, cannot_send_one, true},
        {"signed out, changes cannot be sent", 2, true, cannot_send, true},
        {"signed out, several", 4, true, cannot_send, true},
        {"signed out, nothing unsent", 0, true,
         "The items leave this computer and stay in the account. To sign in again, you'll need the master "
         "password and the account key.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountDialog form;
        form.unsynced = c.unsynced;
        form.signed_out = c.signed_out;
        open(Kind::SignOut, {}, form);
        const auto drawn = view();
        EXPECT_EQ(drawn.description, c.description);
        // Fatal, and compared for both values, since the lines below read the button only in the
        // cases that expect one.
        ASSERT_EQ(drawn.backup.has_value(), c.backup);
        if (c.backup) {
            EXPECT_EQ(drawn.backup->id, "save-backup");
            EXPECT_EQ(drawn.backup->label, "Save a backup…");
            EXPECT_TRUE(drawn.backup->enabled);
            EXPECT_EQ(drawn.confirm.label, "Sign out anyway");
            begin_dialog_action(window.dialog);
            EXPECT_FALSE(view().backup->enabled) << "not while the sign-out runs";
        }
    }

    AccountDialog form;
    form.unsynced = 2;
    form.signed_out = true;
    open(Kind::SignOut, {}, form);
    // The recount raises the number from 2 to 3 and must not reset the signed-out flag, or the
    // text would fall back to advising a wait that cannot help.
    apply_sign_out_outcome(window, {SignOutOutcome::Kind::Unsynced, 3});
    EXPECT_TRUE(window.dialog.account->signed_out);
    EXPECT_EQ(view().description, cannot_send);
    // Applied on top of the recount without opening the dialog again, so the flag has to last
    // through both changes in a row.
    apply_sign_out_outcome(window, {SignOutOutcome::Kind::StillRegistered, 0});
    EXPECT_TRUE(window.dialog.account->signed_out);
    EXPECT_NE(view().description, wait_advice);
}

// The strength meter and the button follow the new password while it is typed, before any confirm.
// The repeat does not hold the button back.
TEST_F(AccountDialogsTest, ChangeStaysDisabledWhileTheNewPasswordIsWeak) {
    struct Case {
        const char* fresh;
        const char* repeat;
        bool enabled;
        bool meter;
        // Whether the meter's note is drawn as an error. A weak password is not marked as wrong
        // while the person may still be typing it.
        bool insisting;
    };
    // "abcdefgh1" is weak, so the button is off. The note turns into an error once the repeat has
    // its first character, which shows that the person has moved on. An empty password has no
    // meter at all, and a strong one enables the button even with an empty repeat.
    const Case cases[] = {
        {"", "", false, false, false},
        {"abcdefgh1", "", false, true, false},
        {"abcdefgh1", "a", false, true, true},
        {"correct horse battery staple 9", "", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fresh);
        open(Kind::ChangePassword, {"old", c.fresh, c.repeat});
        const auto v = view();
        EXPECT_EQ(v.confirm.enabled, c.enabled);
        EXPECT_EQ(v.fields[1].meter.has_value(), c.meter);
        // The empty password has no meter to look into, so these checks apply to the other cases
        // only.
        if (v.fields[1].meter) {
            EXPECT_EQ(v.fields[1].meter->note_is_error, c.insisting);
            EXPECT_EQ(v.fields[1].invalid, c.insisting);
        }
    }
    // Return on a weak password makes the meter insist; on an empty one the error text shows.
    open(Kind::ChangePassword, {"old", "abcdefgh1", ""});
    (void)confirm_account_dialog(window, {true, false});
    EXPECT_TRUE(view().fields[1].meter->note_is_error);
    // The meter already tells the person what is wrong, so the same complaint is not written below
    // the field a second time.
    EXPECT_FALSE(view().fields[1].error);
    open(Kind::ChangePassword, {"old", "", ""});
    (void)confirm_account_dialog(window, {true, false});
    // Without a meter there is nothing else to show the refusal, so here the error text itself
    // appears.
    EXPECT_EQ(view().fields[1].error, account::describe_error(CallError::weak_password()));
}

// The state holds either an error on one input or a general one, and each dialog decides where the
// general one is drawn. A new error replaces the one before it.
TEST_F(AccountDialogsTest, ErrorsGoWhereEachDialogShowsThem) {
    const auto general = DialogError::general("Couldn't reach the Kestrava server.");
    open(Kind::DeleteAccount);
    set_dialog_error(window.dialog, general);
    EXPECT_EQ(view().fields[0].error, general.text);  // under the last input
    set_dialog_error(window.dialog, DialogError::on_input(0, "Wrong master password."));
    EXPECT_EQ(view().fields[0].error, "Wrong master password.");

    open(Kind::ChangePassword);
    set_dialog_error(window.dialog, general);
    auto change = view();
    // A general error goes under the last of the three inputs, at 2, and the first must stay free
    // of it so that it is not taken for a wrong password.
    EXPECT_FALSE(change.fields[0].error);
    EXPECT_EQ(change.fields[2].error, general.text);
    set_dialog_error(window.dialog, DialogError::on_input(2, "The passwords don't match."));
    EXPECT_EQ(view().fields[2].error, "The passwords don't match.");

    // The sign-out has no inputs to put an error under, so both of its forms use a line of their
    // own.
    for (const bool still : {false, true}) {
        AccountDialog sign_out;
        sign_out.still_registered = still;
        open(Kind::SignOut, {}, sign_out);
        // The place for the line is there even without an error, while the line itself is still
        // empty.
        EXPECT_TRUE(view().error_line_slot);
        EXPECT_FALSE(view().error_line);
        set_dialog_error(window.dialog, general);
        EXPECT_EQ(view().error_line, general.text) << still;  // between the header and the buttons
    }

    open(Kind::EditProfile, {"Ana"});
    EXPECT_EQ(view().fields[0].hint,
              "Shown to the people in your spaces and to whoever gets items from you.");
    set_dialog_error(window.dialog, general);
    EXPECT_EQ(view().fields[0].error, general.text);
    // The error takes the place of the hint, so the two are not shown together under the field.
    EXPECT_FALSE(view().fields[0].hint);
}

// The same kind has two forms, chosen by whether the dialog's data holds a code when it is opened.
TEST_F(AccountDialogsTest, AddPhoneShowsTheCodeOrItsFailure) {
    AccountDialog with_code;
    // A matrix with a side of 21 needs 21 * 21 = 441 bits. All are off, as the test only looks at
    // whether a code is drawn and not at its pattern.
    with_code.code = QrMatrix{21, std::make_shared<const vault::SecretBits>(21 * 21, false)};
    open(Kind::AddPhone, {}, with_code);
    auto shown = view();
    EXPECT_TRUE(shown.code);
    // There is no action to cancel in this dialog, so its one button closes it.
    EXPECT_FALSE(shown.cancel);
    EXPECT_EQ(shown.confirm.label, "Close");
    EXPECT_EQ(shown.note,
              "It holds your e-mail and account key: show it only to your phone. You still type the "
              "master password there.");
    // Opened without a code, the dialog gives the reason in the code's place instead of leaving a
    // gap.
    open(Kind::AddPhone);
    auto failed = view();
    EXPECT_FALSE(failed.code);
    EXPECT_EQ(failed.code_failed, "The account key couldn't be read on this computer.");
}

// The initials come from the first of three that is there: the typed name, the stored name, the
// address.
TEST_F(AccountDialogsTest, ProfilePreviewFollowsTheTypedName) {
    const DialogPerson ana{"ana@example.com", "Ana Souza"};
    open(Kind::EditProfile, {"Bea Lima"});
    EXPECT_EQ(view(ana).photo_row->initials_source, "Bea Lima");
    // Blanks count as no typed name, the same as on saving, so the preview goes back to "Ana
    // Souza".
    window.dialog.inputs[0].text = vault::SecretString("   ");
    EXPECT_EQ(view(ana).photo_row->initials_source, "Ana Souza");
    EXPECT_EQ(view(DialogPerson{"ana@example.com", std::nullopt}).photo_row->initials_source,
              "ana@example.com");
    EXPECT_FALSE(view().photo_row);  // the person store still loading
    // While the save runs the photo cannot be changed, since the action has already started with
    // the one chosen before.
    begin_dialog_action(window.dialog);
    EXPECT_FALSE(view(ana).photo_row->choose_enabled);
}

}  // namespace
}  // namespace kestrava::settings::dialogs
