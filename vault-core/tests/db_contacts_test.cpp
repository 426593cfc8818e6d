/*
 * Writes contacts, removals in doubt, backup invitations and people into a vault that no test here
 * unlocks, and reads them back. A test stores through the database calls, or inserts rows with SQL
 * where it needs exact column values, then alters columns with SQL to see what the readers refuse.
 * A malformed row makes the whole listing fail with Corrupted; it is not skipped. Where whole
 * values are compared, a field lost or swapped on its way through the table shows as a difference.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "db_test_support.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/trust_rows.hpp"

namespace kestrava::vault::db {
namespace {

using testing::exec_or_fail;
using testing::id_of;
using testing::query_int;

class Contacts : public testing::LockedVaultTest {
  protected:
    // The two keys get different bytes, for seed 1 all 0x01 and all 0x02, so that a mix-up of
    // their columns fails the comparisons. Changed keys, removals and spaces stay unset; a test
    // adds those it needs.
    static Contact sample(std::uint8_t seed, std::string email) {
        Contact c;
        c.id = id_of(seed);
        c.email = std::move(email);
        c.identity_epoch = 3;
        c.encryption_public_key.fill(seed);
        c.signing_public_key.fill(static_cast<std::uint8_t>(seed + 1));
        c.verified = true;
        return c;
    }
};

TEST_F(Contacts, StoringWithoutChangedKeysClearsThem) {
    Contact c = sample(1, "bo@example.com");
    // Epoch 4 and the fills 0x71 and 0x72 differ from the contact's own 3, 0x01 and 0x02, so a
    // changed value read from the wrong column cannot pass.
    c.changed = ChangedKeys{4, {}, {}};
    c.changed->encryption_public_key.fill(0x71);
    c.changed->signing_public_key.fill(0x72);
    ASSERT_TRUE(store_contact(vault(), c).has_value());
    EXPECT_EQ(read_contact(vault(), c.id).value(), std::optional(c));

    // The second store has the same id and must replace the row as a whole. If it wrote only the
    // members that are present, epoch 4 and its keys would stay behind and still be read as
    // changed keys.
    c.changed.reset();
    c.email = "bo@example.org";
    ASSERT_TRUE(store_contact(vault(), c).has_value());
    EXPECT_EQ(read_contact(vault(), c.id).value(), std::optional(c));
    EXPECT_EQ(query_int(vault().connection,
                        "SELECT count(*) FROM contacts WHERE changed_epoch IS NULL AND "
                        "changed_encryption_public_key IS NULL AND changed_signing_public_key IS NULL"),
              1);
    // An id that was never stored is a successful read of nothing, not an error.
    EXPECT_EQ(read_contact(vault(), id_of(9)).value(), std::optional<Contact>());
}

// A removal in doubt keeps its carried keys byte for byte (epochs past 2^32 too), a second one
// of the same person and circle replaces the first, and a stored value of the wrong shape is
// Corrupted rather than read as fewer keys.
TEST_F(Contacts, RemovalsInDoubtKeepTheirKeys) {
    // Both have id 1 as the person and differ in the circle, 2 against 3, so storing one must not
    // replace the other.
    RemovalInDoubt first{id_of(1), id_of(2), false, true, {}};
    RemovalInDoubt other{id_of(1), id_of(3), true, false, {}};
    ASSERT_TRUE(keep_removal_in_doubt(vault(), first).has_value());
    ASSERT_TRUE(keep_removal_in_doubt(vault(), other).has_value());
    RemovalKey group{id_of(2), 7, {}};
    group.public_key.fill(0x5a);
    // Cut to 32 bits, this epoch would come back as 3, so the comparison below proves that all 64
    // bits are kept.
    RemovalKey space{id_of(4), (std::uint64_t{1} << 40) + 3, {}};
    space.public_key.fill(0xa5);
    first.keys = {group, space};
    ASSERT_TRUE(keep_removal_in_doubt(vault(), first).has_value());
    auto listed = list_removals_in_doubt(vault());
    ASSERT_TRUE(listed.has_value());
    // The listing's own order is not under test, so the rows are sorted by circle before the
    // comparison: 2 (first), then 3 (other).
    std::sort(listed->begin(), listed->end(),
              [](const RemovalInDoubt& a, const RemovalInDoubt& b) { return a.circle < b.circle; });
    EXPECT_EQ(*listed, (std::vector<RemovalInDoubt>{first, other}));

    // Forgetting takes person and circle together: the row of the same person with circle 2 stays,
    // with its keys.
    ASSERT_TRUE(forget_removal_in_doubt(vault(), id_of(1), id_of(3)).has_value());
    EXPECT_EQ(list_removals_in_doubt(vault()).value(), std::vector<RemovalInDoubt>{first});

    // SQLite integers are signed 64-bit, so 2^63 is one more than the column can hold and would
    // turn negative if it were simply cast.
    RemovalInDoubt too_far = other;
    too_far.keys = {RemovalKey{id_of(2), std::uint64_t{1} << 63, {}}};
    EXPECT_EQ(keep_removal_in_doubt(vault(), too_far).error().kind(), VaultErrorKind::Corrupted);
    // Two bytes are too short for even one key's 16-byte id. The row of `first` is still there to
    // carry them.
    exec_or_fail(vault().connection, "UPDATE removals_in_doubt SET new_keys = x'0102'");
    EXPECT_EQ(list_removals_in_doubt(vault()).error().kind(), VaultErrorKind::Corrupted);
}

TEST_F(Contacts, RefusesEpochsBeyondTheColumnBeforeWriting) {
    Contact c = sample(1, "bo@example.com");
    c.identity_epoch = std::uint64_t{1} << 63;
    EXPECT_EQ(store_contact(vault(), c).error().kind(), VaultErrorKind::Corrupted);
    // With the contact's own epoch back in range, only the changed epoch can cause the second
    // refusal. The count of 0 at the end shows that neither attempt left a row.
    c.identity_epoch = 1;
    c.changed = ChangedKeys{std::uint64_t{1} << 63, {}, {}};
    EXPECT_EQ(store_contact(vault(), c).error().kind(), VaultErrorKind::Corrupted);
    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM contacts"), 0);
}

TEST_F(Contacts, ReadingRules) {
    struct Case {
        const char* name;
        const char* tamper;
        bool ok;
        bool has_changed;
    };
    // Each case spoils one column of an otherwise good row. Changed keys count only when all their
    // columns are set, so a NULL in one reads as none, while a value that is present but malformed
    // is an error. Ids are 16 bytes, so lists of 17 or 15 bytes cannot be split into whole ones.
    // `has_changed` is looked at only when `ok` is true.
    const Case cases[] = {
        {"partial changed keys read as none", "UPDATE contacts SET changed_signing_public_key = NULL", true,
         false},
        {"33-byte encryption key", "UPDATE contacts SET encryption_public_key = zeroblob(33)", false, false},
        {"15-byte id", "UPDATE contacts SET id = zeroblob(15)", false, false},
        {"negative epoch", "UPDATE contacts SET identity_epoch = -1", false, false},
        {"negative changed epoch", "UPDATE contacts SET changed_epoch = -1", false, false},
        {"short changed key", "UPDATE contacts SET changed_encryption_public_key = x'01'", false, false},
        {"removals not whole ids", "UPDATE contacts SET removed_from = zeroblob(17)", false, false},
        {"spaces given not whole ids", "UPDATE contacts SET admin_of = zeroblob(15)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_or_fail(vault().connection, "DELETE FROM contacts");
        Contact contact = sample(1, "bo@example.com");
        // The changed columns have to be filled before the tampering: the cases that spoil one of
        // them need the others present, or the row would read as having no changed keys at all.
        contact.changed = ChangedKeys{5, {}, {}};
        ASSERT_TRUE(store_contact(vault(), contact).has_value());
        exec_or_fail(vault().connection, c.tamper);
        auto list = list_contacts(vault());
        if (c.ok) {
            ASSERT_TRUE(list.has_value());
            EXPECT_EQ(list->at(0).changed.has_value(), c.has_changed);
        } else {
            ASSERT_FALSE(list.has_value());
            EXPECT_EQ(list.error().kind(), VaultErrorKind::Corrupted);
        }
    }
}

// The circles a person was taken out of, and the spaces whose key the account gave them, are
// kept once each, in byte order, and go with a store that has none.
TEST_F(Contacts, RemovalsAreKeptSortedAndClearedByAStoreWithout) {
    // 0x73 is given twice and ahead of 0x71, so the expected 0x71, 0x73 needs both the sorting and
    // the removal of duplicates. `admin_of` does the same with ids of its own, which tells the two
    // columns apart.
    Contact c = sample(1, "bo@example.com");
    c.removed_from = {id_of(0x73), id_of(0x71), id_of(0x73)};
    c.admin_of = {id_of(0x75), id_of(0x74), id_of(0x75)};
    ASSERT_TRUE(store_contact(vault(), c).has_value());
    auto read = read_contact(vault(), c.id);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ((*read)->removed_from, (std::vector<Id16>{id_of(0x71), id_of(0x73)}));
    EXPECT_EQ((*read)->admin_of, (std::vector<Id16>{id_of(0x74), id_of(0x75)}));
    c.removed_from.clear();
    c.admin_of.clear();
    ASSERT_TRUE(store_contact(vault(), c).has_value());
    EXPECT_EQ(read_contact(vault(), c.id).value(), std::optional(c));
    // An empty list is stored as NULL, not as an empty blob.
    EXPECT_EQ(query_int(vault().connection,
                        "SELECT count(*) FROM contacts WHERE removed_from IS NULL AND admin_of IS NULL"),
              1);
}

// Byte order puts capitals first: 'B' is 0x42 and 'a' is 0x61, so Bo comes before ana. An order
// that ignored case would start with ana, and the order of storing with carla.
TEST_F(Contacts, ListIsInByteOrderOfEmail) {
    for (auto [seed, email] : {std::pair{1, "carla@x"}, {2, "Bo@x"}, {3, "ana@x"}}) {
        ASSERT_TRUE(store_contact(vault(), sample(static_cast<std::uint8_t>(seed), email)).has_value());
    }
    auto list = list_contacts(vault());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].email, "Bo@x");
    EXPECT_EQ((*list)[1].email, "ana@x");
    EXPECT_EQ((*list)[2].email, "carla@x");
}

TEST_F(Contacts, BackupInvitationLevels) {
    // Inserted with SQL because the stored words are the point here: 'fill' has no level of its
    // own in the result and is read as View.
    exec_or_fail(vault().connection,
                 "INSERT INTO backup_invitations (id, item, email, permission) VALUES "
                 "(zeroblob(16), zeroblob(16), 'a@x', 'fill'), (x'ff000000000000000000000000000000', "
                 "zeroblob(16), 'b@x', 'manage')");
    auto list = list_backup_invitations(vault());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].permission, ShareLevel::View);
    EXPECT_EQ((*list)[0].email, "a@x");
    EXPECT_EQ((*list)[1].permission, ShareLevel::Manage);
    // One unknown word in the second row fails the whole listing, although the first row is still
    // good.
    exec_or_fail(vault().connection,
                 "UPDATE backup_invitations SET permission = 'owner' WHERE email = 'b@x'");
    EXPECT_EQ(list_backup_invitations(vault()).error().kind(), VaultErrorKind::Corrupted);
    // Both rows get a new permission, so 'owner' is gone and the one-byte item id is what remains
    // to be refused.
    exec_or_fail(vault().connection, "UPDATE backup_invitations SET permission = 'edit', item = x'01'");
    EXPECT_EQ(list_backup_invitations(vault()).error().kind(), VaultErrorKind::Corrupted);
}

TEST_F(Contacts, PersonRows) {
    exec_or_fail(vault().connection,
                 "INSERT INTO people (id, email, name, avatar_version) VALUES "
                 "(zeroblob(16), 'a@x', 'Ana', 3), (x'01000000000000000000000000000000', 'b@x', NULL, NULL)");
    // Prepares the query anew on each call, so the second call sees the row changed in between.
    // The first row that cannot be read ends the loop with its error, and the people read before
    // it are dropped.
    auto read_all = [&]() -> VaultResult<std::vector<PersonRow>> {
        auto stmt = vault().connection.prepare(kListPeopleQuery);
        std::vector<PersonRow> out;
        while (*stmt->step()) {
            auto p = read_person_row(*stmt);
            if (!p) return std::unexpected(p.error());
            out.push_back(*p);
        }
        return out;
    };
    auto people = read_all();
    ASSERT_TRUE(people.has_value());
    ASSERT_EQ(people->size(), 2u);
    EXPECT_EQ((*people)[0], (PersonRow{Id16{}, "a@x", "Ana", 3}));
    EXPECT_EQ((*people)[1].name, std::nullopt);
    EXPECT_EQ((*people)[1].avatar_version, std::nullopt);
    // NULL in this column was read as no version just above; a negative number is not taken for
    // that but refused.
    exec_or_fail(vault().connection, "UPDATE people SET avatar_version = -1 WHERE email = 'b@x'");
    EXPECT_EQ(read_all().error().kind(), VaultErrorKind::Corrupted);
}

}  // namespace
}  // namespace kestrava::vault::db
