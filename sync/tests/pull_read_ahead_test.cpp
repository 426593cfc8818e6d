// The change pages are asked for and read ahead of their store: a page that fails ends the
// reading, and nothing of the pages after it reaches the vault. A local HTTP server plays the
// pages; page k answers the cursor k and carries one record named after it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/testing/waits.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "loopback_server.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

// More pages than the pull reads ahead of its store, so that a reading which goes on to the end
// after a failure shows as more cursors than a stopped one could ask for.
constexpr std::uint64_t kPages = 64;

struct PageCase {
    const char* name;
    std::uint64_t failing;  // the page that fails
    Script failure;         // its answer
    SyncError::Kind kind;
    std::set<std::string> stored;  // the records the vault keeps
    std::uint64_t cursor;          // the cursor it keeps
};

std::string page(std::uint64_t at, std::uint64_t next) {
    return R"({"cursor":)" + std::to_string(next) + R"(,"more":true,"items":[],"removed":[],)" +
           R"("records":[{"name":"page-)" + std::to_string(at) +
           R"(","version":1,"ciphertext":""}],"changed":[],"people":[]})";
}

std::uint64_t asked_cursor(const SeenRequest& r) {
    return std::stoull(r.target.substr(r.target.find("cursor=") + 7));
}

// The records the vault keeps and its cursor.
std::pair<std::set<std::string>, std::uint64_t> kept(VaultHolder& holder) {
    std::set<std::string> stored;
    std::uint64_t cursor = ~0ull;
    holder.shared().with_slot([&](std::optional<OpenVault>& v) {
        auto stmt = v->connection.prepare("SELECT name FROM server_records");
        ASSERT_TRUE(stmt.has_value());
        while (stmt->step().value_or(false)) stored.emplace(stmt->column_text(0));
        cursor = vault::db::read_sync_cursor(*v).value_or(~0ull);
    });
    return {stored, cursor};
}

std::set<std::string> records_before(std::uint64_t page) {
    std::set<std::string> out;
    for (std::uint64_t k = 0; k < page; ++k) out.insert("page-" + std::to_string(k));
    return out;
}

