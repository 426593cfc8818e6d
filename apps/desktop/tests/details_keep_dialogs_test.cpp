// The keep and leave dialogs of the details pane without widgets: what each kind shows, the
// option, the password it needs, busy, the end of its request, and how the notices open it.
#include <gtest/gtest.h>

#include "command/details/keep_dialogs.hpp"
#include "details_fixture.hpp"

namespace kestrava::command::details {
namespace {

using namespace testing_support;
using E = DetailsEventKind;

// Drives the keep dialogs through a DetailsPane and a DetailsServices whose operations merely
// record the call. A test opens a dialog with open_details_dialog, changes its option or password,
// starts the request with confirm_keep_dialog, and reads the outcome from keep_dialog_look, the
// pane's focus and the recorded lists. The request's end is played by calling the stored KeepDone.
// The text tests start no request, and the notice test loads its panes from a real vault to see
// which links open which dialog.
const KeeperToRemove kBia{"bia@example.com", "Bia Lima", test_id16(0xc1)};

// The pane of a spare key of the given kind (0 account key, 1 recovery code), or of an item
// someone shared (owner given) — the facts the dialogs read.
void own_spare_key(DetailsPane& pane, std::uint8_t kind) {
    // State 0 marks the spare key as the user's own. Rows about an item shared with the user skip
    // this helper and leave both fields at their defaults.
    pane.state.spare_key_state = 0;
    pane.state.spare_key_kind = kind;
}

// Each service appends to a list or raises a counter, so a test can compare exactly what a dialog
// asked for. The operations never finish by themselves: they park their callback in pending, and
// the dialog stays busy until a test calls it.
class KeepDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        services.redraw = [this] { ++redraws; };
        services.send_event = [this](const DetailsEvent& e) { events.push_back(e.kind); };
        services.request_sync = [this] { ++syncs; };
        services.show_toast = [this](const std::string& text) { toasts.push_back(text); };
        services.operations.make_new_recovery_code = [this](vault::SecretString password, KeepDone done) {
            // The password goes into the recorded text, so one string comparison shows both that
            // the request started and which password it was given.
            started.push_back("new code " + std::string(password.view()));
            pending = std::move(done);
        };
        services.operations.leave_item = [this](KeepDone done) {
            started.push_back("leave");
            pending = std::move(done);
        };
        services.operations.remove_keeper =
            [this](const KeeperToRemove& keeper, std::optional<vault::SecretString> password, KeepDone done) {
                started.push_back("remove " + keeper.email +
                                  (password ? " " + std::string(password->view()) : ""));
                pending = std::move(done);
            };
    }
    void TearDown() override { i18n::set_current_locale(saved_locale); }
    // Hands over the field's whole text, not one keystroke: "p" followed by "pw" stands for typing
    // two letters. It acts on the fixture's own pane, not on the local panes that the table tests
    // build.
    void type(std::string_view text) { edit_keep_password(pane, services, text); }

    std::string saved_locale = i18n::current_locale();
    DetailsPane pane;
    DetailsServices services;
    std::vector<std::string> started;
    // Holds the callback of the latest request only; a new request replaces it.
    KeepDone pending;
    std::vector<E> events;
    std::vector<std::string> toasts;
    int redraws = 0, syncs = 0;
};

