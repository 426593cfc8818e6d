// The icon fetcher's vault jobs against a real vault file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "db_test_support.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/icons/icon_cache.hpp"
#include "kestrava/vault/icons/site_icon_rules.hpp"

namespace kestrava::vault::icons {
namespace {

using db::testing::item_of;

// A fixed clock in milliseconds, passed to the looks and used as the default fetch time, so a case
// can set an icon's age to the exact millisecond.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The defaults give an icon that is current at kNow: age zero and tile 2. A case that wants an
// older or newer one shifts only the time.
SiteIcon fetched(std::string site, std::int64_t at = kNow, std::optional<std::string> name = {}) {
    return SiteIcon{std::move(site), "image/png", {0x89, 'P', 'N', 'G'}, std::move(name), at, 2};
}

// The seed fixes the id, so a test can find the login again with item_of(seed). Seeds must differ
// within one test, or two logins would share an id.
Item login(std::uint8_t seed, std::string_view title, std::string_view url,
           std::optional<SiteIcon> own = {}) {
    Login l;
    l.urls.push_back(SecretString(url));
    Item item = new_item(std::move(l), 1'700'000'000'000);
    item.id = item_of(seed);
    item.title = title;
    item.site_icon = std::move(own);
    return item;
}

struct RowBytes {
    std::vector<std::uint8_t> nonce, ciphertext;
};

// Runs the tests on an unlocked vault, because both the id and the sealed content of an icon row
// depend on the local cache key in vault().state. look, store and item record a failed call as a
// test failure and return an empty value, so the test body can carry on without checking the
// result itself.
class IconCache : public db::testing::LockedVaultTest {
  protected:
    void SetUp() override {
        LockedVaultTest::SetUp();
        db::testing::unlock_with_cache_key(vault(), 0x42);
    }
    void save(std::initializer_list<Item> items) {
        std::vector<Item> list(items);
        // A fatal failure here ends only this helper; the calling test still runs on.
        ASSERT_TRUE(db::save_items(vault(), list, std::nullopt).has_value());
    }
    // Adds a server row that grants no more than View to a login saved before. A look then leaves
    // that login out of waiting and updates, though its site may still be planned. The key,
    // signature and ciphertext bytes are fillers that no test here reads back.
    void share_read_only(const ItemId& id) {
        db::ServerItemRow r;
        r.id = id;
        r.version = 1;
        r.key_epoch = 1;
        r.ciphertext = {1, 2, 3};
        r.author = db::testing::id_of(0x30);
        r.signature.fill(0x31);
        r.wrapped_key.enc.fill(0x32);
        r.wrapped_key.ciphertext.assign(48, 0x33);
        r.granted_by = db::testing::id_of(0x34);
        r.access_signature.fill(0x35);
        r.owner = {MemberKind::Space, db::testing::id_of(0x36)};
        r.grantee = {GranteeKind::Group, db::testing::id_of(0x37)};
        r.permission = ShareLevel::View;
        r.level = ShareLevel::View;
        ASSERT_TRUE(db::store_server_item(vault(), r, true).has_value());
    }
    IconPlan look() {
        auto plan = find_missing_icons(vault(), kNow);
        // The streamed error() is evaluated only when the expectation fails, so it is not read
        // from a result that holds a plan.
        EXPECT_TRUE(plan.has_value()) << plan.error().message();
        return plan ? std::move(*plan) : IconPlan{};
    }
    StoredIcons store(std::vector<SiteIcon> icons, std::vector<ItemId> ids) {
        auto r = store_site_icons(vault(), icons, ids);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r ? std::move(*r) : StoredIcons{};
    }
    Item item(std::uint8_t seed) {
        auto r = db::read_item(vault(), item_of(seed));
        EXPECT_TRUE(r.has_value());
        return r ? std::move(*r) : Item{};
    }
    // Returns the stored bytes, not the opened item, so a test can compare them before and after a
    // call and notice a rewrite that left the visible fields equal.
    std::vector<std::uint8_t> item_row(std::uint8_t seed) {
        auto stmt = vault().connection.prepare("SELECT nonce || ciphertext FROM items WHERE id = ?1");
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->bind_blob(1, item_of(seed).bytes).has_value());
        auto row = stmt->step();
        EXPECT_TRUE(row && *row);
        auto b = stmt->column_blob(0);
        return {b.begin(), b.end()};
    }
    // The row id is computed from the cache key and the site, so the lookup has to derive it in
    // the same way. No row gives nullopt, which lets a test tell a missing row from an empty one.
    std::optional<RowBytes> icon_row(std::string_view site) {
        auto stmt = vault().connection.prepare("SELECT nonce, ciphertext FROM icons WHERE id = ?1");
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(
            stmt->bind_blob(1, db::site_icon_row_id(vault().state->local_cache_key, site)).has_value());
        auto row = stmt->step();
        if (!row || !*row) return std::nullopt;
        auto n = stmt->column_blob(0);
        auto c = stmt->column_blob(1);
        return RowBytes{{n.begin(), n.end()}, {c.begin(), c.end()}};
    }
    std::int64_t icon_rows() {
        return db::testing::query_int(vault().connection, "SELECT count(*) FROM icons");
    }
};

// Login 1 already has its icon's name as title and login 3 has a title of its own. Login 2 still
// carries its host as title while its icon offers Org Inc., so it alone is updated, without a
// fetch.
TEST_F(IconCache, CurrentLoginsGiveAnEmptyPlanApartFromTitleRefreshes) {
    save({login(1, "Shop", "https://shop.example.com", fetched("shop.example.com", kNow - 10, "Shop")),
          login(2, "example.org", "https://example.org", fetched("example.org", kNow, "Org Inc.")),
          login(3, "Mine", "https://example.net", fetched("example.net"))});
    const IconPlan plan = look();
    EXPECT_TRUE(plan.sites.empty());
    EXPECT_TRUE(plan.waiting.empty());
    ASSERT_EQ(plan.updates.size(), 1u);
    EXPECT_EQ(plan.updates[0].id, item_of(2));
    EXPECT_EQ(plan.updates[0].title.view(), "Org Inc.");
}

// Login 3's icon is 1 ms past the age limit, so b.example is needed again. Login 5 has an http
// address, which yields no host and so no need.
TEST_F(IconCache, NeedsAreOrderedByTitleAndSitesAreNotRepeated) {
    save({login(1, "zeta", "https://z.example", std::nullopt), login(2, "Alpha", "https://a.example/login"),
          login(3, "beta", "https://b.example", fetched("b.example", kNow - kIconAgeLimitMs - 1)),
          login(4, "Beta", "https://a.example", std::nullopt),
          login(5, "note-like", "http://plain.example")});
    const IconPlan plan = look();
    EXPECT_EQ(plan.sites, (std::vector<std::string>{"a.example", "b.example", "z.example"}));
    ASSERT_EQ(plan.waiting.size(), 3u);
    // Both logins of a.example wait under one entry, in title order: Alpha (2) before Beta (4).
    EXPECT_EQ(plan.waiting.at("a.example"), (std::vector<ItemId>{item_of(2), item_of(4)}));
    EXPECT_EQ(plan.waiting.at("b.example"), (std::vector<ItemId>{item_of(3)}));
    EXPECT_TRUE(plan.updates.empty());
}

// A look a chunk at a time, each skipping the sites the looks before it planned, plans every
// site once, in the order of one whole look, with every login that waits for it. h.example's
// best need is listed last, after better needs have pushed it out of a small chunk, and its
// earlier login must still wait for it.
TEST_F(IconCache, LooksAChunkAtATimePlanEverySiteOnceInTheOrderOfOneWholeLook) {
    // Sorting ignores case: apple, Beta, Cherry, kiwi, shared, Zeta gives the sites h, b, c, k, r,
    // z. By plain byte order Beta would come before apple. Login 7 can copy login 6's icon, so
    // d.example is not planned, and the http address of login 10 plans nothing.
    save({login(1, "Zeta", "https://z.example"), login(2, "Mango", "https://h.example/a"),
          login(3, "Beta", "https://b.example"), login(4, "kiwi", "https://k.example"),
          login(5, "shared", "https://r.example"),
          login(6, "Delta", "https://d.example", fetched("d.example")),
          login(7, "delta copy", "https://d.example/x"), login(8, "Cherry", "https://c.example"),
          login(9, "apple", "https://h.example/b"), login(10, "plain", "http://p.example")});
    share_read_only(item_of(5));
    const std::vector<std::string> order{"h.example", "b.example", "c.example",
                                         "k.example", "r.example", "z.example"};
    const IconPlan whole = look();
    ASSERT_EQ(whole.sites, order);
    EXPECT_EQ(whole.site_count, order.size());
    // A site takes the place of its first login by title. Here apple (9) puts h.example at the
    // front, and Mango (2) waits behind it.
    EXPECT_EQ(whole.waiting.at("h.example"), (std::vector<ItemId>{item_of(9), item_of(2)}));
    EXPECT_FALSE(whole.waiting.contains("r.example"));  // read-only: only the cache takes it

    // The sizes run from one site a look, through exactly the six needed, to far more than there
    // are.
    for (const std::size_t chunk :
         {std::size_t(1), std::size_t(2), std::size_t(4), std::size_t(6), std::size_t(50)}) {
        SCOPED_TRACE(chunk);
        std::set<std::string, std::less<>> tried;
        // The lambda holds tried by reference, so the same limits skip the sites added after each
        // look.
        IconLook limited{chunk, [&tried](std::string_view site) { return tried.contains(site); }};
        std::vector<std::string> planned;
        // Chunk 1 takes six looks that plan a site and a seventh that finds none. The bound of ten
        // stops the loop if a look kept planning sites for ever.
        for (int guard = 0; guard < 10; ++guard) {
            auto plan = find_missing_icons(vault(), kNow, limited);
            ASSERT_TRUE(plan.has_value()) << plan.error().message();
            // site_count covers the sites not skipped, not just those that fit the chunk. With
            // chunk 4 the looks count 6, 2 and 0.
            EXPECT_EQ(plan->site_count, order.size() - planned.size());
            EXPECT_LE(plan->sites.size(), chunk);
            // The login that copies d.example's icon is in every look, whatever its chunk.
            ASSERT_EQ(plan->updates.size(), 1u);
            EXPECT_EQ(plan->updates[0].id, item_of(7));
            // Leaving only here lets the last, empty look pass through the count and update checks
            // above as well.
            if (plan->sites.empty()) break;
            for (const auto& site : plan->sites) {
                if (whole.waiting.contains(site)) {
                    EXPECT_EQ(plan->waiting.at(site), whole.waiting.at(site)) << site;
                } else {
                    EXPECT_FALSE(plan->waiting.contains(site)) << site;
                }
                planned.push_back(site);
                tried.insert(site);
            }
            // The sizes must match too, so that waiting holds no entry for a site outside this
            // look's chunk.
            EXPECT_EQ(plan->waiting.size(), std::size_t(std::count_if(plan->sites.begin(), plan->sites.end(),
                                                                      [&](const std::string& site) {
                                                                          return whole.waiting.contains(site);
                                                                      })));
        }
        // Comparing the joined list with the whole order catches a site that was missed, repeated
        // or moved.
        EXPECT_EQ(planned, order);
    }

    // A look that may plan no site still counts them, and still copies.
    auto none = find_missing_icons(vault(), kNow, IconLook{0, {}});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->sites.empty());
    EXPECT_TRUE(none->waiting.empty());
    // The empty function skips nothing, so the count is still the full six.
    EXPECT_EQ(none->site_count, order.size());
    EXPECT_EQ(none->updates.size(), 1u);
}

