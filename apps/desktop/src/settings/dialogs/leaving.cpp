// Signing this computer out and deleting the account, on a "kestrava-api" worker.
#include "settings/dialogs/leaving.hpp"

#include <cstdio>

#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::settings::dialogs {

namespace {

using account::CallError;
using account::CallResult;
using Outcome = SignOutOutcome::Kind;

// The service no longer knows this device: signing out goes on as if it had removed it.
bool device_gone(const CallError& error) {
    return error.kind == CallError::Code && (error.code == "not_found" || error.code == "device_revoked");
}

// This computer's device id, with the pending count first unless `anyway`, from a connection of
// its own that needs no key and is closed before anything is sent.
struct LocalRead {
    std::optional<vault::IdBytes> device;
    std::uint64_t pending = 0;
    bool uncounted = false;
};
CallResult<LocalRead> read_local_account(const std::filesystem::path& vault_path, bool anyway) {
    LocalRead out;
    auto opened = vault::db::open_vault_database(vault_path);
    if (!opened) {
        // Written here; the removal that cannot be sent then leads to the still-registered form,
        // from which the user can still sign out.
        (void)account::vault_failure(opened.error());
        return out;
    }
    if (!anyway) {
        auto counted = vault::db::count_pending(*opened);
        if (!counted) {
            // Written here; the person is told, and may save a backup and sign out anyway.
            (void)account::vault_failure(counted.error());
            out.uncounted = true;
            return out;
        }
        out.pending = *counted;
    }
    out.device = opened->account.device_id;
    return out;
}

}  // namespace

std::string sign_out_error_name(const CallError& error) {
    switch (error.kind) {
        case CallError::Code:
            return "Server(\"" + error.code + "\")";
        case CallError::Offline:
            return "Offline";
        case CallError::DeviceKeys:
            return "DeviceKeys";
        case CallError::WeakPassword:
            return "WeakPassword";
        case CallError::WrongPassword:
            return "WrongPassword";
        case CallError::Unwritable:
            return "Unwritable";
        case CallError::Internal:
            break;
    }
    return "Internal";
}

CallResult<SignOutOutcome> sign_out_this_device(account::AccountState& state, bool anyway, bool force) {
    if (state.left_service.load()) return SignOutOutcome{Outcome::Leave, 0};
    auto local = read_local_account(state.vault_path, anyway);
    if (!local) return std::unexpected(local.error());
    if (local->uncounted) return SignOutOutcome{Outcome::Uncounted, 0};
    if (local->pending > 0) return SignOutOutcome{Outcome::Unsynced, local->pending};

    CallResult<void> removed = std::unexpected(CallError::internal());
    if (local->device) {
        if (!state.service.client) {
            removed = std::unexpected(
                account::map_sync_error(sync::SyncError::network("no service is configured")));
        } else {
            removed = account::run_authorised(state,
                                              [&](const sync::ServiceClient& client, std::string_view token) {
                                                  return sync::remove_device(client, token, *local->device);
                                              });
        }
    }
    if (removed || device_gone(removed.error())) {
        state.left_service = true;
        return SignOutOutcome{Outcome::Leave, 0};
    }
    const std::string name = sign_out_error_name(removed.error());
    if (force) {
        std::fprintf(stderr, "kestrava: signing out with this device still registered: %s\n", name.c_str());
        std::fflush(stderr);
        return SignOutOutcome{Outcome::Leave, 0};
    }
    std::fprintf(stderr, "kestrava: could not remove this device: %s\n", name.c_str());
    std::fflush(stderr);
    return SignOutOutcome{Outcome::StillRegistered, 0};
}

CallResult<void> remove_account(account::AccountState& state, vault::SecretString password) {
    if (state.left_service.load()) return {};
    auto confirmed = account::confirm_master_password(state, std::move(password));
    if (!confirmed) return std::unexpected(confirmed.error());
    auto deleted = account::delete_account(state, *confirmed);
    if (!deleted) return std::unexpected(deleted.error());
    state.left_service = true;
    return {};
}

}  // namespace kestrava::settings::dialogs
