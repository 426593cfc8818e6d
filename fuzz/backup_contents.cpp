// Feeds arbitrary bytes to the reader of a backup's contents; whatever reads must write and
// read back to the same time and items.
#include "kestrava/vault/transfer/backup_contents.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrava::vault::transfer;
    auto contents = read_backup_contents(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!contents) return 0;
    auto text = write_backup_contents(contents->exported_at, contents->items);
    if (!text) std::abort();
    auto back =
        read_backup_contents(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!back || back->exported_at != contents->exported_at || back->items != contents->items) std::abort();
    return 0;
}
