// The push of the pending queue on real vaults against the stand-in run as a process: the order
// and form of the requests it makes, what each answer does to the queue and the local tables,
// and what the pass counts.
#include "kestrava/sync/engine/push_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine_support.hpp"
#include "kestrava/sync/engine/marks.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;
using vault::db::PendingTarget;

class PushQueueTest : public StandInPeople {
  protected:
    Person& a() { return owner(); }

    static void save(Person& p, const vault::Item& item) {
        EXPECT_TRUE(in_vault(p, [&](OpenVault& v) { return vault::db::save_item(v, item); }).has_value());
    }
    // The report is filled in place rather than returned, so its counts can still be read when the
    // push ends with an error.
    static SyncResult<void> push(Person& p, SyncReport& report) {
        const PushContext context{p.client, p.token(), p.account.identity_epoch};
        return push_pending_changes(p.vault->shared(), context, report);
    }
    // `ASSERT_TRUE` leaves only this helper, so a test calling it still runs its later checks
    // after a failed push. Printing the error here tells why those checks then fail too.
    static void push_ok(Person& p, SyncReport& report) {
        auto r = push(p, report);
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    // The requests the stand-in saw since the last call, as "METHOD target", the controls left out.
    std::vector<std::string> seen() {
        // Reading also empties the log, which is why tests call `seen();` without using the
        // result: it discards what their preparation sent.
        std::vector<std::string> out;
        for (const auto& r : s().requests())
            if (r.target.find("control/") == std::string::npos) out.push_back(r.method + " " + r.target);
        s().reset_requests();
        return out;
    }
    void script_item(const vault::ItemId& id, int status, std::string body, int times = 1,
                     std::string method = "PUT") {
        standin::ScriptedAnswer answer;
        answer.method = std::move(method);
        answer.path = item_path(id.bytes);
        answer.status = status;
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = std::move(body);
        answer.times = times;
        s().script(answer);
    }
    static std::string put(const vault::ItemId& id) { return "PUT " + item_path(id.bytes); }
    static std::optional<vault::Item> local(Person& p, const vault::ItemId& id) {
        // A failed read gives an empty optional, so an absent item and a vault error look alike to
        // the caller.
        auto item = in_vault(p, [&](OpenVault& v) { return vault::db::read_item(v, id); });
        return item ? std::optional(std::move(*item)) : std::nullopt;
    }
    static std::vector<vault::db::PendingChange> queued(Person& p) {
        auto list = in_vault(p, [&](OpenVault& v) { return vault::db::list_pending(v); });
        EXPECT_TRUE(list.has_value());
        // The check above has already recorded a failed listing; the empty list only lets the test
        // go on without reading a missing value.
        return list.value_or(std::vector<vault::db::PendingChange>{});
    }
};

TEST_F(PushQueueTest, SendsContentThenTrashThenRecords) {
    // This item is uploaded in a pass of its own, so the service already holds it when the trash
    // is pushed and the DELETE has something to act on.
    auto trashed = login_item("Old");
    save(a(), trashed);
    SyncReport first;
    push_ok(a(), first);
    EXPECT_EQ(first.pushed, 1u);
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) {
                    return vault::db::mark_item_trashed(v, trashed.id, 1700000001000);
                }).has_value());
    // The record and the trash are queued before the content, so generations do not decide.
    queue(a(), PendingTarget::record(std::string(kFavoritesRecord)));
    // No request for "settings" is expected below, yet the queue must end empty: the push takes
    // this target out without sending or counting it. The favourites record is sent although no
    // item is marked, since no stored copy exists yet to compare it with.
    queue(a(), PendingTarget::record("settings"));
    const auto fresh = login_item("New");
    save(a(), fresh);
    seen();

    SyncReport report;
    push_ok(a(), report);
    EXPECT_EQ(seen(), (std::vector<std::string>{put(fresh.id), "DELETE " + item_path(trashed.id.bytes),
                                                "PUT v1/records/favorites"}));
    EXPECT_EQ(report.pushed, 3u);
    EXPECT_EQ(report.failed, 0u);
    EXPECT_TRUE(queued(a()).empty());
    // Trashing is not removal: the stored row is still there after the DELETE and carries a trash
    // time.
    EXPECT_EQ(stored_row(a(), trashed.id.bytes)->trashed_at.has_value(), true);

    // Nothing left: a second pass sends nothing.
    SyncReport idle;
    push_ok(a(), idle);
    EXPECT_TRUE(seen().empty());
    // Comparing with a default report covers its lists as well as its counters.
    EXPECT_EQ(idle, SyncReport{});
}

