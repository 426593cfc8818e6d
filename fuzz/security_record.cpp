// The security record's readers take whatever plaintext the vault holds: neither may crash, and
// the text written from what the generic reader gives must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kestrava/vault/security/security_state.hpp"

using namespace kestrava::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<SecretBytes> typed(SecretBytes(data, data + size));
    (void)security_state_from_plaintext(typed);
    std::optional<SecretBytes> generic(SecretBytes(data, data + size));
    const SecurityObject object = security_object_from_plaintext(generic);
    (void)security_state_from_object(object);
    auto text = security_object_to_plaintext(object);
    if (text) {
        std::optional<SecretBytes> again(SecretBytes(text->view().begin(), text->view().end()));
        auto second = security_object_to_plaintext(security_object_from_plaintext(again));
        if (!second || second->view() != text->view()) std::abort();
    }
    return 0;
}
