// Item calls against the stand-in as a real process, with real vaults of real accounts.
#include <gtest/gtest.h>

#include "kestrava/vault/item/item_id.hpp"
#include "sharing_support.hpp"

namespace kestrava::sync::testing {
namespace {

using standin::StandIn;
using vault::db::PendingTarget;

// Builds one canned answer that the tests hand to `s().script`, which then replies with it to a
// request of this method and path in place of the service's own reply.
standin::ScriptedAnswer scripted(std::string method, std::string path, int status, std::string body) {
    standin::ScriptedAnswer a;
    a.method = std::move(method);
    a.path = std::move(path);
    a.status = status;
    a.body = std::move(body);
    return a;
}

// `item()` leaves both sides in step: the service holds the item and the vault has pulled its row.
// A test that wants them apart calls `write_item` itself afterwards, since that call moves the
// service on without touching the stored row. `key_` links the two steps, because later writes to
// the item are made with it.
class ItemCallsTest : public StandInPeople {
  protected:
    // An item of the owner on the service and in the owner's vault, at `versions` versions.
    IdBytes item(int versions = 1) {
        const IdBytes id = vault::new_item_id().bytes;
        // Each call replaces `key_`, so it belongs to the item made last. A test that makes a
        // second item can no longer write to the first one with it.
        key_ = new_item_key();
        // `v` is the base version of each write, and 0 means the item is new. `item(3)` writes on
        // bases 0, 1 and 2 and leaves the service at version 3, with {"v":2} as the latest
        // content.
        for (int v = 0; v < versions; ++v) {
            auto out = write_item(owner(), id, key_, static_cast<std::uint64_t>(v),
                                  "{\"v\":" + std::to_string(v) + "}");
            // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in
            // functions returning void.
            EXPECT_TRUE(std::holds_alternative<ItemAccepted>(out));
        }
        // Without this pull the vault would have no server row for the item, and
        // `push_trash_change` would return false without sending anything.
        pull_row(owner(), id);
        return id;
    }

    // Picks the logged requests whose target holds the item's id, so calls about other things
    // don't disturb the counts. The log runs from the last `reset_requests`, so tests reset it
    // just before the call they measure.
    std::vector<standin::LoggedRequest> item_requests(const IdBytes& id) {
        std::vector<standin::LoggedRequest> out;
        for (auto& r : s().requests())
            if (r.target.find(uuid_text(id)) != std::string::npos) out.push_back(r);
        return out;
    }

    vault::ItemKey key_;
};

TEST_F(ItemCallsTest, TrashThenRestoreStoresTheEntryAndDropsThePendingRow) {
    const auto id = item();
    // The queued change goes into the vault first, and what `queue` returns is passed on to the
    // push. It stands for this one queueing, which is how the push can tell whether the same
    // target was queued again since.
    const auto trash = queue(owner(), PendingTarget::trash({id}));
    s().reset_requests();
    // The last argument gives the direction: true sends a DELETE on the item, false a POST to its
    // restore path. It goes together with the kind of target that was queued.
    auto sent = push_trash_change(owner().vault->shared(), owner().client, owner().token(), trash, id, true);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_TRUE(*sent);
    EXPECT_FALSE(pending(owner(), PendingTarget::trash({id})));
    auto row = stored_row(owner(), id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->trashed_at.has_value());
    // Same version as the applied row: it stays applied.
    EXPECT_TRUE(stored_applied(owner(), id));
    auto log = item_requests(id);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "DELETE");
    EXPECT_EQ(log[0].target, "v1/items/" + uuid_text(id));
    EXPECT_EQ(log[0].body, "");

    const auto restore = queue(owner(), PendingTarget::restore({id}));
    s().reset_requests();
    sent = push_trash_change(owner().vault->shared(), owner().client, owner().token(), restore, id, false);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_TRUE(*sent);
    EXPECT_FALSE(stored_row(owner(), id)->trashed_at.has_value());
    log = item_requests(id);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "v1/items/" + uuid_text(id) + "/restore");
    EXPECT_EQ(log[0].body, "{}");
    // HTTP header names are case-insensitive, so both spellings are accepted here.
    bool json_type = false;
    for (const auto& [k, v] : log[0].headers)
        if ((k == "content-type" || k == "Content-Type") && v == "application/json") json_type = true;
    EXPECT_TRUE(json_type);
}

