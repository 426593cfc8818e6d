// A recovery finished on a computer with an empty data folder, against the stand-in as a real
// process: the first sync pass after it brings the account's items down, and the new spare-key
// codes take the places of the old ones instead of adding a second pair.
#include <gtest/gtest.h>

#include <map>

#include "account/sync_pass.hpp"
#include "command_test_support.hpp"
#include "join/complete_recovery.hpp"
#include "join/start_recovery.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::account {
namespace {

using testing::Computer;
using testing::JoinServiceTest;

// The live items of an open vault by title, with the code of each spare-key item.
struct TitledItem {
    vault::ItemId id;
    std::string code;
};
std::multimap<std::string, TitledItem> live_by_title(vault::db::OpenVault& vault) {
    std::multimap<std::string, TitledItem> out;
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::Live);
    EXPECT_TRUE(items);
    for (const auto& item : items.value_or(std::vector<vault::Item>{})) {
        const auto* code = std::get_if<vault::AccountCode>(&item.content);
        out.emplace(std::string(item.title.view()), TitledItem{item.id, code ? std::string(code->code.view()) : ""});
    }
    return out;
}

// The one item whose code is of `prefix`, or none.
std::optional<TitledItem> code_item_of(const std::multimap<std::string, TitledItem>& items, std::string_view prefix) {
    std::optional<TitledItem> out;
    for (const auto& [title, item] : items)
        if (vault::parse_key_code(prefix, item.code)) {
            EXPECT_FALSE(out.has_value()) << "a second " << prefix << " item: " << title;
            out = item;
        }
    return out;
}

TEST_F(JoinServiceTest, ARecoveryOnAnEmptyFolderShowsTheAccountsItems) {
    const std::string email = "ana@example.com";
    Computer& a = computer();
    auto made = sign_up(a, email, "tundra violet harbour 41");
    ASSERT_TRUE(made) << made.error().diagnostic();
    ASSERT_TRUE(vault::db::save_item(*made, testing_support::login_item(0x51, "Mail", "ana", {"https://mail.example"})));
    ASSERT_TRUE(vault::db::save_item(*made, testing_support::note_item(0x61, "Door codes")));
    const auto before = live_by_title(*made);
    const auto old_c1 = code_item_of(before, "C1");
    const auto old_r1 = code_item_of(before, "R1");
    ASSERT_TRUE(old_c1 && old_r1);
    const auto recovery = vault::parse_key_code("R1", old_r1->code);
    ASSERT_TRUE(recovery);
    a.vault.install(std::move(*made));
    auto uploaded = run_sync_pass(*a.state, a.vault);
    ASSERT_TRUE(uploaded) << uploaded.error().diagnostic();
    ASSERT_EQ(uploaded->pending, 0u);

    standin->set_recovery_delay(0);
    Computer& e = computer();
    ASSERT_TRUE(send_recovery_code_email(*e.state->service.client, email, true));
    const auto mailed = standin->mail_code(email, "recovery");
    ASSERT_TRUE(mailed);
    ASSERT_TRUE(start_recovery(*e.state, RecoveryStart{email, *mailed, &*recovery, std::nullopt}));
    // The pass the recovery form hands over.
    const FirstSyncPass first_sync = [](vault::db::SharedVault& vault, AccountState& state) -> CallResult<void> {
        auto report = run_sync_pass(state, vault);
        if (!report) return std::unexpected(std::move(report.error()));
        return {};
    };
    standin->reset_requests();
    auto recovered = finish_recovery(*e.state, vault::SecretString("amber falcon meadow 93"), *recovery, true, first_sync);
    ASSERT_TRUE(recovered) << recovered.error().diagnostic();
    EXPECT_GE(count("GET", "v1/sync?cursor=0"), 1u);

    const auto after = live_by_title(*recovered);
    EXPECT_EQ(after.count("Mail"), 1u);
    EXPECT_EQ(after.count("Door codes"), 1u);
    EXPECT_EQ(after.size(), before.size());
    // The new codes live in the items the account already had.
    const auto new_c1 = code_item_of(after, "C1");
    const auto new_r1 = code_item_of(after, "R1");
    ASSERT_TRUE(new_c1 && new_r1);
    EXPECT_EQ(new_c1->id, old_c1->id);
    EXPECT_EQ(new_r1->id, old_r1->id);
    EXPECT_NE(new_c1->code, old_c1->code);
    EXPECT_NE(new_r1->code, old_r1->code);
    EXPECT_TRUE(vault::parse_key_code("C1", new_c1->code) == read_account_key(*e.state));
}

}  // namespace
}  // namespace kestrava::account
