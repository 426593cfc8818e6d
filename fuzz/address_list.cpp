// Pasted address lists: every piece is non-empty, trimmed and free of separators.
#include "kestrava/vault/spaces/address_list.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/vault/support/white_space.hpp"

// Splits the raw input and aborts on the first piece that breaks a rule. Trimming is checked by
// length alone, since a trimmed copy is shorter whenever outer white space was removed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& piece : kestrava::vault::split_address_list(text)) {
        if (piece.empty() || piece.find_first_of(",; \n") != std::string::npos ||
            kestrava::vault::trim_white_space(piece).size() != piece.size()) {
            std::abort();
        }
    }
    return 0;
}
