// The trash on a real vault: the confirmation and the move, restoring, copying an item whose
// owner left, the delete keys and the delete-for-good confirmation, and the dialogs' texts.
#include "command/trash/trash.hpp"

#include <gtest/gtest.h>

#include "trash_support.hpp"

namespace kestrava::command::trash {
namespace {

using namespace testing_support;

// The AccountCode content is what marks this item as the account's own, which can be neither
// trashed nor deleted for good. The seed also shifts the creation time, so two such items differ
// in it.
vault::Item account_item(std::uint8_t seed, std::string title) {
    vault::AccountCode code;
    code.email = vault::SecretString("ana@example.com");
    vault::Item item = vault::new_item(std::move(code), 1'700'000'000'000 + seed);
    item.id = test_id(seed);
    item.title = vault::SecretString(std::move(title));
    return item;
}

// Adds nothing to the fixture; it gives the suite its name.
class Trash : public TrashVault {};

TEST_F(Trash, ConfirmationLeavesOutTrashedAccountAndUnmanagedItems) {
    auto live = own_entry(login_item(1, "Mail"));
    auto gone = trashed_entry(login_item(2, "Old"));
    auto account = own_entry(account_item(3, "Account"));
    auto viewer = own_entry(login_item(4, "Shared"));
    // Set on the entry and not in the vault, because the request decides from the listed entries.
    // Nothing is saved to the vault in this test.
    viewer.can_manage = false;
    auto untitled = own_entry(note_item(5, ""));
    untitled.title.clear();
    list({gone, account, viewer, live, untitled});

    // Rows 0, 1 and 2 drop out as trashed, account and unmanaged, and 99 lies past the end and is
    // skipped without an error. Rows 3 and 4 remain, which are items 1 and 5.
    const std::size_t rows[] = {0, 1, 2, 3, 4, 99};
    ASSERT_TRUE(request_trash(state.list, rows));
    ASSERT_TRUE(state.list.trash_confirmation);
    EXPECT_EQ(state.list.trash_confirmation->items, (std::vector{test_id(1), test_id(5)}));
    // With several items the title is that of the first one that qualifies, not that of the first
    // row asked for.
    EXPECT_EQ(state.list.trash_confirmation->title, "Mail");

    // Nothing eligible: the waiting confirmation stays as it was.
    const std::size_t none[] = {0, 1, 2};
    // A refused request returns false and writes nothing, so a dialog that is already up keeps its
    // two items.
    EXPECT_FALSE(request_trash(state.list, none));
    EXPECT_EQ(state.list.trash_confirmation->items.size(), 2u);

    // A lone untitled item is named by its kind.
    const std::size_t only_note[] = {4};
    ASSERT_TRUE(request_trash(state.list, only_note));
    EXPECT_EQ(state.list.trash_confirmation->title, "Secure note");
}

TEST_F(Trash, ConfirmingWritesTheTrashTimeAndQueuesEachItem) {
    save(login_item(1, "Mail"));
    save(login_item(2, "Bank"));
    // Clears what the two saves may have queued, so the pending trash rows found below come from
    // the move.
    clear_pending();
    list({own_entry(login_item(1, "Mail")), own_entry(login_item(2, "Bank"))});
    // The selection and its anchor are set to show that the move clears them; left alone, they
    // would point at rows that are no longer in the list.
    state.list.multi_selection = {test_id(1), test_id(2)};
    state.list.range_anchor = 0;
    state.list.trash_confirmation = TrashConfirmation{{test_id(1), test_id(2)}, "Mail"};

    EXPECT_EQ(move_to_trash(state.list, services), 2u);
    EXPECT_FALSE(state.list.trash_confirmation);
    EXPECT_EQ(trashed_at(test_id(1)), kTrashNow);
    EXPECT_EQ(trashed_at(test_id(2)), kTrashNow);
    EXPECT_TRUE(has_pending(vault::db::PendingTarget::trash(test_id(1))));
    EXPECT_TRUE(has_pending(vault::db::PendingTarget::trash(test_id(2))));
    EXPECT_TRUE(state.list.multi_selection.empty());
    EXPECT_FALSE(state.list.range_anchor);
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"2 items in the trash for 30 days."}));
    // The batch asks for one sync, not one for each item. The number of change notices is left
    // open, so the next check just wants at least one.
    EXPECT_EQ(recorder.syncs, 1);
    EXPECT_GE(recorder.notices, 1);

    // Consumed: a second confirm does nothing.
    EXPECT_EQ(move_to_trash(state.list, services), 0u);
    // The confirmation was taken by the first call, so a double press can neither move the items
    // again nor show a second toast.
    EXPECT_EQ(recorder.toasts.size(), 1u);
}

