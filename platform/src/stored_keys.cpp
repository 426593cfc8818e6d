// Key providers over a key store. A stored key is the text
// "p256:" hex(scalar) ":" hex(public point) ":" hex(biometry state at making, empty for
// device keys), so the public key needs no second lookup and a changed finger set is caught.
#include "kestrava/platform/stored_keys.hpp"

#include <cstdio>

#include "kestrava/platform/ecies.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::platform {
namespace {

// Keeps P-256 keys as text records in a key store and seals or opens data with them, while the
// caller holds just the tag that names a record. Creation runs from generate_p256 through
// encode_record into the store; later uses come back through find_key and decode_record. The
// device and enclave providers share these helpers. They differ in that an enclave key is stored
// with the biometry state of its making, and opening with it needs a confirmed presence and an
// equal state at that time. Store, key and decrypt failures are told apart on stderr, while the
// caller gets a plain Failed.
struct KeyRecord {
    P256KeyPair pair;
    vault::SecretBytes biometry;
};

void log_line(std::string_view text) {
    std::fprintf(stderr, "kestrava: %.*s\n", int(text.size()), text.data());
}

void log_failed(std::string_view step, std::string_view error) {
    log_line("Secure Enclave " + std::string(step) + " failed: " + std::string(error));
}

// The view borrows the tag's bytes, so it must not outlive the tag.
std::string_view tag_text(std::span<const std::uint8_t> tag) {
    return {reinterpret_cast<const char*>(tag.data()), tag.size()};
}

// The 32-byte scalar becomes 64 hex digits after the prefix. With an empty biometry span the text
// ends in the second separator, which decode_record reads back as an empty field.
vault::SecretString encode_record(const P256KeyPair& pair, std::span<const std::uint8_t> biometry) {
    vault::SecretString text("p256:");
    std::string scalar = vault::hex_encode(pair.private_scalar);
    // The hex text of the scalar is secret too and std::string does not wipe itself, so it is
    // cleared once text holds it. The public point needs no such step.
    text += scalar;
    ::sodium_memzero(scalar.data(), scalar.size());
    text += ':';
    text += vault::hex_encode(pair.public_point);
    text += ':';
    if (!biometry.empty()) text += vault::hex_encode(biometry);
    return text;
}

std::optional<KeyRecord> decode_record(const vault::SecretString& text) {
    std::string_view v = text.view();
    if (!v.starts_with("p256:")) return std::nullopt;
    // The positions below count from after the prefix: "p256:AA:BB:" leaves "AA:BB:", so first is
    // 2, second is 5 and the biometry field is empty.
    v.remove_prefix(5);
    auto first = v.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = v.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto scalar = vault::hex_decode(v.substr(0, first));
    auto point = vault::hex_decode(v.substr(first + 1, second - first - 1));
    // An empty field decodes to no bytes (the hex decoder wants at least one digit pair).
    auto biometry_text = v.substr(second + 1);
    auto biometry = biometry_text.empty() ? std::optional<vault::SecretBytes>(vault::SecretBytes{})
                                          : vault::hex_decode(biometry_text);
    // The length checks must come before the copy below, which writes as many bytes as point holds
    // into the fixed-size public_point.
    if (!scalar || !point || !biometry || scalar->size() != 32 || point->size() != kP256PublicSize) {
        return std::nullopt;
    }
    KeyRecord record;
    record.pair.private_scalar = std::move(*scalar);
    std::copy(point->begin(), point->end(), record.pair.public_point.begin());
    record.biometry = std::move(*biometry);
    return record;
}

// Makes and stores a key; false after logging the step that failed.
std::optional<KeyTag> make_stored_key(KeyStore& store, std::span<const std::uint8_t> biometry) {
    auto pair = generate_p256();
    if (!pair) {
        log_failed("key generation", "could not make a P-256 key");
        return std::nullopt;
    }
    KeyTag tag = make_key_tag();
    // The tag is handed out after the store has accepted the record, so a caller does not receive
    // a tag whose key was never saved.
    if (auto stored = store.store(tag_text(tag), encode_record(*pair, biometry)); !stored) {
        log_failed("key generation", stored.error());
        return std::nullopt;
    }
    return tag;
}

// The key with this tag, or none (a lookup failure is logged; a bad tag is not).
std::optional<KeyRecord> find_key(KeyStore& store, std::span<const std::uint8_t> tag) {
    if (!looks_like_key_tag(tag)) return std::nullopt;
    auto found = store.lookup(tag_text(tag));
    // Two levels are checked: the outer one tells that the store itself failed, the inner one that
    // it answered but holds no such key.
    if (!found) {
        log_line("Secure Enclave key lookup failed: " + found.error());
        return std::nullopt;
    }
    if (!*found) {
        log_line("Secure Enclave key lookup failed: no key has this tag");
        return std::nullopt;
    }
    auto record = decode_record(**found);
    if (!record) log_line("Secure Enclave key lookup failed: the stored key is damaged");
    return record;
}

// Sealing needs the public point alone, so it asks for no presence and no biometry state, for
// enclave keys as well.
std::optional<Bytes> seal_to(KeyStore& store, std::span<const std::uint8_t> tag,
                             std::span<const std::uint8_t> plaintext) {
    auto key = find_key(store, tag);
    if (!key) return std::nullopt;
    auto sealed = ecies_seal(key->pair.public_point, plaintext);
    if (!sealed) log_failed("encrypt", "the stored public key is not a P-256 point");
    return sealed;
}

void delete_key(KeyStore& store, std::span<const std::uint8_t> tag) {
    if (!looks_like_key_tag(tag)) return;
    // The callers return nothing, so a failed removal shows up in the log and nowhere else.
    if (auto removed = store.remove(tag_text(tag)); !removed) {
        log_line("could not delete a Secure Enclave key: " + removed.error());
    }
}

}  // namespace

