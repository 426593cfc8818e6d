// The usage file as read at start-up: any bytes either give a table whose written form reads
// back to the same table, or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command/actions/usage_record.hpp"

using namespace kestrava::command::actions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = parse_usage_json(text);
    if (!table) return 0;
    for (const auto& [id, times] : *table) {
        if (times.size() > kUsesKept) std::abort();
    }
    const auto again = parse_usage_json(usage_json(*table));
    if (!again || *again != *table) std::abort();
    return 0;
}
