#include "locked/read_ahead.hpp"

#include <malloc.h>

#include <iostream>
#include <optional>

#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "session/read_runner.hpp"
#include "session/session.hpp"

namespace kestrava::locked {

void read_vault_ahead(vault::db::OpenVault& vault) {
    std::optional<vault::db::VaultError> first;
    auto note = [&first](const auto& result) {
        if (!result && !first) first = result.error();
    };
    note(vault::db::list_trashed_items(vault));
    {
        auto live =
            vault::db::list_shared_items(vault, vault::db::ItemFilter::Live, session::vault_read_runner());
        note(live);
        // Here, while this thread has the vault to itself, rather than on the main thread once
        // it is installed: there the same pass held the window back at each unlock.
        if (live) {
            if (auto converted = session::convert_listed_account_items(vault, *live, vault.account.email,
                                                                       vault::current_time_millis());
                !converted) {
                std::cerr << "kestrava: could not turn the account's own items into account items: "
                          << converted.error().message() << '\n';
            }
        }
    }
    note(vault::db::list_site_icons(vault));
    // The listings' buffers were freed on the read pool's threads, into heaps the window's
    // threads do not take from: given back now, before the window builds its snapshot.
    ::malloc_trim(0);
    if (first) std::cerr << "kestrava: could not read the vault ahead: " << first->message() << '\n';
}

}  // namespace kestrava::locked
