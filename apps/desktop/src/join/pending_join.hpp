// A sign-up or a recovery that the service may already have acted on, kept in
// "joining-account.json" beside device.json from before the request that makes the account (or
// completes the recovery) until this computer's copy is installed. Without it a kill, a crash or
// a lost answer at that moment would leave an account whose keys existed only in the lost
// process. Everything secret (the account key, the account-unlock key, the device key, the
// recovery code and the request itself) is sealed to a device key of its own; the file goes
// through the private-file writer. Blocking; "kestrava-api" workers; one join at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "account/account_state.hpp"
#include "account/device_identity.hpp"
#include "account/device_secrets.hpp"
#include "account/server.hpp"
#include "join/complete_recovery.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::join {

struct PendingJoin {
    enum class Kind : std::uint8_t { SignUp, Recovery };
    Kind kind = Kind::SignUp;
    std::string email;  // trimmed, as the account's own items name it
    vault::IdBytes account_id{};
    account::DeviceIdentity device;
    vault::AccountKey account_key;
    vault::Key account_unlock_key;
    vault::RecoveryCode recovery_code;
    bool english = true;
    // A sign-up: the body of POST "v1/account", sent again when the service never took it.
    vault::SecretString request;
};

// joining-account.json in the folder of `device_secrets`' device.json.
[[nodiscard]] std::filesystem::path pending_join_path(const account::DeviceSecretsStore& device_secrets);

// Whether the data folder holds a kept join (read or not).
[[nodiscard]] bool pending_join_kept(const std::filesystem::path& data_dir);

// The kind of the kept join, read from the file's plain part (nothing is opened); none when
// nothing is kept or the file does not read.
[[nodiscard]] std::optional<PendingJoin::Kind> kept_join_kind(const std::filesystem::path& data_dir);
// The same for its e-mail.
[[nodiscard]] std::optional<std::string> kept_join_email(const std::filesystem::path& data_dir);

// Whether the start-up finishes a kept join before it offers the stored copy: a kept recovery
// replaces the stored copy, so it goes first; a kept sign-up goes first only where no copy is
// installed (a copy installed beside it is another account signed in since, or this one).
[[nodiscard]] bool kept_join_goes_first(const std::filesystem::path& data_dir, bool account_installed);

// Keeps `join`, replacing what was kept before. Failed when the key store or the write fails
// (nothing is kept then).
[[nodiscard]] std::expected<void, account::SecretsError> keep_pending_join(
    const account::DeviceSecretsStore& device_secrets, const PendingJoin& join);

// The kept join; none when nothing is kept or it does not read or open.
[[nodiscard]] std::optional<PendingJoin> kept_pending_join(const account::DeviceSecretsStore& device_secrets);

// Forgets the kept join: its sealing key, then the file.
void forget_pending_join(const account::DeviceSecretsStore& device_secrets);

// The service refused the request as it stands, for good: its body (400), an e-mail another
// account holds, a failing proof, or a recovery that is not there or not due. Such an answer
// proves the request made nothing. A rate limit, a conflict of ids, a time-out or a failure of
// the service itself proves nothing of the kind: the service may have acted, or act on a retry.
[[nodiscard]] bool refused_for_good(const sync::SyncError& error);

struct FinishedJoin {
    vault::db::OpenVault vault;
    PendingJoin::Kind kind = PendingJoin::Kind::SignUp;
};

// Finishes a kept join. This device opens a session with its kept key: where that works the
// service acted, and the account is installed here with the kept keys (a recovery first erases
// the previous copy) and the account's own code items are saved. Where the service never took
// the device, a sign-up is sent again as it was and a recovery is dropped (recovery.json stays,
// so it is completed again as before). Only a sign-up sent again and refused for good drops the
// kept join; every other failure (a rate limit, the service failing, no answer, an answer that
// fails its checks, the install) keeps it for the next attempt, the service's Retry-After in the
// error. None when nothing was kept, or the join was dropped. A kept join that does not open
// (its key store failing) stays.
[[nodiscard]] account::CallResult<std::optional<FinishedJoin>> finish_pending_join(
    account::AccountState& state, const FirstSyncPass& first_sync = {});

// The same for the kept join whose request has just failed with `failure`: a refusal may answer
// a copy of the request that the client sent again after the first one's answer was lost, so
// the service is asked whether it took the device before anything is dropped. Nothing is sent
// again; none when the service did not take it (the kept join goes when `failure` was refused for
// good), or when `failure` is an answer that failed its checks (kept for the next attempt).
[[nodiscard]] account::CallResult<std::optional<FinishedJoin>> finish_after_failed_request(
    account::AccountState& state, const sync::SyncError& failure, const FirstSyncPass& first_sync = {});

}  // namespace kestrava::join
