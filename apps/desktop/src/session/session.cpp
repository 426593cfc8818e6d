// Installing, publishing and locking the open vault.
#include "session/session.hpp"

#include <cstdio>
#include <utility>

#include "account/account_state.hpp"
#include "globals/app_globals.hpp"
#include "keepers/spare_key_field.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "session/computer_lock.hpp"
#include "session/read_runner.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::session {

using vault::db::OpenVault;
using vault::db::SharedVault;
using vault::db::VaultResult;

// Carries the open vault from install to lock through the `Session` global. A write fires the
// vault's change listener, which sends on the session's channel; the channel's signal runs
// notify_vault_changed, which compares the change counter with the stored revision and notifies
// observers only when they differ. Installing sets listener and revision before the vault is put
// in the session, and locking drops the unlocked state before the observers hear of it.
// start_session must run first, since installing, publishing and locking fetch the global with
// `get`.
const Session& current_session(const globals::Globals& globals) {
    return globals.get<Session>();
}

void start_session(globals::Globals& globals) {
    auto changes = std::make_shared<OneSlotChannel>();
    // `globals` is the connection's context object: Qt runs the lambda in its thread and drops the
    // connection when it is destroyed, so the captured reference is not used after that.
    QObject::connect(changes.get(), &OneSlotChannel::received, &globals,
                     [&globals] { notify_vault_changed(globals); });
    globals.set(Session{std::move(changes), nullptr, 0});
}

void notify_vault_changed(globals::Globals& globals) {
    // Leaves the revision where it was, so the call from import_ended still finds everything
    // written meanwhile.
    if (const auto* imports = globals.try_get<ImportsRunning>(); imports != nullptr && imports->count > 0)
        return;
    auto& session = globals.get<Session>();
    if (!session.vault) return;
    // The count and what it counted are read under one hold, so no write falls between them.
    vault::db::VaultChanges changes;
    // The notifier is read without entering the vault's slot, so a worker holding the slot does
    // not delay this step. Without a notifier the slot is asked, and an empty slot or a vault
    // without a change hook counts as 0.
    const std::uint64_t counter =
        session.notifier ? session.notifier->take_changes_since(session.revision, changes)
                         : session.vault->with_slot([&](std::optional<OpenVault>& v) -> std::uint64_t {
                               if (!v || !v->changes) return 0;
                               return v->changes->take_changes_since(session.revision, changes);
                           });
    // A signal may arrive for writes an earlier call already published; an equal counter means
    // there is nothing to tell.
    if (counter == session.revision) return;
    // With revision 5 and counter 8, `changed_from` becomes 5 and `revision` 8, so one
    // notification covers the whole step.
    session.changed_from = std::exchange(session.revision, counter);
    // A new record for each publication: a reader that kept the earlier pointer still sees its own
    // unchanged list.
    session.changed = std::make_shared<const vault::db::VaultChanges>(std::move(changes));
    globals.notify<Session>();
}

void import_started(globals::Globals& globals) {
    auto* running = globals.try_get<ImportsRunning>();
    if (running == nullptr) running = &globals.set(ImportsRunning{});
    // Each start takes one hold on the channel and import_ended gives one release, so overlapping
    // imports need their calls in pairs.
    ++running->count;
    if (const auto* session = globals.try_get<Session>(); session != nullptr && session->changes)
        session->changes->hold();
}

void import_ended(globals::Globals& globals) {
    // The count is unsigned; without the check for zero, an unmatched end would wrap it to a huge
    // number and stop publishing.
    if (auto* running = globals.try_get<ImportsRunning>(); running != nullptr && running->count > 0) {
        --running->count;
        if (const auto* session = globals.try_get<Session>(); session != nullptr && session->changes)
            session->changes->release();
    }
    // With two imports running, the first end leaves the count at 1 and this call returns early;
    // the second brings it to 0 and publishes.
    if (globals.try_get<Session>() != nullptr) notify_vault_changed(globals);
}

void lock_session(globals::Globals& globals) {
    auto& session = globals.get<Session>();
    session.notifier = nullptr;
    // The session loses its vault first, while `held` keeps it alive until the slot has been
    // emptied of its secrets.
    if (auto held = std::exchange(session.vault, nullptr)) {
        // Releasing the reference alone would not be enough: a worker that shares the vault would
        // keep the keys in memory for as long as it runs.
        held->with_slot([](std::optional<OpenVault>& v) {
            if (v) vault::db::drop_unlocked_state(*v);
        });
    }
    session.changed = nullptr;
    globals.notify<Session>();
    if (const auto* accounts = globals.try_get<account::Accounts>(); accounts != nullptr && accounts->state) {
        account::forget_account_key(accounts->state->kept);
    }
    update_sleep_delay(globals);
}

