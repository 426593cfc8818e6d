// Feeds arbitrary bytes to the opening of an encrypted backup with a fixed password. The
// parameter cap is lowered so that every derivation stays small; whatever opens must be a
// Backup result that seals and opens again to the same items.
#include "transfer/backup_open.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/vault/transfer/backup_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::vault;
    using namespace kestrava::vault::transfer;
    constexpr std::string_view kPassword = "fuzz password";
    constexpr KdfParams kFuzzLimits{256, 2, 2};
    auto opened =
        detail::open_backup_within(std::span<const std::uint8_t>(data, size), kPassword, kFuzzLimits);
    if (!opened) return 0;
    if (opened->source != ImportSource::Backup) std::abort();
    auto again = seal_backup(opened->items, kPassword, KdfParams{64, 1, 1});
    if (!again) std::abort();
    auto back = detail::open_backup_within(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(again->data()), again->size()),
        kPassword, kFuzzLimits);
    if (!back || back->items != opened->items) std::abort();
    return 0;
}
