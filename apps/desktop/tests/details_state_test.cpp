// The details state over a real vault: trash and archive notices, owners and levels, spare
// keys, security notices with their badges, rows, titles and dates.
#include "command/details/details_state.hpp"

#include <gtest/gtest.h>

#include "command/actions/menus.hpp"
#include "command/row_texts.hpp"
#include "details_fixture.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/security/vault_security.hpp"

namespace kestrava::command::details {
namespace {

using namespace testing_support;
// Times here are in milliseconds: 60 * 60 * 1000 is one hour. The tests subtract these from
// kDetailsNow, so no result depends on the real clock.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// Notice texts and button targets, for compact comparisons.
std::vector<std::string> texts(const DetailsState& s) {
    std::vector<std::string> out;
    for (const auto& n : s.notices) out.push_back(n.text);
    return out;
}
// A notice without a button gives -100, so the result keeps one entry per notice, in the order of
// texts(). A target is either one of the kNotice constants or the index of a row, as the 1 of the
// password notices below.
std::vector<std::int64_t> targets(const DetailsState& s) {
    std::vector<std::int64_t> out;
    for (const auto& n : s.notices) out.push_back(n.action ? n.action->target : -100);
    return out;
}

// Must stay strong enough to raise no security notice: several tests count the notices exactly,
// and a weak password such as "password1" would add one.
constexpr const char* kStrong = "Tq7#vLm2!pZr9@wKs4";

class DetailsStateTest : public DetailsVault {};

TEST_F(DetailsStateTest, OwnItemHasNoNoticeAndFullAccess) {
    save(with_tags(login_item(1, "Mail", "ana", {"https://mail.example"}, kStrong), {"work", "home"}));
    auto s = state_of(test_id(1));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(s->notices.empty());
    EXPECT_EQ(s->title, "Mail");
    EXPECT_EQ(s->subtitle, "Login");
    EXPECT_EQ(s->access_level, 2);
    // Across these tests move_state is 0 for a plain item of one's own, 1 for one shared at view
    // or edit level, and 2 when it is trashed, managed for another owner, left by a deleted owner,
    // or a spare key of one's own.
    EXPECT_EQ(s->move_state, 0);
    // 2 means the item is no spare key; the spare key tests below expect 0 for one's own and 1 for
    // one kept for somebody else.
    EXPECT_EQ(s->spare_key_state, 2);
    EXPECT_FALSE(s->on_server);
    EXPECT_EQ(s->primary_row, 1u);
    EXPECT_EQ(s->tags, (std::vector<std::string>{"work", "home"}));
    EXPECT_EQ(s->account_email, "ana@example.com");
    EXPECT_TRUE(s->dates.starts_with("Changed ")) << s->dates;
    EXPECT_NE(s->dates.find(" · Created "), std::string::npos);
}

// The details' notice and the trash list's row count the same days: the part of a day is
// dropped in both, so a second after the move both say 29.
TEST_F(DetailsStateTest, TrashNoticeCountsTheDaysLeft) {
    struct Case {
        const char* name;
        std::int64_t ago;
        std::string when;
        std::string row;
    };
    // The days left are 30 minus the time gone, rounded down. 29 days and an hour leave 23 hours,
    // so 0 days and "today"; 28 days and an hour leave 1 day and 23 hours, so "tomorrow". Past the
    // 30 days the text stays at "today" and does not go negative.
    const Case cases[] = {
        {"29 days and an hour ago", 29 * kDay + kHour, "Deleted for good today.", "Goes today"},
        {"30 days ago", 31 * kDay, "Deleted for good today.", "Goes today"},
        {"28 days and an hour ago", 28 * kDay + kHour, "Deleted for good tomorrow.", "Goes tomorrow"},
        {"just now", 0, "Deleted for good in 30 days.", "Goes in 30 days"},
        {"a second ago", 1000, "Deleted for good in 29 days.", "Goes in 29 days"},
        {"a day and a second ago", kDay + 1000, "Deleted for good in 28 days.", "Goes in 28 days"},
    };
    // Each case saves its own item under a fresh id. They share one password, yet one notice is
    // expected each time: the trashed items raise no reuse notice for each other.
    std::uint8_t seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(login_item(seed, "Old", "ana", {}, kStrong));
        trash(test_id(seed), kDetailsNow - c.ago);
        auto s = state_of(test_id(seed));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->notices.size(), 1u);
        EXPECT_EQ(s->notices[0].icon, "icons/trash.svg");
        EXPECT_TRUE(s->notices[0].text.starts_with("In the trash since ")) << s->notices[0].text;
        EXPECT_TRUE(s->notices[0].text.ends_with(". " + c.when)) << s->notices[0].text;
        ASSERT_TRUE(s->notices[0].action);
        EXPECT_EQ(s->notices[0].action->target, kNoticeRestore);
        EXPECT_EQ(s->trashed_at, kDetailsNow - c.ago);
        EXPECT_EQ(command::trash_label(command::trash_countdown(*s->trashed_at, kDetailsNow)), c.row);
        ++seed;
    }
}

