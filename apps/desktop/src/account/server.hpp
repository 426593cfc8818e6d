// Talking to the account service: the service session (a challenge signed with this device's
// key, cached for 55 minutes of uptime), authorised calls renewed once on 401 "unauthorized",
// the master-password check (its change: password_change.hpp). Every function here blocks its
// thread and runs on the "kestrava-api" pool (key derivations move on to the blocking pool);
// windows reach them through run_on_service_runtime.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "account/account_state.hpp"
#include "account/call_error.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "settings/stores.hpp"

namespace kestrava::account {

template <typename T>
using CallResult = std::expected<T, CallError>;

// Age at which a cached session is replaced.
inline constexpr std::chrono::seconds kSessionAgeLimit{3300};

// WrongPassword as itself; any other vault error writes "kestrava: vault error: " and its
// message and is Internal.
[[nodiscard]] CallError vault_failure(const vault::VaultError& error);

// The pool of key derivations, apart from the "kestrava-api" workers.
QThreadPool& blocking_pool();
// Frees the TLS library's per-thread state at the end of a pooled task: pooled threads may
// outlive the library at exit, and the next task on the thread makes it again.
void release_thread_crypto_state() noexcept;

// Runs `task(i)` for every i below `count`, at most `limit` at a time, on the "kestrava-api"
// pool, each run set up and cleaned up as the pool's tasks are; blocks until every task ran. A
// caller on the pool itself is safe: waiting runs a part that has not started yet on its thread.
// `task` must not throw.
void run_fanned_out_on_api_pool(std::size_t count, std::size_t limit,
                                const std::function<void(std::size_t)>& task);

// Runs `f` on the blocking pool and waits for it; none when the task ended without a result.
template <typename F>
auto run_blocking(F f) -> std::optional<std::invoke_result_t<F&>> {
    std::optional<std::invoke_result_t<F&>> out;
    QtConcurrent::run(&blocking_pool(), [&] {
        out.emplace(f());
        release_thread_crypto_state();
    }).waitForFinished();
    return out;
}

// The same for `f` returning CallResult<T>: Internal when the task ended without a result.
template <typename F>
auto on_blocking_pool(F f) -> std::invoke_result_t<F&> {
    auto out = run_blocking(std::move(f));
    if (!out) return std::unexpected(CallError::internal());
    return std::move(*out);
}

enum class DeviceSecret : std::uint8_t { SealedDeviceKey, SealedSecretKey, SealedRecoveryCode };
// One sealed field of device.json opened with the device-key store; none on any failure.
[[nodiscard]] std::optional<vault::SecretBytes> open_device_secret(AccountState& state, DeviceSecret field);

// The cached session while under 3300 s of uptime old, else a new one from a challenge signed
// with the device key; one exchange at a time. Works while the vault is locked.
[[nodiscard]] CallResult<ServiceSession> obtain_service_session(AccountState& state);

// Empties the session cache (the service said the token is no longer valid).
void forget_service_session(AccountState& state);

// Runs `op(client, session)` with the session; on 401 "unauthorized" renews the session once and
// runs it again from the start. `op` returns SyncResult<T>. For calls that need the session's
// identity epoch as well as its token.
template <typename Op>
auto run_with_session(AccountState& state, Op&& op) -> CallResult<
    typename std::invoke_result_t<Op&, const sync::ServiceClient&, const ServiceSession&>::value_type> {
    auto session = obtain_service_session(state);
    if (!session) return std::unexpected(session.error());
    const sync::ServiceClient client = *state.service.client;
    auto first = op(client, *session);
    using R = CallResult<typename decltype(first)::value_type>;
    const auto value = [](auto& done) -> R {
        if constexpr (std::is_void_v<typename R::value_type>) {
            return {};
        } else {
            return std::move(*done);
        }
    };
    if (first) return value(first);
    if (!first.error().is_api(401, "unauthorized")) return std::unexpected(map_sync_error(first.error()));
    forget_service_session(state);
    session = obtain_service_session(state);
    if (!session) return std::unexpected(session.error());
    const sync::ServiceClient again = *state.service.client;
    auto second = op(again, *session);
    if (second) return value(second);
    return std::unexpected(map_sync_error(second.error()));
}

// Runs `op(client, token)` the same way.
template <typename Op>
auto run_authorised(AccountState& state, Op&& op) -> CallResult<
    typename std::invoke_result_t<Op&, const sync::ServiceClient&, std::string_view>::value_type> {
    return run_with_session(state, [&op](const sync::ServiceClient& client, const ServiceSession& session) {
        return op(client, session.token.view());
    });
}

// Runs `work` (returning CallResult<T>) on the "kestrava-api" pool and hands its result to
// `apply` on the main thread while `context` exists; a task that throws or is cancelled gives
// Internal. The continuation waits on the application object and checks `context` itself: Qt 6.4
// asserts when a continuation's context is destroyed before its task ends.
// Hands `apply` the outcome of `task` (a CallResult<T>, none when it threw or was cancelled: then
// Internal) on the main thread while `context` exists, always from the event loop: a task that
// ended before its continuation was attached would otherwise have it run inside the caller,
// before the caller had done what follows the call.
template <typename R, typename Apply>
void apply_on_main_thread(QFuture<std::optional<R>> task, QObject* context, Apply apply) {
    task.then(QCoreApplication::instance(),
              [target = QPointer<QObject>(context), apply](QFuture<std::optional<R>> done) mutable {
                  auto outcome = std::make_shared<std::optional<R>>();
                  if (!done.isCanceled() && done.resultCount() > 0) *outcome = done.result();
                  QMetaObject::invokeMethod(
                      QCoreApplication::instance(),
                      [target, apply, outcome]() mutable {
                          if (!target) return;
                          if (*outcome) {
                              apply(std::move(**outcome));
                          } else {
                              apply(R(std::unexpected(CallError::internal())));
                          }
                      },
                      Qt::QueuedConnection);
              });
}

template <typename Work, typename Apply>
void run_on_service_runtime(QObject* context, Work work, Apply apply) {
    using R = std::invoke_result_t<Work&>;
    auto future = QtConcurrent::run(&settings::stores::api_pool(), [work = std::move(work)]() mutable {
        settings::stores::name_api_thread();
        std::optional<R> out;
        try {
            out.emplace(work());
        } catch (...) {
            out.reset();
        }
        release_thread_crypto_state();
        return out;
    });
    apply_on_main_thread<R>(std::move(future), context, std::move(apply));
}

// What a successful password check gives: the account row as read and the login signing key of
// the typed password, each shared by the attempts of the sensitive request.
struct Confirmation {
    std::shared_ptr<const vault::db::AccountRow> row;
    std::shared_ptr<const vault::SigningKey> login_key;
};

// This device's 16-byte account key; none on any failure (callers give DeviceKeys).
[[nodiscard]] std::optional<vault::AccountKey> read_account_key(AccountState& state);

// Checks the typed password against the stored keyset on this device (no request). The
// password is wiped here on every path.
[[nodiscard]] CallResult<Confirmation> confirm_master_password(AccountState& state,
                                                               vault::SecretString password);

// Removing another device after the password check; deleting the account; the profile.
[[nodiscard]] CallResult<void> remove_other_device(AccountState& state, const Confirmation& confirmation,
                                                   const vault::IdBytes& device_id);
[[nodiscard]] CallResult<void> delete_account(AccountState& state, const Confirmation& confirmation);
[[nodiscard]] CallResult<sync::Profile> save_profile(AccountState& state, std::optional<std::string> name,
                                                     std::optional<vault::Bytes> photo);
[[nodiscard]] CallResult<sync::CheckedAccount> fetch_account_record(AccountState& state);

// "v1/users/{id}/avatar?v={version}".
std::string avatar_path(const vault::IdBytes& person, std::uint64_t version);
// The picture's bytes; a body above the client's limit is refused as an invalid answer.
[[nodiscard]] sync::SyncResult<vault::Bytes> fetch_avatar(const sync::ServiceClient& client,
                                                          std::string_view token,
                                                          const vault::IdBytes& person,
                                                          std::uint64_t version);

}  // namespace kestrava::account
