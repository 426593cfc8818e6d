// Pre-login, the recovery challenge, and the device and key-derivation bodies.
#include "kestrava/sync/client/signin.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::sync {

// Fetches what sign-in and recovery need before a session exists, and builds the JSON bodies that
// describe a device, a key derivation and a keyset. The derivation settings in a prelogin answer
// pass through kdf_record for the salt and then check_service_kdf for the costs, and reach the
// caller only if both accept them. The body builders are pure functions with no shared state.
// read_system_version supplies a value that can serve as the optional version in
// build_device_json.
SyncResult<void> check_service_kdf(const vault::KdfParams& params) {
    if (!vault::meets_service_minimum(params)) return std::unexpected(SyncError::weak_kdf());
    if (!vault::within_service_maximum(params)) return std::unexpected(SyncError::invalid_response());
    return {};
}

SyncResult<KdfRecord> kdf_record(const KdfJson& kdf) {
    KdfRecord out;
    // The record's salt has a fixed size. Without this test the copy below would write past its
    // end for a longer salt, or leave part of it unset for a shorter one.
    if (kdf.salt.size() != out.salt.size()) return std::unexpected(SyncError::invalid_response());
    std::copy(kdf.salt.begin(), kdf.salt.end(), out.salt.begin());
    // Filled by position, so the order here must follow the members of the parameters. The costs
    // are not checked here; callers do that with check_service_kdf.
    out.params = {kdf.memory_kib, kdf.iterations, kdf.parallelism};
    return out;
}

SyncResult<Prelogin> fetch_prelogin(const ServiceClient& client, std::string_view email) {
    JsonObject body;
    body.insert("email", JsonValue::text(std::string(email)));
    auto answer = post_unauthenticated<PreloginJson>(client, "v1/auth/prelogin", body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto kdf = kdf_record(answer->kdf);
    if (!kdf) return std::unexpected(std::move(kdf.error()));
    // Checked before returning, so no caller derives a key from the password with costs below the
    // minimum or beyond the maximum the service may ask for.
    if (auto ok = check_service_kdf(kdf->params); !ok) return std::unexpected(std::move(ok.error()));
    return Prelogin{answer->account_id, *kdf};
}

SyncResult<Bytes> fetch_challenge(const ServiceClient& client, std::string_view email) {
    JsonObject body;
    // The purpose is fixed, so a challenge fetched here is asked for recovery alone.
    body.insert("purpose", JsonValue::text("recovery"));
    body.insert("email", JsonValue::text(std::string(email)));
    auto answer = post_unauthenticated<ChallengeJson>(client, "v1/auth/challenges", body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->challenge);
}

JsonObject build_device_json(const IdBytes& device_id, std::string_view name, std::string_view platform,
                             std::span<const std::uint8_t> public_key,
                             std::optional<std::string_view> os_version) {
    JsonObject o;
    o.insert("id", uuid_value(device_id));
    o.insert("name", JsonValue::text(std::string(name)));
    o.insert("platform", JsonValue::text(std::string(platform)));
    o.insert("publicKey", base64url_encode(public_key));
    // The key is left out, not sent as null, when the version is unknown.
    if (os_version) o.insert("osVersion", JsonValue::text(std::string(*os_version)));
    return o;
}

JsonObject build_kdf_json(const KdfRecord& kdf) {
    JsonObject o;
    // These four keys are the ones the KdfJson reader requires; rename them only together.
    o.insert("salt", base64url_encode(kdf.salt));
    o.insert("memoryKib", JsonValue::uint(kdf.params.memory_kib));
    o.insert("iterations", JsonValue::uint(kdf.params.iterations));
    o.insert("parallelism", JsonValue::uint(kdf.params.parallelism));
    return o;
}

JsonObject build_keyset_json(const vault::PublicKey& public_key, std::span<const std::uint8_t> sealed_keyset,
                             const vault::Signature& signature) {
    JsonObject o;
    o.insert("publicKey", base64url_encode(public_key));
    o.insert("keyset", base64url_encode(sealed_keyset));
    o.insert("signature", base64url_encode(signature));
    return o;
}

namespace {
std::string_view trim(std::string_view s) {
    // Four ASCII characters only, independent of the locale. Text that is all blank ends as an
    // empty view.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A shell-style value: one pair of double or single quotes around it is removed, and inside
// double quotes a backslash keeps the next character.
std::string unquote(std::string_view v) {
    // The length test keeps a lone quote from counting as both ends of a pair. Backslashes inside
    // single quotes stay as they are.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        v = v.substr(1, v.size() - 2);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Skips the backslash and keeps what follows: "22\.04" becomes 22.04. A backslash at
            // the very end has nothing to escape and is kept.
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out.push_back(v[i]);
        }
        return out;
    }
    return std::string(v);
}
}  // namespace

std::optional<std::string> read_system_version(const std::string& os_release_path) {
    std::ifstream in(os_release_path);
    if (!in) return std::nullopt;
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        std::string_view l = trim(line);
        if (!l.starts_with("VERSION_ID=")) continue;
        // No break here: a later VERSION_ID line replaces an earlier one, as it would in a shell.
        // unquote returns a copy, which matters because the view points into the line that the
        // next getline overwrites.
        found = unquote(trim(l.substr(std::strlen("VERSION_ID="))));
    }
    if (!found) return std::nullopt;
    std::string value(trim(*found));
    // Trimmed again because quotes can enclose blanks. Empty or invalid UTF-8 text counts as no
    // version, since the value is meant for a JSON string.
    if (value.empty() || !vault::json_utf8_valid(value)) return std::nullopt;
    return value;
}

}  // namespace kestrava::sync
