// The move-to-space pane's record without widgets: the sentence on who gains and who loses
// access in both languages, what the opening offers for personal, space and mixed selections,
// the keys and the dialog, the people counts, and the command window's side of the events (what
// runs, which call moves an item, the toasts at the end).
#include "command/move_to/move_to_space.hpp"

#include <gtest/gtest.h>

#include <map>

#include "command/move_to/move_runs.hpp"
#include "command/move_to/move_texts.hpp"
#include "locale_guard.hpp"
#include "move_to_support.hpp"

namespace kestrava::command::move_to {
namespace {

using testing_support::LocaleGuard;
using testing_support::test_id;
using namespace testing_support::moving;

std::vector<std::string> names(const MoveToSpace& view) {
    std::vector<std::string> out;
    for (const auto& d : view.destinations) out.push_back(d.name);
    return out;
}

// Reports a pane that did not open, then hands back an empty record instead of reading an empty
// optional, so the calling test fails on its checks and does not crash.
MoveToSpace opened(FakeVault& vault, std::vector<vault::ItemId> items) {
    auto view = open_move_to_space(items, nullptr, vault.reading());
    EXPECT_TRUE(view.has_value());
    return view.value_or(MoveToSpace{});
}

TEST(MoveDescription, EveryRowInTestOrderInBothLanguages) {
    const std::optional<MoveDestination> none;
    const std::optional<MoveDestination> family = in_space(kA, "Family");
    const MoveDestination work = in_space(kB, "Work");
    const MoveDestination mine{std::nullopt, "My items", std::nullopt};
    // `place` and `mixed` are read together: no place with mixed false means the items are in My
    // items, no place with mixed true means they are in different places. A destination without a
    // space id is My items.
    struct Case {
        const char* name;
        std::size_t count;
        std::optional<MoveDestination> place;
        bool mixed;
        MoveDestination to;
        const char* en;
        const char* pt;
    };
    // The wording depends on one item or several, on where they come from and on where they go.
    // There is no mixed row for a single item, since one item has only one place.
    const Case cases[] = {
        {"one personal item to a space", 1, none, false, work,
         "Everyone in Work will see this item. You can limit it later in Share.",
         "Todos em Work vão ver este item. Você pode limitar depois em Compartilhar."},
        {"one item between spaces", 1, family, false, work,
         "Everyone in Work will see this item, and people only in Family lose access. The item's key "
         "changes.",
         "Todos em Work vão ver este item, e quem está só em Family perde o acesso. A chave do item muda."},
        {"one item out of its space", 1, family, false, mine,
         "The item leaves Family and stays with you. Everyone who saw it there loses access, and the item's "
         "key "
         "changes. People you invited directly keep it.",
         "O item sai de Family e fica com você. Todos que o viam lá perdem o acesso, e a chave do item muda. "
         "Quem "
         "você convidou diretamente continua com ele."},
        {"mixed items out", 12, none, true, mine,
         "The 12 items stay with you only. The ones in a space get a new key, and people who saw them there "
         "lose "
         "access. People you invited directly keep them.",
         "Os 12 itens ficam só com você. Os que estão em um espaço ganham uma chave nova, e quem os via lá "
         "perde o "
         "acesso. Quem você convidou diretamente continua com eles."},
        {"mixed items to a space", 12, none, true, work,
         "Everyone in Work will see these 12 items. The ones in another space get a new key, and people who "
         "only "
         "saw them there lose access.",
         "Todos em Work vão ver estes 12 itens. Os que estão em outro espaço ganham uma chave nova, e quem "
         "só os via "
         "lá perde o acesso."},
        {"personal items to a space", 3, none, false, work,
         "Everyone in Work will see these 3 items. You can limit it later in Share.",
         "Todos em Work vão ver estes 3 itens. Você pode limitar depois em Compartilhar."},
        {"items between spaces", 3, family, false, work,
         "Everyone in Work will see these 3 items, and people only in Family lose access. Each item's key "
         "changes.",
         "Todos em Work vão ver estes 3 itens, e quem está só em Family perde o acesso. A chave de cada item "
         "muda."},
        {"items out of their space", 3, family, false, mine,
         "The 3 items leave Family and stay with you. Everyone who saw them there loses access, and each "
         "item's key "
         "changes. People you invited directly keep them.",
         "Os 3 itens saem de Family e ficam com você. Todos que os viam lá perdem o acesso, e a chave de "
         "cada item "
         "muda. Quem você convidou diretamente continua com eles."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block ends the English guard before the Portuguese one starts, so the two
            // never overlap within a row.
            LocaleGuard en("en");
            EXPECT_EQ(move_description(c.count, c.place, c.mixed, c.to), c.en);
        }
        LocaleGuard pt("pt-BR");
        EXPECT_EQ(move_description(c.count, c.place, c.mixed, c.to), c.pt);
    }
}

TEST(MoveDescription, TheDialogWarnsWhenItemsLeaveTheirSpaceForMyItems) {
    LocaleGuard en("en");
    FakeVault vault;
    const auto one = test_id(1), two = test_id(2);
    // Both items share one space, so a selection of the two is not mixed and the warning can name
    // Family.
    vault.places = {{one, in_space(kA, "Family")}, {two, in_space(kA, "Family")}};
    struct Case {
        const char* name;
        std::vector<vault::ItemId> items;
        std::size_t chosen;
        const char* title;
        const char* text;
    };
    // Row 0 is My items and row 1 is Work, since Family, where the items are, is not offered. Only
    // the way out to My items has a warning of its own; for another space the dialog repeats the
    // pane's description.
    const Case cases[] = {
        {"one item out",
         {one},
         0,
         "Move to My items?",
         "People in Family lose access. Only you and the people you invited directly keep seeing it."},
        {"several out",
         {one, two},
         0,
         "Move to My items?",
         "People in Family lose access to these items. Only you and the people you invited directly keep "
         "seeing "
         "them."},
        {"to another space: the description",
         {one},
         1,
         "Move to Work?",
         "Everyone in Work will see this item, and people only in Family lose access. The item's key "
         "changes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = opened(vault, c.items);
        view.chosen = c.chosen;
        EXPECT_EQ(confirmation_title(view), c.title);
        EXPECT_EQ(confirmation_text(view), c.text);
    }
    LocaleGuard pt("pt-BR");
    auto view = opened(vault, {one});
    EXPECT_EQ(confirmation_title(view), "Mover para Meus itens?");
    EXPECT_EQ(confirmation_text(view),
              "Quem está em Family perde o acesso. Só você e as pessoas que você convidou diretamente "
              "continuam vendo.");
}

// The rule behind the rows: a place shared by all the items is left out, and a mixed selection
// leaves out nothing, because each place would still be a move for some item. My items comes first
// whenever it is offered, then the spaces in the vault's order.
TEST(MoveToSpaceOpening, WhereTheItemsAreDecidesWhatIsOffered) {
    LocaleGuard en("en");
    const auto personal = test_id(1), in_a = test_id(2), in_b = test_id(3);
    FakeVault vault;
    // An item with no entry here is a personal one; test_id(9) further down relies on that too.
    vault.places = {{in_a, in_space(kA, "Family")}, {in_b, in_space(kB, "Work")}};
    struct Case {
        const char* name;
        std::vector<vault::ItemId> items;
        std::vector<std::string> offered;
        std::string from;
        // The marker beside the current place. A mixed selection has no single place to mark, so
        // it has none; otherwise the wording follows the number of items.
        std::optional<std::string> marker;
        bool mixed;
        std::vector<std::string> descriptions;  // per offered row
    };
    const Case cases[] = {
        {"one personal item",
         {personal},
         {"Family", "Work"},
         "My items",
         "It's here",
         false,
         {"Everyone in Family will see this item. You can limit it later in Share.",
          "Everyone in Work will see this item. You can limit it later in Share."}},
        {"one item in Family",
         {in_a},
         {"My items", "Work"},
         "Family",
         "It's here",
         false,
         {"The item leaves Family and stays with you. Everyone who saw it there loses access, and the item's "
          "key "
          "changes. People you invited directly keep it.",
          "Everyone in Work will see this item, and people only in Family lose access. The item's key "
          "changes."}},
        {"personal and Family",
         {personal, in_a},
         {"My items", "Family", "Work"},
         "In different places",
         std::nullopt,
         true,
         {"The 2 items stay with you only. The ones in a space get a new key, and people who saw them there "
          "lose "
          "access. People you invited directly keep them.",
          "Everyone in Family will see these 2 items. The ones in another space get a new key, and people "
          "who only "
          "saw them there lose access.",
          "Everyone in Work will see these 2 items. The ones in another space get a new key, and people who "
          "only saw "
          "them there lose access."}},
        {"two spaces",
         {in_a, in_b},
         {"My items", "Family", "Work"},
         "In different places",
         std::nullopt,
         true,
         {}},
        {"two personal items",
         {personal, test_id(9)},
         {"Family", "Work"},
         "My items",
         "They're here",
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = opened(vault, c.items);
        EXPECT_EQ(names(view), c.offered);
        EXPECT_EQ(from_label(view), c.from);
        EXPECT_EQ(here_marker(view), c.marker);
        EXPECT_EQ(view.mixed, c.mixed);
        // Whatever was selected, the pane opens on its first row with the dialog closed, so one
        // Enter can never move anything.
        EXPECT_EQ(view.chosen, 0u);
        EXPECT_FALSE(view.confirming);
        // Cases with an empty list skip this loop and check only what is offered.
        for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
            view.chosen = i;
            EXPECT_EQ(chosen_description(view), c.descriptions[i]) << "row " << i;
        }
    }
}

TEST(MoveToSpaceOpening, SpacesWithoutTheCurrentKeyAndUnreadablePlaces) {
    LocaleGuard en("en");
    const auto item = test_id(1);
    FakeVault vault;
    // The account holds no grant of Work's current key, whatever its role there.
    vault.spaces = {{kA, "Family", true}, {kB, "Work", false}, {kC, "Club", true}};
    EXPECT_EQ(names(opened(vault, {item})), (std::vector<std::string>{"Family", "Club"}));

    // A space the account cannot open here: that space with an empty name, not offered itself.
    vault.places = {{item, in_space(space_id(0xdd), "")}};
    auto hidden = opened(vault, {item});
    // A place with an empty name is not the same as no place. The item is known to be in some
    // space, so My items is offered as a way out, which a personal item would not get.
    ASSERT_TRUE(hidden.place.has_value());
    EXPECT_EQ(hidden.place->space, space_id(0xdd));
    EXPECT_EQ(from_label(hidden), "");
    EXPECT_EQ(names(hidden), (std::vector<std::string>{"My items", "Family", "Club"}));

    // No readable first item, or nothing to move: no pane.
    vault.readable = false;
    EXPECT_FALSE(open_move_to_space(std::vector{item}, nullptr, vault.reading()).has_value());
    // Made readable again so that the empty list alone is the reason the next call opens no pane.
    vault.readable = true;
    EXPECT_FALSE(open_move_to_space({}, nullptr, vault.reading()).has_value());

    // The header: the title of one item, the count of several.
    EXPECT_EQ(header_subtitle(opened(vault, {item})), "Router");
    EXPECT_EQ(header_subtitle(opened(vault, {item, test_id(2), test_id(3)})), "3 items");
}

// One item is moved according to the place shown when the pane opened, while for several the
// places are read anew at the confirmation. The last value of a request says whether the item
// leaves a space.
TEST(MoveToSpaceConfirm, OneItemKeepsItsPlaceAndSeveralAreReadAgain) {
    LocaleGuard en("en");
    const auto one = test_id(1), two = test_id(2), three = test_id(3);
    FakeVault vault;
    vault.places = {{one, in_space(kA, "Family")}};
    auto single = opened(vault, {one});
    vault.places.clear();  // it moved elsewhere meanwhile
    single.chosen = 1;     // Work
    // The vault now lists the item as personal, yet the request still says that it leaves a space,
    // because the view remembers Family.
    EXPECT_EQ(confirm_move(single, vault.reading()), MoveToSpaceEvent(MoveOne{{one, "Work", kB, true}}));

    // Three personal items; by the confirmation one is in Work already and one in Family.
    auto many = opened(vault, {one, two, three});
    ASSERT_EQ(names(many), (std::vector<std::string>{"Family", "Work"}));
    vault.places = {{two, in_space(kB, "Work")}, {three, in_space(kA, "Family")}};
    many.chosen = 1;
    // The description stays as it was at the opening and still counts 3 items, although the
    // confirmation below sends only two.
    EXPECT_EQ(chosen_description(many),
              "Everyone in Work will see these 3 items. You can limit it later in Share.");
    // The second item is dropped because it is in Work by now. The first is still personal and
    // gets false; the third has reached Family since the opening and gets true, although the view
    // knew all three as personal.
    EXPECT_EQ(confirm_move(many, vault.reading()),
              MoveToSpaceEvent(MoveMany{{{one, "Work", kB, false}, {three, "Work", kB, true}}}));

    // Every item already there: an empty list, which only closes the pane.
    vault.places = {{one, in_space(kB, "Work")}, {two, in_space(kB, "Work")}, {three, in_space(kB, "Work")}};
    EXPECT_EQ(confirm_move(many, vault.reading()), MoveToSpaceEvent(MoveMany{}));
    MovesInFlight moves;
    // With nothing to run, the pane closes and no toast appears: nothing was moved, and nothing
    // failed either.
    const auto plan = plan_move_event(moves, MoveMany{}, true);
    EXPECT_TRUE(plan.close_pane);
    EXPECT_TRUE(plan.run.empty());
    EXPECT_FALSE(plan.toast.has_value());

    // Only two rows exist, so a choice of 7 must give no event rather than read past the list.
    many.chosen = 7;
    EXPECT_FALSE(confirm_move(many, vault.reading()).has_value());
}

// A personal item and no spaces leave no rows at all. Enter then asks for the spaces page and
// opens no dialog, and the arrows and digits have to cope with an empty list.
TEST(MoveToSpaceKeys, NoSpaceOpensTheSpacesPage) {
    FakeVault vault;
    vault.spaces.clear();
    auto view = opened(vault, {test_id(1)});
    EXPECT_TRUE(view.destinations.empty());
    const auto reading = vault.reading();
    EXPECT_EQ(confirm(view, reading), (MoveStep{false, OpenSpaces{}}));
    EXPECT_EQ(select_next(view), MoveStep{});
    EXPECT_EQ(choose(view, 1), MoveStep{});
    EXPECT_FALSE(view.confirming);
    MovesInFlight moves;
    const auto plan = plan_move_event(moves, OpenSpaces{}, true);
    // Opening the spaces page leaves the pane where it is; only going back closes it.
    EXPECT_TRUE(plan.open_spaces);
    EXPECT_FALSE(plan.close_pane);
    EXPECT_EQ(go_back(view), (MoveStep{false, Back{}}));
}

TEST(MoveToSpaceKeys, TwelveRowsWrapAndOnlyTheFirstNineTakeDigits) {
    FakeVault vault;
    vault.spaces.clear();
    // The ids run from 0x00 to 0xb0 in steps of 0x10, so row i carries the name S and i with the
    // id 0x10 * i. The request for S2 further down is checked against 0x20 on that ground.
    for (std::uint8_t i = 0; i < 12; ++i)
        vault.spaces.push_back({space_id(0x10 * i), "S" + std::to_string(i), true});
    auto view = opened(vault, {test_id(1)});
    ASSERT_EQ(view.destinations.size(), 12u);
    const auto reading = vault.reading();

    // One step up from row 0 wraps to row 11 and one step down wraps back to 0; eleven more steps
    // down end on row 11 without wrapping.
    EXPECT_TRUE(select_previous(view).refresh);
    EXPECT_EQ(view.chosen, 11u);
    EXPECT_TRUE(select_next(view).refresh);
    EXPECT_EQ(view.chosen, 0u);
    for (int i = 0; i < 11; ++i) (void)select_next(view);
    EXPECT_EQ(view.chosen, 11u);

    // Digits count from 1. Rows 10 and 12 exist but have no digit, and 0 is no row, so all three
    // are ignored. The highlight waits on row 11, where an unwanted change would show.
    for (std::size_t n : {0u, 10u, 12u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(choose(view, n), MoveStep{});
        EXPECT_EQ(view.chosen, 11u);
        EXPECT_FALSE(view.confirming);
    }
    // Digit 9 is index 8. A digit opens the dialog at once, without an Enter in between.
    EXPECT_TRUE(choose(view, 9).refresh);
    EXPECT_EQ(view.chosen, 8u);
    EXPECT_TRUE(view.confirming);

    // While the dialog shows, arrows, digits and hovering change nothing.
    EXPECT_EQ(select_next(view), MoveStep{});
    EXPECT_EQ(select_previous(view), MoveStep{});
    EXPECT_EQ(choose(view, 2), MoveStep{});
    EXPECT_EQ(hover_row(view, 3), MoveStep{});
    EXPECT_EQ(view.chosen, 8u);
    // Escape or left closes only the dialog, a second goes back; the back button always does.
    EXPECT_EQ(back_clicked(view), (MoveStep{false, Back{}}));
    EXPECT_EQ(go_back(view), (MoveStep{true, std::nullopt}));
    EXPECT_FALSE(view.confirming);
    EXPECT_EQ(view.chosen, 8u);
    EXPECT_EQ(go_back(view), (MoveStep{false, Back{}}));

    // Hover highlights; the first Enter opens the dialog, the second moves.
    EXPECT_TRUE(hover_row(view, 2).refresh);
    // Hovering the row that is highlighted already asks for no refresh.
    EXPECT_EQ(hover_row(view, 2), MoveStep{});
    EXPECT_EQ(confirm(view, reading), (MoveStep{true, std::nullopt}));
    // Row 2 is S2, and the item is personal, so the request's last value is false.
    EXPECT_EQ(confirm(view, reading), (MoveStep{false, MoveOne{{test_id(1), "S2", space_id(0x20), false}}}));
    // A click picks its row and acts as Enter.
    view.confirming = false;
    EXPECT_EQ(click_row(view, 5, reading), (MoveStep{true, std::nullopt}));
    EXPECT_EQ(view.chosen, 5u);
    EXPECT_TRUE(view.confirming);
}

TEST(MoveToSpacePeople, CountsFromTheListingOnly) {
    LocaleGuard en("en");
    FakeVault vault;
    vault.spaces.push_back({kC, "Club", true});
    // The item is in a space outside the list, so no listed space is left out and the rows are My
    // items and all three spaces, at indexes 0 to 3.
    vault.places = {{test_id(1), in_space(space_id(0xee), "Old")}};
    auto view = opened(vault, {test_id(1)});
    ASSERT_EQ(names(view), (std::vector<std::string>{"My items", "Family", "Work", "Club"}));
    // Until a listing arrives a row has no count, which is not the same as a count of zero.
    for (const auto& d : view.destinations) EXPECT_FALSE(people_text(d).has_value());

    sync::SpaceSummary family, work, mine;
    family.id = kA;
    family.members = 1;
    work.id = kB;
    // Zero is a real count and is shown as "0 people"; only a space the listing lacks shows
    // nothing.
    work.members = 0;
    apply_people_counts(view, std::vector{family, work});
    EXPECT_EQ(people_text(view.destinations[1]), "1 person");
    EXPECT_EQ(people_text(view.destinations[2]), "0 people");
    EXPECT_FALSE(people_text(view.destinations[3]).has_value()) << "the listing lacks Club";
    EXPECT_FALSE(people_text(view.destinations[0]).has_value()) << "My items never shows a count";
    work.members = 14;
    // A listing replaces the counts, it does not add to them: Family is missing from this one, so
    // its earlier "1 person" goes away.
    apply_people_counts(view, std::vector{work});
    EXPECT_FALSE(people_text(view.destinations[1]).has_value());
    EXPECT_EQ(people_text(view.destinations[2]), "14 people");
    // The row keeps the number, not the text, so the same row reads differently as soon as the
    // locale changes.
    LocaleGuard pt("pt-BR");
    EXPECT_EQ(people_text(view.destinations[2]), "14 pessoas");
}

// Planning an event also records it: the items to run are added to `moves` in the same call, so
// the order of the calls in this test matters and each step builds on the set left by the one
// before.
TEST(MoveRuns, WhatTheWindowDoesWithEachEvent) {
    LocaleGuard en("en");
    const auto one = test_id(1), two = test_id(2), three = test_id(3);
    const MoveRequest r1{one, "Work", kB, false}, r2{two, "Work", kB, true}, r3{three, "Work", kB, false};

    MovesInFlight moves;
    // With false as the last argument nothing can run: the pane closes with the failure toast. The
    // set must stay empty, or the item would count as moving for good and be kept out of later
    // panes.
    auto plan = plan_move_event(moves, MoveOne{r1}, false);
    EXPECT_TRUE(plan.close_pane);
    EXPECT_EQ(plan.toast, "Couldn't move it. Check the connection and try again.");
    EXPECT_TRUE(plan.run.empty());
    EXPECT_TRUE(moves.items.empty());

    plan = plan_move_event(moves, MoveOne{r1}, true);
    EXPECT_EQ(plan.run, std::vector{r1});
    EXPECT_FALSE(plan.bulk);
    EXPECT_FALSE(plan.end_selection);
    EXPECT_TRUE(moves.items.contains(one));
    // The first item is in flight since the plan above, so only the second is still free to be
    // moved.
    EXPECT_EQ(not_moving(moves, std::vector{one, two}), std::vector{two});

    // A selection: the item still moving is left out; the rest run one after another.
    plan = plan_move_event(moves, MoveMany{{r1, r2, r3}}, true);
    EXPECT_TRUE(plan.close_pane);
    EXPECT_TRUE(plan.end_selection);
    EXPECT_TRUE(plan.bulk);
    // r1 is dropped because its item is moving already. The set then holds 3 items, the one from
    // before and the two added now.
    EXPECT_EQ(plan.run, (std::vector{r2, r3}));
    EXPECT_EQ(moves.items.size(), 3u);

    // All of it moving: the pane closes and the selection ends, nothing else.
    plan = plan_move_event(moves, MoveMany{{r2, r3}}, false);
    EXPECT_TRUE(plan.end_selection);
    EXPECT_TRUE(plan.run.empty());
    EXPECT_FALSE(plan.toast.has_value());

    EXPECT_EQ(plan_move_event(moves, Back{}, true).close_pane, true);
}

TEST(MoveRuns, TheCallAndTheToastOfEachOutcome) {
    LocaleGuard en("en");
    // The call's first value is the reverse of the request's last: true for an item that leaves no
    // space, false for one that does. The second is the target space, with no value for My items.
    EXPECT_EQ(item_move_call({test_id(1), "Work", kB, false}), (ItemMoveCall{true, kB}));
    EXPECT_EQ(item_move_call({test_id(1), "Work", kB, true}), (ItemMoveCall{false, kB}));
    EXPECT_EQ(item_move_call({test_id(1), "My items", std::nullopt, true}),
              (ItemMoveCall{false, std::nullopt}));

    // The requests supply the name of the destination and the items to clear from the set; how
    // many moved or failed is passed separately, so the cases below can use the same three
    // requests with different counts.
    const std::vector<MoveRequest> three{
        {test_id(1), "Work", kB, false}, {test_id(2), "Work", kB, false}, {test_id(3), "Work", kB, true}};
    struct Case {
        const char* name;
        std::size_t moved, failed;
        // The flag beside the text is true as soon as one item has moved, even if others failed,
        // and false only when none did.
        MoveEnd end;
    };
    const Case cases[] = {
        {"all moved", 3, 0, {"3 items moved to Work.", true}},
        {"one of three failed",
         2,
         1,
         {"2 items moved to Work. Couldn't move 1; check the connection and try again.", true}},
        {"one moved, none failed", 1, 0, {"Item moved to Work.", true}},
        {"none moved", 0, 3, {"Couldn't move it. Check the connection and try again.", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovesInFlight moves;
        for (const auto& r : three) moves.items.insert(r.item);
        // This item belongs to another run. Finishing the bulk move has to clear its own three,
        // the failed ones included so that they can be tried again, and leave this one moving.
        moves.items.insert(test_id(9));
        EXPECT_EQ(finish_bulk_move(moves, three, c.moved, c.failed), c.end);
        EXPECT_EQ(moves.items, std::set<vault::ItemId>{test_id(9)});
    }
    MovesInFlight moves{{test_id(1)}};
    EXPECT_EQ(finish_single_move(moves, three[0], true), (MoveEnd{"Item moved to Work.", true}));
    EXPECT_TRUE(moves.items.empty());
    // The item was cleared by the call before, so this also shows that finishing a move whose item
    // is no longer in the set does no harm. A single failure reads the same as a bulk move in
    // which nothing moved.
    EXPECT_EQ(finish_single_move(moves, three[0], false),
              (MoveEnd{"Couldn't move it. Check the connection and try again.", false}));
    LocaleGuard pt("pt-BR");
    EXPECT_EQ(finish_bulk_move(moves, three, 2, 1).toast,
              "2 itens movidos para Work. Não deu para mover 1; confira a conexão e tente de novo.");
}

}  // namespace
}  // namespace kestrava::command::move_to
