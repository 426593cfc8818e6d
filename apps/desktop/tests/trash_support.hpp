// A real unlocked vault.sqlite behind the trash operations' services, with the toasts, log
// lines, sync requests and change notices they give recorded, and a one-section list of entries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/trash/trash.hpp"
#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

// A fixed clock in milliseconds, so that tests can check written times exactly, also with small
// offsets such as kTrashNow + 51.
inline constexpr std::int64_t kTrashNow = 1'760'000'000'000;

// The callbacks made by services() hold a pointer to this object, so it must stay where it is and
// outlive them.
struct TrashRecorder {
    std::vector<std::string> toasts;
    std::vector<std::string> lines;
    int syncs = 0;
    int notices = 0;
    std::int64_t now = kTrashNow;

    // The random source is left unset, and a test that needs a known copy id sets its own. A test
    // may also null the vault afterwards to act as locked.
    command::trash::TrashServices services(vault::db::SharedVault* vault) {
        command::trash::TrashServices s;
        s.vault = vault;
        // The field is read at each call, so a test can change recorder.now after the services
        // were made.
        s.now_ms = [this] { return now; };
        s.notify_vault_changed = [this] { ++notices; };
        s.request_sync = [this] { ++syncs; };
        s.show_toast = [this](std::string t) { toasts.push_back(std::move(t)); };
        // The view is copied into a string, as its text need not live past the call.
        s.log = [this](std::string_view l) { lines.emplace_back(l); };
        return s;
    }
};

class TrashVault : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        shared.install(make_unlocked_vault(dir / "vault.sqlite", test_id16(0xa0)));
        services = recorder.services(&shared);
    }

    // The ASSERT ends this helper alone; a test whose save failed runs on with the failure noted.
    void save(const vault::Item& item) {
        ASSERT_TRUE(
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    }
    // Trashes directly in the vault, without a confirmation, toast or sync request. The time 5 is
    // what tests later look for to see that an item was left untouched.
    void trash_now(const vault::ItemId& id) {
        ASSERT_TRUE(shared.with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::mark_item_trashed(v, id, 5); }));
    }
    // A failed read marks the test as failed and gives a blank item, so the checks that follow can
    // still run.
    vault::Item read(const vault::ItemId& id) {
        auto item =
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, id); });
        EXPECT_TRUE(item.has_value());
        return item ? std::move(*item) : vault::Item{};
    }
    // Two levels are folded into one: an empty result means "not in the trash", while a failed
    // read also gives empty but fails the test.
    std::optional<std::int64_t> trashed_at(const vault::ItemId& id) {
        auto t =
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_trashed_at(v, id); });
        EXPECT_TRUE(t.has_value());
        return t ? *t : std::nullopt;
    }
    bool exists(const vault::ItemId& id) {
        auto item =
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, id); });
        return item.has_value();
    }
    // The pending rows as "kind target" words, the record rows by name.
    std::vector<std::string> pending() {
        // A restored item reads as "restore " followed by its id in hex, in the order list_pending
        // gives.
        auto rows = shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::list_pending(v); });
        EXPECT_TRUE(rows.has_value());
        std::vector<std::string> out;
        if (!rows) return out;
        for (const auto& r : *rows)
            out.push_back(std::string(vault::db::pending_kind_text(r.target.kind)) + " " +
                          vault::db::pending_target_text(r.target));
        return out;
    }
    bool has_pending(const vault::db::PendingTarget& target) {
        auto has =
            shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::has_pending(v, target); });
        // A failed lookup counts as not pending, so a check that expects false cannot tell the two
        // apart.
        return has && *has;
    }
    // Run after the setup writes, so that a later look at the queue sees just what the tested call
    // put there.
    void clear_pending() {
        auto rows = shared.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::list_pending(v); });
        ASSERT_TRUE(rows);
        for (const auto& r : *rows)
            ASSERT_TRUE(shared.with_unlocked(
                [&](vault::db::OpenVault& v) { return vault::db::remove_pending(v, r.target); }));
    }

    // The entries as one section of item rows, in order.
    void list(std::vector<command::VaultEntry> entries, std::uint8_t category = command::kCategoryAll) {
        state.list.entries = std::move(entries);
        state.list.category = category;
        state.list.results.sections.clear();
        command::ResultSection section{.header = "Results", .rows = {}};
        // Row i shows entry i, so tests can use one number for both. The selection, the
        // confirmations, the popup and the search text are left as they were.
        for (std::size_t i = 0; i < state.list.entries.size(); ++i)
            section.rows.push_back(command::ResultRow::item(i));
        state.list.results.sections.push_back(std::move(section));
        state.list.cursor = 0;
        state.locked = false;
    }

    // Declared first and so destroyed last, after the shared vault has let go of the file inside
    // the folder.
    TempFolder dir;
    vault::db::SharedVault shared;
    TrashRecorder recorder;
    command::trash::TrashServices services;
    command::WindowState state;
};

// A trashed entry as the snapshot gives it.
inline command::VaultEntry trashed_entry(const vault::Item& item, bool manage = true,
                                         bool owner_deleted = false) {
    // The time matches the one trash_now writes, so the entry and the vault agree. Editing follows
    // managing: with manage false both rights are gone.
    auto e = own_entry(item);
    e.trashed = true;
    e.trashed_at = 5;
    e.can_manage = manage;
    e.can_edit = manage;
    e.owner_deleted = owner_deleted;
    return e;
}

}  // namespace kestrava::testing_support
