// Failure messages and key tags shared by every key provider.
#include "kestrava/platform/key_providers.hpp"

#include <array>

#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::platform {

std::string_view enclave_failure_message(EnclaveFailure failure) {
    switch (failure) {
        case EnclaveFailure::Cancelled:
            return "the check was cancelled";
        case EnclaveFailure::LockedOut:
            return "biometry is locked out";
        case EnclaveFailure::Failed:
            return "the quick-unlock key failed";
    }
    // Reached only for a value outside the enumerators, which an enum can hold after a cast.
    return "the quick-unlock key failed";
}

std::string_view device_keys_failure_message(DeviceKeysFailure failure) {
    switch (failure) {
        case DeviceKeysFailure::Failed:
            return "the device keys failed";
    }
    return "the device keys failed";
}

// The tag is the prefix followed by 32 hex digits with no dashes, kept as bytes without a
// terminator.
KeyTag make_key_tag() {
    std::array<std::uint8_t, 16> uuid{};
    vault::random_bytes(uuid.data(), uuid.size());
    // Sets version 4 here and the variant in the top two bits of byte 8: 0xff becomes 0x4f here
    // and 0xbf there. The other 122 bits stay random.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
    std::string text(kKeyTagPrefix);
    text += vault::hex_encode(uuid);
    return KeyTag(text.begin(), text.end());
}

// Compares the prefix only, so a tag that is the prefix and nothing more passes. The length is
// checked first because the view reads that many bytes.
bool looks_like_key_tag(std::span<const std::uint8_t> tag) {
    if (tag.size() < kKeyTagPrefix.size()) return false;
    return std::string_view(reinterpret_cast<const char*>(tag.data()), kKeyTagPrefix.size()) == kKeyTagPrefix;
}

}  // namespace kestrava::platform
