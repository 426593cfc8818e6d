// The service session, the password check and the keyset change.
#include "account/server.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/sync/client/body.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::account {

// Makes and caches the session with the account service, checks the master password against the
// local vault, and wraps the account calls that need one or both. A session comes from a challenge
// signed with the device key out of device.json; run_authorised passes its token to the calls
// further down. The password check sends nothing: it derives keys from the typed password and the
// stored account key, and yields the row and login key that removing a device and deleting the
// account require.
CallError vault_failure(const vault::VaultError& error) {
    if (error == vault::VaultError::WrongPassword) return CallError::wrong_password();
    std::fprintf(stderr, "kestrava: vault error: %s\n", vault::vault_error_message(error).c_str());
    return CallError::internal();
}

namespace {

// The view points into the buffer and copies nothing, so the bytes must outlive it.
std::string_view as_text(const vault::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The account row of vault.sqlite, read without unlocking anything.
CallResult<vault::db::OpenVault> open_locked_vault(const AccountState& state) {
    auto opened = vault::db::open_vault_database(state.vault_path);
    if (!opened) return std::unexpected(vault_failure(opened.error()));
    return std::move(*opened);
}

// Returns a copy made under the mutex, so the caller can go on using it while another thread
// empties or replaces the cache.
std::optional<ServiceSession> fresh_session(AccountState& state) {
    std::lock_guard lock(state.sessions.mutex);
    if (!state.sessions.entry) return std::nullopt;
    const auto now = state.service.uptime();
    // An uptime at or before the stored one counts as age zero, not as a negative age. With a
    // session obtained at 100 s, the age at 3399 s is 3299 s and it is reused; at 3400 s it is
    // 3300 s and a new one is made.
    const auto age = now > state.sessions.entry->obtained ? now - state.sessions.entry->obtained
                                                          : std::chrono::nanoseconds{0};
    if (age >= kSessionAgeLimit) return std::nullopt;
    return state.sessions.entry->session;
}

// The derived keys of a password for this account's row.
CallResult<vault::MasterKeys> derive_keys(std::string_view password, const vault::AccountKey& account_key,
                                          const vault::IdBytes& account_id, const vault::Salt& salt,
                                          const vault::KdfParams& params) {
    auto keys = vault::unlock_with_master_password(password, account_key, account_id, salt, params);
    if (!keys) return std::unexpected(vault_failure(vault::db::crypto_to_vault_error(keys.error())));
    return std::move(*keys);
}

vault::KdfParams row_params(const vault::db::AccountRow& row) {
    return {row.kdf_memory_kib, row.kdf_iterations, row.kdf_parallelism};
}

}  // namespace

void release_thread_crypto_state() noexcept {
    OPENSSL_thread_stop();
}

QThreadPool& blocking_pool() {
    static QThreadPool pool;
    return pool;
}

void run_fanned_out_on_api_pool(std::size_t count, std::size_t limit,
                                const std::function<void(std::size_t)>& task) {
    // A count of 10 with a limit of 4 gives 4 parts, and a count of 2 gives 2. A limit of 0 is
    // raised to 1, since otherwise no part would start and no task would run; a count of 0 starts
    // none.
    const std::size_t parts = std::min(count, std::max<std::size_t>(limit, 1));
    std::atomic<std::size_t> next{0};
    std::vector<QFuture<void>> running;
    running.reserve(parts);
    for (std::size_t p = 0; p < parts; ++p)
        running.push_back(QtConcurrent::run(&settings::stores::api_pool(), [&next, count, &task] {
            settings::stores::name_api_thread();
            // The shared counter gives each index to exactly one part, and a part held up by a
            // slow task leaves the remaining indexes to the others.
            for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
            release_thread_crypto_state();
        }));
    // The parts refer to next and task on this stack frame, so the function must not return before
    // all of them have ended.
    for (auto& part : running) part.waitForFinished();
}

std::optional<vault::SecretBytes> open_device_secret(AccountState& state, DeviceSecret field) {
    const auto stored = read_device_secrets(state.device_secrets);
    if (!stored) return std::nullopt;
    // Points into stored, which therefore has to stay alive until the text is decoded below.
    const std::string* text = nullptr;
    switch (field) {
        case DeviceSecret::SealedDeviceKey:
            text = &stored->sealedDeviceKey;
            break;
        case DeviceSecret::SealedSecretKey:
            text = &stored->sealedSecretKey;
            break;
        case DeviceSecret::SealedRecoveryCode:
            // The recovery code is the one optional field; a device file without it gives none,
            // like a failure to open.
            if (!stored->sealedRecoveryCode) return std::nullopt;
            text = &*stored->sealedRecoveryCode;
            break;
    }
    auto tag = vault::base64_decode(stored->key);
    auto sealed = vault::base64_decode(*text);
    if (!tag || !sealed) return std::nullopt;
    auto opened = state.device_keys.open_device_secret(*tag, *sealed);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

CallResult<ServiceSession> obtain_service_session(AccountState& state) {
    if (auto cached = fresh_session(state)) return std::move(*cached);
    std::lock_guard creation(state.creation_lock);
    // Looked at again under the creation lock: a thread that waited here while another made a
    // session takes that one and skips a second exchange.
    if (auto cached = fresh_session(state)) return std::move(*cached);
    if (!state.service.client) {
        std::fprintf(stderr, "kestrava: could not reach the server: no service is configured\n");
        return std::unexpected(CallError::offline());
    }

    // Only the two ids leave the next block, so the opened vault is gone before the first request
    // goes out.
    vault::IdBytes account_id{};
    vault::IdBytes device_id{};
    {
        auto opened = open_locked_vault(state);
        if (!opened) return std::unexpected(opened.error());
        account_id = opened->account.id;
        device_id = opened->account.device_id;
    }

    vault::SigningKey device_key;
    {
        auto seed = open_device_secret(state, DeviceSecret::SealedDeviceKey);
        // The size must be exactly 32, because the fixed-size span built from the seed below has
        // that length as its precondition.
        if (!seed || seed->size() != 32) {
            // Said in the window, where a run that fails on it would otherwise fail in silence.
            const bool damaged = device_file_damaged(state.device_secrets);
            // The flag follows the latest attempt: set from the file's condition when the seed
            // cannot be had, and cleared as soon as it opens.
            state.device_file_damaged.store(damaged);
            return std::unexpected(CallError::device_keys(damaged ? CallError::DeviceKeysCause::DeviceFile
                                                                  : CallError::DeviceKeysCause::Failed));
        }
        state.device_file_damaged.store(false);
        vault::Key seed_key{std::span<const std::uint8_t, 32>(seed->data(), 32)};
        device_key = vault::SigningKey::from_seed(seed_key);
    }
    // Wipes the signing key on every way out from here, including the early error returns. It
    // holds a reference, so it has to be declared after device_key in order to be destroyed before
    // it.
    struct Wipe {
        vault::SigningKey& key;
        ~Wipe() { key.wipe(); }
    } wipe{device_key};

    const sync::ServiceClient& client = *state.service.client;
    sync::JsonObject ask;
    ask.insert("purpose", sync::JsonValue::text("session"));
    ask.insert("deviceId", sync::JsonValue::text(sync::uuid_text(device_id)));
    auto challenge = sync::post_unauthenticated<sync::ChallengeJson>(client, "v1/auth/challenges", ask);
    if (!challenge) return std::unexpected(map_sync_error(challenge.error()));

    // The signature covers the challenge together with both ids, so the proof below must send the
    // same three values that went into the transcript.
    const auto transcript =
        vault::device_session_transcript(as_text(challenge->challenge), account_id, device_id);
    const vault::Signature signature = vault::ed25519_sign(device_key, transcript);
    sync::JsonObject proof;
    proof.insert("accountId", sync::JsonValue::text(sync::uuid_text(account_id)));
    proof.insert("deviceId", sync::JsonValue::text(sync::uuid_text(device_id)));
    proof.insert("challenge", sync::base64url_encode(challenge->challenge));
    proof.insert("signature", sync::base64url_encode(signature));
    auto signed_in = sync::post_unauthenticated<sync::SignedInJson>(client, "v1/auth/sessions", proof);
    if (!signed_in) return std::unexpected(map_sync_error(signed_in.error()));
    auto checked = sync::verify_account_json(signed_in->account);
    // The answer has to name the account of this vault; a session for any other id is refused as
    // an invalid response and never reaches the cache.
    if (!checked || checked->id != account_id) {
        return std::unexpected(map_sync_error(sync::SyncError::invalid_response()));
    }

    ServiceSession session{std::move(signed_in->session.token), signed_in->session.expires_at,
                           checked->identity_epoch};
    {
        // The creation lock is still held here, so the order is creation lock first, then the
        // sessions mutex. Taking them the other way round elsewhere could deadlock.
        std::lock_guard lock(state.sessions.mutex);
        // The age is counted from the uptime after the exchange ended; fresh_session goes by that
        // and does not look at expires_at.
        state.sessions.entry = SessionCache::Entry{session, state.service.uptime()};
    }
    return session;
}

void forget_service_session(AccountState& state) {
    std::lock_guard lock(state.sessions.mutex);
    state.sessions.entry.reset();
}

std::optional<vault::AccountKey> read_account_key(AccountState& state) {
    auto opened = open_device_secret(state, DeviceSecret::SealedSecretKey);
    // A result of the wrong length is treated as a failure, since the account key is built from a
    // span of exactly 16 bytes.
    if (!opened) return std::nullopt;
    // The opened copy is a zeroing buffer: it is wiped as it goes.
    if (opened->size() != 16) return std::nullopt;
    return vault::AccountKey{std::span<const std::uint8_t, 16>(opened->data(), 16)};
}

CallResult<Confirmation> confirm_master_password(AccountState& state, vault::SecretString password) {
    // The key store is asked on this thread; only the derivation moves to the blocking pool.
    const auto account_key = read_account_key(state);
    if (!account_key) return std::unexpected(CallError::device_keys());
    // Capturing by reference works because on_blocking_pool waits for the task, so password,
    // account_key and state outlive it.
    auto result = on_blocking_pool([&]() -> CallResult<Confirmation> {
        auto opened = open_locked_vault(state);
        if (!opened) return std::unexpected(opened.error());
        const vault::db::AccountRow row = opened->account;
        auto keys = derive_keys(password.view(), *account_key, row.id, row.salt, row_params(row));
        if (!keys) return std::unexpected(keys.error());
        // Deriving keys does not by itself tell whether the password is right; this check against
        // the stored keyset does, and a mismatch reaches the caller as WrongPassword through
        // vault_failure.
        if (auto ok = vault::db::verify_master_password(*opened, keys->account_unlock_key); !ok) {
            return std::unexpected(vault_failure(ok.error()));
        }
        return Confirmation{std::make_shared<const vault::db::AccountRow>(row),
                            std::make_shared<const vault::SigningKey>(std::move(keys->login_key))};
    });
    return result;  // the password buffer is wiped as it goes
}

CallResult<void> remove_other_device(AccountState& state, const Confirmation& confirmation,
                                     const vault::IdBytes& device_id) {
    // The closure shares the row and key and does not use them up, because run_authorised may call
    // it a second time with a renewed session.
    return run_authorised(state, [row = confirmation.row, key = confirmation.login_key, device_id](
                                     const sync::ServiceClient& client, std::string_view token) {
        return sync::remove_other_device(client, token, *row, *key, device_id);
    });
}

CallResult<void> delete_account(AccountState& state, const Confirmation& confirmation) {
    return run_authorised(state, [row = confirmation.row, key = confirmation.login_key](
                                     const sync::ServiceClient& client, std::string_view token) {
        return sync::delete_account(client, token, *row, *key);
    });
}

CallResult<sync::Profile> save_profile(AccountState& state, std::optional<std::string> name,
                                       std::optional<vault::Bytes> photo) {
    // References are enough, as run_authorised calls this on the same thread before it returns.
    // Name and photo must not be moved from here, since a renewed session sends them again.
    return run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        // An absent photo stays absent while an empty one becomes an empty span, so update_profile
        // can tell the two apart.
        std::optional<std::span<const std::uint8_t>> bytes;
        if (photo) bytes = std::span<const std::uint8_t>(*photo);
        return sync::update_profile(client, token, name, bytes);
    });
}

