// Feeds arbitrary bytes to the synced record body reader and reads every entry as a Pin and as
// an Open: none may crash, and a body that reads writes back into one that reads to the same
// entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/sync/engine/apply_record.hpp"
#include "kestrava/sync/engine/marks.hpp"

using namespace kestrava::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto items = read_record_body(body);
    if (!items) return 0;
    for (const auto& [id, value] : *items) {
        (void)read_pin(id, value);
        (void)decode_backup_invitation(id, value);
        (void)value.as_int64();
        if (!(value == value)) std::abort();
    }
    auto again = read_record_body(write_record_body(*items).view());
    if (!again || !(*again == *items)) std::abort();
    (void)merge_record_items(*items, *again, {});
    return 0;
}
