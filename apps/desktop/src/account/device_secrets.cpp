// device.json and quick-unlock.json: records, strict readers, saving with key rotation.
#include "account/device_secrets.hpp"

#include <cstdio>
#include <set>
#include <variant>

#include "files/json_members.hpp"
#include "files/private_files.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::account {
namespace {

// Both records are a few hundred bytes; a file far larger, or one that is not a plain file, is
// not theirs and is never read whole.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// None stands for every way of not getting the text, a missing file included; a caller that must
// tell these apart looks at the path itself, as device_file_damaged does.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    return files::read_kept_file(path, kMaxRecordBytes);
}

// Unknown members are skipped, but no member may be given twice.
bool has_repeated_key(const std::vector<files::JsonMember>& members) {
    // The set holds views into the members' own keys, which is enough because it does not outlive
    // this call.
    std::set<std::string_view> keys;
    for (const auto& m : members) {
        if (!keys.insert(m.key).second) return true;
    }
    return false;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return vault::base64_encode(bytes);
}

// The tag stored in a record, when it decodes.
std::optional<vault::SecretBytes> decode_tag(const std::string& text) {
    if (text.empty()) return vault::SecretBytes{};
    return vault::base64_decode(text);
}

// Text that is not base64 names no key, so nothing is deleted and nothing is reported; the caller
// goes on with its file either way.
void delete_tag(platform::DeviceKeys& keys, const std::string& text) {
    if (auto tag = decode_tag(text)) keys.delete_enclave_key(*tag);
}
void delete_tag(platform::EnclaveKeys& keys, const std::string& text) {
    if (auto tag = decode_tag(text)) keys.delete_enclave_key(*tag);
}

// A file that is already gone counts as removed. Other failures go to standard error only, with
// `what` completing the sentence, and the caller is not told.
void remove_file(const std::filesystem::path& path, const char* what) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        std::fprintf(stderr, "kestrava: could not remove the %s: %s\n", what, files::error_text(ec).c_str());
    }
}

// Whole seconds, with the fraction dropped: 1.9 s gives 1. A time before 1970 gives 0, since a
// negative count cast to unsigned would turn into a date in the far future.
std::uint64_t seconds_since_1970(std::chrono::system_clock::time_point t) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::string_view secrets_error_message(SecretsError error) {
    switch (error) {
        case SecretsError::Failed:
            return "could not save the device secrets";
    }
    return "could not save the device secrets";
}

std::string serialize_stored(const Stored& s) {
    std::string out = "{\"key\":" + files::json_string(s.key);
    out += ",\"sealedSecretKey\":" + files::json_string(s.sealedSecretKey);
    out += ",\"sealedDeviceKey\":" + files::json_string(s.sealedDeviceKey);
    // A missing recovery code is written as null and not left out; parse_stored reads both forms
    // as none, so a record survives the round trip unchanged.
    out += ",\"sealedRecoveryCode\":" +
           (s.sealedRecoveryCode ? files::json_string(*s.sealedRecoveryCode) : "null");
    out += "}";
    return out;
}

std::optional<Stored> parse_stored(std::string_view text) {
    auto members = files::read_json_members(text);
    if (!members || has_repeated_key(*members)) return std::nullopt;
    Stored s;
    bool seen_key = false, seen_secret = false, seen_device = false, seen_recovery = false;
    for (const auto& m : *members) {
        const auto* str = std::get_if<std::string>(&m.value);
        // Accepts a member only as text: null, a number or any other value makes the whole record
        // invalid. An empty text passes here, and whether the texts decode is left to the code
        // that uses them.
        auto take = [&](bool& seen, std::string& field) {
            if (seen || str == nullptr) return false;
            seen = true;
            field = *str;
            return true;
        };
        if (m.key == "key") {
            if (!take(seen_key, s.key)) return std::nullopt;
        } else if (m.key == "sealedSecretKey") {
            if (!take(seen_secret, s.sealedSecretKey)) return std::nullopt;
        } else if (m.key == "sealedDeviceKey") {
            if (!take(seen_device, s.sealedDeviceKey)) return std::nullopt;
        } else if (m.key == "sealedRecoveryCode") {
            if (seen_recovery) return std::nullopt;
            seen_recovery = true;
            if (str != nullptr) {
                s.sealedRecoveryCode = *str;
            } else if (!std::holds_alternative<files::JsonNull>(m.value)) {
                return std::nullopt;
            }
        }
    }
    // The recovery code is the one member that may be absent; without any of the other three there
    // is no record.
    if (!seen_key || !seen_secret || !seen_device) return std::nullopt;
    return s;
}

