// An item's kept versions against the stand-in as a process: real edits and a conflict copy
// written by the push, then answers altered entry by entry to show what is left out.
#include "kestrava/sync/engine/item_history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine_support.hpp"
#include "kestrava/sync/engine/push_queue.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// The helpers act as owner() throughout, so saves, pushes and history reads share one vault,
// client and token. A save only changes the local vault; the service learns of it when push_ok
// runs.
class ItemHistoryTest : public StandInPeople {
  protected:
    void save(const vault::Item& item) {
        ASSERT_TRUE(
            in_vault(owner(), [&](OpenVault& v) { return vault::db::save_item(v, item); }).has_value());
    }
    // Call this once after one save: the report must count exactly one pushed change, so two
    // pending items or none fail here. A failed ASSERT leaves only this helper, and the calling
    // test runs on.
    void push_ok() {
        const PushContext context{owner().client, owner().token(), owner().account.identity_epoch};
        SyncReport report;
        auto r = push_pending_changes(owner().vault->shared(), context, report);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        ASSERT_EQ(report.pushed, 1u);
    }
    // The result comes back unchecked because the tests look at errors as well as lists.
    SyncResult<std::vector<HistoryEntry>> history(const vault::ItemId& id) {
        return fetch_item_history(owner().vault->shared(), owner().client, owner().token(), id);
    }
    std::string versions_path(const vault::ItemId& id) { return item_path(id.bytes) + "/versions"; }
    // The service's answer for the item's versions, replaced by `body` for the next request.
    void answer_versions(const vault::ItemId& id, const OJson& body) {
        standin::ScriptedAnswer answer;
        answer.method = "GET";
        answer.path = versions_path(id);
        answer.status = 200;
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = body.dump();
        // One GET uses the answer up, so each history call that should see an altered list needs
        // its own call of this helper first.
        answer.times = 1;
        s().script(answer);
    }

    // An item pushed as version 1, edited to version 2, then version 3 carrying a conflict copy.
    vault::Item edited_item() {
        auto item = login_item("Mail");
        save(item);
        push_ok();
        // The copy keeps the item's id, which makes the next save an edit of the same item and not
        // a second item.
        auto v2 = item;
        v2.notes = "second";
        save(v2);
        push_ok();
        // EXPECT and not ASSERT, since a fatal check returns without a value and this function has
        // to return an item.
        EXPECT_TRUE(in_vault(owner(), [&](OpenVault& v) {
                        auto lost = v2;
                        lost.notes = "lost on another device";
                        auto text = vault::item_to_json(lost);
                        const auto view = text->view();
                        // The copy is stored against version 2 while that is still the newest
                        // version, and before version 3 is saved. Stored later, it would miss the
                        // push of version 3 that is meant to carry it. The bytes are a view into
                        // `text`, which has to live until this call returns.
                        return vault::db::store_local_conflict(
                            v, item.id, 2,
                            std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
                    }).has_value());
        // Version 3 continues from v2 and not from the lost edit, so the text "lost on another
        // device" exists only in the conflict copy.
        auto v3 = v2;
        v3.notes = "third";
        save(v3);
        push_ok();
        return v3;
    }
};

// The three saves and one conflict copy give three entries, not four: versions 1 and 2 and the
// copy. The current notes, "third", are not history and must not show up.
TEST_F(ItemHistoryTest, ListsCheckedVersionsAndTheConflictCopy) {
    const auto item = edited_item();
    auto list = history(item.id);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_EQ(list->size(), 3u);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& e : *list) {
        EXPECT_EQ(e.item.id, item.id);
        EXPECT_GT(e.created_at, 0);
        // The notes tell the entries apart: version 1 has none, version 2 has "second", and the
        // copy has its own text and the conflict flag.
        got.emplace_back(std::string(e.item.notes.view()), e.is_conflict);
    }
    // Sorting frees the check from the order of the answer. By text, "" comes before "lost on
    // another device", and that before "second".
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"", false}, {"lost on another device", true}, {"second", false}}));
}

