// Synced records over a real vault.sqlite: bodies read and written, built from the local tables,
// merged, and applied to the marks, contacts and invitations.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine_support.hpp"
#include "kestrava/sync/engine/apply_record.hpp"
#include "kestrava/sync/engine/marks.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// Wraps comma-joined entries as the "items" object of a record body, so an empty string gives
// {"items":{}}. Text that does not read is reported with its source, and the test goes on with
// empty Marks instead of stopping.
Marks body(const std::string& items) {
    auto m = read_record_body(R"({"items":{)" + items + "}}");
    EXPECT_TRUE(m.has_value()) << items;
    return m.value_or(Marks{});
}

// The value is pasted in as raw JSON, so a JSON string must bring its own quotes: "true" gives the
// boolean, "\"true\"" gives the string.
std::string entry(const IdBytes& id, std::string_view value) {
    return "\"" + uuid_text(id) + "\":" + std::string(value);
}

std::string key_text(const vault::PublicKey& k) {
    return "\"" + vault::base64url_encode(k) + "\"";
}

class RecordTest : public ::testing::Test {
  protected:
    // Three local items: a, b and c, c in the trash; all favourites, none archived.
    void SetUp() override {
        // An ASSERT inside the lambda returns from the lambda only. A failure here is recorded,
        // but SetUp and the test body still run on.
        with([&](OpenVault& v) {
            for (auto* it : {&a_, &b_, &c_}) {
                it->favorite = true;
                ASSERT_TRUE(vault::db::store_item_cache(v, *it).has_value());
            }
            ASSERT_TRUE(vault::db::set_trashed_at(v, c_.id, 1700000000001).has_value());
        });
    }
    template <typename F>
    void with(F&& f) {
        // Every access to the vault in these tests goes through here. The callbacks return
        // nothing, as ASSERT macros need a void function to return from.
        under_lock(holder_.shared(), std::forward<F>(f));
    }
    // A failed read is reported and yields a default Item, so callers can compare fields without
    // checking first.
    vault::Item read(OpenVault& v, const vault::Item& it) {
        auto got = vault::db::read_item(v, it.id);
        EXPECT_TRUE(got.has_value());
        return got.value_or(vault::Item{});
    }

    VaultHolder holder_;
    // These copies stay as SetUp left them while records change only the rows. That makes them the
    // reference for untouched fields, and storing them again restores the rows.
    vault::Item a_ = login_item("a"), b_ = login_item("b"), c_ = login_item("c");
};