TEST_F(PushQueueTest, ContentAnswers) {
    // One row scripts an answer to the upload of an edited item and says what must follow. `times`
    // repeats the answer, `requests` lists the expected PUTs of that item, and `pushed` and
    // `failed` leave out the second item each round queues.
    struct Case {
        const char* name;
        int status;
        const char* body;
        int times;
        std::vector<std::string> requests;  // PUT of the item, or a marker
        std::uint64_t pushed, failed;
        bool row_kept;
        bool ends;  // the push ends with the answer's error
    };
    const Case kCases[] = {
        {"404: the stored copy is dropped, sent again as new",
         404,
         R"({"error":"not_found"})",
         1,
         {"PUT", "PUT"},
         1,
         0,
         false,
         false},
        {"stale key three times: nothing counted, row kept",
         409,
         R"({"error":"stale_key"})",
         3,
         {"PUT", "PUT", "PUT"},
         0,
         0,
         true,
         false},
        {"forbidden: failed, row kept", 403, R"({"error":"forbidden"})", 1, {"PUT"}, 0, 1, true, false},
        {"401: the push ends", 401, R"({"error":"unauthorized"})", 1, {"PUT"}, 0, 0, true, true},
        {"version conflict without the item: ends, no new id",
         409,
         R"({"error":"version_conflict"})",
         1,
         {"PUT"},
         0,
         0,
         true,
         true},
        {"a 500 ends the push", 500, R"({"error":"internal"})", 1, {"PUT"}, 0, 0, true, true},
    };
    // The cases share one vault and one service, so each uses an item of its own and empties the
    // queue at its end. Rows left behind would be sent in the next case and change its counts.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto item = login_item(c.name);
        save(a(), item);
        SyncReport made;
        // This first upload gives the service version 1 of the item. The edit that follows is
        // therefore sent as a change to a stored item, not as a new one.
        push_ok(a(), made);
        auto edited = item;
        edited.notes = "edited";
        save(a(), edited);
        // A later row that a push ending at the first must not reach.
        const auto later = login_item("Later");
        save(a(), later);
        script_item(item.id, c.status, c.body, c.times);
        seen();

        SyncReport report;
        auto r = push(a(), report);
        EXPECT_EQ(r.has_value(), !c.ends);
        if (!r) {
            // The only 409 that ends a push here is the version conflict without its item. It is
            // reported as an unreadable answer because the merge has nothing to work on, while the
            // other statuses come back as service errors with their number.
            EXPECT_EQ(r.error().kind(), c.status == 409 ? SyncError::InvalidResponse : SyncError::Api);
            if (c.status != 409) {
                EXPECT_EQ(r.error().status(), c.status);
            }
        }
        // The raw log is read instead of `seen()` because the bodies are needed too; it is
        // therefore reset by hand below.
        const auto requests = s().requests();
        std::vector<std::string> puts;
        std::vector<std::string> bodies;
        bool later_sent = false;
        for (const auto& q : requests) {
            if (q.method == "PUT" && q.target == item_path(item.id.bytes)) {
                puts.push_back("PUT");
                bodies.push_back(q.body);
            }
            if (q.target == item_path(later.id.bytes)) later_sent = true;
        }
        s().reset_requests();
        // The 404 case then meets the stand-in's real copy; only the answers scripted here count.
        EXPECT_GE(puts.size(), c.requests.size());
        if (c.status == 404) {
            ASSERT_GE(bodies.size(), 2u);
            EXPECT_NE(bodies[0].find("\"baseVersion\":1"), std::string::npos);
            EXPECT_NE(bodies[1].find("\"baseVersion\":0"), std::string::npos);
        } else {
            EXPECT_EQ(puts, c.requests);
        }
        EXPECT_EQ(later_sent, !c.ends);
        // With the stale key, for example, the item adds 0 and the later row 1, so `pushed` is 1.
        // After a 401 the later row is never reached and the sum stays 0.
        if (c.status != 404) {
            EXPECT_EQ(report.pushed, c.pushed + (c.ends ? 0 : 1));  // plus the later row
            EXPECT_EQ(report.failed, c.failed);
        }
        EXPECT_EQ(pending(a(), PendingTarget::content(item.id)), c.row_kept);
        // Whatever the service answers, the local item must survive.
        EXPECT_TRUE(local(a(), item.id).has_value());
        // Clear the queue for the next case.
        for (const auto& q : queued(a()))
            EXPECT_TRUE(in_vault(a(), [&](OpenVault& v) {
                            return vault::db::remove_pending(v, q.target);
                        }).has_value());
    }
}

