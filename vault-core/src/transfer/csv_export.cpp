// The CSV export: each item's stored JSON read back into a tree that keeps member order, the
// fixed cells taken out of it by swap removal (so the extra columns keep that order), the rest
// flattened into named texts, then every record written through an 8 KiB staging buffer.
#include "kestrava/vault/transfer/csv_export.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/json/json_writer.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/totp/totp.hpp"
#include "transfer/csv_own_columns.hpp"

namespace kestrava::vault::transfer {
namespace {

using Index = JsonTree::Index;
using Pairs = std::vector<std::pair<std::string, SecretString>>;

// Builds the export in two passes, because the header must name the extra columns of every item
// before the first record is written. The first pass makes each item a row of fixed cells and
// named extras, all through one shared tree that is cleared per item; the second gathers the
// distinct extra names and writes header and records. These enumerators index a row's cells, which
// go out in this order under the kCsvColumns names, so both must keep the same order; the import
// also reads created and updated by their positions, 10 and 11.
enum Column : std::size_t {
    kTypeColumn,
    kTitleColumn,
    kUrlColumn,
    kUsernameColumn,
    kPasswordColumn,
    kOtpauthColumn,
    kNotesColumn,
    kFavoriteColumn,
    kTagsColumn,
    kFieldsColumn,
    kCreatedColumn,
    kUpdatedColumn,
    kArchivedColumn,
};

// The cell text of a value: a string as it is, an array without objects as its elements' texts
// on separate lines, null as nothing, anything else as compact JSON.
SecretString json_value_text(const JsonTree& tree, Index n) {
    switch (tree.kind(n)) {
        case JsonTree::Kind::Null:
            return {};
        case JsonTree::Kind::String:
            return SecretString(tree.text(n));
        case JsonTree::Kind::Array: {
            bool has_object = false;
            // Only direct elements are checked. ["a",["b","c"]] gives the three lines a, b, c, a
            // null element leaves an empty line, and an empty array gives empty text.
            for (std::size_t i = 0; i < tree.size(n); ++i)
                has_object = has_object || tree.kind(tree.element(n, i)) == JsonTree::Kind::Object;
            if (has_object) break;
            SecretString out;
            for (std::size_t i = 0; i < tree.size(n); ++i) {
                if (i > 0) out.push_back('\n');
                out.append(json_value_text(tree, tree.element(n, i)).view());
            }
            return out;
        }
        default:
            break;
    }
    SecretString out;
    write_json_tree(tree, n, out);
    return out;
}

// An unsigned number counts only up to 9223372036854775807, so the cast to a signed time loses
// nothing; a larger one is written as a plain number.
bool is_i64(const JsonTree& tree, Index n) {
    return tree.kind(n) == JsonTree::Kind::Int ||
           (tree.kind(n) == JsonTree::Kind::Uint &&
            tree.uint(n) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// One pair per non-empty leaf, named by the path of keys joined with "_" behind `prefix`; an
// integer under a name ending in "_at" is written as a time.
void flatten_extra_columns(const JsonTree& tree, const std::string& prefix, Index n, Pairs& out) {
    const JsonTree::Kind kind = tree.kind(n);
    if (kind == JsonTree::Kind::Null) return;
    if (kind == JsonTree::Kind::Object) {
        for (std::size_t i = 0; i < tree.size(n); ++i) {
            const std::string_view key = tree.key(n, i);
            // With the prefix "a", the member {"b":{"c":1}} becomes the column a_b_c. Different
            // paths can meet in one name, as {"a_b":1,"a":{"b":2}} does; the record loop then
            // keeps the first value.
            std::string name = prefix.empty() ? std::string(key) : prefix + "_" + std::string(key);
            flatten_extra_columns(tree, name, tree.value(n, i), out);
        }
        return;
    }
    SecretString text;
    // The test is on the joined name, so a key "at" below "seen" counts too. A string under such a
    // name is left as it is.
    if (prefix.size() > 2 && prefix.ends_with("_at") && is_i64(tree, n)) {
        const std::int64_t t =
            kind == JsonTree::Kind::Int ? tree.sint(n) : static_cast<std::int64_t>(tree.uint(n));
        text = SecretString(format_utc_time(t));
    } else {
        text = json_value_text(tree, n);
    }
    if (!text.empty()) out.emplace_back(prefix, std::move(text));
}

// Takes a member out by swap removal and gives its value, if it was there.
std::optional<Index> take_member(JsonTree& tree, Index object, std::string_view key) {
    const Index* found = tree.find(object, key);
    if (found == nullptr) return std::nullopt;
    // The index is copied out first, since the pointer leads into the member list that the removal
    // rearranges.
    const Index value = *found;
    // The last member fills the gap, so the order of the calls decides the order of the extra
    // columns: from a, b, c, d, taking a then b leaves d, c, but b then a leaves c, d.
    tree.remove_member_swap(object, key);
    return value;
}

std::expected<CsvRow, VaultError> row_of(const Item& item, JsonTree& tree) {
    auto stored = write_item_json(item);
    if (!stored) return std::unexpected(VaultError::serialization(stored.error().message));
    tree.clear();
    const std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
    auto root = parse_json(text, tree);
    if (!root || tree.kind(*root) != JsonTree::Kind::Object) return std::unexpected(VaultError::Corrupted);
    // Detaching the content here keeps the later pass over the root from flattening it a second
    // time without the kind as its prefix.
    const auto content = take_member(tree, *root, "content");
    if (!content || tree.kind(*content) != JsonTree::Kind::Object)
        return std::unexpected(VaultError::Corrupted);

    CsvRow row;
    SecretString kind;
    if (auto k = take_member(tree, *content, "kind")) kind = json_value_text(tree, *k);
    // Only a login fills these cells from its content. A username in another kind stays in the
    // tree and comes out as an extra column behind that kind's name.
    if (kind == "login") {
        if (auto v = take_member(tree, *content, "username"))
            row.cells[kUsernameColumn] = json_value_text(tree, *v);
        if (auto v = take_member(tree, *content, "password"))
            row.cells[kPasswordColumn] = json_value_text(tree, *v);
        if (auto v = take_member(tree, *content, "urls")) row.cells[kUrlColumn] = json_value_text(tree, *v);
        // Both are removed so that they reach no extra column: the code goes out as the link built
        // below, passkeys not at all.
        take_member(tree, *content, "totp");
        take_member(tree, *content, "passkeys");
    }
    if (const auto* login = std::get_if<Login>(&item.content); login != nullptr && login->totp) {
        std::string link = otpauth_uri(*login->totp, item.title.view());
        row.cells[kOtpauthColumn] = SecretString(link);
        // The link carries the code's secret in an ordinary string, which does not clear itself,
        // so it is wiped once the cell has been made.
        sodium_memzero(link.data(), link.size());
    }
    row.cells[kTitleColumn] = item.title;
    row.cells[kNotesColumn] = item.notes;
    // The import reads "1" as true and an empty cell as false.
    if (item.favorite) row.cells[kFavoriteColumn] = "1";
    // Tags and fields are escaped so that the own import reads them back whole: a comma inside
    // a tag, a line end or a ": " inside a field.
    for (std::size_t i = 0; i < item.tags.size(); ++i) {
        if (i > 0) row.cells[kTagsColumn].push_back(',');
        append_own_tag(row.cells[kTagsColumn], item.tags[i].view());
    }
    for (std::size_t i = 0; i < item.fields.size(); ++i) {
        SecretString& cell = row.cells[kFieldsColumn];
        if (i > 0) cell.push_back('\n');
        append_own_field(cell, item.fields[i].label.view(), item.fields[i].value.view());
    }
    row.cells[kCreatedColumn] = SecretString(format_utc_time(item.created_at));
    row.cells[kUpdatedColumn] = SecretString(format_utc_time(item.updated_at));
    // An item that is not archived must leave the cell empty, as the import takes nearly any other
    // text for an archive mark.
    if (item.archived_at) row.cells[kArchivedColumn] = SecretString(format_utc_time(*item.archived_at));

    // This has to come before the kind is moved into its cell, as the kind is the prefix here.
    flatten_extra_columns(tree, std::string(kind.view()), *content, row.extras);
    // These members have their own cells, apart from the id, which is not exported. Whatever else
    // the root holds is written under its bare name.
    for (std::string_view key : {"id", "title", "content", "notes", "tags", "favorite", "fields",
                                 "created_at", "updated_at", "archived_at"}) {
        take_member(tree, *root, key);
    }
    flatten_extra_columns(tree, std::string(), *root, row.extras);
    row.cells[kTypeColumn] = std::move(kind);
    return row;
}

// Fields and records into a growing zeroing output through a fixed staging buffer.
class CsvWriter {
  public:
    explicit CsvWriter(SecretBytes& out) : out_(out) {}
    // Wipes the cell texts left in the buffer but does not flush them: bytes still staged here are
    // lost.
    ~CsvWriter() { sodium_memzero(stage_.data(), stage_.size()); }
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void field(std::string_view s) {
        if (!first_) put(',');
        first_ = false;
        if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
            put(s);
            return;
        }
        put('"');
        // Copies whole runs up to and including each quote: a"b goes out as a" then " then b,
        // between the outer quotes.
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '"') continue;
            put(s.substr(run, i + 1 - run));  // the quote itself, then its double
            put('"');
            run = i + 1;
        }
        put(s.substr(run));
        put('"');
    }
    void end_record() {
        put('\n');
        first_ = true;
    }
    void flush() {
        out_.insert(out_.end(), stage_.begin(), stage_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ = 0;
    }

  private:
    void put(char c) {
        if (used_ == stage_.size()) flush();
        stage_[used_++] = static_cast<std::uint8_t>(c);
    }
    void put(std::string_view s) {
        // A text may span several fills: 10000 bytes arriving with 8000 staged go in as 192, 8192
        // and 1616. An empty view never reaches memcpy.
        while (!s.empty()) {
            if (used_ == stage_.size()) flush();
            const std::size_t n = std::min(s.size(), stage_.size() - used_);
            std::memcpy(stage_.data() + used_, s.data(), n);
            used_ += n;
            s.remove_prefix(n);
        }
    }

    SecretBytes& out_;
    std::array<std::uint8_t, 8192> stage_{};
    std::size_t used_ = 0;
    bool first_ = true;
};

}  // namespace

std::string format_utc_time(std::int64_t millis) {
    // The remainder of a negative time is negative, so a day is added: -1 becomes 86399999, which
    // reads 23:59:59. Milliseconds are cut off, not rounded.
    const std::int64_t in_day = ((millis % kMillisPerDay) + kMillisPerDay) % kMillisPerDay;
    const std::int64_t seconds = in_day / 1000;
    char clock[12];
    std::snprintf(clock, sizeof clock, "T%02d:%02d:%02dZ", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return format_date(millis, true) + clock;
}

std::expected<CsvRow, VaultError> csv_row_of_item(const Item& item) {
    try {
        JsonTree tree;
        return row_of(item, tree);
    } catch (const std::bad_alloc&) {
        return std::unexpected(VaultError::serialization("out of memory"));
    }
}

std::expected<SecretBytes, VaultError> write_csv_export(std::span<const Item> items) {
    try {
        std::vector<CsvRow> rows;
        rows.reserve(items.size());
        JsonTree tree;
        for (const Item& item : items) {
            auto row = row_of(item, tree);
            // One item that fails ends the whole export, before any output exists.
            if (!row) return std::unexpected(std::move(row.error()));
            rows.push_back(std::move(*row));
        }
        tree.clear();

        // The names are views into the rows' extras, so the rows must not be changed or moved
        // until the last record is written.
        std::vector<std::string_view> names;
        std::unordered_map<std::string_view, std::size_t> column_of;
        for (const CsvRow& row : rows) {
            for (const auto& [name, text] : row.extras) {
                // The size is taken before the push, so it is the new name's position: extras a, b
                // and then b, c give a 0, b 1, c 2.
                if (column_of.try_emplace(name, names.size()).second) names.push_back(name);
            }
        }

        SecretBytes out;
        // A starting capacity only, 256 bytes for the header and for each row; longer content
        // makes the output grow.
        out.reserve(256 * (rows.size() + 1));
        CsvWriter csv(out);
        for (std::string_view name : kCsvColumns) csv.field(name);
        for (std::string_view name : names) csv.field(name);
        csv.end_record();
        std::vector<const SecretString*> extra(names.size());
        for (const CsvRow& row : rows) {
            for (const SecretString& cell : row.cells) csv.field(cell.view());
            // Cleared for each row, or a value of the row before would show up in this one.
            std::fill(extra.begin(), extra.end(), nullptr);
            for (const auto& [name, text] : row.extras) {
                const SecretString*& slot = extra[column_of.at(name)];
                if (slot == nullptr) slot = &text;
            }
            // A name this row lacks still writes an empty field, which keeps the later values
            // under their headers.
            for (const SecretString* text : extra)
                csv.field(text != nullptr ? text->view() : std::string_view());
            csv.end_record();
        }
        // The last bytes, up to 8192 of them, are still staged and reach the output only here.
        csv.flush();
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(VaultError::serialization("out of memory"));
    }
}

}  // namespace kestrava::vault::transfer
