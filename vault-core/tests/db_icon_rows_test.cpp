/*
 * Checks how site icons are written as JSON, how they and named records are sealed into rows and
 * opened again, how circles are listed, and which texts are read as an account secret key. An
 * icon's row id is derived from the local-cache key and the site, and the tests on rows rely on it
 * to find, replace and swap them. Icons and records need the unlocked state, so the fixture
 * unlocks the vault first, and two tests take that state away to see Locked.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "db_test_support.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/icon_rows.hpp"

namespace kestrava::vault::db {
namespace {

using testing::exec_or_fail;
using testing::id_of;
using testing::query_int;

// The writer puts its text through the sink into `out`. The result is copied into a string because
// the view points into `out`, which ends with this function.
std::string icon_json(const SiteIcon& icon) {
    SecretString out;
    JsonSecretStringSink sink{out};
    JsonWriter w(sink);
    write_site_icon_json(icon, w);
    return std::string(out.view());
}

TEST(SiteIconJson, WritesOnlyPresentMembersInOrder) {
    struct Case {
        const char* name;
        SiteIcon icon;
        const char* json;
    };
    // Data is base64url without padding: the bytes fb ff split into the six-bit values 62, 63 and
    // 60, written "-_8", where plain base64 would give "+/8=". Empty data is still written as "",
    // while an absent name, time or tile leaves its member out.
    const Case cases[] = {
        {"bare",
         {"example.com", "image/png", {0xfb, 0xff}, {}, {}, {}},
         R"({"site":"example.com","media_type":"image/png","data":"-_8"})"},
        {"empty data",
         {"a", "image/x-icon", {}, {}, {}, {}},
         R"({"site":"a","media_type":"image/x-icon","data":""})"},
        {"all members",
         {"b\"c", "image/svg+xml", {1, 2, 3}, "Bee", -5, 255},
         R"({"site":"b\"c","media_type":"image/svg+xml","data":"AQID","name":"Bee","fetched_at":-5,"tile":255})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icon_json(c.icon), c.json);
    }
}

TEST(SiteIconRowId, IsAKeyedDigestOfTheSite) {
    Key a, b;
    a[0] = 1;
    b[0] = 2;
    EXPECT_NE(site_icon_row_id(a, "example.com"), site_icon_row_id(b, "example.com"));
    EXPECT_NE(site_icon_row_id(a, "example.com"), site_icon_row_id(a, "example.org"));
    EXPECT_EQ(site_icon_row_id(a, "example.com"), site_icon_row_id(a, "example.com"));
    // HMAC-SHA-256 keyed with the local-cache key over the label and the site.
    unsigned char expected[32];
    // The site follows the label with nothing in between. The digest is worked out here
    // independently, so a change to the label, the order or the key fails this test; such a change
    // would give every site a new id, and icons already stored would no longer be found under
    // theirs.
    const std::string msg = std::string("cimcfxuk/yqwld-dvhk-ao/i0") + "example.com";
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, a.data(), 32);
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    crypto_auth_hmacsha256_final(&st, expected);
    EXPECT_EQ(0, std::memcmp(site_icon_row_id(a, "example.com").data(), expected, 32));
}

class IconsAndRecords : public testing::LockedVaultTest {
  protected:
    void SetUp() override {
        // The base class sets up the vault that the next line unlocks, so it has to run first.
        LockedVaultTest::SetUp();
        testing::unlock_with_cache_key(vault(), 0x42);
    }
};

TEST_F(IconsAndRecords, IconsListByTheirSite) {
    SiteIcon a{"a.example", "image/png", {1, 2}, "A", 10, 3};
    SiteIcon b{"b.example", "image/png", {}, {}, {}, {}};
    ASSERT_TRUE(store_site_icon(vault(), a).has_value());
    ASSERT_TRUE(store_site_icon(vault(), b).has_value());
    // Only the site goes into the row id, so new data for a.example lands on the same row and the
    // count stays at 2.
    a.data = {9};
    ASSERT_TRUE(store_site_icon(vault(), a).has_value());  // replaces the row of its site
    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM icons"), 2);
    auto icons = list_site_icons(vault());
    ASSERT_TRUE(icons.has_value());
    EXPECT_EQ(*icons, (std::map<std::string, SiteIcon>{{"a.example", a}, {"b.example", b}}));
    EXPECT_EQ(vault().state->icons.size(), 2u);
    EXPECT_EQ(list_site_icons(vault()).value(), *icons);  // from the cache

    // Moving the state out has the effect of a lock. The listing must then fail even though it was
    // served from the cache a moment ago.
    auto state = std::move(vault().state);
    EXPECT_EQ(list_site_icons(vault()).error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(store_site_icon(vault(), a).error().kind(), VaultErrorKind::Locked);
}

TEST_F(IconsAndRecords, AnIconRowMovedToAnotherIdIsCorrupted) {
    ASSERT_TRUE(store_site_icon(vault(), {"a.example", "image/png", {1}, {}, {}, {}}).has_value());
    // The two icons hold different data, 1 and 2, so the copied row is a real icon of another site
    // and not an equal one.
    ASSERT_TRUE(store_site_icon(vault(), {"b.example", "image/png", {2}, {}, {}, {}}).has_value());
    // The row of a.example copied over the row of b.example.
    const IconRowId a = site_icon_row_id(vault().state->local_cache_key, "a.example");
    const IconRowId b = site_icon_row_id(vault().state->local_cache_key, "b.example");
    // Nonce and ciphertext are copied as a pair, so they still belong together and the only thing
    // wrong with the row is the id it stands under. Without a check of that, b.example would show
    // the icon of a.example.
    auto stmt = vault().connection.prepare(
        "UPDATE icons SET (nonce, ciphertext) = (SELECT nonce, ciphertext FROM icons WHERE id = ?1) WHERE id "
        "= ?2");
    ASSERT_TRUE(stmt->bind_blob(1, a).has_value());
    ASSERT_TRUE(stmt->bind_blob(2, b).has_value());
    ASSERT_TRUE(stmt->run().has_value());
    EXPECT_EQ(list_site_icons(vault()).error().kind(), VaultErrorKind::Corrupted);
    // The table is emptied first so that the mismatched row cannot be the cause of this second
    // error; the new row has an id of one byte instead of 32.
    exec_or_fail(vault().connection,
                 "DELETE FROM icons; INSERT INTO icons VALUES (x'01', zeroblob(24), x'00');");
    EXPECT_EQ(list_site_icons(vault()).error().kind(), VaultErrorKind::Corrupted);
}

TEST_F(IconsAndRecords, RecordsOpenOnlyUnderTheirName) {
    // A name with no row is a successful read of nothing, which callers can tell apart from a
    // failure.
    EXPECT_EQ(load_record(vault(), "security").value(), std::nullopt);
    const std::string body = R"({"dismissed":[]})";
    ASSERT_TRUE(store_record(vault(), "security",
                             std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))
                    .has_value());
    auto back = load_record(vault(), "security");
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ(std::string((*back)->begin(), (*back)->end()), body);
    // Storing a record queues no change in `pending`.
    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM pending"), 0);

    // The sealed bytes are untouched and only the name differs, so a record renamed in the table
    // is refused and not handed out as another one.
    exec_or_fail(vault().connection, "UPDATE records SET name = 'received'");
    EXPECT_EQ(load_record(vault(), "received").error().kind(), VaultErrorKind::Corrupted);
    exec_or_fail(vault().connection, "UPDATE records SET nonce = zeroblob(25)");
    EXPECT_EQ(load_record(vault(), "received").error().kind(), VaultErrorKind::Corrupted);

    // No row is called "security" since the renaming, yet the answer is Locked and not an empty
    // result: a locked vault does not report whether a record exists.
    auto state = std::move(vault().state);
    EXPECT_EQ(load_record(vault(), "security").error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(store_record(vault(), "security", {}).error().kind(), VaultErrorKind::Locked);
}

// Inserted as space 2, group 3, space 1 and listed as group 3, space 1, space 2: the kind decides
// first, and the id only within a kind.
TEST_F(IconsAndRecords, CirclesListInKindAndIdOrder) {
    EXPECT_TRUE(list_circles(vault())->empty());
    exec_or_fail(
        vault().connection,
        "INSERT INTO server_circles VALUES ('space', x'02000000000000000000000000000000', '{\"s\":2}'),"
        "('group', x'03000000000000000000000000000000', '{}'),"
        "('space', x'01000000000000000000000000000000', '{\"s\":1}')");
    auto list = list_circles(vault());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].kind, "group");
    EXPECT_EQ((*list)[1].json, "{\"s\":1}");
    EXPECT_EQ((*list)[2].id[0], 2);
    // An id of one byte fails the whole listing, the three good rows included.
    exec_or_fail(vault().connection, "INSERT INTO server_circles VALUES ('space', x'09', '{}')");
    EXPECT_EQ(list_circles(vault()).error().kind(), VaultErrorKind::Corrupted);
}

TEST(AccountSecretKey, ReadsOnlyC1Texts) {
    Key16 key;
    // The bytes run 0, 7, 14 up to 105, all different, so a byte lost or out of place in the text
    // would show in the comparison.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
    SecretString text = format_secret_key(key, "C1");
    auto parsed = parse_account_secret_key(text.view());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, key);
    for (std::string_view bad : {"", "C1", "R1-ABCD", "not a key"}) {
        SCOPED_TRACE(bad);
        auto r = parse_account_secret_key(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VaultErrorKind::InvalidSecretKey);
    }
    // This text is well formed and made from the same key by the same function, so it is refused
    // for being of the R1 kind and not for its shape.
    SecretString recovery = format_secret_key(key, "R1");
    EXPECT_EQ(parse_account_secret_key(recovery.view()).error().kind(), VaultErrorKind::InvalidSecretKey);
}

}  // namespace
}  // namespace kestrava::vault::db