TEST_F(PushQueueTest, EditDuringTheUploadStaysQueued) {
    const auto item = login_item("Mail");
    save(a(), item);
    // The stand-in takes the PUT and answers it normally, but only after a pause.
    const nlohmann::json late{{"method", "PUT"}, {"path", item_path(item.id.bytes)}, {"delayMs", 1500}};
    ASSERT_EQ(s().request("POST", "control/script", late.dump()).status, 204);
    // The control request must be out of the log before the wait below, which takes the first
    // logged request for the upload.
    seen();
    SyncReport report;
    // The push runs on its own thread so that this one can edit meanwhile. Once the log shows a
    // request, the upload has been built from the old text, and the 1500 ms pause leaves time to
    // save before the answer. `report` is written by that thread and may be read only after
    // `get()`.
    auto pushing = std::async(std::launch::async, [&] { return push(a(), report); });
    while (s().requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto edited = item;
    edited.notes = "typed while the upload was on its way";
    save(a(), edited);
    auto r = pushing.get();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The upload counts and is stored as version 1, but it carried the old text. Removing the
    // queue row on its success would lose the newer edit, so the row has to stay.
    EXPECT_EQ(report.pushed, 1u);
    EXPECT_EQ(stored_row(a(), item.id.bytes)->version, 1u);
    EXPECT_TRUE(pending(a(), PendingTarget::content(item.id)));

    seen();
    SyncReport next;
    push_ok(a(), next);
    const auto log = s().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("baseVersion":1,"version":2)"), std::string::npos);
    EXPECT_EQ(next.pushed, 1u);
    EXPECT_FALSE(pending(a(), PendingTarget::content(item.id)));
}

TEST_F(PushQueueTest, ForbiddenCountsEveryPass) {
    const auto item = login_item("Mail");
    save(a(), item);
    // Two scripted answers, one for each pass: a refused row is tried again every time and counted
    // again in each new report.
    script_item(item.id, 403, R"({"error":"forbidden"})", 2);
    for (int pass = 0; pass < 2; ++pass) {
        SyncReport report;
        push_ok(a(), report);
        EXPECT_EQ(report.failed, 1u);
        EXPECT_EQ(report.pushed, 0u);
        EXPECT_TRUE(pending(a(), PendingTarget::content(item.id)));
    }
}

// The answer "item_exists" means the identifier is already in use on the service. The push then
// gives the local item a new one and leaves the upload to the next pass, so this pass counts
// nothing.
TEST_F(PushQueueTest, TakenIdentifierMovesTheItem) {
    const auto item = login_item("Mail");
    save(a(), item);
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) {
                    return vault::db::mark_item_trashed(v, item.id, 1700000005000);
                }).has_value());
    script_item(item.id, 409, R"({"error":"item_exists"})");
    SyncReport report;
    push_ok(a(), report);
    EXPECT_EQ(report, SyncReport{});
    EXPECT_FALSE(local(a(), item.id).has_value());
    // The one item left is the moved copy: a fresh version-4 id, same title, trash time kept.
    auto all = in_vault(a(), [&](OpenVault& v) { return vault::db::list_trashed_items(v); });
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    const vault::ItemId moved = all->front().first.id;
    EXPECT_NE(moved, item.id);
    // The upper half of byte 6 holds the UUID version and the top two bits of byte 8 the variant,
    // which must be 10. For example, 0x4f >> 4 is 4, and 0xa3 & 0xc0 is 0x80.
    EXPECT_EQ(moved.bytes[6] >> 4, 4);
    EXPECT_EQ(moved.bytes[8] & 0xc0, 0x80);
    EXPECT_EQ(local(a(), moved)->title, "Mail");
    auto at = in_vault(a(), [&](OpenVault& v) { return vault::db::read_trashed_at(v, moved); });
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, std::optional<std::int64_t>(1700000005000));
    EXPECT_TRUE(pending(a(), PendingTarget::content(moved)));

    // The next pass uploads it under the new id and then trashes it there.
    seen();
    SyncReport next;
    push_ok(a(), next);
    EXPECT_EQ(seen(), (std::vector<std::string>{put(moved), "DELETE " + item_path(moved.bytes)}));
    EXPECT_EQ(next.pushed, 2u);
}