TEST_F(ItemCallsTest, ARestoreOfANewerVersionIsStoredNotApplied) {
    const auto id = item();
    // Written to the service only and not pulled, so the vault still has version 1 while the
    // service is at 2. The restore's answer then brings version 2, whose content the vault has not
    // applied yet. Marking it applied would hide that there is newer content to take in.
    auto out = write_item(owner(), id, key_, 1, "{\"v\":9}");
    ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
    const auto restore = queue(owner(), PendingTarget::restore({id}));
    auto sent =
        push_trash_change(owner().vault->shared(), owner().client, owner().token(), restore, id, false);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(stored_row(owner(), id)->version, 2u);
    EXPECT_FALSE(stored_applied(owner(), id));
}

// The id was never written or pulled, so there is no row to act on. The result is false and not an
// error, and the change stays queued.
TEST_F(ItemCallsTest, WithoutAServerRowNothingIsSent) {
    const IdBytes id = vault::new_item_id().bytes;
    const auto trash = queue(owner(), PendingTarget::trash({id}));
    s().reset_requests();
    auto sent = push_trash_change(owner().vault->shared(), owner().client, owner().token(), trash, id, true);
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(*sent);
    EXPECT_TRUE(s().requests().empty());
    EXPECT_TRUE(pending(owner(), PendingTarget::trash({id})));
}

// A 404 also gives false, as a missing server row does, but here the pending row goes. `trash`
// comes from the first queueing and the second has replaced it; the row is dropped all the same,
// since no queued trash can matter for an item that is gone.
TEST_F(ItemCallsTest, GoneOnTheServiceDropsThePendingRowWhateverItsGeneration) {
    const auto id = item();
    const auto trash = queue(owner(), PendingTarget::trash({id}));
    (void)queue(owner(), PendingTarget::trash({id}));  // queued again: the generation moved
    s().script(scripted("DELETE", "v1/items/" + uuid_text(id), 404, R"({"error":"not_found"})"));
    auto sent = push_trash_change(owner().vault->shared(), owner().client, owner().token(), trash, id, true);
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(*sent);
    EXPECT_FALSE(pending(owner(), PendingTarget::trash({id})));
}

// The opposite of the 404 case: on success only the queueing that was sent is settled. The second
// one came after `trash` was taken, so its row must survive for a later push.
TEST_F(ItemCallsTest, ASuccessfulTrashKeepsAChangeQueuedMeanwhile) {
    const auto id = item();
    const auto trash = queue(owner(), PendingTarget::trash({id}));
    (void)queue(owner(), PendingTarget::trash({id}));
    auto sent = push_trash_change(owner().vault->shared(), owner().client, owner().token(), trash, id, true);
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(*sent);
    EXPECT_TRUE(pending(owner(), PendingTarget::trash({id})));
}

TEST_F(ItemCallsTest, OtherFailuresChangeNothing) {
    const auto id = item();
    const auto before = stored_row(owner(), id);
    const auto trash = queue(owner(), PendingTarget::trash({id}));
    // The body is not JSON, so no error code can be read from it and the failure is reported with
    // the code "unknown" beside the status.
    s().script(scripted("DELETE", "v1/items/" + uuid_text(id), 500, "oops"));
    auto sent = push_trash_change(owner().vault->shared(), owner().client, owner().token(), trash, id, true);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().is_api(500, "unknown"));
    EXPECT_TRUE(pending(owner(), PendingTarget::trash({id})));
    EXPECT_EQ(stored_row(owner(), id), before);
}