// Each case applies one record and checks both marks on all three items, so a favourites record
// that touched the archive marks, or the reverse, would fail as well.
TEST_F(RecordTest, MarksFollowTheRecordExactly) {
    struct Case {
        const char* name;
        std::string_view record;
        // Takes the three items and returns the record's entries, since their keys are the ids of
        // the fixture's own items.
        std::function<std::string(const vault::Item&, const vault::Item&, const vault::Item&)> entries;
        bool fav_a, fav_b, fav_c;
        // An empty optional means the item must not be archived after the record is applied.
        std::optional<std::int64_t> arch_a, arch_b, arch_c;
    };
    const Case cases[] = {
        {"1 and \"true\" are no favourites",
         kFavoritesRecord,
         [](auto& a, auto& b, auto& c) {
             // Only the JSON boolean true marks a favourite. All three start as favourites, so b
             // with the number 1 and c with the string "true" must lose their mark.
             return entry(a.id.bytes, "true") + "," + entry(b.id.bytes, "1") + "," +
                    entry(c.id.bytes, "\"true\"");
         },
         true,
         false,
         false,
         {},
         {},
         {}},
        {"no entries clear every favourite, trashed ones too",
         kFavoritesRecord,
         [](auto&, auto&, auto&) { return std::string(); },
         false,
         false,
         false,
         {},
         {},
         {}},
        {"integers archive, fractions do not",
         kArchivedRecord,
         [](auto& a, auto& b, auto& c) {
             // Fractions must be refused, not truncated: cut to integers, 1.5 would archive b at 1
             // and -0.5 would archive c at 0.
             return entry(a.id.bytes, "1700000000000") + "," + entry(b.id.bytes, "1.5") + "," +
                    entry(c.id.bytes, "-0.5");
         },
         true,
         true,
         true,
         1700000000000,
         {},
         {}},
        {"negative integers archive, beyond 64 bits do not",
         kArchivedRecord,
         [](auto& a, auto& b, auto& c) {
             // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so b
             // stays unarchived instead of wrapping to a negative time. A null counts as no
             // archive mark.
             return entry(a.id.bytes, "-5") + "," + entry(b.id.bytes, "9223372036854775808") + "," +
                    entry(c.id.bytes, "null");
         },
         true,
         true,
         true,
         -5,
         {},
         {}},
        {"entries of unknown items are ignored",
         kFavoritesRecord,
         [](auto& a, auto&, auto&) { return entry(a.id.bytes, "true") + "," + entry(id_of(0x99), "true"); },
         true,
         false,
         false,
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once for this test. Running it again stores the same
        // three items over their rows, which also clears archive marks left by the case before,
        // such as the -5 on a.
        SetUp();  // every case starts from three favourites
        with([&](OpenVault& v) {
            ASSERT_TRUE(apply_record(v, c.record, body(c.entries(a_, b_, c_))).has_value());
            const auto a = read(v, a_), b = read(v, b_), cc = read(v, c_);
            EXPECT_EQ(a.favorite, c.fav_a);
            EXPECT_EQ(b.favorite, c.fav_b);
            EXPECT_EQ(cc.favorite, c.fav_c);
            EXPECT_EQ(a.archived_at, c.arch_a);
            EXPECT_EQ(b.archived_at, c.arch_b);
            EXPECT_EQ(cc.archived_at, c.arch_c);
            // Applying marks is no edit of the item: its update time stays, and below, c keeps its
            // time in the trash even when its favourite mark is cleared.
            EXPECT_EQ(a.updated_at, a_.updated_at);
            EXPECT_EQ(*vault::db::read_trashed_at(v, c_.id), 1700000000001);
        });
    }
}

// An entry that cannot be read is passed over by itself; apply_record still succeeds and stores
// the good entries around it.
TEST_F(RecordTest, ContactsSkipWhatDoesNotReadAndWriteNothingTwice) {
    const auto enc = vault::x25519_public_key(fresh_keyset().encryption_key);
    const auto sign = signing_key(3).public_key();
    // Epoch and signing key go in as raw JSON so that bad values can be tried. The unknown key
    // "extra" must not stop a pin from being read.
    const auto pin = [&](std::string_view epoch, std::string_view signing) {
        return std::string(R"({"email":"bo@example.com","identityEpoch":)") + std::string(epoch) +
               R"(,"encryptionPublicKey":)" + key_text(enc) + R"(,"signingPublicKey":)" +
               std::string(signing) + R"(,"verified":true,"extra":1})";
    };
    // Encodes 31 bytes, one short of a full key: valid base64url, but the wrong length, so the
    // refusal must come from the length check.
    vault::PublicKey short_key{};
    const std::string short_text = "\"" + vault::base64url_encode(std::span(short_key).first(31)) + "\"";
    // The same pin as a JSON array, with the values in the order email, epoch, encryption key,
    // signing key, verified. It must read just like the object form.
    const std::string positional =
        "[\"cy@example.com\",2," + key_text(enc) + "," + key_text(sign) + ",false]";
    // 0x10 and 0x40 are readable. 0x20 has a negative epoch, 0x30 a short signing key, and 0x50 an
    // epoch of 2^63, which would fit an unsigned 64-bit integer but not SQLite's signed one.
    const Marks record = body(
        entry(id_of(0x10), pin("1", key_text(sign))) + "," + entry(id_of(0x20), pin("-1", key_text(sign))) +
        "," + entry(id_of(0x30), pin("1", short_text)) + "," + entry(id_of(0x40), positional) + "," +
        entry(id_of(0x50), pin("9223372036854775808", key_text(sign))));
    with([&](OpenVault& v) {
        ASSERT_TRUE(apply_record(v, kContactsRecord, record).has_value());
        auto bo = vault::db::read_contact(v, id_of(0x10));
        // The outer value says that the query worked, the inner one that a row was found; both are
        // needed before the contact is used.
        ASSERT_TRUE(bo.has_value() && bo->has_value());
        EXPECT_EQ((*bo)->email, "bo@example.com");
        EXPECT_TRUE((*bo)->verified);
        EXPECT_EQ((*bo)->signing_public_key, sign);
        auto cy = vault::db::read_contact(v, id_of(0x40));
        ASSERT_TRUE(cy.has_value() && cy->has_value());
        EXPECT_EQ((*cy)->identity_epoch, 2u);
        for (std::uint8_t skipped : {0x20, 0x30, 0x50})
            EXPECT_FALSE(vault::db::read_contact(v, id_of(skipped))->has_value());

        // SQLite counts an UPDATE that writes the same values as a change too, so an equal count
        // shows that no row was rewritten. The three unreadable entries are still in the record
        // and must not cause a write either.
        const auto before = sqlite3_total_changes(v.connection.handle());
        StatementLog log(v);
        ASSERT_TRUE(apply_record(v, kContactsRecord, record).has_value());
        EXPECT_EQ(sqlite3_total_changes(v.connection.handle()), before);
        EXPECT_TRUE(log.writes().empty());
    });
}

// The stored contact pins the old keys and has a change to the new ones pending. The pending
// change is dropped only when the record pins both new keys; one matching key is not enough.
TEST_F(RecordTest, APendingKeyChangeStaysOnlyWhileAChangedKeyDiffers) {
    const auto old_enc = vault::x25519_public_key(fresh_keyset().encryption_key);
    const auto new_enc = vault::x25519_public_key(fresh_keyset().encryption_key);
    const auto old_sign = signing_key(1).public_key();
    const auto new_sign = signing_key(2).public_key();
    struct Case {
        const char* name;
        vault::PublicKey enc, sign;
        bool kept;
    };
    const Case cases[] = {
        {"the record pins the changed keys", new_enc, new_sign, false},
        {"only the signing keys agree", old_enc, new_sign, true},
        {"the record pins the old keys", old_enc, old_sign, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with([&](OpenVault& v) {
            vault::db::Contact stored;
            stored.id = id_of(0x10);
            stored.email = "bo@example.com";
            stored.identity_epoch = 1;
            stored.encryption_public_key = old_enc;
            stored.signing_public_key = old_sign;
            stored.changed = vault::db::ChangedKeys{2, new_enc, new_sign};
            // Stores the whole contact under the same id for each case, so a pending change
            // dropped by the case before is back in place.
            ASSERT_TRUE(vault::db::store_contact(v, stored).has_value());
            // The epoch is 2 in every case, so the outcome depends on the keys alone.
            const std::string pin = R"({"email":"bo@example.com","identityEpoch":2,"encryptionPublicKey":)" +
                                    key_text(c.enc) + R"(,"signingPublicKey":)" + key_text(c.sign) +
                                    R"(,"verified":false})";
            ASSERT_TRUE(apply_record(v, kContactsRecord, body(entry(id_of(0x10), pin))).has_value());
            auto now = vault::db::read_contact(v, id_of(0x10));
            ASSERT_TRUE(now.has_value() && now->has_value());
            EXPECT_EQ((*now)->changed.has_value(), c.kept);
            // The record's key replaces the stored one in every case, also when the pending change
            // is kept.
            EXPECT_EQ((*now)->encryption_public_key, c.enc);
        });
    }
}

TEST_F(RecordTest, InvitationsReplaceTheTableAndAnEqualRecordOpensNoTransaction) {
    const IdBytes item = id_of(0x60);
    // The permission is raw JSON with its own quotes, and an empty string leaves the key out
    // altogether, which is a different input from null.
    const auto open = [&](std::string_view permission) {
        return R"({"item":")" + uuid_text(item) + R"(","email":"k@example.com")" +
               (permission.empty() ? std::string() : R"(,"permission":)" + std::string(permission)) + "}";
    };
    // Four of the six entries are to be stored: "fill", null and a missing permission all become
    // View, and the array form gives Edit. The unknown level "owner" and the array without an
    // email are skipped.
    const Marks record =
        body(entry(id_of(0x11), open("\"fill\"")) + "," + entry(id_of(0x12), open("\"owner\"")) + "," +
             entry(id_of(0x13), open("null")) + "," + entry(id_of(0x14), open("")) + "," +
             entry(id_of(0x15), "[\"" + uuid_text(item) + "\",\"j@example.com\",\"edit\"]") + "," +
             entry(id_of(0x16), "[\"" + uuid_text(item) + "\"]"));
    with([&](OpenVault& v) {
        // Puts in a row whose id, sixteen 0xff bytes, is not in the record. It must be gone
        // afterwards, because the record replaces the table and is not added to it.
        ASSERT_TRUE(v.connection
                        .exec("INSERT INTO backup_invitations (id, item, email, permission) VALUES (x'" +
                              std::string(32, 'f') + "', x'" + std::string(32, 'e') +
                              "', 'old@example.com', 'view')")
                        .has_value());
        ASSERT_TRUE(apply_record(v, kBackupInvitationsRecord, record).has_value());
        auto rows = vault::db::list_backup_invitations(v);
        ASSERT_TRUE(rows.has_value());
        std::vector<std::pair<IdBytes, vault::ShareLevel>> got;
        for (const auto& r : *rows) got.emplace_back(r.id, r.permission);
        using L = vault::ShareLevel;
        // The comparison is ordered, so the rows must also be listed in this order, by rising id.
        EXPECT_EQ(got, (std::vector<std::pair<IdBytes, L>>{{id_of(0x11), L::View},
                                                           {id_of(0x13), L::View},
                                                           {id_of(0x14), L::View},
                                                           {id_of(0x15), L::Edit}}));

        // The table now has four rows while the record has six entries. The record must still
        // count as equal, so the comparison has to be made on the readable entries, not on the raw
        // ones.
        const auto before = sqlite3_total_changes(v.connection.handle());
        StatementLog log(v);
        ASSERT_TRUE(apply_record(v, kBackupInvitationsRecord, record).has_value());
        EXPECT_EQ(sqlite3_total_changes(v.connection.handle()), before);
        // The message is evaluated only if the check fails, and then the list has a first element,
        // so front() is never called on an empty list.
        EXPECT_TRUE(log.writes().empty()) << log.writes().front();
    });
}

TEST_F(RecordTest, AFailedInvitationsWriteLeavesTheTable) {
    with([&](OpenVault& v) {
        const Marks first =
            body(entry(id_of(0x11), R"({"item":")" + uuid_text(id_of(0x60)) + R"(","email":"a@x.org"})"));
        ASSERT_TRUE(apply_record(v, kBackupInvitationsRecord, first).has_value());
        // Makes the insert fail in the middle of the replacement. RAISE(ABORT) undoes only the
        // failing statement, so a delete made before it would stand unless the whole transaction
        // is rolled back.
        ASSERT_TRUE(v.connection
                        .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON backup_invitations "
                              "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                        .has_value());
        const Marks second =
            body(entry(id_of(0x12), R"({"item":")" + uuid_text(id_of(0x60)) + R"(","email":"b@x.org"})"));
        auto r = apply_record(v, kBackupInvitationsRecord, second);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VaultError::Kind::Database);
        // The first record's row is still there and the second's is not: a failed replacement
        // leaves neither an empty table nor a mix.
        auto rows = vault::db::list_backup_invitations(v);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().id, id_of(0x11));
        // The trigger belongs to the connection, so it would go on refusing inserts for any later
        // use of it.
        ASSERT_TRUE(v.connection.exec("DROP TRIGGER temp.refuse").has_value());
    });
}

// Whom the account met travels with the contact: a met contact's pin carries "met", which reads
// back; an older pin without it reads as not met, and applying a pin never takes a mark away.
TEST_F(RecordTest, AMetContactIsMetOnEveryDevice) {
    const auto sign = signing_key(5).public_key();
    const auto enc = vault::x25519_public_key(fresh_keyset().encryption_key);
    struct Case {
        const char* name;
        const char* tail;  // the pin's keys after "verified"
        bool met_here;     // the device's own mark before the record applies
        bool met_after;
    };
    // The result is true if either side has the mark. In "met here only" the pin says nothing
    // about it, and the device's own mark must survive.
    const Case cases[] = {
        {"met elsewhere", R"(,"met":true)", false, true},
        {"an older pin", "", false, false},
        {"met here only", "", true, true},
        {"not met anywhere", R"(,"met":false)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with([&](OpenVault& v) {
            vault::db::Contact here;
            here.id = id_of(0x60);
            here.email = "dee@example.com";
            here.identity_epoch = 1;
            here.encryption_public_key = enc;
            here.signing_public_key = sign;
            here.met = c.met_here;
            ASSERT_TRUE(vault::db::store_contact(v, here).has_value());
            const std::string pin = R"({"email":"dee@example.com","identityEpoch":1,"encryptionPublicKey":)" +
                                    key_text(enc) + R"(,"signingPublicKey":)" + key_text(sign) +
                                    R"(,"verified":false)" + c.tail + "}";
            ASSERT_TRUE(apply_record(v, kContactsRecord, body(entry(here.id, pin))).has_value());
            auto now = vault::db::read_contact(v, here.id);
            ASSERT_TRUE(now.has_value() && now->has_value());
            EXPECT_EQ((*now)->met, c.met_after);

            // Building from the row shows what this device would put in the record. In "met here
            // only" the built pin carries the mark although the applied one lacked it, which is
            // how the mark reaches other devices.
            auto built = build_record_items(v, kContactsRecord);
            ASSERT_TRUE(built.has_value());
            EXPECT_EQ(built->at(here.id).text().find(R"("met":true)") != std::string::npos, c.met_after);
            // Reading the built pin must give back the entire stored contact, not just its met
            // mark.
            EXPECT_EQ(read_pin(here.id, built->at(here.id)), **now);
        });
    }
}

