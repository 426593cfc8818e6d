// Saving the item form into a real vault.sqlite: new items, the edited item, refusals, and
// the three-way merge of a bulk edit.
#include "command/form/form_save.hpp"

#include "form_test_support.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;

TEST_F(FormFixture, EmptyNewItemWritesNothing) {
    auto form = watch(open_new_item_form(vault::kKindLogin, false, services()));
    // Blanks alone do not count as content, so the form is still empty for the save. No event is
    // sent either, which means the form is not reported as closed.
    type_into(*form, {InputRole::Title, 0}, "   ");
    save_form(*form);
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(FormFixture, NewLoginIsSavedWithAPendingChange) {
    auto form = watch(open_new_item_form(vault::kKindLogin, false, services()));
    type_into(*form, {InputRole::Title, 0}, "Mail");
    type_into(*form, field_tag(0), "ana@example.com");
    save_form(*form);
    auto all = items();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].title.view(), "Mail");
    EXPECT_EQ(std::get<vault::Login>(all[0].content).username.view(), "ana@example.com");
    ASSERT_EQ(events.size(), 1u);
    // The event must carry the id under which the item was really stored, since the window uses it
    // to show the item.
    EXPECT_EQ(std::get<FormSaved>(events[0]).id, all[0].id);
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(vault_changes, 1);
}

TEST_F(FormFixture, BadSetupKeyBlocksTheSaveUntilCorrected) {
    auto form = watch(open_new_item_form(vault::kKindLogin, false, services()));
    type_into(*form, {InputRole::Title, 0}, "Mail");
    // "!" is outside the base32 alphabet, so the key cannot be decoded.
    type_into(*form, field_tag(2), "JBSWY3DP!");
    // Puts the focus elsewhere first, so that finding it on field 2 afterwards is the work of the
    // refused save.
    focus_on(*form, {FocusKind::Title, 0});
    save_form(*form);
    // The map goes from the field's index to its error. Being exact, it also shows that no other
    // field was marked.
    EXPECT_EQ(form->field_errors, (std::map<std::uint8_t, std::uint8_t>{{2, 0}}));
    EXPECT_EQ(form->focus, (FocusTarget{FocusKind::Field, 2}));
    EXPECT_TRUE(items().empty());
    EXPECT_TRUE(events.empty());

    // The error does not lock the form: the next save checks the fields again, clears the mark and
    // writes the item.
    type_into(*form, field_tag(2), "JBSWY3DPEHPK3PXP");
    save_form(*form);
    EXPECT_TRUE(form->field_errors.empty());
    EXPECT_EQ(items().size(), 1u);
}

TEST_F(FormFixture, ItemChangedElsewhereIsNeverOverwritten) {
    const vault::Item item = login_item(1, "Mail", "ana");
    store(item);
    // The form loads the item before it is changed below, so it holds the older state when it
    // saves.
    auto form = watch(load_item_for_form(item.id, false, services()));
    vault::Item other = item;
    other.title = "Changed on the phone";
    // The later update time is what a change made on another device looks like to the form.
    other.updated_at += 50;
    store(other);
    // Removes what the two store calls may have left, so that a pending change seen below could
    // come just from the form.
    clear_pending();
    type_into(*form, {InputRole::Title, 0}, "Mine");
    // The first refusal must not make the form accept the newer state as its base, or the second
    // save would overwrite it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        save_form(*form);
        EXPECT_TRUE(form->changed_elsewhere);
        EXPECT_EQ(read(item.id).title.view(), "Changed on the phone");
        EXPECT_EQ(pending(), 0u);
        EXPECT_TRUE(events.empty());
        // The conflict is told through changed_elsewhere and is not logged as a failed save.
        EXPECT_TRUE(logs.empty());
    }
}

TEST_F(FormFixture, ItemTrashedMeanwhileGivesTheErrorLine) {
    const vault::Item item = login_item(1, "Mail", "ana");
    store(item);
    auto form = watch(load_item_for_form(item.id, false, services()));
    // The row still exists in the trash, but for the form's save it counts as not found. Unlike a
    // change elsewhere, this gives an error line.
    ASSERT_TRUE(vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::set_trashed_at(v, item.id, 7); }));
    save_form(*form);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "kestrava: could not save the item: " + vault::VaultError::item_not_found(item.id).message());
    EXPECT_TRUE(events.empty());
}

