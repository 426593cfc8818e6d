// Bulk favourites, archiving, the form field codes of a kind, the bulk-edit plan and the
// selection menu's dispatch, on a real vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "command/form/form_state.hpp"
#include "command/trash/selection_actions.hpp"
#include "kestrava/vault/draft/draft_kinds.hpp"
#include "trash_support.hpp"

namespace kestrava::command::trash {
namespace {

using namespace testing_support;
using vault::db::PendingTarget;

// Works on a copy, so a call can stand directly in a list of items.
vault::Item favourite(vault::Item item, bool on = true) {
    item.favorite = on;
    return item;
}
vault::Item archived(vault::Item item) {
    // The time itself does not matter to the tests, only that one is set, as it is what marks the
    // item as archived.
    item.archived_at = 77;
    return item;
}
// The seed sets both the id and the creation time, so items made with different seeds stay apart.
// The flag chooses between the live item that archiving must skip and the archived one it may
// bring back.
vault::Item account_code_item(std::uint8_t seed, bool archived_too) {
    vault::AccountCode code;
    code.email = vault::SecretString("ana@example.com");
    vault::Item item = vault::new_item(std::move(code), 1'700'000'000'000 + seed);
    item.id = test_id(seed);
    item.title = vault::SecretString("Account");
    if (archived_too) item.archived_at = 66;
    return item;
}

// Adds a whole selection on top of the vault fixture. The vault and the listed entries are
// separate copies, so a change in the vault shows in the list only after list() is called again.
class Selection : public TrashVault {
  protected:
    // Saves the items, lists them as entries and selects them all.
    void keep(std::vector<vault::Item> items) {
        std::vector<VaultEntry> entries;
        for (const auto& item : items) {
            save(item);
            entries.push_back(own_entry(item));
        }
        // Saving leaves pending records of its own. Cleared here, those found later come from the
        // action under test.
        clear_pending();
        list(std::move(entries));
        for (const auto& e : state.list.entries) state.list.multi_selection.insert(e.item_id);
        // Set on purpose, so that a test can see an action clear it.
        state.list.range_anchor = 0;
    }
    // Indexes into the entries, first to last, which is how build_selection and set_archived are
    // told what is selected.
    std::vector<std::size_t> all_rows() const {
        std::vector<std::size_t> rows(state.list.entries.size());
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
        return rows;
    }
};

TEST_F(Selection, FavouritesChangeOnlyTheOthersOrTakeAllOut) {
    keep({favourite(login_item(1, "A")), login_item(2, "B"), login_item(3, "C")});
    // One of three is a favourite already, so the selection is not all favourites and the action
    // adds. Only B and C change, which is why the toast counts two and one sync is asked for.
    auto selection = build_selection(state.list.entries, all_rows());
    EXPECT_FALSE(selection.all_favorite);
    EXPECT_TRUE(run_selection_action(state, actions::SelectionAction::Favorite, selection, services, {}));
    EXPECT_TRUE(read(test_id(2)).favorite);
    EXPECT_TRUE(read(test_id(3)).favorite);
    EXPECT_FALSE(has_pending(PendingTarget::content(test_id(1)))) << "the favourite was not saved again";
    EXPECT_TRUE(has_pending(PendingTarget::record("favorites")));
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"2 items in favorites."}));
    EXPECT_EQ(recorder.syncs, 1);

    // Now all are favourites: the action takes them all out.
    list({own_entry(read(test_id(1))), own_entry(read(test_id(2))), own_entry(read(test_id(3)))});
    // Built again from the fresh entries: the earlier selection still says that not all are
    // favourites and would add instead of take out.
    selection = build_selection(state.list.entries, all_rows());
    EXPECT_TRUE(selection.all_favorite);
    (void)run_selection_action(state, actions::SelectionAction::Favorite, selection, services, {});
    for (std::uint8_t s : {1, 2, 3}) EXPECT_FALSE(read(test_id(s)).favorite);
    EXPECT_EQ(recorder.toasts.back(), "3 items out of favorites.");
}

TEST_F(Selection, NoChangeMeansNoToastAndNoSync) {
    keep({favourite(login_item(1, "A"))});
    const vault::ItemId ids[] = {test_id(1), test_id(9)};  // one already so, one missing
    // Id 1 already has the wanted value and is passed over in silence; id 9 is not in the vault
    // and leaves one line in the log. Neither counts as a change.
    EXPECT_EQ(set_favorites(ids, true, services), 0u);
    EXPECT_TRUE(recorder.toasts.empty());
    EXPECT_EQ(recorder.syncs, 0);
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_TRUE(recorder.lines[0].starts_with("kestrava: could not save the item: "));
    const vault::ItemId one[] = {test_id(1)};
    // The same item with the opposite value is a real change, and a single one gets the toast
    // without a number.
    EXPECT_EQ(set_favorites(one, false, services), 1u);
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"Item out of favorites."}));
}