std::expected<KeyTag, DeviceKeysFailure> StoredDeviceKeys::create_device_key() {
    // The empty span marks the record as a device key, without a finger set to compare.
    auto tag = make_stored_key(store_, {});
    if (!tag) return std::unexpected(DeviceKeysFailure::Failed);
    return *tag;
}

std::expected<Bytes, DeviceKeysFailure> StoredDeviceKeys::seal_device_secret(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) {
    auto sealed = seal_to(store_, tag, plaintext);
    if (!sealed) return std::unexpected(DeviceKeysFailure::Failed);
    return std::move(*sealed);
}

std::expected<vault::SecretBytes, DeviceKeysFailure> StoredDeviceKeys::open_device_secret(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed) {
    auto key = find_key(store_, tag);
    if (!key) return std::unexpected(DeviceKeysFailure::Failed);
    // ecies_open gets the whole pair, unlike sealing, which uses the public half.
    auto plain = ecies_open(key->pair, sealed);
    if (!plain) {
        log_failed("decrypt", "the sealed data does not open with this key");
        return std::unexpected(DeviceKeysFailure::Failed);
    }
    return std::move(*plain);
}

void StoredDeviceKeys::delete_enclave_key(std::span<const std::uint8_t> tag) {
    delete_key(store_, tag);
}

std::expected<KeyTag, EnclaveFailure> StoredEnclaveKeys::create_enclave_key() {
    // The state is read before a key is made, so without enrolled fingers or polkit nothing is
    // written to the store.
    auto state = presence_.biometry_state();
    if (!state) {
        log_failed("access control", "no fingerprint reader with enrolled fingers, or no polkit");
        return std::unexpected(EnclaveFailure::Failed);
    }
    auto tag = make_stored_key(store_, *state);
    if (!tag) return std::unexpected(EnclaveFailure::Failed);
    return *tag;
}

std::expected<Bytes, EnclaveFailure> StoredEnclaveKeys::seal_with_enclave(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> plaintext) {
    auto sealed = seal_to(store_, tag, plaintext);
    if (!sealed) return std::unexpected(EnclaveFailure::Failed);
    return std::move(*sealed);
}

std::expected<vault::SecretBytes, EnclaveFailure> StoredEnclaveKeys::open_with_enclave(
    std::span<const std::uint8_t> tag, std::span<const std::uint8_t> sealed, std::string_view reason) {
    // The tag is checked ahead of the prompt, so a malformed one does not bother the user.
    // find_key checks it again.
    if (!looks_like_key_tag(tag)) return std::unexpected(EnclaveFailure::Failed);
    // The prompt comes before the lookup, so the private scalar is not loaded until the user has
    // confirmed. A cancel or a lockout keeps its own code, which lets the caller tell it from a
    // failure.
    switch (presence_.confirm_presence(reason)) {
        case PresenceAnswer::Present:
            break;
        case PresenceAnswer::Cancelled:
            return std::unexpected(EnclaveFailure::Cancelled);
        case PresenceAnswer::LockedOut:
            return std::unexpected(EnclaveFailure::LockedOut);
        case PresenceAnswer::Failed:
            return std::unexpected(EnclaveFailure::Failed);
    }
    auto key = find_key(store_, tag);
    if (!key) return std::unexpected(EnclaveFailure::Failed);
    // The key belongs to the finger set it was made with, as a hardware key would.
    auto state = presence_.biometry_state();
    // The state is read afresh after the prompt and must equal the stored bytes in full. A reader
    // or polkit that has gone away gives no state and ends here too, under the same log text.
    if (!state || !vault::equal_in_constant_time(state->data(), state->size(), key->biometry.data(),
                                                 key->biometry.size())) {
        log_failed("decrypt", "the enrolled fingers changed since this key was made");
        return std::unexpected(EnclaveFailure::Failed);
    }
    auto plain = ecies_open(key->pair, sealed);
    if (!plain) {
        log_failed("decrypt", "the sealed data does not open with this key");
        return std::unexpected(EnclaveFailure::Failed);
    }
    return std::move(*plain);
}

void StoredEnclaveKeys::delete_enclave_key(std::span<const std::uint8_t> tag) {
    delete_key(store_, tag);
}

}  // namespace kestrava::platform
