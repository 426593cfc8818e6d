// The form's popups, questions, keys, hashtags, rows and the new-item picker.
#include "command/form/form_confirm.hpp"
#include "command/form/form_keys.hpp"
#include "command/form/form_popup.hpp"
#include "command/form/form_rows.hpp"
#include "command/form/picker.hpp"
#include "form_test_support.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;
using E = FormMenuEntry;

// A stored login with two passkeys and one previous password.
vault::Item rich_login() {
    vault::Item item = login_item(1, "Mail", "ana", {"https://mail.example.com"}, "pw");
    auto& login = std::get<vault::Login>(item.content);
    // No stored verification code, so the test that needs one types it into the form and proves
    // that typed values count too.
    login.totp = std::nullopt;
    for (int i = 0; i < 2; ++i) {
        vault::Passkey p;
        p.rp_id = "mail.example.com";
        p.user_name = i == 0 ? "ana" : "ana2";
        // The credential ids are 1 and 2, which keeps the two passkeys distinct although they
        // share a site.
        p.credential_id.push_back(static_cast<std::uint8_t>(i + 1));
        login.passkeys.push_back(p);
    }
    login.previous_passwords.push_back({vault::SecretString("old"), 5});
    return item;
}

TEST_F(FormFixture, MenuEntriesByKindAndMode) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        bool bulk;
        std::vector<E> entries;
    };
    // The entries are compared in order, because the tests below pick them by position: for a
    // stored login, 0 is AddField, 3 is ChangeKind and 4 is Discard. Bulk editing takes ChangeKind
    // out, which moves Discard up to 3.
    const Case cases[] = {
        {"login", vault::kKindLogin, false, {E::AddField, E::AddTag, E::AddSite, E::ChangeKind, E::Discard}},
        {"login bulk", vault::kKindLogin, true, {E::AddField, E::AddTag, E::AddSite, E::Discard}},
        {"account", vault::kKindAccount, false, {E::AddField, E::AddTag, E::Discard}},
        {"card", vault::kKindCreditCard, false, {E::AddField, E::AddTag, E::ChangeKind, E::Discard}},
        {"card bulk", vault::kKindCreditCard, true, {E::AddField, E::AddTag, E::Discard}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = build_form_state(c.kind, false, services());
        // Having a value in bulk_edit is what makes the form a bulk one; its contents don't matter
        // here.
        if (c.bulk) form->bulk_edit.emplace();
        EXPECT_EQ(form_menu_entries(*form), c.entries);
    }
    auto wifi = build_form_state(vault::kKindWifi, false, services());
    EXPECT_EQ(kind_list(*wifi), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
}

TEST_F(FormFixture, NewItemHasNoActionsMenu) {
    auto form = open_new_item_form(vault::kKindLogin, false, services());
    // The request is ignored rather than opening an empty popup, so the popup state stays at none.
    toggle_form_popup(*form, kPopupActions, true);
    EXPECT_EQ(form->popup, kPopupNone);
}

class EditedLogin : public FormFixture {
  protected:
    void SetUp() override {
        // The fixture is set up first, as storing the item and loading it both use what it
        // provides. If the load fails, the fatal check here keeps the test body from running with
        // a null form.
        FormFixture::SetUp();
        store(rich_login());
        form = watch(load_item_for_form(test_id(1), false, services()));
        ASSERT_NE(form, nullptr);
    }
    std::unique_ptr<ItemForm> form;
};

TEST_F(EditedLogin, HighlightWrapsBothWays) {
    // Passing false opens the menu with no highlight. From there a step down lands on the first
    // entry and a step up on the last, which is 4 for the login's five entries.
    toggle_form_popup(*form, kPopupActions, false);
    EXPECT_EQ(form->menu_choice, std::nullopt);
    move_menu_choice(*form, +1);
    EXPECT_EQ(form->menu_choice, 0u);
    move_menu_choice(*form, -1);
    EXPECT_EQ(form->menu_choice, 4u);
    move_menu_choice(*form, +1);
    EXPECT_EQ(form->menu_choice, 0u);
    close_form_popup(*form);
    toggle_form_popup(*form, kPopupActions, false);
    move_menu_choice(*form, -1);
    EXPECT_EQ(form->menu_choice, 4u);
}

TEST_F(EditedLogin, ConfirmOnChangeTypeOpensKindsAndDismissComesBack) {
    // Passing true opens the menu with its first entry highlighted, so confirming works without a
    // move first.
    toggle_form_popup(*form, kPopupActions, true);
    menu_confirm(*form);  // "Add field" highlighted: runs it
    EXPECT_EQ(form->popup, kPopupNone);
    EXPECT_EQ(form->custom_rows.size(), 1u);
    EXPECT_EQ(form->focus.kind, FocusKind::CustomName);

    toggle_form_popup(*form, kPopupActions, true);
    // Entry 3 is ChangeKind. Confirming it swaps the menu for the list of kinds and starts that
    // list at its first row.
    form->menu_choice = 3;
    menu_confirm(*form);
    EXPECT_EQ(form->popup, kPopupKinds);
    EXPECT_EQ(form->menu_choice, 0u);
    // Going back from the kinds returns to the menu with entry 3 highlighted again, not to a
    // closed popup. Only the second step back closes it.
    menu_back(*form);
    EXPECT_EQ(form->popup, kPopupActions);
    EXPECT_EQ(form->menu_choice, 3u);
    menu_back(*form);
    EXPECT_EQ(form->popup, kPopupNone);

    toggle_form_popup(*form, kPopupActions, false);
    menu_confirm(*form);  // nothing highlighted
    EXPECT_EQ(form->popup, kPopupActions);
}

TEST_F(EditedLogin, KindListClosesAfterThePointerRests) {
    toggle_form_popup(*form, kPopupActions, false);
    // Resting on ChangeKind opens the list of kinds at once, without a click or a wait.
    hover_menu_entry(*form, kPopupActions, 3, true);
    ASSERT_EQ(form->popup, kPopupKinds);
    hover_menu_entry(*form, kPopupActions, 3, false);
    // Moving to another entry starts a 250 ms wait before the kinds close, so at 249 ms they are
    // still open. This leaves time to cross other entries on the way to the list.
    hover_menu_entry(*form, kPopupActions, 0, true);
    timers.advance(249);
    EXPECT_EQ(form->popup, kPopupKinds);
    hover_menu_entry(*form, kPopupActions, 0, false);
    // Coming back to ChangeKind cancels the wait: another 500 ms pass, well beyond the 250, and
    // the list stays.
    hover_menu_entry(*form, kPopupActions, 3, true);
    timers.advance(500);
    EXPECT_EQ(form->popup, kPopupKinds);

    // Here the pointer stays on entry 1 for the full 250 ms. The kinds close and the highlight
    // goes to the entry under the pointer.
    hover_menu_entry(*form, kPopupActions, 1, true);
    timers.advance(250);
    EXPECT_EQ(form->popup, kPopupActions);
    EXPECT_EQ(form->menu_choice, 1u);
}

TEST_F(EditedLogin, ClickOnTheActionsMenuWhileKindsAreOpenRunsTheAction) {
    toggle_form_popup(*form, kPopupActions, false);
    hover_menu_entry(*form, kPopupActions, 3, true);
    ASSERT_EQ(form->popup, kPopupKinds);
    // The row number is read against the list named in the call, not against the one opened last.
    click_popup_entry(*form, kPopupActions, 0);  // "Add field"; kind row 0 would be a note
    EXPECT_EQ(form->kind, vault::kKindLogin);
    EXPECT_EQ(form->custom_rows.size(), 1u);
    EXPECT_EQ(form->popup, kPopupNone);

    toggle_form_popup(*form, kPopupActions, false);
    hover_menu_entry(*form, kPopupActions, 3, true);
    click_popup_entry(*form, kPopupSpaces, 0);  // a list that is not open
    EXPECT_EQ(form->popup, kPopupKinds);
}

TEST_F(EditedLogin, KindChangeToNoteListsEachLostValueOnce) {
    // Input 2 holds the verification code. The stored login has none, so its line in the losses
    // can come only from what is typed in the form.
    set_input_text(form->field_inputs.at(2), "JBSWY3DPEHPK3PXP");
    const auto lost = kind_change_losses(*form, vault::kKindSecureNote);
    // Single values are named and repeated ones counted, with singular and plural wording: "2
    // passkeys" but "1 previous password".
    EXPECT_EQ(lost, (std::vector<std::string>{"Username", "Password", "Website", "Verification code",
                                              "2 passkeys", "1 previous password"}));
    toggle_form_popup(*form, kPopupActions, false);
    hover_menu_entry(*form, kPopupActions, 3, true);
    // Choosing the kind closes the popup and only asks, because values would be lost. The kind
    // itself changes on confirmation.
    click_popup_entry(*form, kPopupKinds, 0);  // secure note
    ASSERT_TRUE(std::holds_alternative<KindChangeQuestion>(form->confirmation));
    EXPECT_EQ(form->popup, kPopupNone);
    const auto texts = confirmation_texts(*form);
    EXPECT_EQ(texts.heading, "Change the item's type?");
    EXPECT_EQ(texts.lines.back(), "• 1 previous password");

    confirm_confirmation(*form);
    EXPECT_EQ(form->kind, vault::kKindSecureNote);
    EXPECT_TRUE(form->passkey_rows.empty());
    EXPECT_EQ(form->previous_password_count, 0u);
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Notes, 0}));

    // The item as opened stays the baseline: leaving asks first.
    dismiss_form(*form);
    EXPECT_TRUE(std::holds_alternative<DiscardQuestion>(form->confirmation));
    EXPECT_TRUE(events.empty());
}