TEST_F(PushQueueTest, RecordEqualToStoredIsDroppedUnsent) {
    auto item = login_item("Mail");
    item.favorite = true;
    save(a(), item);
    SyncReport report;
    push_ok(a(), report);
    ASSERT_EQ(report.pushed, 2u);  // the item and the favourites record
    // Queued again with no change to the marks, the record equals the stored copy from the first
    // pass. The push compares before it sends, so the row goes without a request or a count.
    queue(a(), PendingTarget::record(std::string(kFavoritesRecord)));
    seen();
    SyncReport again;
    push_ok(a(), again);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(again, SyncReport{});
    EXPECT_TRUE(queued(a()).empty());
}

TEST_F(PushQueueTest, RecordConflictMergesBothDevicesMarks) {
    Person b = second_device(s(), a());
    const auto x = login_item("X");
    const auto y = login_item("Y");
    // Both devices hold both items as the service's copies (nothing queued for them).
    for (Person* p : {&a(), &b})
        for (const auto* item : {&x, &y})
            ASSERT_TRUE(in_vault(*p, [&](OpenVault& v) {
                            return vault::db::store_item_cache(v, *item);
                        }).has_value());
    auto fx = x;
    fx.favorite = true;
    save(a(), fx);
    auto fy = y;
    fy.favorite = true;
    save(b, fy);
    // Only the record rows are left in both queues, so the requests and counts below concern the
    // marks alone.
    for (Person* p : {&a(), &b})
        for (const auto& q : queued(*p))
            if (q.target.kind == PendingTarget::Kind::Content) {
                ASSERT_TRUE(in_vault(*p, [&](OpenVault& v) {
                                return vault::db::remove_pending(v, q.target);
                            }).has_value());
            }

    SyncReport ra;
    push_ok(a(), ra);
    EXPECT_EQ(ra.pushed, 1u);
    seen();
    SyncReport rb;
    push_ok(b, rb);
    // Refused (the service holds A's version 1), merged, then sent on the next attempt.
    EXPECT_EQ(seen(), (std::vector<std::string>{"PUT v1/records/favorites", "PUT v1/records/favorites"}));
    EXPECT_EQ(rb.conflicts, 1u);
    EXPECT_EQ(rb.pushed, 1u);
    EXPECT_TRUE(queued(b).empty());
    // B never marked X itself; the mark came from A's record through the merge and must reach B's
    // item table, not just the uploaded record.
    EXPECT_TRUE(local(b, x.id)->favorite);
    EXPECT_TRUE(local(b, y.id)->favorite);
    auto stored =
        in_vault(b, [&](OpenVault& v) { return vault::db::read_server_record(v, kFavoritesRecord); });
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->version, 2u);
    auto marks =
        in_vault(b, [&](OpenVault& v) { return decode_record(v.state->keyset, v.account.id, **stored); });
    // Opening the stored copy with B's keys shows that both marks are in the record itself. The
    // double dereference goes through the result and then the optional inside it, both checked
    // above.
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ(marks->size(), 2u);
}

