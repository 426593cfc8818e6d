// The sync pull over raw HTTP: pages after a cursor, removals, records, spare-key lists, a
// pending recovery, the manifest, and the endless-pull and malformed-answer hostile modes.
#include <functional>
#include <map>

#include "fixture.hpp"

namespace kestrava::standin::testing {

namespace {

// Exercises the pull and manifest endpoints with two accounts, set up before each test, and checks
// the raw JSON that comes back. Tests change state through item, access, record and backup calls,
// then read it with pull, which fetches one page, or pull_all, which follows cursors to the last
// page. The cursor of one answer is the starting point of the next, so a test that isolates a
// change takes a cursor before making it. Page size, cursor expiry and hostile modes are switched
// on before the pull they are meant to affect.
class SyncTest : public StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        alice_ = account("alice@example.com");
        bob_ = account("bob@example.com");
    }
    Json pull(const TestAccount& who, std::int64_t cursor) {
        const auto a = s().get("v1/sync?cursor=" + std::to_string(cursor), who.device.token);
        // Not an ASSERT, since GoogleTest allows those only in functions returning void; after a
        // bad status the caller still goes on with whatever the body parses to.
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json();
    }
    // Every page from `cursor` on; the item ids seen in order and the last cursor.
    std::pair<std::vector<std::string>, std::int64_t> pull_all(const TestAccount& who, std::int64_t cursor) {
        std::vector<std::string> ids;
        // Bounds the walk at 50 pages, so a service that never clears "more" fails the test
        // instead of hanging it.
        for (int guard = 0; guard < 50; ++guard) {
            const Json page = pull(who, cursor);
            for (const auto& item : page["items"]) ids.push_back(item["id"]);
            const std::int64_t next = page["cursor"];
            // The ids of the last page are already added here, and its cursor is returned so that
            // a caller can pull again from the very end.
            if (!page["more"].get<bool>()) return {ids, next};
            // A page with more to come must move the cursor strictly forward, or the next pull
            // would fetch the same page again.
            EXPECT_GT(next, cursor);
            cursor = next;
        }
        ADD_FAILURE() << "no last page";
        return {ids, cursor};
    }
    TestAccount alice_, bob_;
};