TEST(PullReadAhead, AFailedPageEndsTheReadingAndNothingAfterItIsStored) {
    const std::string cut_body = page(2, 3);
    const std::vector<PageCase> cases = {
        {"an error answer",
         2,
         answer(500, R"({"error":"internal"})"),
         SyncError::Api,
         {"page-0", "page-1"},
         2},
        {"a body cut short",
         2,
         Script{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cut_body.size()) +
                "\r\nConnection: close\r\n\r\n" + cut_body.substr(0, cut_body.size() / 2)},
         SyncError::Network,
         {"page-0", "page-1"},
         2},
        {"a page that does not move the cursor",
         1,
         answer(200, page(1, 1)),
         SyncError::InvalidResponse,
         {"page-0", "page-1"},
         1},
        // Its store fails at the cursor: the page's record stays, the pages read after it do not.
        {"a cursor the vault cannot keep",
         1,
         answer(200, page(1, 1ull << 63)),
         SyncError::Vault,
         {"page-0", "page-1"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultHolder holder;
        LoopbackServer server([&](const SeenRequest& r) {
            auto at = asked_cursor(r);
            if (at == 1ull << 63) at = 2;  // the pages go on after a cursor too large to keep
            if (at == c.failing) return c.failure;
            if (at >= kPages) return answer(404, R"({"error":"not_found"})");
            return answer(200, page(at, at + 1), "Content-Type: application/json\r\n");
        });
        auto client = ServiceClient::create(server.base_url(), "1.2.3");
        ASSERT_TRUE(client.has_value());
        SyncReport report;
        auto pulled = pull_changes(holder.shared(), PullContext{*client, "token"}, report);
        ASSERT_FALSE(pulled.has_value());
        EXPECT_EQ(pulled.error().kind(), c.kind) << pulled.error().message();

        // Every request went out and was answered before the pull returned: one still under way
        // (being served or waiting to be accepted) is counted once the server is idle.
        const auto asked = server.requests().size();
        ASSERT_TRUE(testing_support::wait_until_polled([&] { return server.idle(); }, std::chrono::seconds(5),
                                                       {"the server to be idle"}));
        EXPECT_EQ(server.requests().size(), asked) << "asked for more after the pull ended";
        std::set<std::uint64_t> cursors;
        for (const auto& r : server.requests()) cursors.insert(asked_cursor(r));
        EXPECT_LT(cursors.size(), kPages);
        EXPECT_EQ(server.requests().size(), cursors.size()) << "a cursor asked for twice";
        // An answer that fails is the last one asked for; the first requests go page by page.
        if (c.kind != SyncError::Vault) {
            EXPECT_EQ(*cursors.rbegin(), c.failing);
        }
        EXPECT_EQ(*cursors.begin(), 0u);

        std::set<std::string> stored;
        std::uint64_t cursor = ~0ull;
        holder.shared().with_slot([&](std::optional<OpenVault>& v) {
            auto stmt = v->connection.prepare("SELECT name FROM server_records");
            ASSERT_TRUE(stmt.has_value());
            while (stmt->step().value_or(false)) stored.emplace(stmt->column_text(0));
            cursor = vault::db::read_sync_cursor(*v).value_or(~0ull);
        });
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(cursor, c.cursor);
    }
}

// While the vault's lock is held elsewhere (as the window's reads hold it), the pages read by then
// are stored together in one block; a block cut short by a write the vault refuses, or the
// answers after it failing, keeps the pages before the failure and their cursor, and the next
// pull goes on from there and loses nothing.
TEST(PullReadAhead, PagesStoredInOneBlockLoseNothingOnTheNextPull) {
    const std::string cut_body = page(5, 6);
    const std::vector<PageCase> cases = {
        {"a cursor the vault cannot keep inside the block", 3, answer(200, page(3, 1ull << 63)),
         SyncError::Vault, records_before(4), 3},
        {"an error answer after the block's pages", 5, answer(500, R"({"error":"internal"})"), SyncError::Api,
         records_before(5), 5},
        {"an answer lost after the block's pages", 5,
         Script{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cut_body.size()) +
                "\r\nConnection: close\r\n\r\n" + cut_body.substr(0, cut_body.size() / 2)},
         SyncError::Network, records_before(5), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultHolder holder;
        // Asked for the first page, the server has another thread take the vault's lock before
        // it answers, and lets it go once the pull has asked for the failing page or the eighth:
        // the pages before are read meanwhile and wait for one block.
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false, release = false;
        std::thread holder_thread;
        const std::uint64_t release_at = std::min<std::uint64_t>(c.failing, 7);
        {
            LoopbackServer server([&](const SeenRequest& r) {
                auto at = asked_cursor(r);
                if (at == 1ull << 63) at = c.failing + 1;
                if (at == 0) {
                    holder_thread = std::thread([&] {
                        holder.shared().with_slot([&](std::optional<OpenVault>&) {
                            std::unique_lock lock(mutex);
                            holding = true;
                            changed.notify_all();
                            changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
                        });
                    });
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return holding; });
                }
                if (at == release_at) {
                    std::lock_guard lock(mutex);
                    release = true;
                    changed.notify_all();
                }
                if (at == c.failing) return c.failure;
                if (at >= kPages) return answer(404, R"({"error":"not_found"})");
                return answer(200, page(at, at + 1), "Content-Type: application/json\r\n");
            });
            auto client = ServiceClient::create(server.base_url(), "1.2.3");
            ASSERT_TRUE(client.has_value());
            std::vector<std::uint64_t> handed;
            PullContext context{*client, "token"};
            context.after_page = [&](const SyncJson& p) -> SyncResult<void> {
                handed.push_back(p.cursor);
                return {};
            };
            SyncReport report;
            auto pulled = pull_changes(holder.shared(), context, report);
            {
                std::lock_guard lock(mutex);
                release = true;
                changed.notify_all();
            }
            holder_thread.join();
            ASSERT_FALSE(pulled.has_value());
            EXPECT_EQ(pulled.error().kind(), c.kind) << pulled.error().message();
            // Every page stored whole was handed on, in order, and no other.
            std::vector<std::uint64_t> whole;
            for (std::uint64_t k = 1; k <= c.cursor; ++k) whole.push_back(k);
            EXPECT_EQ(handed, whole);
        }
        const auto [stored, cursor] = kept(holder);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(cursor, c.cursor);

        // The next pull, the service well again, asks from the kept cursor to the end.
        LoopbackServer healthy([&](const SeenRequest& r) {
            const auto at = asked_cursor(r);
            if (at >= kPages) return answer(404, R"({"error":"not_found"})");
            std::string body = page(at, at + 1);
            if (at + 1 == kPages) body.replace(body.find(R"("more":true)"), 11, R"("more":false)");
            return answer(200, body, "Content-Type: application/json\r\n");
        });
        auto client = ServiceClient::create(healthy.base_url(), "1.2.3");
        ASSERT_TRUE(client.has_value());
        SyncReport report;
        auto again = pull_changes(holder.shared(), PullContext{*client, "token"}, report);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        ASSERT_FALSE(healthy.requests().empty());
        EXPECT_EQ(asked_cursor(healthy.requests().front()), c.cursor);
        const auto [all, end] = kept(holder);
        EXPECT_EQ(all, records_before(kPages));
        EXPECT_EQ(end, kPages);
    }
}

}  // namespace
}  // namespace kestrava::sync::testing