// Item 1 is both archived and trashed, item 2 archived alone. The trash notice takes the place of
// the archive notice and is not added to it, so the button offered first is restore, not
// unarchive.
TEST_F(DetailsStateTest, TrashedAndArchivedShowsOnlyTheTrash) {
    vault::Item item = login_item(1, "Both", "ana", {}, kStrong);
    item.archived_at = kDetailsNow - kDay;
    save(item);
    vault::Item archived = login_item(2, "Kept", "ana", {}, kStrong);
    archived.archived_at = kDetailsNow - kDay;
    save(archived);
    trash(test_id(1), kDetailsNow - kDay);

    auto both = state_of(test_id(1));
    ASSERT_TRUE(both);
    ASSERT_EQ(both->notices.size(), 1u);
    EXPECT_EQ(both->notices[0].icon, "icons/trash.svg");
    EXPECT_EQ(both->move_state, 2);

    auto only = state_of(test_id(2));
    ASSERT_TRUE(only);
    ASSERT_EQ(only->notices.size(), 1u);
    EXPECT_TRUE(only->notices[0].text.starts_with("Archived on ")) << only->notices[0].text;
    EXPECT_EQ(targets(*only), std::vector<std::int64_t>{kNoticeUnarchive});
}

TEST_F(DetailsStateTest, SharedItemsNameTheLevelEvenWithoutAContact) {
    struct Case {
        const char* name;
        vault::ShareLevel level;
        std::string text;
        std::uint8_t access;
        std::uint8_t move;
    };
    // No contact is saved for the owner yet, so the name is empty and each text begins with the
    // space that would follow it. Manage adds no sentence about the level, since nothing is
    // withheld.
    const Case cases[] = {
        {"view", vault::ShareLevel::View, " shared this item with you. You can view it, not edit it.", 0, 1},
        {"edit", vault::ShareLevel::Edit, " shared this item with you. You can view and edit it.", 1, 1},
        {"manage", vault::ShareLevel::Manage, " shared this item with you.", 2, 2},
    };
    std::uint8_t seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(login_item(seed, "Team", "ana", {}, kStrong + std::to_string(seed)));  // none reused
        server_row(test_id(seed), {.owner = kDetailsOther, .level = c.level, .access_count = 3});
        auto s = state_of(test_id(seed));
        ASSERT_TRUE(s);
        EXPECT_EQ(texts(*s), std::vector<std::string>{c.text});
        EXPECT_EQ(targets(*s), std::vector<std::int64_t>{kNoticeLeave});
        EXPECT_EQ(s->notices[0].icon, "icons/share-2.svg");
        EXPECT_EQ(s->access_level, c.access);
        EXPECT_EQ(s->move_state, c.move);
        // The access count of 3 includes the user, which leaves 2 others.
        EXPECT_EQ(s->others_with_access, 2u);
        EXPECT_TRUE(s->on_server);
        EXPECT_EQ(s->owner_name, "");
        ++seed;
    }
    // The name is looked up when the state is built: saving the contact now changes the notice of
    // item 20, the view case above, without the item being saved again.
    contact(kDetailsOther, "bob@example.com");
    auto named = state_of(test_id(20));
    ASSERT_TRUE(named);
    EXPECT_EQ(texts(*named)[0], "bob@example.com shared this item with you. You can view it, not edit it.");
}