TEST_F(SyncTest, FreshAccountGetsEmptyListsAndAlwaysTheBackupKey) {
    const Json page = pull(alice_, 0);
    EXPECT_EQ(page["more"], false);
    EXPECT_TRUE(page["items"].empty());
    EXPECT_EQ(page["backup"], Json::parse(R"({"invitations":[],"keeping":[]})"));
    for (const char* key : {"spaces", "groups", "everyone", "removed", "records"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(page[key].is_array() && page[key].empty());
    }
    EXPECT_FALSE(page.contains("recovery"));
    // Refused forms include a leading zero, a minus sign, a trailing letter and twenty nines,
    // which exceed the largest 64-bit value (about 1.8e19).
    for (const char* bad : {"01", "-1", "", "1x", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(s().get(std::string("v1/sync?cursor=") + bad, alice_.device.token).error_code(),
                  "invalid_request");
    }
}

TEST_F(SyncTest, PagesAdvanceUntilTheLastOne) {
    s().set_page_size(2);
    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i) {
        made.push_back(new_id());
        ASSERT_EQ(make_item(alice_, made.back()).status, 200);
    }
    const auto [ids, cursor] = pull_all(alice_, 0);
    // Comparing whole vectors also proves creation order and that no item is lost or repeated
    // where one page meets the next.
    EXPECT_EQ(ids, made);
    // Pulling from the final cursor is stable: nothing new arrives and the same cursor comes back.
    const Json after = pull(alice_, cursor);
    EXPECT_TRUE(after["items"].empty());
    EXPECT_EQ(after["cursor"], cursor);
    EXPECT_EQ(after["more"], false);
}

TEST_F(SyncTest, CursorsBelowTheExpiryAreRefusedAndTheSettingSurvivesARestart) {
    // One entry per page gives separate cursors after the first and second item, with the third
    // still ahead.
    s().set_page_size(1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(make_item(alice_, new_id()).status, 200);
    const std::int64_t first = pull(alice_, 0)["cursor"];
    const std::int64_t second = pull(alice_, first)["cursor"];
    s().expire_cursors_below(static_cast<std::uint64_t>(second));
    ASSERT_TRUE(s().restart().has_value());
    // Cursor 0 is refused as well, so expiry also shuts out a pull from the beginning.
    for (const std::int64_t old : {std::int64_t{0}, first}) {
        const auto a = s().get("v1/sync?cursor=" + std::to_string(old), alice_.device.token);
        EXPECT_EQ(a.status, 410);
        EXPECT_EQ(a.error_code(), "cursor_expired");
    }
    // The limit is exclusive: the cursor equal to it still works and yields the one item of three
    // not yet passed.
    EXPECT_EQ(pull(alice_, second)["items"].size(), 1u);
    // The manifest takes no cursor, so expiry must not block it.
    EXPECT_EQ(s().get("v1/sync/manifest", alice_.device.token).status, 200);
}

TEST_F(SyncTest, SharedItemsArriveAndRevokedOnesLeave) {
    const std::string id = new_id();
    ASSERT_EQ(make_item(alice_, id).status, 200);
    // Taken after the item exists but before it is shared, so its arrival in the next pull can
    // only come from the grant.
    const std::int64_t start = pull(bob_, 0)["cursor"];
    ASSERT_EQ(s().call("PUT", "v1/items/" + id + "/access/user/" + uuid_text(bob_.id), access_write("view"),
                       alice_.device.token)
                  .status,
              200);
    const Json page = pull(bob_, start);
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["access"]["granteeId"], uuid_text(bob_.id));
    bool owner_listed = false;
    for (const auto& p : page["people"]) owner_listed = owner_listed || p["id"] == uuid_text(alice_.id);
    EXPECT_TRUE(owner_listed);
    ASSERT_EQ(s().request("DELETE", "v1/items/" + id + "/access/user/" + uuid_text(bob_.id), "",
                          {{"authorization", "Bearer " + alice_.device.token}})
                  .status,
              200);
    const Json gone = pull(bob_, page["cursor"]);
    EXPECT_TRUE(gone["items"].empty());
    // The exact comparison demands the bare id, once, and no other removal.
    EXPECT_EQ(gone["removed"], Json::array({id}));
}

TEST_F(SyncTest, RecordsKeepingRecoveryAndManifest) {
    ASSERT_EQ(s().call("PUT", "v1/records/contacts",
                       OJson{{"baseVersion", 0}, {"version", 1}, {"ciphertext", random_b64(30)}},
                       alice_.device.token)
                  .status,
              200);
    const std::string item = new_id();
    ASSERT_EQ(make_item(alice_, item).status, 200);
    const auto inv = s().call(
        "POST", "v1/items/" + item + "/backup-invitations",
        OJson{{"id", new_id()}, {"email", bob_.email}, {"signature", random_b64(64)}, {"purpose", "backup"}},
        alice_.device.token);
    ASSERT_EQ(inv.status, 200);
    // Before agreeing, the invited person already sees the invitation under "keeping", just
    // without "agreedAt".
    const Json keeper = pull(bob_, 0);
    ASSERT_EQ(keeper["backup"]["keeping"].size(), 1u);
    EXPECT_EQ(keeper["backup"]["keeping"][0]["from"]["id"], uuid_text(alice_.id));
    EXPECT_FALSE(keeper["backup"]["keeping"][0].contains("agreedAt"));
    const std::string inv_id = inv.json()["invitation"]["id"];
    ASSERT_EQ(
        s().call("POST", "v1/backup/keeping/" + inv_id + "/agree", OJson::object(), bob_.device.token).status,
        204);

    s().set_recovery_delay(60);
    ASSERT_EQ(start_recovery(s(), alice_).status, 200);
    const Json page = pull(alice_, 0);
    EXPECT_EQ(page["records"][0]["name"], "contacts");
    // The same invitation from the owner's side: it names the invited person and, after the
    // agreement above, carries "agreedAt".
    ASSERT_EQ(page["backup"]["invitations"].size(), 1u);
    EXPECT_EQ(page["backup"]["invitations"][0]["person"]["id"], uuid_text(bob_.id));
    EXPECT_TRUE(page["backup"]["invitations"][0].contains("agreedAt"));
    EXPECT_TRUE(page["recovery"].contains("availableAt"));
    bool told = false;
    for (const auto& t : page["changed"]) told = told || t == "recovery";
    EXPECT_TRUE(told);

    ASSERT_EQ(
        s().request("DELETE", "v1/items/" + item, "", {{"authorization", "Bearer " + alice_.device.token}})
            .status,
        200);
    const Json m = s().get("v1/sync/manifest", alice_.device.token).json();
    // A deleted item stays in the manifest, marked by "deletedAt" and still at version 1, so the
    // deletion does not raise the version.
    ASSERT_EQ(m["items"].size(), 1u);
    EXPECT_EQ(m["items"][0]["id"], item);
    EXPECT_EQ(m["items"][0]["version"], 1);
    EXPECT_TRUE(m["items"][0].contains("deletedAt"));
    // Equality with the whole list shows that a record entry holds its name and version only,
    // without the ciphertext.
    EXPECT_EQ(m["records"], Json::parse(R"([{"name":"contacts","version":1}])"));
    // The manifest's cursor equals the end of a full pull, so pulling can continue from it without
    // a gap.
    EXPECT_EQ(m["cursor"], pull_all(alice_, 0).second);
    EXPECT_TRUE(m.contains("recovery"));
}

TEST_F(SyncTest, EndlessPullRepeatsTheCursorWithMore) {
    ASSERT_EQ(make_item(alice_, new_id()).status, 200);
    // Fetched before the mode is switched on, as the reference for the items below.
    const Json honest = pull(alice_, 0);
    s().hostile("endless_pull");
    const Json endless = pull(alice_, 0);
    // The cursor sent comes straight back with "more" set, so a caller that trusts "more" alone
    // would loop; pull_all would fail its forward check here.
    EXPECT_EQ(endless["cursor"], 0);
    EXPECT_EQ(endless["more"], true);
    EXPECT_EQ(endless["items"], honest["items"]);
}

TEST_F(SyncTest, MalformedJsonBreaksTheAnswersItNames) {
    const std::string id = new_id();
    ASSERT_EQ(make_item(alice_, id).status, 200);
    const std::map<std::string, std::string> targets = {{"sync", "v1/sync?cursor=0"},
                                                        {"manifest", "v1/sync/manifest"}};
    struct Case {
        const char* what;
        // Takes the raw text, because parsing would hide a duplicate key and reject trailing text.
        std::function<void(const std::string& body)> broken;
    };
    const std::vector<Case> cases = {
        {"duplicate_key",
         [&](const std::string& body) {
             EXPECT_TRUE(body.starts_with(R"({"items":[],)")) << body;
             // The inner search finds the second, filled "items" list and the outer one looks for
             // the id from there on; if that list is missing, the outer search fails too.
             EXPECT_NE(body.find(id, body.find(R"("items":[{)")), std::string::npos)
                 << "the real list follows";
         }},
        {"trailing_text",
         [](const std::string& body) {
             EXPECT_FALSE(Json::accept(body));
             EXPECT_TRUE(body.ends_with("}\n{\"more\":false}")) << body;
         }},
        {"null_list",
         [](const std::string& body) { EXPECT_TRUE(Json::parse(body)["groups"].is_null()) << body; }},
    };
    for (const auto& c : cases) {
        for (const auto& [in, target] : targets) {
            SCOPED_TRACE(std::string(c.what) + " in " + in);
            // Three kinds of damage in two answers make six rounds, each aimed at a single answer.
            s().hostile("malformed_json", {{"in", in}, {"what", c.what}});
            const auto broken = s().get(target, alice_.device.token);
            // The status stays 200, so only the body gives the damage away.
            EXPECT_EQ(broken.status, 200);
            c.broken(broken.body);
            // The other answer stays whole.
            for (const auto& [other, other_target] : targets) {
                if (other == in) continue;
                // Parsing throws on trailing text, and the checks below rule out a null or emptied
                // list.
                const Json whole = Json::parse(s().get(other_target, alice_.device.token).body);
                EXPECT_TRUE(whole["groups"].is_array());
                EXPECT_EQ(whole["items"].size(), 1u);
            }
            s().clear_hostile();
        }
    }
}

TEST_F(SyncTest, ReplayedVersionReachesPagesToo) {
    const std::string id = new_id();
    ASSERT_EQ(make_item(alice_, id).status, 200);
    // This accepted second write takes the item past version 1, so seeing version 1 below means
    // the page replays the older state.
    ASSERT_EQ(s().call("PUT", "v1/items/" + id, item_write(1, 2), alice_.device.token).status, 200);
    s().hostile("replayed_version");
    const Json page = pull(alice_, 0);
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["version"], 1);
}

}  // namespace

}  // namespace kestrava::standin::testing
