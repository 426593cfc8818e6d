// Deleting for good against the local stand-in, run as a real process: with no server row the
// item goes here alone and nothing is asked; a 2xx or 404 purges it; a refusal, a transport
// failure or an unreadable server row keeps it; an expired session is renewed once.
#include <gtest/gtest.h>

#include "account/call_error.hpp"
#include "account_server_fixture.hpp"
#include "command/trash/purge_on_service.hpp"
#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "trash_support.hpp"

namespace kestrava::command::trash {
namespace {

using namespace testing_support;
using account::testing::scripted;

class PurgeOnService : public account::testing::ServiceFixture {
  protected:
    // The base fixture goes first, since the services are then bound to its vault. The locale is
    // fixed because the expected toasts are written out in English.
    void SetUp() override {
        ServiceFixture::SetUp();
        i18n::set_current_locale("en");
        services = recorder.services(&vault);
    }

    // A trashed item of the account here, with a server row when asked.
    void trashed_item(std::uint8_t seed, bool server_row) {
        // The seed decides both the id and the title, so seed 10 gives test_id(10) and "Item 10",
        // and the other helpers can find the item by its seed alone.
        const auto item = login_item(seed, "Item " + std::to_string(seed));
        // The writes run in one unlocked call and stop at the first error. An ASSERT in this
        // helper leaves the helper and not the test that called it, though the failure is
        // recorded.
        ASSERT_TRUE(vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            if (auto saved = vault::db::save_item(v, item); !saved) return saved;
            if (auto trashed = vault::db::mark_item_trashed(v, item.id, 5); !trashed) return trashed;
            if (!server_row) return {};
            // The presence of this row decides the route: with it confirm_delete ends in Service,
            // without it in Done. The account is both owner and grantee at the Manage level, so
            // nothing in the row's rights stands in the way of the purge.
            vault::db::ServerItemRow row;
            row.id = item.id;
            row.version = 1;
            row.owner = {vault::MemberKind::User, acc.id};
            row.grantee = {vault::GranteeKind::User, acc.id};
            row.level = row.permission = vault::ShareLevel::Manage;
            row.granted_by = acc.id;
            // Repeated-byte filler in place of real key and content bytes. No check in these tests
            // looks at it.
            row.wrapped_key.ciphertext.assign(48, 0x5a);
            row.ciphertext.assign(40, 0x6b);
            return vault::db::store_server_item(v, row, true);
        }));
        // The list is replaced, not added to, so entry 0 is the item just made even when a loop
        // has left earlier items in the vault.
        window.list.entries = {own_entry(item)};
        window.list.entries[0].trashed = true;
    }
    bool still_here(std::uint8_t seed) {
        // A read that fails for some other reason, such as a closed vault, also counts as gone
        // here, so this answer means something only while the vault is open.
        return vault
            .with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, test_id(seed)); })
            .has_value();
    }
    // The window's confirmed delete, with the service task run here to its end.
    DeleteRoute::Kind confirm_delete(std::uint8_t seed) {
        // The confirmation is put in place directly, without request_delete_forever and its checks
        // on which items may be asked about.
        window.list.delete_confirmation = DeleteConfirmation{test_id(seed), "Item"};
        const auto route = delete_forever(window.list, services);
        EXPECT_FALSE(window.list.delete_confirmation) << "taken at once";
        // Done and Kept are already final. Only Service leaves work: the purge task gives a
        // result, and apply_purge_result turns it into the toast and the log line. Both run on
        // this thread, so all effects are in place on return.
        if (route.kind == DeleteRoute::Kind::Service)
            apply_purge_result(purge_item_on_service(*state, vault, route.item), services);
        return route.kind;
    }
    // Scripted answers and request counts both use this text, so they have to agree on it to the
    // letter.
    std::string purge_path(std::uint8_t seed) const {
        return "v1/items/" + standin::uuid_text(test_id(seed).bytes) + "/purge";
    }

    // Declared before the services, whose callbacks point into the recorder, so that it is
    // destroyed after them.
    TrashRecorder recorder;
    TrashServices services;
    command::WindowState window;
};

// The toast is the same as after a purge on the service, so the route and the empty request log
// are what tell the two apart.
TEST_F(PurgeOnService, AnItemTheServiceNeverHadGoesHereWithoutARequest) {
    trashed_item(1, false);
    EXPECT_EQ(confirm_delete(1), DeleteRoute::Kind::Done);
    EXPECT_FALSE(still_here(1));
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"Deleted for good."}));
    EXPECT_TRUE(log().empty()) << "the stand-in saw no request";
}

