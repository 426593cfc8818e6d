// A real unlocked vault.sqlite for the history, restore and AutoFill tests: saving an item
// leaves no pending change behind, so a test sees only what the code under test queued.
#pragma once

#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

// Builds an unlocked vault database in a fresh folder before each test body and gives tests short
// helpers over it. Every helper goes through the one SharedVault, so code under test that is
// handed its address works on the same rows and sees the same lock state.
class OnRealVault : public testing::Test {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        shared.install(make_unlocked_vault(dir / "vault.sqlite", test_id16(0xa0)));
    }
    void save(const vault::Item& item) {
        ASSERT_TRUE(
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
        // This must follow the save, which queues the entry being removed here. A failed ASSERT
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(shared.with_unlocked([&](vault::db::OpenVault& v) {
            return vault::db::remove_pending(v, vault::db::PendingTarget::content(item.id));
        }));
    }
    vault::Item read(const vault::ItemId& id) {
        auto item =
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, id); });
        EXPECT_TRUE(item);
        return item.value_or(vault::Item{});
    }
    bool content_pending(const vault::ItemId& id) {
        auto r = shared.with_unlocked([&](vault::db::OpenVault& v) {
            return vault::db::has_pending(v, vault::db::PendingTarget::content(id));
        });
        // An error reads as false, the same as no entry.
        return r.value_or(false);
    }
    void trash(const vault::ItemId& id) {
        ASSERT_TRUE(shared.with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::mark_item_trashed(v, id, 1'700'000'500'000); }));
    }
    void lock() {
        shared.with_slot([](std::optional<vault::db::OpenVault>& v) { vault::db::drop_unlocked_state(*v); });
    }
    // Members are destroyed in reverse order, so the vault goes before the folder that holds its
    // database file.
    TempFolder dir;
    vault::db::SharedVault shared;
};

}  // namespace kestrava::testing_support