TEST_F(RecordTest, BuiltBodiesListTheLocalState) {
    with([&](OpenVault& v) {
        // With no contacts stored, the result is an empty set and not an error, and the body still
        // has its "items" object, without which it would not read back.
        auto contacts = build_record_items(v, kContactsRecord);
        ASSERT_TRUE(contacts.has_value());
        EXPECT_EQ(write_record_body(*contacts).view(), R"({"items":{}})");

        // Only b gets an archive time, so the built body must hold b alone: items without one are
        // left out, not listed as null.
        vault::Item archived = read(v, b_);
        archived.archived_at = -5;
        ASSERT_TRUE(vault::db::store_item_cache(v, archived).has_value());
        auto arch = build_record_items(v, kArchivedRecord);
        ASSERT_TRUE(arch.has_value());
        EXPECT_EQ(write_record_body(*arch).view(), "{\"items\":{" + entry(b_.id.bytes, "-5") + "}}");

        auto favs = build_record_items(v, kFavoritesRecord);
        ASSERT_TRUE(favs.has_value());
        EXPECT_EQ(favs->size(), 3u);  // the trashed favourite too
        EXPECT_TRUE(favs->at(c_.id.bytes).is_true());

        const auto sign = signing_key(4).public_key();
        vault::db::Contact bo;
        bo.id = id_of(0x10);
        bo.email = "bo@example.com";
        bo.identity_epoch = 3;
        bo.signing_public_key = sign;
        ASSERT_TRUE(vault::db::store_contact(v, bo).has_value());
        contacts = build_record_items(v, kContactsRecord);
        ASSERT_TRUE(contacts.has_value());
        // Compares the exact text, which fixes the order of the keys. A contact that is not met
        // and has no circle removals has neither "met" nor "removedFrom" in its pin.
        EXPECT_EQ(contacts->at(bo.id).text(),
                  R"({"email":"bo@example.com","identityEpoch":3,"encryptionPublicKey":)" +
                      key_text(bo.encryption_public_key) + R"(,"signingPublicKey":)" + key_text(sign) +
                      R"(,"verified":false})");
        // What is built reads back and applies to the same row.
        auto reread = read_record_body(write_record_body(*contacts).view());
        ASSERT_TRUE(reread.has_value());
        EXPECT_EQ(*reread, *contacts);
        EXPECT_EQ(read_pin(bo.id, reread->at(bo.id)), bo);
    });
}

