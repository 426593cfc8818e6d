// The details header's record: which buttons an own, a trashed, an archived, a view-level and a
// spare-key item show (and on a computer the service signed out), their icons and labels, and
// the share count known or still loading.
#include "command/details/details_header.hpp"

#include <gtest/gtest.h>

#include "i18n/translations.hpp"

namespace kestrava::command::details {
namespace {

// Checks details_header as a plain function from a DetailsPane to a record, with no widgets or
// vault. Each table row fills a fresh pane, calls details_header once and compares the buttons.
// The first test varies trash, archive, level, spare-key state and sign-out; the second varies
// where the share count comes from. Labels are compared as English text, so both tests build a
// Locale before the first call.
struct Locale {
    Locale() { i18n::set_current_locale("en"); }
};

TEST(DetailsHeader, ButtonsIconsAndLabelsFollowTheItem) {
    Locale en;
    struct Case {
        const char* name;
        bool trashed, archived, favorite, pinned;
        // Access 2 may share, 0 and 1 may not. keep_role is 0 for the user's own spare key, 1 for
        // one kept for someone else and 2 for an ordinary item.
        std::uint8_t access, keep_role;
        bool want_favorite;
        const char* favorite_icon;
        bool want_share;
        bool signed_out = false;  // the service signed this computer out: nobody can be reached
    };
    // The favorite button needs keep_role 2 and an item neither trashed nor archived. The share
    // button needs access 2, a keep_role other than 1, no trash time and a computer still signed
    // in; archiving doesn't remove it. So an own spare key, with 2 and 0, shows share without
    // favorite.
    const Case cases[] = {
        {"own item", false, false, false, false, 2, 2, true, "icons/star.svg", true},
        {"own favourite, pinned", false, false, true, true, 2, 2, true, "icons/star-filled.svg", true},
        {"trashed", true, false, false, false, 2, 2, false, "", false},
        {"archived keeps its share button", false, true, false, false, 2, 2, false, "", true},
        {"view level", false, false, false, false, 0, 2, true, "icons/star.svg", false},
        {"edit level", false, false, false, false, 1, 2, true, "icons/star.svg", false},
        {"kept for someone else", false, false, false, false, 2, 1, false, "", false},
        {"own spare key", false, false, false, false, 2, 0, false, "", true},
        {"own item, signed out", false, false, false, false, 2, 2, true, "icons/star.svg", false, true},
        {"own spare key, signed out", false, false, false, false, 2, 0, false, "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailsPane pane;
        if (c.trashed) pane.state.trashed_at = 1;
        pane.state.archived = c.archived;
        pane.state.favorite = c.favorite;
        pane.state.access_level = c.access;
        pane.state.spare_key_state = c.keep_role;
        pane.pinned = c.pinned;
        pane.context.signed_out = c.signed_out;
        const DetailsHeader h = details_header(pane);
        // Back and pin are expected in every row, even for a trashed item or a signed-out
        // computer.
        EXPECT_EQ(h.back,
                  (HeaderButton{"back", "icons/chevron-left.svg", "Back", "item_details::GoBack", false}));
        EXPECT_EQ(h.pin, (HeaderButton{"pin", c.pinned ? "icons/pin-filled.svg" : "icons/pin.svg",
                                       c.pinned ? "Unpin window" : "Pin window", "item_details::TogglePin",
                                       c.pinned}));
        ASSERT_EQ(h.favorite.has_value(), c.want_favorite);
        if (h.favorite) {
            EXPECT_EQ(h.favorite->icon, c.favorite_icon);
            EXPECT_EQ(h.favorite->label, c.favorite ? "Unfavorite" : "Favorite");
            EXPECT_EQ(h.favorite->action, "item_details::ToggleFavorite");
            EXPECT_EQ(h.favorite->highlighted, c.favorite);
        }
        EXPECT_EQ(h.share.has_value(), c.want_share);
    }
}

TEST(DetailsHeader, ShareCountKnownPendingAndLoadedBySheet) {
    Locale en;
    struct Case {
        const char* name;
        std::uint32_t state_count;
        std::uint32_t loads;  // access-list loads on their way
        std::optional<std::uint32_t> sheet;
        std::uint64_t count;
        bool known;
        const char* tooltip;
    };
    // Loaded rows decide the count; without them it is state_count. It is unknown only while a
    // load runs, no rows have arrived and the count is above 0: 3 with one load is unknown, 0 with
    // one load is known, and 5 loaded rows beat a stored 3.
    const Case cases[] = {
        {"shared with nobody", 0, 0, std::nullopt, 0, true, "Share"},
        {"shared with three", 3, 0, std::nullopt, 3, true, "Shared with 3"},
        {"count still loading", 3, 1, std::nullopt, 3, false, "Shared with 3"},
        {"nobody to wait for", 0, 1, std::nullopt, 0, true, "Share"},
        {"the loaded rows win", 3, 1, 5, 5, true, "Shared with 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailsPane pane;
        pane.state.others_with_access = c.state_count;
        pane.access_loads = c.loads;
        if (c.sheet) {
            pane.access_view.emplace();
            pane.access_view->rows.resize(*c.sheet);
        }
        // With a sheet present the button's third value is true; the key pane below has no sheet
        // and expects false.
        pane.share_sheet.emplace();
        const auto h = details_header(pane);
        ASSERT_TRUE(h.share.has_value());
        EXPECT_EQ(*h.share, (ShareCountButton{c.count, c.known, true, c.tooltip}));
    }
    // The user's own spare key counts who else holds it and who is still invited, always known.
    DetailsPane key;
    // 2 keepers plus 1 waiting invitation give 3. The running load would leave an ordinary item's
    // count of 3 unknown, but here it has no effect.
    key.state.spare_key_state = 0;
    key.context.keeper_count = 2;
    key.context.waiting_invitations = 1;
    key.access_loads = 1;
    EXPECT_EQ(details_header(key).share, (ShareCountButton{3, true, false, "Shared with 3"}));
}

}  // namespace
}  // namespace kestrava::command::details