TEST_F(PushQueueTest, ArchiveMarksOfBothDevicesAreMerged) {
    Person b = second_device(s(), a());
    const auto x = login_item("X");
    const auto y = login_item("Y");
    for (Person* p : {&a(), &b})
        for (const auto* item : {&x, &y})
            ASSERT_TRUE(in_vault(*p, [&](OpenVault& v) {
                            return vault::db::store_item_cache(v, *item);
                        }).has_value());
    // A marks X as a favourite and archives it; B archives Y.
    auto ax = x;
    // One save changes two kinds of marks, and each kind travels in its own record, which is why
    // A's pass counts 2.
    ax.favorite = true;
    ax.archived_at = 1700000007000;
    save(a(), ax);
    auto by = y;
    by.archived_at = 1700000008000;
    save(b, by);
    for (Person* p : {&a(), &b})
        for (const auto& q : queued(*p))
            if (q.target.kind == PendingTarget::Kind::Content) {
                ASSERT_TRUE(in_vault(*p, [&](OpenVault& v) {
                                return vault::db::remove_pending(v, q.target);
                            }).has_value());
            }
    SyncReport ra;
    push_ok(a(), ra);
    EXPECT_EQ(ra.pushed, 2u);  // the favourites and the archive marks
    seen();

    SyncReport rb;
    push_ok(b, rb);
    // B's archive record loses against A's, is merged, and the merge is sent on the next attempt.
    EXPECT_EQ(seen(), (std::vector<std::string>{"PUT v1/records/archived", "PUT v1/records/archived"}));
    EXPECT_EQ(rb.conflicts, 1u);
    EXPECT_EQ(rb.pushed, 1u);
    EXPECT_TRUE(queued(b).empty());
    // Each archive time must come through the merge unchanged, not be replaced by the time of the
    // merge.
    EXPECT_EQ(local(b, x.id)->archived_at, std::optional<std::int64_t>(1700000007000));
    EXPECT_EQ(local(b, y.id)->archived_at, std::optional<std::int64_t>(1700000008000));
    auto stored =
        in_vault(b, [&](OpenVault& v) { return vault::db::read_server_record(v, kArchivedRecord); });
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->version, 2u);
    auto marks =
        in_vault(b, [&](OpenVault& v) { return decode_record(v.state->keyset, v.account.id, **stored); });
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ(marks->size(), 2u);
}

TEST_F(PushQueueTest, LockedVaultSendsNothing) {
    save(a(), login_item("Mail"));
    // The vault stays in its slot and loses only its unlocked state. A push then has no keys to
    // work with; it returns success with an empty report, so a lock is not treated as a sync
    // error.
    ASSERT_TRUE(a().vault->shared().with_slot([](std::optional<OpenVault>& v) {
        vault::db::drop_unlocked_state(*v);
        return true;
    }));
    seen();
    SyncReport report;
    push_ok(a(), report);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(report, SyncReport{});
}

}  // namespace
}  // namespace kestrava::sync::testing
