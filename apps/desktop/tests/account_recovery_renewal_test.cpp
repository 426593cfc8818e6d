// The recovery-code renewal's steps on this device, with the key-provider double, and the whole
// renewal against the stand-in: where the new code stands after each answer of the service, and
// a second device that finds the spare-key items through the renewal's sync pass.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/sync_pass.hpp"
#include "account_server_fixture.hpp"
#include "command_test_support.hpp"
#include "keepers/recovery_renewal.hpp"
#include "keepers/spare_key_field.hpp"
#include "keepers/starter_items.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::account {
namespace {

using testing::scripted;

// Bytes count up from `b` and wrap at 256, so code_of(7) is 7, 8, 9 and so on. Different start
// values give different codes, which lets a test tell from the code alone which step wrote it.
vault::RecoveryCode code_of(std::uint8_t b) {
    vault::RecoveryCode c;
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(b + i);
    return c;
}

// The sync engine's builder as far as these tests need it: an account-kind item per code,
// taking over the id of the listed item that holds a code of the same kind.
std::vector<vault::Item> spare_key_items(const std::vector<vault::Item>& listed, std::string_view email,
                                         const vault::AccountKey& key, const vault::RecoveryCode& recovery,
                                         bool) {
    // The account key's item comes first and the recovery code's second; tests below index the
    // result as [0] and [1] and depend on that order. The unnamed bool is ignored.
    std::vector<vault::Item> out;
    for (const auto& [prefix, text] :
         {std::pair{vault::kAccountKeyPrefix, vault::format_secret_key(key, "C1")},
          std::pair{vault::kRecoveryCodePrefix, vault::format_secret_key(recovery, "R1")}}) {
        vault::Item item =
            vault::new_item(vault::AccountCode{vault::SecretString(email), text}, 1'700'000'000'000);
        item.title =
            vault::SecretString(prefix == vault::kAccountKeyPrefix ? "Account key" : "Recovery code");
        // parse_key_code with the current prefix decides whether a listed item is of the same
        // kind, so an item holding the other kind is passed over. Without a match the item keeps
        // the id it got from new_item. If several match, the last one listed wins.
        for (const auto& l : listed) {
            const auto* field = keepers::spare_key_field(l, email);
            if (field && vault::parse_key_code(prefix, field->view())) item.id = l.id;
        }
        out.push_back(std::move(item));
    }
    return out;
}

class RenewalTest : public testing::ServiceFixture {
  protected:
    // The recovery code device.json holds, as this device opens it.
    std::optional<vault::RecoveryCode> device_code() {
        // Empty in two cases: the sealed field can't be opened, or its text doesn't parse as an
        // "R1" code. Tests that dereference the result rely on the field having been written
        // before.
        auto opened = open_device_secret(*state, DeviceSecret::SealedRecoveryCode);
        if (!opened) return std::nullopt;
        return vault::parse_key_code(
            "R1", std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
    }
    // Looks at the stored field without opening it, so it tells a removed code from one that is
    // there but doesn't open. Unreadable device secrets also give false.
    bool has_recovery_field() {
        auto stored = read_device_secrets(state->device_secrets);
        return stored && stored->sealedRecoveryCode.has_value();
    }
    // The "R1" codes of the vault's recovery-code items.
    std::vector<std::string> vault_codes() {
        std::vector<std::string> out;
        auto r = vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            auto items = vault::db::list_items(v, vault::db::ItemFilter::Live);
            if (!items) return std::unexpected(items.error());
            for (const auto& i : *items) {
                const auto* f = keepers::spare_key_field(i, acc.email);
                if (f && vault::parse_key_code("R1", f->view())) out.emplace_back(f->view());
            }
            return {};
        });
        // A vault that can't be read would otherwise look like one without recovery codes, so the
        // failure is recorded here.
        EXPECT_TRUE(r);
        return out;
    }
    std::shared_ptr<vault::db::SharedVault> shared_vault() {
        return std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault);
    }
};