TEST_F(EditedLogin, KindChangeToApiKeyMovesUserPasswordAndHost) {
    // With the passkeys and the previous password taken out, only values that an API key has
    // inputs for remain. Nothing is lost, so the kind changes without a question.
    form->passkey_rows.clear();
    form->previous_password_count = 0;
    const auto lost = kind_change_losses(*form, vault::kKindApiKey);
    EXPECT_TRUE(lost.empty()) << lost.size();
    kind_change_check(*form, vault::kKindApiKey);
    EXPECT_EQ(form->kind, vault::kKindApiKey);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(form->confirmation));
    EXPECT_EQ(form->field_inputs.at(27).text.view(), "ana");
    EXPECT_EQ(form->field_inputs.at(28).text.view(), "pw");
    EXPECT_EQ(form->field_inputs.at(26).text.view(), "mail.example.com");
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Field, 26}));
}

TEST_F(EditedLogin, DiscardQuestionNamesTheItem) {
    // type_into replaces the whole text, so the title ends as the stored "Mail". The form compares
    // values with the item as opened and does not remember that something was typed.
    type_into(*form, {InputRole::Title, 0}, "x");
    type_into(*form, {InputRole::Title, 0}, "Mail");
    dismiss_form(*form);  // typed and deleted again: nothing to lose
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FormClosed>(events[0]));

    events.clear();
    // The spaces around the typed title are dropped in the question's text, which names the item
    // as Webmail.
    type_into(*form, {InputRole::Title, 0}, "  Webmail ");
    dismiss_form(*form);
    ASSERT_TRUE(std::holds_alternative<DiscardQuestion>(form->confirmation));
    EXPECT_EQ(confirmation_texts(*form).text, "What you changed in Webmail isn't saved yet.");
    EXPECT_EQ(form->focus.kind, FocusKind::Confirmation);
    dismiss_form(*form);  // Escape keeps editing
    EXPECT_TRUE(std::holds_alternative<std::monostate>(form->confirmation));
    // Keeping on editing puts the focus back in field 0 instead of leaving it on the question that
    // is gone.
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Field, 0}));
    // The question has to be raised again, since the last dismissal answered it. Confirming it is
    // what closes the form.
    dismiss_form(*form);
    confirm_confirmation(*form);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FormClosed>(events[0]));
}

