// Requests made before a session exists (pre-login, recovery challenge), the device and
// key-derivation objects of the account bodies, and the check of key-derivation parameters
// that the service chose.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/sync/client/body.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/account/kdf.hpp"

namespace kestrava::sync {

// A 16-byte salt and the three Argon2id numbers.
struct KdfRecord {
    vault::Salt salt{};
    vault::KdfParams params;
    friend bool operator==(const KdfRecord&, const KdfRecord&) = default;
};

struct Prelogin {
    IdBytes account_id{};
    KdfRecord kdf;
};

// Parameters the service chose: WeakKdf below the minimum (19456 KiB, 2 passes, 1 lane; equal
// passes), InvalidResponse above the work a desktop bears at every unlock. The account layer
// applies it to every account record it installs.
[[nodiscard]] SyncResult<void> check_service_kdf(const vault::KdfParams& params);
// The record of a Kdf object whose salt must be 16 bytes (InvalidResponse otherwise).
[[nodiscard]] SyncResult<KdfRecord> kdf_record(const KdfJson& kdf);

// POST "v1/auth/prelogin" {"email"} (the e-mail exactly as given): the account identifier and
// its key-derivation record, checked by check_service_kdf before anything is derived from it.
[[nodiscard]] SyncResult<Prelogin> fetch_prelogin(const ServiceClient& client, std::string_view email);
// POST "v1/auth/challenges" {"purpose": "recovery", "email"}: the challenge bytes.
[[nodiscard]] SyncResult<Bytes> fetch_challenge(const ServiceClient& client, std::string_view email);

// {"id", "name", "platform", "publicKey"[, "osVersion"]}.
JsonObject build_device_json(const IdBytes& device_id, std::string_view name, std::string_view platform,
                             std::span<const std::uint8_t> public_key,
                             std::optional<std::string_view> os_version);
// {"salt", "memoryKib", "iterations", "parallelism"}.
JsonObject build_kdf_json(const KdfRecord& kdf);
// {"publicKey", "keyset", "signature"}.
JsonObject build_keyset_json(const vault::PublicKey& public_key, std::span<const std::uint8_t> sealed_keyset,
                             const vault::Signature& signature);

// The system version sent with the device: VERSION_ID of the os-release file, unquoted and
// trimmed; none when the file or the key is missing, empty or not UTF-8.
std::optional<std::string> read_system_version(const std::string& os_release_path = "/etc/os-release");

}  // namespace kestrava::sync