TEST_F(RenewalTest, ADeviceWithoutARecoveryCodeGetsTheNewOneAndNoPrevious) {
    ASSERT_FALSE(has_recovery_field());
    // Preparing already writes the new code to the device, before any service request, and returns
    // the spare-key items without the test having saved them. With nothing listed in the vault,
    // both items come back.
    auto prepared = keepers::prepare_new_recovery_code(*state, vault, code_of(7), true, spare_key_items);
    ASSERT_TRUE(prepared) << prepared.error().diagnostic();
    EXPECT_FALSE(prepared->previous.has_value());
    EXPECT_EQ(prepared->items.size(), 2u);
    ASSERT_TRUE(device_code().has_value());
    EXPECT_EQ(*device_code(), code_of(7));
    EXPECT_EQ(prepared->account_key, acc.account_key);
}

TEST_F(RenewalTest, ThePreviousCodeIsKeptAndAListedFirstItemIsLeftOut) {
    // Puts code_of(1) on the device so that the next call has a previous code to report. The items
    // it returns are dropped, so the vault is still without them.
    ASSERT_TRUE(keepers::prepare_new_recovery_code(*state, vault, code_of(1), true, spare_key_items));
    // The account key's item is in the vault already.
    auto first = spare_key_items({}, acc.email, acc.account_key, code_of(1), true);
    // Only the account key's item is saved. On the second prepare the builder gives its item that
    // same id, and since the vault already holds it, the recovery code's item alone is returned.
    ASSERT_TRUE(keepers::save_spare_key_items(vault, {first[0]}));
    auto prepared = keepers::prepare_new_recovery_code(*state, vault, code_of(2), true, spare_key_items);
    ASSERT_TRUE(prepared) << prepared.error().diagnostic();
    ASSERT_TRUE(prepared->previous.has_value());
    EXPECT_EQ(*prepared->previous, code_of(1));
    ASSERT_EQ(prepared->items.size(), 1u);
    EXPECT_NE(prepared->items[0].id, first[0].id);
    EXPECT_EQ(*device_code(), code_of(2));
}

TEST_F(RenewalTest, MissingDeviceKeysAreDeviceKeys) {
    // With the sealed secrets gone there is nothing to read the keys from or to write a code into,
    // so both preparing and putting back must report DeviceKeys.
    remove_device_secrets(state->device_secrets);
    auto prepared = keepers::prepare_new_recovery_code(*state, vault, code_of(3), true, spare_key_items);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, CallError::DeviceKeys);
    auto back = keepers::put_recovery_code_back(state, acc.account_key, code_of(3));
    // put_recovery_code_back hands back a future, so its result is read only after waiting for it.
    back.waitForFinished();
    ASSERT_FALSE(back.result());
    EXPECT_EQ(back.result().error().kind, CallError::DeviceKeys);
}

TEST_F(RenewalTest, PuttingTheCodeBackWritesItOrNoCodeAtAll) {
    ASSERT_TRUE(keepers::prepare_new_recovery_code(*state, vault, code_of(4), true, spare_key_items));
    // The argument is optional just as `previous` is in the prepared result. A value replaces what
    // the device holds, here 4 by 9, while std::nullopt removes the field, which restores a device
    // that had no code before.
    auto with = keepers::put_recovery_code_back(state, acc.account_key, code_of(9));
    with.waitForFinished();
    ASSERT_TRUE(with.result());
    EXPECT_EQ(*device_code(), code_of(9));
    auto without = keepers::put_recovery_code_back(state, acc.account_key, std::nullopt);
    without.waitForFinished();
    ASSERT_TRUE(without.result());
    EXPECT_FALSE(has_recovery_field());
    // The account key and the device key are still there.
    EXPECT_EQ(*read_account_key(*state), acc.account_key);
    EXPECT_TRUE(open_device_secret(*state, DeviceSecret::SealedDeviceKey).has_value());
}

TEST_F(RenewalTest, AFailingSecondSaveKeepsTheFirst) {
    auto items = spare_key_items({}, acc.email, acc.account_key, code_of(5), true);
    // Spells the second item's id as an SQL blob literal, two hex digits a byte: 0x3f gives '3'
    // from the high four bits and 'f' from the low four.
    const std::string refused = "X'" + [&] {
        std::string hex;
        for (auto b : items[1].id.bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        return hex;
    }() + "'";
    ASSERT_TRUE(vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        // The trigger fires for the second item's id alone, so the first insert goes through.
        // Being TEMP, it exists just on this connection and leaves the schema in the database file
        // unchanged.
        auto made =
            v.connection.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON items WHEN NEW.id = " + refused +
                              " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        EXPECT_TRUE(made);
        return {};
    }));
    auto saved = keepers::save_spare_key_items(vault, items);
    ASSERT_FALSE(saved);
    auto listed = vault.with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(listed);
    // The first item survives the second one's failure, so the two saves must not share a
    // transaction that is rolled back as a whole.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, items[0].id);
}