AdoptClock adopt_clock_now() {
    return {vault::current_time_millis(), window::monotonic_now()};
}

VaultResult<void> convert_account_items(OpenVault& vault, std::string_view email, std::int64_t now_millis) {
    // The cache's items lent, not copied: a copy of every item would double the vault's memory
    // for a moment at each unlock, and only the few account items are rewritten.
    auto entries = vault::db::list_shared_items(vault, vault::db::ItemFilter::Live, vault_read_runner());
    if (!entries) return std::unexpected(entries.error());
    return convert_listed_account_items(vault, *entries, email, now_millis);
}

VaultResult<void> convert_listed_account_items(
    OpenVault& vault, std::span<const std::shared_ptr<const vault::db::ItemCacheEntry>> live,
    std::string_view email, std::int64_t now_millis) {
    for (const auto& entry : live) {
        // Rewriting an account item would queue it for sync at every unlock.
        if (std::holds_alternative<vault::AccountCode>(entry->item.content)) continue;
        const vault::SecretString* secret = keepers::spare_key_field(entry->item, email);
        if (secret == nullptr) continue;
        // The listed entry is const and shared with other holders, so the change is made on a
        // copy; items skipped above are never copied.
        vault::Item item = entry->item;
        vault::AccountCode code{vault::SecretString(email), *secret};
        item.content = std::move(code);
        vault::touch_updated_at(item, now_millis);
        // Items saved before a failure stay converted. The next run passes over them as account
        // items and goes on with the rest.
        if (auto saved = vault::db::save_item(vault, item); !saved) return saved;
    }
    return {};
}

void adopt_account_items(globals::Globals& globals, OpenVault vault, AdoptClock clock) {
    // A copy, so that the view handed to the conversion does not point into the vault being
    // rewritten.
    const std::string email = vault.account.email;
    if (auto converted = convert_account_items(vault, email, clock.wall_millis); !converted) {
        std::fprintf(stderr, "kestrava: could not turn the account's own items into account items: %s\n",
                     converted.error().message().c_str());
        std::fflush(stderr);
    }
    install_vault(globals, std::move(vault), clock);
}

void install_vault(globals::Globals& globals, OpenVault vault, AdoptClock clock) {
    auto& session = globals.get<Session>();
    // Set before the vault is shared, so no writer can run the hook meanwhile.
    std::uint64_t counter = 0;
    if (vault.changes) {
        // The listener owns a share of the channel and captures nothing of `globals`, so it stays
        // valid on whichever thread a write runs it.
        vault.changes->set_listener([changes = session.changes] { changes->send(); });
        // Writes made before this point, such as the converted items, fall at or below the
        // starting revision and are not published as changes.
        counter = vault.changes->count();
        // Readers read everything of a vault just installed; only later writes are listed.
        (void)vault.changes->take_changes();
    }
    // Has to come before the move below, which gives the vault away.
    session.notifier = vault.changes;
    auto shared = std::make_shared<SharedVault>();
    shared->install(std::move(vault));
    // A vault without a change hook starts at 0, the same value notify_vault_changed reads for it,
    // so it never looks changed.
    session.revision = counter;
    session.changed = nullptr;
    session.vault = std::move(shared);
    globals.notify<Session>();
    window::set_last_activity(globals, clock.monotonic);
    // Reads `session.vault`, so it must follow the assignment above.
    update_sleep_delay(globals);
}

void update_sleep_delay(globals::Globals& globals) {
    const auto* inhibitor = globals.try_get<SleepInhibitor>();
    if (inhibitor == nullptr || inhibitor->delay == nullptr) return;
    const auto* policy = globals.try_get<LockPolicy>();
    const auto* session = globals.try_get<Session>();
    const bool open = session != nullptr && session->vault != nullptr;
    // A missing policy counts as locking with the computer: an open vault without one holds the
    // delay, and a locked vault releases it whatever the policy says.
    inhibitor->delay->hold_sleep_delay(open && (policy == nullptr || policy->lock_with_computer));
}

}  // namespace kestrava::session
