// The change pages are asked for and read ahead of their store: a page that fails ends the
// reading, and nothing of the pages after it reaches the vault. A local HTTP server plays the
// pages; page k answers the cursor k and carries one record named after it.
#include <gtest/gtest.h>

#include <set>

#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/testing/waits.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "loopback_server.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

constexpr std::uint64_t kPages = 20;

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

}  // namespace
}  // namespace kestrava::sync::testing
