// The rows' access fields and the lent threads' chunks.
#include "command/snapshot/rows.hpp"

#include <algorithm>
#include <cstdio>

#include "command/icon_images.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/login_edits.hpp"

namespace kestrava::command::snapshot {

// Works out what the account may do with each listed item, notes the logins' site hosts and splits
// such per-row work into tasks. read_access makes one Access per row, live rows first, and
// needs_icon_table later fills in the hosts of those same entries. Both go through in_chunks,
// where each call writes only to its own position, so the tasks need no lock.
void apply_access(Access& w, const db::ServerItemRow* row, const db::Id16& account) {
    if (!row) return;
    w.mine = false;
    if (row->owner.kind == vault::OwnerKind::Space) {
        w.in_space = true;
        w.space_id = row->owner.id;
    } else {
        w.mine = row->owner.id == account;
        // An item of another person that is granted to anything but this user is neither `mine`
        // nor `received`.
        w.received = !w.mine && row->grantee.kind == vault::GranteeKind::User && row->grantee.id == account;
        if (!w.mine) w.owner_person = row->owner.id;
        w.shared = row->access_count > 1;
    }
    w.owner_deleted = row->owner_deleted;
    // Manage gives both rights and View neither; once the owner has deleted the item, both are off
    // whatever the level.
    w.can_manage = !row->owner_deleted && row->level == vault::ShareLevel::Manage;
    w.can_edit = !row->owner_deleted && row->level != vault::ShareLevel::View;
}

db::VaultResult<std::vector<Access>> read_access(db::OpenVault& vault, const db::SharedRows& listed,
                                                 const vault::ParallelRunner& runner) {
    const std::size_t live_count = listed.live.size();
    std::vector<Access> access(live_count + listed.trashed.size());
    // Server rows only give the listed items their access: a pull that has not applied any
    // item yet has nothing to read here.
    if (access.empty()) return access;
    auto server = db::list_server_items(vault);
    if (!server) return std::unexpected(server.error());
    std::unordered_map<ItemId, std::size_t, ItemIdHash> by_id;
    for (std::size_t i = 0; i < server->size(); ++i) by_id[(*server)[i].id] = i;
    // The tasks only look up `by_id`, which is complete by now; operator[] could insert and must
    // not be used in them.
    in_chunks(runner, access.size(), [&](std::size_t i) {
        Access& a = access[i];
        // Trashed positions follow the live ones: with 3 live rows, position 4 reads
        // trashed_at[1].
        if (i >= live_count) a.trashed_at = listed.trashed_at[i - live_count];
        const Item& item = i < live_count ? listed.live[i]->item : listed.trashed[i - live_count]->item;
        const auto it = by_id.find(item.id);
        apply_access(a, it == by_id.end() ? nullptr : &(*server)[it->second], vault.account.id);
    });
    return access;
}

void in_chunks(const vault::ParallelRunner& runner, std::size_t count,
               const std::function<void(std::size_t)>& one) {
    // Rounds up: 600 positions make 3 tasks, the last covering 512 to 599, and 0 positions make
    // none.
    const std::size_t tasks = (count + kEntriesPerTask - 1) / kEntriesPerTask;
    const auto chunk = [&](std::size_t task) {
        const std::size_t end = std::min(count, (task + 1) * kEntriesPerTask);
        for (std::size_t i = task * kEntriesPerTask; i < end; ++i) one(i);
    };
    if (runner) {
        // `chunk` refers to locals of this call, so the runner must finish every task before it
        // returns.
        runner(tasks, chunk);
    } else {
        for (std::size_t t = 0; t < tasks; ++t) chunk(t);
    }
}

bool note_first_host(const Item& item, Access& access) {
    const auto* login = login_of(item);
    if (!login) return false;
    auto& host = access.first_host;
    // Stored before the answer is known, so the host stays noted even when the result is false.
    host = vault::first_site_host(std::span<const vault::SecretString>(login->urls));
    if (!host) return false;
    const auto& own = item.site_icon;
    return !own || own->site != *host || !icon_format(own->media_type);
}

bool needs_icon_table(FirstSection& f, const vault::ParallelRunner& runner,
                      std::span<const std::uint32_t> among) {
    // An empty `among` means every row, not none.
    const bool all = among.empty();
    // Chars rather than vector<bool>, whose neighbouring elements share a byte and cannot be
    // written from two threads. Positions in `among` must not repeat, or two tasks could write one
    // Access.
    std::vector<char> needs(all ? row_count(f) : among.size(), 0);
    in_chunks(runner, needs.size(), [&](std::size_t k) {
        const std::size_t i = all ? k : among[k];
        needs[k] = note_first_host(row_item(f, i), f.access[i]) ? 1 : 0;
    });
    return std::ranges::find(needs, 1) != needs.end();
}

void write_error(std::string_view action, std::string_view message) {
    std::fprintf(stderr, "kestrava: could not %.*s: %.*s\n", int(action.size()), action.data(),
                 int(message.size()), message.data());
}

}  // namespace kestrava::command::snapshot