TEST_F(Trash, OneFailureOfThreeIsWrittenAndTheToastCountsTwo) {
    save(login_item(1, "Mail"));
    save(login_item(3, "Bank"));
    // Item 2 was never saved, so its move fails. It sits in the middle to show that the loop goes
    // on after an error: 1 and 3 are moved and the count returned is 2.
    state.list.trash_confirmation = TrashConfirmation{{test_id(1), test_id(2), test_id(3)}, "Mail"};
    EXPECT_EQ(move_to_trash(state.list, services), 2u);
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"2 items in the trash for 30 days."}));
    ASSERT_EQ(recorder.lines.size(), 1u);
    // The prefix alone is compared, as the rest of the line is the vault's own error text.
    EXPECT_TRUE(recorder.lines[0].starts_with("kestrava: could not move the item to the trash: "))
        << recorder.lines[0];
    EXPECT_FALSE(trashed_at(test_id(2)));
}

TEST_F(Trash, OneItemSaysSoAndAClockBefore1970WritesZero) {
    save(login_item(1, "Mail"));
    // One day before 1970 in milliseconds. The stored time is held at zero or above, so this clock
    // writes 0 and not a negative number.
    recorder.now = -86'400'000;
    state.list.trash_confirmation = TrashConfirmation{{test_id(1)}, "Mail"};
    EXPECT_EQ(move_to_trash(state.list, services), 1u);
    EXPECT_EQ(trashed_at(test_id(1)), 0);
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"In the trash for 30 days."}));
}

TEST_F(Trash, NothingMovesWhileLockedButTheConfirmationIsGone) {
    save(login_item(1, "Mail"));
    // A null vault stands for the locked state. The confirmation is taken before the vault is
    // looked at, so the dialog closes although nothing can be moved.
    services.vault = nullptr;
    state.list.trash_confirmation = TrashConfirmation{{test_id(1)}, "Mail"};
    EXPECT_EQ(move_to_trash(state.list, services), 0u);
    EXPECT_FALSE(state.list.trash_confirmation);
    // This reads through the fixture's own vault, which is still open; only the services were cut
    // off from it.
    EXPECT_FALSE(trashed_at(test_id(1)));
    EXPECT_TRUE(recorder.toasts.empty());
    EXPECT_EQ(recorder.syncs, 0);
}

TEST_F(Trash, ChoosingAManagedTrashedItemRestoresIt) {
    save(login_item(1, "Mail"));
    trash_now(test_id(1));
    clear_pending();
    list({trashed_entry(login_item(1, "Mail"))}, kCategoryTrash);
    choose_trashed_entry(state.list.entries, 0, services);
    EXPECT_FALSE(trashed_at(test_id(1)));
    // The whole queue is compared, which works because the save and the trashing were cleared out
    // of it above.
    EXPECT_EQ(pending(), (std::vector<std::string>{"restore " + vault::db::id_hex(test_id(1))}));
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"Back in the list."})) << "it was never archived";
    EXPECT_EQ(recorder.syncs, 1);

    // An archived item goes back to the archive, and the toast says so.
    auto archived = login_item(2, "Old bank");
    // The archive time is kept apart from the trash time, so it survives both the trashing and the
    // restore and decides where the item comes back.
    archived.archived_at = 123;
    save(archived);
    trash_now(test_id(2));
    list({trashed_entry(archived)}, kCategoryTrash);
    // The toast must name the right place, so the entry has to carry the archived mark before it
    // is chosen.
    ASSERT_TRUE(state.list.entries[0].archived);
    choose_trashed_entry(state.list.entries, 0, services);
    EXPECT_EQ(read(test_id(2)).archived_at, 123);
    EXPECT_EQ(recorder.toasts.back(), "Back in the archive.");
    // Takes the archive toast off again, so the count of 1 at the end shows that the failed
    // restore added none.
    recorder.toasts.pop_back();

    // Restoring what is not in the trash fails with its line and no toast.
    EXPECT_FALSE(restore_item(test_id(1), services));
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_TRUE(recorder.lines[0].starts_with("kestrava: could not restore the item: "));
    EXPECT_EQ(recorder.toasts.size(), 1u);
}