// Forged answers to a trash: nothing stored, the pending row kept for the next pass.
TEST_F(ItemCallsTest, ForgedEntriesAreRefused) {
    struct Case {
        const char* mode;
        nlohmann::json settings;
        SyncError::Kind kind;
    };
    const Case cases[] = {
        {"moved_ciphertext", nlohmann::json::object(), SyncError::InvalidResponse},
        {"moved_ciphertext", {{"what", "older"}}, SyncError::InvalidResponse},
        // A genuine older version: verifies, but the vault refuses to go back.
        {"replayed_version", nlohmann::json::object(), SyncError::Vault},
        {"other_item_entry", nlohmann::json::object(), SyncError::InvalidResponse},
    };
    // Made before the loop so that the "other_item_entry" mode has a second item of the same owner
    // to draw on.
    const auto other = item();  // the item whose entry a forger may move
    (void)other;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.settings.dump());
        // A new item for each case, so a row left pending by one case can't affect the next. Three
        // versions give the older-version modes something real to go back to.
        const auto id = item(3);
        const auto before = stored_row(owner(), id);
        ASSERT_EQ(before->version, 3u);
        const auto trash = queue(owner(), PendingTarget::trash({id}));
        // The stand-in forges entries on reads; its forged entry is handed back to the trash.
        s().hostile(c.mode, c.settings);
        // The forged entry is read straight through `s()`, so the vault never sees this read.
        // Hostile mode is on for this one request and is cleared before the push, which then meets
        // the forgery only as the scripted reply to its DELETE.
        const auto forged = s().get("v1/items/" + uuid_text(id), owner().token()).body;
        s().clear_hostile();
        s().script(scripted("DELETE", "v1/items/" + uuid_text(id), 200, forged));
        auto sent =
            push_trash_change(owner().vault->shared(), owner().client, owner().token(), trash, id, true);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().kind(), c.kind) << sent.error().message();
        EXPECT_EQ(stored_row(owner(), id), before);
        EXPECT_TRUE(stored_applied(owner(), id));
        EXPECT_TRUE(pending(owner(), PendingTarget::trash({id})));
    }
}

TEST_F(ItemCallsTest, RealConflictsOfTheService) {
    const auto id = item(2);
    // A stale base version: the service's current item comes with the code.
    auto stale = write_item(owner(), id, key_, 1, "{}");
    ASSERT_TRUE(std::holds_alternative<ItemConflict>(stale));
    const auto& conflict = std::get<ItemConflict>(stale).conflict;
    EXPECT_EQ(conflict.error, "version_conflict");
    ASSERT_TRUE(conflict.item.has_value());
    EXPECT_EQ(conflict.item->id, id);
    EXPECT_EQ(conflict.item->version, 2u);
    EXPECT_FALSE(conflict.record.has_value());

    // Someone else creating an item under a taken id: the code alone, never rewritten.
    Person other = make_person(s(), "other@example.com");
    // Base version 0 asks to create the item, which is why the refusal is "item_exists" and not a
    // version conflict.
    auto exists = write_item(other, id, new_item_key(), 0, "{}");
    ASSERT_TRUE(std::holds_alternative<ItemConflict>(exists));
    EXPECT_EQ(std::get<ItemConflict>(exists).conflict.error, "item_exists");
    EXPECT_FALSE(std::get<ItemConflict>(exists).conflict.item.has_value());
}

// Scripted 409s and other refusals of an item write.
TEST_F(ItemCallsTest, JudgesItemWriteAnswers) {
    const auto id = item();
    // Exactly one of `conflict` and `failure` is set in each case. The loop reads `failure`
    // without a check when `conflict` is empty, so a new case without a conflict code must give
    // one.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> conflict;  // the Conflict code expected
        bool has_item = false;
        std::optional<SyncError> failure;
    };
    const std::string path = "v1/items/" + uuid_text(id);
    // The same stored item in two forms: parsed, to compare with what a conflict carries, and as
    // JSON text, to build the scripted bodies. They stay equal through the loop because the
    // scripted refusals leave the stored item as it is.
    auto entry = request_json<ItemResponse>(owner().client, Method::Get, item_path(id), owner().token());
    ASSERT_TRUE(entry.has_value());
    const std::string item_text = s().get(path, owner().token()).json()["item"].dump();
    // Only "version_conflict" and "item_exists" become an `ItemConflict`; other codes come back as
    // a plain API error. A 409 body that parses but lacks a code, or holds an item that can't be
    // read, falls back to the code "conflict", while an empty body is an invalid response.
    const Case cases[] = {
        {"only the code", 409, R"({"error":"version_conflict"})", "version_conflict", false, {}},
        {"with the item",
         409,
         R"({"error":"version_conflict","item":)" + item_text + "}",
         "version_conflict",
         true,
         {}},
        {"item exists kept item-less", 409, R"({"error":"item_exists"})", "item_exists", false, {}},
        {"null item", 409, R"({"error":"item_exists","item":null})", "item_exists", false, {}},
        {"another code drops the item",
         409,
         R"({"error":"stale_key","item":)" + item_text + "}",
         {},
         false,
         SyncError::api(409, "stale_key")},
        {"empty body", 409, "", {}, false, SyncError::invalid_response()},
        {"no error key", 409, R"({"item":null})", {}, false, SyncError::api(409, "conflict")},
        {"error twice, last wins",
         409,
         R"({"error":"stale_key","error":"version_conflict"})",
         "version_conflict",
         false,
         {}},
        {"error twice, last refuses",
         409,
         R"({"error":"version_conflict","error":"nope"})",
         {},
         false,
         SyncError::api(409, "nope")},
        {"a bad item fails the body",
         409,
         R"({"error":"version_conflict","item":{"id":1}})",
         {},
         false,
         SyncError::api(409, "conflict")},
        {"not an error object", 500, "<html>", {}, false, SyncError::api(500, "unknown")},
        {"204 is no item", 204, "", {}, false, SyncError::invalid_response()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s().script(scripted("PUT", path, c.status, c.body));
        // Base 1 is the item's true version, so the service itself would accept this write.
        // Whatever refusal comes back is therefore due to the scripted answer.
        auto out = write_item(owner(), id, key_, 1, "{}");
        if (c.conflict) {
            ASSERT_TRUE(std::holds_alternative<ItemConflict>(out));
            EXPECT_EQ(std::get<ItemConflict>(out).conflict.error, *c.conflict);
            EXPECT_EQ(std::get<ItemConflict>(out).conflict.item.has_value(), c.has_item);
            if (c.has_item) {
                EXPECT_EQ(*std::get<ItemConflict>(out).conflict.item, entry->item);
            }
        } else {
            ASSERT_TRUE(std::holds_alternative<SyncError>(out));
            EXPECT_EQ(std::get<SyncError>(out), *c.failure) << std::get<SyncError>(out).message();
        }
    }
}