TEST_F(FormFixture, DiscardTitleFallsBackToTheKindsNewTitle) {
    auto form = open_new_item_form(vault::kKindLogin, false, services());
    // A hashtag alone counts as a change. The title is still empty, so the question has to take
    // its name from the kind.
    form->tags.push_back("x");
    dismiss_form(*form);
    EXPECT_EQ(confirmation_texts(*form).text, "What you changed in New login isn't saved yet.");
}

TEST_F(FormFixture, EnterAndEscapePeelOnePopupAtATime) {
    auto form = watch(open_new_item_form(vault::kKindIdentity, false, services()));
    form->known_tags = {"home", "work"};
    open_tag_input(*form);
    // Choice 1 is "work". Enter adds the highlighted hashtag and closes its input instead of
    // saving the form.
    form->tag_choice = 1;
    EXPECT_TRUE(submit_form(*form));
    EXPECT_EQ(form->tags, (std::vector<std::string>{"work"}));
    EXPECT_FALSE(form->tag_input.has_value());
    EXPECT_EQ(form->focus.kind, FocusKind::FormHandle);

    focus_on(*form, {FocusKind::Field, 17});
    form->address_lookup.suggestions = {{"Rua A", "", "1"}};
    // The title makes the form a changed one, so without the open suggestions the next dismissal
    // would ask about discarding. It clears the suggestions first, and the one after that asks.
    type_into(*form, {InputRole::Title, 0}, "Ana");
    dismiss_form(*form);
    EXPECT_TRUE(form->address_lookup.suggestions.empty());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(form->confirmation));
    dismiss_form(*form);
    EXPECT_TRUE(std::holds_alternative<DiscardQuestion>(form->confirmation));

    // With the focus elsewhere, submit_form returns false, which tells the caller that the key was
    // not used.
    focus_on(*form, {FocusKind::Elsewhere, 0});
    EXPECT_FALSE(submit_form(*form));
}