TEST_F(PurgeOnService, AnswersDecideWhetherTheItemGoes) {
    struct Case {
        const char* name;
        std::optional<std::pair<int, std::string>> answer;  // none: the stand-in's own (404, unknown item)
        bool purged;
        std::string toast;
        std::string line;
    };
    // The expected toasts come from describe_error, so a change of wording there does not break
    // these cases. The log lines below are spelled out, as they carry the error's code and not its
    // text.
    const std::string forbidden = account::describe_error(account::CallError::of_code("forbidden"));
    const std::string server = account::describe_error(account::CallError::of_code("internal"));
    const Case kCases[] = {
        {"204 purges it there and here", std::pair{204, std::string()}, true, "Deleted for good.", ""},
        {"404: the service no longer has it", std::nullopt, true, "Deleted for good.", ""},
        {"500 keeps it with the refusal's text", std::pair{500, std::string(R"({"error":"internal"})")},
         false, server, "kestrava: could not delete the item: Server(internal)"},
        {"403 keeps it with the permission text", std::pair{403, std::string(R"({"error":"forbidden"})")},
         false, forbidden, "kestrava: could not delete the item: Server(forbidden)"},
    };
    // A fresh seed for each case, 10 to 13, keeps an item left behind by one answer from deciding
    // the outcome of the next.
    std::uint8_t seed = 10;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        recorder.toasts.clear();
        recorder.lines.clear();
        trashed_item(seed, true);
        standin->reset_requests();
        if (c.answer) standin->script(scripted("POST", purge_path(seed), c.answer->first, c.answer->second));
        EXPECT_EQ(confirm_delete(seed), DeleteRoute::Kind::Service);
        EXPECT_EQ(count("POST", purge_path(seed)), 1u);
        EXPECT_EQ(still_here(seed), !c.purged);
        EXPECT_EQ(recorder.toasts, (std::vector<std::string>{c.toast}));
        // An empty line means that nothing at all may be logged, not that an empty line is
        // expected.
        if (c.line.empty())
            EXPECT_TRUE(recorder.lines.empty());
        else
            EXPECT_EQ(recorder.lines, (std::vector<std::string>{c.line}));
        ++seed;
    }
    // A refusal by the service must not read like a lost connection, which has its own text.
    EXPECT_NE(forbidden, "No connection. Deleting for good needs the server; try again later.");
}

TEST_F(PurgeOnService, ATransportFailureSaysThereIsNoConnection) {
    trashed_item(2, true);
    standin::ScriptedAnswer cut = scripted("POST", purge_path(2), 200, R"({"padding":"0123456789"})");
    // The status is 200, but the answer breaks off before its body is complete. A success status
    // therefore does not purge the item unless the answer arrives whole.
    cut.cut_after = 3;
    standin->script(cut);
    EXPECT_EQ(confirm_delete(2), DeleteRoute::Kind::Service);
    EXPECT_TRUE(still_here(2));
    EXPECT_EQ(
        recorder.toasts,
        (std::vector<std::string>{"No connection. Deleting for good needs the server; try again later."}));
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0], "kestrava: could not delete the item: Offline");
}

TEST_F(PurgeOnService, AnExpiredSessionIsRenewedOnceAndThePurgeReplayed) {
    trashed_item(3, true);
    standin->script(scripted("POST", purge_path(3), 401, R"({"error":"unauthorized"})"));
    EXPECT_EQ(confirm_delete(3), DeleteRoute::Kind::Service);
    EXPECT_EQ(count("POST", purge_path(3)), 2u);
    // One session is the one the purge started with, the other its renewal. A third would mean
    // that the renewal was repeated.
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 2u);
    EXPECT_FALSE(still_here(3));
    EXPECT_EQ(recorder.toasts, (std::vector<std::string>{"Deleted for good."}));
}

TEST_F(PurgeOnService, AnUnreadableServerRowKeepsTheItemEverywhere) {
    trashed_item(4, true);
    ASSERT_TRUE(vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        // The text names no share level, so reading the row back fails. Without a WHERE it changes
        // every server row, which here is the one of item 4.
        if (auto r = v.connection.exec("UPDATE server_items SET permission = 'owner-ish'"); !r)
            return vault::db::fail(r.error());
        return {};
    }));
    // Kept is the third route: the row may mean that the service has the item, so it is neither
    // deleted here as a local one nor purged there. The user gets no toast, just the log line.
    EXPECT_EQ(confirm_delete(4), DeleteRoute::Kind::Kept);
    EXPECT_TRUE(still_here(4));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(recorder.toasts.empty());
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_TRUE(recorder.lines[0].starts_with("kestrava: could not delete the item: ")) << recorder.lines[0];

    // The service task reads the row again and fails the same way, with nothing sent.
    const auto direct = purge_item_on_service(*state, vault, test_id(4));
    EXPECT_FALSE(direct);
    EXPECT_TRUE(still_here(4));
    EXPECT_EQ(count("POST", purge_path(4)), 0u);
}

TEST_F(PurgeOnService, AClosedVaultFailsTheTask) {
    trashed_item(5, true);
    // Taking the open vault out leaves the shared holder empty, as when the vault is locked
    // between the confirmation and the task. The task must then stop before it sends a request.
    auto taken = vault.take();
    const auto result = purge_item_on_service(*state, vault, test_id(5));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), account::CallError::of_code("vault_closed"));
    EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace kestrava::command::trash