// Login 3 has no icon and its title is its host, so it takes the icon fetched 5 ms ago rather than
// the one from 50 ms ago, and its name New with it.
TEST_F(IconCache, IconsOtherLoginsCarryAreCopiedNotFetched) {
    const SiteIcon older = fetched("example.com", kNow - 50, "Old");
    const SiteIcon newer = fetched("example.com", kNow - 5, "New");
    save({login(1, "a", "https://example.com", older), login(2, "b", "https://example.com/x", newer),
          login(3, "example.com", "https://example.com/y"), login(4, "shared", "https://example.com/z")});
    share_read_only(item_of(4));
    const IconPlan plan = look();
    // The read-only login 4 has no icon either, yet its site is not fetched, since other logins
    // already carry a current one.
    EXPECT_TRUE(plan.sites.empty());
    // A current icon is kept even when another login holds a newer one; the read-only login
    // and the cache are left as they are.
    ASSERT_EQ(plan.updates.size(), 1u);
    EXPECT_EQ(plan.updates[0].id, item_of(3));
    EXPECT_EQ(plan.updates[0].site_icon, newer);
    EXPECT_EQ(plan.updates[0].title.view(), "New");

    // Taken just before the save, so the counters returned can be tied to this one write.
    const auto before = vault().changes->count();
    auto saved = save_icon_updates(vault(), plan.updates);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->before, before);
    EXPECT_GT(saved->after, saved->before);
    EXPECT_EQ(item(3).site_icon, newer);
    EXPECT_FALSE(item(4).site_icon.has_value());
    // Copying between logins writes items only and adds no row to the cache.
    EXPECT_EQ(icon_rows(), 0);
    // A second look finds nothing left to copy, so repeated runs do not keep rewriting the same
    // login.
    EXPECT_TRUE(look().updates.empty());
}

