// The backup's contents text: written in two passes (measure, then fill one buffer of that
// size) and read straight from the text, item by item.
#include "kestrava/vault/transfer/backup_contents.hpp"

#include <charconv>
#include <limits>
#include <new>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::vault::transfer {
namespace {

// Writes a backup's JSON text, an object with an export time and an array of items, and reads it
// back. The writer adds up the exact size from these fixed pieces, the time, the commas and each
// item, then fills a buffer of that size through a sink. The reader takes the members in either
// order and skips those it does not know. Both report failure through std::expected and hand out
// no partial result.
constexpr std::string_view kHead = "{\"exported_at\":";
constexpr std::string_view kItemsKey = ",\"items\":[";
constexpr std::string_view kTail = "]}";

}  // namespace

std::expected<SecretBytes, VaultError> write_backup_contents(std::int64_t exported_at,
                                                             std::span<const Item> items) {
    // The longest 64-bit number, with its sign, has 20 characters, so the conversion always fits
    // and its error code is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, exported_at).ptr;
    const std::string_view time(digits, static_cast<std::size_t>(end - digits));
    try {
        std::size_t size = kHead.size() + time.size() + kItemsKey.size() + kTail.size();
        // One comma between neighbours: three items need two. Without the check, an empty list
        // would wrap the unsigned subtraction. With time 5 and no items the total is 15 + 1 + 10 +
        // 2 = 28 bytes.
        if (!items.empty()) size += items.size() - 1;
        for (const Item& item : items) size += item_json_size(item);

        SecretBytes buffer(size);
        JsonFixedSink sink{std::span<std::uint8_t>(buffer.data(), buffer.size())};
        sink.put(kHead);
        sink.put(time);
        sink.put(kItemsKey);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) sink.put(',');
            write_item_json_to(items[i], sink);
        }
        sink.put(kTail);
        // item_json_size and write_item_json_to must agree to the byte. Too small a measure
        // overflows the sink; too large a one would leave unwritten bytes after the text.
        if (sink.overflow || sink.used != buffer.size()) {
            return std::unexpected(VaultError::serialization("the text did not match its measured size"));
        }
        return buffer;
    } catch (const std::bad_alloc&) {
        return std::unexpected(VaultError::serialization("out of memory"));
    }
}

std::expected<BackupContents, JsonError> read_backup_contents(std::string_view text) {
    JsonReader reader(text);
    if (auto r = reader.begin_object(); !r) return std::unexpected(r.error());

    BackupContents out;
    // Flags rather than values record what was seen, because a time of 0 and an empty list are
    // valid and must not pass for missing members.
    bool has_time = false;
    bool has_items = false;
    std::string_view key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (key == "exported_at") {
            if (has_time) return std::unexpected(reader.error("duplicate field `exported_at`"));
            has_time = true;
            auto n = reader.read_number();
            if (!n) return std::unexpected(n.error());
            // Accepts what fits a signed 64-bit number. A Uint of 9223372036854775808 is one too
            // large and is refused, as is any other kind of number.
            if (n->kind == JsonTree::Kind::Int) {
                out.exported_at = n->i;
            } else if (n->kind == JsonTree::Kind::Uint &&
                       n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out.exported_at = static_cast<std::int64_t>(n->u);
            } else {
                return std::unexpected(reader.error("invalid value for `exported_at`, expected i64"));
            }
        } else if (key == "items") {
            if (has_items) return std::unexpected(reader.error("duplicate field `items`"));
            has_items = true;
            if (auto r = reader.begin_array(); !r) return std::unexpected(r.error());
            for (;;) {
                auto next = reader.next_element();
                if (!next) return std::unexpected(next.error());
                if (!*next) break;
                // Reads from the same reader, so it has to consume exactly one item for
                // next_element to carry on from there.
                auto item = read_item_json(reader);
                if (!item) return std::unexpected(item.error());
                out.items.push_back(std::move(*item));
            }
        } else if (auto r = reader.skip_value(); !r) {
            return std::unexpected(r.error());
        }
    }
    if (!has_time) return std::unexpected(reader.error("missing field `exported_at`"));
    if (!has_items) return std::unexpected(reader.error("missing field `items`"));
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace kestrava::vault::transfer
