// Feeds arbitrary bytes to the Bitwarden JSON import. Its only failures are `Unrecognized`,
// `Invalid`, `TooLarge` and `Encrypted`, and every passkey it keeps holds a P-256 key that signs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "kestrava/vault/passkey/passkey.hpp"
#include "kestrava/vault/transfer/bitwarden_import.hpp"

using namespace kestrava::vault;
using namespace kestrava::vault::transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = import_bitwarden_json(text, 1'700'000'000'000);
    (void)decode_base64_lenient(text);
    if (!result) {
        const auto error = import_error_of(result.error());
        if (!error || (*error != ImportError::Unrecognized && *error != ImportError::Encrypted &&
                       *error != ImportError::Invalid && *error != ImportError::TooLarge))
            std::abort();
        return 0;
    }
    if (result->source != ImportSource::Bitwarden) std::abort();
    const std::array<std::uint8_t, 32> client_data_hash{};
    for (Item& item : result->items) {
        auto* login = std::get_if<Login>(&item.content);
        if (login == nullptr) continue;
        for (Passkey& passkey : login->passkeys)
            if (!passkey_sign(passkey, client_data_hash)) std::abort();
    }
    return 0;
}
