// The file is replaced whole through the private-file writer, so a crash mid-write leaves the
// previous record rather than none.
#include "command/actions/usage_record.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "files/private_files.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::command::actions {

// An empty table gives {}, and one item used at 5 and then 9 gives its id with [5,9]. The order of
// the times is kept as it stands, which the trimming elsewhere relies on.
std::string usage_json(const vault::UsageTable& table) {
    std::string out = "{";
    bool first = true;
    for (const auto& [id, times] : table) {
        if (!first) out += ',';
        first = false;
        out += '"' + vault::item_id_text(id) + "\":[";
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (i > 0) out += ',';
            out += std::to_string(times[i]);
        }
        out += ']';
    }
    out += '}';
    return out;
}

std::optional<vault::UsageTable> parse_usage_json(std::string_view text) {
    // With exceptions turned off, malformed text comes back as a discarded value, tested on the
    // next line, instead of throwing.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    vault::UsageTable table;
    for (const auto& [name, value] : doc.items()) {
        auto id = vault::parse_item_id(name);
        // One bad member rejects the whole text rather than being skipped, so the caller gets a
        // complete table or none.
        if (!id || name.size() != 36 || !value.is_array()) return std::nullopt;
        std::vector<std::int64_t> times;
        for (const auto& t : value) {
            if (!t.is_number_integer()) return std::nullopt;
            times.push_back(t.get<std::int64_t>());
        }
        // The oldest times stand first, so the front is cut: with 12 times the first 2 go and the
        // last 10 stay.
        if (times.size() > kUsesKept) times.erase(times.begin(), times.end() - kUsesKept);
        table[*id] = std::move(times);
    }
    return table;
}

void UsageRecord::load() {
    auto text = files::read_whole_file(file_, 16u << 20);
    if (!text) return;
    // Parsed before the lock is taken, so other threads do not wait for it. A good file replaces
    // the table whole, uses already recorded included, so load belongs before the first
    // record_use.
    auto table = parse_usage_json(*text);
    std::lock_guard lock(mutex_);
    if (table) table_ = std::move(*table);
}

void UsageRecord::record_use(const vault::ItemId& item, std::int64_t now) {
    // Held through the write as well: otherwise two threads could save in the opposite order to
    // their changes and leave the older table on disk.
    std::lock_guard lock(mutex_);
    auto& times = table_[item];
    times.push_back(now);
    if (times.size() > kUsesKept) times.erase(times.begin(), times.end() - kUsesKept);

    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // Without the folder the write is not tried, and the folder's error is the one reported below.
    if (!error) {
        const std::string json = usage_json(table_);
        auto written = files::write_private_file(file_, json);
        if (!written) error = written.error();
    }
    if (error) {
        std::fprintf(stderr, "kestrava: could not save %s: %s\n", file_.filename().c_str(),
                     files::error_text(error).c_str());
    }
}

vault::UsageTable UsageRecord::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

void mark_item_used(UsageRecord* record, const vault::ItemId& item) {
    if (record != nullptr) record->record_use(item, vault::current_time_millis());
}

}  // namespace kestrava::command::actions