std::string serialize_enrollment(const Enrollment& e) {
    std::string out = "{\"key\":" + files::json_string(e.key);
    out += ",\"sealedUnlockKey\":" + files::json_string(e.sealedUnlockKey);
    out += ",\"enrolled\":" + files::json_string(e.enrolled);
    out += ",\"passwordConfirmedAt\":" + std::to_string(e.passwordConfirmedAt);
    out += "}";
    return out;
}

std::optional<Enrollment> parse_enrollment(std::string_view text) {
    auto members = files::read_json_members(text);
    if (!members || has_repeated_key(*members)) return std::nullopt;
    Enrollment e;
    bool seen[4] = {};
    for (std::size_t i = 0; i < members->size(); ++i) {
        const auto& m = (*members)[i];
        const auto* str = std::get_if<std::string>(&m.value);
        // Maps the member name to its slot in `seen`: "enrolled" gives 2, an unknown name gives -1
        // and is passed over whatever its value.
        int k = m.key == "key"                   ? 0
                : m.key == "sealedUnlockKey"     ? 1
                : m.key == "enrolled"            ? 2
                : m.key == "passwordConfirmedAt" ? 3
                                                 : -1;
        if (k < 0) continue;
        if (seen[k]) return std::nullopt;
        seen[k] = true;
        if (k == 3) {
            // The time has to be held as an unsigned integer; a quoted "1700000000" is text and
            // makes the record invalid.
            const auto* n = std::get_if<std::uint64_t>(&m.value);
            if (n == nullptr) return std::nullopt;
            e.passwordConfirmedAt = *n;
            continue;
        }
        if (str == nullptr) return std::nullopt;
        (k == 0 ? e.key : k == 1 ? e.sealedUnlockKey : e.enrolled) = *str;
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3])) return std::nullopt;
    return e;
}

// Seals everything to a new key, writes the file, and deletes the old key last. The order matters
// because the file on disk must at each moment name a key that still exists: stopping before the
// write leaves the old pair usable, stopping after it leaves at worst an unused old key.
// `store.keys` must not be null.
std::expected<void, SecretsError> save_device_secrets(const DeviceSecretsStore& store,
                                                      std::span<const std::uint8_t, 16> account_key,
                                                      std::span<const std::uint8_t, 32> device_key,
                                                      std::optional<vault::SecretString> recovery_text) {
    auto& keys = *store.keys;
    // Read before the write, because the old key's tag is held in the file about to be replaced.
    const auto old = read_device_secrets(store);
    auto tag = keys.create_device_key();
    // No key exists yet, so there is none to delete; the recovery text is still wiped, as on every
    // other way out.
    if (!tag) {
        if (recovery_text) recovery_text->clear();
        return std::unexpected(SecretsError::Failed);
    }
    // Undoes a save that got as far as a key: without the deletion each failed attempt would leave
    // a key in the keyring that no file names.
    auto fail = [&] {
        keys.delete_enclave_key(*tag);
        if (recovery_text) recovery_text->clear();
        return std::unexpected(SecretsError::Failed);
    };
    auto sealed_account = keys.seal_device_secret(*tag, account_key);
    if (!sealed_account) return fail();
    auto sealed_device = keys.seal_device_secret(*tag, device_key);
    if (!sealed_device) return fail();
    std::optional<std::string> sealed_recovery;
    if (recovery_text) {
        auto text =
            std::span(reinterpret_cast<const std::uint8_t*>(recovery_text->data()), recovery_text->size());
        auto sealed = keys.seal_device_secret(*tag, text);
        // Wiped before the result is checked, so the plain text is gone whether or not sealing
        // worked.
        recovery_text->clear();
        if (!sealed) return fail();
        sealed_recovery = base64(*sealed);
    }
    const Stored record{base64(*tag), base64(*sealed_account), base64(*sealed_device), sealed_recovery};
    const std::string bytes = serialize_stored(record);
    if (auto written = files::write_private_file(store.path, bytes); !written) {
        std::fprintf(stderr, "kestrava: could not save the device secrets: %s\n",
                     files::error_text(written.error()).c_str());
        return fail();
    }
    if (old) delete_tag(keys, old->key);
    return {};
}