TEST_F(IconCache, AReadOnlyItemIsFetchedOnceAndOnlyTheCacheTakesItsIcon) {
    save({login(1, "", "https://shared.example")});
    share_read_only(item_of(1));
    const auto row_before = item_row(1);

    IconPlan plan = look();
    // The site is planned although nobody waits for it: a read-only login needs the icon but
    // cannot store it.
    EXPECT_EQ(plan.sites, (std::vector<std::string>{"shared.example"}));
    EXPECT_TRUE(plan.waiting.empty());
    EXPECT_TRUE(plan.updates.empty());

    // The read-only id is passed on purpose. The store must skip the item and still write the
    // cache row.
    const StoredIcons stored = store({fetched("shared.example", kNow, "Shared")}, {item_of(1)});
    EXPECT_EQ(stored.sites, (std::vector<std::string>{"shared.example"}));
    EXPECT_TRUE(icon_row("shared.example").has_value());

    // The cached row now meets the need. Without that check the site would be fetched again at
    // each look, as the login itself never gains an icon.
    plan = look();
    EXPECT_TRUE(plan.sites.empty());
    EXPECT_TRUE(plan.updates.empty());
    EXPECT_EQ(item_row(1), row_before);
    EXPECT_FALSE(item(1).site_icon.has_value());
}