TEST_F(RenewalTest, TheWholeRenewalLeavesTheCodeWhereTheServiceAnswerPutsIt) {
    struct Case {
        const char* name;
        std::optional<std::pair<int, std::string>> answer;  // none: the stand-in's own
        std::optional<CallError> error;
        // Which code the device must hold after the renewal. The renewal makes its own code, which
        // the test can't know ahead, so New is checked as "no longer code_of(0x40)".
        enum Where { New, Previous } device;
        bool item_saved;
    };
    // A 400 is a definite no, so the previous code returns to the device and the service's error
    // is passed on. After a 503 it is unknown whether the service took the new code: the device
    // keeps it, the error becomes `code_unconfirmed`, and no vault item is written.
    const Case cases[] = {
        {"accepted", std::nullopt, std::nullopt, Case::New, true},
        {"refused", std::pair{400, std::string(R"({"error":"invalid_request"})")},
         CallError::of_code("invalid_request"), Case::Previous, false},
        {"unavailable", std::pair{503, std::string(R"({"error":"unavailable"})")},
         CallError::of_code("code_unconfirmed"), Case::New, false},
    };
    auto confirmation = confirm_master_password(*state, vault::SecretString("correct horse 1"));
    ASSERT_TRUE(confirmation) << confirmation.error().diagnostic();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known code on this device.
        auto reset = keepers::put_recovery_code_back(state, acc.account_key, code_of(0x40));
        reset.waitForFinished();
        ASSERT_TRUE(reset.result());
        // The accepted case runs first and leaves its item in the vault, so the later cases don't
        // start from an empty list. They have to find the same codes after the renewal as before
        // it.
        const auto items_before = vault_codes();
        if (c.answer)
            standin->script(scripted("PUT", "v1/account/recovery-code", c.answer->first, c.answer->second));
        standin->reset_requests();
        auto renewed = keepers::run_recovery_code_renewal(state, vault, acc.identity_epoch, *confirmation,
                                                          true, spare_key_items);
        // Exactly one request in each case, so a 503 is not followed by a second attempt.
        EXPECT_EQ(count("PUT", "v1/account/recovery-code"), 1u);
        if (c.error) {
            ASSERT_FALSE(renewed);
            EXPECT_EQ(renewed.error(), *c.error);
        } else {
            EXPECT_TRUE(renewed) << renewed.error().diagnostic();
        }
        ASSERT_TRUE(device_code().has_value());
        if (c.device == Case::Previous) {
            EXPECT_EQ(*device_code(), code_of(0x40));
        } else {
            EXPECT_NE(*device_code(), code_of(0x40));
        }
        const auto items_after = vault_codes();
        if (c.item_saved) {
            ASSERT_EQ(items_after.size(), 1u);
            // Both sides are optionals, and two empty ones would compare equal. The assertion on
            // device_code() above rules that out.
            EXPECT_EQ(vault::parse_key_code("R1", items_after[0]), device_code());
        } else {
            EXPECT_EQ(items_after, items_before);
        }
    }
}

TEST_F(RenewalTest, ALapsedSessionBetweenItsRequestsRerunsItWithANewSecret) {
    auto confirmation = confirm_master_password(*state, vault::SecretString("correct horse 1"));
    ASSERT_TRUE(confirmation) << confirmation.error().diagnostic();
    standin->script(scripted("PUT", "v1/account/recovery-code", 401, R"({"error":"unauthorized"})"));
    auto renewed = keepers::run_recovery_code_renewal(state, vault, acc.identity_epoch, *confirmation, true,
                                                      spare_key_items);
    ASSERT_TRUE(renewed) << renewed.error().diagnostic();
    std::vector<std::string> keys;
    for (const auto& r : standin->requests())
        if (r.method == "PUT" && r.target.ends_with("v1/account/recovery-code"))
            keys.push_back(nlohmann::json::parse(r.body)["publicKey"].get<std::string>());
    ASSERT_EQ(keys.size(), 2u);
    // Different public keys show that the rerun made a new secret and did not send the first body
    // again.
    EXPECT_NE(keys[0], keys[1]);
    const auto codes = vault_codes();
    // One item, holding the code the device holds: the abandoned first attempt must leave no item
    // of its own, and the device must end with the second secret.
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(vault::parse_key_code("R1", codes[0]), device_code());
}

