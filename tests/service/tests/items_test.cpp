// Items over raw HTTP: writes and their version and key-epoch rules, trash, restore, purge,
// stored versions, access lists and rekeying.
#include "fixture.hpp"

namespace kestrava::standin::testing {

namespace {

// Every test begins with one item made by owner_ at version 1 and key epoch 1, and with bob_ as a
// second account that has no access to it. Tests call the service over HTTP and check the status,
// the error code or the JSON answer. The steps inside a test build on each other, so a refused
// call must leave the item as it was for the next step to hold.
class ItemsTest : public StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        owner_ = account("owner@example.com");
        bob_ = account("bob@example.com");
        id_ = new_id();
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs against
        // an item that was never made.
        const auto made = make_item(owner_, id_);
        ASSERT_EQ(made.status, 200) << made.body;
    }
    // Returns the answer unchecked, so the same helper serves writes that should succeed and
    // writes that should be refused. The token alone decides who is writing; the target is always
    // id_.
    RawAnswer put(const TestAccount& who, const OJson& body) {
        return s().call("PUT", "v1/items/" + id_, body, who.device.token);
    }
    // Always acts as the owner. Sharing again with the same account changes its level, which is
    // how a test moves Bob from view to edit.
    RawAnswer share(const TestAccount& with, std::string_view level) {
        return s().call("PUT", "v1/items/" + id_ + "/access/user/" + uuid_text(with.id), access_write(level),
                        owner_.device.token);
    }
    TestAccount owner_, bob_;
    std::string id_;
};

TEST_F(ItemsTest, NewItemAnswersTheOwnersEntry) {
    const auto item = s().get("v1/items/" + id_, owner_.device.token).json()["item"];
    EXPECT_EQ(item["id"], id_);
    EXPECT_EQ(item["owner"], Json::parse(R"({"type":"user","id":")" + uuid_text(owner_.id) + R"("})"));
    EXPECT_EQ(item["version"], 1);
    EXPECT_EQ(item["keyEpoch"], 1);
    EXPECT_EQ(item["level"], "manage");
    EXPECT_EQ(item["accessCount"], 1);
    EXPECT_EQ(item["rekeyPending"], false);
    EXPECT_EQ(item["access"]["granteeType"], "user");
    EXPECT_EQ(item["access"]["granteeId"], uuid_text(owner_.id));
    EXPECT_FALSE(item.contains("deletedAt"));
    // Without a grant the item answers not_found, not forbidden, so Bob can't tell from a read
    // that the id is in use.
    EXPECT_EQ(s().get("v1/items/" + id_, bob_.device.token).error_code(), "not_found");
}