TEST_F(IconCache, OneStorePutsTheIconOnEveryWaitingLoginAndSealsOneRow) {
    save({login(1, "", "https://example.com"), login(2, "mine", "https://example.com/b"),
          login(3, "other", "https://other.example")});
    const IconPlan plan = look();
    const SiteIcon icon = fetched("example.com", kNow, "Example Shop");
    // This refers into plan, which therefore has to outlive the store call.
    const auto& ids = plan.waiting.at("example.com");
    const StoredIcons stored = store({icon}, ids);
    EXPECT_GT(stored.counters.after, stored.counters.before);
    EXPECT_EQ(item(1).site_icon, icon);
    // An empty title counts as repeating the site and takes the icon's name; the title mine below
    // is kept.
    EXPECT_EQ(item(1).title.view(), "Example Shop");
    EXPECT_EQ(item(2).site_icon, icon);
    EXPECT_EQ(item(2).title.view(), "mine");
    EXPECT_FALSE(item(3).site_icon.has_value());
    EXPECT_EQ(icon_rows(), 1);

    // The row opens under the local cache key with the 70-byte associated data.
    const auto row = icon_row("example.com");
    ASSERT_TRUE(row.has_value());
    // The associated data is rebuilt by hand as label, account id and row id, in that order. The
    // label is 22 bytes, which leaves 48 for the two ids. Another order or length would make the
    // open fail.
    const auto id = db::site_icon_row_id(vault().state->local_cache_key, "example.com");
    std::vector<std::uint8_t> ad;
    const std::string_view label = "kestrava/cache-icon/v1";
    ad.insert(ad.end(), label.begin(), label.end());
    ad.insert(ad.end(), vault().account.id.begin(), vault().account.id.end());
    ad.insert(ad.end(), id.begin(), id.end());
    ASSERT_EQ(ad.size(), 70u);
    Nonce nonce{};
    // The size is checked before the copy, which would otherwise run past the fixed array on a
    // longer nonce.
    ASSERT_EQ(row->nonce.size(), nonce.size());
    std::copy(row->nonce.begin(), row->nonce.end(), nonce.begin());
    auto plain = aead_open(vault().state->local_cache_key, ad, nonce, row->ciphertext);
    ASSERT_TRUE(plain.has_value());
    const std::string json(reinterpret_cast<const char*>(plain->data()), plain->size());
    // An exact text match pins the field names, their order and the base64 without padding: the
    // four bytes 89 50 4E 47 become iVBORw, with no trailing equals signs.
    EXPECT_EQ(json, R"({"site":"example.com","media_type":"image/png","data":"iVBORw","name":"Example Shop",)"
                    R"("fetched_at":1800000000000,"tile":2})");
    // Index 5 lies in the label. One flipped bit there must be enough to make the open fail.
    ad[5] ^= 1;
    EXPECT_FALSE(aead_open(vault().state->local_cache_key, ad, nonce, row->ciphertext).has_value());
}