TEST_F(KeepDialogsTest, EachKindShowsItsTextsControlsAndButton) {
    struct Case {
        const char* name;
        std::uint8_t spare_key_kind;  // 2: an item shared with the user
        SheetDialogKind kind;
        bool option_on;
        std::optional<std::string> owner;
        std::string title;
        std::string description;
        std::string confirm;
        std::uint8_t style;
        bool icon;
        std::optional<bool> option;  // none: no option row
        bool password;
        std::optional<std::string> note;
    };
    // Both texts begin with a space because the person's short name is put in front. Which one
    // applies depends on the kind of spare key, not on the option.
    const std::string key_text =
        " stops seeing this item, but may have written the account key down. Without your "
        "master password, it opens nothing.";
    const std::string code_text =
        " stops seeing this item, but may have written the code down. With a new one, the old one stops "
        "working.";
    // A person is called by the first word of the name, so "Bia Lima" becomes "Bia". Leading space
    // is skipped and an em space parts words too; a missing or blank name falls back to the
    // e-mail. The account key shows neither option nor password even when opened with the option
    // on, while the recovery code shows the option, and the password only once it is on.
    const Case cases[] = {
        {"keeper of the account key",
         0,
         kBia,
         true,
         {},
         "Remove Bia?",
         "Bia" + key_text,
         "Remove",
         2,
         true,
         {},
         false,
         {}},
        {"keeper of the code, option off",
         1,
         kBia,
         false,
         {},
         "Remove Bia?",
         "Bia" + code_text,
         "Remove",
         2,
         true,
         false,
         false,
         {}},
        {"keeper of the code, option on",
         1,
         kBia,
         true,
         {},
         "Remove Bia?",
         "Bia" + code_text,
         "Remove",
         2,
         true,
         true,
         true,
         "Needed to make the new code."},
        {"keeper without a name",
         0,
         KeeperToRemove{"carl@example.com", {}, {}},
         false,
         {},
         "Remove carl@example.com?",
         "carl@example.com" + key_text,
         "Remove",
         2,
         true,
         {},
         false,
         {}},
        {"keeper with a blank name",
         0,
         KeeperToRemove{"carl@example.com", " \t", {}},
         false,
         {},
         "Remove carl@example.com?",
         "carl@example.com" + key_text,
         "Remove",
         2,
         true,
         {},
         false,
         {}},
        {"name parted by an em space",
         0,
         KeeperToRemove{"ana@example.com", "\u2003Ana\u2003Souza", {}},
         false,
         {},
         "Remove Ana?",
         "Ana" + key_text,
         "Remove",
         2,
         true,
         {},
         false,
         {}},
        {"new code",
         1,
         NewCodeDialog{},
         false,
         {},
         "Make a new code?",
         "The current code stops working, and the item in your keyring is updated. Type your master password "
         "to "
         "continue.",
         "Make new",
         1,
         false,
         {},
         true,
         {}},
        {"leave, owner named",
         2,
         LeaveDialog{},
         false,
         "Bob",
         "Leave this item?",
         "The item leaves your keyring on all your devices. To get it back, Bob has to share it again.",
         "Leave item",
         2,
         false,
         {},
         false,
         {}},
        {"leave, owner absent",
         2,
         LeaveDialog{},
         false,
         {},
         "Leave this item?",
         "The item leaves your keyring on all your devices. To get it back,  has to share it again.",
         "Leave item",
         2,
         false,
         {},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailsPane p;
        // Kind 2 exists only in this table and must not reach the pane; it means that the item is
        // no spare key of the user.
        if (c.spare_key_kind != 2) own_spare_key(p, c.spare_key_kind);
        p.state.owner_name = c.owner;
        open_details_dialog(p, services, c.kind, c.option_on);
        const auto look = keep_dialog_look(p);
        ASSERT_TRUE(look);
        EXPECT_EQ(look->title, c.title);
        EXPECT_EQ(look->description, c.description);
        EXPECT_EQ(look->cancel, "Cancel");
        EXPECT_EQ(look->confirm, c.confirm);
        EXPECT_EQ(look->confirm_style, c.style);
        // Only the keeper removals carry the trash icon. Leaving shares their button style, 2, but
        // has no icon.
        EXPECT_EQ(look->confirm_icon, c.icon ? std::optional<std::string>("icons/trash.svg") : std::nullopt);
        EXPECT_EQ(look->option.has_value(), c.option.has_value());
        // The check above doesn't stop the test on a mismatch, so both sides are tested before
        // either is read.
        if (look->option && c.option) {
            EXPECT_EQ(look->option->label, "Make a new recovery code");
            EXPECT_EQ(look->option->checked, *c.option);
            EXPECT_FALSE(look->option->disabled);
        }
        ASSERT_EQ(look->password.has_value(), c.password);
        if (look->password) {
            EXPECT_EQ(look->password->label, "Master password");
            // The hint appears only for a removal with a new code, where the field needs a reason.
            // The new-code dialog explains the password in its description and leaves the note
            // empty.
            EXPECT_EQ(look->password->note, c.note);
            EXPECT_FALSE(look->password->note_is_error);
        }
        // A dialog that opens with a password field takes the focus into it; otherwise the focus
        // rests on the pane.
        EXPECT_EQ(p.focus, c.password ? DetailsFocus::DialogInput : DetailsFocus::Pane);
        EXPECT_FALSE(look->message);
    }
    // The loop opened its dialogs on local panes, so the fixture's pane still has none and yields
    // no look.
    EXPECT_FALSE(keep_dialog_look(pane));  // nothing open
}

TEST_F(KeepDialogsTest, TheOptionShowsThePasswordFieldMovesTheFocusAndDropsTheMessage) {
    own_spare_key(pane, 1);
    // Set so that the check after opening proves that a dialog closes the actions menu.
    pane.actions_open = true;
    open_details_dialog(pane, services, kBia, false);
    EXPECT_FALSE(pane.actions_open);
    EXPECT_EQ(pane.focus, DetailsFocus::Pane);
    // Put in by hand, as a failed request would leave it, to show that changing the option clears
    // it.
    pane.sheet_dialog->message = DialogMessage{"Couldn't reach the server.", MessagePlace::Dialog};

    choose_keep_option(pane, services, true);
    EXPECT_TRUE(pane.sheet_dialog->new_code);
    EXPECT_FALSE(pane.sheet_dialog->message);
    EXPECT_EQ(pane.focus, DetailsFocus::DialogInput);
    ASSERT_TRUE(keep_dialog_look(pane)->password);

    // Switching the option off takes the password field away, so the focus can't stay in it and
    // returns to the pane.
    choose_keep_option(pane, services, false);
    EXPECT_EQ(pane.focus, DetailsFocus::Pane);
    EXPECT_FALSE(keep_dialog_look(pane)->password);

    // On the account key the option never asks for the password; other kinds have no option.
    DetailsPane key;
    own_spare_key(key, 0);
    open_details_dialog(key, services, kBia, false);
    choose_keep_option(key, services, true);
    EXPECT_EQ(key.focus, DetailsFocus::Pane);
    EXPECT_FALSE(dialog_needs_password(key));
    DetailsPane code;
    own_spare_key(code, 1);
    open_details_dialog(code, services, NewCodeDialog{});
    choose_keep_option(code, services, true);
    EXPECT_FALSE(code.sheet_dialog->new_code);
}

TEST_F(KeepDialogsTest, ConfirmingWithoutTheNeededPasswordOnlyFocusesTheField) {
    struct Case {
        const char* name;
        std::uint8_t spare_key_kind;
        SheetDialogKind kind;
        bool option_on;
        std::string typed;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {"new code, empty", 1, NewCodeDialog{}, false, "", {}},
        {"new code, typed", 1, NewCodeDialog{}, false, "pw 1", {"new code pw 1"}},
        {"removal with a new code, empty", 1, kBia, true, "", {}},
        {"removal with a new code, typed", 1, kBia, true, "pw 2", {"remove bia@example.com pw 2"}},
        // Without the new code the typed text is not handed on.
        {"removal without a new code", 1, kBia, false, "stale", {"remove bia@example.com"}},
        {"removal from the account key", 0, kBia, true, "", {"remove bia@example.com"}},
        {"leave", 2, LeaveDialog{}, false, "", {"leave"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        DetailsPane p;
        if (c.spare_key_kind != 2) own_spare_key(p, c.spare_key_kind);
        p.state.owner_name = "Bob";
        open_details_dialog(p, services, c.kind, c.option_on);
        // Written straight into the dialog, because the rows without a password field still need
        // some text, "stale", to prove that it isn't passed on.
        p.sheet_dialog->password = vault::SecretString(c.typed);
        // Opening may already have put the focus in the field. Moving it away first means that the
        // later check sees what confirming did.
        p.focus = DetailsFocus::Pane;
        confirm_keep_dialog(p, services);
        EXPECT_EQ(started, c.started);
        ASSERT_TRUE(p.sheet_dialog);
        // Busy must match exactly whether a request started: a dialog that is busy without one
        // would have no callback to release it.
        EXPECT_EQ(p.sheet_dialog->busy, !c.started.empty());
        if (c.started.empty()) {
            EXPECT_EQ(p.focus, DetailsFocus::DialogInput);
        } else if (!dialog_needs_password(p)) {
            // Confirming also wipes a text that the dialog doesn't need, so "stale" is gone from
            // the pane as well as absent from the request.
            EXPECT_TRUE(p.sheet_dialog->password.empty());
        }
    }
}

TEST_F(KeepDialogsTest, WhileBusyNothingChangesAndTheButtonSaysWhatRuns) {
    struct Case {
        const char* name;
        SheetDialogKind kind;
        const char* busy_label;
    };
    const Case cases[] = {
        {"new code", NewCodeDialog{}, "Generating…"},
        {"leave", LeaveDialog{}, "Leaving…"},
        {"remove keeper", kBia, "Removing…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        DetailsPane p;
        own_spare_key(p, 1);
        p.state.owner_name = "Bob";
        // Opened with the option on for all three kinds, so that the later attempt to switch it
        // off would show in new_code.
        open_details_dialog(p, services, c.kind, true);
        // The new code and the removal with one need a password; without it confirming would only
        // move the focus and nothing would be busy.
        p.sheet_dialog->password = vault::SecretString("pw");
        confirm_keep_dialog(p, services);
        ASSERT_EQ(started.size(), 1u);
        ASSERT_TRUE(p.sheet_dialog->busy);
        EXPECT_EQ(keep_dialog_look(p)->confirm, c.busy_label);
        // Of the three kinds only the removal has an option row, and it is locked while the
        // request runs.
        if (keep_dialog_look(p)->option) {
            EXPECT_TRUE(keep_dialog_look(p)->option->disabled);
        }

        // Tries each way out or change in turn: a second confirm, cancel, dismiss and the option.
        // One started request and an unchanged dialog afterwards show that busy blocks them all.
        confirm_keep_dialog(p, services);
        cancel_keep_dialog(p, services);
        dismiss_in_details(p, services);
        choose_keep_option(p, services, false);
        EXPECT_EQ(started.size(), 1u);
        ASSERT_TRUE(p.sheet_dialog);
        EXPECT_TRUE(p.sheet_dialog->busy);
        EXPECT_TRUE(p.sheet_dialog->new_code);
        EXPECT_TRUE(events.empty());  // Escape did not go on to leave the pane
    }
}

TEST_F(KeepDialogsTest, TheRequestsEndClosesTheDialogOrLeavesItsMessage) {
    struct Case {
        const char* name;
        SheetDialogKind kind;
        bool option_on;
        KeepResult result;
        bool closed;
        std::vector<std::string> toasts;
        std::vector<E> events;
        int syncs;
        std::optional<DialogMessage> message;
    };
    // The second value says whether the password was at fault. True places the message under the
    // password field, false in the dialog itself.
    const KeepFailure wrong{"Wrong master password.", true};
    const KeepFailure offline{"Couldn't reach the Kestrava server.", false};
    // An empty result means success. Success closes the dialog, and what follows depends on the
    // kind: a new code brings a toast, a removal without one is silent, and leaving brings a
    // toast, one GoBack and one sync request. A failure does none of this and keeps the dialog
    // open, even when the person was removed but the code was not made.
    const Case cases[] = {
        {"new code made", NewCodeDialog{}, false, {}, true, {"New recovery code made"}, {}, 0, {}},
        {"new code, wrong password",
         NewCodeDialog{},
         false,
         std::unexpected(wrong),
         false,
         {},
         {},
         0,
         DialogMessage{wrong.text, MessagePlace::PasswordField}},
        {"new code, offline",
         NewCodeDialog{},
         false,
         std::unexpected(offline),
         false,
         {},
         {},
         0,
         DialogMessage{offline.text, MessagePlace::Dialog}},
        {"left", LeaveDialog{}, false, {}, true, {"You left the item."}, {E::GoBack}, 1, {}},
        {"leave, offline",
         LeaveDialog{},
         false,
         std::unexpected(offline),
         false,
         {},
         {},
         0,
         DialogMessage{offline.text, MessagePlace::Dialog}},
        {"removed with a new code", kBia, true, {}, true, {"New recovery code made"}, {}, 0, {}},
        {"removed without one", kBia, false, {}, true, {}, {}, 0, {}},
        {"removed, code not made",
         kBia,
         true,
         std::unexpected(
             KeepFailure{"The person was removed, but the new code wasn't made. Try again.", false}),
         false,
         {},
         {},
         0,
         DialogMessage{"The person was removed, but the new code wasn't made. Try again.",
                       MessagePlace::Dialog}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        events.clear();
        syncs = 0;
        // Cleared so that a callback left from the previous row can't pass for one from this row's
        // confirm.
        pending = nullptr;
        DetailsPane p;
        own_spare_key(p, 1);
        p.state.owner_name = "Bob";
        open_details_dialog(p, services, c.kind, c.option_on);
        p.sheet_dialog->password = vault::SecretString("pw");
        confirm_keep_dialog(p, services);
        ASSERT_TRUE(pending);
        // Plays the answer of the service. Everything checked below happens inside this call.
        pending(c.result);
        EXPECT_EQ(!p.sheet_dialog.has_value(), c.closed);
        EXPECT_EQ(toasts, c.toasts);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(syncs, c.syncs);
        // The rows that close the dialog carry no message, so neither the dialog nor c.message may
        // be read past this point for them.
        if (c.closed) continue;
        EXPECT_FALSE(p.sheet_dialog->busy);
        EXPECT_EQ(p.sheet_dialog->message, c.message);
        const auto look = keep_dialog_look(p);
        if (c.message->place == MessagePlace::PasswordField) {
            // Under the field, in the error tone, in place of the hint; the typed text stays.
            EXPECT_EQ(look->password->note, c.message->text);
            EXPECT_TRUE(look->password->note_is_error);
            EXPECT_FALSE(look->message);
            EXPECT_EQ(p.sheet_dialog->password.view(), "pw");
        } else {
            EXPECT_EQ(look->message, c.message->text);
        }
        // A result that arrives for a dialog no longer waiting changes nothing.
        pending(KeepResult{});
        // The late result is a success, which would have closed a waiting dialog. The failure
        // before it had already ended the wait, so the dialog and its message must survive.
        EXPECT_TRUE(p.sheet_dialog);
    }
}

TEST_F(KeepDialogsTest, TypingDropsTheMessageAndCancelGoesBackToTheSheetsField) {
    own_spare_key(pane, 1);
    open_details_dialog(pane, services, NewCodeDialog{});
    pane.sheet_dialog->message = DialogMessage{"Wrong master password.", MessagePlace::PasswordField};
    // Opening may have redrawn already, so the count is compared with this value and not with 0.
    const int before = redraws;
    type("p");
    EXPECT_EQ(pane.sheet_dialog->password.view(), "p");
    EXPECT_FALSE(pane.sheet_dialog->message);
    // Typing asks for a redraw only because a message had to vanish. The second edit finds none
    // and leaves the counter alone.
    EXPECT_EQ(redraws, before + 1);
    type("pw");
    EXPECT_EQ(redraws, before + 1);  // nothing more to drop: no redraw

    // With the keep sheet open beneath, cancelling gives the focus back to the sheet's input. Once
    // it is reset below, the same way out leads to the pane.
    pane.keep_pane.emplace();
    cancel_keep_dialog(pane, services);
    EXPECT_FALSE(pane.sheet_dialog);
    EXPECT_EQ(pane.focus, DetailsFocus::KeepInput);

    pane.keep_pane.reset();
    open_details_dialog(pane, services, NewCodeDialog{});
    EXPECT_TRUE(pane.sheet_dialog->password.empty());  // a fresh dialog
    // Dismissing takes away just the topmost layer, the dialog. The empty event list shows that
    // the pane wasn't asked to go back as well.
    dismiss_in_details(pane, services);
    EXPECT_FALSE(pane.sheet_dialog);
    EXPECT_EQ(pane.focus, DetailsFocus::Pane);
    EXPECT_TRUE(events.empty());
}

TEST_F(KeepDialogsTest, AnUnboundRequestLeavesTheDialogOpenAndIdle) {
    // With no operation bound, nothing could ever call KeepDone. Confirming must therefore not set
    // busy, or the dialog would stay locked.
    services.operations.remove_keeper = nullptr;
    own_spare_key(pane, 0);
    open_details_dialog(pane, services, kBia);
    confirm_keep_dialog(pane, services);
    ASSERT_TRUE(pane.sheet_dialog);
    EXPECT_FALSE(pane.sheet_dialog->busy);
    EXPECT_FALSE(pane.sheet_dialog->message);
    EXPECT_EQ(keep_dialog_look(pane)->confirm, "Remove");
}

TEST(KeepDialogTexts, TheNewCodeTextNamesWhoKeepsTheCode) {
    struct Case {
        const char* name;
        std::uint64_t count;
        std::vector<KeeperPerson> known;
        std::string text;
    };
    const std::string head = "The current code stops working. The item in your keyring is updated, and ";
    const std::string tail = " the new one. Type your master password to continue.";
    // Count is how many people keep the code, known how many of them can be named. One or two
    // known people are named, and from three on the first is named and the rest counted, so 3
    // gives "Ana and 2 more". When count is 2 but only one is known, a general wording avoids
    // naming half of them.
    const Case cases[] = {
        {"nobody",
         0,
         {},
         "The current code stops working, and the item in your keyring is updated. Type your master password "
         "to "
         "continue."},
        {"one known", 1, {{"ana@example.com", "Ana Souza"}}, head + "Ana gets to see" + tail},
        {"one without a name", 1, {{"ana@example.com", {}}}, head + "ana@example.com gets to see" + tail},
        {"two",
         2,
         {{"ana@example.com", "Ana"}, {"bruno@example.com", "Bruno Reis"}},
         head + "Ana and Bruno get to see" + tail},
        {"three",
         3,
         {{"ana@example.com", "Ana"}, {"b@example.com", "Bruno"}, {"c@example.com", "Caio"}},
         head + "Ana and 2 more get to see" + tail},
        {"one of two known",
         2,
         {{"ana@example.com", "Ana"}},
         head + "whoever keeps the code gets to see" + tail},
    };
    i18n::set_current_locale("en");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(new_code_dialog_text(c.count, c.known), c.text);
    }
    // No names give no text at all, not an empty one, so the caller can tell when to use another
    // sentence.
    EXPECT_EQ(keeper_names_text({}), std::nullopt);
}

TEST(KeepDialogTexts, EveryDialogFillsItsTextsInBothLanguages) {
    const std::string saved = i18n::current_locale();
    DetailsServices services;
    for (const char* locale : {"en", "pt-BR"}) {
        i18n::set_current_locale(locale);
        // Two languages, three kinds and two busy states make twelve dialogs. The kind is an index
        // into the kinds array below.
        for (std::uint8_t kind = 0; kind < 3; ++kind) {
            for (bool busy : {false, true}) {
                SCOPED_TRACE(std::string(locale) + " kind " + std::to_string(kind) + (busy ? " busy" : ""));
                DetailsPane p;
                p.state.spare_key_state = 0;
                p.state.spare_key_kind = 1;
                p.context.keeper_count = 2;
                // Two keepers, one without a name, send the description through the wording for
                // two people and through the fallback to the e-mail.
                p.context.keepers = {{"ana@example.com", "Ana"}, {"bia@example.com", {}}};
                p.state.owner_name = "Bob";
                const SheetDialogKind kinds[] = {kBia, NewCodeDialog{}, LeaveDialog{}};
                // The option is on so that the removal also shows its password field and hint,
                // adding their texts to the check.
                open_details_dialog(p, services, kinds[kind], true);
                // Set directly, since only the texts matter here; it swaps the confirm label for
                // the one shown during a request.
                p.sheet_dialog->busy = busy;
                const auto look = keep_dialog_look(p);
                ASSERT_TRUE(look);
                std::vector<std::string> texts = {look->title, look->description, look->cancel,
                                                  look->confirm};
                if (look->option) texts.push_back(look->option->label);
                if (look->password) {
                    texts.push_back(look->password->label);
                    if (look->password->note) texts.push_back(*look->password->note);
                }
                for (const auto& text : texts) {
                    EXPECT_FALSE(text.empty());
                    // A leftover "%{" means that a placeholder was never filled with its value.
                    EXPECT_EQ(text.find("%{"), std::string::npos) << text;
                    // An untranslated key shows itself.
                    for (const char* area : {"backup.", "sharing.", "common.", "details.", "settingsWindow."})
                        EXPECT_FALSE(text.starts_with(area)) << text;
                }
            }
        }
    }
    i18n::set_current_locale(saved);
}

// Uses the real vault because a notice acts on facts that reload_details reads from it, such as
// who owns the item and which form its code has.
class KeepDialogNoticesTest : public DetailsVault {};

TEST_F(KeepDialogNoticesTest, NoticeLinksOpenTheNewCodeAndLeaveDialogs) {
    save(spare_key_item(1, "ana@example.com", vault::kRecoveryCodePrefix));
    save(spare_key_item(2, "ana@example.com", vault::kAccountKeyPrefix));
    save(login_item(3, "Team", "ana", {}, "Tq7#vLm2!pZr9@wKs4"));
    // The foreign owner is what makes item 3 one that the user can leave. The contact below
    // supplies the e-mail that the leave text names.
    server_row(test_id(3), {.owner = kDetailsOther, .level = vault::ShareLevel::Edit});
    contact(kDetailsOther, "bob@example.com");
    DetailsServices services;
    services.vault = &shared;
    services.now = [] { return kDetailsNow; };
    struct Case {
        const char* name;
        std::uint8_t seed;
        std::int64_t target;
        // Index of the dialog kind inside SheetDialogKind: 1 is the new code, 2 is leaving.
        std::optional<std::size_t> kind;  // none: no dialog
        DetailsFocus focus;
    };
    // Each link is tried on an item it fits and on one it doesn't: an account key has no recovery
    // code to renew, and an own item can't be left. The misfits open nothing and leave the focus
    // on the pane.
    const Case cases[] = {
        {"own recovery code", 1, kNoticeNewCode, 1, DetailsFocus::DialogInput},
        {"own account key", 2, kNoticeNewCode, {}, DetailsFocus::Pane},
        {"shared item", 3, kNoticeLeave, 2, DetailsFocus::Pane},
        {"own item", 2, kNoticeLeave, {}, DetailsFocus::Pane},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailsPane pane;
        pane.item_id = test_id(c.seed);
        // Must run before the action, which decides from the loaded state whether its dialog
        // applies.
        ASSERT_TRUE(reload_details(pane, services));
        // Opened first so that the check below can show the new-code dialog taking the place of
        // the keep sheet.
        if (c.target == kNoticeNewCode) pane.keep_pane.emplace();
        run_notice_action(pane, services, c.target);
        ASSERT_EQ(pane.sheet_dialog.has_value(), c.kind.has_value());
        EXPECT_EQ(pane.focus, c.focus);
        if (!c.kind) continue;
        EXPECT_EQ(pane.sheet_dialog->kind.index(), *c.kind);
        EXPECT_FALSE(pane.keep_pane);
        if (c.seed == 3) {
            EXPECT_EQ(
                keep_dialog_look(pane)->description,
                "The item leaves your keyring on all your devices. To get it back, bob@example.com has to "
                "share it again.");
        }
    }
}

}  // namespace
}  // namespace kestrava::command::details