TEST_F(Selection, ArchiveSkipsLiveAccountItemsAndBringsBackArchivedOnes) {
    struct Case {
        const char* name;
        std::vector<vault::Item> items;
        std::vector<bool> archived_after;
        std::string toast;
    };
    // The toast's wording goes by the eligible rows and its number by the rows that changed. In
    // the first case A and B are eligible but B is archived already, so it says "1 items"; in the
    // last only A is eligible, and the toast has no number.
    const std::vector<Case> kCases = {
        {"mixed: the rest is archived, the account item never",
         {login_item(1, "A"), archived(login_item(2, "B")), account_code_item(3, false)},
         {true, true, false},
         "1 items moved to the archive."},
        {"all eligible archived: all come back, an archived account item too",
         {archived(login_item(1, "A")), account_code_item(3, true)},
         {false, false},
         "2 items back in the list."},
        {"one eligible row: the singular toast",
         {login_item(1, "A"), account_code_item(3, false)},
         {true, false},
         "Moved to the archive."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        recorder.toasts.clear();
        // The cases share one vault and reuse ids, so each call writes over the items the case
        // before left and clears their pending records.
        keep(c.items);
        EXPECT_GT(set_archived(state.list, all_rows(), services), 0u);
        for (std::size_t i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(read(c.items[i].id).archived_at.has_value(), c.archived_after[i]) << i;
        EXPECT_EQ(recorder.toasts, (std::vector<std::string>{c.toast}));
        EXPECT_TRUE(has_pending(PendingTarget::record("archived")));
        // The rows leave the list they were selected in, so the selection and its anchor go with
        // them.
        EXPECT_TRUE(state.list.multi_selection.empty());
        EXPECT_FALSE(state.list.range_anchor);
    }
    EXPECT_EQ(recorder.syncs, 0) << "archiving asks for no sync";
    // The last case archived item 1 anew, so it carries the time of the test's clock and not the
    // 77 from an earlier case.
    EXPECT_EQ(read(test_id(1)).archived_at, kTrashNow);
}

TEST_F(Selection, ArchiveOfTwoWithOneFailureCountsOne) {
    keep({login_item(1, "A"), login_item(2, "B")});
    trash_now(test_id(2));  // the read of a trashed item fails
    // One failure does not stop the other row: A is archived and counted, B leaves a line in the
    // log.
    EXPECT_EQ(set_archived(state.list, all_rows(), services), 1u);
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"1 items moved to the archive."}));
    EXPECT_EQ(recorder.lines.size(), 1u);
}

TEST(FormFieldCodes, EveryKindAscendingWithoutRepeatsAndNothingAbove30) {
    for (std::uint8_t kind = 0; kind <= 6; ++kind) {
        SCOPED_TRACE(int(kind));
        const auto codes = form::form_field_codes(kind);
        // Order is a requirement and not just tidiness: the binary searches below depend on it.
        EXPECT_TRUE(std::ranges::is_sorted(codes));
        EXPECT_EQ(std::set(codes.begin(), codes.end()).size(), codes.size());
        EXPECT_TRUE(std::ranges::all_of(codes, [](std::uint8_t c) { return c <= 30; }));
        // An identity may be a person or a company, so the codes must cover the draft fields of
        // both settings. Draft fields above 30 are left out of the comparison.
        for (const bool company : {false, true})
            for (const auto c : vault::draft_fields_for_kind(kind, company))
                if (c <= 30) {
                    EXPECT_TRUE(std::ranges::binary_search(codes, c)) << int(c);
                }
    }
    // Named outright, so the check does not rest on what draft_fields_for_kind returns.
    const auto identity = form::form_field_codes(vault::kKindIdentity);
    for (std::uint8_t c : {10, 11, 12}) EXPECT_TRUE(std::ranges::binary_search(identity, c)) << int(c);
}