TEST_F(ItemsTest, WritesFollowVersionAndEpochRules) {
    // The arguments are the base version and the new version. A third one sets the key epoch and
    // is left out while the item is still at epoch 1.
    const auto v2 = item_write(1, 2);
    const auto ok = put(owner_, v2);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["item"]["version"], 2);
    EXPECT_EQ(ok.json()["item"]["ciphertext"], v2["ciphertext"]);

    struct Case {
        const char* name;
        const TestAccount* who;
        OJson body;
        int status;
        const char* code;
        // True where the refusal must also hand back the current item, so that the client can see
        // what it lost to.
        bool carries_item;
    };
    // All cases run against version 2 at key epoch 1. Base 1 is behind it, so that write
    // conflicts. Base 0 asks for a new item, but the id is taken, and Bob gets no copy because he
    // has no access. Going from 2 to 4 skips a version and is malformed. Going from 2 to 3 is
    // right, so only epoch 2 can cause the last refusal.
    const Case cases[] = {
        {"stale base", &owner_, item_write(1, 2), 409, "version_conflict", true},
        {"new id the caller cannot see", &bob_, item_write(0, 1), 409, "item_exists", false},
        {"version jump", &owner_, item_write(2, 4), 400, "invalid_request", false},
        {"other key epoch", &owner_, item_write(2, 3, 2), 409, "stale_key", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = put(*c.who, c.body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
        EXPECT_EQ(a.json().contains("item"), c.carries_item);
        if (c.carries_item) {
            EXPECT_EQ(a.json()["item"]["version"], 2);
        }
    }
    // A nonzero base for an id that was never stored is not_found, not a version conflict.
    EXPECT_EQ(s().call("PUT", "v1/items/" + new_id(), item_write(5, 6), owner_.device.token).error_code(),
              "not_found");
    // Nothing above changed the item.
    EXPECT_EQ(s().get("v1/items/" + id_, owner_.device.token).json()["item"]["ciphertext"], v2["ciphertext"]);
}

TEST_F(ItemsTest, LevelsLimitWhatOthersMayDo) {
    ASSERT_EQ(share(bob_, "view").status, 200);
    EXPECT_EQ(s().get("v1/items/" + id_, bob_.device.token).json()["item"]["level"], "view");
    // The versions are right for the stored item, so only Bob's level can cause the refusal.
    EXPECT_EQ(put(bob_, item_write(1, 2)).error_code(), "forbidden");
    EXPECT_EQ(s().request("DELETE", "v1/items/" + id_, "", {{"authorization", "Bearer " + bob_.device.token}})
                  .error_code(),
              "forbidden");
    EXPECT_EQ(s().call("PUT", "v1/items/" + id_ + "/access/user/" + uuid_text(owner_.id),
                       access_write("view"), bob_.device.token)
                  .error_code(),
              "forbidden");
    EXPECT_EQ(s().call("POST", "v1/items/" + id_ + "/purge", OJson::object(), bob_.device.token).error_code(),
              "forbidden");
    // Raising the level lets the very write refused above succeed. Base 1 still matches, which
    // also shows that none of the refused calls moved the version.
    ASSERT_EQ(share(bob_, "edit").status, 200);
    EXPECT_EQ(put(bob_, item_write(1, 2)).status, 200);
}

TEST_F(ItemsTest, TrashAndRestoreLeaveVersionCiphertextAndSignature) {
    const auto before = s().get("v1/items/" + id_, owner_.device.token).json()["item"];
    const auto trashed =
        s().request("DELETE", "v1/items/" + id_, "", {{"authorization", "Bearer " + owner_.device.token}});
    ASSERT_EQ(trashed.status, 200);
    const auto t = trashed.json()["item"];
    EXPECT_TRUE(t.contains("deletedAt"));
    const auto restored =
        s().call("POST", "v1/items/" + id_ + "/restore", OJson::object(), owner_.device.token);
    ASSERT_EQ(restored.status, 200);
    const auto r = restored.json()["item"];
    EXPECT_FALSE(r.contains("deletedAt"));
    // Both answers are compared with the entry read before the delete, so neither step may count
    // as a new version or re-sign the item.
    for (const auto* entry : {&t, &r}) {
        for (const char* key : {"version", "ciphertext", "signature", "keyEpoch", "authorId"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ((*entry)[key], before[key]);
        }
    }
}

TEST_F(ItemsTest, VersionsKeepSupersededAndConflictCopies) {
    ASSERT_EQ(put(owner_, item_write(1, 2)).status, 200);
    auto v3 = item_write(2, 3);
    v3["conflict"] = OJson{{"baseVersion", 1}, {"ciphertext", random_b64(50)}, {"signature", random_b64(64)}};
    ASSERT_EQ(put(owner_, v3).status, 200);
    // Newest first: the version the current copy replaced, the edit that lost to it, then the
    // first version.
    const auto list = s().get("v1/items/" + id_ + "/versions", owner_.device.token).json()["versions"];
    // The current version 3 is not in the list. The conflict copy is listed under its base
    // version, 1, so it shares that number with the first version and only the kind tells them
    // apart.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["kind"], "version");
    EXPECT_EQ(list[0]["version"], 2);
    EXPECT_EQ(list[0]["signedBy"], uuid_text(owner_.id));
    EXPECT_EQ(list[0]["owner"]["type"], "user");
    EXPECT_EQ(list[1]["kind"], "conflict");
    EXPECT_EQ(list[1]["version"], 1);
    EXPECT_EQ(list[1]["ciphertext"], v3["conflict"]["ciphertext"]);
    EXPECT_EQ(list[2]["kind"], "version");
    EXPECT_EQ(list[2]["version"], 1);
}

TEST_F(ItemsTest, SharingRevokingAndRekeying) {
    const auto shared = share(bob_, "edit");
    ASSERT_EQ(shared.status, 200);
    const auto list = shared.json();
    ASSERT_EQ(list["entries"].size(), 2u);
    EXPECT_EQ(list["entries"][0]["owner"], true);
    EXPECT_EQ(list["entries"][1]["granteeId"], uuid_text(bob_.id));
    EXPECT_EQ(list["entries"][1]["grantedBy"], uuid_text(owner_.id));
    EXPECT_EQ(list["people"].size(), 2u);
    EXPECT_EQ(list["item"]["accessCount"], 2);
    EXPECT_EQ(s().get("v1/items/" + id_ + "/access", bob_.device.token).status, 200);
    EXPECT_EQ(s().call("PUT", "v1/items/" + id_ + "/access/user/" + uuid_text(bob_.id),
                       access_write("view", 2), owner_.device.token)
                  .error_code(),
              "stale_key");
    EXPECT_EQ(s().call("PUT", "v1/items/" + id_ + "/access/user/" + new_id(), access_write("view"),
                       owner_.device.token)
                  .error_code(),
              "not_found");

    // Revoking cuts Bob off at once but leaves the key epoch to be raised. Until then even the
    // owner's correct write from 1 to 2 is refused.
    const auto revoked = s().request("DELETE", "v1/items/" + id_ + "/access/user/" + uuid_text(bob_.id), "",
                                     {{"authorization", "Bearer " + owner_.device.token}});
    ASSERT_EQ(revoked.status, 200);
    EXPECT_EQ(revoked.json()["entries"].size(), 1u);
    EXPECT_EQ(revoked.json()["item"]["rekeyPending"], true);
    EXPECT_EQ(s().get("v1/items/" + id_, bob_.device.token).error_code(), "not_found");
    EXPECT_EQ(put(owner_, item_write(1, 2)).error_code(), "rekey_required");

    // The rekey lists every stored version and every grant.
    auto body = item_write(1, 2, 2);
    // Only the owner's grant is left to list. There is no history to send because no write has yet
    // replaced version 1.
    body["access"] = OJson::array({OJson{{"granteeType", "user"},
                                         {"granteeId", uuid_text(owner_.id)},
                                         {"permission", "manage"},
                                         {"granteeKeyEpoch", 1},
                                         {"wrappedKey", random_b64(80)},
                                         {"signature", random_b64(64)}}});
    // Each refused variant is a copy, so body stays valid for the real rekey. This one keeps epoch
    // 1, which the item already has, while a rekey must move to 2.
    OJson stale = body;
    stale["keyEpoch"] = 1;
    EXPECT_EQ(s().call("POST", "v1/items/" + id_ + "/rekey", stale, owner_.device.token).error_code(),
              "stale_key");
    // The item has no stored versions, so naming one no longer matches its history.
    OJson extra = body;
    extra["history"] =
        OJson::array({OJson{{"ciphertext", random_b64(9)}, {"signature", random_b64(64)}, {"id", new_id()}}});
    EXPECT_EQ(s().call("POST", "v1/items/" + id_ + "/rekey", extra, owner_.device.token).error_code(),
              "history_changed");
    // The same base 1 is still accepted, so the two refusals changed nothing. Afterwards the item
    // is at version 2 and epoch 2, and ordinary writes work again with that epoch.
    const auto rekeyed = s().call("POST", "v1/items/" + id_ + "/rekey", body, owner_.device.token);
    ASSERT_EQ(rekeyed.status, 200) << rekeyed.body;
    EXPECT_EQ(rekeyed.json()["item"]["keyEpoch"], 2);
    EXPECT_EQ(rekeyed.json()["item"]["rekeyPending"], false);
    EXPECT_EQ(put(owner_, item_write(2, 3, 2)).status, 200);
}

TEST_F(ItemsTest, DroppingOnesOwnLastPathAnswers204) {
    ASSERT_EQ(share(bob_, "view").status, 200);
    // Bob removes his own grant and can no longer see the item, so the answer is 204, where the
    // owner's revocation answers 200 with the remaining list. Leaving by choice also sets no
    // pending rekey.
    const auto own = s().request("DELETE", "v1/items/" + id_ + "/access/user/" + uuid_text(bob_.id), "",
                                 {{"authorization", "Bearer " + bob_.device.token}});
    EXPECT_EQ(own.status, 204);
    EXPECT_EQ(s().get("v1/items/" + id_, owner_.device.token).json()["item"]["rekeyPending"], false);
    // The owner's own grant cannot go.
    EXPECT_EQ(s().request("DELETE", "v1/items/" + id_ + "/access/user/" + uuid_text(owner_.id), "",
                          {{"authorization", "Bearer " + owner_.device.token}})
                  .error_code(),
              "forbidden");
}

TEST_F(ItemsTest, PurgeRemovesTheItemForEveryone) {
    ASSERT_EQ(share(bob_, "view").status, 200);
    // The item is purged without going through the trash first.
    EXPECT_EQ(s().call("POST", "v1/items/" + id_ + "/purge", OJson::object(), owner_.device.token).status,
              204);
    EXPECT_EQ(s().get("v1/items/" + id_, owner_.device.token).error_code(), "not_found");
    EXPECT_EQ(s().get("v1/items/" + id_, bob_.device.token).error_code(), "not_found");
    // A repeated purge finds nothing and answers not_found, not a second 204.
    EXPECT_EQ(
        s().call("POST", "v1/items/" + id_ + "/purge", OJson::object(), owner_.device.token).error_code(),
        "not_found");
}

TEST_F(ItemsTest, RecordsAreVersionedPerAccount) {
    // The path names no account, so the token decides whose record is written. Each call sends
    // fresh random ciphertext, which lets a comparison tell one write from another.
    auto write = [&](const TestAccount& who, std::uint64_t base, std::uint64_t version) {
        return s().call("PUT", "v1/records/favorites",
                        OJson{{"baseVersion", base}, {"version", version}, {"ciphertext", random_b64(40)}},
                        who.device.token);
    };
    const auto first = write(owner_, 0, 1);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["record"]["version"], 1);
    // Base 0 is only right for the first write. The conflict returns the stored record, and its
    // equality with the first answer shows that the second ciphertext was not kept.
    const auto stale = write(owner_, 0, 1);
    EXPECT_EQ(stale.error_code(), "version_conflict");
    EXPECT_EQ(stale.json()["record"], first.json()["record"]);
    EXPECT_EQ(write(bob_, 0, 1).status, 200);  // Bob's own record
    EXPECT_EQ(s().call("PUT", "v1/records/passwords",
                       OJson{{"baseVersion", 0}, {"version", 1}, {"ciphertext", ""}}, owner_.device.token)
                  .error_code(),
              "invalid_request");
    // Base 1 is correct here, so the conflict comes from the switched-on behaviour. Comparing the
    // whole body proves that the record is left out of the answer.
    s().hostile("conflict_without_item");
    EXPECT_EQ(write(owner_, 1, 2).json(), Json::parse(R"({"error":"version_conflict"})"));
    s().clear_hostile();
    // The owner still has just the first record at version 1: the write answered with a conflict
    // was not stored, and Bob's record of the same name is not listed.
    const auto list = s().get("v1/records", owner_.device.token).json()["records"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], first.json()["record"]);
}

}  // namespace

}  // namespace kestrava::standin::testing
