// The sync pass and its report's debug text.
#include "kestrava/sync/engine/sync_pass.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestrava/sync/backup/invitations.hpp"
#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/engine/refused_items.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/pending.hpp"

namespace kestrava::sync {

namespace {

using vault::db::OpenVault;
using vault::db::SharedVault;

// One mutex per shared vault, beside its own lock: a pass holds it from start to end, while the
// vault's lock is taken only for each block of database work.
std::shared_ptr<std::mutex> pass_mutex(const SharedVault& vault) {
    static std::mutex guard;
    static std::map<const SharedVault*, std::weak_ptr<std::mutex>> mutexes;
    std::lock_guard lock(guard);
    auto& slot = mutexes[&vault];
    if (auto held = slot.lock()) return held;
    auto made = std::make_shared<std::mutex>();
    slot = made;
    std::erase_if(mutexes, [](const auto& entry) { return entry.second.expired(); });
    return made;
}

// How often a pull applies the pages it stored since the last apply.
constexpr std::chrono::milliseconds kApplyEvery{100};

template <typename F>
auto in_slot(SharedVault& vault, F&& f) -> std::invoke_result_t<F, OpenVault&> {
    return vault.with_slot([&](std::optional<OpenVault>& slot) -> std::invoke_result_t<F, OpenVault&> {
        if (!slot) return std::unexpected(SyncError::closed());
        return f(*slot);
    });
}

// The items still refused, and, after a pass that met rows it could not open (`unopened`), the
// service rows left unapplied that no local change holds back.
SyncResult<std::vector<HeldBack>> untaken_items(OpenVault& v, bool unopened) {
    auto out = refused_items(v);
    if (!out) return std::unexpected(std::move(out.error()));
    if (!unopened || !v.is_unlocked()) return out;
    auto stmt = v.connection.prepare(
        "SELECT id FROM server_items WHERE applied = 0 AND lower(hex(id)) NOT IN "
        "(SELECT target FROM pending WHERE kind = 'content') ORDER BY id");
    if (!stmt) return std::unexpected(SyncError::vault(vault::db::db_error(stmt.error())));
    for (;;) {
        auto step = stmt->step();
        if (!step) return std::unexpected(SyncError::vault(vault::db::db_error(step.error())));
        if (!*step) return out;
        const auto blob = stmt->column_blob(0);
        IdBytes id{};
        if (blob.size() != id.size()) continue;
        std::copy(blob.begin(), blob.end(), id.begin());
        out->push_back(HeldBack{uuid_text(id), "the item does not open with this device's keys"});
    }
}

bool locked_meanwhile(const SyncError& e) {
    return e.kind() == SyncError::Vault && e.vault_error() &&
           e.vault_error()->kind() == VaultError::Kind::Locked;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

SyncResult<std::optional<BackupJson>> check_backup_state(SharedVault& vault,
                                                         const std::optional<BackupJson>& pulled) {
    if (!pulled) return std::optional<BackupJson>{};
    return in_slot(vault, [&](OpenVault& v) -> SyncResult<std::optional<BackupJson>> {
        auto rows = vault::db::list_backup_invitations(v);
        if (!rows) return std::unexpected(SyncError::vault(std::move(rows.error())));
        BackupJson kept;
        for (const auto& invitation : pulled->invitations)
            if (verify_invited_person(*rows, v.account.id, v.account.signing_public_key, invitation))
                kept.invitations.push_back(invitation);
        for (const auto& keeping : pulled->keeping)
            if (verify_key_bundle(keeping.from)) kept.keeping.push_back(keeping);
        return kept;
    });
}

SyncResult<SyncReport> run_sync_pass(SharedVault& vault, const PushContext& service) {
    const auto mutex = pass_mutex(vault);
    std::lock_guard one_pass(*mutex);

    SyncReport report;
    // A row that fails on its own does not stop this device from receiving everything else: it
    // waits while the pull runs, which may bring what it lacked, and is tried once more after it.
    std::vector<SetAsideRow> aside;
    if (auto pushed = push_pending_changes(vault, service, report, aside); !pushed)
        return std::unexpected(std::move(pushed.error()));
    // A locked vault cannot check the pulled entries' signers: the pull waits for the next pass
    // (the stored cursor only moves once a page is stored), and nothing is applied meanwhile.
    if (vault.holds_unlocked()) {
        // The pages' items are applied as they come, inside the hold that stores them and in its
        // commit, so a long first pull shows its items from the first page on: the first page at
        // once, then what the pages since brought once kApplyEvery has passed (an apply costs a
        // read of the keys, and the window follows changes no more often than that). A pull cut
        // short leaves the rows it did not apply staged, and the apply after it (this pass's or
        // the next one's) takes them.
        bool arrived = false;
        std::vector<IdBytes> staged;
        // The pages' items opened as they were checked, off the lock, until their apply.
        OpenedItems opened;
        std::optional<std::chrono::steady_clock::time_point> last_apply;
        const auto apply_page = [&](OpenVault& v, const SyncJson& page) -> SyncResult<void> {
            for (const auto& item : page.items) staged.push_back(item.id);
            const auto now = std::chrono::steady_clock::now();
            if (staged.empty() || (last_apply && page.more && now < *last_apply + kApplyEvery)) return {};
            auto applied = apply_pulled_items(v, staged, report, service.runner, &opened);
            if (!applied) return std::unexpected(std::move(applied.error()));
            if (*applied) arrived = true;
            staged.clear();
            last_apply = std::chrono::steady_clock::now();
            return {};
        };
        const PullContext pull{.client = service.client,
                               .token = service.token,
                               .runner = service.runner,
                               .clock = service.clock,
                               .in_hold = apply_page,
                               .opened = &opened};
        // Items refused by earlier passes first: what this pull refuses waits for the next. More
        // of them due than one pass asks for: the full listing says which ones still exist. A
        // listing this pass runs asks for what the pass's bound has left.
        auto refetched = refetch_refused_items(vault, pull, report);
        if (!refetched && !(locked_meanwhile(refetched.error()) && !vault.holds_unlocked()))
            return std::unexpected(std::move(refetched.error()));
        const RefusedTries tries = refetched.value_or(RefusedTries{});
        auto pulled = pull_changes(vault, pull, report, tries.list,
                                   kMostRefetchesPerPass - std::min(tries.asked, kMostRefetchesPerPass));
        if (!pulled && !(locked_meanwhile(pulled.error()) && !vault.holds_unlocked()))
            return std::unexpected(std::move(pulled.error()));
        if (pulled) {
            if (auto applied = in_slot(
                    vault,
                    [&](OpenVault& v) { return apply_server_rows(v, report, service.runner, arrived); });
                !applied)
                return std::unexpected(std::move(applied.error()));
            auto backup = check_backup_state(vault, *pulled);
            if (!backup) return std::unexpected(std::move(backup.error()));
            report.backup = std::move(*backup);
        }
    }
    if (auto retried = push_set_aside(vault, service, report, aside); !retried)
        return std::unexpected(std::move(retried.error()));
    auto pending = in_slot(vault, [](OpenVault& v) -> SyncResult<std::uint64_t> {
        auto n = vault::db::count_pending(v);
        if (!n) return std::unexpected(SyncError::vault(std::move(n.error())));
        return *n;
    });
    if (!pending) return std::unexpected(std::move(pending.error()));
    report.pending = *pending;
    auto untaken = in_slot(vault, [&](OpenVault& v) { return untaken_items(v, report.failed != 0); });
    if (!untaken) return std::unexpected(std::move(untaken.error()));
    report.untaken = std::move(*untaken);
    auto retry =
        in_slot(vault, [&](OpenVault& v) { return next_refused_try(v, pass_now_ms(service.clock)); });
    if (!retry) return std::unexpected(std::move(retry.error()));
    report.refused_retry_ms = *retry;
    report.locked = !vault.holds_unlocked();
#if defined(__GLIBC__)
    // A pass that refused a flood of entries read and checked them on threads whose heaps keep
    // the freed pages, each flood in other heaps: the free blocks inside every heap go back to the
    // system here, or the lie's pages would stay resident long after it. The free tops of the
    // threads' heaps go by the thresholds the program sets at start.
    if (report.failed >= kMostUnheldRefusals) ::malloc_trim(0);
#endif
    return report;
}

SyncPass sync_pass_over(SharedVault& vault, std::uint64_t account_key_epoch, vault::ParallelRunner runner) {
    return [&vault, account_key_epoch, runner = std::move(runner)](const ServiceClient& client,
                                                                   std::string_view token) {
        return run_sync_pass(vault, PushContext{client, token, account_key_epoch, runner});
    };
}

std::string debug_text(const SyncReport& r) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string out =
        "SyncReport { pushed: " + std::to_string(r.pushed) + ", applied: " + std::to_string(r.applied) +
        ", conflicts: " + std::to_string(r.conflicts) + ", failed: " + std::to_string(r.failed) +
        ", pending: " + std::to_string(r.pending) + ", locked: " + flag(r.locked) + ", recovery: ";
    if (r.recovery)
        out += "Some(PendingRecovery { id: " + uuid_text(r.recovery->id) +
               ", created_at: " + debug_quoted(r.recovery->created_at) +
               ", available_at: " + debug_quoted(r.recovery->available_at) + " })";
    else
        out += "None";
    out += ", backup: ";
    if (r.backup)
        out += "Some(Backup { invitations: " + std::to_string(r.backup->invitations.size()) +
               ", keeping: " + std::to_string(r.backup->keeping.size()) + " })";
    else
        out += "None";
    out += std::string(", circles_changed: ") + flag(r.circles_changed) +
           ", devices_changed: " + flag(r.devices_changed) + ", account_changed: " + flag(r.account_changed) +
           ", people_changed: " + flag(r.people_changed) +
           ", invitations_changed: " + flag(r.invitations_changed) + " }";
    return out;
}

}  // namespace kestrava::sync