TEST_F(Selection, BulkEditOfTwoLoginsListsTheirDifferingFields) {
    // The two agree on site and password and differ in title and username, so a single field code
    // is expected; the titles are reported by a flag of their own.
    keep({login_item(1, "Mail", "ana", {"https://mail.example"}, "same"),
          login_item(2, "Bank", "bea", {"https://mail.example"}, "same")});
    std::optional<BulkEditPlan> opened;
    SelectionHooks hooks;
    hooks.open_bulk_form = [&](BulkEditPlan plan) { opened = std::move(plan); };
    // Fails the test if the dispatch takes the path for one item, which a check on the bulk plan
    // alone would not notice.
    hooks.open_item_form = [](const vault::ItemId&) { ADD_FAILURE() << "two items open the bulk form"; };
    const auto selection = build_selection(state.list.entries, all_rows());
    // Neither login is a favourite, so favorite_ids lists the items the action may change, not
    // those already marked.
    ASSERT_EQ(selection.favorite_ids.size(), 2u);
    state.popup = 5;
    (void)run_selection_action(state, actions::SelectionAction::Edit, selection, services, hooks);
    EXPECT_EQ(state.popup, kNoPopup);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, vault::kKindLogin);
    EXPECT_EQ(opened->differing, (std::vector<std::uint8_t>{0})) << "only the username differs";
    EXPECT_TRUE(opened->edit.titles_differ);
    EXPECT_FALSE(opened->edit.kinds_differ);
    ASSERT_EQ(opened->edit.items.size(), 2u);
    EXPECT_EQ(opened->edit.items[1].id, test_id(2));
    // A value both items share is carried into the common draft, ready for the form to show.
    EXPECT_EQ(vault::draft_field_text(opened->edit.common, vault::DraftField::Password), "same");
}

TEST_F(Selection, BulkEditWithOneEditableItemOpensTheSingleForm) {
    auto viewer = own_entry(login_item(2, "Shared"));
    // The entry is still listed and selected; only the rights are gone. Its item is not saved
    // either, so an attempt to read it would fail.
    viewer.can_edit = viewer.can_manage = false;
    save(login_item(1, "Mail"));
    list({own_entry(login_item(1, "Mail")), viewer});
    std::optional<vault::ItemId> single;
    SelectionHooks hooks;
    hooks.open_item_form = [&](const vault::ItemId& id) { single = id; };
    hooks.open_bulk_form = [](BulkEditPlan) { ADD_FAILURE() << "one editable item opens its own form"; };
    const std::size_t rows[] = {0, 1};
    (void)run_selection_action(state, actions::SelectionAction::Edit,
                               build_selection(state.list.entries, rows), services, hooks);
    EXPECT_EQ(single, test_id(1));
}

TEST_F(Selection, ABulkEditThatCannotReadAnItemOpensNothing) {
    keep({login_item(1, "A"), login_item(2, "B")});
    trash_now(test_id(2));
    const vault::ItemId ids[] = {test_id(1), test_id(2)};
    // One unreadable item cancels the whole plan, though the other could be read. Archiving
    // differs: there the rows that work are kept.
    EXPECT_FALSE(plan_bulk_edit(ids, {}, services));
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_TRUE(recorder.lines[0].starts_with("kestrava: could not read the items: "));
}

TEST_F(Selection, TrashAndMoveGoWhereTheyBelong) {
    keep({login_item(1, "A"), login_item(2, "B")});
    auto selection = build_selection(state.list.entries, all_rows());
    state.popup = 5;
    (void)run_selection_action(state, actions::SelectionAction::Trash, selection, services, {});
    ASSERT_TRUE(state.list.trash_confirmation);
    EXPECT_EQ(state.list.trash_confirmation->items.size(), 2u);
    EXPECT_EQ(state.popup, kNoPopup);

    // Move with nothing the user may move leaves the menu open.
    for (auto& e : state.list.entries) e.can_manage = false;
    std::vector<vault::ItemId> moved;
    SelectionHooks hooks;
    hooks.move_items = [&](std::span<const vault::ItemId> ids) { moved.assign(ids.begin(), ids.end()); };
    // Opened again because Trash closed it. The selection is the one built before the rights were
    // taken away, so the refusal shows that Move goes by the entries as they are now.
    state.popup = 5;
    EXPECT_FALSE(run_selection_action(state, actions::SelectionAction::Move, selection, services, hooks));
    EXPECT_EQ(state.popup, 5);
    // With the right back on the second entry alone, Move passes on that one id and leaves the
    // other out.
    state.list.entries[1].can_manage = true;
    EXPECT_TRUE(run_selection_action(state, actions::SelectionAction::Move, selection, services, hooks));
    EXPECT_EQ(moved, (std::vector{test_id(2)}));
}

}  // namespace
}  // namespace kestrava::command::trash