// The row names kDetailsMe as owner, so no sharing notice joins the trash notice. That one notice
// still appears at edit level, but without its button, hence the single -100.
TEST_F(DetailsStateTest, ATrashedItemTheUserOnlyEditsHasNoRestoreButton) {
    save(login_item(1, "Team", "ana", {}, kStrong));
    server_row(test_id(1), {.owner = kDetailsMe, .level = vault::ShareLevel::Edit});
    trash(test_id(1), kDetailsNow);
    auto s = state_of(test_id(1));
    ASSERT_TRUE(s);
    EXPECT_EQ(targets(*s), std::vector<std::int64_t>{-100});
}

TEST_F(DetailsStateTest, OwnerDeletedLeavesAReadOnlyCopyToDuplicate) {
    // The weak password is deliberate: at edit level it would bring a notice and a badge, so the
    // empty badges checked at the end show that the read-only level holds them back.
    save(login_item(1, "Orphan", "ana", {}, "password1"));
    server_row(test_id(1), {.owner = kDetailsOther, .owner_deleted = true});
    auto s = state_of(test_id(1));
    ASSERT_TRUE(s);
    EXPECT_EQ(texts(*s), std::vector<std::string>{i18n::tr("sharing.ownerDeletedBanner")});
    EXPECT_EQ(targets(*s), std::vector<std::int64_t>{kNoticeDuplicate});
    EXPECT_EQ(s->notices[0].tone, 2);
    EXPECT_EQ(s->access_level, 0);
    EXPECT_EQ(s->move_state, 2);
    EXPECT_TRUE(s->field_badges.empty());  // view level: no security notices
}

TEST_F(DetailsStateTest, OwnSpareKeysOfferANewCodeOnlyForTheRecoveryCode) {
    // The email differs from the account's in case alone. The key must still count as the user's
    // own, or it would be shown as one kept for another person.
    vault::Item recovery = spare_key_item(1, "ANA@example.com", vault::kRecoveryCodePrefix);
    recovery.notes = "mine";
    save(recovery);
    save(spare_key_item(2, "ana@example.com", vault::kAccountKeyPrefix));
    save(spare_key_item(3, "ana@example.com", vault::kRecoveryCodePrefix));
    trash(test_id(3), kDetailsNow);
    // The state takes the keepers' text from its caller. It becomes the row with code 28 below, at
    // index 2.
    DetailsContext context;
    context.keepers_text = "Bia, carl@example.com";

    auto r = state_of(test_id(1), context);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->spare_key_state, 0);
    EXPECT_EQ(r->spare_key_kind, 1);
    EXPECT_EQ(texts(*r), std::vector<std::string>{i18n::tr("backup.ownNotice")});
    EXPECT_EQ(targets(*r), std::vector<std::int64_t>{kNoticeNewCode});
    EXPECT_EQ(r->notices[0].icon, "icons/lock.svg");
    EXPECT_TRUE(r->dates.starts_with("Made on ")) << r->dates;
    EXPECT_EQ(r->move_state, 2);
    std::vector<std::uint64_t> codes;
    for (const auto& row : r->rows) codes.push_back(row.field.code);
    EXPECT_EQ(codes, (std::vector<std::uint64_t>{24, 25, 28, 33}));
    EXPECT_EQ(r->rows[2].value.view(), "Bia, carl@example.com");
    EXPECT_EQ(r->primary_row, 1u);

    auto k = state_of(test_id(2), context);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->spare_key_kind, 0);
    EXPECT_EQ(targets(*k), std::vector<std::int64_t>{-100});

    auto t = state_of(test_id(3));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->notices.size(), 2u);
    // In the trash the code keeps its own notice, after the trash notice, but loses the new-code
    // button that item 1 has; restoring is the one action offered.
    EXPECT_EQ(targets(*t), (std::vector<std::int64_t>{kNoticeRestore, -100}));
}

