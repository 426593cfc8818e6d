// Typed key codes and sealed blobs come from outside: the readers must never misbehave, and a
// code that reads must format back to the canonical text it stands for.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/crypto/seal.hpp"

namespace kv = kestrava::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view prefix : {kv::kAccountKeyPrefix, kv::kRecoveryCodePrefix}) {
        if (auto key = kv::parse_key_code(prefix, text)) {
            const kv::SecretString canonical = kv::format_secret_key(*key, prefix);
            auto again = kv::parse_key_code(prefix, canonical.view());
            if (!again || !(*again == *key)) std::abort();
        }
    }
    (void)kv::key_code_base32().decode(text);
    const std::span<const std::uint8_t> bytes(data, size);
    const kv::Key key{};
    (void)kv::open_blob(key, {}, bytes);
    (void)kv::split_wrapped_key(bytes);
    return 0;
}