TEST_F(ItemCallsTest, AccessListAndVersionsOfARealItem) {
    const auto id = item(3);
    auto list = fetch_item_access(owner().client, owner().token(), id);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    EXPECT_EQ(list->item.id, id);
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_TRUE(list->entries[0].owner);
    EXPECT_EQ(list->entries[0].grantee_id, owner().id());
    EXPECT_EQ(list->entries[0].permission, "manage");
    ASSERT_EQ(list->people.size(), 1u);
    EXPECT_EQ(list->people[0].id, owner().id());

    auto versions = fetch_item_versions(owner().client, owner().token(), id);
    ASSERT_TRUE(versions.has_value()) << versions.error().message();
    EXPECT_FALSE(versions->versions.empty());
    // The log was not reset, so this covers the fixture's own requests for the item as well as the
    // two fetches: none of them may carry a query string.
    for (const auto& r : s().requests())
        if (r.target.find(uuid_text(id)) != std::string::npos) {
            EXPECT_EQ(r.target.find('?'), std::string::npos);
        }

    // The access list of another item in its place.
    const auto other = item();
    // A genuine answer, well formed in itself, but for another item. It has to be refused because
    // the item it names is not the one asked for.
    const auto other_list = s().get("v1/items/" + uuid_text(other) + "/access", owner().token()).body;
    s().script(scripted("GET", "v1/items/" + uuid_text(id) + "/access", 200, other_list));
    auto planted = fetch_item_access(owner().client, owner().token(), id);
    ASSERT_FALSE(planted.has_value());
    EXPECT_EQ(planted.error().kind(), SyncError::InvalidResponse);
    // A success status without a body is still no access list, so it counts as an invalid response
    // and not as an empty list.
    s().script(scripted("GET", "v1/items/" + uuid_text(id) + "/access", 204, ""));
    EXPECT_EQ(fetch_item_access(owner().client, owner().token(), id).error().kind(),
              SyncError::InvalidResponse);
    s().script(scripted("GET", "v1/items/" + uuid_text(id) + "/access", 403, R"({"error":"forbidden"})"));
    EXPECT_TRUE(fetch_item_access(owner().client, owner().token(), id).error().is_api(403, "forbidden"));
}

TEST(ItemPath, IsThirtySixLowerCaseCharacters) {
    IdBytes id{};
    // Bytes 0xA0 to 0xAF give a letter in each pair of hex digits, so upper-case output would
    // show. The 32 digits and four hyphens, after bytes 4, 6, 8 and 10, make the 36 characters.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(item_path(id), "v1/items/a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

}  // namespace
}  // namespace kestrava::sync::testing