// Only logins 3 and 4 take the icon. Login 2's own is 1000 ms newer and stays. Login 4's is newer
// still, but belongs to example.org, so its time does not count.
TEST_F(IconCache, ItemsGoneOrNewerAreLeftAloneButTheRowIsWritten) {
    const SiteIcon newer_own = fetched("example.com", kNow + 1000, "Own");
    save({login(1, "trashed", "https://example.com"), login(2, "newer", "https://example.com", newer_own),
          login(3, "stale", "https://example.com", fetched("example.com", kNow - 1000)),
          login(4, "another site", "https://example.com", fetched("example.org", kNow + 5000))});
    ASSERT_TRUE(db::mark_item_trashed(vault(), item_of(1), kNow).has_value());
    // Read after the trashing, so that only a change made by the store would show.
    const auto trashed_row = item_row(1);
    const SiteIcon icon = fetched("example.com");
    // No item has seed 9. The store must pass over the unknown id and still succeed.
    store({icon}, {item_of(1), item_of(2), item_of(3), item_of(4), item_of(9)});
    EXPECT_EQ(item_row(1), trashed_row);
    EXPECT_EQ(item(2).site_icon, newer_own);
    EXPECT_EQ(item(3).site_icon, icon);
    EXPECT_EQ(item(4).site_icon, icon);
    EXPECT_TRUE(icon_row("example.com").has_value());
}

// With no ids the store writes just the cache row. The id depends on key and site alone, so the
// second write lands on the first.
TEST_F(IconCache, ASecondStoreReplacesTheRowUnderTheSameId) {
    store({fetched("example.com", kNow - 1)}, {});
    const auto first = icon_row("example.com");
    store({fetched("example.com", kNow)}, {});
    const auto second = icon_row("example.com");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(icon_rows(), 1);
    // Both rows are sealed under the same key, so the second seal needs a nonce of its own.
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(first->ciphertext, second->ciphertext);
    auto listed = db::list_site_icons(vault());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->at("example.com").fetched_at, kNow);
}

TEST_F(IconCache, ALockedVaultIsRefused) {
    save({login(1, "", "https://example.com")});
    // The login is saved first, while the vault is unlocked. Dropping the state then takes away
    // the cache key that both calls need.
    vault().state.reset();
    auto looked = find_missing_icons(vault(), kNow);
    ASSERT_FALSE(looked.has_value());
    EXPECT_EQ(looked.error(), VaultError::Locked);
    const std::vector<SiteIcon> icons{fetched("example.com")};
    // The id list is empty, so the refusal does not hang on there being an item to change.
    auto stored = store_site_icons(vault(), icons, {});
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), VaultError::Locked);
}

}  // namespace
}  // namespace kestrava::vault::icons
