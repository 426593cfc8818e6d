#include "locked/read_ahead.hpp"

#include <malloc.h>

#include <iostream>
#include <mutex>
#include <optional>

#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "session/read_runner.hpp"
#include "session/session.hpp"

namespace kestrava::locked {

namespace {

std::mutex& make_ahead_mutex() {
    static std::mutex m;
    return m;
}
MakeAhead& make_ahead() {
    static MakeAhead make;
    return make;
}

}  // namespace

void set_make_ahead(MakeAhead make) {
    std::lock_guard lock(make_ahead_mutex());
    make_ahead() = std::move(make);
}

void read_vault_ahead(vault::db::OpenVault& vault, vault::db::RowsScanAhead scan) {
    std::optional<vault::db::VaultError> first;
    auto note = [&first](const auto& result) {
        if (!result && !first) first = result.error();
    };
    {
        // Every row, the trash too, listed once and kept for the window's first listing, which
        // takes it instead of listing again on the main thread.
        auto rows = vault::db::list_rows_ahead(vault, session::vault_read_runner(), std::move(scan));
        note(rows);
        // Here, while this thread has the vault to itself, rather than on the main thread once
        // it is installed: there the same pass held the window back at each unlock.
        if (rows) {
            const std::uint64_t before = vault.changes->count();
            if (auto converted = session::convert_listed_account_items(
                    vault, (*rows)->live, vault.account.email, vault::current_time_millis());
                !converted) {
                std::cerr << "kestrava: could not turn the account's own items into account items: "
                          << converted.error().message() << '\n';
            }
            // The items rewritten are listed anew; the rest come from the cache.
            if (vault.changes->count() != before) {
                rows = vault::db::list_rows_ahead(vault, session::vault_read_runner());
                note(rows);
            }
        }
        MakeAhead make;
        {
            std::lock_guard lock(make_ahead_mutex());
            make = make_ahead();
        }
        if (rows && make) vault::db::keep_with_rows_ahead(vault, make(vault, **rows));
    }
    note(vault::db::list_site_icons(vault));
    // The listings' buffers were freed on the read pool's threads, into heaps the window's
    // threads do not take from: given back now, before the window builds its snapshot.
    ::malloc_trim(0);
    if (first) std::cerr << "kestrava: could not read the vault ahead: " << first->message() << '\n';
}

}  // namespace kestrava::locked