TEST_F(FormFixture, EnterSavesAndEscapeClosesAnUnchangedForm) {
    auto form = watch(open_new_item_form(vault::kKindLogin, false, services()));
    dismiss_form(*form);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FormClosed>(events[0]));
    events.clear();
    // A title is enough to save a new login; its other inputs can stay empty.
    type_into(*form, {InputRole::Title, 0}, "Mail");
    EXPECT_TRUE(submit_form(*form));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FormSaved>(events[0]));
}

TEST_F(FormFixture, HashtagSuggestions) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        std::string typed;
        std::vector<std::string> matches;
        std::optional<std::string> create;
    };
    const std::vector<std::string> known{"Home", "travel", "woods", "work", "worship", "wow"};
    // The first case leaves five known hashtags after "travel" is taken out, and the limit of four
    // drops "wow". A create row is offered in the typed case, "WO", but not when the trimmed word
    // is already known or on the item in another case.
    const Case cases[] = {
        {"empty input offers the first four not on the item",
         {"travel"},
         "",
         {"Home", "woods", "work", "worship"},
         {}},
        {"known word with spaces, no create row", {}, "  Work ", {"work"}, {}},
        {"matches in any case", {}, "WO", {"woods", "work", "worship", "wow"}, "WO"},
        {"new word", {}, "garden", {}, "garden"},
        {"item's own hashtag in another case", {"Garden"}, "garden", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = open_new_item_form(vault::kKindSecureNote, false, services());
        form->known_tags = known;
        form->tags = c.tags;
        // The input exists only once it is opened, so this must come before its text is set
        // through the optional.
        open_tag_input(*form);
        set_input_text(*form->tag_input, c.typed);
        const auto s = tag_suggestions(*form);
        EXPECT_EQ(s.matches, c.matches);
        EXPECT_EQ(s.create, c.create);
    }
}

TEST_F(FormFixture, HashtagHighlightWrapsAndAddingClosesTheInput) {
    auto form = open_new_item_form(vault::kKindSecureNote, false, services());
    form->known_tags = {"work", "worship"};
    open_tag_input(*form);
    open_tag_input(*form);  // focuses the open one
    set_input_text(*form->tag_input, "wor");
    // "wor" gives two matches at 0 and 1 and the create row at 2, so stepping back from the top
    // wraps to 2 and stepping on returns to 0.
    move_tag_highlight(*form, -1);
    EXPECT_EQ(form->tag_choice, 2u);  // the create row
    move_tag_highlight(*form, +1);
    EXPECT_EQ(form->tag_choice, 0u);

    form->tags = {"Work"};
    // Adding compares exact case: "Work" does not stop "work" from being added, but the second
    // "work" changes nothing.
    add_tag(*form, "work");
    add_tag(*form, "work");
    EXPECT_EQ(form->tags, (std::vector<std::string>{"Work", "work"}));
    EXPECT_FALSE(form->tag_input.has_value());
    // Pushed straight into the list to get a duplicate that add_tag would refuse. Removing "Work"
    // takes out both copies and leaves "work".
    form->tags.push_back("Work");
    remove_tag(*form, "Work");
    EXPECT_EQ(form->tags, (std::vector<std::string>{"work"}));

    open_tag_input(*form);
    set_input_text(*form->tag_input, "");
    // No known hashtags and no text leave no rows at all. Moving the highlight must then keep it
    // at 0 rather than wrap around a count of zero.
    form->known_tags.clear();
    move_tag_highlight(*form, +1);
    EXPECT_EQ(form->tag_choice, 0u);
}

