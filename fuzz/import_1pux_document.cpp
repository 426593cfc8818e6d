// Feeds arbitrary text to the reading and conversion of a bare "export.data" document: no
// crash, no runaway depth, and every item converted carries the injected time when its entry
// gave none.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/vault/transfer/onepux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::vault::transfer;
    constexpr std::int64_t kNow = 1'734'000'000'000;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = onepux::import_export_data(text, 0, kNow);
    if (!result) {
        const auto error = import_error_of(result.error());
        if (!error || (*error != ImportError::Invalid && *error != ImportError::TooLarge)) std::abort();
        return 0;
    }
    for (const auto& item : result->items) {
        if (item.created_at <= 0 || item.updated_at <= 0 || item.archived_at) std::abort();
    }
    return 0;
}