TEST_F(DetailsStateTest, AnothersSpareKeyIsNamedByTheAskerOrElseTheOwner) {
    // An email other than the account's makes this a key kept for someone else, state 1. With no
    // asker in the context, the name comes from the contact saved for the item's owner.
    save(spare_key_item(1, "bob@example.com", vault::kRecoveryCodePrefix));
    server_row(test_id(1), {.owner = kDetailsOther, .level = vault::ShareLevel::Manage});
    contact(kDetailsOther, "bob@example.com");

    auto s = state_of(test_id(1));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->spare_key_state, 1);
    EXPECT_EQ(texts(*s),
              std::vector<std::string>{"bob@example.com asked you to keep this code. If bob@example.com "
                                       "loses the password, this is how they get back in."});
    EXPECT_EQ(targets(*s), std::vector<std::int64_t>{kNoticeLeave});
    EXPECT_EQ(s->subtitle, "bob@example.com's account");
    EXPECT_EQ(s->owner_name, "bob@example.com");
    ASSERT_FALSE(s->rows.empty());
    EXPECT_EQ(s->rows.back().field.code, 33u);
    EXPECT_TRUE(s->rows.back().proportional);
    EXPECT_TRUE(s->rows.back().value.view().starts_with("Keep it to yourself. When bob@example.com asks"));

    // An asker's name wins over the contact's email. The subtitle uses it in full, while the
    // notice and owner_name take the first word: "Bob Smith" gives "Bob".
    DetailsContext asker{.asker_email = "bob@example.com", .asker_name = "Bob Smith"};
    auto named = state_of(test_id(1), asker);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->subtitle, "Bob Smith's account");
    EXPECT_EQ(named->owner_name, "Bob");
    EXPECT_TRUE(named->notices[0].text.starts_with("Bob asked you")) << named->notices[0].text;
}

TEST_F(DetailsStateTest, WeakAndReusedPasswordGetTwoNoticesAndOneBadge) {
    save(login_item(1, "First", "ana", {}, "password1"));
    save(login_item(2, "Second", "ana", {}, "password1"));
    // The reuse counts may be passed in or left null, in which case state_of counts for itself.
    // Both ways must give the same notices, so the counts are made here from the vault's
    // unarchived items and its own salt.
    vault::ReuseIndex given;
    in_vault([&](vault::db::OpenVault& v) {
        const auto items = vault::list_unarchived_items(v);
        const auto views = vault::security_item_views(items);
        given = vault::count_password_reuse(vault::load_security_state(v).salt, views);
    });
    const vault::ReuseIndex* choices[] = {nullptr, &given};
    for (const vault::ReuseIndex* reuse : choices) {
        SCOPED_TRACE(reuse ? "counts given" : "counted here");
        auto s = state_of(test_id(1), {}, reuse);
        ASSERT_TRUE(s);
        EXPECT_EQ(texts(*s), (std::vector<std::string>{"You use this password in one other item.",
                                                       "This password is easy to guess."}));
        EXPECT_EQ(targets(*s), (std::vector<std::int64_t>{1, 1}));
        // Both notices point at row 1, but badges are kept per row, so there is room for one:
        // "Reused" wins over the weak password's badge.
        ASSERT_EQ(s->field_badges.size(), 1u);
        EXPECT_EQ(s->field_badges.at(1), (FieldBadge{"Reused", 2}));
    }
}