TEST_F(Trash, ChoosingAnOwnerDeletedItemCopiesItAndLeavesTheOriginal) {
    auto old = login_item(1, "Left behind", "ana", {"https://mail.example"});
    old.archived_at = 123;
    old.favorite = true;
    // The copy's time is the later of the clock and the old time plus one. Here that is the larger
    // of kTrashNow and kTrashNow + 51, so the copy is newer than its original even under a slow
    // clock.
    old.updated_at = kTrashNow + 50;  // a clock behind the item's own time
    save(old);
    trash_now(test_id(1));
    clear_pending();
    // Not manageable but left by its owner: this pair of flags turns the choice of the row into a
    // copy instead of a restore.
    list({trashed_entry(old, false, true)}, kCategoryTrash);
    // A constant source makes the copy's id predictable, so the test can look it up.
    services.random = [](std::span<std::uint8_t, 16> out) {
        std::fill(out.begin(), out.end(), 0xff);
        return true;
    };

    choose_trashed_entry(state.list.entries, 0, services);
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"Copy made in your items."}));
    vault::ItemId copy_id;
    copy_id.bytes.fill(0xff);
    // The id is made a version 4 UUID: the high half of byte 6 becomes 4, which turns 0xff into
    // 0x4f, and the top two bits of byte 8 become 10, which turns 0xff into 0xbf.
    copy_id.bytes[6] = 0x4f;  // version 4
    copy_id.bytes[8] = 0xbf;  // the variant bits
    ASSERT_TRUE(exists(copy_id));
    const auto copy = read(copy_id);
    EXPECT_EQ(copy.title.view(), "Left behind");
    // The copy starts outside the archive and the trash but keeps the favorite mark and the
    // creation time.
    EXPECT_FALSE(copy.archived_at);
    EXPECT_TRUE(copy.favorite);
    EXPECT_EQ(copy.created_at, old.created_at);
    EXPECT_EQ(copy.updated_at, kTrashNow + 51);
    EXPECT_FALSE(trashed_at(copy_id));
    EXPECT_EQ(trashed_at(test_id(1)), 5) << "the original stays in the trash";
    // The copy is queued as new content, since it has yet to be sent. The original stays as it
    // was, with its old trash time.
    EXPECT_TRUE(has_pending(vault::db::PendingTarget::content(copy_id)));
    EXPECT_EQ(recorder.syncs, 1);

    // A later clock wins over the old time + 1.
    recorder.now = kTrashNow + 10'000;
    // Other bytes than before, so the second copy gets an id of its own and does not meet the
    // first one.
    services.random = [](std::span<std::uint8_t, 16> out) {
        std::fill(out.begin(), out.end(), 0x11);
        return true;
    };
    // The original can be copied again, as the first copy left it in place.
    const auto second = copy_item(test_id(1), services);
    ASSERT_TRUE(second);
    EXPECT_EQ(read(*second).updated_at, kTrashNow + 10'000);
}

TEST_F(Trash, ACopyFailsWithItsLineWhenTheRandomSourceOrTheReadFails) {
    save(login_item(1, "Mail"));
    // A source that reports failure must stop the copy, or the new item would get an id made of
    // bytes nobody filled in.
    services.random = [](std::span<std::uint8_t, 16>) { return false; };
    EXPECT_FALSE(copy_item(test_id(1), services));
    // With the failing source removed, the second failure comes from the read: item 9 is not in
    // the vault.
    services.random = {};
    EXPECT_FALSE(copy_item(test_id(9), services));
    ASSERT_EQ(recorder.lines.size(), 2u);
    for (const auto& l : recorder.lines)
        EXPECT_TRUE(l.starts_with("kestrava: could not copy the item: ")) << l;
    EXPECT_EQ(recorder.syncs, 0);

    // Neither owner-deleted nor managed: choosing it does nothing.
    list({trashed_entry(login_item(1, "Mail"), false, false)}, kCategoryTrash);
    choose_trashed_entry(state.list.entries, 0, services);
    // Index 7 is past the one entry in the list and is ignored, with neither a toast nor a crash.
    choose_trashed_entry(state.list.entries, 7, services);
    EXPECT_TRUE(recorder.toasts.empty());
}