// A fault in the structure refuses the whole body, unlike an unreadable value, which costs only
// its own entry when the record is applied.
TEST(RecordBody, ReadsOnlyWellFormedBodies) {
    const std::string a = uuid_text(id_of(0x10));
    std::string upper = uuid_text(id_of(0xab));
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // White space may surround the body, but other text after it may not. A repeated key is
    // refused at each level tried here: "items" itself, an entry's id, and a key inside a value.
    const Case cases[] = {
        {"extra keys beside items", R"({"v":[1,{"x":2}],"items":{")" + a + R"(":true}})", true},
        {"white space around", " \n{\"items\":{}}\t\r ", true},
        {"upper-case id", R"({"items":{")" + upper + R"(":1}})", true},
        {"no items", R"({"other":{}})", false},
        {"text after the closing brace", R"({"items":{}} x)", false},
        {"two bodies", R"({"items":{}}{"items":{}})", false},
        {"items twice", R"({"items":{},"items":{}})", false},
        {"items not an object", R"({"items":[]})", false},
        {"an entry key that is no id", R"({"items":{"fav":true}})", false},
        {"an entry given twice", R"({"items":{")" + a + R"(":1,")" + a + R"(":2}})", false},
        {"a key twice inside a value", R"({"items":{")" + a + R"(":{"e":1,"e":2}}})", false},
        {"not an object", "[]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_record_body(c.text).has_value(), c.reads);
    }
}

// Equality decides whether a side counts as changed in a merge, so differences in spelling alone
// must not look like changes.
TEST(RecordBody, ValuesCompareAsJson) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
    };
    const Case cases[] = {
        {R"({"a":1,"b":[1,2]})", R"({ "b" : [1,2], "a" : 1 })", true},
        {"1", "1.0", false},
        {"[1,2]", "[2,1]", false},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {R"("x\u0041")", R"("xA")", true},
        {"true", "1", false},
    };
    const std::string a = uuid_text(id_of(0x10));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        auto l = read_record_body(R"({"items":{")" + a + "\":" + c.left + "}}");
        auto r = read_record_body(R"({"items":{")" + a + "\":" + c.right + "}}");
        // Both sides must read before they are compared; dereferencing an empty result would be
        // undefined.
        ASSERT_TRUE(l && r);
        EXPECT_EQ(*l == *r, c.equal);
    }
}