TEST_F(DetailsStateTest, ViewLevelHidesSecurityNotices) {
    save(login_item(1, "Shared", "ana", {}, "password1"));
    server_row(test_id(1), {.owner = kDetailsOther, .level = vault::ShareLevel::View});
    auto view = state_of(test_id(1));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->notices.size(), 1u);
    EXPECT_TRUE(view->field_badges.empty());

    // The same password as item 1, which is the one other use. An item the user can merely view
    // thus still counts towards reuse, although it shows no security notice itself.
    save(login_item(2, "Edited", "ana", {}, "password1"));
    server_row(test_id(2), {.owner = kDetailsOther, .level = vault::ShareLevel::Edit});
    auto edit = state_of(test_id(2));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->notices.size(), 3u);  // shared, reused, weak
}

TEST_F(DetailsStateTest, MainRowTitleAndIssuer) {
    // With an empty password the primary row falls back to 0; a login with both username and
    // password has it at 1. The empty title of the card below must still yield some text to show.
    save(login_item(1, "", "ana", {}, ""));
    save(card_item(2, "", "Ana", "4111 1111 1111 1234"));
    auto s = state_of(test_id(1));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->primary_row, 0u);
    // 255 marks an item without a card issuer, so 0 is a real issuer value, as the card below
    // shows.
    EXPECT_EQ(s->card_issuer, 255);
    auto c = state_of(test_id(2));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->card_issuer, 0);
    EXPECT_EQ(c->rows[c->primary_row].field.code, 5u);
    EXPECT_FALSE(c->title.empty());
}

TEST_F(DetailsStateTest, FailuresAndTheMenuFlags) {
    // Nothing is saved under this id. The failure comes back as an error of its own kind, not as
    // an empty state.
    auto missing = state_of(test_id(9));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), vault::VaultError::Kind::ItemNotFound);

    save(login_item(1, "Mail", "ana", {}, kStrong));
    trash(test_id(1), kDetailsNow);
    std::optional<ActionFlags> flags;
    in_vault([&](vault::db::OpenVault& v) { flags = chosen_item_flags(v, test_id(1), kDetailsNow); });
    ASSERT_TRUE(flags);
    // The menu gets its flags packed into one value, worked out from the item's id apart from
    // state_of. Trashing an item of one's own sets the flag but leaves the access level at 2.
    const auto f = actions::unpack_flags(*flags);
    EXPECT_TRUE(f.trashed);
    EXPECT_EQ(f.access_level, 2);
}

TEST(DetailsContextTest, KeepersAreListedWhenAllAreKnownElseCounted) {
    const vault::ItemId id = test_id(1);
    SpareKeyFacts facts;
    // Two entries and a count of 2: everyone is known, so they are listed, by name where there is
    // one and otherwise by email.
    facts.own[id] = {{{"bia@example.com", "Bia"}, {"carl@example.com", std::nullopt}}, 2};
    facts.kept_for[test_id(2)] = {"bob@example.com", "Bob", test_id16(3)};
    i18n::set_current_locale("en");
    EXPECT_EQ(details_context(id, &facts).keepers_text, "Bia, carl@example.com");
    // A count of 3 against two known entries means someone is missing from the list, so the text
    // gives the number instead. One keeper takes the singular, and a count of 0 leaves the text
    // unset.
    facts.own[id].count = 3;
    EXPECT_EQ(details_context(id, &facts).keepers_text, "3 people");
    facts.own[id] = {{}, 1};
    EXPECT_EQ(details_context(id, &facts).keepers_text, "1 person");
    facts.own[id] = {{}, 0};
    EXPECT_FALSE(details_context(id, &facts).keepers_text);
    const auto asker = details_context(test_id(2), &facts);
    EXPECT_EQ(asker.asker_email, "bob@example.com");
    EXPECT_EQ(asker.asker_id, test_id16(3));
    // Without facts the context is the default one, even for an id that has an asker above.
    EXPECT_EQ(details_context(test_id(2), nullptr), DetailsContext{});
}

}  // namespace
}  // namespace kestrava::command::details