CallResult<sync::CheckedAccount> fetch_account_record(AccountState& state) {
    return run_authorised(state, [](const sync::ServiceClient& client, std::string_view token) {
        auto answer = sync::request_json<sync::AccountJson>(client, sync::Method::Get, "v1/account", token);
        if (!answer)
            return sync::SyncResult<sync::CheckedAccount>(std::unexpected(std::move(answer.error())));
        // The record is verified inside the operation, so a failed check is mapped to a CallError
        // in the same way as a failed request.
        return sync::verify_account_json(*answer);
    });
}

std::string avatar_path(const vault::IdBytes& person, std::uint64_t version) {
    return "v1/users/" + sync::uuid_text(person) + "/avatar?v=" + std::to_string(version);
}

// Returns the sync error unmapped, which lets it serve as the operation of run_authorised: the
// renewal after a 401 needs to see the original error.
sync::SyncResult<vault::Bytes> fetch_avatar(const sync::ServiceClient& client, std::string_view token,
                                            const vault::IdBytes& person, std::uint64_t version) {
    auto request = sync::authorized_request(client, sync::Method::Get, avatar_path(person, version), token);
    if (!request) return std::unexpected(std::move(request.error()));
    auto answer = sync::judge_exchange(sync::perform(*request));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return vault::Bytes(answer->body.begin(), answer->body.end());
}

}  // namespace kestrava::account
