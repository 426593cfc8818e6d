// joining-device.json: keeping, reading and forgetting the device a sign-in presents.
#include "account/joining_device.hpp"

#include <cstdio>
#include <string>

#include "files/json_members.hpp"
#include "files/private_files.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::account {
namespace {

// Keeps the identity a sign-in presents in one small file, so that a later attempt with the same
// e-mail can present the same device again. The identifier is stored as text, and the signing
// key's seed is sealed by a keyring key whose tag lies beside it. Keeping replaces the previous
// device, reading gives it back only for the matching e-mail, and forgetting removes both key and
// file. The tag is known only from the file, so the file is always read before it is replaced or
// removed.
struct KeptDevice {
    std::string email;
    std::string device_id;
    std::string key;  // the sealing key's tag
    std::string sealed_device_key;
};

// Used both when writing and when comparing, so case and surrounding white space do not make a
// different e-mail. The cast to unsigned char is needed because tolower is undefined for the
// negative values a plain char can have.
std::string folded(std::string_view email) {
    std::string out(vault::trim_white_space(email));
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<KeptDevice> parse_kept(std::string_view text) {
    KeptDevice out;
    const auto count = files::read_text_members(text, {{"email", &out.email},
                                                       {"deviceId", &out.device_id},
                                                       {"key", &out.key},
                                                       {"sealedDeviceKey", &out.sealed_device_key}});
    // All four members must be there and none may be empty; a partial record counts as no record,
    // since no device can be rebuilt from it.
    if (!count || *count < 4 || out.email.empty() || out.device_id.empty() || out.key.empty() ||
        out.sealed_device_key.empty())
        return std::nullopt;
    return out;
}

std::optional<KeptDevice> read_kept(const JoiningDeviceStore& store) {
    auto text = files::read_whole_file(store.path);
    if (!text) return std::nullopt;
    return parse_kept(*text);
}

void delete_sealing_key(const JoiningDeviceStore& store, const std::string& tag_text) {
    if (auto tag = vault::base64_decode(tag_text)) store.keys->delete_enclave_key(*tag);
}

}  // namespace

JoiningDeviceStore joining_device_store(const DeviceSecretsStore& device_secrets) {
    // The file lies beside device.json and shares its keyring: "data/device.json" gives
    // "data/joining-device.json".
    return JoiningDeviceStore{device_secrets.path.parent_path() / "joining-device.json", device_secrets.keys};
}

std::expected<void, SecretsError> keep_joining_device(const JoiningDeviceStore& store, std::string_view email,
                                                      const DeviceIdentity& device) {
    if (store.keys == nullptr) return std::unexpected(SecretsError::Failed);
    const auto old = read_kept(store);
    auto tag = store.keys->create_device_key();
    if (!tag) return std::unexpected(SecretsError::Failed);
    // The 32-byte seed is all that needs sealing, since from_seed rebuilds the whole signing key
    // from it.
    const vault::Key seed = device.key.seed();
    auto sealed = store.keys->seal_device_secret(*tag, std::span<const std::uint8_t, 32>(seed.data(), 32));
    if (!sealed) {
        store.keys->delete_enclave_key(*tag);
        return std::unexpected(SecretsError::Failed);
    }
    std::string bytes = "{\"email\":" + files::json_string(folded(email));
    bytes += ",\"deviceId\":" + files::json_string(vault::item_id_text(vault::ItemId{device.id}));
    bytes += ",\"key\":" + files::json_string(vault::base64_encode(*tag));
    bytes += ",\"sealedDeviceKey\":" + files::json_string(vault::base64_encode(*sealed)) + "}";
    // The data folder of a computer that never held an account may not exist yet.
    std::expected<void, std::error_code> written;
    // `written` starts out as success, so a path without a folder part skips this step and still
    // reaches the write.
    if (!store.path.parent_path().empty()) written = files::make_private_dir(store.path.parent_path());
    if (written) written = files::write_private_file(store.path, bytes);
    if (!written) {
        std::fprintf(stderr, "kestrava: could not keep the joining device: %s\n",
                     files::error_text(written.error()).c_str());
        store.keys->delete_enclave_key(*tag);
        return std::unexpected(SecretsError::Failed);
    }
    // Deleted only after the new file is in place. The comparison protects the new record: should
    // the provider hand out the same tag again, deleting the old key would delete the one just
    // used.
    if (old && old->key != vault::base64_encode(*tag)) delete_sealing_key(store, old->key);
    return {};
}

std::optional<DeviceIdentity> kept_joining_device(const JoiningDeviceStore& store, std::string_view email) {
    if (store.keys == nullptr) return std::nullopt;
    const auto kept = read_kept(store);
    // A device kept for another e-mail is not handed out; it stays on disk until it is replaced or
    // forgotten.
    if (!kept || kept->email != folded(email)) return std::nullopt;
    auto id = vault::parse_item_id(kept->device_id);
    auto tag = vault::base64_decode(kept->key);
    auto sealed = vault::base64_decode(kept->sealed_device_key);
    if (!id || !tag || !sealed) return std::nullopt;
    auto seed = store.keys->open_device_secret(*tag, *sealed);
    // The length is checked before the fixed 32-byte span is made, which would otherwise reach
    // past a shorter text.
    if (!seed || seed->size() != 32) return std::nullopt;
    DeviceIdentity out;
    out.id = id->bytes;
    out.key = vault::SigningKey::from_seed(vault::Key{std::span<const std::uint8_t, 32>(seed->data(), 32)});
    // The name is not stored but made afresh, so a computer renamed in the meantime shows its
    // current name.
    out.name = computer_name();
    return out;
}

void forget_joining_device(const JoiningDeviceStore& store) {
    // Without a keyring the sealing key cannot be deleted, but the file is still removed, so the
    // device is no longer offered.
    if (store.keys != nullptr)
        if (const auto kept = read_kept(store)) delete_sealing_key(store, kept->key);
    std::error_code ec;
    std::filesystem::remove(store.path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        std::fprintf(stderr, "kestrava: could not remove the joining device: %s\n",
                     files::error_text(ec).c_str());
}

}  // namespace kestrava::account