TEST(RecordMerge, LocalChangesAndRemovalsWin) {
    const IdBytes k = id_of(0x10);
    struct Case {
        const char* name;
        // nullopt means that the side has no entry for k, so removals are tested by the same table
        // as changes.
        std::optional<std::string_view> base, local, service, merged;
    };
    // If local differs from base, local wins, even as a removal; otherwise the service's value is
    // taken. With base 1, local 2 and service 3 the result is 2; with base 1, local 1 and service
    // 3 it is 3.
    const Case cases[] = {
        {"removed locally, changed on the service", "1", std::nullopt, "2", std::nullopt},
        {"unchanged locally, removed on the service", "1", "1", std::nullopt, std::nullopt},
        {"added on both sides", std::nullopt, "1", "2", "1"},
        {"changed on both sides", "1", "2", "3", "2"},
        {"changed on the service only", "1", "1", "3", "3"},
        {"added on the service only", std::nullopt, std::nullopt, "3", "3"},
        {"removed on both sides", "1", std::nullopt, std::nullopt, std::nullopt},
    };
    const auto make = [&](std::optional<std::string_view> v) { return v ? body(entry(k, *v)) : Marks{}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_record_items(make(c.base), make(c.local), make(c.service)), make(c.merged));
    }
}

// Whom the account took out of which circle is decided circle by circle in a merge: the side
// that changed a circle's mark since the base wins it, and met stays met. An older pin without
// the marks reads as none, and a pin's marks read back in byte order.
TEST(RecordMerge, RemovalsFromCirclesMergePerCircle) {
    const IdBytes k = id_of(0x10);
    const std::string g1 = uuid_text(id_of(0x71)), g2 = uuid_text(id_of(0x72)), g3 = uuid_text(id_of(0x73));
    // The tail holds optional keys and must start with a comma. Everything before it is the same
    // in each pin, so the cases differ only in "met" and "removedFrom".
    const auto pin = [&](std::string_view tail) {
        return R"({"email":"bo@example.com","identityEpoch":1,"encryptionPublicKey":)" +
               key_text(vault::PublicKey{}) + R"(,"signingPublicKey":)" + key_text(vault::PublicKey{}) +
               R"(,"verified":false)" + std::string(tail) + "}";
    };
    // Without circles the "removedFrom" key is left out rather than written as an empty array, so
    // such a pin looks like an older one.
    const auto removed = [&](std::initializer_list<std::string> circles, bool met = false) {
        std::string tail = met ? R"(,"met":true)" : "";
        if (circles.size() == 0) return pin(tail);
        tail += R"(,"removedFrom":[)";
        bool first = true;
        for (const auto& c : circles) {
            tail += (first ? "\"" : ",\"") + c + "\"";
            first = false;
        }
        return pin(tail + "]");
    };
    struct Case {
        const char* name;
        std::string base, local, service;
        std::vector<IdBytes> merged;
        bool met;
    };
    // In the fourth case the base has g1, local g1 and g3, the service none. Local left g1 alone,
    // so the service's removal of that mark holds; g3 is new here and stays, leaving g3 only.
    // Taking the local pin whole would have kept g1 as well.
    const Case cases[] = {
        {"removed here, the service changed the pin otherwise",
         removed({}),
         removed({g1}),
         removed({}, true),
         {id_of(0x71)},
         true},
        {"removed on the service, the pin changed here otherwise",
         removed({}),
         removed({}, true),
         removed({g1}),
         {id_of(0x71)},
         true},
        {"added again here, the service kept the mark",
         removed({g1, g2}),
         removed({g2}),
         removed({g1, g2}),
         {id_of(0x72)},
         false},
        {"added again on the service, removed elsewhere here",
         removed({g1}),
         removed({g1, g3}),
         removed({}),
         {id_of(0x73)},
         false},
        {"both removed, from different circles",
         removed({}),
         removed({g2}),
         removed({g1}),
         {id_of(0x71), id_of(0x72)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Marks merged =
            merge_contact_items(body(entry(k, c.base)), body(entry(k, c.local)), body(entry(k, c.service)));
        ASSERT_TRUE(merged.contains(k));
        auto read = read_pin(k, merged.at(k));
        ASSERT_TRUE(read.has_value());
        // An ordered comparison: in the last case g2 comes from local and g1 from the service, and
        // the merged marks must be sorted as g1, g2.
        EXPECT_EQ(read->removed_from, c.merged);
        EXPECT_EQ(read->met, c.met);
    }

    auto older = read_pin(k, body(entry(k, pin(""))).at(k));
    ASSERT_TRUE(older.has_value());
    EXPECT_TRUE(older->removed_from.empty());
    // The circles are given as g3, g1, g3 and must read as g1, g3: sorted and without the
    // duplicate, so that equal sets compare equal.
    auto unsorted = read_pin(k, body(entry(k, removed({g3, g1, g3}))).at(k));
    ASSERT_TRUE(unsorted.has_value());
    EXPECT_EQ(unsorted->removed_from, (std::vector<IdBytes>{id_of(0x71), id_of(0x73)}));
    // A circle that is no id makes the whole pin unreadable; the bad mark is not just dropped from
    // the list.
    EXPECT_FALSE(read_pin(k, body(entry(k, pin(R"(,"removedFrom":["g1"])"))).at(k)).has_value());
}

}  // namespace
}  // namespace kestrava::sync::testing