TEST_F(Trash, DeleteKeysFollowTheSearchTextTheCaretAndOpenDialogs) {
    // The forward flag tells Delete from Ctrl+Backspace, and caret_at_end matters just for Delete
    // with text in the field. The last two flags say which confirmation the key should have
    // opened.
    struct Case {
        const char* name;
        std::uint8_t category;
        const char* search;
        bool forward;
        bool caret_at_end;
        std::uint8_t popup;
        bool dialog_up;
        DeleteKey expected;
        bool trash_asked;
        bool delete_asked;
    };
    // Outside the trash the search text decides whether the key edits or acts. Inside it
    // Ctrl+Backspace acts even with text: the third case has "ma" in the field and still asks to
    // delete. The popup value 4 merely has to differ from kNoPopup.
    const Case kCases[] = {
        {"ctrl-backspace with text goes to the field", kCategoryAll, "ma", false, true, kNoPopup, false,
         DeleteKey::PassOn, false, false},
        {"ctrl-backspace with no text asks for the trash", kCategoryAll, "", false, true, kNoPopup, false,
         DeleteKey::Redraw, true, false},
        {"in the trash ctrl-backspace with text deletes for good", kCategoryTrash, "ma", false, true,
         kNoPopup, false, DeleteKey::Redraw, false, true},
        {"delete with the caret inside the text edits it", kCategoryAll, "ma", true, false, kNoPopup, false,
         DeleteKey::PassOn, false, false},
        {"delete with the caret at the end acts on the rows", kCategoryAll, "ma", true, true, kNoPopup, false,
         DeleteKey::Redraw, true, false},
        {"a popup open: nothing", kCategoryAll, "", false, true, 4, false, DeleteKey::Nothing, false, false},
        {"a confirmation up: nothing", kCategoryAll, "", true, true, kNoPopup, true, DeleteKey::Nothing,
         false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool trash = c.category == kCategoryTrash;
        list({trash ? trashed_entry(login_item(1, "Mail")) : own_entry(login_item(1, "Mail")),
              trash ? trashed_entry(login_item(2, "Bank")) : own_entry(login_item(2, "Bank"))},
             c.category);
        state.list.search_text = c.search;
        state.popup = c.popup;
        // The cursor is on the second row, so a key that always took the first one would be
        // caught: the delete dialog has to name item 2.
        state.list.cursor = 1;
        // An unrelated item, so that the dialog is up without belonging to a listed row. It must
        // still be there after the key.
        if (c.dialog_up) state.list.delete_confirmation = DeleteConfirmation{test_id(9), "x"};
        EXPECT_EQ(on_delete_key(state, c.forward, c.caret_at_end), c.expected);
        EXPECT_EQ(state.list.trash_confirmation.has_value(), c.trash_asked);
        EXPECT_EQ(state.list.delete_confirmation.has_value(), c.delete_asked || c.dialog_up);
        if (c.delete_asked) {
            EXPECT_EQ(state.list.delete_confirmation->item, test_id(2)) << "the cursor row";
        }
        // All cases share one state, and a dialog left open would make the next key do nothing.
        state.list.trash_confirmation.reset();
        state.list.delete_confirmation.reset();
    }
}

TEST_F(Trash, InTheTrashTheDeleteKeyTakesTheCursorRowNotTheSelection) {
    list({trashed_entry(login_item(1, "Mail")), trashed_entry(login_item(2, "Bank"))}, kCategoryTrash);
    // Both rows are selected, yet only the cursor row is asked about. Deleting for good takes one
    // item at a time, while moving to the trash takes the whole selection.
    state.list.multi_selection = {test_id(1), test_id(2)};
    state.list.cursor = 0;
    EXPECT_EQ(on_delete_key(state, false, true), DeleteKey::Redraw);
    ASSERT_TRUE(state.list.delete_confirmation);
    EXPECT_EQ(state.list.delete_confirmation->item, test_id(1));
    EXPECT_FALSE(state.list.trash_confirmation);
}

TEST_F(Trash, TheTrashButtonAsksWhatTheKeyWouldEvenWithSearchText) {
    list({own_entry(login_item(1, "Mail")), own_entry(login_item(2, "Bank"))});
    // With this text Ctrl+Backspace would go to the search field. The button has no such double
    // meaning, so it asks anyway.
    state.list.search_text = "ma";
    state.list.multi_selection = {test_id(2), test_id(1)};
    ASSERT_TRUE(ask_trash_for_selection(state));
    // The items come in the order of the rows, however the selection was built up.
    EXPECT_EQ(state.list.trash_confirmation->items, (std::vector{test_id(1), test_id(2)})) << "row order";
    state.list.trash_confirmation.reset();
    // An open popup holds back the button just as it does the key.
    state.popup = 5;
    EXPECT_FALSE(ask_trash_for_selection(state));
}

TEST_F(Trash, DeleteForeverIsAskedOnlyForManagedTrashedNonAccountItems) {
    auto untitled = trashed_entry(note_item(4, ""));
    untitled.title.clear();
    auto account = trashed_entry(account_item(3, "Account"));
    list({own_entry(login_item(1, "Live")), trashed_entry(login_item(2, "Viewer"), false), account, untitled},
         kCategoryTrash);
    // A popup is open when the request is made. A refusal leaves it alone, and a request that is
    // granted closes it, as the checks on 4 and kNoPopup show.
    state.popup = 4;
    EXPECT_FALSE(request_delete_forever(state, test_id(1)));
    EXPECT_FALSE(request_delete_forever(state, test_id(2)));
    EXPECT_FALSE(request_delete_forever(state, test_id(3)));
    // Item 8 is not in the list at all, which is refused like the live, unmanaged and account
    // items before it.
    EXPECT_FALSE(request_delete_forever(state, test_id(8)));
    EXPECT_EQ(state.popup, 4);
    ASSERT_TRUE(request_delete_forever(state, test_id(4)));
    EXPECT_EQ(state.popup, kNoPopup);
    EXPECT_EQ(state.list.delete_confirmation->name, "Secure note");
    EXPECT_EQ(delete_confirmation_texts(*state.list.delete_confirmation).title,
              "Delete “Secure note” for good?");
    // The return value tells whether there was a dialog to close, so the second call gives false.
    EXPECT_TRUE(cancel_delete_forever(state.list));
    EXPECT_FALSE(cancel_delete_forever(state.list));
}

TEST(TrashTexts, TitlesAndDescriptionsForNoneOneAndTwoItems) {
    i18n::set_current_locale("en");
    struct Case {
        const char* name;
        std::size_t n;
        const char* title;
        const char* description;
    };
    const Case kCases[] = {
        {"none takes the plural", 0, "Move 0 items to the trash?",
         "They go to the trash on all your devices. You can bring them back for 30 days; then they are "
         "deleted for good."},
        {"one names the item", 1, "Move to the trash?",
         "“Mail” goes to the trash on all your devices. You can bring it back for 30 days; then it is "
         "deleted for good."},
        {"two", 2, "Move 2 items to the trash?",
         "They go to the trash on all your devices. You can bring them back for 30 days; then they are "
         "deleted for good."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The same id n times over, since the texts depend on how many items there are and not on
        // which. With n = 0 the vector is empty and the plural is used; the title appears in the
        // text for n = 1 alone.
        TrashConfirmation confirmation{std::vector<vault::ItemId>(c.n, test_id(1)), "Mail"};
        const auto texts = trash_confirmation_texts(confirmation);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.description, c.description);
    }
    const auto purge = delete_confirmation_texts(DeleteConfirmation{test_id(1), "Mail"});
    EXPECT_EQ(purge.title, "Delete “Mail” for good?");
    EXPECT_EQ(purge.description,
              "It goes from all your devices and from the history, and it can't be undone.");
}

}  // namespace
}  // namespace kestrava::command::trash