TEST_F(RenewalTest, OnASecondDeviceTheRenewalTakesOverTheSpareKeyItemsItSyncsDown) {
    // Uses keepers::find_spare_key_codes in place of this file's simple builder, so this test
    // covers how the real function recognizes listed items.
    const keepers::SpareKeyCodes starter = [](const std::vector<vault::Item>& listed, std::string_view email,
                                              const vault::AccountKey& key,
                                              const vault::RecoveryCode& recovery, bool english) {
        return keepers::find_spare_key_codes(listed, email, key, recovery, english);
    };
    // The first device holds both items and has uploaded them.
    const auto first = keepers::find_spare_key_codes({}, acc.email, acc.account_key, code_of(0x21), true);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(keepers::save_spare_key_items(vault, first));
    // The second device can only receive what the service has. At least two pushed and none
    // pending make sure both items are uploaded before the switch.
    auto pushed = run_sync_pass(*state, vault);
    ASSERT_TRUE(pushed) << pushed.error().diagnostic();
    ASSERT_GE(pushed->pushed, 2u);
    ASSERT_EQ(pushed->pending, 0u);

    // A second device of the account, on an empty data folder.
    auto second = standin->sign_in_device(acc, "second");
    ASSERT_TRUE(second) << second.error();
    // From here on `acc` describes the second device, while its email, account key and identity
    // epoch stay those of the same account.
    acc.device = std::move(*second);
    auto closed = vault.take();
    testing_support::TempFolder second_folder;
    make_state({}, second_folder.path());
    write_local_account();
    auto live = [&] {
        return vault.with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    };
    // Proves the new vault starts empty, so whatever items turn up later must have come through
    // the renewal itself.
    ASSERT_TRUE(live() && live()->empty());

    auto confirmation = confirm_master_password(*state, vault::SecretString("correct horse 1"));
    ASSERT_TRUE(confirmation) << confirmation.error().diagnostic();
    // Emptied after the password confirmation, so the counts below cover the renewal alone.
    standin->reset_requests();
    auto renewed =
        keepers::run_recovery_code_renewal(state, vault, acc.identity_epoch, *confirmation, true, starter);
    ASSERT_TRUE(renewed) << renewed.error().diagnostic();
    EXPECT_GE(count("GET", "v1/sync"), 1u);
    EXPECT_EQ(count("PUT", "v1/account/recovery-code"), 1u);

    // No second pair: the account key's item stays as it came, the recovery code's item keeps its
    // id and holds the new code.
    auto items = live();
    ASSERT_TRUE(items);
    // Had the renewal built its items before syncing, it would have found nothing listed and added
    // a pair with new ids, giving four items in place of two.
    ASSERT_EQ(items->size(), 2u);
    for (const auto& item : *items) {
        const auto* field = keepers::spare_key_field(item, acc.email);
        ASSERT_NE(field, nullptr) << item.title.view();
        // The "C1" parse tells the items apart: what doesn't parse as an account key has to be the
        // recovery code's item.
        if (auto key = vault::parse_key_code("C1", field->view())) {
            EXPECT_EQ(item.id, first[0].id);
            EXPECT_TRUE(*key == acc.account_key);
        } else {
            EXPECT_EQ(item.id, first[1].id);
            EXPECT_EQ(vault::parse_key_code("R1", field->view()), device_code());
            // Together with the line above, this shows the synced item was rewritten: it matches
            // the device's code, and that code is no longer the 0x21 one the first device
            // uploaded.
            EXPECT_NE(device_code(), code_of(0x21));
        }
    }
}

}  // namespace
}  // namespace kestrava::account