TEST_F(FormFixture, UnchangedItemIsWrittenWithALaterUpdateTime) {
    struct Case {
        const char* name;
        std::int64_t clock;
        std::int64_t expected;
    };
    const std::int64_t old = 1'700'000'000'001;  // login_item(1, ...)
    // The new time is the larger of the clock and the old time plus one. A clock 5000 behind would
    // otherwise move the item back in time, so it gets old + 1 instead.
    const Case cases[] = {
        {"clock ahead", old + 5000, old + 5000},
        {"clock behind", old - 5000, old + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vault::Item item = login_item(1, "Mail", "ana");
        // Puts the item back with its original time, since the row before has saved it with a
        // later one.
        store(item);
        events.clear();
        now = c.clock;
        auto form = watch(load_item_for_form(item.id, false, services()));
        save_form(*form);
        EXPECT_EQ(read(item.id).updated_at, c.expected);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<FormSaved>(events[0]).id, item.id);
    }
}

TEST_F(FormFixture, RefusedDestinationThenSecondSaveKeepsOneItem) {
    auto s = services();
    int asked = 0;
    // Refuses each request for a destination and counts how often it was asked.
    s.set_item_destination = [&](vault::db::OpenVault&, const vault::ItemId&,
                                 const SpaceId&) -> std::optional<std::string> {
        ++asked;
        return "move_required";
    };
    auto form = watch(open_new_item_form(vault::kKindLogin, false, s, {{test_id16(0x51), "Family"}}));
    form->destination_space = test_id16(0x51);
    type_into(*form, {InputRole::Title, 0}, "Mail");
    save_form(*form);
    EXPECT_EQ(logs, (std::vector<std::string>{"kestrava: could not save the item: move_required"}));
    EXPECT_TRUE(events.empty());
    // The item was written before its destination was refused, so it stays in the vault although
    // no FormSaved was sent.
    ASSERT_EQ(items().size(), 1u);

    type_into(*form, field_tag(0), "ana");
    now += 10;
    // The form remembers the item it has already created. This save updates that item instead of
    // adding a second one.
    save_form(*form);
    auto all = items();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::get<vault::Login>(all[0].content).username.view(), "ana");
    // Still 1: the second save does not ask for the destination again, which is why it can succeed
    // although the callback would refuse.
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<FormSaved>(events[0]).id, all[0].id);
}

TEST_F(FormFixture, LockedVaultSavesNothing) {
    auto form = watch(open_new_item_form(vault::kKindSecureNote, false, services()));
    // Gives the form some content, so that the missing write is due to the vault and not to an
    // empty item.
    type_into(*form, {InputRole::Notes, 0}, "text");
    // Holds the open vault outside its owner for the rest of the test, so the save finds none to
    // write to. It then ends quietly, without an event or a log line.
    auto held = vault->take();
    save_form(*form);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(vault_changes, 0);
}

// Two logins with their own passwords and websites, edited together.
class BulkSave : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        a = with_tags(login_item(1, "A", "ana", {"https://shared.example", "https://a.example"}, "pw-a"),
                      {"common", "only-a"});
        b = with_tags(login_item(2, "B", "bob", {"https://shared.example"}, "pw-b"), {"common"});
        store(a);
        store(b);
        // The two items are the starting point and not part of the save, so later counts begin at
        // zero.
        clear_pending();
        const vault::ItemId ids[] = {a.id, b.id};
        form = watch(open_bulk_edit(ids, false, services()));
        ASSERT_NE(form, nullptr);
    }
    vault::Login login_of(const vault::ItemId& id) { return std::get<vault::Login>(read(id).content); }
    std::vector<std::string> tags_of(const vault::ItemId& id) {
        std::vector<std::string> out;
        for (const auto& t : read(id).tags) out.emplace_back(t.view());
        return out;
    }
    std::vector<std::string> sites_of(const vault::ItemId& id) {
        std::vector<std::string> out;
        // login_of returns a copy that lives as long as the loop, so each address is copied into a
        // string of its own.
        for (const auto& u : login_of(id).urls) out.emplace_back(u.view());
        return out;
    }
    vault::Item a, b;
    std::unique_ptr<ItemForm> form;
};

TEST_F(BulkSave, DifferingValuesShowThePlaceholderAndStayEmpty) {
    // "pw-a" and "pw-b" differ, so the input stays empty and a placeholder says why. An empty
    // input then means no change, not an empty password.
    EXPECT_EQ(form->field_inputs.at(1).text.view(), "");
    EXPECT_EQ(form->field_inputs.at(1).placeholder, "Different values");
    EXPECT_EQ(form->tags, (std::vector<std::string>{"common"}));
}