std::optional<Stored> read_device_secrets(const DeviceSecretsStore& store) {
    auto text = read_text(store.path);
    if (!text) return std::nullopt;
    return parse_stored(*text);
}

// Tells a broken file from a broken keyring by elimination. The recovery code takes no part in the
// verdict, and a null `keys` limits the test to what can be seen without the keyring.
bool device_file_damaged(const DeviceSecretsStore& store) {
    std::error_code ec;
    (void)std::filesystem::symlink_status(store.path, ec);
    if (ec) return false;  // missing (or its folder unreadable): nothing there to blame
    const auto stored = read_device_secrets(store);
    // The path is known to exist here, so a failed read counts against the file. That includes a
    // link pointing nowhere, since symlink_status looks at the link itself.
    if (!stored) return true;
    const auto tag = vault::base64_decode(stored->key);
    const auto secret = vault::base64_decode(stored->sealedSecretKey);
    const auto device = vault::base64_decode(stored->sealedDeviceKey);
    if (!tag || !secret || !device) return true;
    if (store.keys == nullptr) return false;
    const auto secret_opened = store.keys->open_device_secret(*tag, *secret);
    const auto device_opened = store.keys->open_device_secret(*tag, *device);
    // One key opening proves that the keyring and the tag work, so only then can the other's
    // failure be put on the file. With 16 bytes from the first and nothing from the second, the
    // file is damaged; with nothing from either, it is not blamed.
    if (!secret_opened && !device_opened) return false;
    return !secret_opened || secret_opened->size() != 16 || !device_opened || device_opened->size() != 32;
}

// The key goes first because its tag is known only from the file. A file that does not parse names
// no key and is simply removed, in which case `keys` is not touched.
void remove_device_secrets(const DeviceSecretsStore& store) {
    if (auto old = read_device_secrets(store)) delete_tag(*store.keys, old->key);
    remove_file(store.path, "device secrets");
}

// Follows the same order as save_device_secrets: new key, seal, write, then the old key's
// deletion, so a failure at any step leaves the earlier enrolment working. Failures of key
// creation and sealing are passed on as the provider gave them.
std::expected<void, platform::EnclaveFailure> save_quick_unlock(
    const QuickUnlockStore& store, std::span<const std::uint8_t, 32> unlock_key,
    std::chrono::system_clock::time_point confirmed_at) {
    auto& keys = *store.keys;
    // Taken before a key is made, so a computer without a biometry state fails with nothing to
    // undo. The state is stored in `enrolled` beside the sealed key.
    auto state = keys.biometry_state();
    if (!state) return std::unexpected(platform::EnclaveFailure::Failed);
    const auto old = read_quick_unlock(store);
    auto tag = keys.create_enclave_key();
    if (!tag) return std::unexpected(tag.error());
    auto sealed = keys.seal_with_enclave(*tag, unlock_key);
    if (!sealed) {
        keys.delete_enclave_key(*tag);
        return std::unexpected(sealed.error());
    }
    const Enrollment record{base64(*tag), base64(*sealed), base64(*state), seconds_since_1970(confirmed_at)};
    if (auto written = write_quick_unlock(store.path, record); !written) {
        std::fprintf(stderr, "kestrava: could not save the quick unlock: %s\n",
                     files::error_text(written.error()).c_str());
        keys.delete_enclave_key(*tag);
        return std::unexpected(platform::EnclaveFailure::Failed);
    }
    if (old) delete_tag(keys, old->key);
    return {};
}

std::optional<Enrollment> read_quick_unlock(const QuickUnlockStore& store) {
    auto text = read_text(store.path);
    if (!text) return std::nullopt;
    return parse_enrollment(*text);
}

std::expected<void, std::error_code> write_quick_unlock(const std::filesystem::path& path,
                                                        const Enrollment& enrollment) {
    return files::write_private_file(path, serialize_enrollment(enrollment));
}

// Also fit for a computer that never enrolled: with no file there is no key to delete, and the
// missing file is no error.
void remove_quick_unlock(const QuickUnlockStore& store) {
    if (auto old = read_quick_unlock(store)) delete_tag(*store.keys, old->key);
    remove_file(store.path, "quick unlock");
}

}  // namespace kestrava::account
