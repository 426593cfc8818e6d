// Feeds arbitrary bytes to the .1pux reader as a whole archive. The document limit is lowered
// to 1 MiB so that a bomb stops early; whatever is taken out must respect that cap, and a
// result must carry its source and no more items than the document could hold.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kestrava/vault/transfer/onepux.hpp"
#include "transfer/onepux/zip_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::vault::transfer;
    constexpr std::size_t kFuzzLimit = 1 << 20;
    constexpr std::int64_t kNow = 1'734'000'000'000;
    auto entry =
        onepux::detail::read_export_data_entry(std::span<const std::uint8_t>(data, size), kFuzzLimit);
    if (!entry) return 0;
    if (entry->data.size() > kFuzzLimit) std::abort();
    const std::string_view text = entry->data.text();
    auto result = onepux::import_export_data(text, entry->attachments, kNow);
    if (!result) return 0;
    if (result->source != ImportSource::OnePassword || result->attachments != entry->attachments)
        std::abort();
    if (result->items.size() > text.size()) std::abort();
    return 0;
}
