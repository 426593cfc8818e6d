// The item usage record: the times each item was copied, filled or picked (the newest ten),
// kept in memory under its own mutex and saved whole to `usage.json` in the data folder after
// each use. Any thread; one lock guards the table and its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::command::actions {

inline constexpr std::size_t kUsesKept = 10;

// The file's form: {"<uuid>":[t1,t2,...],...} without white space, oldest time first.
[[nodiscard]] std::string usage_json(const vault::UsageTable& table);
// None when the text is not such an object (a member with another name or value included).
[[nodiscard]] std::optional<vault::UsageTable> parse_usage_json(std::string_view text);

class UsageRecord {
  public:
    // `file` is the data folder's usage.json; the table starts empty (see `load`).
    explicit UsageRecord(std::filesystem::path file) : file_(std::move(file)) {}

    // Fills the table from the file; a missing or unreadable file leaves it empty.
    void load();
    // Appends `now` to the item's times, keeps the newest ten and saves the table. A failed
    // save writes "kestrava: could not save usage.json: <error>" to standard error; the use
    // still counts.
    void record_use(const vault::ItemId& item, std::int64_t now);
    [[nodiscard]] vault::UsageTable table() const;

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    vault::UsageTable table_;
};

// One use of the item now (the real-time clock); nothing without a record.
void mark_item_used(UsageRecord* record, const vault::ItemId& item);

}  // namespace kestrava::command::actions