// Each case spoils one thing in a genuine entry and sends it along with the untouched one. The bad
// entry has to vanish without failing the call or taking its neighbour with it.
TEST_F(ItemHistoryTest, EntriesThatFailACheckAreLeftOut) {
    const auto item = edited_item();
    const OJson real = OJson::parse(s().get(versions_path(item.id), owner().token()).body);
    ASSERT_EQ(real["versions"].size(), 3u);
    // Starts as null, so the check after the loop catches an answer without version 1. The kind is
    // compared too, because the answer also holds the conflict copy.
    OJson good;
    for (const auto& v : real["versions"])
        if (v["kind"] == "version" && v["version"] == 1) good = v;
    ASSERT_FALSE(good.is_null());
    // Dee has a real account, so her key can be fetched and the signature then fails against it.
    // The case with id 0x42 differs: there is no such user to fetch a key for.
    Person dee = make_person(s(), "dee@example.com");

    struct Case {
        const char* name;
        std::function<void(OJson&)> change;
    };
    const Case kCases[] = {
        {"another key epoch", [](OJson& v) { v["keyEpoch"] = 7; }},
        {"an unknown kind", [](OJson& v) { v["kind"] = "draft"; }},
        {"a 63-byte signature",
         [](OJson& v) {
             // The signature is shortened as bytes and encoded again, so the text is still valid
             // base64url and just the length is wrong: 63 bytes where Ed25519 has 64.
             auto sig = vault::base64url_decode(v["signature"].get<std::string>());
             sig->pop_back();
             v["signature"] = b64u(*sig);
         }},
        {"signedBy someone who did not sign", [&](OJson& v) { v["signedBy"] = id_text(dee.id()); }},
        {"a signer the service does not know", [](OJson& v) { v["signedBy"] = id_text(id_of(0x42)); }},
        {"a group as owner",
         [&](OJson& v) {
             v["owner"] = OJson{{"type", "group"}, {"id", id_text(id_of(1))}};
         }},
        {"a version of another item",
         [&](OJson& v) {
             // Sealed and signed correctly under this item's key, but its text names another id.
             auto row = stored_row(owner(), item.id.bytes);
             auto key = unwrap_with_owner_key(*row, owner().account.keyset.encryption_key, owner().id());
             // A new login item has an id of its own, and that id goes into the sealed text. The
             // seal and the signature both name the requested item, so only comparing the id
             // inside the opened text can expose this entry.
             auto other = login_item("Other");
             auto text = vault::item_to_json(other);
             const auto view = text->view();
             auto sealed =
                 vault::seal_item(*key, item.id.bytes, 1,
                                  std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
             // Version 1 here and in the seal matches the entry being altered. With another number
             // the signature check would drop the entry first, and the id inside would go
             // untested.
             const vault::ItemVersion facts{item.id.bytes, row->owner, 1, key->epoch, owner().id(), *sealed};
             v["ciphertext"] = b64u(*sealed);
             v["signature"] = b64u(vault::sign_item_version(owner().account.keyset.signing_key, facts));
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one change from leaking into the next.
        OJson bad = good;
        c.change(bad);
        // The bad entry comes first, so code that stopped at the first failure would lose the good
        // one and fail the size check.
        answer_versions(item.id, OJson{{"versions", OJson::array({bad, good})}});
        auto list = history(item.id);
        ASSERT_TRUE(list.has_value()) << list.error().message();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].version, 1u);
    }
}

TEST_F(ItemHistoryTest, SignersTimesAndTheMirrorRow) {
    const auto item = edited_item();
    const OJson real = OJson::parse(s().get(versions_path(item.id), owner().token()).body);
    Person bo = make_person(s(), "bo@example.com");
    // The mirror row supplies the owner and the wrapped key, from which the facts of each version
    // can be rebuilt and signed again.
    auto row = stored_row(owner(), item.id.bytes);
    auto key = unwrap_with_owner_key(*row, owner().account.keyset.encryption_key, owner().id());
    ASSERT_TRUE(key.has_value());

    // Two entries signed by Bo for A's versions: one key request for Bo; the signature is checked
    // with Bo's key while the signed facts keep A as the author. One time does not read.
    OJson entries = OJson::array();
    for (const auto& v : real["versions"]) {
        if (v["kind"] != "version") continue;
        OJson e = v;
        auto sealed = vault::base64url_decode(v["ciphertext"].get<std::string>());
        // The ciphertext is taken over as it was; only the signature is new. The fifth fact is the
        // author and stays A although Bo signs, so putting the signer there would make the check
        // fail.
        const vault::ItemVersion facts{item.id.bytes, row->owner,   v["version"].get<std::uint64_t>(),
                                       key->epoch,    owner().id(), Bytes(sealed->begin(), sealed->end())};
        e["signedBy"] = id_text(bo.id());
        e["signature"] = b64u(vault::sign_item_version(bo.account.keyset.signing_key, facts));
        entries.push_back(e);
    }
    ASSERT_EQ(entries.size(), 2u);
    // Just the second entry gets a time that cannot be parsed, which leaves the first as the
    // control.
    entries[1]["createdAt"] = "yesterday";
    answer_versions(item.id, OJson{{"versions", entries}});
    // Reset after the setup, so the count below covers the history call alone and not the requests
    // made while preparing Bo and the entries.
    s().reset_requests();
    auto list = history(item.id);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_EQ(list->size(), 2u);
    std::size_t bo_requests = 0;
    for (const auto& r : s().requests())
        if (r.target == "v1/users/" + id_text(bo.id())) ++bo_requests;
    EXPECT_EQ(bo_requests, 1u);
    // An unreadable time falls back to the item's own updated_at and does not drop the entry. The
    // first entry keeps the time the service gave.
    EXPECT_EQ((*list)[1].created_at, (*list)[1].item.updated_at);
    EXPECT_NE((*list)[0].created_at, (*list)[0].item.updated_at);

    // Entries of an older key only: an empty list, not an error.
    for (auto& e : entries) e["keyEpoch"] = 0;
    answer_versions(item.id, OJson{{"versions", entries}});
    auto older = history(item.id);
    ASSERT_TRUE(older.has_value());
    EXPECT_TRUE(older->empty());

    // No mirror row of the item: InvalidResponse, even with no entries at all.
    const auto unknown = vault::new_item_id();
    answer_versions(unknown, OJson{{"versions", OJson::array()}});
    auto none = history(unknown);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind(), SyncError::InvalidResponse);
}

}  // namespace
}  // namespace kestrava::sync::testing
