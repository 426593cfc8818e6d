// A real unlocked vault.sqlite for the details tests, with helpers that write items, trash
// times, service rows and contacts the way a sync would leave them.
#pragma once

#include <gtest/gtest.h>

#include "command/details/details_state.hpp"
#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

// Builds the vault that the details tests read. SetUp installs an unlocked vault for kDetailsMe;
// save, trash, server_row and contact write to it through in_vault, and state_of reads the
// finished DetailsState back from the same vault. Rows refer to items by id, so a test passes one
// id, such as test_id(seed), to save, server_row and state_of alike. lock drops the unlocked state
// for tests that need a closed vault.
inline const vault::db::Id16 kDetailsMe = test_id16(0xa0);
inline const vault::db::Id16 kDetailsOther = test_id16(0xb0);
inline constexpr std::int64_t kDetailsNow = 1'760'000'000'000;

// An account item holding a code of the given form for the e-mail.
inline vault::Item spare_key_item(std::uint8_t seed, std::string email, std::string_view prefix) {
    vault::AccountCode code;
    code.email = vault::SecretString(email);
    vault::Key16 key;
    code.code = vault::format_secret_key(key, prefix);
    vault::Item item = vault::new_item(std::move(code), 1'700'000'000'000);
    // Replaces the id that new_item gave, so a test can reach the item again as test_id(seed).
    item.id = test_id(seed);
    return item;
}

class DetailsVault : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        shared.install(make_unlocked_vault(dir / "vault.sqlite", kDetailsMe));
    }
    void TearDown() override { i18n::set_current_locale(saved_locale); }

    // f is called for its effect and returns void, which gtest's ASSERT macros need because they
    // expand to a plain return; the outer lambda supplies the VaultResult. A failed ASSERT inside
    // f ends f alone, and the calling test carries on.
    template <typename F>
    void in_vault(F&& f) {
        auto r = shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            f(v);
            return {};
        });
        ASSERT_TRUE(r.has_value());
    }
    void save(const vault::Item& item) {
        in_vault([&](vault::db::OpenVault& v) {
            auto saved = vault::db::save_item(v, item);
            ASSERT_TRUE(saved.has_value()) << saved.error().message();
        });
    }
    void trash(const vault::ItemId& id, std::int64_t at) {
        in_vault([&](vault::db::OpenVault& v) {
            ASSERT_TRUE(vault::db::mark_item_trashed(v, id, at).has_value());
        });
    }
    // The defaults describe an item the user owns and manages. A test names just what differs, as
    // in {.owner = kDetailsOther, .level = vault::ShareLevel::Edit}.
    struct Row {
        vault::OwnerKind owner_kind = vault::OwnerKind::User;
        vault::db::Id16 owner = kDetailsMe;
        vault::ShareLevel level = vault::ShareLevel::Manage;
        std::uint32_t access_count = 1;
        bool owner_deleted = false;
    };
    void server_row(const vault::ItemId& id, const Row& r) {
        vault::db::ServerItemRow row;
        row.id = id;
        row.version = 1;
        row.owner = {r.owner_kind, r.owner};
        // The grantee is the user whoever the owner is, so a foreign owner turns the row into an
        // item shared with the user.
        row.grantee = {vault::GranteeKind::User, kDetailsMe};
        row.level = r.level;
        row.permission = r.level;
        row.access_count = r.access_count;
        row.owner_deleted = r.owner_deleted;
        row.updated_at = 1;
        row.granted_by = r.owner;
        row.wrapped_key.ciphertext.assign(48, 0x5a);
        row.ciphertext.assign(40, 0x6b);
        in_vault([&](vault::db::OpenVault& v) {
            auto stored = vault::db::store_server_item(v, row, true);
            ASSERT_TRUE(stored.has_value()) << stored.error().message();
        });
    }
    void contact(const vault::db::Id16& id, std::string email) {
        vault::db::Contact c;
        c.id = id;
        c.email = std::move(email);
        in_vault([&](vault::db::OpenVault& v) { ASSERT_TRUE(vault::db::store_contact(v, c).has_value()); });
    }
    vault::db::VaultResult<command::details::DetailsState> state_of(
        const vault::ItemId& id, const command::details::DetailsContext& context = {},
        const vault::ReuseIndex* reuse = nullptr, std::int64_t now = kDetailsNow) {
        // Failures are returned, not asserted, so a test can check the error as well as the state.
        return shared.with_unlocked([&](vault::db::OpenVault& v) {
            return command::details::details_state(v, id, std::nullopt, context,
                                                   {.now = now, .reuse = reuse});
        });
    }
    void lock() {
        // Clears the state inside the slot but keeps the slot itself filled. It relies on the
        // vault that SetUp installed, since an empty slot has no state to reset.
        shared.with_slot([](std::optional<vault::db::OpenVault>& slot) { slot->state.reset(); });
    }

    // Read while the fixture is constructed, thus before SetUp switches to English.
    std::string saved_locale = i18n::current_locale();
    TempFolder dir;
    // Declared after dir, so it is destroyed first, while dir still exists.
    vault::db::SharedVault shared;
};

}  // namespace kestrava::testing_support
