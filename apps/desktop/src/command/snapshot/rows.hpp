// The rows one listing of the vault gives the snapshot, each with its access fields, and the
// chunks the lent threads build them in. Shared by the snapshot's steps; filled under the open
// vault's lock on the thread that reads, read afterwards by whichever thread builds.
//
// The snapshot's steps live in kestrava::command::snapshot; the calls the window, the details
// pane and the tests make stay in kestrava::command, behind command/vault_snapshot.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "command/vault_entry.hpp"
#include "command/vault_snapshot.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::command::snapshot {

namespace db = vault::db;
using vault::Item;
using vault::ItemId;

// The access fields of one item as the first section read them.
struct Access {
    std::optional<std::int64_t> trashed_at;
    std::optional<std::string> first_host;  // a login's first_site_host
    bool mine = true;
    bool in_space = false;
    SpaceId space_id{};
    bool received = false;
    bool shared = false;
    bool owner_deleted = false;
    bool can_manage = true;
    bool can_edit = true;
    std::optional<db::Id16> owner_person;  // the other person who owns the item

    Access() = default;
    Access(const Access&) = default;
    Access(Access&&) noexcept = default;
    Access& operator=(const Access&) = default;
    Access& operator=(Access&&) noexcept = default;
    ~Access() {
        if (first_host) vault::wipe_text(*first_host);
    }
};

// The access fields a server row gives its item; none (`row` null): the item is the account's own.
void apply_access(Access& w, const db::ServerItemRow* row, const db::Id16& account);

struct ListedAhead;  // first_screen.hpp

// The working rows: the live items, then the trashed ones, each with its access fields. The
// items are the read cache's own entries, lent rather than copied.
struct FirstSection {
    std::vector<std::shared_ptr<const db::ItemCacheEntry>> rows;
    std::vector<Access> access;
    std::map<std::string, vault::SiteIcon> icons;
    std::vector<SpaceLabel> spaces;  // in the reader's order
    std::optional<std::string> spaces_error;
    // False while the logins' hosts, and so whether `icons` is wanted, are still to be found.
    bool hosts_found = true;
    bool icons_read = false;
    // The subtitles of the spare keys kept for other people, by item.
    std::unordered_map<ItemId, std::string, ItemIdHash> kept_keys;
    // What the unlock's thread made of these rows ahead, when they are its listing and nothing
    // was written since; its access fields are already in `access`.
    std::shared_ptr<ListedAhead> ahead;
};

// The access fields of the listed rows, in FirstSection's order (the live rows, then the
// trashed ones), from the server rows; spread over the runner's lent threads.
db::VaultResult<std::vector<Access>> read_access(db::OpenVault& vault, const db::SharedRows& listed,
                                                 const vault::ParallelRunner& runner);

inline std::size_t row_count(const FirstSection& f) {
    return f.rows.size();
}
inline const Item& row_item(const FirstSection& f, std::size_t i) {
    return f.rows[i]->item;
}
inline const vault::Login* login_of(const Item& item) {
    return std::get_if<vault::Login>(&item.content);
}

// Rows per task handed to lent threads.
inline constexpr std::size_t kEntriesPerTask = 256;

// Calls `one` for each of `count` positions, in tasks of kEntriesPerTask on the runner's lent
// threads (on this thread without a runner).
void in_chunks(const vault::ParallelRunner& runner, std::size_t count,
               const std::function<void(std::size_t)>& one);

// Notes a login's first site host in `access`, and whether it wants the icon table: its own
// icon is missing, for another site or of no format the list draws.
bool note_first_host(const Item& item, Access& access);

// Whether a login's first site wants the icon table, as note_first_host tells.
// Also notes each login's first site host, which the icons use again; the hosts are read on
// the lent threads. Only the rows at `among` when given.
bool needs_icon_table(FirstSection& f, const vault::ParallelRunner& runner,
                      std::span<const std::uint32_t> among = {});

// "kestrava: could not <action>: <message>" on standard error.
void write_error(std::string_view action, std::string_view message);

}  // namespace kestrava::command::snapshot