TEST_F(FormFixture, WebsiteAndPasskeyRows) {
    auto form = open_new_item_form(vault::kKindLogin, false, services());
    add_site_row(*form);
    add_site_row(*form);
    // A new login starts with one website row, so two more make three.
    ASSERT_EQ(form->site_inputs.size(), 3u);
    // The ids are noted before the removal because positions shift afterwards. Rows are removed by
    // id, and an id that no row has, such as 999, is ignored.
    const auto first = form->site_inputs[0].id, last = form->site_inputs[2].id;
    remove_site_row(*form, form->site_inputs[1].id);
    remove_site_row(*form, 999);
    ASSERT_EQ(form->site_inputs.size(), 2u);
    EXPECT_EQ(form->site_inputs[0].id, first);
    EXPECT_EQ(form->site_inputs[1].id, last);

    auto note = open_new_item_form(vault::kKindSecureNote, false, services());
    add_site_row(*note);
    EXPECT_TRUE(note->site_inputs.empty());

    // The number in each row is the passkey's place in the stored item. After one is removed the
    // draft keeps 0 and 2 and doesn't renumber them, so the right stored passkeys are kept.
    form->passkey_rows = {{"a", 0}, {"b", 1}, {"c", 2}};
    remove_passkey_row(*form, 1);
    EXPECT_EQ(current_draft(*form).kept_passkeys, (std::vector<std::size_t>{0, 2}));
}

TEST(NewItemPicker, KeysAndHighlight) {
    using namespace command::form::picker;
    std::vector<std::uint8_t> emitted;
    NewItem p;
    p.on_event = [&](std::uint8_t k) { emitted.push_back(k); };
    // The last row, 5, emits 6: the emitted kind is not the row number, so the two must not be
    // swapped. Choosing a row also leaves it selected.
    for (std::size_t row = 0; row < kRowCount; ++row) choose_row(p, row);
    EXPECT_EQ(emitted, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(p.selected, 5u);
    select_next_row(p);
    EXPECT_EQ(p.selected, 0u);
    select_previous_row(p);
    EXPECT_EQ(p.selected, 5u);
    hover_row(p, 2, true);
    // When the pointer leaves, the highlight stays on row 2, which the confirmation below then
    // uses.
    hover_row(p, 2, false);
    EXPECT_EQ(p.selected, 2u);
    emitted.clear();
    confirm_selection(p);
    go_back(p);
    // Going back comes through the same callback as a chosen kind, told apart by the value
    // kGoBack.
    EXPECT_EQ(emitted, (std::vector<std::uint8_t>{2, kGoBack}));
    // The labels depend on the current language, so it is set before they are compared.
    i18n::set_current_locale("en");
    EXPECT_EQ(row_label(5), "Wi-Fi");
    EXPECT_EQ(row_hint(0), "Username and password for a site or app");
}

}  // namespace
}  // namespace kestrava::testing_support

namespace kestrava::testing_support {
namespace {

using namespace command::form;

// The owner drops the form as soon as it closes; nothing may touch it afterwards.
TEST_F(FormFixture, OwnerMayDropTheFormWhenItCloses) {
    // One stored item serves all the cases, as none of them changes or saves it. Each loads its
    // own form, and an unchanged form closes without asking.
    store(login_item(1, "Mail", "ana"));
    struct Case {
        const char* name;
        std::function<void(ItemForm&)> close;
    };
    const Case cases[] = {
        {"escape", [](ItemForm& f) { dismiss_form(f); }},
        {"discard from the menu by key",
         [](ItemForm& f) {
             toggle_form_popup(f, kPopupActions, true);
             // Discard is the last entry of the menu, so its position is taken from the list's
             // size.
             f.menu_choice = form_menu_entries(f).size() - 1;
             menu_confirm(f);
         }},
        {"discard from the menu by click",
         [](ItemForm& f) {
             toggle_form_popup(f, kPopupActions, false);
             click_popup_entry(f, kPopupActions, form_menu_entries(f).size() - 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = load_item_for_form(test_id(1), false, services());
        ASSERT_NE(form, nullptr);
        // Resetting the pointer destroys the form, and this callback with it, while the closing
        // call is still running. Code in that call must not read the form once the event is sent.
        form->on_event = [&](const ItemFormEvent& e) {
            if (std::holds_alternative<FormClosed>(e)) form.reset();
        };
        // The reference is taken while the form is alive. After the close it refers to a destroyed
        // object, so only the owning pointer is checked.
        ItemForm& shown = *form;
        c.close(shown);
        EXPECT_EQ(form, nullptr);
    }
}

}  // namespace
}  // namespace kestrava::testing_support