TEST_F(BulkSave, NothingChangedClosesWithoutWriting) {
    save_form(*form);
    ASSERT_EQ(events.size(), 1u);
    // Nothing differs from the common draft the form started with, so it reports a plain close
    // instead of a save of 0 items.
    EXPECT_TRUE(std::holds_alternative<FormClosed>(events[0]));
    EXPECT_EQ(pending(), 0u);
}

TEST_F(BulkSave, NewTagKeepsEachPassword) {
    form->tags.push_back("new");
    save_form(*form);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<FormSavedMany>(events[0]).count, 2u);
    EXPECT_EQ(login_of(a.id).password.view(), "pw-a");
    EXPECT_EQ(login_of(b.id).password.view(), "pw-b");
    // The new tag is added to each item's own list. "only-a" was never shown in the form and is
    // still kept.
    EXPECT_EQ(tags_of(a.id), (std::vector<std::string>{"common", "only-a", "new"}));
    EXPECT_EQ(tags_of(b.id), (std::vector<std::string>{"common", "new"}));
}

TEST_F(BulkSave, RemovedCommonTagGoesAndOwnTagStays) {
    // The form showed one tag, "common", so clearing the list takes away that tag and no other.
    form->tags.clear();
    save_form(*form);
    EXPECT_EQ(tags_of(a.id), (std::vector<std::string>{"only-a"}));
    EXPECT_TRUE(tags_of(b.id).empty());
}

TEST_F(BulkSave, RemovedCommonWebsiteGoesAndBlankRowIsIgnored) {
    ASSERT_EQ(form->site_inputs.size(), 1u);
    // A blank row counts as no website. Against the common draft this means that shared.example
    // was removed, and a.example, which the form did not show, stays with A.
    set_input_text(form->site_inputs[0].input, "   ");
    save_form(*form);
    EXPECT_EQ(sites_of(a.id), (std::vector<std::string>{"https://a.example"}));
    EXPECT_TRUE(sites_of(b.id).empty());  // the draft keeps one empty row; the item stores none
}

TEST_F(BulkSave, DifferingFieldLeftEmptyKeepsEachValueAndTypedValueSetsAll) {
    // The titles differ, so the input was empty already. Typing an empty text is still no change,
    // and A keeps its title.
    type_into(*form, {InputRole::Title, 0}, "");
    // A typed value replaces both usernames, "ana" as well as "bob".
    type_into(*form, field_tag(0), "shared-user");
    save_form(*form);
    EXPECT_EQ(login_of(a.id).password.view(), "pw-a");
    EXPECT_EQ(login_of(b.id).password.view(), "pw-b");
    EXPECT_EQ(login_of(a.id).username.view(), "shared-user");
    EXPECT_EQ(login_of(b.id).username.view(), "shared-user");
    EXPECT_EQ(read(a.id).title.view(), "A");
}

TEST_F(BulkSave, OneItemEditedElsewhereLeavesEveryRowUnchanged) {
    vault::Item other = b;
    // One step in B's update time is enough to count as edited elsewhere.
    other.updated_at += 1;
    store(other);
    clear_pending();
    form->tags.push_back("new");
    save_form(*form);
    EXPECT_TRUE(form->changed_elsewhere);
    // A itself was not edited and could have been written. The items are saved together or not at
    // all, so one conflict keeps the new tag out of A too.
    EXPECT_EQ(tags_of(a.id), (std::vector<std::string>{"common", "only-a"}));
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(BulkSave, UntouchedBadValueIsNotReportedButATypedOneIs) {
    // A typed value is checked as in a single item's form, and the error stops the save for both
    // items.
    type_into(*form, field_tag(2), "not base32!");
    save_form(*form);
    EXPECT_EQ(form->field_errors, (std::map<std::uint8_t, std::uint8_t>{{2, 0}}));
    EXPECT_EQ(pending(), 0u);
}

// Merges three drafts: the edited one, the common one the form started from and the item's own.
// The title was edited, as "Same" differs from the common draft, but the result equals what the
// item already has, so the merged draft must count as unchanged.
TEST(BulkMerge, TitleEqualToTheItemsOwnLeavesItUnchanged) {
    vault::DraftContext ctx{"US", true};
    vault::Draft common = vault::new_draft(vault::kKindSecureNote, ctx);
    vault::Draft own = common;
    own.title = "Same";
    vault::Draft edited = common;
    edited.title = "Same";
    EXPECT_TRUE(drafts_equal(merge_bulk_draft(edited, common, own), own));
}

}  // namespace
}  // namespace kestrava::testing_support
