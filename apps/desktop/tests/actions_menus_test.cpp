// The popup menus' entries, key caps and the popup's keyboard moves.
#include <gtest/gtest.h>

#include <algorithm>

#include "actions/actions.hpp"
#include "actions_test_doubles.hpp"
#include "command/actions/item_operations.hpp"
#include "command/actions/menus.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command::actions {
namespace {

using A = ItemAction;
using Caps = std::vector<std::string>;

// Checks the popup menus from two sides: which entries an item's flags, the spaces or a selection
// produce, and what choosing, stepping and toggling do to a PopupState. A row may carry a
// position, and choosing and highlighting go by that number; a row without one can't be chosen.
// The hooks are recorded as strings, so the tests can compare the order of effects as well as the
// effects. Tests that compare labels hold an English object, since the current locale is shared by
// the whole process.
const keymap::KeyMap& default_map() {
    return testing_support::default_keymap();
}

// Switches the locale to English for one scope and puts the earlier one back, even when a failed
// ASSERT returns early. The initializer reads the old locale before the body changes it. Give the
// object a name: an unnamed temporary would restore the locale at the end of its own statement.
struct English {
    English() : saved(i18n::current_locale()) { i18n::set_current_locale("en"); }
    ~English() { i18n::set_current_locale(saved); }
    std::string saved;
};

// Flags for an item that is neither trashed nor archived; both stay at their defaults. The access
// levels are 0 for view, 1 for edit and 2 for manage.
ItemFlags live(std::uint8_t access, std::uint8_t kind = 0) {
    ItemFlags f;
    f.access_level = access;
    f.kind = kind;
    return f;
}

TEST(ItemActionCodes, ByItemState) {
    ItemFlags trashed_kept = live(2);
    // Three outcomes for a trashed item hang on this field: 1 leaves no entries, 0 leaves Restore,
    // and the default gives History, Restore and DeleteForever at manage level. The default
    // therefore differs from both 0 and 1.
    trashed_kept.spare_key_state = 1;
    trashed_kept.trashed = true;
    ItemFlags trashed_own = trashed_kept;
    trashed_own.spare_key_state = 0;
    ItemFlags own_key = live(2);
    own_key.spare_key_state = 0;
    own_key.archived = true;
    ItemFlags trashed = live(2);
    trashed.trashed = true;
    ItemFlags trashed_account = live(2, kKindAccount);
    trashed_account.trashed = true;
    ItemFlags archived = live(1);
    archived.archived = true;
    ItemFlags managers_move = live(0);
    managers_move.move_state = 1;
    ItemFlags fixed = live(2);
    fixed.move_state = 2;
    struct Case {
        const char* name;
        ItemFlags flags;
        std::vector<A> codes;
    };
    const Case cases[] = {
        {"trashed spare key kept for another person", trashed_kept, {}},
        {"own trashed spare key", trashed_own, {A::Restore}},
        {"own archived spare key", own_key, {A::Share, A::Archive}},
        {"trashed and managed", trashed, {A::History, A::Restore, A::DeleteForever}},
        {"trashed account item", trashed_account, {A::History, A::Restore}},
        {"archived, can edit", archived, {A::Edit, A::History, A::Archive}},
        {"live and managed",
         live(2),
         {A::Edit, A::Fill, A::Favorite, A::Share, A::Move, A::History, A::Archive, A::Trash}},
        {"live account item",
         live(2, kKindAccount),
         {A::Edit, A::Fill, A::Favorite, A::Share, A::Move, A::History, A::Archive}},
        {"view level, only managers move",
         managers_move,
         {A::Fill, A::Favorite, A::Move, A::History, A::Archive}},
        {"not movable", fixed, {A::Edit, A::Fill, A::Favorite, A::Share, A::History, A::Archive, A::Trash}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vectors are compared in order, so a case pins the sequence of the entries as well as
        // their presence.
        EXPECT_EQ(item_action_codes(c.flags), c.codes);
        // Packing has to keep every flag, or the round trip would not compare equal.
        EXPECT_EQ(unpack_flags(pack_flags(c.flags)), c.flags);
    }
    // Pins the bit layout itself. The round trip above can't do that, since packing and unpacking
    // changed together would still agree.
    EXPECT_EQ(pack_flags(trashed_kept).bits, 0x00'00'02'02'01'00'00'01ull);
}

TEST(ItemMenu, NoFillAndTheSiteFirst) {
    English en;
    const auto page = vault::parse_url("https://www.www.shop.example/cart");
    ASSERT_TRUE(page);
    const std::optional<PageAddress> site = PageAddress{"https://www.www.shop.example/cart", *page};
    // Saving the site into the item is offered only where the item may be changed.
    struct Case {
        const char* name;
        std::uint8_t level;
        bool offered;
    };
    for (const auto& c : {Case{"view", 0, false}, Case{"edit", 1, true}, Case{"manage", 2, true}}) {
        SCOPED_TRACE(c.name);
        const auto codes = item_menu_entries(site, live(c.level));
        EXPECT_EQ(codes.front() == A::SaveSiteAndFill, c.offered);
        // The count catches a second copy further down the list, which looking at the front alone
        // would miss.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), A::SaveSiteAndFill), c.offered ? 1 : 0);
    }
    ItemFlags flags = live(1);
    flags.move_state = 1;
    flags.favorite = true;
    const auto codes = item_menu_entries(site, flags);
    EXPECT_EQ(codes,
              (std::vector<A>{A::SaveSiteAndFill, A::Edit, A::Favorite, A::Move, A::History, A::Archive}));
    const MenuRows menu = render_actions_menu(flags, codes, site, default_map());
    EXPECT_EQ(menu.element_id, "item-menu-items");
    // The disabled Move row still counts among the six. It also has to be an ASSERT, because the
    // checks below index up to rows[5].
    ASSERT_EQ(menu.rows.size(), 6u);
    EXPECT_EQ(menu.rows[0].label, "Save shop.example and fill");
    EXPECT_EQ(menu.rows[2].label, "Unfavorite");
    EXPECT_EQ(menu.rows[2].trailing.caps, (Caps{"Ctrl", "D"}));
    EXPECT_FALSE(menu.rows[3].position) << "only managers move: the row is disabled";
    EXPECT_EQ(menu.rows[3].hint, "Only whoever manages the item can move it.");
    EXPECT_EQ(menu.rows[5].trailing.caps, (Caps{"Super", "Ctrl", "A"}));

    // The codes are passed in by hand, so the menu has one row whatever else the flags would
    // allow.
    const auto trash = render_actions_menu(live(2), {A::Trash}, std::nullopt, default_map());
    EXPECT_EQ(trash.rows[0].trailing.caps, (Caps{"Ctrl", "⌫"}));
    EXPECT_EQ(trash.rows[0].style, 2);
    // With no page there is no site to save, so Edit moves up to the front.
    EXPECT_EQ(item_menu_entries(std::nullopt, live(2)).front(), A::Edit);

    // A mailto address parses but has no host. The site name in the label is then empty, which
    // leaves the two spaces in "Save  and fill".
    const auto no_host = vault::parse_url("mailto:ana@x.example");
    ASSERT_TRUE(no_host);
    EXPECT_EQ(render_actions_menu(live(2), {A::SaveSiteAndFill},
                                  PageAddress{"mailto:ana@x.example", *no_host}, default_map())
                  .rows[0]
                  .label,
              "Save  and fill");
}

TEST(KeyCaps, FirstKeystrokeUnderThisSystemsModifiers) {
    struct Case {
        const char* name;
        const char* binding;
        Caps caps;
    };
    const Case cases[] = {
        {"cmd-backspace", "cmd-backspace", {"Ctrl", "⌫"}},
        {"ctrl-cmd-a", "ctrl-cmd-a", {"Super", "Ctrl", "A"}},
        {"escape", "escape", {"esc"}},
        {"two keystrokes show the first", "cmd-k shift-alt-enter", {"Ctrl", "K"}},
        {"all four in order", "ctrl-alt-shift-cmd-,", {"Super", "Alt", "Shift", "Ctrl", ","}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On this system cmd is shown as Ctrl and ctrl as Super, so ctrl-cmd-a gives Super, Ctrl,
        // A. The caps run Super, Alt, Shift, Ctrl and then the key; of "cmd-k shift-alt-enter"
        // only Ctrl, K is left.
        EXPECT_EQ(keystroke_caps(c.binding), c.caps);
    }
    keymap::KeyMap map;
    std::vector<keymap::BindingSpec> batch;
    batch.push_back({"alt-shift-k", std::make_unique<OpenSettings>(), "CommandWindow"});
    // Each spec owns its action through a unique_ptr, so the batch can't be copied and is moved
    // into the map.
    ASSERT_TRUE(map.bind(std::move(batch)));
    EXPECT_EQ(binding_keycaps(OpenSettings(), "CommandWindow", map), (Caps{"Alt", "Shift", "K"}));
    EXPECT_EQ(binding_keycaps(OpenSettings(), "ItemDetails", map), std::nullopt)
        << "bound in another context only";
    // This map never binds LockVault. The answer is nullopt, the same as for a binding in another
    // context, and not an empty list of caps.
    EXPECT_EQ(binding_keycaps(LockVault(), "CommandWindow", map), std::nullopt);
    EXPECT_EQ(binding_keycaps(command_window::Dismiss(), "CommandWindow", default_map()), (Caps{"esc"}));
}

// Builds n spaces called "Space 1" to "Space n" whose ids differ in the first byte: index 2 is
// "Space 3" with first byte 3. Starting at 1 keeps the ids apart from a default SpaceId. The byte
// holds 256 values, so ids would repeat from the 257th space on.
std::vector<SpaceLabel> spaces(int n) {
    std::vector<SpaceLabel> out;
    for (int i = 0; i < n; ++i) {
        SpaceId id{};
        id[0] = static_cast<std::uint8_t>(i + 1);
        out.push_back({"Space " + std::to_string(i + 1), id});
    }
    return out;
}

TEST(ScopeMenu, PositionsNumbersAndTheMark) {
    English en;
    const MenuRows none = render_scope_menu({}, kCategoryAll, {});
    std::vector<std::size_t> positions;
    for (const auto& r : none.rows) {
        if (r.position) positions.push_back(*r.position);
    }
    // Without spaces, positions 0 to 3 are the leading categories, 4 is the new-space entry and
    // two more follow. Rows without a position are left out of the count.
    EXPECT_EQ(positions.size(), 7u);
    EXPECT_EQ(none.rows[4].label, "New space…");
    EXPECT_EQ(none.rows[5].trailing.kind, MenuTrailing::Kind::Separator);

    const auto six = spaces(6);
    const MenuRows menu = render_scope_menu(six, kCategorySpace, six[2].space_id);
    std::vector<Caps> space_caps;
    int marked = 0;
    for (const auto& r : menu.rows) {
        // Space rows are recognised by their icon. The fifth and sixth have no digit but still add
        // an empty list, so six lists stand for six spaces.
        if (r.icon == std::optional<std::string>("icons/users.svg")) space_caps.push_back(r.trailing.caps);
        // Adding the bool counts the marked rows, which shows a second mark that looking at one
        // row would miss.
        marked += r.marked;
    }
    // The whole binding: a digit alone would read as a count of items.
    EXPECT_EQ(space_caps,
              (std::vector<Caps>{{"Ctrl", "4"}, {"Ctrl", "5"}, {"Ctrl", "6"}, {"Ctrl", "7"}, {}, {}}));
    EXPECT_EQ(marked, 1);
    // Four category rows come first, so the space at index 2 is row 4 + 2 = 6.
    EXPECT_TRUE(menu.rows[6].marked);
    EXPECT_EQ(menu.rows.back().trailing.caps, (Caps{"Ctrl", "9"}));
    EXPECT_EQ(space_filter_label(six, kCategorySpace, six[2].space_id), "Space 3");
    EXPECT_EQ(space_filter_label(six, kCategoryAll, {}), "All spaces");
    EXPECT_EQ(space_filter_label(six, kCategoryTrash, {}), "Trash");
}

// Logs hook calls as strings in the order they happen, which lets a test tell focus before an
// action from focus after it. The hooks capture this, so the object has to stay alive while they
// are in use. The redraw and drop_popup_task hooks are left unset.
struct Recorded {
    std::vector<std::string> events;
    PopupHooks hooks() {
        PopupHooks h;
        h.focus_search = [this] { events.push_back("focus"); };
        h.app_entry = [this](std::uint8_t e) { events.push_back("app " + std::to_string(e)); };
        h.show_category = [this](const CategoryEntry& c) {
            events.push_back("category " + std::to_string(c.tag));
        };
        h.open_new_space = [this] { events.push_back("new space"); };
        h.run_item_action = [this](ItemAction a) { events.push_back("item " + std::to_string(int(a))); };
        return h;
    }
};

TEST(Popup, KeyboardThroughTheSubmenus) {
    Recorded r;
    PopupState state;
    state.popup = Popup::App;
    state.highlight_shown = true;
    // Position 4 of the application menu opens the learn-more submenu. Going back has to land on
    // that 4 again, not on the first entry.
    state.highlight = 4;
    confirm_popup_entry(state, {}, r.hooks());
    EXPECT_EQ(state.popup, Popup::LearnMore);
    EXPECT_TRUE(state.highlight_shown);
    EXPECT_EQ(state.highlight, 0u) << "What's new is highlighted";
    go_back_in_popup(state, r.hooks());
    EXPECT_EQ(state.popup, Popup::App);
    EXPECT_EQ(state.highlight, 4u);

    // The same by direct choice: position 2 opens the transfer submenu, and going back highlights
    // 2.
    choose_popup_entry(state, Popup::App, 2, {}, r.hooks());
    EXPECT_EQ(state.popup, Popup::Transfer);
    go_back_in_popup(state, r.hooks());
    EXPECT_EQ(state.highlight, 2u);
    go_back_in_popup(state, r.hooks());
    EXPECT_EQ(state.popup, Popup::None);
    // Opening a submenu and returning to its parent log nothing. The one focus event comes from
    // the last step back, out of the application menu.
    EXPECT_EQ(r.events, (std::vector<std::string>{"focus"}));

    r.events.clear();
    state.popup = Popup::LearnMore;
    choose_popup_entry(state, Popup::LearnMore, 1, {}, r.hooks());
    // The hook gets an entry code, not the position: entry 1 of this submenu reports 5. Codes and
    // positions have to be kept apart when entries are added.
    EXPECT_EQ(r.events, (std::vector<std::string>{"focus", "app 5"}));
}

TEST(Popup, TheApplicationMenusQuitAndUpdateCheckAreInTheEllipsisMenu) {
    // A borderless window shows no menu bar: without these rows only the tray could quit.
    English en;
    const MenuRows menu = render_app_menu(default_map());
    std::vector<std::pair<std::string, std::size_t>> rows;
    // Points into menu.rows. The loop below has to take rows by reference, or this would point at
    // a copy that is gone after its round.
    const MenuRow* quit = nullptr;
    for (const auto& r : menu.rows) {
        if (r.position) rows.emplace_back(r.label, *r.position);
        if (r.label == "Quit Kestrava") quit = &r;
    }
    // Stops the test before rows[6] and rows[7] are read from a shorter list.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[6], (std::pair<std::string, std::size_t>{"Check for Updates…", 6}));
    EXPECT_EQ(rows[7], (std::pair<std::string, std::size_t>{"Quit Kestrava", 7}));
    ASSERT_NE(quit, nullptr);
    // Ctrl+Q hides a pinned window rather than quitting: the entry shows no key it does not do.
    EXPECT_EQ(quit->trailing, MenuTrailing{});

    Recorded r;
    PopupState state;
    state.popup = Popup::App;
    state.highlight_shown = true;
    state.highlight = 7;
    confirm_popup_entry(state, {}, r.hooks());
    EXPECT_EQ(state.popup, Popup::None);
    // Confirming the entry closed the menu, so it is opened again by hand for the second choice.
    state.popup = Popup::App;
    choose_popup_entry(state, Popup::App, 6, {}, r.hooks());
    // The focus goes back to the search field before the entry runs. Position 7 reports code 10
    // and position 6 reports code 9.
    EXPECT_EQ(r.events, (std::vector<std::string>{"focus", "app 10", "focus", "app 9"}));
}

TEST(Popup, StalePositionsDoNothing) {
    Recorded r;
    PopupState state;
    state.popup = Popup::Scope;
    // With no spaces the scope menu has positions 0 to 6, so 7 is the first one past the end.
    choose_popup_entry(state, Popup::Scope, 7, {}, r.hooks());
    choose_popup_entry(state, Popup::Item, 0, {}, r.hooks());  // no item menu set up
    state.highlight_shown = true;
    // The keyboard path gets the same treatment: confirming a highlight past the end neither runs
    // a hook nor closes the menu.
    state.highlight = 9;
    confirm_popup_entry(state, {}, r.hooks());
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(state.popup, Popup::Scope);

    choose_popup_entry(state, Popup::Scope, 4, {}, r.hooks());
    EXPECT_EQ(r.events, (std::vector<std::string>{"focus", "new space"}));
    state.popup = Popup::Scope;
    r.events.clear();
    choose_popup_entry(state, Popup::Scope, 6, {}, r.hooks());
    // A category is switched before the focus moves, the reverse of the new-space entry above.
    EXPECT_EQ(r.events, (std::vector<std::string>{"category 6", "focus"}));
}

TEST(RunItemAction, MoveWhileNotMovableDoesNotEvenClose) {
    Recorded r;
    PopupState state;
    state.popup = Popup::Item;
    // An optional inside an optional: the outer one says that the item menu is set up, and the
    // empty inner one that there is no page.
    state.item_menu_site = std::optional<PageAddress>{};
    state.item_menu_flags = live(2);
    state.item_menu_flags.move_state = 1;
    VaultEntry e;
    e.item_id.bytes[0] = 9;
    state.item_menu_item = e.item_id;
    const VaultEntry entries[] = {e};
    ItemServices services;
    ItemMenuHooks menu;
    std::vector<std::string> opened;
    menu.move_item_to_space = [&](const vault::ItemId&) { opened.push_back("move"); };
    menu.open_item_history = [&](const vault::ItemId&, bool restoring) {
        opened.push_back(restoring ? "history, restoring" : "history");
    };
    // Move is refused by move_state 1 even though the access level is manage. The refusal comes
    // before the menu closes, so the popup stays open.
    run_item_action(state, std::uint8_t(ItemAction::Move), entries, {}, services, menu, r.hooks());
    EXPECT_EQ(state.popup, Popup::Item);
    EXPECT_TRUE(opened.empty());

    run_item_action(state, std::uint8_t(ItemAction::History), entries, {}, services, menu, r.hooks());
    EXPECT_EQ(state.popup, Popup::None);
    EXPECT_EQ(opened, (std::vector<std::string>{"history, restoring"}));
    // Closing cleared what the menu was built from, so the same call again finds no menu and opens
    // nothing.
    run_item_action(state, std::uint8_t(ItemAction::History), entries, {}, services, menu, r.hooks());
    EXPECT_EQ(opened.size(), 1u) << "the menu is no longer set up";
}

TEST(TogglePopup, OpensClosesAndHighlightsTheCategory) {
    Recorded r;
    PopupState state;
    const auto two = spaces(2);
    toggle_popup(state, Popup::Scope, true, two, kCategorySpace, two[1].space_id, r.hooks());
    EXPECT_EQ(state.popup, Popup::Scope);
    EXPECT_TRUE(state.highlight_shown);
    // Four categories come before the spaces, so the second space is at 4 + 1 = 5.
    EXPECT_EQ(state.highlight, 5u);
    toggle_popup(state, Popup::Scope, true, two, kCategorySpace, two[1].space_id, r.hooks());
    EXPECT_EQ(state.popup, Popup::None);
    // The id is still the second space's, but the list is now empty, so nothing matches it.
    toggle_popup(state, Popup::Scope, false, {}, kCategorySpace, two[1].space_id, r.hooks());
    EXPECT_EQ(state.highlight, 0u) << "a deleted space highlights the first entry";

    // Transfer is a submenu of the application menu. Toggling the parent while the submenu is open
    // closes everything instead of going back one level.
    state.popup = Popup::Transfer;
    toggle_popup(state, Popup::App, true, {}, 0, {}, r.hooks());
    EXPECT_EQ(state.popup, Popup::None);

    ItemMenuDescription chosen{std::nullopt, live(2), {}};
    toggle_item_actions(state, chosen, true, r.hooks());
    EXPECT_EQ(state.popup, Popup::Item);
    // Tests the outer optional, which is set although the page inside it is empty.
    EXPECT_TRUE(state.item_menu_site);
    toggle_item_actions(state, chosen, true, r.hooks());
    EXPECT_EQ(state.popup, Popup::None);
    EXPECT_FALSE(state.item_menu_site);
    ItemFlags kept = live(2);
    // A trashed item in this state has no action codes at all, as the first test shows, so there
    // is nothing to open.
    kept.spare_key_state = 1;
    kept.trashed = true;
    toggle_item_actions(state, ItemMenuDescription{std::nullopt, kept, {}}, true, r.hooks());
    EXPECT_EQ(state.popup, Popup::None) << "no entries, no menu";
}

TEST(SelectionActions, FromTheSelectedEntries) {
    VaultEntry a, b, account;
    a.can_manage = b.can_manage = true;
    b.archived = true;
    account.kind = kKindAccount;
    account.can_manage = true;
    ItemFlags fav = live(2);
    fav.favorite = true;
    ItemFlags only_managers = live(1);
    only_managers.move_state = 1;
    EXPECT_FALSE(build_selection_actions({{&a, fav}}, kCategoryAll)) << "one item";
    // Two items would be enough elsewhere; the trash category alone rules the selection menu out.
    EXPECT_FALSE(build_selection_actions({{&a, fav}, {&b, fav}}, kCategoryTrash));

    const auto mixed = build_selection_actions({{&a, fav}, {&b, live(2)}}, kCategoryAll);
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->has_favorites);
    EXPECT_FALSE(mixed->all_favorite);
    // Only one of the two is archived, which gives 0. Below, the one counted item is archived and
    // the state is 1.
    EXPECT_EQ(mixed->archive_state, 0);
    EXPECT_TRUE(mixed->trash_offered);
    EXPECT_FALSE(mixed->movable_empty);

    const auto unmovable =
        build_selection_actions({{&account, only_managers}, {&b, std::nullopt}}, kCategoryAll);
    ASSERT_TRUE(unmovable);
    EXPECT_TRUE(unmovable->move_offered);
    EXPECT_TRUE(unmovable->movable_empty);
    EXPECT_EQ(unmovable->archive_state, 1) << "the account item is not counted";
    EXPECT_TRUE(unmovable->trash_offered);
    English en;
    const MenuRows rows = render_selection_menu(*unmovable);
    bool move_disabled = false;
    for (const auto& row : rows.rows) {
        // A disabled row is recognised by two things together: it has no position, and it has a
        // hint that says why.
        if (row.label == "Move to…") move_disabled = !row.position && row.hint;
    }
    EXPECT_TRUE(move_disabled);
}

TEST(MoveMenuHighlight, StepsWrapAndStartWhereTheMenuSays) {
    const auto two = spaces(2);
    // First byte 9, while the two spaces have 1 and 2, so this id matches neither.
    const SpaceId gone{9};
    // With a single offered entry the menu has one row, so a step either way has to land on 0
    // again.
    SelectionOffer one_entry;
    one_entry.trash_offered = true;
    struct Case {
        const char* name;
        Popup popup;
        bool shown;
        std::size_t highlight;
        std::uint8_t category;
        SpaceId space;
        bool with_selection;
        int step;
        std::size_t expected;
        bool expected_shown;
        // False for a menu without entries. The highlight then keeps its old value, 3 in the last
        // case, and stays hidden.
        bool redrawn;
    };
    // The application menu has eight entries here: its lock entry at 5, then the update check
    // and Quit, which a borderless window can only offer in this menu.
    const Case cases[] = {
        {"app menu, hidden, down", Popup::App, false, 0, 0, {}, false, +1, 0, true, true},
        {"app menu, hidden, up", Popup::App, false, 0, 0, {}, false, -1, 7, true, true},
        {"app menu, lock entry, down", Popup::App, true, 5, 0, {}, false, +1, 6, true, true},
        {"app menu, last, down wraps", Popup::App, true, 7, 0, {}, false, +1, 0, true, true},
        {"app menu, first, up wraps", Popup::App, true, 0, 0, {}, false, -1, 7, true, true},
        {"transfer, export, down", Popup::Transfer, true, 1, 0, {}, false, +1, 0, true, true},
        {"learn more, hidden, up", Popup::LearnMore, false, 0, 0, {}, false, -1, 2, true, true},
        {"scope, second space, down", Popup::Scope, false, 0, kCategorySpace, two[1].space_id, false, +1, 6,
         true, true},
        {"scope, second space, up", Popup::Scope, false, 0, kCategorySpace, two[1].space_id, false, -1, 4,
         true, true},
        {"scope, space gone, down", Popup::Scope, false, 0, kCategorySpace, gone, false, +1, 1, true, true},
        {"scope, space gone, up", Popup::Scope, false, 0, kCategorySpace, gone, false, -1, 8, true, true},
        {"scope, trash (last), down wraps",
         Popup::Scope,
         false,
         0,
         kCategoryTrash,
         {},
         false,
         +1,
         0,
         true,
         true},
        {"scope, archived, up", Popup::Scope, false, 0, kCategoryArchived, {}, false, -1, 6, true, true},
        {"scope, shown highlight wins", Popup::Scope, true, 2, kCategorySpace, two[1].space_id, false, +1, 3,
         true, true},
        {"index from a longer list", Popup::Transfer, true, 7, 0, {}, false, +1, 0, true, true},
        {"one entry, down", Popup::Selection, false, 0, 0, {}, true, +1, 0, true, true},
        {"one entry, up", Popup::Selection, true, 0, 0, {}, true, -1, 0, true, true},
        {"item menu without a subject", Popup::Item, false, 3, 0, {}, false, +1, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> events;
        PopupHooks hooks;
        hooks.drop_popup_task = [&] { events.push_back("drop"); };
        hooks.redraw = [&] { events.push_back("redraw"); };
        PopupState state;
        state.popup = c.popup;
        state.highlight_shown = c.shown;
        state.highlight = c.highlight;
        if (c.with_selection) state.selection_actions = one_entry;
        // A shown highlight steps from where it is. A hidden one in the scope menu starts at the
        // current category: the second space is at 5, so down gives 6 and up gives 4, while a
        // missing space starts at 0, so up wraps to 8. In the other menus a hidden highlight
        // enters at an end: down gives 0, and up gives the last entry, 7 in the application menu.
        // An index past the end, such as 7 among two transfer entries, steps down to 0.
        move_menu_highlight(state, c.step, two, c.category, c.space, hooks);
        EXPECT_EQ(state.highlight, c.expected);
        EXPECT_EQ(state.highlight_shown, c.expected_shown);
        EXPECT_EQ(state.popup, c.popup);
        // Order counts here: the pending hover switch is dropped first and the redraw follows.
        EXPECT_EQ(events, c.redrawn ? (std::vector<std::string>{"drop", "redraw"})
                                    : (std::vector<std::string>{"drop"}))
            << "the hover switch always goes";
    }

    std::vector<std::string> events;
    PopupHooks hooks;
    hooks.drop_popup_task = [&] { events.push_back("drop"); };
    hooks.redraw = [&] { events.push_back("redraw"); };
    // A default state has no popup open, which is different from an open menu without entries:
    // there the hover switch is still dropped.
    PopupState none;
    move_menu_highlight(none, +1, two, 0, {}, hooks);
    EXPECT_TRUE(events.empty()) << "no menu: not even the hover switch";
    EXPECT_FALSE(none.highlight_shown);
}

TEST(LockVaultFromMenu, LocksWithoutSendingTheFocusToTheSearchField) {
    Recorded r;
    PopupState state;
    state.popup = Popup::App;
    state.highlight_shown = true;
    // Position 5 is the lock entry, which reports code 3.
    state.highlight = 5;
    // Filled beforehand so that the check below can see it being cleared.
    state.selection_actions = SelectionOffer{};
    confirm_popup_entry(state, {}, r.hooks());
    EXPECT_EQ(state.popup, Popup::None);
    EXPECT_FALSE(state.selection_actions) << "what the menus were built from goes";
    EXPECT_EQ(r.events, (std::vector<std::string>{"app 3"})) << "the lock, and no focus move";

    // Settings, the entry before the transfer submenu, still closes the usual way.
    r.events.clear();
    state.popup = Popup::App;
    choose_popup_entry(state, Popup::App, 0, {}, r.hooks());
    EXPECT_EQ(r.events, (std::vector<std::string>{"focus", "app 0"}));
}

TEST(ItemMenuClicks, EachEntryRunsItsOwnCode) {
    Recorded r;
    PopupState state;
    state.popup = Popup::Item;
    // Marks the item menu as set up; without it the choices below would do nothing, as with the
    // stale positions above.
    state.item_menu_site = std::optional<PageAddress>{};
    state.item_menu_flags = live(2);
    const auto codes = item_menu_entries(std::nullopt, live(2));
    ASSERT_NE(std::find(codes.begin(), codes.end(), ItemAction::Favorite), codes.end());
    // Choosing an item entry passes its code to the hook and leaves the state as it was, so one
    // state serves the whole loop. Closing the menu is the job of run_item_action, which the
    // recorder replaces here.
    for (std::size_t i = 0; i < codes.size(); ++i) choose_popup_entry(state, Popup::Item, i, {}, r.hooks());
    std::vector<std::string> expected;
    for (const auto code : codes) expected.push_back("item " + std::to_string(int(code)));
    EXPECT_EQ(r.events, expected);
    // Pins the number itself. The expected list is built from the same enum, so a renumbered code
    // would pass the comparison above.
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), "item 3"), r.events.end()) << "favourite carries 3";
}

}  // namespace
}  // namespace kestrava::command::actions
